#include "pushstream/ps_rtmp.h"

#include <librtmp/rtmp.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "pushstream/ps_debug_alloc.h"

#define PS_RTMP_OUT_CHUNK_SIZE 4096u
/* Seconds a write may wait for the server to take bytes before it fails. */
#define PS_RTMP_SEND_TIMEOUT_SECONDS 3

static const char* const state_names[] = {
    "ps_rtmp_state_idle",   "ps_rtmp_state_connecting",  "ps_rtmp_state_connected",  "ps_rtmp_state_opened",
    "ps_rtmp_state_closed", "ps_rtmp_state_error_write", "ps_rtmp_state_error_open", "ps_rtmp_state_error_net",
};

const char* ps_rtmp_state_description(ps_rtmp_state state) {
  int v = (int)state;
  if (v < 1 || v > 7) return state_names[0];
  return state_names[v];
}

static bool url_length_ok(const char* url) {
  size_t n = url ? strnlen(url, PS_RTMP_URL_MAX + 1) : 0;
  return n >= 1 && n <= PS_RTMP_URL_MAX;
}

void ps_rtmp_init(ps_rtmp_context* context, const char* url, ps_rtmp_state_changed_func callback) {
  if (!context) return;
  context->handle = NULL;
  context->state = ps_rtmp_state_idle;
  memset(context->rtmp_url, 0, sizeof(context->rtmp_url));
  if (url_length_ok(url)) {
    memcpy(context->rtmp_url, url, strlen(url));
  } else {
    printf("[error] when init rtmp_context rtmp_url is error\n");
  }
  context->max_reconnect_count = 5;
  context->reconnect_count = 0;
  context->state_changed = callback;
}

ps_rtmp_context* ps_rtmp_alloc(const char* url, ps_rtmp_state_changed_func callback) {
  ps_rtmp_context* c = PS_ALLOC(sizeof(*c));
  ps_rtmp_init(c, url, callback);
  return c;
}

void ps_rtmp_free(ps_rtmp_context** context) {
  if (!context) return;
  if (*context) {
    if ((*context)->handle) ps_rtmp_close(*context);
    PS_FREE(*context);
  }
  *context = NULL;
}

bool ps_rtmp_is_connected(ps_rtmp_context* context) { return context && context->handle; }

static void notify(ps_rtmp_context* c, ps_rtmp_state old_state, ps_rtmp_state new_state) {
  if (c->state_changed) c->state_changed(old_state, new_state);
}

/* Moves to idle (with its callback) unless already there; the reconnect count restarts. */
static void back_to_idle(ps_rtmp_context* c) {
  if (c->state == ps_rtmp_state_idle) return;
  ps_rtmp_state cur = c->state;
  c->state = ps_rtmp_state_idle;
  notify(c, cur, ps_rtmp_state_idle);
  c->reconnect_count = 0;
}

void ps_rtmp_set_state(ps_rtmp_context* c, ps_rtmp_state state) {
  if (!c || c->state == state) return;
  ps_rtmp_state old = c->state;
  c->state = state;
  notify(c, old, state);
  switch (state) {
    case ps_rtmp_state_idle: c->reconnect_count = 0; break;
    case ps_rtmp_state_connected:
      if (c->state != ps_rtmp_state_opened) {
        ps_rtmp_state cur = c->state;
        c->state = ps_rtmp_state_opened;
        notify(c, cur, ps_rtmp_state_opened);
      }
      break;
    case ps_rtmp_state_closed:
    case ps_rtmp_state_error_net: back_to_idle(c); break;
    case ps_rtmp_state_error_write:
      ps_rtmp_set_state(c, old);
      if (c->reconnect_count >= c->max_reconnect_count) {
        ps_rtmp_close(c);
        ps_rtmp_open(c);
      } else {
        c->reconnect_count++;
      }
      break;
    case ps_rtmp_state_error_open:
      back_to_idle(c);
      if (c->state != ps_rtmp_state_error_net) ps_rtmp_set_state(c, ps_rtmp_state_error_net);
      break;
    default: break;
  }
}

/* The publishing address carries the stream key in its path (and may carry credentials before
 * its host): the line names only its scheme and host, "rtmp://host". An address without a
 * scheme names nothing. */
static void print_url_error(const char* url) {
  const char* sep = url ? strstr(url, "://") : NULL;
  if (!sep) {
    printf("[error ] ps rtmp setup url = \n");
    printf("\n");
    return;
  }
  const char* authority = sep + 3;
  size_t authority_len = strcspn(authority, "/?#");
  /* Credentials end at the last '@' of the authority. */
  for (size_t i = authority_len; i > 0; i--) {
    if (authority[i - 1] == '@') {
      authority += i;
      authority_len -= i;
      break;
    }
  }
  size_t host_len;
  if (authority_len > 0 && authority[0] == '[') {
    const char* close = memchr(authority, ']', authority_len);
    host_len = close ? (size_t)(close - authority) + 1 : authority_len;
  } else {
    const char* colon = memchr(authority, ':', authority_len);
    host_len = colon ? (size_t)(colon - authority) : authority_len;
  }
  printf("[error ] ps rtmp setup url = %.*s://%.*s\n", (int)(sep - url), url, (int)host_len, authority);
  printf("\n");
}

/* librtmp sends every chunk with a write of its own and keeps the protocol's initial 128-byte
 * chunks: announce larger ones, so that a video frame costs a few writes rather than hundreds. */
static void send_chunk_size(RTMP* r) {
  char buf[RTMP_MAX_HEADER_SIZE + 4];
  RTMPPacket packet;
  memset(&packet, 0, sizeof packet);
  packet.m_nChannel = 0x02; /* protocol control */
  packet.m_headerType = RTMP_PACKET_SIZE_LARGE;
  packet.m_packetType = RTMP_PACKET_TYPE_CHUNK_SIZE;
  packet.m_body = buf + RTMP_MAX_HEADER_SIZE;
  packet.m_nBodySize = 4;
  const uint32_t size = PS_RTMP_OUT_CHUNK_SIZE;
  packet.m_body[0] = (char)(size >> 24);
  packet.m_body[1] = (char)(size >> 16);
  packet.m_body[2] = (char)(size >> 8);
  packet.m_body[3] = (char)size;
  if (RTMP_SendPacket(r, &packet, FALSE)) r->m_outChunkSize = (int)size;
}

/* librtmp's time-out covers receiving only: a server that stops reading while keeping the
 * connection open would hold a write in send() for ever. A send time-out on the socket makes such
 * a write fail, into the write-error and reconnect path. */
static int set_send_timeout(RTMP* r) {
  struct timeval tv;
  tv.tv_sec = PS_RTMP_SEND_TIMEOUT_SECONDS;
  tv.tv_usec = 0;
  return setsockopt(RTMP_Socket(r), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

int ps_rtmp_open(ps_rtmp_context* c) {
  if (!c || c->handle || c->state != ps_rtmp_state_idle) {
    printf("[error] static_ps_rtmp is in use\n");
    return 0;
  }
  if (!url_length_ok(c->rtmp_url)) {
    print_url_error(c->rtmp_url);
    return 0;
  }
  c->state = ps_rtmp_state_connecting;
  notify(c, ps_rtmp_state_idle, ps_rtmp_state_connecting);

  c->handle = RTMP_Alloc();
  if (c->handle) {
    RTMP_Init(c->handle);
    c->handle->Link.timeout = 1;
    memcpy(c->setup_url, c->rtmp_url, sizeof(c->setup_url));
    if (!RTMP_SetupURL(c->handle, c->setup_url)) {
      print_url_error(c->rtmp_url);
    } else {
      RTMP_EnableWrite(c->handle);
      RTMP_SetBufferMS(c->handle, 3000);
      if (RTMP_Connect(c->handle, NULL) && set_send_timeout(c->handle) && RTMP_ConnectStream(c->handle, 0)) {
        send_chunk_size(c->handle);
        ps_rtmp_set_state(c, ps_rtmp_state_connected);
        return 1;
      }
    }
  }
  ps_rtmp_close(c);
  ps_rtmp_set_state(c, ps_rtmp_state_error_open);
  return 0;
}

int ps_rtmp_close(ps_rtmp_context* c) {
  printf("ps rtmp closing.......\n\n");
  if (c && c->handle) {
    signal(SIGPIPE, SIG_IGN);
    RTMP_Close(c->handle);
    RTMP_Free(c->handle);
    c->handle = NULL;
    printf("ps rtmp closed.......\n\n");
    ps_rtmp_set_state(c, ps_rtmp_state_closed);
  }
  return 1;
}

int ps_rtmp_write(ps_rtmp_context* c, const void* bytes, uint32_t length) {
  if (!c || !c->handle) {
    printf("[error] ps rtmp writing but rtmp is not open\n");
    return 0;
  }
  if (length > INT_MAX) return 0;
  signal(SIGPIPE, SIG_IGN);
  int result = RTMP_Write(c->handle, (const char*)bytes, (int)length);
  if (result <= 0) ps_rtmp_set_state(c, ps_rtmp_state_error_write);
  return result;
}

uint32_t ps_rtmp_time(void) { return RTMP_GetTime(); }
