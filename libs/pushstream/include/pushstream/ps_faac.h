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
    uint32_t sample_size;   /* bits per sample: 8, 16, 24 or 32 */
    uint32_t bitrate;       /* bits per second for the whole stream; 0 keeps the library default */
    uint32_t channel_count; /* 1 mono, 2 stereo */
} ps_faac_config;

typedef struct ps_faac_context {
    ps_faac_config config;
    void *handle; /* faacEncHandle; null when the library refused to open */
    uint64_t input_samples;
    uint64_t max_input_bytes;
    uint64_t max_output_bytes;
    uint8_t *output_buffer;
    ps_data *audio_specific_config; /* null when the library gave none */
    ps_data *encoded_data;          /* ADTS output of the last encode call */
} ps_faac_context;

ps_faac_context *ps_faac_open(ps_faac_config config);
void ps_faac_close(ps_faac_context **context);
/* Encodes the PCM in chunks of max_input_bytes into encoded_data (replacing what was there).
 * After the first chunk a further one is encoded only while a whole chunk and at least one
 * more byte remain; feed max_input_bytes per call to encode everything. */
void ps_encode_pcm_frame_2_aac(ps_faac_context *context, const uint8_t *pcm, int64_t length);
ps_faac_config *ps_faac_alloc_config(void);
void ps_faac_free_config(ps_faac_config **config);

#ifdef __cplusplus
}
#endif

#endif
