// Serves the text this process put on the X server's clipboard (CLIPBOARD), on the connection the
// clipboard is owned on (Qt's): answers the requests for the text types and the list of types, sends
// a long text in parts (INCR) as the reader deletes each one, and tells who asked for what.
#pragma once

#include <QMimeData>
#include <QPointer>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/delayed.h"

namespace appkit::x11_clipboard {

// A text as it is handed out: UTF-8, and Latin-1 where it fits.
struct ServedText {
  std::shared_ptr<const std::string> text = std::make_shared<const std::string>();
  std::shared_ptr<const std::string> latin1;  // where the text fits Latin-1

  static ServedText of(const std::string& text);
};

// What a request made of the text: handed out whole (fetched), or anything else (the list of types,
// a type refused, a part of a text in parts that is not its end).
enum class Read { asked, fetched };

// Who asked: the client (its resource id base) and the window the answer goes to.
struct Requestor {
  std::uint32_t client = 0;
  xcb_window_t window = XCB_NONE;
};

class SelectionServer {
 public:
  // Hears, on the main thread, what the server learns.
  class Listener {
   public:
    virtual ~Listener() = default;
    // The text a request of `from` is answered with: null for the text on the clipboard now.
    virtual const ServedText* textFor(const Requestor& from) = 0;
    // `from` asked for the clipboard, with what result. A text in parts is fetched once its reader
    // asked for the end (after the last part). `ahead`: the request was made at no event's time
    // (CurrentTime), so it is not tied to the key the reader handles.
    virtual void heard(const Requestor& from, Read read, bool ahead) = 0;
    // Another client took the clipboard while this process served its text.
    virtual void clipboardTaken() = 0;
    // A mark came back: every request the server got before it has been heard of.
    virtual void markBack() = 0;
  };

  // Texts above this size go out in parts, as GTK and Qt send them: Tk, for one, reads no more than
  // 400,000 bytes in one piece.
  static constexpr std::size_t kIncrementalAbove = 256 * 1024;
  static constexpr std::size_t kIncrementalPart = 64 * 1024;
  // A reader that asks for no further part within this long has given up.
  static constexpr std::chrono::seconds kIncrementalStall{10};

  // `connection` is the one the clipboard is owned on; its events are handed in through `handle`.
  SelectionServer(xcb_connection_t* connection, Listener& listener);
  ~SelectionServer();
  SelectionServer(const SelectionServer&) = delete;
  SelectionServer& operator=(const SelectionServer&) = delete;

  // The clipboard holds `data` (its owner's from now on) with `text`: requests for it are answered
  // here for as long as the owner keeps the data.
  void serve(QMimeData* data, const std::string& text);
  // Whether the text last served is still on the clipboard (nobody took it since).
  bool servesOwnText() const { return data_ != nullptr; }
  // The text last served, and how many texts were served so far.
  const ServedText& served() const { return served_; }
  std::uint64_t generation() const { return generation_; }

  // Sends a mark behind the answers given so far; the listener hears `markBack` once it returns.
  void sendMark();

  // An event of the connection: true when it was the server's alone (the owner must not see it).
  bool handle(const xcb_generic_event_t* event);

  // The client this process is on the connection (its resource id base).
  std::uint32_t ownClient() const { return mark_ & ~idMask_; }

  // Texts going out in parts now.
  std::size_t transfers() const { return transfers_.size(); }

 private:
  struct Transfer;

  bool isOffered(xcb_atom_t target, const ServedText& served) const;
  Read answer(const xcb_selection_request_event_t& request, const ServedText& served);
  bool partTaken(const xcb_property_notify_event_t& event);
  void stallLater(const std::shared_ptr<Transfer>& transfer);
  void endTransfer(const std::shared_ptr<Transfer>& transfer);
  void selectEvents(xcb_window_t window, std::uint32_t mask);

  xcb_connection_t* connection_;
  Listener& listener_;
  xcb_atom_t clipboard_ = XCB_ATOM_NONE, targets_ = XCB_ATOM_NONE, utf8_ = XCB_ATOM_NONE;
  xcb_atom_t utf8Mime_ = XCB_ATOM_NONE, text_ = XCB_ATOM_NONE, incr_ = XCB_ATOM_NONE, multiple_ = XCB_ATOM_NONE;
  xcb_atom_t markAtom_ = XCB_ATOM_NONE;
  std::vector<xcb_atom_t> ownerTargets_;  // answered by the owner: TIMESTAMP, MULTIPLE, SAVE_TARGETS
  std::uint32_t idMask_ = 0;
  xcb_window_t mark_ = XCB_NONE;
  // The text this process put on the clipboard, while the owner keeps the data it was given.
  QPointer<QMimeData> data_;
  ServedText served_;
  std::uint64_t generation_ = 0;
  std::vector<std::shared_ptr<Transfer>> transfers_;
};

}  // namespace appkit::x11_clipboard
