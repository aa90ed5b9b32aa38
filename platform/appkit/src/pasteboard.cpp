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
#include "paste_outcome.h"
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
// first read after the key is taken as the paste's fetch (the table of paste_outcome.h, for any
// reader). A text given up at the bound is still watched: a read of what this process serves
// afterwards, its own text or the texts held back with it, is told as a late read.
class DataControlPaste : public std::enable_shared_from_this<DataControlPaste> {
 public:
  static void watch(DataControlClipboard& control, const paste_outcome::Times& times,
                    std::function<void(const PasteReport&)> report) {
    auto paste = std::shared_ptr<DataControlPaste>(new DataControlPaste(control, times, std::move(report)));
    std::weak_ptr<DataControlPaste> weak = paste;
    control.observeReads([weak](DataControlClipboard::Serving what) {
      if (auto p = weak.lock()) p->heard(what);
    });
    // Kept until it is over (the observer and the timers hold it weakly).
    paste->self_ = paste;
    paste->run(paste_outcome::begin(paste_outcome::Target::anyReader, false, 1));
  }

 private:
  using Event = paste_outcome::Event::Kind;

  DataControlPaste(DataControlClipboard& control, const paste_outcome::Times& times,
                   std::function<void(const PasteReport&)> report)
      : control_(control), times_(times), report_(std::move(report)) {}

  void heard(DataControlClipboard::Serving what) {
    switch (what) {
      case DataControlClipboard::Serving::read:
        // What the reader got: the text served now.
        readText_ = control_.ownText().value_or(std::string());
        feed(Event::fetched);
        break;
      case DataControlClipboard::Serving::taken: feed(Event::clipboardLost); break;
      case DataControlClipboard::Serving::replaced: break;  // its late reader gets the texts held back with it
    }
  }

  void feed(Event event) {
    if (!paste_outcome::isOver(state_)) run(paste_outcome::next(state_, paste_outcome::Event{event}));
  }

  void later(dispatch::DelayedWork& slot, std::chrono::milliseconds delay, Event event) {
    slot.cancel();  // a handle dropped does not cancel its work
    std::weak_ptr<DataControlPaste> weak = weak_from_this();
    slot = dispatch::asyncAfter(dispatch::mainQueue(), delay, [weak, event] {
      if (auto p = weak.lock()) p->feed(event);
    });
  }

  void run(const paste_outcome::Transition& step) {
    using Kind = paste_outcome::Action::Kind;
    state_ = step.state;
    for (const auto& action : step.actions) {
      switch (action.kind) {
        case Kind::startBound: later(bound_, times_.bound, Event::boundOver); break;
        case Kind::startQuiet: later(quiet_, times_.readsQuiet, Event::quietOver); break;
        case Kind::startLimit: later(limit_, times_.readsLimit, Event::limitOver); break;
        case Kind::startLate: later(late_, times_.lateReads, Event::lateOver); break;
        // Nothing to ask, and no other connection to overtake: the mark is back at once.
        case Kind::mark: {
          std::weak_ptr<DataControlPaste> weak = weak_from_this();
          dispatch::mainQueue().async([weak] {
            if (auto p = weak.lock()) p->feed(Event::markBack);
          });
          break;
        }
        case Kind::report: {
          PasteReport report{PasteOutcome::fetched, {}};
          switch (action.outcome) {
            case paste_outcome::Outcome::fetched: report.outcome = PasteOutcome::fetched; break;
            case paste_outcome::Outcome::notFetched: report.outcome = PasteOutcome::notFetched; break;
            case paste_outcome::Outcome::readLate:
              report.outcome = PasteOutcome::readLate;
              report.text = readText_;
              break;
            case paste_outcome::Outcome::unread: report.outcome = PasteOutcome::unread; break;
          }
          if (auto tell = report_) dispatch::mainQueue().async([tell, report] { tell(report); });
          break;
        }
        case Kind::stop:
          for (auto* slot : {&bound_, &quiet_, &limit_, &late_}) slot->cancel();
          break;
        case Kind::ping:
        case Kind::learnReadsInTwo:
        case Kind::forgetReadsInTwo: break;
      }
    }
    // Kept while there is anything left to tell; the fetched stage has nothing (no late read of a
    // key can be told apart here).
    if (paste_outcome::isOver(state_) || state_.stage == paste_outcome::Stage::fetched) {
      for (auto* slot : {&bound_, &quiet_, &limit_, &late_}) slot->cancel();
      state_.stage = paste_outcome::Stage::over;
      self_.reset();
    }
  }

  DataControlClipboard& control_;
  paste_outcome::Times times_;
  std::function<void(const PasteReport&)> report_;
  paste_outcome::State state_;
  std::string readText_;
  dispatch::DelayedWork bound_, quiet_, limit_, late_;
  std::shared_ptr<DataControlPaste> self_;
};

QClipboard* qtClipboard() { return hasQtApplication() ? QGuiApplication::clipboard() : nullptr; }

// The desktop's CLIPBOARD as this process writes it, reads it back and watches its pastes: one of
// three, chosen once (clipboardBackend).
class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;
  // False once it can no longer serve (the compositor's connection failed): another is chosen.
  virtual bool usable() const { return true; }
  // The text this process serves, where asking Qt for the clipboard would ask this very process.
  virtual std::optional<std::string> ownText() const { return std::nullopt; }
  virtual void setText(const std::string& text) = 0;
  virtual void confirm(const std::string& text, std::function<void(bool)> done) = 0;
  virtual void watchPaste(std::function<void(const PasteReport&)> report) = 0;
  // Whether the clipboard still holds `written`, the text this process last wrote.
  virtual bool holds(const std::string& written) const = 0;
  virtual std::optional<std::uint64_t> pasteTarget() const { return std::nullopt; }
  virtual bool outlivesProcess() const { return false; }
};

// Qt's own clipboard: the offscreen platform (whose clipboard is this process's copy), and Qt's
// Wayland platform on a compositor without data control.
class QtClipboardBackend final : public ClipboardBackend {
 public:
  void setText(const std::string& text) override {
    qtClipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
  }
  void confirm(const std::string& text, std::function<void(bool)> done) override {
    // Nothing reads the compositor's clipboard back, and a write made without an input event of
    // the application's own is refused by every compositor.
    if (QGuiApplication::platformName().startsWith("wayland")) {
      dispatch::mainQueue().async([done = std::move(done)] { done(false); });
      return;
    }
    done(current() == text);
  }
  // Nobody's reads can be seen: the paste counts as fetched.
  void watchPaste(std::function<void(const PasteReport&)> report) override {
    dispatch::mainQueue().async([report = std::move(report)] { report({PasteOutcome::fetched, {}}); });
  }
  bool holds(const std::string& written) const override { return current() == written; }

 private:
  static std::optional<std::string> current() {
    const QMimeData* data = qtClipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
  }
};

// The X server's clipboard, served and watched by x11_clipboard.
class X11ClipboardBackend final : public ClipboardBackend {
 public:
  void setText(const std::string& text) override { x11_clipboard::offerText(text); }
  void confirm(const std::string& text, std::function<void(bool)> done) override {
    // Qt believes it owns the clipboard until it has handled the server's news that another
    // client took it: the server is asked, through a connection of its own, what the clipboard's
    // owner hands out (from a thread: Qt answers on the main thread).
    dispatch::asyncAfter(dispatch::mainQueue(), kX11Settle,
                         [text, done = std::move(done), display = x11_clipboard::displayName()]() mutable {
                           std::thread([text, done = std::move(done), display]() mutable {
                             const bool holds = x11_clipboard::readText(display, kReadBackTimeout) == text;
                             dispatch::mainQueue().async([holds, done = std::move(done)] { done(holds); });
                           }).detach();
                         });
  }
  void watchPaste(std::function<void(const PasteReport&)> report) override {
    x11_clipboard::watchPaste(paste_outcome::Times{}, std::move(report));
  }
  bool holds(const std::string&) const override { return x11_clipboard::servesOwnText(); }
  std::optional<std::uint64_t> pasteTarget() const override { return x11_clipboard::focusedTopLevel(); }
  bool outlivesProcess() const override {
    return qtClipboard()->ownsClipboard() && x11_clipboard::clipboardManagerRuns();
  }
};

// The compositor's clipboard through its data control, whatever platform Qt runs on.
class DataControlBackend final : public ClipboardBackend {
 public:
  explicit DataControlBackend(DataControlClipboard& control) : control_(control) {}
  bool usable() const override { return control_.isConnected(); }
  std::optional<std::string> ownText() const override { return control_.ownText(); }
  void setText(const std::string& text) override {
    if (control_.setText(text)) return;
    // Its connection failed just now (the next write chooses again): written as Qt runs.
    if (x11_clipboard::isActive()) {
      x11_clipboard::offerText(text);
    } else {
      qtClipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
    }
  }
  void confirm(const std::string& text, std::function<void(bool)> done) override {
    // Read on a thread of its own: the main thread serves the text meanwhile.
    std::thread([text, done = std::move(done)]() mutable {
      const bool holds = DataControlClipboard::readText(kReadBackTimeout) == text;
      dispatch::mainQueue().async([holds, done = std::move(done)] { done(holds); });
    }).detach();
  }
  void watchPaste(std::function<void(const PasteReport&)> report) override {
    DataControlPaste::watch(control_, paste_outcome::Times{}, std::move(report));
  }
  bool holds(const std::string& written) const override { return control_.ownText() == written; }

 private:
  DataControlClipboard& control_;
};

// The backend of the general pasteboard, chosen once a Qt application runs: the compositor's data
// control in a Wayland session that offers it, else the X server's clipboard where Qt runs on
// X11, else Qt's own. Chosen again only when the compositor's connection has failed.
ClipboardBackend* clipboardBackend() {
  static std::unique_ptr<ClipboardBackend> backend;
  if (backend && backend->usable()) return backend.get();
  if (!hasQtApplication()) return nullptr;
  if (DataControlClipboard* control = dataControl()) {
    backend = std::make_unique<DataControlBackend>(*control);
  } else if (x11_clipboard::isActive()) {
    backend = std::make_unique<X11ClipboardBackend>();
  } else {
    backend = std::make_unique<QtClipboardBackend>();
  }
  return backend.get();
}

class QtPasteboard final : public Pasteboard {
 public:
  explicit QtPasteboard(QClipboard::Mode mode) : mode_(mode) {}

  bool isAvailable() const override {
    QClipboard* c = qtClipboard();
    if (!c) return false;
    return mode_ == QClipboard::Clipboard || c->supportsSelection();
  }

  std::vector<std::string> types() const override {
    if (stringForType(kPasteboardTypeString)) return {kPasteboardTypeString};
    return {};
  }

  std::optional<std::string> stringForType(const std::string& type) const override {
    if (type != kPasteboardTypeString || !isAvailable()) return std::nullopt;
    // The text this process serves through data control: asking Qt would make XWayland ask this
    // very process, whose loop is busy waiting for the answer.
    if (ClipboardBackend* backend = general()) {
      if (auto own = backend->ownText()) return own;
    }
    const QMimeData* data = qtClipboard()->mimeData(mode_);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
  }

  void clearContents() override {
    if (isAvailable()) qtClipboard()->clear(mode_);
  }

  bool setString(const std::string& text, const std::string& type) override {
    if (type != kPasteboardTypeString || !isAvailable()) return false;
    written_ = text;
    if (ClipboardBackend* backend = general()) {
      backend->setText(text);
    } else {
      qtClipboard()->setText(QString::fromStdString(text), mode_);
    }
    return true;
  }

  void confirmString(const std::string& text, std::function<void(bool)> done) override {
    if (ClipboardBackend* backend = general()) {
      backend->confirm(text, std::move(done));
      return;
    }
    Pasteboard::confirmString(text, std::move(done));
  }

  void watchPaste(std::function<void(const PasteReport&)> report) override {
    if (ClipboardBackend* backend = general()) {
      backend->watchPaste(std::move(report));
      return;
    }
    Pasteboard::watchPaste(std::move(report));
  }

  bool holdsOwnText() const override {
    if (!written_) return false;
    if (ClipboardBackend* backend = general()) return backend->holds(*written_);
    return isAvailable() && stringForType(kPasteboardTypeString) == written_;
  }

  std::optional<std::uint64_t> pasteTarget() const override {
    ClipboardBackend* backend = general();
    return backend ? backend->pasteTarget() : std::nullopt;
  }

  bool outlivesProcess() const override {
    ClipboardBackend* backend = general();
    return backend && backend->outlivesProcess();
  }

 private:
  // The general pasteboard's backend; none for the selection, which Qt serves itself.
  ClipboardBackend* general() const {
    return mode_ == QClipboard::Clipboard && isAvailable() ? clipboardBackend() : nullptr;
  }

  QClipboard::Mode mode_;
  std::optional<std::string> written_;  // what this process last wrote
};

}  // namespace

void Pasteboard::watchPaste(std::function<void(const PasteReport&)> report) {
  dispatch::mainQueue().async([report = std::move(report)] { report({PasteOutcome::fetched, {}}); });
}

void Pasteboard::watchPaste(std::function<void(bool fetched)> done) {
  // The first report is the outcome; a late one is not this caller's concern.
  auto once = std::make_shared<std::function<void(bool)>>(std::move(done));
  watchPaste(std::function<void(const PasteReport&)>([once](const PasteReport& report) {
    if (!*once) return;
    auto done = std::move(*once);
    *once = nullptr;
    done(report.outcome == PasteOutcome::fetched);
  }));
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
