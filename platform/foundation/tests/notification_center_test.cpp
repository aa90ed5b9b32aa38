/*
 * Tests NotificationCenter's matching by name and by sender identity and its delivery on the
 * posting thread before the post returns. It tests removing and adding observers during a
 * delivery, removal narrowed to one name, and registering, posting and removing from several
 * threads at once. An observer is keyed by an address the caller supplies, or by the token that
 * addObserverForName returns, and removeObserver and isObserving take that key.
 */
#include "foundation/notification_center.h"

#include <gtest/gtest.h>

#include <thread>

using namespace ns;

TEST(NotificationCenterTest, MatchesByNameAndSenderIdentity) {
  NotificationCenter center;
  Id sender = str("sender");
  // Equal text in a distinct object does not match sender, so matching is by identity: "name and
  // sender" hears only the first post.
  Id sameText = str("sender");  // equal text, different object
  struct Row {
    const char* what;
    std::optional<std::string> name;
    Id object;
    int expected;  // deliveries of the three posts below
  };
  // Of the three posts, name with any sender hears the first two, name and sender only the first,
  // every name from that sender the first and third, and every notification all three. The post
  // after removal is never counted.
  const Row rows[] = {
      {"name, any sender", "KeyNSNotificationCenter", nullptr, 2},
      {"name and sender", "KeyNSNotificationCenter", sender, 1},
      {"every name, that sender", std::nullopt, sender, 2},
      {"every notification", std::nullopt, nullptr, 3},
      {"other name", "HLChangeLanguageChange", nullptr, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    int count = 0;
    // The address of token is the observer key, and the next row uses a new one.
    int token;
    center.addObserver(&token, row.name, row.object, [&](const Notification&) { ++count; });
    center.postNotificationName("KeyNSNotificationCenter", sender);
    center.postNotificationName("KeyNSNotificationCenter", sameText);
    center.postNotificationName("MouseSerialNumberChangeNSNotificationCenter", sender);
    center.removeObserver(&token);
    center.postNotificationName("KeyNSNotificationCenter", sender);
    EXPECT_EQ(count, row.expected);
  }
}

TEST(NotificationCenterTest, DeliversNameObjectAndUserInfoOnThePostersThread) {
  NotificationCenter center;
  std::thread::id seen;
  std::string type;
  auto token = center.addObserverForName("KeyNSNotificationCenter", nullptr, [&](const Notification& n) {
    seen = std::this_thread::get_id();
    type = cast<String>(n.userInfo()->objectForKey("type"))->utf8();
  });
  std::thread poster([&] {
    center.postNotificationName("KeyNSNotificationCenter", nullptr, Dictionary::create({{"type", str("10")}}));
    // The observer ran on this poster thread before post returned.
    EXPECT_EQ(seen, std::this_thread::get_id());  // delivered before post returns
  });
  poster.join();
  EXPECT_EQ(type, "10");
  center.removeObserver(token);
}

TEST(NotificationCenterTest, RemovalDuringDeliveryIsSafe) {
  NotificationCenter center;
  int first = 0, second = 0, third = 0, late = 0;
  int a, b, c, d;
  center.addObserver(&a, "n", nullptr, [&](const Notification&) {
    ++first;
    center.removeObserver(&a);  // itself
    center.removeObserver(&b);  // one whose turn has not come
    center.addObserver(&d, "n", nullptr, [&](const Notification&) { ++late; });
  });
  center.addObserver(&b, "n", nullptr, [&](const Notification&) { ++second; });
  center.addObserver(&c, "n", nullptr, [&](const Notification&) { ++third; });
  center.postNotificationName("n");
  EXPECT_EQ(first, 1);
  // b was removed before its turn came, so it is skipped in the delivery already under way.
  EXPECT_EQ(second, 0);
  EXPECT_EQ(third, 1);
  EXPECT_EQ(late, 0);  // added during the delivery: hears the next post
  center.postNotificationName("n");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(third, 2);
  EXPECT_EQ(late, 1);
}

TEST(NotificationCenterTest, RemovalCanBeNarrowedByName) {
  NotificationCenter center;
  int x = 0, y = 0;
  int owner;
  center.addObserver(&owner, "x", nullptr, [&](const Notification&) { ++x; });
  center.addObserver(&owner, "y", nullptr, [&](const Notification&) { ++y; });
  EXPECT_TRUE(center.isObserving(&owner, "x"));
  // Removes only the registration of owner for "x"; its "y" registration stays.
  center.removeObserver(&owner, std::string_view("x"), nullptr);
  center.postNotificationName("x");
  center.postNotificationName("y");
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 1);
  // What is left: the one name, for this observer only; an observer of every name has no name.
  int other;
  // other observes every name, so isObserving(&other, "y") is false: an observer of all names is
  // not filed under any name.
  center.addObserver(&other, std::nullopt, nullptr, [](const Notification&) {});
  EXPECT_FALSE(center.isObserving(&owner, "x"));
  EXPECT_TRUE(center.isObserving(&owner, "y"));
  EXPECT_FALSE(center.isObserving(&owner, "yy"));
  EXPECT_FALSE(center.isObserving(&other, "y"));
}

TEST(NotificationCenterTest, ConcurrentPostsAndRegistrations) {
  NotificationCenter center;
  std::atomic<int> deliveries{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto token = center.addObserverForName("n", nullptr, [&](const Notification&) { ++deliveries; });
        center.postNotificationName("n");
        center.removeObserver(token);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Each thread's observer hears at least its own post and may also hear posts from other threads,
  // so at least 800 deliveries are made.
  EXPECT_GE(deliveries.load(), 800);
}
