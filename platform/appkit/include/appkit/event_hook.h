// A function as a Qt event filter: what a view or a window needs to hear of another widget's
// events (its being shown, resized, entered or clicked) without a class of its own for each.
#pragma once

#include <QObject>
#include <functional>

class QEvent;

namespace appkit {

class EventHook : public QObject {
 public:
  // Sees each event of the objects the hook watches; true keeps the event from its object.
  using Hook = std::function<bool(QObject* watched, QEvent* event)>;

  // Watches `watched` (when given; watch() adds more). `parent`, when given, owns the hook;
  // otherwise its creator does. Watching ends when the hook is destroyed.
  explicit EventHook(QObject* watched, Hook hook, QObject* parent = nullptr);
  void watch(QObject* object);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Hook hook_;
};

// Which show events count: all of them, or only those of the program itself (not those the window
// system sends, as when it brings a minimized window back).
enum class Shows { all, own };

// A hook that runs `onShow` each time a watched widget is shown, and lets every event through.
EventHook::Hook whenShown(std::function<void()> onShow, Shows shows = Shows::all);

// A hook that runs `onEnter` when the pointer enters a watched widget and `onLeave` when it leaves
// it (the widget's tracking area is its whole rectangle), and lets every event through.
EventHook::Hook whenEnteredOrLeft(std::function<void()> onEnter, std::function<void()> onLeave);

}  // namespace appkit
