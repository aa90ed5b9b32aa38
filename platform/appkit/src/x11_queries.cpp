#include "x11_queries.h"

#include <xcb/res.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "dispatch/main_queue.h"
#include "xcb_replies.h"
#include "x11_clipboard.h"

namespace appkit::x11_clipboard {

namespace {

using Property = std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>;

// The first window from `window` up to the top level that has `property` of `type`, with the
// property's value; none when no window on the way has it.
std::pair<xcb_window_t, Property> propertyUpwards(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window,
                                                  xcb_atom_t property, xcb_atom_t type, std::uint32_t longs) {
  for (int depth = 0; depth < 64 && window != XCB_NONE && window != root; ++depth) {
    auto value = owned(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, property, type, 0, longs), nullptr));
    if (value && value->type == type) return {window, std::move(value)};
    auto tree = owned(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (!tree) break;
    window = tree->parent;
  }
  return {XCB_NONE, Property(nullptr, &std::free)};
}

}  // namespace

XQueries::XQueries(xcb_connection_t* owner, std::string display, Listener& listener)
    : owner_(owner), display_(std::move(display)), listener_(listener) {
  protocols_ = internAtom(owner_, "WM_PROTOCOLS");
  ping_ = internAtom(owner_, "_NET_WM_PING");
  const xcb_setup_t* setup = xcb_get_setup(owner_);
  idMask_ = setup->resource_id_mask;
  root_ = xcb_setup_roots_iterator(setup).data->root;
  cancelProbes_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

XQueries::~XQueries() {
  alive_.reset();
  if (cancelProbes_ >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(cancelProbes_, &one, sizeof one);
  }
  for (Probe& probe : probes_) probe.thread.join();
  if (cancelProbes_ >= 0) ::close(cancelProbes_);
  notifier_.reset();
  if (own_) xcb_disconnect(own_);
}

bool XQueries::connect() {
  if (own_ && !xcb_connection_has_error(own_)) return true;
  notifier_.reset();
  if (own_) xcb_disconnect(own_);
  resChecked_ = false;
  own_ = xcb_connect(display_.c_str(), nullptr);
  if (xcb_connection_has_error(own_)) {
    xcb_disconnect(own_);
    own_ = nullptr;
    return false;
  }
  notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(own_), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readOwn(); });
  return true;
}

xcb_window_t XQueries::focusedWindow() {
  if (!own_) return XCB_NONE;
  auto focus = owned(xcb_get_input_focus_reply(own_, xcb_get_input_focus(own_), nullptr));
  if (!focus) return XCB_NONE;
  xcb_window_t window = focus->focus;
  if (window != XCB_INPUT_FOCUS_POINTER_ROOT && window != root_) return window;
  window = root_;
  for (int depth = 0; depth < 64; ++depth) {
    auto pointer = owned(xcb_query_pointer_reply(own_, xcb_query_pointer(own_, window), nullptr));
    if (!pointer || pointer->child == XCB_NONE) break;
    window = pointer->child;
  }
  return window == root_ ? XCB_NONE : window;
}

std::uint64_t XQueries::focusedTopLevel() {
  auto focus = owned(xcb_get_input_focus_reply(owner_, xcb_get_input_focus(owner_), nullptr));
  if (!focus || focus->focus == XCB_NONE) return 0;
  xcb_window_t window = focus->focus;
  if (window == XCB_INPUT_FOCUS_POINTER_ROOT || window == root_) {
    auto pointer = owned(xcb_query_pointer_reply(owner_, xcb_query_pointer(owner_, root_), nullptr));
    return pointer ? pointer->child : 0;
  }
  for (int depth = 0; depth < 64; ++depth) {
    auto tree = owned(xcb_query_tree_reply(owner_, xcb_query_tree(owner_, window), nullptr));
    if (!tree || tree->parent == XCB_NONE || tree->parent == root_) break;
    window = tree->parent;
  }
  return window;
}

std::optional<pid_t> XQueries::processOf(xcb_window_t window) {
  if (!own_) return std::nullopt;
  if (!resChecked_) {
    resChecked_ = true;
    resAvailable_ = false;
    const auto* extension = xcb_get_extension_data(own_, &xcb_res_id);
    if (extension && extension->present) {
      auto version = owned(xcb_res_query_version_reply(own_, xcb_res_query_version(own_, 1, 2), nullptr));
      resAvailable_ = version && (version->server_major > 1 || version->server_minor >= 2);
    }
  }
  if (!resAvailable_) return std::nullopt;
  xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  auto reply = owned(xcb_res_query_client_ids_reply(own_, xcb_res_query_client_ids(own_, 1, &spec), nullptr));
  readOwnSoon();
  if (!reply) return std::nullopt;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem; xcb_res_client_id_value_next(&it)) {
    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
        xcb_res_client_id_value_value_length(it.data) == 1) {
      return static_cast<pid_t>(*xcb_res_client_id_value_value(it.data));
    }
  }
  return std::nullopt;
}

bool XQueries::watchWindow(xcb_window_t window) { return selectEvents(window, XCB_EVENT_MASK_STRUCTURE_NOTIFY); }

void XQueries::unwatchWindow(xcb_window_t window) {
  if (!own_) return;
  const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
  xcb_change_window_attributes(own_, window, XCB_CW_EVENT_MASK, &none);  // a window gone: an error, ignored
  xcb_flush(own_);
}

xcb_window_t XQueries::windowAnsweringPings(xcb_window_t window) {
  if (!own_) return XCB_NONE;
  auto [found, property] = propertyUpwards(own_, root_, window, protocols_, XCB_ATOM_ATOM, 64);
  readOwnSoon();
  if (!property || property->format != 32) return XCB_NONE;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(property.get()));
  const int count = xcb_get_property_value_length(property.get()) / 4;
  return std::find(atoms, atoms + count, ping_) != atoms + count ? found : XCB_NONE;
}

void XQueries::beginPinging() {
  if (pinging_++ == 0) selectEvents(root_, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
}

void XQueries::endPinging() {
  if (--pinging_ == 0 && own_) {
    selectEvents(root_, XCB_EVENT_MASK_NO_EVENT);
    readOwnSoon();
  }
}

void XQueries::ping(xcb_window_t window, std::uint32_t stamp) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = protocols_;
  message.data.data32[0] = ping_;
  message.data.data32[1] = stamp;
  message.data.data32[2] = window;
  // Sent on the connection that answers the clipboard's requests: the application gets every
  // answer given before the ping first. Sent on another connection, the ping could overtake the
  // refusal of a type it asked for, and it would answer the ping before asking for the text.
  xcb_send_event(owner_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  xcb_flush(owner_);
  readOwnSoon();
}

void XQueries::probeClipboard(std::shared_ptr<const std::string> text, std::function<void(bool same)> done) {
  // Probes that have ended are waited for here; the others when this object goes.
  for (auto it = probes_.begin(); it != probes_.end();) {
    if (it->finished.load()) {
      it->thread.join();
      it = probes_.erase(it);
    } else {
      ++it;
    }
  }
  Probe& probe = probes_.emplace_back();
  std::weak_ptr<int> alive = alive_;
  probe.thread = std::thread([&probe, alive, cancel = cancelProbes_, text = std::move(text), done = std::move(done),
                              display = display_]() mutable {
    const bool same = readText(display, std::chrono::seconds(3), cancel) == *text;
    dispatch::mainQueue().async([alive, same, done = std::move(done)] {
      if (!alive.expired()) done(same);
    });
    probe.finished = true;
  });
}

bool XQueries::clipboardManagerRuns(xcb_connection_t* connection) {
  const xcb_atom_t manager = internAtom(connection, "CLIPBOARD_MANAGER");
  auto owner = owned(xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, manager), nullptr));
  return owner && owner->owner != XCB_NONE;
}

bool XQueries::selectEvents(xcb_window_t window, std::uint32_t mask) {
  if (!own_) return false;
  auto error =
      owned(xcb_request_check(own_, xcb_change_window_attributes_checked(own_, window, XCB_CW_EVENT_MASK, &mask)));
  return !error;
}

// A reply waited for on the connection may have brought events in with it, which its socket no
// longer announces: they are read on the next turn.
void XQueries::readOwnSoon() {
  QMetaObject::invokeMethod(
      this, [this] { readOwn(); }, Qt::QueuedConnection);
}

void XQueries::readOwn() {
  while (own_) {
    auto event = owned(xcb_poll_for_event(own_));
    if (!event) break;
    const auto type = event->response_type & 0x7F;
    if (type == XCB_DESTROY_NOTIFY) {
      const auto* destroyed = reinterpret_cast<xcb_destroy_notify_event_t*>(event.get());
      listener_.windowGone(destroyed->window);
    } else if (type == XCB_CLIENT_MESSAGE) {
      const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event.get());
      if (message->window != root_ || message->type != protocols_ || message->data.data32[0] != ping_) continue;
      listener_.pingAnswered(message->data.data32[1]);
    }
  }
  if (own_ && xcb_connection_has_error(own_)) notifier_.reset();
}

}  // namespace appkit::x11_clipboard
