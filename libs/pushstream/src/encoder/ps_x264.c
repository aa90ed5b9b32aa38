/*
 * Wraps x264. Open refuses RGB-type input and sets up the encoder: fast/zerolatency preset,
 * constant quantiser, main profile and length-prefixed NAL units. It allocates an input picture
 * whose width is padded to 16 and builds the AVC sequence header from the SPS and PPS. Encode
 * points the picture's planes at the caller's frame, encodes, restores the picture's own planes,
 * and concatenates the NAL units into encoded_data. Close restores the planes and frees
 * everything.
 */
#include "pushstream/ps_x264.h"

#include <stdio.h>
#include <string.h>

#include "pushstream/ps_debug_alloc.h"

static int library_csp(uint32_t format) {
  switch (format) {
    case PS_X264_FORMAT_NV12: return X264_CSP_NV12;
    case PS_X264_FORMAT_BGR: return X264_CSP_BGR;
    case PS_X264_FORMAT_BGRA: return X264_CSP_BGRA;
    case PS_X264_FORMAT_RGB: return X264_CSP_RGB;
    default: return X264_CSP_I420;
  }
}

/* Rounds the width up to a multiple of 16: 100 gives 112 and 1920 stays 1920. */
static uint32_t width16(const ps_x264_config* c) { return (c->width + 15u) & ~15u; }

uint64_t ps_x264_frame_size(const ps_x264_config* c) {
  uint64_t area = (uint64_t)width16(c) * c->height;
  switch (c->input_data_format) {
    case PS_X264_FORMAT_BGR:
    case PS_X264_FORMAT_RGB: return area * 3;
    case PS_X264_FORMAT_BGRA: return area * 4;
    /* The height is not padded: for 640x480, I420 and NV12 both come to 307200 + 153600 = 460800
       bytes. */
    case PS_X264_FORMAT_NV12: return area + area / 2;
    default: return area + area / 4 * 2;
  }
}

ps_data* ps_x264_build_avc_sequence_header(const uint8_t* sps, uint32_t sps_length, const uint8_t* pps,
                                           uint32_t pps_length) {
  /* Configuration version 1, then the profile, compatibility and level bytes the SPS carries
     * right after its NAL header (baseline 3.0 when there is no SPS to take them from), 4-byte
     * NAL lengths and one SPS. */
  uint8_t head[] = {0x01, 0x42, 0x00, 0x1e, 0xff, 0xe1};
  if (sps && sps_length >= 4) memcpy(head + 1, sps + 1, 3);
  /* After the head come the SPS length, the SPS, a PPS count of 1, the PPS length and the PPS; an
     empty SPS or PPS is written as a zero length with no bytes. */
  ps_data* d = ps_data_alloc(0);
  ps_data_writer.write_bytes(&d, head, sizeof head);
  ps_data_writer.write_uint16(&d, (uint16_t)sps_length);
  if (sps_length) ps_data_writer.write_bytes(&d, sps, sps_length);
  ps_data_writer.write_uint8(&d, 1);
  ps_data_writer.write_uint16(&d, (uint16_t)pps_length);
  if (pps_length) ps_data_writer.write_bytes(&d, pps, pps_length);
  return d;
}

static void collect_nals(ps_x264_context* c, ps_data** out) {
  ps_data_reset(out);
  for (int i = 0; i < c->nal_count; i++) {
    /* With b_annexb at 0, each payload already starts with its 4-byte length, so the concatenation
       is the length-prefixed stream an FLV AVC packet carries. */
    if (c->nals[i].i_payload > 0) ps_data_write_bytes(out, c->nals[i].p_payload, (uint32_t)c->nals[i].i_payload);
  }
}

ps_x264_context* ps_x264_open(ps_x264_config config) {
  /* The encoder keeps the main profile, which takes 4:2:0 pictures only: opened on RGB input it
     * would report itself valid and then encode nothing. */
  if (config.input_data_format == PS_X264_FORMAT_BGR || config.input_data_format == PS_X264_FORMAT_BGRA ||
      config.input_data_format == PS_X264_FORMAT_RGB) {
    printf("[E] ps_x264_open input data format %u is not supported\n", (unsigned)config.input_data_format);
    /* Only this refusal returns NULL; later failures still return a context. */
    return NULL;
  }
  ps_x264_context* c = PS_ALLOC(sizeof(*c));
  /* 0 selects I420, the same layout library_csp falls back to. */
  if (config.input_data_format == 0) config.input_data_format = PS_X264_FORMAT_I420;
  c->config = config;

  x264_param_t param;
  x264_param_default(&param);
  x264_param_default_preset(&param, "fast", "zerolatency");
  param.i_width = (int)config.width;
  param.i_height = (int)config.height;
  param.i_frame_total = 0;
  /* A key frame every two seconds; 0 would make every frame a key frame carrying the
     * sequence headers again. */
  if (config.fps) param.i_keyint_max = (int)(2 * config.fps);
  param.i_log_level = X264_LOG_NONE;
  param.rc.i_rc_method = X264_RC_CQP;
  /* This x264 leaves the constant quantiser unset (and then refuses to open with a profile);
     * use its long-standing default. */
  if (param.rc.i_qp_constant < 0) param.rc.i_qp_constant = 23;
  param.rc.i_bitrate = (int)(config.bitrate / 1000);
  /* The VBV cap and buffer are both 1.2 times the bitrate in kbit/s: 2000000 gives 2400. */
  param.rc.i_vbv_max_bitrate = (int)(config.bitrate * 1.2 / 1000);
  param.rc.i_vbv_buffer_size = (int)(config.bitrate * 1.2 / 1000);
  param.i_fps_num = config.fps;
  param.i_fps_den = 1;
  param.i_timebase_num = 1;
  param.i_timebase_den = config.fps;
  /* FLV carries NAL units behind 4-byte big-endian lengths, not Annex B start codes. */
  param.b_annexb = 0;
  for (int i = 0; x264_profile_names[i]; i++) printf("x264_profile_names[%d] = %s\n", i, x264_profile_names[i]);
  x264_param_apply_profile(&param, "main");
  c->handle = x264_encoder_open(&param);
  /* A failed open still returns a context. Its headers are skipped, and the sequence header falls
     back to the baseline 3.0 bytes with an empty SPS and PPS. */
  if (!c->handle) printf("[E] x264_handler open error\n");

  const uint32_t w16 = width16(&config);
  const int csp = library_csp(config.input_data_format);
  x264_picture_init(&c->pic_in);
  /* The picture is allocated at the padded width, matching the strides set below and the plane
     offsets that ps_x264_encode_frame uses. */
  x264_picture_alloc(&c->pic_in, csp, (int)w16, (int)config.height);
  c->pic_in.img.i_csp = csp;
  switch (config.input_data_format) {
    case PS_X264_FORMAT_NV12:
      c->pic_in.img.i_plane = 2;
      c->pic_in.img.i_stride[0] = c->pic_in.img.i_stride[1] = (int)w16;
      break;
    case PS_X264_FORMAT_BGR:
    case PS_X264_FORMAT_RGB:
      c->pic_in.img.i_plane = 1;
      c->pic_in.img.i_stride[0] = (int)(3 * w16);
      break;
    case PS_X264_FORMAT_BGRA:
      c->pic_in.img.i_plane = 1;
      c->pic_in.img.i_stride[0] = (int)(4 * w16);
      break;
    default:
      c->pic_in.img.i_plane = 3;
      c->pic_in.img.i_stride[0] = (int)w16;
      c->pic_in.img.i_stride[1] = c->pic_in.img.i_stride[2] = (int)(w16 / 2);
      break;
  }
  /* The allocated buffers are kept so that they can be put back after encode points the planes at
     the caller's frame. x264_picture_clean then frees these buffers, not the caller's memory. */
  for (int i = 0; i < 4; i++) c->own_planes[i] = c->pic_in.img.plane[i];
  x264_picture_init(&c->pic_out);
  c->encoded_data = ps_data_alloc(0);
  c->sequence_header = ps_data_alloc(0);

  const uint8_t *sps = NULL, *pps = NULL;
  uint32_t sps_length = 0, pps_length = 0;
  if (c->handle && x264_encoder_headers(c->handle, &c->nals, &c->nal_count) >= 0) {
    for (int i = 0; i < c->nal_count; i++) {
      const x264_nal_t* nal = &c->nals[i];
      /* The 4-byte length prefix is left out of the SPS and PPS that go into the record. The
         pointers stay inside x264's NAL buffer and are used before the next x264 call. */
      if (nal->i_payload <= 4) continue;
      if (nal->i_type == NAL_SPS) {
        sps = nal->p_payload + 4;
        sps_length = (uint32_t)nal->i_payload - 4;
      } else if (nal->i_type == NAL_PPS) {
        pps = nal->p_payload + 4;
        pps_length = (uint32_t)nal->i_payload - 4;
      }
    }
  }
  ps_data* record = ps_x264_build_avc_sequence_header(sps, sps_length, pps, pps_length);
  ps_data_write_bytes(&c->sequence_header, record->bytes, record->size);
  ps_data_free(&record);
  return c;
}

void ps_x264_close(ps_x264_context** context) {
  if (!context || !*context) return;
  ps_x264_context* c = *context;
  for (int i = 0; i < 4; i++) c->pic_in.img.plane[i] = c->own_planes[i];
  x264_picture_clean(&c->pic_in);
  ps_data_free(&c->encoded_data);
  ps_data_free(&c->sequence_header);
  if (c->handle) x264_encoder_close(c->handle);
  PS_FREE(c);
  *context = NULL;
}

void ps_x264_encode_frame(ps_x264_context* c, const uint8_t* frame, int64_t length) {
  if (!c) return;
  if (frame && length >= 1) {
    /* Frames shorter than the padded size are refused, leaving encoded_data empty, since x264
       reads whole planes from the offsets below. */
    if (!c->handle || (uint64_t)length < ps_x264_frame_size(&c->config)) {
      printf("[E] ps_x264_encode_frame frame of %lld bytes refused\n", (long long)length);
      ps_data_reset(&c->encoded_data);
      c->encoded_data->size = c->encoded_data->position = 0;
      return;
    }
    const uint64_t area = (uint64_t)width16(&c->config) * c->config.height;
    uint8_t* f = (uint8_t*)(uintptr_t)frame; /* x264 reads the planes only */
    c->pic_in.img.plane[0] = f;
    switch (c->config.input_data_format) {
      case PS_X264_FORMAT_BGR:
      case PS_X264_FORMAT_RGB:
      case PS_X264_FORMAT_BGRA: break;
      case PS_X264_FORMAT_NV12: c->pic_in.img.plane[1] = f + area; break;
      default:
        c->pic_in.img.plane[1] = f + area;
        /* The I420 planes follow each other: for 640x480, U starts at 307200 and V at 307200*5/4 =
           384000. */
        c->pic_in.img.plane[2] = f + area * 5 / 4;
        break;
    }
    x264_encoder_encode(c->handle, &c->nals, &c->nal_count, &c->pic_in, &c->pic_out);
    /* pts rises by one per submitted frame, in the 1/fps timebase set at open. */
    c->pic_in.i_pts++;
    /* Give the picture its own storage back, so that closing releases it. */
    for (int i = 0; i < 4; i++) c->pic_in.img.plane[i] = c->own_planes[i];
  }
  /* encoded_data is rebuilt from the NAL units of the latest x264 call. */
  collect_nals(c, &c->encoded_data);
}

ps_x264_config* ps_x264_alloc_config(void) { return PS_ALLOC(sizeof(ps_x264_config)); }

void ps_x264_free_config(ps_x264_config** config) {
  if (!config || !*config) return;
  PS_FREE(*config);
  *config = NULL;
}
