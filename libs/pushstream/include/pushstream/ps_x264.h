/* H.264 encoding of raw frames with the x264 library. */
#ifndef PUSHSTREAM_PS_X264_H
#define PUSHSTREAM_PS_X264_H

#include <stdint.h>

#include <x264.h>

#include "pushstream/ps_data.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Input data formats of the configuration (the wrapper's own codes, mapped to this x264 build's
 * colour spaces); any other code is taken as planar YUV 4:2:0. */
enum {
  PS_X264_FORMAT_I420 = 1,
  PS_X264_FORMAT_NV12 = 3,
  PS_X264_FORMAT_BGR = 11,
  PS_X264_FORMAT_BGRA = 12,
  PS_X264_FORMAT_RGB = 13,
};

typedef struct ps_x264_config {
  uint32_t width;
  uint32_t height;
  uint32_t fps;
  uint32_t bitrate; /* bits per second */
  uint32_t reserved;
  uint32_t input_data_format; /* PS_X264_FORMAT_*; 0 means I420 */
} ps_x264_config;

typedef struct ps_x264_context {
  ps_x264_config config;
  x264_t* handle; /* null when the library refused to open */
  x264_picture_t pic_in;
  x264_picture_t pic_out;
  x264_nal_t* nals; /* of the last library call (headers or encode) */
  int nal_count;
  ps_data* sequence_header; /* AVCDecoderConfigurationRecord */
  ps_data* encoded_data;    /* NAL units of the last encoded frame, each behind its 4-byte length */
  uint8_t* own_planes[4];   /* the picture's own storage while frames are lent to it */
} ps_x264_context;

/* NULL for the RGB input formats (BGR, BGRA, RGB), which the main profile cannot encode. */
ps_x264_context* ps_x264_open(ps_x264_config config);
void ps_x264_close(ps_x264_context** context);
/* Encodes one frame (when given) and rebuilds encoded_data from the last NAL list.  A frame
 * shorter than its format needs is refused and leaves encoded_data empty. */
void ps_x264_encode_frame(ps_x264_context* context, const uint8_t* frame, int64_t length);
ps_data* ps_x264_build_avc_sequence_header(const uint8_t* sps, uint32_t sps_length, const uint8_t* pps,
                                           uint32_t pps_length);
/* Bytes a frame of the configuration occupies (16-pixel aligned rows). */
uint64_t ps_x264_frame_size(const ps_x264_config* config);
ps_x264_config* ps_x264_alloc_config(void);
void ps_x264_free_config(ps_x264_config** config);

#ifdef __cplusplus
}
#endif

#endif
