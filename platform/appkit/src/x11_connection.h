// Shared by the X11 parts of appkit that open connections of their own.
#pragma once

// Xlib after Qt: its macros (None, Bool, Status, ...) would break Qt's headers.
#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace appkit::detail {

// Xlib ends the process when a connection breaks, unless the process-wide I/O error handler
// returns and the display has an exit handler of its own; both are installed here.
inline void watchForLostConnection(Display* display, std::atomic<bool>* lost) {
  static std::once_flag once;
  std::call_once(once, [] {
    XSetIOErrorHandler([](Display*) {
      std::fputs("X connection lost\n", stderr);
      return 0;
    });
  });
  XSetIOErrorExitHandler(
      display, [](Display*, void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }, lost);
}

}  // namespace appkit::detail
