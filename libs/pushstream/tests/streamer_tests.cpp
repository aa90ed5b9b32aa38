// The front end publishing to peers/rtmp_peer.py on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "pushstream/ps_data.h"
#include "pushstream/ps_debug_alloc.h"
#include "pushstream/ps_encode_flv.h"
#include "pushstream/ps_streamer.h"
#include "rtmp_peer.h"

namespace {

using Change = std::pair<ps_rtmp_state, ps_rtmp_state>;
std::vector<Change> g_changes;
void record(ps_rtmp_state old_state, ps_rtmp_state new_state) { g_changes.emplace_back(old_state, new_state); }

// Finds a loopback port with nothing listening. It binds to port 0 so the kernel picks a free
// port, reads that port back with getsockname, then closes the socket, so a later connect to it is
// refused.
int closed_port() {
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

// Copies the bytes into a new ps_data. The write starts from a null pointer passed by address, and
// the function returns whatever the call leaves there.
ps_data* bytes_of(const std::vector<uint8_t>& b) {
  ps_data* d = nullptr;
  ps_data_write_bytes(&d, b.data(), static_cast<uint32_t>(b.size()));
  return d;
}

// A tag and the report line the server gives for it.
struct Made {
  // `video()` sets only video and `audio()` sets only audio; that tag is what the test passes to a
  // streamer send call.
  ps_flv_video_tag* video = nullptr;
  ps_flv_audio_tag* audio = nullptr;
  // The exact line the peer is expected to print once this tag arrives.
  std::string line;
};

// Formats "MSG <type> <timestamp> <hex body>". The tests use type 9 for video and 8 for audio; for
// example, an audio frame at 23 gives "MSG 8 23 " followed by ps_test::hex of its body.
std::string line_for(uint32_t type, uint32_t ts, const std::vector<uint8_t>& body) {
  return "MSG " + std::to_string(type) + " " + std::to_string(ts) + " " + ps_test::hex(body.data(), body.size());
}

// Builds a video tag and its expected server line. packet_type 0 puts the payload in config_data
// as a sequence header; any other value puts it in frame_data.
Made video(uint32_t frame_type, uint32_t packet_type, uint32_t ts, std::vector<uint8_t> payload) {
  Made m;
  m.video = ps_flv_alloc_video_tag();
  m.video->frame_type = frame_type;
  m.video->codec_id = 7;
  m.video->avc_packet_type = packet_type;
  m.video->common.timestamp = ts;
  m.video->common.body_header_size = 5;
  // For the 400-byte keyframe below, this gives 11 + 5 + 400 = 416.
  m.video->common.tag_size = 11 + 5 + static_cast<uint32_t>(payload.size());
  (packet_type == 0 ? m.video->config_data : m.video->frame_data) = bytes_of(payload);
  // The expected body starts with five header bytes, matching body_header_size. The first has
  // frame_type in the high nibble and codec id 7 in the low one (frame_type 1 gives 0x17, 2 gives
  // 0x27). Then come the packet type and three zero bytes.
  std::vector<uint8_t> body = {static_cast<uint8_t>(frame_type << 4 | 7), static_cast<uint8_t>(packet_type), 0, 0, 0};
  body.insert(body.end(), payload.begin(), payload.end());
  m.line = line_for(9, ts, body);
  return m;
}

// Audio counterpart of `video()`: packet_type 0 fills config_data and other values fill
// frame_data. The expected body is a two-byte header followed by the payload.
Made audio(uint32_t packet_type, uint32_t ts, std::vector<uint8_t> payload) {
  Made m;
  m.audio = ps_flv_alloc_audio_tag();
  m.audio->sound_format = 10;
  m.audio->sound_rate = 3;
  m.audio->sound_size = 1;
  m.audio->sound_type = 1;
  m.audio->aac_packet_type = packet_type;
  m.audio->common.timestamp = ts;
  m.audio->common.body_header_size = 2;
  m.audio->common.tag_size = 11 + 2 + static_cast<uint32_t>(payload.size());
  (packet_type == 0 ? m.audio->config_data : m.audio->frame_data) = bytes_of(payload);
  // The first byte is the single header byte the test expects for the sound fields set above; the
  // second is the packet type.
  std::vector<uint8_t> body = {0xaf, static_cast<uint8_t>(packet_type)};
  body.insert(body.end(), payload.begin(), payload.end());
  m.line = line_for(8, ts, body);
  return m;
}

// Covers one whole connection: the state transitions, the peer's CONNECT and PUBLISH lines, a
// second open refused, five tags arriving in call order, and the transitions on close.
TEST(Streamer, PublishesTagsInCallOrder) {
  ps_test::Peer peer;
  ASSERT_GT(peer.port(), 0);
  g_changes.clear();
  // Open returns 1 on success. The state callbacks have all run by the time it returns, since
  // g_changes is checked right after.
  ASSERT_EQ(ps_streamer_open(peer.url("cam").c_str(), record), 1);
  EXPECT_TRUE(ps_streamer_is_connected());
  EXPECT_EQ(g_changes, (std::vector<Change>{{ps_rtmp_state_idle, ps_rtmp_state_connecting},
                                            {ps_rtmp_state_connecting, ps_rtmp_state_connected},
                                            {ps_rtmp_state_connected, ps_rtmp_state_opened}}));
  EXPECT_EQ(peer.line(), "CONNECT live");
  EXPECT_EQ(peer.line(), "PUBLISH cam");

  testing::internal::CaptureStdout();
  // A second open while one is open returns -1 and logs an error. The existing connection keeps
  // working, since the sends below still reach the same peer.
  EXPECT_EQ(ps_streamer_open(peer.url("cam").c_str(), record), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[E] ps_streamer_open_rtmp s_rtmp_ctx is already open\n");

  Made sps = video(1, 0, 0, {0x01, 0x64, 0x00, 0x1f, 0xff, 0xe1});
  Made asc = audio(0, 0, {0x12, 0x10});
  Made key = video(1, 1, 0, std::vector<uint8_t>(400, 0x65));
  Made aac = audio(1, 23, {0x21, 0x00, 0x49});
  Made inter = video(2, 1, 33, {0, 0, 0, 1, 0x41});
  ps_streamer_send_video_sps_pps_tag(sps.video);
  ps_streamer_send_audio_specific_config_tag(asc.audio);
  ps_streamer_send_video_data(key.video);
  ps_streamer_send_audio_data(aac.audio);
  ps_streamer_send_video_data(inter.video);
  // peer.line() yields lines in arrival order, so this checks content and order together. Sequence
  // headers and data tags go through different calls, yet they arrive interleaved exactly as
  // called.
  for (const Made* m : {&sps, &asc, &key, &aac, &inter}) EXPECT_EQ(peer.line(), m->line);

  g_changes.clear();
  testing::internal::CaptureStdout();
  ps_streamer_close();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[d] closed rtmp context\n"), std::string::npos) << out;
  EXPECT_EQ(g_changes, (std::vector<Change>{{ps_rtmp_state_opened, ps_rtmp_state_closed},
                                            {ps_rtmp_state_closed, ps_rtmp_state_idle}}));
  EXPECT_FALSE(ps_streamer_is_connected());
  EXPECT_EQ(peer.line(), "CLOSED");
}

// With no streamer open, close and each send drop their work. Only three of the four sends have
// their error line checked.
TEST(Streamer, SendsWithoutAStreamerAreDroppedAndNotBuffered) {
  testing::internal::CaptureStdout();
  ps_streamer_close();
  ps_streamer_send_video_sps_pps_tag(video(1, 0, 0, {1}).video);
  ps_streamer_send_audio_specific_config_tag(audio(0, 0, {2}).audio);
  ps_streamer_send_video_data(video(1, 1, 0, {3}).video);
  ps_streamer_send_audio_data(audio(1, 0, {4}).audio);
  std::string out = testing::internal::GetCapturedStdout();
  // Position 0 means the close error is printed first, before any send's message.
  EXPECT_EQ(out.find("[E] ps_streamer_close s_rtmp_ctx is NULL\n"), 0u) << out;
  for (const char* line : {"[E] ps_streamer_send_video_sps_pps_tag when rtmp is not valid\n",
                           "[E] ps_streamer_send_audio_specific_config_tag when rtmp is not valid\n",
                           "[E] ps_streamer_send_video_data s_rtmp_ctx is NULL\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
  EXPECT_FALSE(ps_streamer_is_connected());

  // The dropped tags do not reach a later connection.
  ps_test::Peer peer;
  // A null state callback is accepted.
  ASSERT_EQ(ps_streamer_open(peer.url("s").c_str(), nullptr), 1);
  EXPECT_EQ(peer.line(), "CONNECT live");
  EXPECT_EQ(peer.line(), "PUBLISH s");
  Made first = audio(1, 5, {9, 9});
  ps_streamer_send_audio_data(first.audio);
  // The first line after PUBLISH is the new tag, so none of the four dropped tags was replayed.
  EXPECT_EQ(peer.line(), first.line);
  testing::internal::CaptureStdout();
  ps_streamer_close();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(peer.line(), "CLOSED");
}

// Opening against a refused port returns 0. Each state the streamer passes through is followed by
// a return to idle, yet the context stays: a second open returns -1, and sends log nothing until
// close.
TEST(Streamer, AFailedOpenKeepsTheStreamerUntilClose) {
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(closed_port()) + "/live/x";
  g_changes.clear();
  testing::internal::CaptureStdout();
  EXPECT_EQ(ps_streamer_open(url.c_str(), record), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[d] closed rtmp context\n"), std::string::npos) << out;
  using S = ps_rtmp_state;
  EXPECT_EQ(g_changes, (std::vector<Change>{{S::ps_rtmp_state_idle, S::ps_rtmp_state_connecting},
                                            {S::ps_rtmp_state_connecting, S::ps_rtmp_state_closed},
                                            {S::ps_rtmp_state_closed, S::ps_rtmp_state_idle},
                                            {S::ps_rtmp_state_idle, S::ps_rtmp_state_error_open},
                                            {S::ps_rtmp_state_error_open, S::ps_rtmp_state_idle},
                                            {S::ps_rtmp_state_idle, S::ps_rtmp_state_error_net},
                                            {S::ps_rtmp_state_error_net, S::ps_rtmp_state_idle}}));
  EXPECT_FALSE(ps_streamer_is_connected());

  testing::internal::CaptureStdout();
  EXPECT_EQ(ps_streamer_open(url.c_str(), record), -1);
  // The failed context still exists, so these sends are accepted without an error line.
  ps_streamer_send_video_data(video(1, 1, 0, {1, 2, 3}).video);  // serialised and kept
  ps_streamer_send_audio_data(audio(1, 0, {4}).audio);
  g_changes.clear();
  ps_streamer_close();
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[E] ps_streamer_open_rtmp s_rtmp_ctx is already open\n"), std::string::npos);
  EXPECT_EQ(out.find("[E] ps_streamer_send"), std::string::npos) << out;
  // Closing a context that never connected reports no state change at all.
  EXPECT_TRUE(g_changes.empty());  // nothing was connected
}

// After the connection drops, the next send reconnects. The stream then starts with only the
// latest video sequence header and audio config, followed by new tags; data from before the drop
// is not replayed.
TEST(Streamer, AReconnectedStreamStartsWithTheLastSequenceHeaders) {
  auto peer = std::make_unique<ps_test::Peer>();
  const int port = peer->port();
  ASSERT_GT(port, 0);
  ASSERT_EQ(ps_streamer_open(peer->url("cam").c_str(), record), 1);
  EXPECT_EQ(peer->line(), "CONNECT live");
  EXPECT_EQ(peer->line(), "PUBLISH cam");
  Made old_sps = video(1, 0, 0, {0x01, 0x4d, 0x00, 0x1e, 0xff, 0xe1});
  Made sps = video(1, 0, 0, {0x01, 0x4d, 0x00, 0x28, 0xff, 0xe1});  // replaces the first
  Made asc = audio(0, 0, {0x12, 0x10});
  Made key = video(1, 1, 0, {0, 0, 0, 1, 0x65});
  ps_streamer_send_video_sps_pps_tag(old_sps.video);
  ps_streamer_send_video_sps_pps_tag(sps.video);
  ps_streamer_send_audio_specific_config_tag(asc.audio);
  ps_streamer_send_video_data(key.video);
  for (const Made* m : {&old_sps, &sps, &asc, &key}) EXPECT_EQ(peer->line(), m->line);

  // The server goes away: writes fail until five are counted, then it is back on its port.
  peer.reset();
  g_changes.clear();
  testing::internal::CaptureStdout();
  // Sends audio every 20 timestamp units until five opened→error_write transitions are recorded.
  // The ts < 2000 bound caps the loop at 99 sends if five never come.
  for (uint32_t ts = 20; ts < 2000 && std::count(g_changes.begin(), g_changes.end(),
                                                 Change{ps_rtmp_state_opened, ps_rtmp_state_error_write}) < 5;
       ts += 20)
    ps_streamer_send_audio_data(audio(1, ts, {1, 2, 3}).audio);
  // The new peer listens on the old port, so the streamer's reconnect finds it.
  peer = std::make_unique<ps_test::Peer>(port);
  ASSERT_EQ(peer->port(), port);
  g_changes.clear();
  ps_streamer_send_audio_data(audio(1, 3000, {4, 5}).audio);  // fails once more: reconnects
  testing::internal::GetCapturedStdout();
  // That single send runs the whole cycle: the write error, the recovery to opened, then the
  // close, back to idle and the reconnect to opened.
  EXPECT_EQ(g_changes, (std::vector<Change>{{ps_rtmp_state_opened, ps_rtmp_state_error_write},
                                            {ps_rtmp_state_error_write, ps_rtmp_state_opened},
                                            {ps_rtmp_state_opened, ps_rtmp_state_closed},
                                            {ps_rtmp_state_closed, ps_rtmp_state_idle},
                                            {ps_rtmp_state_idle, ps_rtmp_state_connecting},
                                            {ps_rtmp_state_connecting, ps_rtmp_state_connected},
                                            {ps_rtmp_state_connected, ps_rtmp_state_opened}}));
  // The first send after the reconnect. The replayed headers go out before it; the tag from 215 is
  // never received.
  Made next = audio(1, 3020, {6});
  ps_streamer_send_audio_data(next.audio);
  // Only once: the tags after that go out alone.
  Made inter = video(2, 1, 3040, {0, 0, 0, 1, 0x41});
  ps_streamer_send_video_data(inter.video);
  testing::internal::CaptureStdout();
  ps_streamer_close();
  testing::internal::GetCapturedStdout();
  std::vector<std::string> lines;
  // Collects everything the new peer received until "CLOSED" or an empty line. The expected list
  // holds `sps` but not `old_sps`, and no audio from the outage.
  for (std::string l = peer->line(); !l.empty() && l != "CLOSED"; l = peer->line()) lines.push_back(l);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"CONNECT live", "PUBLISH cam", sps.line, asc.line, next.line, inter.line}));
}

// The streamer is left unconnected, so sends pile up. 1000 tags of over 10000 bytes each far
// exceed PS_STREAMER_MAX_PENDING_BYTES, so old tags must be dropped with a warning.
TEST(Streamer, TagsWaitingForAConnectionAreCapped) {
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(closed_port()) + "/live/x";
  testing::internal::CaptureStdout();
  ASSERT_EQ(ps_streamer_open(url.c_str(), nullptr), 0);
  // What the buffer holds is what the tracking allocator counts as not yet freed.
  ps_debug_alloc_init();
  const std::vector<uint8_t> payload(10000, 0x21);
  for (int i = 0; i < 1000; ++i) ps_streamer_send_audio_data(audio(1, 23u * i, payload).audio);
  // Bytes allocated and not yet freed; the test takes this as the size of the pending buffer.
  const uint64_t held = ps_debug_total_alloc_size() - ps_debug_total_free_size();
  ps_streamer_close();
  ps_debug_alloc_reset();
  const std::string out = testing::internal::GetCapturedStdout();
  // Allows slack above the cap of two payloads and two ps_data capacity steps.
  EXPECT_LE(held, PS_STREAMER_MAX_PENDING_BYTES + 2 * payload.size() + 2 * PS_DATA_CAPACITY_STEP);
  // More than half the cap is still held, so dropping trims the oldest tags instead of emptying
  // the buffer.
  EXPECT_GT(held, PS_STREAMER_MAX_PENDING_BYTES / 2);  // the newest tags are kept
  EXPECT_NE(out.find("[w] ps_streamer dropped"), std::string::npos);
}

}  // namespace
