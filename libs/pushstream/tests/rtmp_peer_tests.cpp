// The connection against an independent RTMP server written in Python (peers/rtmp_peer.py) on
// 127.0.0.1.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pushstream/ps_data.h"
#include "pushstream/ps_encode_flv.h"
#include "pushstream/ps_rtmp.h"
#include "rtmp_peer.h"

namespace {

using ps_test::hex;
using ps_test::Peer;

using Change = std::pair<ps_rtmp_state, ps_rtmp_state>;
// Every (old, new) pair the context reports through record, in order; each test clears it right
// before the step whose changes it checks.
std::vector<Change> g_changes;
void record(ps_rtmp_state old_state, ps_rtmp_state new_state) { g_changes.emplace_back(old_state, new_state); }

constexpr auto idle = ps_rtmp_state_idle;
constexpr auto connecting = ps_rtmp_state_connecting;
constexpr auto connected = ps_rtmp_state_connected;
constexpr auto opened = ps_rtmp_state_opened;
constexpr auto closed = ps_rtmp_state_closed;
constexpr auto error_write = ps_rtmp_state_error_write;

// The three changes a successful ps_rtmp_open reports, from idle through connecting and connected
// to opened.
const std::vector<Change> kOpenSequence = {{idle, connecting}, {connecting, connected}, {connected, opened}};

// Serialises a tag and answers the server's line for it: the body between the 11-byte header
// and the trailing size.
std::string serialise(ps_flv_tag* tag, ps_data** out) {
  *out = nullptr;
  // Whatever ps_flv_write_tag prints is captured and dropped, so only the serialised bytes in *out
  // matter here.
  testing::internal::CaptureStdout();
  ps_flv_write_tag(out, tag);
  testing::internal::GetCapturedStdout();
  // The peer's report line is "MSG", the tag type, the timestamp and the hex of the bytes after
  // the 11-byte header. For example, the audio tag below has tag_size 11 + 2 + 4 = 17, so 6 bytes
  // are hexed: two audio header bytes and the four AAC bytes.
  return "MSG " + std::to_string(tag->tag_type) + " " + std::to_string(tag->timestamp) + " " +
         hex((*out)->bytes + 11, tag->tag_size - 11);
}

// The peer reports the application from the address ("live") on connect and the stream name on
// publish, each as its own line.
TEST(RtmpPeer, OpensPublishesWritesTagsAndCloses) {
  Peer peer;
  ASSERT_GT(peer.port(), 0);
  g_changes.clear();
  ps_rtmp_context* c = ps_rtmp_alloc(peer.url("stream1").c_str(), record);
  ASSERT_EQ(ps_rtmp_open(c), 1);
  EXPECT_EQ(g_changes, kOpenSequence);
  EXPECT_TRUE(ps_rtmp_is_connected(c));
  EXPECT_EQ(peer.line(), "CONNECT live");
  EXPECT_EQ(peer.line(), "PUBLISH stream1");

  ps_flv_script_tag* script = ps_flv_alloc_script_tag();
  script->width = 640;
  script->height = 360;
  ps_flv_audio_tag* audio = ps_flv_alloc_audio_tag();
  // FLV AAC audio: 44 kHz, 16-bit, stereo, raw frame (packet type 1).
  audio->sound_format = 10;
  audio->sound_rate = 3;
  audio->sound_size = 1;
  audio->sound_type = 1;
  audio->aac_packet_type = 1;
  const uint8_t aac[] = {0x21, 0x10, 0x04, 0x60};
  ps_data_write_bytes(&audio->frame_data, aac, sizeof aac);
  // 11 bytes of tag header, 2 bytes of audio header (flags and AAC packet type), then the payload.
  audio->common.tag_size = 11 + 2 + sizeof aac;
  audio->common.timestamp = 23;
  ps_flv_video_tag* video = ps_flv_alloc_video_tag();
  // FLV AVC key frame carrying NAL units; the 5 in tag_size below is the flags byte, the packet
  // type and the 3-byte composition time.
  video->frame_type = 1;
  video->codec_id = 7;
  video->avc_packet_type = 1;
  std::vector<uint8_t> nal(300, 0x5a);  // more than one 128-byte chunk
  ps_data_write_bytes(&video->frame_data, nal.data(), static_cast<uint32_t>(nal.size()));
  video->common.tag_size = 11 + 5 + static_cast<uint32_t>(nal.size());
  video->common.timestamp = 40;

  std::vector<std::string> expected;
  // All three tags are written before any report is read; the peer's lines queue in the pipe and
  // are compared in sending order afterwards.
  for (ps_flv_tag* tag : {&script->common, &audio->common, &video->common}) {
    ps_data* bytes = nullptr;
    expected.push_back(serialise(tag, &bytes));
    EXPECT_GT(ps_rtmp_write(c, bytes->bytes, bytes->size), 0);
    ps_data_free(&bytes);
  }
  for (const std::string& e : expected) EXPECT_EQ(peer.line(), e);

  g_changes.clear();
  testing::internal::CaptureStdout();
  EXPECT_EQ(ps_rtmp_close(c), 1);
  // Closing an opened context prints both messages and goes through closed back to idle.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ps rtmp closing.......\n\nps rtmp closed.......\n\n");
  EXPECT_EQ(g_changes, (std::vector<Change>{{opened, closed}, {closed, idle}}));
  EXPECT_FALSE(ps_rtmp_is_connected(c));
  EXPECT_EQ(peer.line(), "CLOSED");

  // Idle again: the same context opens a second time.
  g_changes.clear();
  // Reopening reports the same three changes and the peer sees a fresh connect and publish.
  ASSERT_EQ(ps_rtmp_open(c), 1);
  EXPECT_EQ(g_changes, kOpenSequence);
  EXPECT_EQ(peer.line(), "CONNECT live");
  EXPECT_EQ(peer.line(), "PUBLISH stream1");
  testing::internal::CaptureStdout();
  EXPECT_EQ(ps_rtmp_open(c), 0);  // already open
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[error] static_ps_rtmp is in use\n");
  // The tags are freed only after the context, since each one's bytes were already copied out by
  // serialise.
  ps_rtmp_free(&c);  // closes
  EXPECT_EQ(peer.line(), "CLOSED");
  ps_flv_free_script_tag(&script);
  ps_flv_free_audio_tag(&audio);
  ps_flv_free_video_tag(&video);
}

// Five failed writes are each answered by a return to opened and a higher reconnect_count; the
// sixth closes, reopens and resets the count.
TEST(RtmpPeer, TheSixthFailedWriteReconnects) {
  Peer peer;
  ASSERT_GT(peer.port(), 0);
  ps_rtmp_context* c = ps_rtmp_alloc(peer.url("s").c_str(), record);
  ASSERT_EQ(ps_rtmp_open(c), 1);
  EXPECT_EQ(peer.line(), "CONNECT live");
  EXPECT_EQ(peer.line(), "PUBLISH s");

  // Fewer bytes than a tag header: librtmp refuses the write.
  const uint8_t scrap[5] = {9, 0, 0, 0, 0};
  // Each failed write records exactly two changes, and reconnect_count goes 1, 2, ..., 5.
  for (int i = 1; i <= 5; ++i) {
    g_changes.clear();
    EXPECT_LE(ps_rtmp_write(c, scrap, sizeof scrap), 0);
    EXPECT_EQ(g_changes, (std::vector<Change>{{opened, error_write}, {error_write, opened}}));
    EXPECT_EQ(c->reconnect_count, i);
  }
  g_changes.clear();
  // The close and open messages of the reconnect are captured and dropped.
  testing::internal::CaptureStdout();
  EXPECT_LE(ps_rtmp_write(c, scrap, sizeof scrap), 0);
  testing::internal::GetCapturedStdout();
  // The sixth failure still passes through error_write and back to opened before closing to idle
  // and running the whole open sequence again.
  std::vector<Change> expected = {{opened, error_write}, {error_write, opened}, {opened, closed}, {closed, idle}};
  expected.insert(expected.end(), kOpenSequence.begin(), kOpenSequence.end());
  EXPECT_EQ(g_changes, expected);
  EXPECT_EQ(c->reconnect_count, 0);
  // The peer's lines confirm that the old connection really closed and a new one connected and
  // published.
  EXPECT_EQ(peer.line(), "CLOSED");
  EXPECT_EQ(peer.line(), "CONNECT live");
  EXPECT_EQ(peer.line(), "PUBLISH s");

  // The new connection carries tags.
  ps_flv_audio_tag* audio = ps_flv_alloc_audio_tag();
  audio->sound_format = 10;
  // Packet type 0 is the AAC sequence header, whose bytes go in config_data instead of frame_data;
  // tag_size is 11 + 2 + 2 = 15.
  audio->aac_packet_type = 0;
  const uint8_t asc[] = {0x12, 0x10};
  ps_data_write_bytes(&audio->config_data, asc, sizeof asc);
  audio->common.tag_size = 11 + 2 + sizeof asc;
  ps_data* bytes = nullptr;
  const std::string line = serialise(&audio->common, &bytes);
  EXPECT_GT(ps_rtmp_write(c, bytes->bytes, bytes->size), 0);
  EXPECT_EQ(peer.line(), line);
  ps_data_free(&bytes);
  ps_flv_free_audio_tag(&audio);
  testing::internal::CaptureStdout();
  ps_rtmp_free(&c);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(peer.line(), "CLOSED");
}

// A server that stops reading but keeps the connection open: once the socket's buffers are full a
// write fails after the send time-out (instead of waiting for ever) and takes the error path.
TEST(RtmpPeer, AWriteToAServerThatStopsReadingFails) {
  Peer peer;
  ASSERT_GT(peer.port(), 0);
  ps_rtmp_context* c = ps_rtmp_alloc(peer.url("stall").c_str(), record);
  ASSERT_EQ(ps_rtmp_open(c), 1);
  EXPECT_EQ(peer.line(), "CONNECT live");
  EXPECT_EQ(peer.line(), "PUBLISH stall");
  // The peer reports this once it has stopped reading from the socket while keeping it open.
  EXPECT_EQ(peer.line(), "STALLED");

  // Video tags of 64 KiB until one fails: the loopback buffers hold a few MiB at most.
  ps_flv_video_tag* video = ps_flv_alloc_video_tag();
  video->frame_type = 1;
  video->codec_id = 7;
  video->avc_packet_type = 1;
  const std::vector<uint8_t> payload(64 * 1024, 0x5a);
  ps_data_write_bytes(&video->frame_data, payload.data(), static_cast<uint32_t>(payload.size()));
  video->common.tag_size = 11 + 5 + static_cast<uint32_t>(payload.size());
  ps_data* bytes = nullptr;
  serialise(&video->common, &bytes);
  g_changes.clear();
  // The loop ends at the first write returning zero or less, or after 4096 writes (256 MiB), so a
  // peer that keeps reading fails the expectation instead of looping.
  int written = 1, writes = 0;
  while (written > 0 && writes < 4096) {
    written = ps_rtmp_write(c, bytes->bytes, bytes->size);
    ++writes;
  }
  EXPECT_LE(written, 0) << writes << " writes all went through";
  ASSERT_FALSE(g_changes.empty());
  // Only the first change is checked; what follows the error depends on the error handling's later
  // steps.
  EXPECT_EQ(g_changes.front(), (Change{opened, error_write}));
  ps_data_free(&bytes);
  ps_flv_free_video_tag(&video);
  testing::internal::CaptureStdout();
  ps_rtmp_free(&c);
  testing::internal::GetCapturedStdout();
}

}  // namespace
