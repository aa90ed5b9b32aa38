/* The process's AAC encoder, producing FLV audio tags: the sequence header (AudioSpecificConfig)
 * and one raw-frame tag per AAC frame, without its ADTS header. */
#ifndef PUSHSTREAM_PS_SW_FAAC_ENCODER_H
#define PUSHSTREAM_PS_SW_FAAC_ENCODER_H

#include <stdbool.h>
#include <stdint.h>

#include "pushstream/ps_data.h"
#include "pushstream/ps_encode_flv.h"
#include "pushstream/ps_faac.h"

#ifdef __cplusplus
extern "C" {
#endif

void ps_sw_encoder_open_faac_encoder(ps_faac_config* config);
void ps_sw_encoder_close_faac_encoder(void);
/* Encodes all of the PCM and answers the tag of the first AAC frame that came out (null when none
 * did).  PCM of ps_sw_encoder_faac_input_samples() samples gives at most one frame; the frames of
 * a longer buffer follow from ps_sw_encoder_next_faac_data, each stamped the duration of the ones
 * before it after the given timestamp, until it answers null.  The next encode call drops the
 * frames not taken. */
ps_flv_audio_tag* ps_sw_encoder_encode_faac_data(const uint8_t* pcm, int64_t length, uint32_t timestamp);
ps_flv_audio_tag* ps_sw_encoder_next_faac_data(void);
ps_flv_audio_tag* ps_sw_encoder_create_faac_specific_config_tag(void);
int ps_sw_encoder_faac_input_samples(void);
bool ps_sw_faac_encoder_is_valid(void);
/* A sequence-header tag for AAC produced elsewhere. */
ps_flv_audio_tag* ps_encoder_create_audio_specific_config_tag(ps_data* config_data, ps_faac_config* config);

#ifdef __cplusplus
}
#endif

#endif
