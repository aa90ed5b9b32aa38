#include "data_control.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <wayland-client.h>

#include "foundation/log.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace appkit {

namespace {

using Clock = std::chrono::steady_clock;

// The names text goes by, best first: the MIME type of UTF-8 text, then the X11 names that
// XWayland and older clients offer.
constexpr std::array<const char*, 5> kTextTypes = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT",
                                                   "STRING"};

// write(2) on a pipe whose reader may be gone: EPIPE instead of a SIGPIPE that ends the process.
ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  const ssize_t written = ::write(fd, data, size);
  const int error = errno;
  if (written < 0 && error == EPIPE) {
    const timespec none{0, 0};
    sigtimedwait(&pipeSignal, nullptr, &none);  // the signal this write raised
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return written;
}

// Hands `text` to a reader's pipe and closes it. What the pipe does not take at once is written
// by a thread of its own, so a slow reader never holds up the main thread.
void serveText(int fd, const std::string& text) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = writeWithoutSigpipe(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (done < text.size() && errno == EAGAIN) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::thread([fd, rest = text.substr(done)] {
      std::size_t sent = 0;
      while (sent < rest.size()) {
        const ssize_t n = writeWithoutSigpipe(fd, rest.data() + sent, rest.size() - sent);
        if (n > 0) {
          sent += static_cast<std::size_t>(n);
        } else if (!(n < 0 && errno == EINTR)) {
          break;
        }
      }
      ::close(fd);
    }).detach();
    return;
  }
  ::close(fd);
}

// One connection to the compositor with the data-control device of its first seat. The device
// reports the clipboard's current offer (with its types) whenever it changes.
struct Connection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  zwlr_data_control_device_v1* device = nullptr;
  bool finished = false;
  // Offers announced and not yet dropped, with the types each was offered in.
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers;
  zwlr_data_control_offer_v1* selection = nullptr;

  ~Connection() {
    for (auto& [offer, types] : offers) zwlr_data_control_offer_v1_destroy(offer);
    if (device) zwlr_data_control_device_v1_destroy(device);
    if (manager) zwlr_data_control_manager_v1_destroy(manager);
    if (seat) wl_seat_destroy(seat);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }

  bool failed() const { return !display || finished || wl_display_get_error(display) != 0; }

  // Connects and waits (at most until `deadline`) for the seat, the manager and the device's
  // first report of the clipboard.
  bool open(Clock::time_point deadline) {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name) return false;
    display = wl_display_connect(nullptr);
    if (!display) return false;
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, this);
    if (!roundtrip(deadline) || !seat || !manager) return false;
    device = zwlr_data_control_manager_v1_get_data_device(manager, seat);
    zwlr_data_control_device_v1_add_listener(device, &kDeviceListener, this);
    return roundtrip(deadline) && !failed();
  }

  // Sends what is queued and dispatches the events that arrived, waiting for the compositor to
  // have answered everything sent before, at most until `deadline`.
  bool roundtrip(Clock::time_point deadline) {
    bool answered = false;
    wl_callback* callback = wl_display_sync(display);
    static const wl_callback_listener kDone = {
        [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback_add_listener(callback, &kDone, &answered);
    bool ok = true;
    while (!answered) {
      if (!pump(deadline)) {
        ok = false;
        break;
      }
    }
    wl_callback_destroy(callback);
    return ok && !failed();
  }

  // One turn: flush, wait for events until `deadline`, read and dispatch them. False on a
  // connection error or when the deadline passed.
  bool pump(Clock::time_point deadline) {
    while (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) return false;
    }
    wl_display_flush(display);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd pfd{wl_display_get_fd(display), POLLIN, 0};
    if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) <= 0) {
      wl_display_cancel_read(display);
      return false;
    }
    if (wl_display_read_events(display) < 0) return false;
    return wl_display_dispatch_pending(display) >= 0;
  }

  // The reader's turn on the main thread's loop: the socket is readable.
  void dispatchReadable() {
    while (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) return;
    }
    if (wl_display_read_events(display) < 0) return;
    wl_display_dispatch_pending(display);
    wl_display_flush(display);
  }

  void dropOffer(zwlr_data_control_offer_v1* offer) {
    if (!offer) return;
    if (offers.erase(offer) != 0) zwlr_data_control_offer_v1_destroy(offer);
  }

  static const wl_registry_listener kRegistryListener;
  static const zwlr_data_control_device_v1_listener kDeviceListener;
  static const zwlr_data_control_offer_v1_listener kOfferListener;
};

const wl_registry_listener Connection::kRegistryListener = {
    [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
      auto* self = static_cast<Connection*>(data);
      if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat) {
        self->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
      } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && !self->manager) {
        self->manager = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
      }
    },
    [](void*, wl_registry*, std::uint32_t) {}};

const zwlr_data_control_offer_v1_listener Connection::kOfferListener = {
    [](void* data, zwlr_data_control_offer_v1* offer, const char* type) {
      auto* self = static_cast<Connection*>(data);
      auto it = self->offers.find(offer);
      if (it != self->offers.end()) it->second.emplace_back(type);
    }};

const zwlr_data_control_device_v1_listener Connection::kDeviceListener = {
    // data_offer: a new offer; its types follow, then the selection event that names it.
    [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
      auto* self = static_cast<Connection*>(data);
      self->offers[offer];
      zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, self);
    },
    // selection: the clipboard's content now (none when empty); the one before is dropped.
    [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
      auto* self = static_cast<Connection*>(data);
      if (self->selection != offer) self->dropOffer(self->selection);
      self->selection = offer;
    },
    // finished: the device is gone (its seat went away).
    [](void* data, zwlr_data_control_device_v1*) { static_cast<Connection*>(data)->finished = true; },
    // primary_selection: not asked for (version 1), dropped should it come.
    [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
      auto* self = static_cast<Connection*>(data);
      if (offer != self->selection) self->dropOffer(offer);
    }};

}  // namespace

struct DataControlClipboard::State {
  Connection connection;
  // A child of the Qt application, which takes it along when it goes.
  QPointer<QSocketNotifier> notifier;
  zwlr_data_control_source_v1* source = nullptr;
  std::string text;
  std::function<void(DataControlClipboard::Serving)> reads;

  void tell(DataControlClipboard::Serving what) {
    if (!reads) return;
    auto observer = reads;  // it may end the observing
    observer(what);
  }

  ~State() {
    delete notifier.data();
    if (source) zwlr_data_control_source_v1_destroy(source);
  }

  static const zwlr_data_control_source_v1_listener kSourceListener;
};

const zwlr_data_control_source_v1_listener DataControlClipboard::State::kSourceListener = {
    // send: a reader wants the text through `fd`.
    [](void* data, zwlr_data_control_source_v1* source, const char*, std::int32_t fd) {
      auto* self = static_cast<State*>(data);
      if (source != self->source) {
        ::close(fd);
        return;
      }
      serveText(fd, self->text);
      self->tell(DataControlClipboard::Serving::read);
    },
    // cancelled: another client took the clipboard.
    [](void* data, zwlr_data_control_source_v1* source) {
      auto* self = static_cast<State*>(data);
      zwlr_data_control_source_v1_destroy(source);
      if (self->source == source) {
        self->source = nullptr;
        self->text.clear();
        self->tell(DataControlClipboard::Serving::taken);
      }
    }};

DataControlClipboard::DataControlClipboard(std::unique_ptr<State> state) : state_(std::move(state)) {}

DataControlClipboard::~DataControlClipboard() = default;

std::unique_ptr<DataControlClipboard> DataControlClipboard::connect() {
  auto state = std::make_unique<State>();
  if (!state->connection.open(Clock::now() + std::chrono::seconds(2))) return nullptr;
  State* raw = state.get();
  state->notifier = new QSocketNotifier(wl_display_get_fd(raw->connection.display), QSocketNotifier::Read,
                                        QCoreApplication::instance());
  QObject::connect(state->notifier.data(), &QSocketNotifier::activated, state->notifier.data(), [raw] {
    raw->connection.dispatchReadable();
    if (raw->connection.failed()) {
      raw->notifier->setEnabled(false);
      ns::systemLog("clipboard: the compositor's data-control connection failed");
    }
  });
  return std::unique_ptr<DataControlClipboard>(new DataControlClipboard(std::move(state)));
}

bool DataControlClipboard::isConnected() const { return state_->notifier && !state_->connection.failed(); }

bool DataControlClipboard::setText(const std::string& text) {
  State& s = *state_;
  if (!isConnected()) return false;
  if (s.source) {
    zwlr_data_control_source_v1_destroy(s.source);
    s.source = nullptr;
    s.tell(Serving::replaced);
  }
  s.text = text;
  s.source = zwlr_data_control_manager_v1_create_data_source(s.connection.manager);
  zwlr_data_control_source_v1_add_listener(s.source, &State::kSourceListener, &s);
  for (const char* type : kTextTypes) zwlr_data_control_source_v1_offer(s.source, type);
  zwlr_data_control_device_v1_set_selection(s.connection.device, s.source);
  return wl_display_flush(s.connection.display) >= 0 || errno == EAGAIN;
}

std::optional<std::string> DataControlClipboard::ownText() {
  if (!state_->source || !isConnected()) return std::nullopt;
  return state_->text;
}

void DataControlClipboard::observeReads(std::function<void(Serving)> observer) { state_->reads = std::move(observer); }

std::optional<std::string> DataControlClipboard::readText(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  Connection c;
  if (!c.open(deadline) || !c.selection) return std::nullopt;
  const auto& types = c.offers[c.selection];
  const char* chosen = nullptr;
  for (const char* type : kTextTypes) {
    if (std::find(types.begin(), types.end(), type) != types.end()) {
      chosen = type;
      break;
    }
  }
  if (!chosen) return std::nullopt;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  zwlr_data_control_offer_v1_receive(c.selection, chosen, fds[1]);
  wl_display_flush(c.display);
  ::close(fds[1]);
  std::string text;
  bool ended = false;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd pfd{fds[0], POLLIN, 0};
    if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      ended = true;
    } else if (errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  if (!ended) return std::nullopt;
  return text;
}

}  // namespace appkit
