#include <gtest/gtest.h>

#include "peer_process.hpp"

using wstest::PeerProcess;

TEST(WsEcho, EchoesAndExitsWithTheCloseCode) {
  PeerProcess py({"/usr/bin/python3", WS_PEERS_DIR "/python_ws_server.py"});
  std::uint16_t port = py.waitForPort();
  ASSERT_NE(port, 0);
  const std::string base = "ws://127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string path;
    std::string printed;
    int status;
  };
  // The server checks the echoes of a text (with a four-byte character) and a binary message
  // and closes with 4001 when both came back unchanged, 4002 otherwise.
  const Case cases[] = {
      {"/echo-test", "close 4001 done", 4001 % 256},
      {"/close", "close 1001 bye", 1001 % 256},
  };
  for (const auto& c : cases) {
    PeerProcess tool({WS_ECHO, base + c.path});
    EXPECT_EQ(tool.readLine(), c.printed) << c.path;
    EXPECT_EQ(tool.wait(), c.status) << c.path;
  }
}

TEST(WsEcho, RefusesABadCommandLineAndReportsFailures) {
  PeerProcess noArgs({WS_ECHO});
  EXPECT_EQ(noArgs.wait(), 2);
  PeerProcess badURL({WS_ECHO, "ftp://example.com/"});
  EXPECT_EQ(badURL.wait(), 2);
  PeerProcess refused({WS_ECHO, "ws://127.0.0.1:9/"});
  EXPECT_EQ(refused.wait(), 1);
}
