// A text field in a window of its own, standing for the application the user dictates into:
// it takes the keyboard focus, prints "ready" once it has it, then "text: <text>" each time its
// text changes, "paste key" at each Ctrl+V, "focus lost" whenever another window takes the
// keyboard focus from it and "focus back" when it has it again (it asks for it back). It runs
// until it is ended.
// Under X11, like xterm and other programs that take no keys another client sends them, it
// ignores key events sent with XSendEvent (and prints "sent key ignored"): only keys that come
// from the keyboard, real or XTest's, reach the field.
// With "--busy-before-paste SECONDS" it stands for an application that is busy when the paste key
// comes: at each Ctrl+V it does nothing else for that long (no events, so it answers nobody
// meanwhile), and then pastes.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QLineEdit>
#include <QKeyEvent>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <xcb/xcb.h>

namespace {

class IgnoreSentKeys final : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const auto kind = event->response_type & 0x7F;
    if ((kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) || !(event->response_type & 0x80)) return false;
    std::printf("sent key ignored\n");
    std::fflush(stdout);
    return true;
  }
};

class Field final : public QLineEdit {
 public:
  explicit Field(std::chrono::seconds busy) : busy_(busy) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->matches(QKeySequence::Paste)) {
      std::printf("paste key\n");
      std::fflush(stdout);
      if (busy_.count() > 0) std::this_thread::sleep_for(busy_);
    }
    QLineEdit::keyPressEvent(event);
  }

 private:
  std::chrono::seconds busy_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::chrono::seconds busy{0};
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--busy-before-paste") == 0) busy = std::chrono::seconds(std::stoi(argv[i + 1]));
  }
  IgnoreSentKeys ignoreSentKeys;
  app.installNativeEventFilter(&ignoreSentKeys);
  Field field(busy);
  field.setWindowTitle("Text field");
  field.resize(400, 40);
  QObject::connect(&field, &QLineEdit::textChanged, [](const QString& text) {
    std::printf("text: %s\n", text.toUtf8().constData());
    std::fflush(stdout);
  });
  field.show();
  // Without a window manager nobody hands out the focus: the window asks for it whenever it does
  // not have it, and says when it lost it ("focus lost") and has it again ("focus back").
  bool ready = false;
  bool focused = false;
  QTimer focus;
  QObject::connect(&focus, &QTimer::timeout, [&] {
    const bool now = field.isActiveWindow() && field.hasFocus();
    if (now && !focused) std::printf(ready ? "focus back\n" : "ready\n");
    if (!now && focused) std::printf("focus lost\n");
    std::fflush(stdout);
    ready = ready || now;
    focused = now;
    if (!now) {
      field.activateWindow();
      field.setFocus();
    }
  });
  focus.start(50);
  return app.exec();
}
