#include "pushstream/ps_sw_faac_encoder.h"

#include <stdio.h>

#include "pushstream/ps_debug_alloc.h"

static ps_faac_config *s_faac_config;
static ps_faac_context *s_faac_ctx;

/* An AAC tag whose sound fields describe the configuration. */
static ps_flv_audio_tag *tag_for(const ps_faac_config *config) {
    ps_flv_audio_tag *t = ps_flv_alloc_audio_tag();
    t->sound_format = 10;
    t->common.body_header_size = 2;
    switch (config->sample_rate) {
    case 5500:
        t->sound_rate = 0;
        break;
    case 11025:
        t->sound_rate = 1;
        break;
    case 22050:
        t->sound_rate = 2;
        break;
    default:
        t->sound_rate = 3;
        break;
    }
    t->sound_size = config->sample_size == 8 ? 0 : 1;
    t->sound_type = config->channel_count == 1 ? 0 : 1;
    return t;
}

void ps_sw_encoder_open_faac_encoder(ps_faac_config *config) {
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

ps_flv_audio_tag *ps_sw_encoder_encode_faac_data(const uint8_t *pcm, int64_t length, uint32_t timestamp) {
    if (!s_faac_ctx) {
        printf("[E] ps_sw_encoder_encode_faac_data when encoder is not inited\n");
        return NULL;
    }
    ps_encode_pcm_frame_2_aac(s_faac_ctx, pcm, length);
    ps_data *encoded = s_faac_ctx->encoded_data;
    if (!encoded || encoded->size < 8) return NULL;

    /* The first 7 bytes are the ADTS header of the first frame. */
    uint32_t payload = encoded->size - 7;
    ps_flv_audio_tag *t = tag_for(s_faac_config);
    t->aac_packet_type = 1;
    t->common.timestamp = timestamp;
    t->frame_data = ps_data_alloc(payload);
    ps_data_write_bytes(&t->frame_data, encoded->bytes + 7, payload);
    t->frame_data->position = 0;
    t->common.tag_size = payload + 2 + PS_FLV_TAG_HEADER_SIZE;
    return t;
}

ps_flv_audio_tag *ps_encoder_create_audio_specific_config_tag(ps_data *config_data, ps_faac_config *config) {
    if (!config) return NULL;
    ps_flv_audio_tag *t = tag_for(config);
    t->aac_packet_type = 0;
    t->config_data = ps_data_copy(config_data);
    t->common.timestamp = 0;
    t->common.tag_size = (config_data ? config_data->size : 0) + 2 + PS_FLV_TAG_HEADER_SIZE;
    return t;
}

ps_flv_audio_tag *ps_sw_encoder_create_faac_specific_config_tag(void) {
    if (!s_faac_ctx) {
        printf("[E] ps_sw_encoder_create_faac_specific_config_tag when audio encoder is not inited\n");
        return NULL;
    }
    return ps_encoder_create_audio_specific_config_tag(s_faac_ctx->audio_specific_config, s_faac_config);
}

int ps_sw_encoder_faac_input_samples(void) {
    return s_faac_ctx ? (int)s_faac_ctx->input_samples : 0;
}

bool ps_sw_faac_encoder_is_valid(void) { return s_faac_ctx != NULL; }
