/*
 * Keeps one process-wide AAC encoder and its configuration in statics. Open copies the
 * configuration and opens the encoder, and close releases both. Encode runs one PCM buffer through
 * it and returns the first resulting frame as a newly allocated FLV audio tag. Next returns the
 * later frames of that same output one by one, until it returns NULL. Each frame is stamped with
 * the call's timestamp plus the duration of the frames before it.
 */
#include "pushstream/ps_sw_faac_encoder.h"

#include <stdio.h>

#include "pushstream/ps_debug_alloc.h"

static ps_faac_config* s_faac_config;
static ps_faac_context* s_faac_ctx;
/* The frames of the last encode call are taken one by one from its encoded data's position. */
static uint32_t s_first_timestamp;
static uint64_t s_frames_taken;

/* An AAC tag whose sound fields describe the configuration. */
static ps_flv_audio_tag* tag_for(const ps_faac_config* config) {
  ps_flv_audio_tag* t = ps_flv_alloc_audio_tag();
  /* 10 is the FLV code for AAC. body_header_size 2 counts the sound-format byte and the AAC
     packet-type byte. */
  t->sound_format = 10;
  t->common.body_header_size = 2;
  /* FLV rate codes run from 0 to 3; any rate not listed here, 48000 included, is written as 3. */
  switch (config->sample_rate) {
    case 5500: t->sound_rate = 0; break;
    case 11025: t->sound_rate = 1; break;
    case 22050: t->sound_rate = 2; break;
    default: t->sound_rate = 3; break;
  }
  t->sound_size = config->sample_size == 8 ? 0 : 1;
  t->sound_type = config->channel_count == 1 ? 0 : 1;
  return t;
}

void ps_sw_encoder_open_faac_encoder(ps_faac_config* config) {
  if (s_faac_ctx) {
    printf("[E] ps_sw_encoder_open_faac_encoder when encoder is already inited\n");
    return;
  }
  if (!config) return;
  s_faac_config = ps_faac_alloc_config();
  *s_faac_config = *config;
  s_faac_ctx = ps_faac_open(*config);
}

void ps_sw_encoder_close_faac_encoder(void) {
  if (!s_faac_ctx) {
    printf("[E] ps_sw_encoder_close_faac_encoder when encoder is not inited\n");
    return;
  }
  ps_faac_close(&s_faac_ctx);
  ps_faac_free_config(&s_faac_config);
}

ps_flv_audio_tag* ps_sw_encoder_encode_faac_data(const uint8_t* pcm, int64_t length, uint32_t timestamp) {
  if (!s_faac_ctx) {
    printf("[E] ps_sw_encoder_encode_faac_data when encoder is not inited\n");
    return NULL;
  }
  ps_encode_pcm_frame_2_aac(s_faac_ctx, pcm, length);
  /* Rewinding and restarting the frame count makes next_faac_data walk this call's output from its
     first frame. */
  s_faac_ctx->encoded_data->position = 0;
  s_first_timestamp = timestamp;
  s_frames_taken = 0;
  return ps_sw_encoder_next_faac_data();
}

ps_flv_audio_tag* ps_sw_encoder_next_faac_data(void) {
  if (!s_faac_ctx) {
    printf("[E] ps_sw_encoder_next_faac_data when encoder is not inited\n");
    return NULL;
  }
  ps_data* encoded = s_faac_ctx->encoded_data;
  /* NULL once every frame of the last encode call has been taken. */
  if (!encoded || encoded->position >= encoded->size) return NULL;
  const uint8_t* frame = encoded->bytes + encoded->position;
  uint32_t header = 0;
  const uint32_t frame_length = ps_aac_adts_frame_length(frame, encoded->size - encoded->position, &header);
  if (frame_length == 0) {
    encoded->position = encoded->size; /* not the library's framing: nothing more to take */
    return NULL;
  }
  encoded->position += frame_length;
  const uint32_t payload = frame_length - header;
  /* A frame with a header but no payload is skipped, and the following frame is returned instead. */
  if (payload == 0) return ps_sw_encoder_next_faac_data();

  /* Frames of one call follow each other by the samples (per channel) each one holds. */
  const uint64_t channels = s_faac_config->channel_count ? s_faac_config->channel_count : 1;
  /* Offset of this frame from the call's timestamp, in ms, from the samples per channel of the
     frames before it. With 2048 input samples, 2 channels and 44100 Hz, the second frame gets
     1*1024*1000/44100 = 23 and the third gets 46. */
  const uint64_t offset_ms = s_faac_config->sample_rate ? s_frames_taken * (s_faac_ctx->input_samples / channels) *
                                                              1000 / s_faac_config->sample_rate
                                                        : 0;
  s_frames_taken++;
  ps_flv_audio_tag* t = tag_for(s_faac_config);
  /* Packet type 1 marks raw AAC frames; the config tag uses 0 for the sequence header. */
  t->aac_packet_type = 1;
  t->common.timestamp = s_first_timestamp + (uint32_t)offset_ms;
  t->frame_data = ps_data_alloc(payload);
  ps_data_write_bytes(&t->frame_data, frame + header, payload);
  t->frame_data->position = 0;
  /* Payload, plus the two body-header bytes, plus the FLV tag header. */
  t->common.tag_size = payload + 2 + PS_FLV_TAG_HEADER_SIZE;
  return t;
}

ps_flv_audio_tag* ps_encoder_create_audio_specific_config_tag(ps_data* config_data, ps_faac_config* config) {
  if (!config) return NULL;
  ps_flv_audio_tag* t = tag_for(config);
  t->aac_packet_type = 0;
  t->config_data = ps_data_copy(config_data);
  t->common.timestamp = 0;
  t->common.tag_size = (config_data ? config_data->size : 0) + 2 + PS_FLV_TAG_HEADER_SIZE;
  return t;
}

ps_flv_audio_tag* ps_sw_encoder_create_faac_specific_config_tag(void) {
  if (!s_faac_ctx) {
    printf("[E] ps_sw_encoder_create_faac_specific_config_tag when audio encoder is not inited\n");
    return NULL;
  }
  return ps_encoder_create_audio_specific_config_tag(s_faac_ctx->audio_specific_config, s_faac_config);
}

int ps_sw_encoder_faac_input_samples(void) { return s_faac_ctx ? (int)s_faac_ctx->input_samples : 0; }

bool ps_sw_faac_encoder_is_valid(void) { return s_faac_ctx != NULL; }
