// From a final reply's text reaching the paste queue to its paste key, on a real X server (Xvfb)
// with the desktop's clipboard: the text written, read back through the server, the key posted
// (here: the target told to paste), and the target's fetch watched. The target reads as browsers
// do: the list of types and UTF8_STRING, then the same again a moment later.
//
//   single: one text, nothing before it;
//   second of two: two texts in at once, the second one's reply to its paste key (it waits for the
//     first paste's reads to be over).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "PasteQueue.h"
#include "appkit/application.h"
#include "appkit/pasteboard.h"
#include "bench_report.h"
#include "dispatch/dispatch.h"
#include "x11_fixture.h"  // after Qt: Xlib's macros

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

input::Xvfb* gServer = nullptr;

// The focused application: at each paste key it reads the clipboard twice, 10 ms apart.
class Target {
 public:
  explicit Target(const std::string& name) {
    display_ = XOpenDisplay(name.c_str());
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 40, 40, 0, 0, 0);
    Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
    XSetWMProtocols(display_, window_, &ping, 1);
    XMapWindow(display_, window_);
    XSync(display_, False);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { serve(); });
  }
  ~Target() {
    stop_ = true;
    poke();
    thread_.join();
    ::close(wake_);
    XCloseDisplay(display_);
  }
  void paste() {
    ++asked_;
    poke();
  }

 private:
  void poke() {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }
  // Asks for one type and waits for the answer.
  void convert(Atom target) {
    XConvertSelection(display_, clipboard_, target, property_, window_, CurrentTime);
    XFlush(display_);
    for (;;) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == SelectionNotify) {
        XDeleteProperty(display_, window_, property_);
        return;
      }
    }
  }
  void serve() {
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    property_ = XInternAtom(display_, "PASTED", False);
    const Atom targets = XInternAtom(display_, "TARGETS", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    while (!stop_) {
      std::uint64_t count = 0;
      while (::read(wake_, &count, sizeof count) > 0) {
      }
      for (; done_ < asked_; ++done_) {
        for (int read = 0; read < 2; ++read) {
          if (read > 0) std::this_thread::sleep_for(10ms);
          convert(targets);
          convert(utf8);
        }
      }
      // Pings and the rest.
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
      }
      pollfd fds[2] = {{wake_, POLLIN, 0}, {ConnectionNumber(display_), POLLIN, 0}};
      ::poll(fds, 2, 100);
    }
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  Atom clipboard_ = 0, property_ = 0;
  int wake_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> asked_{0};
  int done_ = 0;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

void BM_ReplyToPasteKey(benchmark::State& state) {
  if (!gServer) {
    state.SkipWithError("no Xvfb");
    return;
  }
  const int texts = static_cast<int>(state.range(0));
  Target target(gServer->name());
  std::vector<Clock::time_point> keys;
  bool concluded = false;
  // The real clipboard and its paste watch; the paste key goes to the target's window.
  struct Desktop final : appkit::SystemPasteDesktop, PasteQueue::Listener {
    Desktop(Target& target, std::vector<Clock::time_point>& keys, bool& concluded)
        : SystemPasteDesktop(nullptr), target(target), keys(keys), concluded(concluded) {}
    bool keyHeld() override { return false; }
    bool postPasteKey() override {
      keys.push_back(Clock::now());
      target.paste();
      return true;
    }
    void watchPaste(std::function<void(const appkit::PasteReport&)> done) override {
      SystemPasteDesktop::watchPaste([this, done](const appkit::PasteReport& report) {
        done(report);
        if (report.outcome == appkit::PasteOutcome::fetched || report.outcome == appkit::PasteOutcome::notFetched)
          concluded = true;
      });
    }
    bool ownWindowTakesThePaste() override { return false; }
    void clipboardRefused(const PasteQueue::Text&) override {}
    void notPasted(const PasteQueue::Text&, PasteQueue::Withheld) override {}
    void heldBack(const std::vector<PasteQueue::HeldBack>&, bool) override {}
    Target& target;
    std::vector<Clock::time_point>& keys;
    bool& concluded;
  } desktop(target, keys, concluded);
  auto queue = PasteQueue::create(desktop, desktop);
  std::vector<double> ms;
  int round = 0;
  for (auto _ : state) {
    keys.clear();
    concluded = false;
    const auto reply = Clock::now();
    for (int n = 0; n < texts; ++n) {
      PasteQueue::Text text;
      text.text = "Note " + std::to_string(++round) + ".";
      queue->insert(text);
    }
    if (!dispatch::runMainLoopUntil([&] { return queue->pending() == 0; }, 30s) ||
        static_cast<int>(keys.size()) != texts) {
      state.SkipWithError(("a paste key did not go out: " + std::to_string(keys.size()) + " keys, " +
                           std::to_string(queue->pending()) + " texts waiting")
                              .c_str());
      break;
    }
    const double last = std::chrono::duration<double, std::milli>(keys.back() - reply).count();
    state.SetIterationTime(last / 1000.0);
    ms.push_back(last);
  }
  if (!ms.empty()) {
    benchreport::reportAbsolute(texts == 1 ? "paste: reply to paste key p50 (single text)"
                                           : "paste: reply to paste key p50 (second of two)",
                                percentile(ms, 0.5), "ms", "-");
  }
  state.counters["reply_to_key_ms_p50"] = percentile(ms, 0.5);
  state.counters["reply_to_key_ms_max"] = percentile(ms, 1.0);
}
BENCHMARK(BM_ReplyToPasteKey)->Arg(1)->Arg(2)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  input::Xvfb server;
  const bool up = !input::findProgram("Xvfb").empty() && server.start();
  if (up) {
    gServer = &server;
    ::setenv("DISPLAY", server.name().c_str(), 1);
  }
  ::setenv("QT_QPA_PLATFORM", up ? "xcb" : "offscreen", 1);
  // The application object of the project's own: its main queue runs in Qt's event loop.
  appkit::Application app(argc, argv);
  // A window of its own gives Qt the server's time, with which it takes the clipboard.
  QWindow window;
  window.resize(20, 20);
  if (up) {
    window.show();
    dispatch::runMainLoopUntil([&] { return window.isExposed(); }, 10s);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
