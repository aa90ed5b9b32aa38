#include "pushstream/ps_faac.h"

#include <faac.h>
#include <stdio.h>
#include <stdlib.h>

#include "pushstream/ps_debug_alloc.h"

static unsigned int input_format_for(uint32_t sample_size) {
    switch (sample_size) {
    case 16:
        return FAAC_INPUT_16BIT;
    case 24:
        return FAAC_INPUT_24BIT;
    case 32:
        return FAAC_INPUT_32BIT;
    default:
        return FAAC_INPUT_FLOAT;
    }
}

ps_faac_context *ps_faac_open(ps_faac_config config) {
    ps_faac_context *c = PS_ALLOC(sizeof(*c));
    c->config = config;
    unsigned long input_samples = 0, max_output = 0;
    c->handle = faacEncOpen(config.sample_rate, config.channel_count, &input_samples, &max_output);
    c->input_samples = input_samples;
    c->max_output_bytes = max_output;
    c->max_input_bytes = (uint64_t)config.sample_size * input_samples / 8;
    if (!c->handle) {
        printf("[E] aac handler open failed\n");
    } else {
        c->output_buffer = PS_ALLOC(max_output ? max_output : 1);
        faacEncConfigurationPtr cfg = faacEncGetCurrentConfiguration(c->handle);
        cfg->inputFormat = input_format_for(config.sample_size);
        cfg->aacObjectType = LOW;
        cfg->allowMidside = 0;
        cfg->mpegVersion = MPEG4;
        cfg->useTns = 1;
        if (config.bitrate != 0 && config.channel_count != 0) {
            cfg->bitRate = config.bitrate / config.channel_count;
        }
        faacEncSetConfiguration(c->handle, cfg);

        unsigned char *info = NULL;
        unsigned long info_size = 0;
        if (faacEncGetDecoderSpecificInfo(c->handle, &info, &info_size) == 0 && info && info_size > 0 &&
            info_size <= UINT32_MAX) {
            ps_data_write_bytes(&c->audio_specific_config, info, (uint32_t)info_size);
        }
        free(info); /* handed over by the library */
    }
    c->encoded_data = ps_data_alloc(0);
    return c;
}

void ps_faac_close(ps_faac_context **context) {
    if (!context || !*context) return;
    ps_faac_context *c = *context;
    PS_FREE(c->output_buffer);
    if (c->handle) faacEncClose(c->handle);
    ps_data_free(&c->encoded_data);
    ps_data_free(&c->audio_specific_config);
    PS_FREE(c);
    *context = NULL;
}

void ps_encode_pcm_frame_2_aac(ps_faac_context *c, const uint8_t *pcm, int64_t length) {
    if (!c) return;
    ps_data_reset(&c->encoded_data);
    if (!pcm || length < 1 || !c->handle || c->config.sample_size == 0 || c->max_input_bytes == 0) {
        printf("[E] ps_encode_pcm_frame_2_aac params error\n");
        return;
    }
    uint64_t total = (uint64_t)length;
    uint64_t offset = 0;
    do {
        uint64_t chunk = total - offset < c->max_input_bytes ? total - offset : c->max_input_bytes;
        unsigned int samples = (unsigned int)(chunk * 8 / c->config.sample_size);
        int n = faacEncEncode(c->handle, (int32_t *)(uintptr_t)(pcm + offset), samples, c->output_buffer,
                              (unsigned int)c->max_output_bytes);
        if (n > 0) ps_data_write_bytes(&c->encoded_data, c->output_buffer, (uint32_t)n);
        offset += chunk;
    } while (offset + c->max_input_bytes < total);
}

ps_faac_config *ps_faac_alloc_config(void) { return PS_ALLOC(sizeof(ps_faac_config)); }

void ps_faac_free_config(ps_faac_config **config) {
    if (!config || !*config) return;
    PS_FREE(*config);
    *config = NULL;
}
