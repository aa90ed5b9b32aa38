// The mouse-entered and mouse-exited events of the pop-ups' tracking rectangles, seen
// application-wide: every monitor sees the events of every pop-up background, not only those of
// its own window, so resting the pointer on one pop-up pauses the close of all of them.
// Main thread only.
#pragma once

#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class HLPopupTrackingMonitor {
 public:
  using Handler = std::function<void(bool entered)>;

  // An installed monitor; it is removed when the token is removed or destroyed.
  class Token {
   public:
    Token() = default;
    ~Token() { remove(); }
    Token(Token&& other) noexcept : id_(other.id_) { other.id_ = 0; }
    Token& operator=(Token&& other) noexcept;
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

    void remove();
    bool isActive() const { return id_ != 0; }

   private:
    friend class HLPopupTrackingMonitor;
    explicit Token(std::uint64_t id) : id_(id) {}
    std::uint64_t id_ = 0;
  };

  static Token addMonitor(Handler handler);

  // Called by the tracking views when the pointer enters or leaves them. A monitor removed by an
  // earlier handler of the same event is not called.
  static void postEntered() { post(true); }
  static void postExited() { post(false); }

  static std::size_t monitorCount();

 private:
  static void post(bool entered);
};

// A view that is a tracking rectangle over its bounds: the pointer entering or leaving it is
// posted to every monitor. When it first comes on screen it writes its line to the system log.
class HLPopupTrackingView : public QWidget {
  Q_OBJECT

 public:
  HLPopupTrackingView(QWidget* parent, std::string logLine);

 protected:
  void showEvent(QShowEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  std::string logLine_;
  bool inWindow_ = false;
};
