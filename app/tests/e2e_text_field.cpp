// A text field in a window of its own, standing for the application the user dictates into:
// it takes the keyboard focus, prints "ready" once it has it, then "text: <text>" each time its
// text changes. It runs until it is ended.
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
  // Without a window manager nobody hands out the focus: the window asks for it until it has it.
  bool ready = false;
  QTimer focus;
  QObject::connect(&focus, &QTimer::timeout, [&] {
    if (field.isActiveWindow() && field.hasFocus()) {
      if (!ready) std::printf("ready\n");
      std::fflush(stdout);
      ready = true;
      return;
    }
    field.activateWindow();
    field.setFocus();
  });
  focus.start(50);
  return app.exec();
}
