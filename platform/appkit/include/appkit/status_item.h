// Status items: icons in the desktop's status area (the system tray), on QSystemTrayIcon.
// Where the desktop has no tray the item still exists and keeps its settings, but nothing is
// shown; that is logged once and the application carries on.
#pragma once

#include <QIcon>
#include <QRect>
#include <functional>
#include <memory>
#include <string>

class QSystemTrayIcon;

namespace appkit {

inline constexpr double kVariableStatusItemLength = -1;
inline constexpr double kSquareStatusItemLength = -2;

class StatusItem {
 public:
  // A new item in the status area, shown at once when there is a tray.
  explicit StatusItem(double length);
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  double length() const { return length_; }

  // The tray shows icons only: a title is drawn into the icon (and becomes the tooltip).
  void setTitle(const std::string& title);
  const std::string& title() const { return title_; }
  void setImage(const QIcon& image);

  // Called when the user clicks the item.
  void setAction(std::function<void()> action) { action_ = std::move(action); }
  // Runs the action as a click does.
  void performClick();

  // Where the item is on screen (Qt coordinates); empty when not shown.
  QRect buttonGeometry() const;
  bool isShown() const;

  static bool isTrayAvailable();

 private:
  double length_;
  std::string title_;
  std::function<void()> action_;
  std::unique_ptr<QSystemTrayIcon> tray_;
};

}  // namespace appkit
