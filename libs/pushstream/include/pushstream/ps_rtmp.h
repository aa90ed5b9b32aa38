/* One RTMP publishing connection over librtmp, with its state machine.
 *
 * Every state change calls the state-changed callback synchronously; a callback may itself close
 * the context or set its state.  Failed writes are counted, and a write that fails after five
 * counted failures closes and reopens the connection within that write. */
#ifndef PUSHSTREAM_PS_RTMP_H
#define PUSHSTREAM_PS_RTMP_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ps_rtmp_state {
  ps_rtmp_state_idle = 0,
  ps_rtmp_state_connecting = 1,
  ps_rtmp_state_connected = 2,
  ps_rtmp_state_opened = 3,
  ps_rtmp_state_closed = 4,
  ps_rtmp_state_error_write = 5,
  ps_rtmp_state_error_open = 6,
  ps_rtmp_state_error_net = 7,
} ps_rtmp_state;

typedef void (*ps_rtmp_state_changed_func)(ps_rtmp_state old_state, ps_rtmp_state new_state);

struct RTMP;

#define PS_RTMP_URL_MAX 255

typedef struct ps_rtmp_context {
  char rtmp_url[PS_RTMP_URL_MAX + 1];
  struct RTMP* handle; /* null while closed; owned */
  uint8_t max_reconnect_count;
  uint8_t reconnect_count;
  ps_rtmp_state state;
  ps_rtmp_state_changed_func state_changed;
  /* librtmp keeps pointers into the URL it was set up with and edits it, so every open works
     * on its own copy that lives as long as the handle. */
  char setup_url[PS_RTMP_URL_MAX + 1];
} ps_rtmp_context;

const char* ps_rtmp_state_description(ps_rtmp_state state);
void ps_rtmp_init(ps_rtmp_context* context, const char* url, ps_rtmp_state_changed_func callback);
ps_rtmp_context* ps_rtmp_alloc(const char* url, ps_rtmp_state_changed_func callback);
void ps_rtmp_free(ps_rtmp_context** context);
bool ps_rtmp_is_connected(ps_rtmp_context* context);
/* 1 connected and publishing, 0 refused or failed. */
int ps_rtmp_open(ps_rtmp_context* context);
/* Always 1. */
int ps_rtmp_close(ps_rtmp_context* context);
/* FLV tag bytes; librtmp's result, or 0 without a connection. */
int ps_rtmp_write(ps_rtmp_context* context, const void* bytes, uint32_t length);
void ps_rtmp_set_state(ps_rtmp_context* context, ps_rtmp_state state);
uint32_t ps_rtmp_time(void);

#ifdef __cplusplus
}
#endif

#endif
