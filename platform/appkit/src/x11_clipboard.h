// The X server's side of the clipboard (CLIPBOARD), for Qt's xcb platform: Qt keeps its own
// belief of who owns the clipboard until it has handled the server's news, so what the desktop
// would paste is asked of the server itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "appkit/pasteboard.h"
#include "paste_outcome.h"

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
// The same, given up at once (nothing) when the descriptor `cancel` becomes readable.
std::optional<std::string> readText(const std::string& displayName, std::chrono::milliseconds timeout, int cancel);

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

using PasteTimes = paste_outcome::Times;

// Watches the paste key that has just gone out (call it right after posting the key, in the same
// turn of the main loop). The key went to the application whose window has the keyboard focus
// now: its requests for the clipboard count, from whichever of its X connections they come (the
// server names each connection's process), those of other programs do not (a clipboard manager,
// a program polling the clipboard). What its requests make of the key's outcome is the table of
// paste_outcome.h; an application seen reading twice for one key (its second read served the
// key's own text) is awaited for two reads from then on. Where the watch cannot open a connection
// of its own, whoever reads is taken as the application, and without a read the text is not
// fetched.
//
// `report` hears, on the main thread, the outcome (fetched or not), and for a text given up,
// later, whether it was read late after all or will not be.
void watchPaste(const PasteTimes& times, std::function<void(const PasteReport&)> report);

// Whether this process still serves the text it last put on the clipboard (nobody took it since).
bool servesOwnText();

// Whether a clipboard manager runs (a client owns the CLIPBOARD_MANAGER selection): when this
// process ends owning the clipboard, Qt asks it to take the content over (SAVE_TARGETS).
bool clipboardManagerRuns();

}  // namespace appkit::x11_clipboard
