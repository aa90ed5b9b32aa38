/*
 * Tests the RTMP context with no live server: the names of the states, the address length limit,
 * addresses that cannot be set up and do not leak their path, failed opens against a closed port
 * and a malformed address, and the refusals and state changes driven through ps_rtmp_set_state.
 * Every state change goes through record into g_changes, which the fixture empties before each
 * test.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "pushstream/ps_rtmp.h"

namespace {

using Change = std::pair<ps_rtmp_state, ps_rtmp_state>;
std::vector<Change> g_changes;

void record(ps_rtmp_state old_state, ps_rtmp_state new_state) { g_changes.emplace_back(old_state, new_state); }

constexpr auto idle = ps_rtmp_state_idle;
constexpr auto connecting = ps_rtmp_state_connecting;
constexpr auto opened = ps_rtmp_state_opened;
constexpr auto closed = ps_rtmp_state_closed;
constexpr auto error_write = ps_rtmp_state_error_write;
constexpr auto error_open = ps_rtmp_state_error_open;
constexpr auto error_net = ps_rtmp_state_error_net;

// A port on 127.0.0.1 that nothing listens on.
int closed_port() {
  // Binding to port 0 lets the kernel choose a free loopback port; reading it back and closing the
  // socket leaves a port with no listener at that moment.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

class Rtmp : public testing::Test {
 protected:
  void SetUp() override { g_changes.clear(); }
};

TEST_F(Rtmp, StateNames) {
  // Values 0 to 7 have their own names; values outside that range, such as 8 and -1, get the idle
  // name.
  const std::pair<int, const char*> cases[] = {
      {0, "ps_rtmp_state_idle"},       {1, "ps_rtmp_state_connecting"}, {2, "ps_rtmp_state_connected"},
      {3, "ps_rtmp_state_opened"},     {4, "ps_rtmp_state_closed"},     {5, "ps_rtmp_state_error_write"},
      {6, "ps_rtmp_state_error_open"}, {7, "ps_rtmp_state_error_net"},  {8, "ps_rtmp_state_idle"},
      {-1, "ps_rtmp_state_idle"},
  };
  for (const auto& c : cases) EXPECT_STREQ(ps_rtmp_state_description(static_cast<ps_rtmp_state>(c.first)), c.second);
}

TEST_F(Rtmp, OverlongUrlIsRefusedWithoutCallbacks) {
  const std::string url = "rtmp://127.0.0.1/live/" + std::string(256 - 22, 'x');
  ASSERT_EQ(url.size(), 256u);
  testing::internal::CaptureStdout();
  ps_rtmp_context* c = ps_rtmp_alloc(url.c_str(), record);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[error] when init rtmp_context rtmp_url is error\n");
  // An overlong address still gives a context, with an empty address and the default limit of five
  // reconnects.
  EXPECT_STREQ(c->rtmp_url, "");
  EXPECT_EQ(c->max_reconnect_count, 5);
  testing::internal::CaptureStdout();
  // Opening with the empty address fails at setup without a single state change.
  EXPECT_EQ(ps_rtmp_open(c), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[error ] ps rtmp setup url = \n\n");
  EXPECT_TRUE(g_changes.empty());
  EXPECT_EQ(c->state, idle);
  ps_rtmp_free(&c);
  // ps_rtmp_free sets the caller's pointer to null.
  EXPECT_EQ(c, nullptr);

  ps_rtmp_context exact{};
  // 22 + 233 = 255 characters, stored whole.
  const std::string longest = "rtmp://127.0.0.1/live/" + std::string(255 - 22, 'y');
  ps_rtmp_init(&exact, longest.c_str(), record);
  EXPECT_EQ(std::string(exact.rtmp_url), longest);
}

// An address librtmp cannot set up is named by its scheme and host only: the stream key in its
// path stays off standard output. (librtmp refuses an address without "://" and one that ends
// there; any other it sets up, and a failure comes later, at the connection.)
TEST_F(Rtmp, AnAddressThatCannotBeSetUpIsNamedByItsSchemeAndHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"no scheme/live/secret-key", ""},
      {"rtmp://", "rtmp://"},
  };
  for (const auto& [url, named] : cases) {
    ps_rtmp_context* c = ps_rtmp_alloc(url, record);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ps_rtmp_open(c), 0) << url;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(std::string("[error ] ps rtmp setup url = ") + named + "\n\n"), std::string::npos) << out;
    // The printed text must not contain the path part of the address.
    EXPECT_EQ(out.find("secret"), std::string::npos) << out;
    ps_rtmp_free(&c);
  }
}

TEST_F(Rtmp, FailedOpensReportErrorOpenAndNetAndEndIdle) {
  // A refused connection and a malformed address give the same seven changes: a connect attempt
  // that closes, then error_open and error_net, each returning to idle.
  const std::vector<Change> expected = {{idle, connecting}, {connecting, closed}, {closed, idle},   {idle, error_open},
                                        {error_open, idle}, {idle, error_net},    {error_net, idle}};
  const std::string refused = "rtmp://127.0.0.1:" + std::to_string(closed_port()) + "/live/stream";
  for (const std::string& url : {refused, std::string("no scheme at all")}) {
    g_changes.clear();
    ps_rtmp_context* c = ps_rtmp_alloc(url.c_str(), record);
    for (int attempt = 0; attempt < 2; ++attempt) {  // a failed context can be opened again
      g_changes.clear();
      testing::internal::CaptureStdout();
      EXPECT_EQ(ps_rtmp_open(c), 0) << url;
      std::string out = testing::internal::GetCapturedStdout();
      EXPECT_EQ(g_changes, expected) << url;
      EXPECT_FALSE(ps_rtmp_is_connected(c));
      EXPECT_EQ(c->state, idle);
      EXPECT_NE(out.find("ps rtmp closed.......\n\n"), std::string::npos) << out;
    }
    ps_rtmp_free(&c);
  }
}

TEST_F(Rtmp, RefusalsAndNoOpChanges) {
  ps_rtmp_context* c = ps_rtmp_alloc("rtmp://127.0.0.1/live/s", record);
  // Setting the state the context already has reports nothing.
  ps_rtmp_set_state(c, idle);
  EXPECT_TRUE(g_changes.empty());

  testing::internal::CaptureStdout();
  // Closing an idle context still returns 1 and prints its closing message, but changes no state;
  // writing is refused with 0.
  EXPECT_EQ(ps_rtmp_close(c), 1);
  EXPECT_EQ(ps_rtmp_write(c, "x", 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ps rtmp closing.......\n\n[error] ps rtmp writing but rtmp is not open\n");
  EXPECT_TRUE(g_changes.empty());

  ps_rtmp_set_state(c, opened);
  g_changes.clear();
  testing::internal::CaptureStdout();
  // An open context, and a null one, are both refused with the same message.
  EXPECT_EQ(ps_rtmp_open(c), 0);
  EXPECT_EQ(ps_rtmp_open(nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[error] static_ps_rtmp is in use\n[error] static_ps_rtmp is in use\n");
  EXPECT_TRUE(g_changes.empty());

  // Write errors go back to the previous state and are counted.
  for (int i = 1; i <= 5; ++i) {
    // Each error_write raises reconnect_count and goes straight back to the state before it, so
    // each call records two changes.
    ps_rtmp_set_state(c, error_write);
    EXPECT_EQ(c->reconnect_count, i);
  }
  std::vector<Change> expected;
  for (int i = 0; i < 5; ++i) {
    expected.push_back({opened, error_write});
    expected.push_back({error_write, opened});
  }
  EXPECT_EQ(g_changes, expected);
  // Closed passes on to idle by itself, and reaching idle resets reconnect_count to zero.
  ps_rtmp_set_state(c, closed);  // back to idle restarts the count
  EXPECT_EQ(c->state, idle);
  EXPECT_EQ(c->reconnect_count, 0);
  ps_rtmp_free(&c);
}

}  // namespace
