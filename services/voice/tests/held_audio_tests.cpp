// The audio a speech session holds for a connection made again: the frames in the order they
// came, each one once per connection, the end of the audio, and everything again from the first
// for the next connection.
#include <gtest/gtest.h>

#include <vector>

#include "HLPLHeldAudio.h"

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
