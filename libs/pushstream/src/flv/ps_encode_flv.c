/*
 * Builds FLV byte streams into a caller-owned ps_data buffer through the ps_data_writer table. The
 * allocators create script, audio and video tags whose common header points back at the typed
 * struct. ps_flv_write_tag writes the tag header, picks the body writer by tag_type and ends with
 * the previous-tag-size field. ps_flv_write_header writes the stream header that goes before the
 * first tag. Writer results are OR-ed together, so a failure in any single write makes the public
 * writers return -1.
 */
#include "pushstream/ps_encode_flv.h"

#include <stdio.h>

#include "pushstream/ps_debug_alloc.h"

/* tag_body points at the struct itself so that writers and freers holding only the common header
   reach the full script tag. Codec ids 7 and 10 are the ids for which the video and audio body
   writers add their extra bytes. */
ps_flv_script_tag* ps_flv_alloc_script_tag(void) {
  ps_flv_script_tag* t = PS_ALLOC(sizeof(*t));
  t->common.tag_type = PS_FLV_TAG_SCRIPT;
  t->common.tag_size = 255;
  t->common.tag_body = t;
  t->videocodecid = 7.0;
  t->audiocodecid = 10.0;
  return t;
}

ps_flv_audio_tag* ps_flv_alloc_audio_tag(void) {
  ps_flv_audio_tag* t = PS_ALLOC(sizeof(*t));
  t->common.tag_type = PS_FLV_TAG_AUDIO;
  t->common.tag_body = t;
  return t;
}

ps_flv_video_tag* ps_flv_alloc_video_tag(void) {
  ps_flv_video_tag* t = PS_ALLOC(sizeof(*t));
  t->common.tag_type = PS_FLV_TAG_VIDEO;
  t->common.tag_body = t;
  return t;
}

/* Safe on a null handle or a null tag. Script tags own no buffers, so only the struct is released. */
void ps_flv_free_script_tag(ps_flv_script_tag** tag) {
  if (!tag || !*tag) return;
  PS_FREE(*tag);
  *tag = NULL;
}

/* Both payload buffers go before the struct. The caller's pointer is then cleared, so a second
   call does nothing. */
void ps_flv_free_audio_tag(ps_flv_audio_tag** tag) {
  if (!tag || !*tag) return;
  ps_data_free(&(*tag)->config_data);
  ps_data_free(&(*tag)->frame_data);
  PS_FREE(*tag);
  *tag = NULL;
}

void ps_flv_free_video_tag(ps_flv_video_tag** tag) {
  if (!tag || !*tag) return;
  ps_data_free(&(*tag)->config_data);
  ps_data_free(&(*tag)->frame_data);
  PS_FREE(*tag);
  *tag = NULL;
}

/* Packet type 1 writes frame_data and 0 writes config_data. Any other type, or a missing buffer,
   writes nothing and still returns 0. */
static int write_payload(ps_data** out, uint32_t packet_type, ps_data* config, ps_data* frame) {
  ps_data* payload = packet_type == 1 ? frame : packet_type == 0 ? config : NULL;
  if (!payload) return 0;
  return ps_data_writer.write_bytes(out, payload->bytes, payload->size);
}

static int write_number(ps_data** out, const char* key, double value) {
  int r = ps_data_writer.write_string(out, key, 2);
  r |= ps_data_writer.write_uint8(out, 0);
  r |= ps_data_writer.write_double(out, value);
  return r;
}

/* The AMF onMetaData record is marker 2 with the name, then type 8 with an entry count of 11. That
   count must equal the eleven key/value pairs written below. The record ends with the 24-bit value
   9, which gives the bytes 00 00 09. The record-size calls bracket the body only for the printout. */
static int write_script_body(ps_data** out, const ps_flv_script_tag* t) {
  const ps_data_writer_table* w = &ps_data_writer;
  w->end_record_size();
  w->start_record_size();
  int r = w->write_uint8(out, 2);
  r |= w->write_string(out, "onMetaData", 2);
  r |= w->write_uint8(out, 8);
  r |= w->write_uint32(out, 11);
  r |= write_number(out, "duration", t->duration);
  r |= write_number(out, "width", t->width);
  r |= write_number(out, "height", t->height);
  r |= write_number(out, "videodatarate", t->videodatarate);
  r |= write_number(out, "framerate", t->framerate);
  r |= write_number(out, "videocodecid", t->videocodecid);
  r |= write_number(out, "audiosamplerate", t->audiosamplerate);
  r |= write_number(out, "audiosamplesize", t->audiosamplesize);
  /* stereo goes out as type 1 with a single 0 or 1 byte, not as a double like the other entries. */
  r |= w->write_string(out, "stereo", 2);
  r |= w->write_uint8(out, 1);
  r |= w->write_uint8(out, t->stereo ? 1 : 0);
  r |= write_number(out, "audiocodecid", t->audiocodecid);
  r |= write_number(out, "filesize", t->filesize);
  r |= w->write_uint24(out, 9);
  printf("script tag body size = %ld\n", (long)w->record_size());
  w->end_record_size();
  return r;
}

static int write_video_body(ps_data** out, const ps_flv_video_tag* t) {
  /* The frame type sits in the high nibble and the codec id in the low nibble. For example,
     frame_type 1 with codec_id 7 gives 0x17. */
  int r = ps_data_writer.write_uint8(out, (uint8_t)(((t->frame_type & 0xf) << 4) | (t->codec_id & 0xf)));
  /* Only codec 7 gets the packet-type byte and the 24-bit composition time. The payload is still
     chosen by avc_packet_type whatever the codec. */
  if (t->codec_id == 7) {
    r |= ps_data_writer.write_uint8(out, (uint8_t)t->avc_packet_type);
    r |= ps_data_writer.write_uint24(out, t->composition_time);
  }
  return r | write_payload(out, t->avc_packet_type, t->config_data, t->frame_data);
}

static int write_audio_body(ps_data** out, const ps_flv_audio_tag* t) {
  /* Worked example: format 10, rate 3, size 1, type 1 give 0xa0|0x0c|0x02|0x01 = 0xaf. That is the
     byte the AAC tests expect for 44.1 kHz 16-bit stereo. */
  uint8_t flags = (uint8_t)(((t->sound_format & 0xf) << 4) | ((t->sound_rate & 0x3) << 2) |
                            ((t->sound_size & 0x1) << 1) | (t->sound_type & 0x1));
  int r = ps_data_writer.write_uint8(out, flags);
  if (t->sound_format == 10) r |= ps_data_writer.write_uint8(out, (uint8_t)t->aac_packet_type);
  return r | write_payload(out, t->aac_packet_type, t->config_data, t->frame_data);
}

/* The header is type (1 byte), data size (3 bytes, tag_size minus the header size), timestamp (low
   3 bytes), extension (1 byte) and stream id (3 bytes). The body follows, then tag_size as a
   4-byte trailer. tag_size must already count header plus body, because nothing here measures the
   body. */
int ps_flv_write_tag(ps_data** out, ps_flv_tag* tag) {
  if (!out || !tag) return -1;
  const ps_data_writer_table* w = &ps_data_writer;
  /* The extension byte carries bits 24-31, so timestamps keep counting past 2^24 ms
     * (about 4.66 hours) instead of wrapping. */
  uint32_t extension = tag->timestamp > 0xffffffu ? tag->timestamp >> 24 : tag->timestamp_extension;
  int r = w->write_uint8(out, (uint8_t)tag->tag_type);
  r |= w->write_uint24(out, tag->tag_size - PS_FLV_TAG_HEADER_SIZE);
  r |= w->write_uint24(out, tag->timestamp);
  r |= w->write_uint8(out, (uint8_t)extension);
  r |= w->write_uint24(out, tag->stream_id);
  /* Falls back to the tag itself, which works when common is the first member of the body struct. */
  void* body = tag->tag_body ? tag->tag_body : tag;
  switch (tag->tag_type) {
    case PS_FLV_TAG_SCRIPT: r |= write_script_body(out, body); break;
    case PS_FLV_TAG_VIDEO: r |= write_video_body(out, body); break;
    case PS_FLV_TAG_AUDIO: r |= write_audio_body(out, body); break;
    /* An unknown type still gets its header and trailer, just with no body. */
    default: break;
  }
  r |= w->write_uint32(out, tag->tag_size);
  return r ? -1 : 0;
}

/* Writes "FLV", version 1, then flags 5, which sets the FLV audio and video bits. Next comes a
   data offset of 9, the length of this header, and a first previous-tag-size of 0. */
int ps_flv_write_header(ps_data** out) {
  if (!out) return -1;
  const ps_data_writer_table* w = &ps_data_writer;
  int r = w->write_uint8(out, 'F');
  r |= w->write_uint8(out, 'L');
  r |= w->write_uint8(out, 'V');
  r |= w->write_uint8(out, 1);
  r |= w->write_uint8(out, 5);
  r |= w->write_uint32(out, 9);
  r |= w->write_uint32(out, 0);
  return r ? -1 : 0;
}
