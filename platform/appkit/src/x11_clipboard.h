// The X server's side of the clipboard (CLIPBOARD), for Qt's xcb platform: Qt keeps its own
// belief of who owns the clipboard until it has handled the server's news, so what the desktop
// would paste is asked of the server itself.
#pragma once

#include <chrono>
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

// Calls `done` on the main thread once another client has asked this process for the
// clipboard's content after this call (a paste fetching it), or once `timeout` has passed.
// Requests for the list of types alone do not count.
void whenFetched(std::chrono::milliseconds timeout, std::function<void()> done);

}  // namespace appkit::x11_clipboard
