// Expected tag bytes are worked out by hand from the FLV and AudioSpecificConfig layouts; the
// encoded frames are compared with faac itself driven directly with the same settings.
#include <gtest/gtest.h>

#include <faac.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "pushstream/ps_data.h"
#include "pushstream/ps_encode_flv.h"
#include "pushstream/ps_sw_faac_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes body_of(ps_flv_tag *tag) {
  ps_data *out = nullptr;
  ps_flv_write_tag(&out, tag);
  Bytes b(out->bytes + 11, out->bytes + out->size - 4);
  ps_data_free(&out);
  return b;
}

// 16-bit little-endian interleaved PCM of a 440 Hz tone.
Bytes tone(size_t frames, uint32_t channels, size_t start) {
  Bytes pcm;
  for (size_t i = 0; i < frames; ++i) {
    auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * double(start + i) / 44100.0));
    for (uint32_t c = 0; c < channels; ++c) {
      pcm.push_back(static_cast<uint8_t>(v & 0xff));
      pcm.push_back(static_cast<uint8_t>((v >> 8) & 0xff));
    }
  }
  return pcm;
}

TEST(AacTags, SoundFlagsFollowTheConfiguration) {
  const struct {
    uint32_t rate, size, channels;
    uint8_t flags;
  } cases[] = {
      {44100, 16, 2, 0xaf},  // 1010 11 1 1
      {22050, 8, 1, 0xa8},   // 1010 10 0 0
      {48000, 16, 2, 0xaf},  // any other rate is announced as 44 kHz
      {11025, 16, 1, 0xa6},  // 1010 01 1 0
      {5500, 8, 2, 0xa1},    // 1010 00 0 1
  };
  const uint8_t asc[] = {0x12, 0x10};
  ps_data *config_data = nullptr;
  ps_data_write_bytes(&config_data, asc, 2);
  for (const auto &c : cases) {
    ps_faac_config config{c.rate, c.size, 0, c.channels};
    ps_flv_audio_tag *t = ps_encoder_create_audio_specific_config_tag(config_data, &config);
    EXPECT_EQ(t->common.tag_size, 15u);
    EXPECT_EQ(t->common.timestamp, 0u);
    EXPECT_EQ(body_of(&t->common), (Bytes{c.flags, 0x00, 0x12, 0x10})) << c.rate;
    ps_flv_free_audio_tag(&t);
  }
  ps_data_free(&config_data);
}

TEST(AacEncoder, ClosedEncoderRefusesEveryCall) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(ps_sw_encoder_encode_faac_data(nullptr, 0, 0), nullptr);
  EXPECT_EQ(ps_sw_encoder_create_faac_specific_config_tag(), nullptr);
  ps_sw_encoder_close_faac_encoder();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[E] ps_sw_encoder_encode_faac_data when encoder is not inited\n"
            "[E] ps_sw_encoder_create_faac_specific_config_tag when audio encoder is not inited\n"
            "[E] ps_sw_encoder_close_faac_encoder when encoder is not inited\n");
  EXPECT_FALSE(ps_sw_faac_encoder_is_valid());
  EXPECT_EQ(ps_sw_encoder_faac_input_samples(), 0);
}

TEST(AacEncoder, SettingsReachTheLibrary) {
  ps_faac_config stereo{44100, 16, 128000, 2};
  ps_faac_context *c = ps_faac_open(stereo);
  ASSERT_NE(c->handle, nullptr);
  // faac packs its configuration record: copy the fields out before comparing.
  faacEncConfigurationPtr cfg = faacEncGetCurrentConfiguration(c->handle);
  const unsigned long bit_rate = cfg->bitRate;
  const unsigned input_format = cfg->inputFormat, object_type = cfg->aacObjectType;
  const unsigned mpeg_version = cfg->mpegVersion, tns = cfg->useTns, midside = cfg->allowMidside;
  EXPECT_EQ(bit_rate, 64000u);  // per channel
  EXPECT_EQ(input_format, unsigned(FAAC_INPUT_16BIT));
  EXPECT_EQ(object_type, unsigned(LOW));
  EXPECT_EQ(mpeg_version, unsigned(MPEG4));
  EXPECT_EQ(tns, 1u);
  EXPECT_EQ(midside, 0u);
  EXPECT_EQ(c->max_input_bytes, c->input_samples * 2);
  ASSERT_NE(c->audio_specific_config, nullptr);
  // AAC LC (2), 44100 Hz (index 4), 2 channels: 00010 0100 0010 000.
  EXPECT_EQ(Bytes(c->audio_specific_config->bytes, c->audio_specific_config->bytes + c->audio_specific_config->size),
            (Bytes{0x12, 0x10}));
  ps_faac_close(&c);
  EXPECT_EQ(c, nullptr);

  // Bitrate 0 leaves the library's own default.
  unsigned long samples = 0, max_out = 0;
  faacEncHandle plain = faacEncOpen(22050, 1, &samples, &max_out);
  const unsigned long default_rate = faacEncGetCurrentConfiguration(plain)->bitRate;
  faacEncClose(plain);
  c = ps_faac_open(ps_faac_config{22050, 16, 0, 1});
  const unsigned long kept_rate = faacEncGetCurrentConfiguration(c->handle)->bitRate;
  EXPECT_EQ(kept_rate, default_rate);
  // 22050 Hz (index 7), one channel: 00010 0111 0001 000.
  EXPECT_EQ(Bytes(c->audio_specific_config->bytes, c->audio_specific_config->bytes + c->audio_specific_config->size),
            (Bytes{0x13, 0x88}));
  testing::internal::CaptureStdout();
  ps_encode_pcm_frame_2_aac(c, nullptr, 10);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[E] ps_encode_pcm_frame_2_aac params error\n");
  ps_faac_close(&c);
}

TEST(AacEncoder, FramesLoseTheirAdtsHeader) {
  ps_faac_config config{44100, 16, 128000, 2};
  ps_sw_encoder_open_faac_encoder(&config);
  ASSERT_TRUE(ps_sw_faac_encoder_is_valid());
  const int samples = ps_sw_encoder_faac_input_samples();
  ASSERT_GT(samples, 0);
  testing::internal::CaptureStdout();
  ps_faac_config other{8000, 16, 0, 1};
  ps_sw_encoder_open_faac_encoder(&other);  // keeps the first encoder
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[E] ps_sw_encoder_open_faac_encoder when encoder is already inited\n");
  EXPECT_EQ(ps_sw_encoder_faac_input_samples(), samples);

  ps_flv_audio_tag *seq = ps_sw_encoder_create_faac_specific_config_tag();
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(body_of(&seq->common), (Bytes{0xaf, 0x00, 0x12, 0x10}));
  ps_flv_free_audio_tag(&seq);

  // The same PCM through faac directly, configured the same way.
  unsigned long ref_samples = 0, ref_max = 0;
  faacEncHandle ref = faacEncOpen(44100, 2, &ref_samples, &ref_max);
  faacEncConfigurationPtr cfg = faacEncGetCurrentConfiguration(ref);
  cfg->inputFormat = FAAC_INPUT_16BIT;
  cfg->aacObjectType = LOW;
  cfg->allowMidside = 0;
  cfg->mpegVersion = MPEG4;
  cfg->useTns = 1;
  cfg->bitRate = 64000;
  faacEncSetConfiguration(ref, cfg);
  ASSERT_EQ(ref_samples, static_cast<unsigned long>(samples));
  std::vector<unsigned char> ref_out(ref_max);

  const size_t frames = static_cast<size_t>(samples) / 2;
  int tags = 0, silent = 0;
  for (int call = 0; call < 12; ++call) {
    Bytes pcm = tone(frames, 2, call * frames);
    ps_flv_audio_tag *t = ps_sw_encoder_encode_faac_data(pcm.data(), static_cast<int64_t>(pcm.size()), 23u * call);
    int n = faacEncEncode(ref, reinterpret_cast<int32_t *>(pcm.data()), static_cast<unsigned>(samples), ref_out.data(),
                          static_cast<unsigned>(ref_max));
    if (n < 8) {
      EXPECT_EQ(t, nullptr) << call;  // nothing (or too little) came out yet
      silent++;
      continue;
    }
    ASSERT_NE(t, nullptr) << call;
    EXPECT_EQ(ref_out[0], 0xff);  // the ADTS sync word that must not reach the tag
    EXPECT_EQ(ref_out[1] & 0xf0, 0xf0);
    const Bytes payload(ref_out.begin() + 7, ref_out.begin() + n);
    Bytes expected = {0xaf, 0x01};
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(body_of(&t->common), expected) << call;
    EXPECT_EQ(t->common.tag_size, 11u + 2 + payload.size());
    EXPECT_EQ(t->common.timestamp, 23u * call);
    EXPECT_EQ(t->frame_data->position, 0u);
    ps_flv_free_audio_tag(&t);
    tags++;
  }
  faacEncClose(ref);
  EXPECT_GT(tags, 5);
  EXPECT_GT(silent, 0);  // the encoder's start-up delay
  ps_sw_encoder_close_faac_encoder();
  EXPECT_FALSE(ps_sw_faac_encoder_is_valid());
}

}  // namespace
