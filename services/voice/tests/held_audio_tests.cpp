// The audio a speech session holds for a connection made again: the frames in the order they
// came, each one once per connection, the end of the audio, and everything again from the first
// for the next connection. And what both streaming clients' sessions share: the back-off of the
// connections made again, and delayed work that ends with its session.
#include <gtest/gtest.h>

#include <vector>

#include "HLPLHeldAudio.h"
#include "HLPLStreamingSession.h"
#include "dispatch/clock.h"
#include "dispatch/main_queue.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes take(speech::HeldAudio& held) {
  auto frame = held.takeNext();
  return Bytes(frame.begin(), frame.end());
}

}  // namespace

TEST(HeldAudioTest, EachConnectionGetsEveryFrameOnceFromTheFirst) {
  speech::HeldAudio held;
  EXPECT_TRUE(held.empty());
  EXPECT_TRUE(held.caughtUp());
  EXPECT_TRUE(held.takeNext().empty());  // nothing to send

  held.append(Bytes{1, 2, 3}, false);
  held.append(Bytes{}, false);  // an empty frame is a frame too
  EXPECT_FALSE(held.caughtUp());
  EXPECT_EQ(take(held), (Bytes{1, 2, 3}));
  held.append(Bytes{4}, false);  // handed over while earlier frames wait: joins the end of the line
  EXPECT_EQ(take(held), Bytes{});
  EXPECT_FALSE(held.caughtUp());
  EXPECT_EQ(take(held), Bytes{4});
  EXPECT_TRUE(held.caughtUp());
  EXPECT_FALSE(held.endHasGoneOut());

  // A connection made again: everything goes out again, in the same order, and then what follows.
  held.resendAll();
  EXPECT_EQ(take(held), (Bytes{1, 2, 3}));
  EXPECT_EQ(take(held), Bytes{});
  held.append(Bytes{5, 6}, true);
  EXPECT_TRUE(held.ended());
  EXPECT_EQ(take(held), Bytes{4});
  EXPECT_FALSE(held.endHasGoneOut()) << "the end frame has not gone out yet";
  EXPECT_EQ(take(held), (Bytes{5, 6}));
  EXPECT_TRUE(held.endHasGoneOut());
  EXPECT_TRUE(held.takeNext().empty());
  EXPECT_TRUE(held.caughtUp());
}

TEST(HeldAudioTest, TheEndStaysMarkedAlsoWithoutAnEndFrame) {
  speech::HeldAudio held;
  held.markEnd();  // the audio ended with no frame at all
  EXPECT_TRUE(held.endHasGoneOut());
  held.append(Bytes{7}, false);
  EXPECT_TRUE(held.ended());
  EXPECT_FALSE(held.endHasGoneOut());
  EXPECT_EQ(take(held), Bytes{7});
  EXPECT_TRUE(held.endHasGoneOut());
  held.resendAll();
  EXPECT_TRUE(held.ended());
  EXPECT_FALSE(held.endHasGoneOut());
}

TEST(StreamingSessionTest, ThreeConnectionsMadeAgainHalfASecondOneAndTwoLaterThenNoMore) {
  using namespace std::chrono_literals;
  speech::StreamingSession session;
  std::vector<std::chrono::milliseconds> waits;
  while (auto wait = session.nextReconnect()) waits.push_back(*wait);
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 2000ms}));
  EXPECT_FALSE(session.nextReconnect());
  EXPECT_EQ(session.reconnects, speech::kMaxReconnects);
}

namespace {
struct Client : std::enable_shared_from_this<Client> {
  int steps = 0;
};
}  // namespace

TEST(StreamingSessionTest, DelayedWorkRunsOnceInItsSessionAndNotAfterItsEnd) {
  using namespace std::chrono_literals;
  dispatch::ScopedManualClock clock;
  auto client = std::make_shared<Client>();
  auto session = std::make_shared<speech::StreamingSession>();
  auto step = [](Client& c) { ++c.steps; };

  speech::runLater(*client, session, session->reconnect, 500ms, step);
  speech::runLater(*client, session, session->reconnect, 1000ms, step);  // replaces the first
  clock.advance(600ms);
  dispatch::drainMainQueue();
  EXPECT_EQ(client->steps, 0);
  clock.advance(500ms);
  dispatch::drainMainQueue();
  EXPECT_EQ(client->steps, 1);

  // Work of a session that has ended does not run, whether the session cancelled it or not.
  speech::runLater(*client, session, session->endGuard, 100ms, step);
  dispatch::DelayedWork kept;
  speech::runLater(*client, session, kept, 100ms, step);
  session.reset();
  clock.advance(200ms);
  dispatch::drainMainQueue();
  EXPECT_EQ(client->steps, 1);
}
