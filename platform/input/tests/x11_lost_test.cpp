// Kept apart from the other X11 tests: on a broken connection libX11 releases a lock it no longer
// holds, which ThreadSanitizer reports inside the library, so this program is not run under the
// sanitizers.
#include "x11_fixture.h"

namespace input {
namespace {

TEST_F(X11Test, ServerGoingAwayLeavesTheProcessRunning) {
  TapLog log;
  X11EventTap tap(server_.name());
  ASSERT_TRUE(tap.start(log.filter()));
  XCloseDisplay(sender_);
  sender_ = nullptr;
  server_.kill();
  for (int i = 0; i < 200 && tap.isTrusted(); ++i) {
    pollfd none{};
    ::poll(&none, 0, 50);  // waiting on another thread's state, not timing anything
  }
  EXPECT_FALSE(tap.isTrusted());
  tap.stop();
}

}  // namespace
}  // namespace input
