// Expected record and tag bytes are worked out by hand from the AVCDecoderConfigurationRecord and
// FLV video tag layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pushstream/ps_data.h"
#include "pushstream/ps_encode_flv.h"
#include "pushstream/ps_sw_x264_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes contents(const ps_data* d) { return Bytes(d->bytes, d->bytes + d->size); }

Bytes body_of(ps_flv_tag* tag) {
  ps_data* out = nullptr;
  testing::internal::CaptureStdout();
  ps_flv_write_tag(&out, tag);
  testing::internal::GetCapturedStdout();
  Bytes b(out->bytes + 11, out->bytes + out->size - 4);
  ps_data_free(&out);
  return b;
}

// An I420 frame of the given (16-aligned) row width: a pattern that slides one pixel a frame,
// so that no frame looks like a scene cut.
Bytes frame(uint32_t w16, uint32_t h, int n) {
  Bytes f(static_cast<size_t>(w16) * h * 3 / 2);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w16; ++x) f[y * w16 + x] = static_cast<uint8_t>(((x + n) * 9) ^ (y * 5));
  for (size_t i = static_cast<size_t>(w16) * h; i < f.size(); ++i) f[i] = 128;
  return f;
}

// The NAL unit types of a payload of 4-byte-length-prefixed NAL units; empty when the lengths
// do not cover the payload exactly.
std::vector<int> nal_types(const uint8_t* p, size_t n) {
  std::vector<int> types;
  size_t at = 0;
  while (at + 4 <= n) {
    const size_t len = size_t(p[at]) << 24 | size_t(p[at + 1]) << 16 | size_t(p[at + 2]) << 8 | p[at + 3];
    if (len == 0 || len > n - at - 4) return {};
    types.push_back(p[at + 4] & 0x1f);
    at += 4 + len;
  }
  if (at != n) return {};
  return types;
}

TEST(H264, SequenceHeaderRecordLayout) {
  // Main profile (0x4d), constraint flags 0x40, level 4.0 (0x28): the record repeats them.
  const uint8_t sps[] = {0x67, 0x4d, 0x40, 0x28};
  const uint8_t pps[] = {0x68, 0xee, 0x3c};
  ps_data* record = ps_x264_build_avc_sequence_header(sps, 4, pps, 3);
  EXPECT_EQ(contents(record), (Bytes{0x01, 0x4d, 0x40, 0x28, 0xff, 0xe1, 0x00, 0x04, 0x67, 0x4d, 0x40, 0x28, 0x01, 0x00,
                                     0x03, 0x68, 0xee, 0x3c}));
  ps_flv_video_tag* t = ps_encoder_create_sps_pps_tag(record);
  EXPECT_EQ(t->common.tag_size, 11u + 5 + 18);
  Bytes body = body_of(&t->common);
  EXPECT_EQ(Bytes(body.begin(), body.begin() + 11),
            (Bytes{0x17, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4d, 0x40, 0x28, 0xff, 0xe1}));
  ps_flv_free_video_tag(&t);
  ps_data_free(&record);

  // Without an SPS to copy from, the record says baseline 3.0.
  record = ps_x264_build_avc_sequence_header(nullptr, 0, pps, 3);
  EXPECT_EQ(contents(record),
            (Bytes{0x01, 0x42, 0x00, 0x1e, 0xff, 0xe1, 0x00, 0x00, 0x01, 0x00, 0x03, 0x68, 0xee, 0x3c}));
  ps_data_free(&record);
}

TEST(H264, ClosedEncoderRefusesEveryCall) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(ps_sw_encoder_encode_video_data(nullptr, 0, 0), nullptr);
  EXPECT_EQ(ps_sw_encoder_create_video_sps_pps_tag(), nullptr);
  ps_sw_encoder_close_video_encoder();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[E] ps_sw_encoder_encode_video_data when video encoder is not inited\n"
            "[E] ps_sw_encoder_create_video_sps_pps_tag when video encoder is not inited\n"
            "[E] ps_sw_encoder_close_video_encoder s_faac_ctx is NULL\n");
  EXPECT_FALSE(ps_sw_x264_encoder_is_valid());

  // RGB input cannot be encoded in the main profile: refused at open.
  for (uint32_t format : {PS_X264_FORMAT_BGR, PS_X264_FORMAT_BGRA, PS_X264_FORMAT_RGB}) {
    ps_x264_config config{64, 64, 25, 500000, 0, format};
    testing::internal::CaptureStdout();
    ps_sw_encoder_open_video_encoder(&config);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[E] ps_x264_open input data format " + std::to_string(format) + " is not supported\n");
    EXPECT_FALSE(ps_sw_x264_encoder_is_valid()) << format;
    EXPECT_EQ(ps_x264_open(config), nullptr) << format;
  }
}

TEST(H264, FramesBecomeNalUnitTags) {
  // A width of 100 is laid out as rows of 112; the frame buffers are exactly that long, so a
  // wrong plane offset reads past them (caught under ASan).
  ps_x264_config config{100, 64, 25, 500000, 0, 0};
  EXPECT_EQ(ps_x264_frame_size(&config), 112u * 64 * 3 / 2);
  testing::internal::CaptureStdout();
  ps_sw_encoder_open_video_encoder(&config);
  ps_sw_encoder_open_video_encoder(&config);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("x264_profile_names[1] = main\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[E] ps_sw_encoder_open_video_encoder when video encoder is already inited\n"), std::string::npos);
  ASSERT_TRUE(ps_sw_x264_encoder_is_valid());

  ps_flv_video_tag* seq = ps_sw_encoder_create_video_sps_pps_tag();
  ASSERT_NE(seq, nullptr);
  Bytes body = body_of(&seq->common);
  ASSERT_GT(body.size(), 16u);
  EXPECT_EQ(Bytes(body.begin(), body.begin() + 6), (Bytes{0x17, 0x00, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_EQ(Bytes(body.begin() + 9, body.begin() + 11), (Bytes{0xff, 0xe1}));
  const size_t sps_len = body[11] << 8 | body[12];
  ASSERT_GT(sps_len, 3u);
  EXPECT_EQ(body[13] & 0x1f, 7);  // an SPS without a length or start code in front
  EXPECT_EQ(body[14], 77);        // the main profile the encoder was opened with
  EXPECT_EQ(Bytes(body.begin() + 6, body.begin() + 9), Bytes(body.begin() + 14, body.begin() + 17));
  ASSERT_GT(body.size(), 13 + sps_len + 3);
  EXPECT_EQ(body[13 + sps_len], 1);
  const size_t pps_len = body[14 + sps_len] << 8 | body[15 + sps_len];
  EXPECT_EQ(body[16 + sps_len] & 0x1f, 8);  // the PPS
  EXPECT_EQ(body.size(), 16 + sps_len + pps_len);
  EXPECT_EQ(seq->common.tag_size, 11u + body.size());
  ps_flv_free_video_tag(&seq);

  // 25 fps: a key frame every 50 frames, and only key frames carry the parameter sets again.
  std::vector<int> keys;
  for (int n = 0; n < 60; ++n) {
    Bytes f = frame(112, 64, n);
    ps_flv_video_tag* t = ps_sw_encoder_encode_video_data(f.data(), static_cast<int64_t>(f.size()), 40u * n);
    ASSERT_NE(t, nullptr) << n;  // zero latency: every frame comes out at once
    Bytes b = body_of(&t->common);
    ASSERT_GT(b.size(), 9u);
    EXPECT_EQ(b[0], t->frame_type == 1 ? 0x17 : 0x27);
    EXPECT_EQ(Bytes(b.begin() + 1, b.begin() + 5), (Bytes{0x01, 0x00, 0x00, 0x00}));  // NALs, composition 0
    const std::vector<int> types = nal_types(b.data() + 5, b.size() - 5);
    ASSERT_FALSE(types.empty()) << n;  // length-prefixed NAL units filling the payload
    const bool has_parameter_sets =
        std::count(types.begin(), types.end(), 7) + std::count(types.begin(), types.end(), 8) > 0;
    EXPECT_EQ(has_parameter_sets, t->frame_type == 1) << n;
    EXPECT_EQ(t->common.timestamp, 40u * n);
    EXPECT_EQ(t->common.tag_size, 11u + b.size());
    if (t->frame_type == 1) keys.push_back(n);
    ps_flv_free_video_tag(&t);
  }
  EXPECT_EQ(keys, (std::vector<int>{0, 50}));

  // A frame shorter than its layout is refused instead of read past its end.
  Bytes short_frame(112 * 64);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ps_sw_encoder_encode_video_data(short_frame.data(), static_cast<int64_t>(short_frame.size()), 0), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("[E] ps_x264_encode_frame"), std::string::npos);
  ps_sw_encoder_close_video_encoder();
  EXPECT_FALSE(ps_sw_x264_encoder_is_valid());
}

}  // namespace
