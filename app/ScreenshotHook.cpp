#include "ScreenshotHook.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <utility>

#include "AppDelegate.h"
#include "HLAppAdaptWindowController.h"
#include "HLCoreVersionWindowController.h"
#include "appkit/event_hook.h"
#include "appkit/popover.h"
#include "appkit/status_item.h"
#include "foundation/log.h"

namespace screenshot_hook {
namespace {

void save(QWidget* w, const QString& path) {
  if (w->grab().save(path)) ns::systemLog("screenshot: " + path.toStdString());
}

void saveScreenshots(const QString& folder, AppDelegate& delegate) {
  QDir().mkpath(folder);
  int notices = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    QString name;
    if (w->objectName() == "window") {
      name = "main-window.png";
    } else if (w->objectName() == "HLCoreVersionWindowController") {
      name = "version-window.png";
    } else if (w->objectName() == "HLAppAdaptWindowController") {
      name = notices++ == 0 ? "no-network-notice.png" : QString("no-network-notice-%1.png").arg(notices);
    } else {
      continue;
    }
    save(w, folder + "/" + name);
  }
  if (delegate.demoItem() && delegate.popover()) {
    delegate.demoItem()->performClick();
    if (QWidget* list = delegate.popover()->window()) save(list, folder + "/status-bar-list.png");
    delegate.popover()->close();
  }
}

// The session pop-ups by their windows' names, with the short names of their screenshots.
QString popupKind(const QString& windowName) {
  static const std::pair<const char*, const char*> kKinds[] = {
      {"HLCoreRecordingWindowController", "recording"},
      {"HLCoreRecordFailedWindowController", "failure"},
      {"HLCoreDictationResultWindowController", "dictation"},
      {"HLCoreTranslationWindowController", "translation"},
      {"HLCoreAssistantSingleWindowController", "assistant"},
      {"HLCoreAssistantWindowController", "assistant-conversation"}};
  for (const auto& [name, kind] : kKinds) {
    if (windowName == QLatin1String(name)) return QString::fromLatin1(kind);
  }
  return {};
}

// Every session pop-up is saved shortly after it opens and again as it closes (with what it
// shows by then), numbered in order: "03-dictation-closing.png". Its texts go to the log at debug
// level, since they are what the user said.
class PopupScreenshots {
 public:
  explicit PopupScreenshots(QString folder) : folder_(std::move(folder)) {}

  // Saves the pop-ups of `app` from now on, for as long as the application lives.
  static void watch(QString folder, QObject* app) {
    auto shots = std::make_shared<PopupScreenshots>(std::move(folder));
    new appkit::EventHook(
        app,
        [shots](QObject* object, QEvent* event) {
          shots->see(object, event);
          return false;
        },
        app);
  }

 private:
  void see(QObject* object, QEvent* event) {
    if (event->type() != QEvent::Show && event->type() != QEvent::Close) return;
    auto* window = qobject_cast<QWidget*>(object);
    if (!window || !window->isWindow()) return;
    const QString kind = popupKind(window->objectName());
    if (kind.isEmpty()) return;
    if (event->type() == QEvent::Close) {
      if (window->isVisible()) shoot(window, kind, "closing");
      return;
    }
    // Dropped when the window goes first.
    QTimer::singleShot(300, window, [this, window, kind] {
      if (window->isVisible()) shoot(window, kind, "open");
    });
  }

  void shoot(QWidget* window, const QString& kind, const char* moment) {
    QDir().mkpath(folder_);
    const QString path = folder_ + QString("/%1-%2-%3.png").arg(++count_, 2, 10, QChar('0')).arg(kind, moment);
    save(window, path);
    QStringList texts;
    for (QWidget* child : window->findChildren<QWidget*>()) {
      if (!child->isVisibleTo(window)) continue;
      QString text;
      if (auto* label = qobject_cast<QLabel*>(child)) text = label->text();
      else if (auto* field = qobject_cast<QLineEdit*>(child)) text = field->text();
      else if (auto* view = qobject_cast<QPlainTextEdit*>(child)) text = view->toPlainText();
      else if (auto* table = qobject_cast<QTableWidget*>(child)) {
        for (int row = 0; row < table->rowCount(); ++row) {
          for (int column = 0; column < table->columnCount(); ++column) {
            if (QWidget* cell = table->cellWidget(row, column)) {
              for (auto* label : cell->findChildren<QLabel*>()) {
                if (!label->text().isEmpty()) texts << "\"" + label->text() + "\"";
              }
            }
          }
        }
      }
      if (!text.isEmpty()) texts << "\"" + text + "\"";
    }
    ns::debugLog("pop-up " + kind.toStdString() + " " + moment + ": " + texts.join(", ").toStdString());
  }

  QString folder_;
  int count_ = 0;
};

}  // namespace

void installIfAsked(appkit::Application& app, AppDelegate& delegate) {
  const char* dir = std::getenv("NORVO_SCREENSHOT_DIR");
  if (!dir || !*dir) return;
  const QString folder = QString::fromLocal8Bit(dir);
  PopupScreenshots::watch(folder, &app.qtApplication());
  const bool quit = std::getenv("NORVO_EXIT_AFTER_SCREENSHOTS") != nullptr;
  // Two seconds after start-up, once the version check is over (the version window may be
  // about to open; a slow machine may take its time), or a minute at the latest.
  auto* wait = new QTimer(&app.qtApplication());
  const auto start = std::chrono::steady_clock::now();
  QObject::connect(wait, &QTimer::timeout, [wait, start, folder, quit, &app, d = &delegate] {
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited < std::chrono::seconds(2) || (!d->versionCheckSettled() && waited < std::chrono::seconds(60))) return;
    wait->stop();
    saveScreenshots(folder, *d);
    if (quit) app.terminate(0);
  });
  wait->start(100);
}

}  // namespace screenshot_hook
