// The X server's side of the clipboard (CLIPBOARD), for Qt's xcb platform: Qt keeps its own
// belief of who owns the clipboard until it has handled the server's news, so what the desktop
// would paste is asked of the server itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace appkit::x11_clipboard {

// True when Qt runs on its xcb platform (the clipboard is the X server's).
bool isActive();

// The display Qt is connected to, for a connection of one's own.
std::string displayName();

// The clipboard's text as its owner hands it out through the X server now (UTF8_STRING),
// read through a connection of its own: any thread may call it, except the main thread while
// this process owns the clipboard (Qt answers from there). Nothing when the clipboard has no
// owner or no text, or no answer came within `timeout`.
std::optional<std::string> readText(const std::string& displayName, std::chrono::milliseconds timeout);

// Puts `text` on the clipboard through Qt, and answers the clipboard's requests for it from then
// on, until Qt's clipboard holds something else: the list of types (TARGETS) names UTF8_STRING,
// text/plain;charset=utf-8, TEXT and, when the text fits Latin-1, STRING; each is answered with
// the text, and a request for any other type is refused (the notify carries no property), never
// answered as an empty success. Only an answered request for one of these types counts as
// fetching the text. A text too large for one request is left to Qt, which sends it in parts.
void offerText(const std::string& text);

// The window a key goes to now, as its top-level window (0 when none has the focus); nothing
// when Qt does not run on X11.
std::optional<std::uint64_t> focusedTopLevel();

// How long a paste key's target is given before it counts as not taking the text.
struct PasteTimes {
  // Without a fetch by then, the target is asked whether it is busy (the desktop's ping): one that
  // answers has handled the paste key without asking for the text; one that is busy answers only
  // once it has handled it, and is waited for however long that takes. A program that answers
  // the ping from one part and pastes from another (a browser whose page is busy) can still ask
  // after it was given up; then it gets whatever the clipboard holds by then.
  std::chrono::milliseconds askAfter{3000};
  // A target whose window takes no part in the ping cannot be asked: it is given this long.
  std::chrono::milliseconds unaskedLimit{10000};
  // Once it has fetched the text, its reads are over after this long without a further request of
  // its own for the clipboard: browsers read it twice for one paste key, and insert what the
  // second read returned, so the next text may take the clipboard only then.
  std::chrono::milliseconds readsQuiet{300};
  // However often it asks again, its reads are taken as over this long after its first fetch.
  std::chrono::milliseconds readsLimit{3000};
};

// Watches the paste key that has just gone out (call it right after posting the key, in the same
// turn of the main loop): the key went to the client whose window has the keyboard focus now, and
// only that client's request for the clipboard's content counts as the paste fetching the text;
// other clients reading the clipboard (a clipboard manager, a program polling it) do not count.
// Requests for the list of types alone do not count either, nor refused ones. Calls `done` on the
// main thread with true once that client has fetched the text and its reads are over (`times`), or
// the key went to a window of this process, which pastes its own clipboard without asking; with
// false once it will not fetch it: its window is gone, no window had
// the focus, it was asked (`times`) and answered without having asked for the text, or it cannot
// be asked and the time for it is over. While the client is busy, nothing is concluded: the text
// it will fetch stays what it gets.
void watchPaste(const PasteTimes& times, std::function<void(bool fetched)> done);

// Whether a clipboard manager runs (a client owns the CLIPBOARD_MANAGER selection): when this
// process ends owning the clipboard, Qt asks it to take the content over (SAVE_TARGETS).
bool clipboardManagerRuns();

}  // namespace appkit::x11_clipboard
