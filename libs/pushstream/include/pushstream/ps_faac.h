/* AAC encoding of PCM with the faac library. */
#ifndef PUSHSTREAM_PS_FAAC_H
#define PUSHSTREAM_PS_FAAC_H

#include <stdint.h>

#include "pushstream/ps_data.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ps_faac_config {
  uint32_t sample_rate;   /* Hz */
  uint32_t sample_size;   /* bits per sample: 8 (unsigned), 16, 24 or 32, little-endian */
  uint32_t bitrate;       /* bits per second for the whole stream; 0 keeps the library default */
  uint32_t channel_count; /* 1 mono, 2 stereo */
} ps_faac_config;

typedef struct ps_faac_context {
  ps_faac_config config;
  void* handle; /* faacEncHandle; null when the library refused to open */
  uint64_t input_samples;
  uint64_t max_input_bytes;
  uint64_t max_output_bytes;
  uint8_t* output_buffer;
  ps_data* audio_specific_config; /* null when the library gave none */
  ps_data* encoded_data;          /* ADTS frames of the last encode call */
  float* float_samples;           /* one chunk converted for the library; null for 16-bit input */
} ps_faac_context;

/* Sample sizes other than 8, 16, 24 and 32, and a configuration the library refuses, give a
 * context without a handle, which encodes nothing. */
ps_faac_context* ps_faac_open(ps_faac_config config);
void ps_faac_close(ps_faac_context** context);
/* Encodes all of the PCM, in chunks of max_input_bytes (a shorter last chunk is padded with
 * silence), into encoded_data (replacing what was there): the library's ADTS frames, one after
 * the other; each call of the library gives at most one. */
void ps_encode_pcm_frame_2_aac(ps_faac_context* context, const uint8_t* pcm, int64_t length);
/* The length of the ADTS frame at the start of bytes (its header included) and, through
 * header_size, of its header (7, or 9 with a CRC); 0 when bytes do not start with a whole frame. */
uint32_t ps_aac_adts_frame_length(const uint8_t* bytes, uint32_t count, uint32_t* header_size);
ps_faac_config* ps_faac_alloc_config(void);
void ps_faac_free_config(ps_faac_config** config);

#ifdef __cplusplus
}
#endif

#endif
