// Shared by every part of the platform layer that opens an X connection of its own (the key tap,
// the XTest synthesizer, the clipboard read-back, the global mouse monitor).
#pragma once

// Xlib after Qt where both are used: its macros (None, Bool, Status, ...) would break Qt's headers.
#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace x11 {

// Xlib ends the process when any connection breaks, unless the broken display has an exit
// handler of its own and the process-wide I/O error handler returns. The handler installed here
// returns; displays without an exit handler still end the process as before.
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

}  // namespace x11
