// ws-echo: connects to a ws:// or wss:// URL and sends back every text and binary message
// exactly as it arrived, answers the server's close, and exits with the close code it saw.
//
//   ws-echo URL
//
// The close code and reason are printed as "close <code> <reason>". An exit status holds only
// 8 bits, so the status is the close code modulo 256 (1000 gives 232). A connection that fails
// prints the error and exits with 1; a bad command line exits with 2.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "dispatch/main_queue.h"
#include "sockline/SLWebSocket.hpp"

namespace {

class Echo : public sockline::SLWebSocketDelegate {
 public:
  void webSocketDidReceiveMessage(sockline::SLWebSocket& ws, const sockline::SLMessage& m) override { ws.send(m); }
  void webSocketDidCloseWithCode(sockline::SLWebSocket&, std::int64_t code, const std::optional<std::string>& reason,
                                 bool) override {
    std::printf("close %lld %s\n", static_cast<long long>(code), reason.value_or("").c_str());
    std::fflush(stdout);
    status = static_cast<int>(code & 0xFF);
    done = true;
  }
  void webSocketDidFailWithError(sockline::SLWebSocket&, const sockline::SLError& e) override {
    std::fprintf(stderr, "ws-echo: %s %lld: %s\n", e.domain.c_str(), static_cast<long long>(e.code),
                 e.localizedDescription.c_str());
    status = 1;
    done = true;
  }
  // Touched only on the main queue, where the callbacks and the loop's check run.
  bool done = false;
  int status = 1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ws-echo URL\n");
    return 2;
  }
  auto ws = sockline::SLWebSocket::initWithURL(argv[1]);
  if (!ws) {
    std::fprintf(stderr, "ws-echo: not a ws:// or wss:// URL: %s\n", argv[1]);
    return 2;
  }
  auto echo = std::make_shared<Echo>();
  ws->setDelegate(echo);
  ws->open();
  while (!dispatch::runMainLoopUntil([&] { return echo->done; }, std::chrono::hours(1))) {
  }
  return echo->status;
}
