/* FLV tags (AAC audio, AVC video, onMetaData script data) and the FLV file header, serialised
 * big-endian into ps_data buffers exactly as they go into an FLV stream and over RTMP. */
#ifndef PUSHSTREAM_PS_ENCODE_FLV_H
#define PUSHSTREAM_PS_ENCODE_FLV_H

#include <stdint.h>

#include "pushstream/ps_data.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  PS_FLV_TAG_AUDIO = 8,
  PS_FLV_TAG_VIDEO = 9,
  PS_FLV_TAG_SCRIPT = 18,
};

#define PS_FLV_TAG_HEADER_SIZE 11u

/* The common part at the start of every tag record. */
typedef struct ps_flv_tag {
  uint32_t tag_type;
  uint32_t tag_size;         /* 11 header bytes + body; also the trailing previous-tag size */
  uint32_t body_header_size; /* 2 for AAC audio, 5 for AVC video, 0 for script data */
  uint32_t timestamp;        /* milliseconds */
  /* Bits 24-31 of the timestamp.  A timestamp wider than 24 bits supplies this byte itself;
     * a producer that keeps the timestamp to 24 bits may set it here. */
  uint32_t timestamp_extension;
  uint32_t stream_id; /* always 0 */
  void* tag_body;     /* the whole type-specific record */
} ps_flv_tag;

typedef struct ps_flv_audio_tag {
  ps_flv_tag common;
  uint32_t sound_format;    /* 10 = AAC */
  uint32_t sound_rate;      /* 0 5.5 kHz, 1 11 kHz, 2 22 kHz, 3 44 kHz */
  uint32_t sound_size;      /* 0 8-bit, 1 16-bit */
  uint32_t sound_type;      /* 0 mono, 1 stereo */
  uint32_t aac_packet_type; /* 0 sequence header, 1 raw frame */
  ps_data* config_data;     /* AudioSpecificConfig; owned */
  ps_data* frame_data;      /* owned */
} ps_flv_audio_tag;

typedef struct ps_flv_video_tag {
  ps_flv_tag common;
  uint32_t frame_type;       /* 1 key frame, 2 inter frame */
  uint32_t codec_id;         /* 7 = AVC */
  uint32_t avc_packet_type;  /* 0 sequence header, 1 NAL units */
  uint32_t composition_time; /* milliseconds */
  ps_data* config_data;      /* AVCDecoderConfigurationRecord; owned */
  ps_data* frame_data;       /* owned */
} ps_flv_video_tag;

typedef struct ps_flv_script_tag {
  ps_flv_tag common;
  double duration;
  double width;
  double height;
  double videodatarate;
  double framerate;
  double videocodecid;
  double audiosamplerate;
  double audiosamplesize;
  uint8_t stereo;
  double audiocodecid;
  double filesize;
} ps_flv_script_tag;

ps_flv_script_tag* ps_flv_alloc_script_tag(void);
ps_flv_audio_tag* ps_flv_alloc_audio_tag(void);
ps_flv_video_tag* ps_flv_alloc_video_tag(void);
void ps_flv_free_script_tag(ps_flv_script_tag** tag);
void ps_flv_free_audio_tag(ps_flv_audio_tag** tag);
void ps_flv_free_video_tag(ps_flv_video_tag** tag);

/* Appends the serialised tag and its trailing previous-tag size; 0 written, -1 refused. */
int ps_flv_write_tag(ps_data** out, ps_flv_tag* tag);
/* Appends the 9-byte file header and the first previous-tag size (13 bytes). */
int ps_flv_write_header(ps_data** out);

#ifdef __cplusplus
}
#endif

#endif
