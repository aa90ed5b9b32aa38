/*
 * Wraps the faac encoder. Open picks the faac input format from the sample size, configures MPEG-4
 * low-complexity encoding and keeps the encoder's decoder-specific info. Encode splits a PCM
 * buffer into chunks the encoder accepts, converts sizes other than 16 bits to floats, and appends
 * all output to encoded_data, which is reset on each call. The ADTS helper reads one frame's
 * length. A context is returned even when the encoder could not be opened or configured, and
 * encode calls then refuse.
 */
#include "pushstream/ps_faac.h"

#include <faac.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pushstream/ps_debug_alloc.h"

static bool sample_size_supported(uint32_t sample_size) {
  return sample_size == 8 || sample_size == 16 || sample_size == 24 || sample_size == 32;
}

ps_faac_context* ps_faac_open(ps_faac_config config) {
  ps_faac_context* c = PS_ALLOC(sizeof(*c));
  c->config = config;
  unsigned long input_samples = 0, max_output = 0;
  if (!sample_size_supported(config.sample_size)) {
    printf("[E] aac sample size %u is not supported\n", config.sample_size);
  } else {
    c->handle = faacEncOpen(config.sample_rate, config.channel_count, &input_samples, &max_output);
  }
  c->input_samples = input_samples;
  c->max_output_bytes = max_output;
  /* Bytes of PCM one faac call takes: for example, 2048 input samples of 16 bits give 4096 bytes.
     This stays 0 when the sample size is refused, so every encode is refused. */
  c->max_input_bytes = (uint64_t)config.sample_size * input_samples / 8;
  if (!c->handle) {
    printf("[E] aac handler open failed\n");
  } else {
    c->output_buffer = PS_ALLOC(max_output ? max_output : 1);
    faacEncConfigurationPtr cfg = faacEncGetCurrentConfiguration(c->handle);
    /* faac reads native 16-bit samples or floats on the 16-bit scale (its 24- and 32-bit
         * modes are not what they say), so every other size is converted to floats here. */
    if (config.sample_size == 16) {
      cfg->inputFormat = FAAC_INPUT_16BIT;
    } else {
      cfg->inputFormat = FAAC_INPUT_FLOAT;
      c->float_samples = PS_ALLOC((input_samples ? input_samples : 1) * sizeof(float));
    }
    cfg->aacObjectType = LOW;
    cfg->allowMidside = 0;
    cfg->mpegVersion = MPEG4;
    cfg->useTns = 1;
    if (config.bitrate != 0 && config.channel_count != 0) {
      /* The configured total is split per channel: 128000 over 2 channels asks faac for 64000. */
      cfg->bitRate = config.bitrate / config.channel_count;
    }
    /* On refusal the handle is closed and cleared, leaving a context whose encode calls all
       refuse. */
    if (!faacEncSetConfiguration(c->handle, cfg)) {
      printf("[E] aac encoder refused its configuration\n");
      faacEncClose(c->handle);
      c->handle = NULL;
    } else {
      unsigned char* info = NULL;
      unsigned long info_size = 0;
      if (faacEncGetDecoderSpecificInfo(c->handle, &info, &info_size) == 0 && info && info_size > 0 &&
          info_size <= UINT32_MAX) {
        ps_data_write_bytes(&c->audio_specific_config, info, (uint32_t)info_size);
      }
      free(info); /* handed over by the library */
    }
  }
  c->encoded_data = ps_data_alloc(0);
  return c;
}

void ps_faac_close(ps_faac_context** context) {
  if (!context || !*context) return;
  ps_faac_context* c = *context;
  PS_FREE(c->output_buffer);
  PS_FREE(c->float_samples);
  if (c->handle) faacEncClose(c->handle);
  ps_data_free(&c->encoded_data);
  ps_data_free(&c->audio_specific_config);
  PS_FREE(c);
  *context = NULL;
}

/* Little-endian PCM of 8 (unsigned), 24 or 32 bits to floats on the 16-bit scale. */
static void to_floats(const uint8_t* pcm, uint32_t sample_size, unsigned int samples, float* out) {
  for (unsigned int i = 0; i < samples; i++) {
    switch (sample_size) {
      /* Unsigned 8-bit samples are centred on 128: 0 gives -32768 and 255 gives 32512. */
      case 8: out[i] = (float)((int)pcm[i] - 128) * 256.0f; break;
      case 24: {
        const uint8_t* p = pcm + 3 * (size_t)i;
        /* The three bytes fill the top 24 bits so that the cast sign-extends. Two divisions by 256
           then bring the value to the 16-bit scale: bytes 00 00 80 give -2147483648, then
           -8388608, then -32768. */
        int32_t v = (int32_t)((uint32_t)p[0] << 8 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 24);
        out[i] = (float)(v / 256) / 256.0f;
        break;
      }
      default: {
        const uint8_t* p = pcm + 4 * (size_t)i;
        int32_t v = (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
        /* A full-scale sample of 2147483647 gives just under 32768. */
        out[i] = (float)((double)v / 65536.0);
        break;
      }
    }
  }
}

void ps_encode_pcm_frame_2_aac(ps_faac_context* c, const uint8_t* pcm, int64_t length) {
  if (!c) return;
  ps_data_reset(&c->encoded_data);
  if (!pcm || length < 1 || !c->handle || c->max_input_bytes == 0) {
    printf("[E] ps_encode_pcm_frame_2_aac params error\n");
    return;
  }
  const uint64_t sample_bytes = c->config.sample_size / 8;
  const uint64_t total = (uint64_t)length;
  /* Example: 10000 bytes with max_input_bytes 4096 run as chunks of 4096, 4096 and 1808, and the
     output of each chunk is appended in order. */
  for (uint64_t offset = 0; offset < total;) {
    const uint64_t chunk = total - offset < c->max_input_bytes ? total - offset : c->max_input_bytes;
    /* Whole samples only; a chunk shorter than the encoder's frame is padded with silence. */
    const unsigned int samples = (unsigned int)(chunk / sample_bytes);
    /* A final chunk shorter than one sample ends the loop unencoded, e.g. the last byte of 4097
       bytes of 16-bit PCM. A partial sample at the end of a longer chunk is skipped by the offset
       step. */
    if (samples == 0) break;
    /* 16-bit input goes to faac as the caller's bytes, through the int32_t pointer faac's
       interface takes. */
    int32_t* input = (int32_t*)(uintptr_t)(pcm + offset);
    if (c->float_samples) {
      to_floats(pcm + offset, c->config.sample_size, samples, c->float_samples);
      input = (int32_t*)c->float_samples;
    }
    int n = faacEncEncode(c->handle, input, samples, c->output_buffer, (unsigned int)c->max_output_bytes);
    if (n > 0) ps_data_write_bytes(&c->encoded_data, c->output_buffer, (uint32_t)n);
    offset += chunk;
  }
}

uint32_t ps_aac_adts_frame_length(const uint8_t* bytes, uint32_t count, uint32_t* header_size) {
  if (!bytes || count < 7) return 0;
  /* The mask keeps the sync bits and the two layer bits and ignores the MPEG version bit and the
     CRC flag. */
  if (bytes[0] != 0xff || (bytes[1] & 0xf6) != 0xf0) return 0; /* sync word, layer 0 */
  const uint32_t header = (bytes[1] & 1) ? 7 : 9;              /* 9 with a CRC */
  /* The 13-bit frame length spans bytes 3 to 5 and includes the header: bytes[3]&3 = 0, bytes[4] =
     0x20 and bytes[5] = 0x1f give 256. */
  const uint32_t length = (uint32_t)(bytes[3] & 3) << 11 | (uint32_t)bytes[4] << 3 | (uint32_t)bytes[5] >> 5;
  if (length < header || length > count) return 0;
  if (header_size) *header_size = header;
  return length;
}

ps_faac_config* ps_faac_alloc_config(void) { return PS_ALLOC(sizeof(ps_faac_config)); }

void ps_faac_free_config(ps_faac_config** config) {
  if (!config || !*config) return;
  PS_FREE(*config);
  *config = NULL;
}
