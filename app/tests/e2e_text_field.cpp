// A text field in a window of its own, standing for the application the user dictates into:
// it takes the keyboard focus, prints "ready" once it has it, then "text: <text>" each time its
// text changes, "focus lost" whenever another window takes the keyboard focus from it and
// "focus back" when it has it again (it asks for it back). It runs until it is ended.
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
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
