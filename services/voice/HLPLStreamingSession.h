// What a session of each streaming client (HLPLWebSocketManager, the maker's; HLWebSocketManager,
// the outside vendor's) keeps alike: the recording, the count of connections made again, whether
// the current connection is one of them, and the delayed work that ends with the session; and the
// one way both run that work.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "HLPLConnectionStatus.h"
#include "HLPLHeldAudio.h"
#include "dispatch/delayed.h"
#include "dispatch/main_queue.h"

namespace speech {

// A client holds the only lasting reference to its session: the delayed work holds it weakly and
// does nothing once it is gone, and the session cancels that work when it goes, so none of it runs
// after the session's end, nor in a later session.
struct StreamingSession {
  // Connections made again after a close, so far.
  int reconnects = 0;
  // The current connection was made again after a close and has reported no recognition yet.
  bool restarted = false;
  // Every frame handed over, and how far the current connection has sent them.
  HeldAudio held;
  // The held frames going out one after another, the wait before the next connection, and the
  // bound on the wait for a connection or for the last reply.
  dispatch::DelayedWork pacing, reconnect, endGuard;

  StreamingSession() = default;
  StreamingSession(const StreamingSession&) = delete;
  StreamingSession& operator=(const StreamingSession&) = delete;
  ~StreamingSession() {
    pacing.cancel();
    reconnect.cancel();
    endGuard.cancel();
  }

  // Counts one more connection made again and gives the wait before it (reconnectDelay); none once
  // kMaxReconnects were made: the session has failed.
  [[nodiscard]] std::optional<std::chrono::milliseconds> nextReconnect() {
    if (reconnects >= kMaxReconnects) return std::nullopt;
    return reconnectDelay(reconnects++);
  }
};

// Runs `step(client)` on the main queue after `delay`, as `job` (the work it held is cancelled);
// it does not run once the client or `session` is gone.
template <typename Client, typename Session, typename Step>
void runLater(Client& client, const std::shared_ptr<Session>& session, dispatch::DelayedWork& job,
              dispatch::Duration delay, Step step) {
  job.cancel();
  job = dispatch::asyncAfter(dispatch::mainQueue(), delay,
                             [weak = client.weak_from_this(), alive = std::weak_ptr<Session>(session),
                              step = std::move(step)] {
                               auto self = weak.lock();
                               if (self && !alive.expired()) step(*self);
                             });
}

}  // namespace speech
