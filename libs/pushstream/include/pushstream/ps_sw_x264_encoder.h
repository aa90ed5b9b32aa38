/* The process's H.264 encoder, producing FLV video tags: the AVC sequence header and one
 * NAL-unit tag per encoded frame. */
#ifndef PUSHSTREAM_PS_SW_X264_ENCODER_H
#define PUSHSTREAM_PS_SW_X264_ENCODER_H

#include <stdbool.h>
#include <stdint.h>

#include "pushstream/ps_data.h"
#include "pushstream/ps_encode_flv.h"
#include "pushstream/ps_x264.h"

#ifdef __cplusplus
extern "C" {
#endif

void ps_sw_encoder_open_video_encoder(ps_x264_config* config);
void ps_sw_encoder_close_video_encoder(void);
ps_flv_video_tag* ps_sw_encoder_encode_video_data(const uint8_t* frame, int64_t length, uint32_t timestamp);
ps_flv_video_tag* ps_sw_encoder_create_video_sps_pps_tag(void);
bool ps_sw_x264_encoder_is_valid(void);
/* A sequence-header tag for H.264 produced elsewhere. */
ps_flv_video_tag* ps_encoder_create_sps_pps_tag(ps_data* record);

#ifdef __cplusplus
}
#endif

#endif
