// FLV read with the push-stream library's byte readers: the 13-byte file header, then tag after
// tag. Every read stays inside the buffer: a read past the end must answer 0 (or -1 and no
// result) and move nothing. A tag the library itself could have produced (AAC audio, AVC video,
// the onMetaData script tag, with consistent sizes) is rebuilt as a tag record, and the FLV writer
// must give back exactly the bytes it was read from. AAC raw frames also go through the ADTS frame
// reader, which must stay inside the payload.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pushstream/ps_data.h"
#include "pushstream/ps_debug_alloc.h"
#include "pushstream/ps_encode_flv.h"
#include "pushstream/ps_faac.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

const ps_data_reader_table& R = ps_data_reader;

// Reads of every width past the end: nothing moves, nothing comes back.
void read_past_end(ps_data* d) {
  const uint32_t at = d->position;
  const uint32_t left = R.remain_count(d);
  require(left == d->size - at);
  if (left < 1) require(R.read_uint8(d) == 0);
  if (left < 2) require(R.read_uint16(d) == 0);
  if (left < 3) require(R.read_uint24(d) == 0);
  if (left < 4) require(R.read_uint32(d) == 0);
  if (left < 8) require(R.read_uint64(d) == 0 && R.read_double(d) == 0.0);
  char* s = nullptr;
  uint8_t* b = nullptr;
  require(R.read_string(d, &s, left + 1) == -1 && s == nullptr);
  require(R.read_bytes(d, &b, left + 1) == -1 && b == nullptr);
  require(R.skip_bytes(d, left + 1) == -1);
  require(R.read_bytes(d, &b, UINT32_MAX) == -1 && b == nullptr);
  require(d->position == at);
}

ps_data* bytes_of(const uint8_t* p, uint32_t n) {
  ps_data* d = ps_data_alloc(n);
  if (n) require(ps_data_write_bytes(&d, p, n) == 0);
  d->position = 0;
  return d;
}

// The onMetaData body exactly as the writer lays it out, into a script tag; null otherwise.
ps_flv_script_tag* read_script(ps_data* body) {
  static const char* const keys[] = {"duration",  "width",        "height",          "videodatarate",
                                     "framerate", "videocodecid", "audiosamplerate", "audiosamplesize",
                                     "stereo",    "audiocodecid", "filesize"};
  if (R.read_uint8(body) != 2 || R.remain_count(body) < 2) return nullptr;
  uint16_t len = R.read_uint16(body);
  char* name = nullptr;
  if (R.read_string(body, &name, len) != 0) return nullptr;
  const bool is_meta = std::strlen(name) == len && std::string(name) == "onMetaData";
  ps_debug_free(name);
  if (!is_meta || R.read_uint8(body) != 8 || R.read_uint32(body) != 11) return nullptr;
  double values[11] = {};
  uint8_t stereo = 0;
  for (int i = 0; i < 11; ++i) {
    if (R.remain_count(body) < 2) return nullptr;
    len = R.read_uint16(body);
    char* key = nullptr;
    if (R.read_string(body, &key, len) != 0) return nullptr;
    const bool same = std::strlen(key) == len && std::string(key) == keys[i];
    ps_debug_free(key);
    if (!same || R.remain_count(body) < 1) return nullptr;
    const uint8_t marker = R.read_uint8(body);
    if (i == 8) {
      if (marker != 1 || R.remain_count(body) < 1) return nullptr;
      stereo = R.read_uint8(body);
      if (stereo > 1) return nullptr;
    } else {
      if (marker != 0 || R.remain_count(body) < 8) return nullptr;
      values[i] = R.read_double(body);
    }
  }
  if (R.remain_count(body) != 3 || R.read_uint24(body) != 9) return nullptr;
  ps_flv_script_tag* t = ps_flv_alloc_script_tag();
  t->duration = values[0];
  t->width = values[1];
  t->height = values[2];
  t->videodatarate = values[3];
  t->framerate = values[4];
  t->videocodecid = values[5];
  t->audiosamplerate = values[6];
  t->audiosamplesize = values[7];
  t->stereo = stereo;
  t->audiocodecid = values[9];
  t->filesize = values[10];
  return t;
}

// The ADTS frames of an AAC payload, one after the other.
void walk_adts(const ps_data* payload) {
  uint32_t at = 0;
  while (at < payload->size) {
    uint32_t header = 0;
    const uint32_t n = ps_aac_adts_frame_length(payload->bytes + at, payload->size - at, &header);
    if (n == 0) break;
    require(header == 7 || header == 9);
    require(n >= header && n <= payload->size - at);
    at += n;
  }
}

// One tag from the stream; false when the stream ends or breaks off.
bool read_tag(ps_data* in) {
  const uint32_t start = in->position;
  if (R.remain_count(in) < 11) {
    read_past_end(in);
    return false;
  }
  const uint8_t type = R.read_uint8(in);
  const uint32_t body_size = R.read_uint24(in);
  const uint32_t ts = R.read_uint24(in);
  const uint8_t ext = R.read_uint8(in);
  const uint32_t stream_id = R.read_uint24(in);
  uint8_t* body_bytes = nullptr;
  if (R.read_bytes(in, &body_bytes, body_size) != 0 || R.remain_count(in) < 4) {
    if (body_bytes) ps_debug_free(body_bytes);
    read_past_end(in);
    return false;
  }
  const uint32_t trailing = R.read_uint32(in);
  const uint32_t end = in->position;
  ps_data* body = bytes_of(body_bytes, body_size);
  ps_debug_free(body_bytes);

  ps_flv_tag* tag = nullptr;
  ps_flv_audio_tag* audio = nullptr;
  ps_flv_video_tag* video = nullptr;
  ps_flv_script_tag* script = nullptr;
  if (type == PS_FLV_TAG_AUDIO && body_size >= 2) {
    const uint8_t flags = R.read_uint8(body);
    const uint8_t packet = R.read_uint8(body);
    if (flags >> 4 == 10 && packet <= 1) {
      audio = ps_flv_alloc_audio_tag();
      audio->sound_format = 10;
      audio->sound_rate = flags >> 2 & 3;
      audio->sound_size = flags >> 1 & 1;
      audio->sound_type = flags & 1;
      audio->aac_packet_type = packet;
      audio->common.body_header_size = 2;
      ps_data* payload = bytes_of(body->bytes + 2, body_size - 2);
      (packet == 0 ? audio->config_data : audio->frame_data) = payload;
      if (packet == 1) walk_adts(payload);
      tag = &audio->common;
    }
  } else if (type == PS_FLV_TAG_VIDEO && body_size >= 5) {
    const uint8_t flags = R.read_uint8(body);
    const uint8_t packet = R.read_uint8(body);
    const uint32_t composition = R.read_uint24(body);
    if ((flags & 0xf) == 7 && packet <= 1) {
      video = ps_flv_alloc_video_tag();
      video->frame_type = flags >> 4;
      video->codec_id = 7;
      video->avc_packet_type = packet;
      video->composition_time = composition;
      video->common.body_header_size = 5;
      (packet == 0 ? video->config_data : video->frame_data) = bytes_of(body->bytes + 5, body_size - 5);
      tag = &video->common;
    }
  } else if (type == PS_FLV_TAG_SCRIPT) {
    script = read_script(body);
    if (script) tag = &script->common;
  }
  read_past_end(body);

  if (tag && trailing == body_size + 11) {
    tag->tag_size = trailing;
    tag->timestamp = ts | static_cast<uint32_t>(ext) << 24;
    tag->timestamp_extension = ext;
    tag->stream_id = stream_id;
    ps_data* out = nullptr;
    require(ps_flv_write_tag(&out, tag) == 0);
    require(out->size == end - start);
    require(std::memcmp(out->bytes, in->bytes + start, out->size) == 0);
    ps_data_free(&out);
  }
  ps_flv_free_audio_tag(&audio);
  ps_flv_free_video_tag(&video);
  ps_flv_free_script_tag(&script);
  ps_data_free(&body);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  ps_data* in = bytes_of(data, static_cast<uint32_t>(size));
  require(in->size == size && in->position == 0);

  // The file header: "FLV", version, flags, header length, first previous-tag size.
  if (R.remain_count(in) >= 13) {
    const uint32_t signature = R.read_uint24(in);
    const uint8_t version = R.read_uint8(in);
    const uint8_t flags = R.read_uint8(in);
    const uint32_t header_length = R.read_uint32(in);
    const uint32_t first_size = R.read_uint32(in);
    if (signature == 0x464c56 && version == 1 && flags == 5 && header_length == 9 && first_size == 0) {
      ps_data* header = nullptr;
      require(ps_flv_write_header(&header) == 0);
      require(header->size == 13 && std::memcmp(header->bytes, in->bytes, 13) == 0);
      ps_data_free(&header);
    } else {
      R.reset_pos(in);  // a stream of bare tags, as RTMP carries them
    }
  }
  while (read_tag(in)) {
  }
  ps_data_free(&in);
  return 0;
}
