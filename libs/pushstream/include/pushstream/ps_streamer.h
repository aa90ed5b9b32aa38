/* Publishing front end: one streamer per process.  Tags handed to it are serialised into one
 * reusable output buffer and written to the RTMP connection; every tag given is consumed (freed),
 * sent or not.  All calls come from one thread; connection state changes reach the host's
 * callback in order, inside the call that caused them.
 *
 * Tags given while there is no connection wait in the buffer, at most
 * PS_STREAMER_MAX_PENDING_BYTES of them: past that the waiting ones are dropped.  After the
 * connection has reconnected by itself, the last sequence headers given go out again in front of
 * the next tag. */
#ifndef PUSHSTREAM_PS_STREAMER_H
#define PUSHSTREAM_PS_STREAMER_H

#include <stdbool.h>

#include "pushstream/ps_encode_flv.h"
#include "pushstream/ps_rtmp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PS_STREAMER_MAX_PENDING_BYTES (4u * 1024u * 1024u)

/* -1 already open; otherwise 1 connected and publishing, 0 failed (the streamer stays open
 * until ps_streamer_close). */
int ps_streamer_open(const char* url, ps_rtmp_state_changed_func callback);
void ps_streamer_close(void);
bool ps_streamer_is_connected(void);
void ps_streamer_send_video_sps_pps_tag(ps_flv_video_tag* tag);
void ps_streamer_send_audio_specific_config_tag(ps_flv_audio_tag* tag);
void ps_streamer_send_video_data(ps_flv_video_tag* tag);
void ps_streamer_send_audio_data(ps_flv_audio_tag* tag);

#ifdef __cplusplus
}
#endif

#endif
