// Shared by the X11 tap and the XTest synthesizer.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace input::detail {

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

}  // namespace input::detail
