// A host publishing encoded video and audio through ps_streamer to nginx's RTMP module on
// 127.0.0.1, which records the stream; ffprobe and ffmpeg, independent decoders, read the
// recording back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "nginx_rtmp.h"
#include "pushstream/ps_streamer.h"
#include "pushstream/ps_sw_faac_encoder.h"
#include "pushstream/ps_sw_x264_encoder.h"

namespace {

using Change = std::pair<ps_rtmp_state, ps_rtmp_state>;
std::vector<Change> g_changes;
void record(ps_rtmp_state old_state, ps_rtmp_state new_state) { g_changes.emplace_back(old_state, new_state); }

constexpr ps_rtmp_state idle = ps_rtmp_state_idle, connecting = ps_rtmp_state_connecting,
                        connected = ps_rtmp_state_connected, opened = ps_rtmp_state_opened,
                        closed = ps_rtmp_state_closed, error_write = ps_rtmp_state_error_write;
const std::vector<Change> kOpen = {{idle, connecting}, {connecting, connected}, {connected, opened}};

constexpr uint32_t kWidth = 160, kHeight = 96, kFps = 25, kRate = 44100;

// The camera and microphone of the host: 160x96 I420 at 25 fps with a pattern sliding one pixel
// a frame, and a stereo tone (440 Hz left, 660 Hz right), handed to the encoders and the streamer
// in timestamp order.
class Host {
 public:
  Host() {
    ps_x264_config video{kWidth, kHeight, kFps, 300000, 0, 0};
    ps_faac_config audio{kRate, 16, 128000, 2};
    ps_sw_encoder_open_video_encoder(&video);
    ps_sw_encoder_open_faac_encoder(&audio);
    chunk_frames_ = static_cast<uint64_t>(ps_sw_encoder_faac_input_samples()) / 2;
  }
  ~Host() {
    ps_sw_encoder_close_video_encoder();
    ps_sw_encoder_close_faac_encoder();
  }
  bool ready() const { return ps_sw_x264_encoder_is_valid() && ps_sw_faac_encoder_is_valid() && chunk_frames_ > 0; }

  void send_sequence_headers() {
    ps_streamer_send_video_sps_pps_tag(ps_sw_encoder_create_video_sps_pps_tag());
    ps_streamer_send_audio_specific_config_tag(ps_sw_encoder_create_faac_specific_config_tag());
  }

  // Everything stamped before the given millisecond; false when a frame gave no tag.
  bool push_until(uint32_t ms) {
    while (std::min(video_ts(), audio_ts()) < ms)
      if (!push_one()) return false;
    return true;
  }

  // The next video frame or audio chunk, whichever comes first (one tag at most); false when a
  // frame gave no tag.
  bool push_one() {
    if (video_ts() <= audio_ts()) {
      const uint32_t ts = video_ts();
      std::vector<uint8_t> f = frame(frames_++);
      ps_flv_video_tag* t = ps_sw_encoder_encode_video_data(f.data(), static_cast<int64_t>(f.size()), ts);
      if (!t) return false;
      ps_streamer_send_video_data(t);
      return true;
    }
    const uint32_t ts = audio_ts();
    std::vector<uint8_t> pcm = tone(audio_frames_, chunk_frames_);
    audio_frames_ += chunk_frames_;
    for (ps_flv_audio_tag* t = ps_sw_encoder_encode_faac_data(pcm.data(), static_cast<int64_t>(pcm.size()), ts); t;
         t = ps_sw_encoder_next_faac_data())
      ps_streamer_send_audio_data(t);
    return true;
  }

  uint32_t video_ts() const { return frames_ * 1000 / kFps; }
  uint32_t audio_ts() const { return static_cast<uint32_t>(audio_frames_ * 1000 / kRate); }
  uint32_t frames() const { return frames_; }

 private:
  static std::vector<uint8_t> frame(uint32_t n) {
    std::vector<uint8_t> f(kWidth * kHeight * 3 / 2, 128);
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) f[y * kWidth + x] = static_cast<uint8_t>(((x + n) * 3) ^ (y * 2));
    return f;
  }
  static std::vector<uint8_t> tone(uint64_t start, uint64_t frames) {
    std::vector<uint8_t> pcm;
    for (uint64_t i = start; i < start + frames; ++i)
      for (double hz : {440.0, 660.0}) {
        const auto v = static_cast<int16_t>(9000 * std::sin(2 * M_PI * hz * double(i) / kRate));
        pcm.push_back(static_cast<uint8_t>(v & 0xff));
        pcm.push_back(static_cast<uint8_t>((v >> 8) & 0xff));
      }
    return pcm;
  }

  uint32_t frames_ = 0;
  uint64_t audio_frames_ = 0;
  uint64_t chunk_frames_ = 0;
};

// ffprobe's key=value lines for the first stream of a kind ("v" or "a").
std::map<std::string, std::string> probe(const std::string& file, const std::string& kind, const std::string& entries) {
  ps_test::RunResult r =
      ps_test::run_program({"ffprobe", "-v", "error", "-count_frames", "-select_streams", kind + ":0", "-show_entries",
                            "stream=" + entries, "-of", "default=noprint_wrappers=1", file});
  std::map<std::string, std::string> values;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    values[eq == std::string::npos ? line : line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
  }
  if (r.status != 0) values["ffprobe failed"] = r.output;
  return values;
}

// What ffmpeg reports while decoding the whole file (nothing for a clean stream).
std::string decode_errors(const std::string& file) {
  ps_test::RunResult r = ps_test::run_program({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"});
  return r.status == 0 ? r.output : "exit " + std::to_string(r.status) + ": " + r.output;
}

class NginxPublish : public testing::Test {
 protected:
  void SetUp() override {
    std::string missing = ps_test::NginxRtmp::missing();
    for (const char* tool : {"ffprobe", "ffmpeg"})
      if (missing.empty() && !ps_test::on_path(tool)) missing = std::string(tool) + " is not installed (Debian ffmpeg)";
    if (!missing.empty()) GTEST_SKIP() << "cannot run the RTMP server and decoders: " << missing;
    ASSERT_TRUE(nginx_.start()) << nginx_.error();
    g_changes.clear();
  }

  ps_test::NginxRtmp nginx_;
};

TEST_F(NginxPublish, ThreeSecondsDecodeAsH264MainAndAacLc) {
  Host host;
  ASSERT_TRUE(host.ready());
  ASSERT_EQ(ps_streamer_open(nginx_.url("cam").c_str(), record), 1) << nginx_.log();
  EXPECT_EQ(g_changes, kOpen);
  host.send_sequence_headers();
  ASSERT_TRUE(host.push_until(3000));
  EXPECT_EQ(host.frames(), 75u);
  g_changes.clear();
  ps_streamer_close();
  EXPECT_EQ(g_changes, (std::vector<Change>{{opened, closed}, {closed, idle}}));
  nginx_.stop();  // lets nginx finish the recording

  const std::string file = nginx_.recording("cam");
  EXPECT_EQ(
      probe(file, "v", "codec_name,profile,width,height,nb_read_frames"),
      (std::map<std::string, std::string>{
          {"codec_name", "h264"}, {"profile", "Main"}, {"width", "160"}, {"height", "96"}, {"nb_read_frames", "75"}}));
  const auto audio = probe(file, "a", "codec_name,profile,sample_rate,channels,nb_read_frames");
  EXPECT_EQ(audio.count("ffprobe failed"), 0u) << audio.at("ffprobe failed");
  EXPECT_EQ(audio.count("codec_name") ? audio.at("codec_name") : "", "aac");
  EXPECT_EQ(audio.count("profile") ? audio.at("profile") : "", "LC");
  EXPECT_EQ(audio.count("sample_rate") ? audio.at("sample_rate") : "", "44100");
  EXPECT_EQ(audio.count("channels") ? audio.at("channels") : "", "2");
  // 3 s are 129 AAC frames of 1024 samples; the encoder keeps its last ones back.
  const int aac_frames = audio.count("nb_read_frames") ? std::stoi(audio.at("nb_read_frames")) : 0;
  EXPECT_GE(aac_frames, 125);
  EXPECT_LE(aac_frames, 130);
  EXPECT_EQ(decode_errors(file), "");
}

TEST_F(NginxPublish, AServerStoppedMidStreamIsReconnectedAndTheStreamDecodesAgain) {
  Host host;
  ASSERT_TRUE(host.ready());
  ASSERT_EQ(ps_streamer_open(nginx_.url("cam").c_str(), record), 1) << nginx_.log();
  host.send_sequence_headers();
  ASSERT_TRUE(host.push_until(1000));

  // The server goes away: the writes fail, five of them are counted...
  nginx_.stop(SIGTERM);
  g_changes.clear();
  auto failed_writes = [] { return std::count(g_changes.begin(), g_changes.end(), Change{opened, error_write}); };
  while (failed_writes() < 5 && host.frames() < 75) ASSERT_TRUE(host.push_one());
  ASSERT_EQ(failed_writes(), 5);
  EXPECT_EQ(g_changes.back(), (Change{error_write, opened}));

  // ...and with the server back on its port, the sixth reconnects.
  ASSERT_TRUE(nginx_.start()) << nginx_.error();
  g_changes.clear();
  while (g_changes.empty() && host.frames() < 100) ASSERT_TRUE(host.push_one());
  std::vector<Change> expected = {{opened, error_write}, {error_write, opened}, {opened, closed}, {closed, idle}};
  expected.insert(expected.end(), kOpen.begin(), kOpen.end());
  EXPECT_EQ(g_changes, expected);
  EXPECT_TRUE(ps_streamer_is_connected());

  // Two more seconds (a key frame among them) on the new connection.
  const uint32_t frames_before = host.frames();
  ASSERT_TRUE(host.push_until(host.video_ts() + 2000));
  ps_streamer_close();
  nginx_.stop();

  // The new recording starts with the codecs' sequence headers again, so it decodes.
  const std::string file = nginx_.recording("cam");
  const auto video = probe(file, "v", "codec_name,profile,width,height,nb_read_frames");
  EXPECT_EQ(video.count("ffprobe failed"), 0u) << video.at("ffprobe failed");
  EXPECT_EQ(video.count("codec_name") ? video.at("codec_name") : "", "h264");
  EXPECT_EQ(video.count("width") ? video.at("width") : "", "160");
  const int decoded = video.count("nb_read_frames") ? std::stoi(video.at("nb_read_frames")) : 0;
  EXPECT_GT(decoded, 25);
  EXPECT_LE(decoded, static_cast<int>(host.frames() - frames_before) + 1);
  const auto audio = probe(file, "a", "codec_name,sample_rate,channels");
  EXPECT_EQ(audio.count("codec_name") ? audio.at("codec_name") : "", "aac");
  EXPECT_EQ(decode_errors(file), "");
}

}  // namespace
