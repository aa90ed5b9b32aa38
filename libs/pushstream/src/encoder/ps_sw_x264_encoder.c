/*
 * Keeps one process-wide H.264 encoder and its configuration in statics. Each encode call wraps
 * all the NAL units produced for one frame in a newly allocated FLV video tag, or returns NULL
 * when there are none. The sequence-header tag is built from the record made when the encoder was
 * opened.
 */
#include "pushstream/ps_sw_x264_encoder.h"

#include <stdio.h>

#include "pushstream/ps_debug_alloc.h"

static ps_x264_config* s_x264_config;
static ps_x264_context* s_x264_ctx;

void ps_sw_encoder_open_video_encoder(ps_x264_config* config) {
  if (s_x264_ctx) {
    printf("[E] ps_sw_encoder_open_video_encoder when video encoder is already inited\n");
    return;
  }
  if (!config) return;
  s_x264_config = ps_x264_alloc_config();
  *s_x264_config = *config;
  s_x264_ctx = ps_x264_open(*config);
  /* When ps_x264_open refuses the configuration, the copy is freed, so both statics stay null and
     open can be called again. */
  if (!s_x264_ctx) ps_x264_free_config(&s_x264_config);
}

void ps_sw_encoder_close_video_encoder(void) {
  if (!s_x264_ctx) {
    printf("[E] ps_sw_encoder_close_video_encoder s_faac_ctx is NULL\n");
    return;
  }
  ps_x264_free_config(&s_x264_config);
  ps_x264_close(&s_x264_ctx);
}

ps_flv_video_tag* ps_sw_encoder_encode_video_data(const uint8_t* frame, int64_t length, uint32_t timestamp) {
  if (!s_x264_ctx) {
    printf("[E] ps_sw_encoder_encode_video_data when video encoder is not inited\n");
    return NULL;
  }
  ps_x264_encode_frame(s_x264_ctx, frame, length);
  ps_data* encoded = s_x264_ctx->encoded_data;
  /* NULL when this call produced no NAL units, including when the frame was refused as too short. */
  if (!encoded || encoded->size == 0) return NULL;

  ps_flv_video_tag* t = ps_flv_alloc_video_tag();
  t->codec_id = 7;
  t->avc_packet_type = 1;
  t->common.body_header_size = 5;
  /* In FLV, frame type 1 is a key frame and 2 an inter frame; codec 7 is AVC. */
  t->frame_type = s_x264_ctx->pic_out.b_keyframe ? 1 : 2;
  /* The pts minus dts difference is scaled by 1000/90000: a difference of 3000 gives 33. */
  t->composition_time = (uint32_t)((s_x264_ctx->pic_out.i_pts - s_x264_ctx->pic_out.i_dts) * 1000 / 90000);
  t->common.timestamp = timestamp;
  /* The bytes are copied because the next encode resets encoded_data. */
  t->frame_data = ps_data_alloc(encoded->size);
  ps_data_write_bytes(&t->frame_data, encoded->bytes, encoded->size);
  t->frame_data->position = 0;
  t->common.tag_size = encoded->size + 5 + PS_FLV_TAG_HEADER_SIZE;
  return t;
}

ps_flv_video_tag* ps_encoder_create_sps_pps_tag(ps_data* record) {
  ps_flv_video_tag* t = ps_flv_alloc_video_tag();
  t->common.body_header_size = 5;
  t->frame_type = 1;
  t->codec_id = 7;
  t->avc_packet_type = 0;
  t->composition_time = 0;
  t->config_data = ps_data_copy(record);
  t->common.timestamp = 0;
  t->common.tag_size = (record ? record->size : 0) + 5 + PS_FLV_TAG_HEADER_SIZE;
  return t;
}

ps_flv_video_tag* ps_sw_encoder_create_video_sps_pps_tag(void) {
  if (!s_x264_ctx) {
    printf("[E] ps_sw_encoder_create_video_sps_pps_tag when video encoder is not inited\n");
    return NULL;
  }
  return ps_encoder_create_sps_pps_tag(s_x264_ctx->sequence_header);
}

bool ps_sw_x264_encoder_is_valid(void) { return s_x264_ctx != NULL; }
