/*
 * Pushes FLV tags over one module-wide RTMP connection; ps_streamer_open must succeed before any
 * send. Each send serialises its tag into s_out_buf, frees the tag, and flushes the buffer when
 * the context has a handle. Tags queued while disconnected therefore go out with a later send.
 * Sequence headers are also kept serialised. After any connected-to-opened transition beyond the
 * first, they are marked due and put ahead of the buffered tags on the next connected send.
 * ps_streamer_close releases all of this state so that open can run again.
 */
#include "pushstream/ps_streamer.h"

#include <stdbool.h>
#include <stdio.h>
#include <string.h>

#include "pushstream/ps_data.h"
#include "pushstream/ps_debug_alloc.h"

static ps_rtmp_context* s_rtmp_ctx;
static ps_data* s_out_buf;
static ps_rtmp_state_changed_func s_state_callback;
static char* s_url;
/* The last sequence-header tags sent, serialised: a new connection after a reconnect starts with
 * them again, since a server or player joining there has no other way to learn the codecs. */
static ps_data* s_video_header;
static ps_data* s_audio_header;
/* s_was_opened is set by the first connected-to-opened transition. s_headers_due stays true after
   each later transition until the kept headers are put in front. */
static bool s_was_opened;
static bool s_headers_due;

static void ps_streamer_close_rtmp(void) {
  ps_rtmp_close(s_rtmp_ctx);
  printf("[d] closed rtmp context\n");
}

/* error_open closes the connection but keeps the context, so ps_streamer_close is still needed.
   The user callback runs last and sees the flags already updated. */
static void ps_streamer_state_changed(ps_rtmp_state old_state, ps_rtmp_state new_state) {
  if (new_state == ps_rtmp_state_error_open) ps_streamer_close_rtmp();
  if (new_state == ps_rtmp_state_opened && old_state == ps_rtmp_state_connected) {
    if (s_was_opened) s_headers_due = true;
    s_was_opened = true;
  }
  if (s_state_callback) s_state_callback(old_state, new_state);
}

/* Picks the typed struct so its payload buffers are freed as well. An unknown type frees only the
   header struct. */
static void free_tag(ps_flv_tag* tag) {
  switch (tag->tag_type) {
    case PS_FLV_TAG_SCRIPT: {
      ps_flv_script_tag* t = tag->tag_body ? tag->tag_body : (void*)tag;
      ps_flv_free_script_tag(&t);
      break;
    }
    case PS_FLV_TAG_VIDEO: {
      ps_flv_video_tag* t = tag->tag_body ? tag->tag_body : (void*)tag;
      ps_flv_free_video_tag(&t);
      break;
    }
    case PS_FLV_TAG_AUDIO: {
      ps_flv_audio_tag* t = tag->tag_body ? tag->tag_body : (void*)tag;
      ps_flv_free_audio_tag(&t);
      break;
    }
    default: PS_FREE(tag); break;
  }
}

/* Puts the kept sequence headers in front of what the output buffer holds. */
static void put_headers_first(void) {
  /* The order is video header, audio header, then pending data. With neither header kept, the
     buffer is left untouched. */
  ps_data* joined = NULL;
  if (s_video_header) ps_data_write_bytes(&joined, s_video_header->bytes, s_video_header->size);
  if (s_audio_header) ps_data_write_bytes(&joined, s_audio_header->bytes, s_audio_header->size);
  if (!joined) return;
  if (s_out_buf && s_out_buf->size) ps_data_write_bytes(&joined, s_out_buf->bytes, s_out_buf->size);
  ps_data_free(&s_out_buf);
  s_out_buf = joined;
}

/* Replaces the previous copy with the whole serialised tag, including header and trailer. This
   must happen before the tag is freed. */
static void keep_header(ps_data** kept, ps_flv_tag* tag) {
  ps_data_free(kept);
  ps_flv_write_tag(kept, tag);
}

static void ps_streamer_send_flv_tag(ps_flv_tag* tag, bool sequence_header) {
  /* Connected here means the context has a handle. This is not the ps_rtmp_is_connected check. */
  const bool connected = s_rtmp_ctx && s_rtmp_ctx->handle;
  if (tag) {
    /* The cap applies only while disconnected, and the reset discards everything buffered, not
       just the oldest tags. */
    if (!connected && s_out_buf && s_out_buf->size >= PS_STREAMER_MAX_PENDING_BYTES) {
      /* Nothing is being sent: keep the newest tags rather than every tag. */
      printf("[w] ps_streamer dropped %u bytes of tags waiting for a connection\n", s_out_buf->size);
      ps_data_reset(&s_out_buf);
    }
    if (sequence_header) {
      /* Any non-video tag is kept as the audio header. */
      keep_header(tag->tag_type == PS_FLV_TAG_VIDEO ? &s_video_header : &s_audio_header, tag);
    }
    /* A new sequence header that is due anyway goes out once, with the other kept one. */
    if (!(sequence_header && connected && s_headers_due)) ps_flv_write_tag(&s_out_buf, tag);
    /* The tag is freed on every path, so callers must not touch it after sending. */
    free_tag(tag);
  }
  /* With a NULL tag, the call only puts due headers in front and flushes. */
  if (connected && s_headers_due) {
    s_headers_due = false;
    put_headers_first();
  }
  /* The whole buffer goes in one write and is emptied afterwards. The result of ps_rtmp_write is
     not checked. */
  if (connected && s_out_buf && s_out_buf->size > 0) {
    ps_rtmp_write(s_rtmp_ctx, s_out_buf->bytes, s_out_buf->size);
    ps_data_reset(&s_out_buf);
  }
}

/* Returns -1 when a context already exists. A leftover buffer is reused with its contents. The URL
   is copied into a buffer one byte longer than its characters. The result is that of ps_rtmp_open. */
int ps_streamer_open(const char* url, ps_rtmp_state_changed_func callback) {
  if (s_rtmp_ctx) {
    printf("[E] ps_streamer_open_rtmp s_rtmp_ctx is already open\n");
    return -1;
  }
  if (s_out_buf) {
    printf("[E] ps_streamer_open_encoder s_out_buf is already exist\n");
  } else {
    s_out_buf = ps_data_alloc(0);
  }
  s_state_callback = callback;
  size_t len = url ? strlen(url) : 0;
  s_url = PS_ALLOC(len + 1);
  if (len) memcpy(s_url, url, len);
  s_was_opened = false;
  s_headers_due = false;
  s_rtmp_ctx = ps_rtmp_alloc(s_url, ps_streamer_state_changed);
  return ps_rtmp_open(s_rtmp_ctx);
}

/* The connection is closed before the context is freed. The kept headers and the flags are cleared
   so that a later open starts fresh. */
void ps_streamer_close(void) {
  if (!s_rtmp_ctx) {
    printf("[E] ps_streamer_close s_rtmp_ctx is NULL\n");
    return;
  }
  ps_streamer_close_rtmp();
  ps_rtmp_free(&s_rtmp_ctx);
  s_state_callback = NULL;
  PS_FREE(s_url);
  s_url = NULL;
  ps_data_free(&s_video_header);
  ps_data_free(&s_audio_header);
  s_was_opened = false;
  s_headers_due = false;
  if (s_out_buf) {
    ps_data_free(&s_out_buf);
  } else {
    printf("[E] ps_streamer_open_encoder s_out_buf is already free\n");
  }
}

bool ps_streamer_is_connected(void) { return s_rtmp_ctx && ps_rtmp_is_connected(s_rtmp_ctx); }

/* Without a context, the tag is still freed, so ownership passes to the streamer either way. */
static void send_or_drop(ps_flv_tag* tag, const char* error_line, bool sequence_header) {
  if (!s_rtmp_ctx) {
    printf("%s\n", error_line);
    if (tag) free_tag(tag);
    return;
  }
  ps_streamer_send_flv_tag(tag, sequence_header);
}

/* Only the two sequence-header senders pass true, making their tags the ones kept for reconnects. */
void ps_streamer_send_video_sps_pps_tag(ps_flv_video_tag* tag) {
  send_or_drop(tag ? &tag->common : NULL, "[E] ps_streamer_send_video_sps_pps_tag when rtmp is not valid", true);
}

void ps_streamer_send_audio_specific_config_tag(ps_flv_audio_tag* tag) {
  send_or_drop(tag ? &tag->common : NULL, "[E] ps_streamer_send_audio_specific_config_tag when rtmp is not valid",
               true);
}

void ps_streamer_send_video_data(ps_flv_video_tag* tag) {
  send_or_drop(tag ? &tag->common : NULL, "[E] ps_streamer_send_video_data s_rtmp_ctx is NULL", false);
}

void ps_streamer_send_audio_data(ps_flv_audio_tag* tag) {
  send_or_drop(tag ? &tag->common : NULL, "[E] ps_streamer_send_audio_data s_rtmp_ctx is NULL", false);
}
