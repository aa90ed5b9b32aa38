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
// fetching the text. A text over 256 KiB goes out in parts (INCR), as the toolkits send large
// texts: some read at most a few hundred kilobytes in one piece.
void offerText(const std::string& text);

// The window a key goes to now, as its top-level window (0 when none has the focus); nothing
// when Qt does not run on X11.
std::optional<std::uint64_t> focusedTopLevel();

// How long a paste key's target is given before it counts as not taking the text.
struct PasteTimes {
  // The application is given this long to fetch the text (and, where its reads come in two, to
  // make the second one). Its answer to the desktop's ping says nothing before then: a browser
  // answers from one process while its page, busy, has yet to paste. Once this is over without the
  // text fetched, it is asked whether it is busy (the ping): one that answers without having asked
  // for the clipboard again has handled the paste key without the text; one that is busy answers
  // only once it has handled it, and is waited for however long that takes. A window that takes no
  // part in the ping cannot be asked: it is given this long.
  std::chrono::milliseconds bound{10000};
  // Once it has fetched the text, its reads are over after this long without a further request of
  // its own for the clipboard, so the next text may take the clipboard only then.
  std::chrono::milliseconds readsQuiet{300};
  // However often it asks again, its reads are taken as over this long after its (last awaited)
  // fetch.
  std::chrono::milliseconds readsLimit{3000};
};

// Watches the paste key that has just gone out (call it right after posting the key, in the same
// turn of the main loop). The key went to the application whose window has the keyboard focus
// now: its requests for the clipboard count, from whichever of its X connections they come (the
// server names each connection's process), those of other programs do not (a clipboard manager,
// a program polling the clipboard). Any request of it after the key starts its paste, also one
// for the list of types or a refused type; only an answered request for the text is the fetch.
// An application whose reads come in two for one paste key (the browsers, known by their windows'
// class: one process reads at the key, the page again once it gets to it) is waited for until its
// second read, within the bound.
//
// Calls `done` on the main thread with true once the application has fetched the text and its
// reads are over (`times`), or the key went to a window of this process, which pastes its own
// clipboard without asking, or a clipboard manager took the text over with the same content and
// the application has handled the key or its time is over (its reads then go to the manager and
// cannot be seen); with
// false once it will not fetch it: its window is gone unfetched, no window had the focus, or the
// bound is over and it was asked and answered without a further request, or it cannot be asked.
// A text it fetched is never reported as not fetched.
void watchPaste(const PasteTimes& times, std::function<void(bool fetched)> done);

// Whether a clipboard manager runs (a client owns the CLIPBOARD_MANAGER selection): when this
// process ends owning the clipboard, Qt asks it to take the content over (SAVE_TARGETS).
bool clipboardManagerRuns();

}  // namespace appkit::x11_clipboard
