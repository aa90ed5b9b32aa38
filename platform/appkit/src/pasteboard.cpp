#include "appkit/pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "data_control.h"
#include "dispatch/delayed.h"
#include "dispatch/main_queue.h"
#include "foundation/log.h"
#include "x11_clipboard.h"

namespace appkit {

namespace {

// How long a read-back waits for the compositor and the clipboard's owner.
constexpr std::chrono::seconds kReadBackTimeout{3};
// Under X11, how long after a write the clipboard is read back: a client that takes the
// clipboard back when it loses it has done so by then.
constexpr std::chrono::milliseconds kX11Settle{100};

bool hasQtApplication() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// The compositor's data control, connected on first use in a Wayland session (again after a
// connection failed); none elsewhere.
DataControlClipboard* dataControl() {
  static std::unique_ptr<DataControlClipboard> clipboard;
  static bool tried = false;
  if (clipboard && !clipboard->isConnected()) {
    clipboard.reset();
    tried = false;
  }
  if (!tried && hasQtApplication()) {
    tried = true;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland) {
      clipboard = DataControlClipboard::connect();
      ns::systemLog(clipboard ? "clipboard: written through the compositor's data control"
                              : "clipboard: the compositor offers no data control");
    }
  }
  return clipboard.get();
}

// A paste key's reads through the compositor's data control, which cannot tell who reads: the
// first read after the key is taken as the paste's fetch, and its reads are over once nobody has
// read for a while. Without a read within the time an application is given under X11, the paste
// did not take the text.
class DataControlPaste : public std::enable_shared_from_this<DataControlPaste> {
 public:
  static void watch(DataControlClipboard& control, const x11_clipboard::PasteTimes& times,
                    std::function<void(bool)> done) {
    auto paste = std::shared_ptr<DataControlPaste>(new DataControlPaste(times, std::move(done)));
    std::weak_ptr<DataControlPaste> weak = paste;
    control.observeReads([weak](bool gone) {
      if (auto p = weak.lock()) p->read(gone);
    });
    // Kept until it concludes (the observer and the timers hold it weakly).
    paste->self_ = paste;
    paste->timer_ = dispatch::asyncAfter(dispatch::mainQueue(), times.bound, [weak] {
      if (auto p = weak.lock()) p->conclude();
    });
  }

 private:
  DataControlPaste(const x11_clipboard::PasteTimes& times, std::function<void(bool)> done)
      : times_(times), done_(std::move(done)) {}

  void read(bool gone) {
    if (!done_) return;
    if (gone) {
      conclude();
      return;
    }
    std::weak_ptr<DataControlPaste> weak = weak_from_this();
    // A handle dropped does not cancel its work: each is cancelled before it is replaced.
    if (!fetched_) {
      fetched_ = true;
      timer_.cancel();
      timer_ = dispatch::asyncAfter(dispatch::mainQueue(), times_.readsLimit, [weak] {
        if (auto p = weak.lock()) p->conclude();
      });
    }
    quiet_.cancel();
    quiet_ = dispatch::asyncAfter(dispatch::mainQueue(), times_.readsQuiet, [weak] {
      if (auto p = weak.lock()) p->conclude();
    });
  }

  void conclude() {
    if (!done_) return;
    timer_.cancel();
    quiet_.cancel();
    dispatch::mainQueue().async([done = std::move(done_), fetched = fetched_] { done(fetched); });
    done_ = nullptr;
    self_.reset();
  }

  x11_clipboard::PasteTimes times_;
  std::function<void(bool)> done_;
  bool fetched_ = false;
  dispatch::DelayedWork timer_, quiet_;
  std::shared_ptr<DataControlPaste> self_;
};

class QtPasteboard final : public Pasteboard {
 public:
  explicit QtPasteboard(QClipboard::Mode mode) : mode_(mode) {}

  bool isAvailable() const override {
    QClipboard* c = clipboard();
    if (!c) return false;
    return mode_ == QClipboard::Clipboard || c->supportsSelection();
  }

  std::vector<std::string> types() const override {
    if (!isAvailable()) return {};
    if (ownDataControlText()) return {kPasteboardTypeString};
    const QMimeData* data = clipboard()->mimeData(mode_);
    if (data && data->hasText()) return {kPasteboardTypeString};
    return {};
  }

  std::optional<std::string> stringForType(const std::string& type) const override {
    if (type != kPasteboardTypeString || !isAvailable()) return std::nullopt;
    // The text this process serves through data control: asking Qt would make XWayland ask this
    // very process, whose loop is busy waiting for the answer.
    if (auto own = ownDataControlText()) return own;
    const QMimeData* data = clipboard()->mimeData(mode_);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
  }

  void clearContents() override {
    if (isAvailable()) clipboard()->clear(mode_);
  }

  bool setString(const std::string& text, const std::string& type) override {
    if (type != kPasteboardTypeString || !isAvailable()) return false;
    if (mode_ == QClipboard::Clipboard) {
      if (DataControlClipboard* control = dataControl(); control && control->setText(text)) return true;
      if (x11_clipboard::isActive()) {
        x11_clipboard::offerText(text);
        return true;
      }
    }
    clipboard()->setText(QString::fromStdString(text), mode_);
    return true;
  }

  void confirmString(const std::string& text, std::function<void(bool)> done) override {
    if (mode_ == QClipboard::Clipboard && isAvailable()) {
      if (dataControl()) {
        // Read on a thread of its own: the main thread serves the text meanwhile.
        std::thread([text, done = std::move(done)]() mutable {
          const bool holds = DataControlClipboard::readText(kReadBackTimeout) == text;
          dispatch::mainQueue().async([holds, done = std::move(done)] { done(holds); });
        }).detach();
        return;
      }
      if (QGuiApplication::platformName().startsWith("wayland")) {
        dispatch::mainQueue().async([done = std::move(done)] { done(false); });
        return;
      }
      if (x11_clipboard::isActive()) {
        // Qt believes it owns the clipboard until it has handled the server's news that
        // another client took it: the server is asked, through a connection of its own, what
        // the clipboard's owner hands out (from a thread: Qt answers on the main thread).
        dispatch::asyncAfter(dispatch::mainQueue(), kX11Settle,
                             [text, done = std::move(done), display = x11_clipboard::displayName()]() mutable {
                               std::thread([text, done = std::move(done), display]() mutable {
                                 const bool holds = x11_clipboard::readText(display, kReadBackTimeout) == text;
                                 dispatch::mainQueue().async([holds, done = std::move(done)] { done(holds); });
                               }).detach();
                             });
        return;
      }
    }
    Pasteboard::confirmString(text, std::move(done));
  }

  void watchPaste(std::function<void(bool fetched)> done) override {
    if (mode_ == QClipboard::Clipboard && isAvailable()) {
      if (DataControlClipboard* control = dataControl()) {
        DataControlPaste::watch(*control, x11_clipboard::PasteTimes{}, std::move(done));
        return;
      }
      if (x11_clipboard::isActive()) {
        x11_clipboard::watchPaste(x11_clipboard::PasteTimes{}, std::move(done));
        return;
      }
    }
    Pasteboard::watchPaste(std::move(done));
  }

  std::optional<std::uint64_t> pasteTarget() const override {
    if (mode_ != QClipboard::Clipboard || !isAvailable() || dataControl()) return std::nullopt;
    return x11_clipboard::focusedTopLevel();
  }

  bool outlivesProcess() const override {
    return mode_ == QClipboard::Clipboard && isAvailable() && !dataControl() && x11_clipboard::isActive() &&
           clipboard()->ownsClipboard() && x11_clipboard::clipboardManagerRuns();
  }

 private:
  static QClipboard* clipboard() { return hasQtApplication() ? QGuiApplication::clipboard() : nullptr; }

  std::optional<std::string> ownDataControlText() const {
    if (mode_ != QClipboard::Clipboard) return std::nullopt;
    DataControlClipboard* control = dataControl();
    return control ? control->ownText() : std::nullopt;
  }

  QClipboard::Mode mode_;
};

}  // namespace

void Pasteboard::watchPaste(std::function<void(bool fetched)> done) {
  dispatch::mainQueue().async([done = std::move(done)] { done(true); });
}

std::shared_ptr<Pasteboard> Pasteboard::general() {
  static const auto board = std::make_shared<QtPasteboard>(QClipboard::Clipboard);
  return board;
}

std::shared_ptr<Pasteboard> Pasteboard::selection() {
  static const auto board = std::make_shared<QtPasteboard>(QClipboard::Selection);
  return board;
}

}  // namespace appkit
