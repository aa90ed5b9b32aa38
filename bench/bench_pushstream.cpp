// The push-stream library encoding 640x480 I420 video with x264 and publishing it over RTMP to
// nginx's RTMP module on 127.0.0.1, beside ffmpeg (libx264, its flv muxer and RTMP client) doing
// the same encode and publish of the same frames to the same server.
//
// Both sides read the frames from the same raw file (written before any clock starts) and encode
// them with the same settings: preset "fast", tune "zerolatency", main profile, constant
// quantiser 23, a key frame every 50 frames, x264's own thread count. Ours runs in this process
// (its CPU time is this process's, every thread: getrusage RUSAGE_SELF); ffmpeg runs as a child
// process started and waited for inside the measurement (its CPU time is RUSAGE_CHILDREN, start-up
// included). The sides alternate for a few rounds and the median of each is reported, as wall
// time and CPU time per second of video. The sizes of the two recordings nginx made are printed
// so that both sides are seen to produce comparable streams.
//
// When NORVO_BENCH_TABLE names a file, one line per figure is appended to it:
// figure, ours, anchor (ffmpeg), unit, target (on ours / anchor).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "nginx_rtmp.h"
#include "pushstream/ps_streamer.h"
#include "pushstream/ps_sw_x264_encoder.h"

namespace {

constexpr uint32_t kWidth = 640, kHeight = 480, kFps = 25, kSeconds = 8, kRounds = 3;
constexpr size_t kFrameBytes = kWidth * kHeight * 3 / 2;

struct Figure {
  double wall = 0;  // seconds
  double cpu = 0;   // seconds
  bool ok = false;
};

double seconds_of(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return seconds_of(u.ru_utime) + seconds_of(u.ru_stime);
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A scene with motion: a textured background drifting right and a bright square moving across.
bool write_frames(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::vector<uint8_t> frame(kFrameBytes);
  for (uint32_t n = 0; n < kFps * kSeconds; ++n) {
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        uint8_t v = static_cast<uint8_t>(((x + 2 * n) * 3) ^ (y * 5) ^ ((x * y) >> 7));
        const uint32_t sx = (n * 6) % kWidth, sy = 120 + (n * 2) % 200;
        if (x >= sx && x < sx + 80 && y >= sy && y < sy + 80) v = 235;
        frame[y * kWidth + x] = v;
      }
    for (size_t i = kWidth * kHeight; i < kFrameBytes; ++i)
      frame[i] = static_cast<uint8_t>(128 + ((i + n) % 64 < 32 ? 10 : -10));
    if (std::fwrite(frame.data(), 1, frame.size(), f) != frame.size()) {
      std::fclose(f);
      return false;
    }
  }
  return std::fclose(f) == 0;
}

Figure ours(const std::string& frames_path, const std::string& url) {
  Figure fig;
  const double wall0 = wall_seconds(), cpu0 = cpu_seconds(RUSAGE_SELF);
  const int fd = open(frames_path.c_str(), O_RDONLY);
  if (fd < 0) return fig;
  ps_x264_config config{kWidth, kHeight, kFps, 1000000, 0, 0};
  ps_sw_encoder_open_video_encoder(&config);
  bool ok = ps_streamer_open(url.c_str(), nullptr) == 1;
  ps_streamer_send_video_sps_pps_tag(ps_sw_encoder_create_video_sps_pps_tag());
  std::vector<uint8_t> frame(kFrameBytes);
  for (uint32_t n = 0; ok && n < kFps * kSeconds; ++n) {
    if (read(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) ok = false;
    ps_flv_video_tag* t =
        ps_sw_encoder_encode_video_data(frame.data(), static_cast<int64_t>(frame.size()), n * 1000 / kFps);
    if (!t) ok = false;
    ps_streamer_send_video_data(t);
    ok = ok && ps_streamer_is_connected();
  }
  ps_streamer_close();
  ps_sw_encoder_close_video_encoder();
  close(fd);
  fig.wall = wall_seconds() - wall0;
  fig.cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
  fig.ok = ok;
  return fig;
}

Figure ffmpeg(const std::string& frames_path, const std::string& url) {
  Figure fig;
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  const double wall0 = wall_seconds(), cpu0 = cpu_seconds(RUSAGE_CHILDREN);
  ps_test::RunResult r = ps_test::run_program({"ffmpeg",     "-nostdin",  "-v",
                                               "error",      "-f",        "rawvideo",
                                               "-pix_fmt",   "yuv420p",   "-s",
                                               size,         "-r",        std::to_string(kFps),
                                               "-i",         frames_path, "-an",
                                               "-c:v",       "libx264",   "-preset",
                                               "fast",       "-tune",     "zerolatency",
                                               "-profile:v", "main",      "-qp",
                                               "23",         "-g",        std::to_string(2 * kFps),
                                               "-f",         "flv",       url});
  fig.wall = wall_seconds() - wall0;
  fig.cpu = cpu_seconds(RUSAGE_CHILDREN) - cpu0;
  fig.ok = r.status == 0 && r.output.empty();
  if (!fig.ok) std::fprintf(stderr, "ffmpeg failed (%d): %s\n", r.status, r.output.c_str());
  return fig;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void table_line(const std::string& figure, double ours_value, double anchor, const char* unit, const char* target) {
  const char* path = std::getenv("NORVO_BENCH_TABLE");
  if (!path || !*path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\t%.6g\t%.6g\t%s\t%s\n", figure.c_str(), ours_value, anchor, unit, target);
    std::fclose(f);
  }
}

uintmax_t file_size(const std::string& path) {
  std::error_code ec;
  const uintmax_t n = std::filesystem::file_size(path, ec);
  return ec ? 0 : n;
}

}  // namespace

int main() {
  const std::string missing = ps_test::NginxRtmp::missing();
  if (!missing.empty() || !ps_test::on_path("ffmpeg")) {
    std::fprintf(stderr, "bench_pushstream: cannot run: %s\n",
                 missing.empty() ? "ffmpeg is not installed" : missing.c_str());
    return 1;
  }
  ps_test::NginxRtmp nginx;
  if (!nginx.start()) {
    std::fprintf(stderr, "bench_pushstream: %s\n", nginx.error().c_str());
    return 1;
  }
  const std::string frames_path = nginx.recordings() + "/../frames.yuv";
  if (!write_frames(frames_path)) {
    std::fprintf(stderr, "bench_pushstream: cannot write the frames\n");
    return 1;
  }

  std::vector<double> ours_wall, ours_cpu, ff_wall, ff_cpu;
  for (uint32_t round = 0; round < kRounds; ++round) {
    const Figure a = ours(frames_path, nginx.url("ours"));
    const Figure b = ffmpeg(frames_path, nginx.url("ffmpeg"));
    if (!a.ok || !b.ok) {
      std::fprintf(stderr, "bench_pushstream: round %u failed (ours %s, ffmpeg %s)\n%s", round, a.ok ? "ok" : "failed",
                   b.ok ? "ok" : "failed", nginx.log().c_str());
      return 1;
    }
    ours_wall.push_back(a.wall / kSeconds);
    ours_cpu.push_back(a.cpu / kSeconds);
    ff_wall.push_back(b.wall / kSeconds);
    ff_cpu.push_back(b.cpu / kSeconds);
  }
  nginx.stop();
  std::filesystem::remove(frames_path);

  const double ow = median(ours_wall) * 1000, oc = median(ours_cpu) * 1000;
  const double fw = median(ff_wall) * 1000, fc = median(ff_cpu) * 1000;
  std::printf("\n%-58s %12s %12s %12s %12s %8s\n", "figure (per second of video, median of 3)", "ours wall ms",
              "ours CPU ms", "ffmpeg wall", "ffmpeg CPU", "CPU ratio");
  std::printf("%-58s %12.1f %12.1f %12.1f %12.1f %8.2f\n",
              "encode and publish 640x480 I420 at 25 fps (x264 fast, qp 23)", ow, oc, fw, fc, oc / fc);
  std::printf("recordings: ours %ju bytes, ffmpeg %ju bytes (%u s of video each)\n", file_size(nginx.recording("ours")),
              file_size(nginx.recording("ffmpeg")), kSeconds);
  table_line("pushstream encode+publish 640x480, CPU per video second", oc, fc, "ms", "<=1.0");
  table_line("pushstream encode+publish 640x480, wall per video second", ow, fw, "ms", "-");
  return 0;
}
