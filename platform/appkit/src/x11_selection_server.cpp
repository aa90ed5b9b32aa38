#include "x11_selection_server.h"

#include <QString>

#include <algorithm>
#include <climits>

#include "dispatch/main_queue.h"
#include "xcb_replies.h"

namespace appkit::x11_clipboard {

ServedText ServedText::of(const std::string& text) {
  ServedText served;
  served.text = std::make_shared<const std::string>(text);
  const QString wide = QString::fromStdString(text);
  if (std::all_of(wide.begin(), wide.end(), [](QChar c) { return c.unicode() < 0x100; })) {
    served.latin1 = std::make_shared<const std::string>(wide.toLatin1().toStdString());
  }
  return served;
}

// A text going out in parts to one reader: each part once the reader has deleted the last one.
struct SelectionServer::Transfer {
  Requestor requestor;
  xcb_atom_t property = XCB_ATOM_NONE;
  xcb_atom_t type = XCB_ATOM_NONE;
  std::shared_ptr<const std::string> bytes;
  std::size_t sent = 0;
  bool ahead = false;  // asked for at no event's time
  dispatch::DelayedWork stall;
};

SelectionServer::SelectionServer(xcb_connection_t* connection, Listener& listener)
    : connection_(connection), listener_(listener) {
  clipboard_ = internAtom(connection_, "CLIPBOARD");
  targets_ = internAtom(connection_, "TARGETS");
  for (const char* name : {"TIMESTAMP", "MULTIPLE", "SAVE_TARGETS"}) {
    ownerTargets_.push_back(internAtom(connection_, name));
  }
  multiple_ = ownerTargets_[1];
  utf8_ = internAtom(connection_, "UTF8_STRING");
  utf8Mime_ = internAtom(connection_, "text/plain;charset=utf-8");
  text_ = internAtom(connection_, "TEXT");
  incr_ = internAtom(connection_, "INCR");
  markAtom_ = internAtom(connection_, "_NORVO_PASTE_MARK");
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  idMask_ = setup->resource_id_mask;
  const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
  mark_ = xcb_generate_id(connection_);
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, mark_, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  xcb_flush(connection_);
}

SelectionServer::~SelectionServer() {
  for (const auto& transfer : transfers_) transfer->stall.cancel();
}

void SelectionServer::serve(QMimeData* data, const std::string& text) {
  data_ = data;
  served_ = ServedText::of(text);
  ++generation_;
}

void SelectionServer::sendMark() {
  const std::uint32_t value = 0;
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, mark_, markAtom_, XCB_ATOM_CARDINAL, 32, 1, &value);
  xcb_flush(connection_);
}

bool SelectionServer::handle(const xcb_generic_event_t* event) {
  const auto type = event->response_type & 0x7F;
  if (type == XCB_PROPERTY_NOTIFY) {
    const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (property->window == mark_) {
      listener_.markBack();
      return true;
    }
    return partTaken(*property);
  }
  if (type == XCB_SELECTION_CLEAR) {
    const auto* clear = reinterpret_cast<const xcb_selection_clear_event_t*>(event);
    if (clear->selection == clipboard_ && data_) listener_.clipboardTaken();
    return false;  // the owner drops its content
  }
  if (type != XCB_SELECTION_REQUEST) return false;
  const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
  if (request->selection != clipboard_) return false;
  const Requestor from{request->requestor & ~idMask_, request->requestor};
  if (std::find(ownerTargets_.begin(), ownerTargets_.end(), request->target) != ownerTargets_.end()) {
    // The owner answers: several types at once (MULTIPLE) bring the text with them.
    listener_.heard(from, request->target == multiple_ ? Read::fetched : Read::asked, false);
    return false;
  }
  if (!data_) {
    // The owner's own content (not served here): the owner answers, and a request for the content
    // counts.
    listener_.heard(from, request->target != targets_ ? Read::fetched : Read::asked, false);
    return false;
  }
  const ServedText* text = listener_.textFor(from);
  listener_.heard(from, answer(*request, text ? *text : served_), request->time == XCB_CURRENT_TIME);
  return true;
}

bool SelectionServer::isOffered(xcb_atom_t target, const ServedText& served) const {
  return target == utf8_ || target == utf8Mime_ || target == text_ ||
         (target == XCB_ATOM_STRING && served.latin1 != nullptr);
}

// Answers a request for `served`: fetched when it handed the whole text out at once; a text in
// parts is fetched only once the reader asked for its end (partTaken).
Read SelectionServer::answer(const xcb_selection_request_event_t& request, const ServedText& served) {
  // A requestor of the obsolete kind names no property: the target is the property then.
  const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
  if (request.target == targets_ || isOffered(request.target, served)) {
    // The answer goes into the property: a text in parts still going there is left by its reader
    // (toolkits read everything through one property), and its deletions from now on are about
    // this answer.
    const auto left = std::vector(transfers_);
    for (const auto& transfer : left) {
      if (transfer->requestor.window == request.requestor && transfer->property == property) endTransfer(transfer);
    }
  }
  bool given = false;
  Read read = Read::asked;
  auto put = [&](xcb_atom_t type, std::uint8_t format, std::uint32_t count, const void* data) {
    // A requestor gone meanwhile makes an error, which is no business of the owner's.
    auto cookie = xcb_change_property_checked(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property, type,
                                              format, count, data);
    xcb_discard_reply(connection_, cookie.sequence);
    given = true;
  };
  if (request.target == targets_) {
    std::vector<xcb_atom_t> offered = {targets_, utf8_, utf8Mime_, text_};
    if (served.latin1) offered.push_back(XCB_ATOM_STRING);
    offered.insert(offered.end(), ownerTargets_.begin(), ownerTargets_.end() - 1);  // TIMESTAMP, MULTIPLE
    put(XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(offered.size()), offered.data());
  } else if (isOffered(request.target, served)) {
    // TEXT goes as Latin-1 where it fits, which every client of the type reads, else as UTF-8.
    const bool latin1 = request.target == XCB_ATOM_STRING || (request.target == text_ && served.latin1);
    const auto& bytes = latin1 ? served.latin1 : served.text;
    const xcb_atom_t type = latin1                    ? static_cast<xcb_atom_t>(XCB_ATOM_STRING)
                            : request.target == text_ ? utf8_
                                                      : request.target;
    if (bytes->size() > kIncrementalAbove) {
      // The reader deletes the property to ask for each part: its deletions are heard of from now
      // on, before it can learn of the transfer.
      selectEvents(request.requestor, XCB_EVENT_MASK_PROPERTY_CHANGE);
      const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(bytes->size(), UINT32_MAX));
      put(incr_, 32, 1, &size);
      auto transfer = std::make_shared<Transfer>();
      transfer->requestor = {request.requestor & ~idMask_, request.requestor};
      transfer->property = property;
      transfer->type = type;
      transfer->bytes = bytes;
      transfer->ahead = request.time == XCB_CURRENT_TIME;
      transfers_.push_back(transfer);
      stallLater(transfer);
    } else {
      put(type, 8, static_cast<std::uint32_t>(bytes->size()), bytes->data());
      read = Read::fetched;
    }
  }
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = given ? property : static_cast<xcb_atom_t>(XCB_NONE);
  auto cookie = xcb_send_event_checked(connection_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                                       reinterpret_cast<const char*>(&notify));
  xcb_discard_reply(connection_, cookie.sequence);
  xcb_flush(connection_);
  return read;
}

// A reader of a text in parts deleted the property: the next part goes out, or the empty one that
// ends the transfer. Whether the event was about a transfer.
bool SelectionServer::partTaken(const xcb_property_notify_event_t& event) {
  const auto found = std::find_if(transfers_.begin(), transfers_.end(), [&](const auto& t) {
    return t->requestor.window == event.window && t->property == event.atom;
  });
  if (found == transfers_.end()) return false;
  if (event.state != XCB_PROPERTY_DELETE) return true;
  const std::shared_ptr<Transfer> transfer = *found;
  const std::size_t size = std::min(kIncrementalPart, transfer->bytes->size() - transfer->sent);
  auto cookie = xcb_change_property_checked(connection_, XCB_PROP_MODE_REPLACE, transfer->requestor.window,
                                            transfer->property, transfer->type, 8, static_cast<std::uint32_t>(size),
                                            transfer->bytes->data() + transfer->sent);
  xcb_discard_reply(connection_, cookie.sequence);
  transfer->sent += size;
  if (size == 0) endTransfer(transfer);  // the empty part went out: the reader has it all
  else stallLater(transfer);
  xcb_flush(connection_);
  // The text is fetched once the reader took its last part and asked for the end.
  listener_.heard(transfer->requestor, size == 0 ? Read::fetched : Read::asked, transfer->ahead);
  return true;
}

void SelectionServer::stallLater(const std::shared_ptr<Transfer>& transfer) {
  transfer->stall.cancel();
  std::weak_ptr<Transfer> weak = transfer;
  transfer->stall = dispatch::asyncAfter(dispatch::mainQueue(), kIncrementalStall, [this, weak] {
    if (auto t = weak.lock()) endTransfer(t);
  });
}

void SelectionServer::endTransfer(const std::shared_ptr<Transfer>& transfer) {
  transfer->stall.cancel();
  std::erase(transfers_, transfer);
  const bool stillRead = std::any_of(transfers_.begin(), transfers_.end(),
                                     [&](const auto& t) { return t->requestor.window == transfer->requestor.window; });
  if (!stillRead) {
    selectEvents(transfer->requestor.window, XCB_EVENT_MASK_NO_EVENT);
    xcb_flush(connection_);
  }
}

// Selects the events of a window of another client; a window gone meanwhile makes an error, which
// is no business of the owner's.
void SelectionServer::selectEvents(xcb_window_t window, std::uint32_t mask) {
  auto cookie = xcb_change_window_attributes_checked(connection_, window, XCB_CW_EVENT_MASK, &mask);
  xcb_discard_reply(connection_, cookie.sequence);
}

}  // namespace appkit::x11_clipboard
