// A text field in a window of its own, standing for the application the user dictates into:
// it takes the keyboard focus, prints "ready" once it has it, then "text: <text>" each time its
// text changes, "focus lost" whenever another window takes the keyboard focus from it and
// "focus back" when it has it again (it asks for it back). It runs until it is ended.
// Under X11, like xterm and other programs that take no keys another client sends them, it
// ignores key events sent with XSendEvent (and prints "sent key ignored"): only keys that come
// from the keyboard, real or XTest's, reach the field.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  IgnoreSentKeys ignoreSentKeys;
  app.installNativeEventFilter(&ignoreSentKeys);
  QLineEdit field;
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
