/*
 * Growable byte buffer with a read/write position, plus big-endian readers and writers exposed as
 * two function tables. A write lands at the position, grows the buffer when needed (which replaces
 * the ps_data record) and then sets the size to the new position. A read advances the position and
 * refuses to pass the size. While a measurement started by start_record_size is running, every
 * table reader and writer also adds the bytes it moved to a process-wide count; end_record_size
 * stops the measurement.
 */
#include "pushstream/ps_data.h"

#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <string.h>

#include "pushstream/ps_debug_alloc.h"

/* The byte-count measurement shared by all buffers.  Only one measurement may run at a time in
 * the process; the flag and count are atomic so that buffers used on other threads meanwhile
 * (the thread pool's tasks) never race on them. */
static atomic_bool record_active;
static atomic_uint record_count;

/* Bytes are counted only while a measurement is running, and the flag is checked on every call. */
static void record_add(uint32_t n) {
  if (atomic_load_explicit(&record_active, memory_order_relaxed)) {
    atomic_fetch_add_explicit(&record_count, n, memory_order_relaxed);
  }
}

/* Claims the single measurement with a compare-and-swap. A second start while one is running
   prints an error and leaves the running count untouched. */
static void start_record_size(void) {
  bool expected = false;
  if (!atomic_compare_exchange_strong(&record_active, &expected, true)) {
    printf("[ERROR] record size is already in use!!\n");
    return;
  }
  atomic_store(&record_count, 0);
}

static uint32_t record_size(void) { return atomic_load(&record_count); }

/* Clearing the count as well means record_size reads 0 until the next start. */
static void end_record_size(void) {
  atomic_store(&record_active, false);
  atomic_store(&record_count, 0);
}

ps_data* ps_data_alloc(uint32_t capacity) {
  /* A zero capacity becomes PS_DATA_CAPACITY_STEP. */
  if (capacity == 0) capacity = PS_DATA_CAPACITY_STEP;
  ps_data* d = PS_ALLOC(sizeof(*d));
  d->bytes = PS_ALLOC(capacity);
  d->capacity = capacity;
  return d;
}

void ps_data_free(ps_data** data) {
  if (!data || !*data) return;
  PS_FREE((*data)->bytes);
  PS_FREE(*data);
  *data = NULL;
}

/* The copy keeps the source's capacity but only its first size bytes. Its position is set to the
   end, so further writes append. */
ps_data* ps_data_copy(ps_data* data) {
  if (!data) return NULL;
  ps_data* c = ps_data_alloc(data->capacity);
  memcpy(c->bytes, data->bytes, data->size);
  c->size = data->size;
  c->position = data->size;
  return c;
}

/* Clears the bytes and rewinds only when both position and size are non-zero. A buffer whose
   position is 0, such as one just rewound for reading, keeps its contents. */
void ps_data_reset(ps_data** data) {
  if (!data || !*data) return;
  ps_data* d = *data;
  if (d->position == 0 || d->size == 0) return;
  memset(d->bytes, 0, d->size);
  d->size = 0;
  d->position = 0;
}

/* Makes room for count bytes at the position (creating or replacing the record) and answers
 * where they go, or null when the sizes would pass 32 bits. */
static uint8_t* reserve(ps_data** data, uint32_t count) {
  /* A null record is created with a capacity of exactly count bytes. */
  if (!*data) *data = ps_data_alloc(count);
  ps_data* d = *data;
  /* Writing starts at the position, but bytes up to the larger of position and size are preserved,
     so the needed end is measured from that larger value. */
  uint64_t end = (uint64_t)(d->position > d->size ? d->position : d->size) + count;
  if (end > UINT32_MAX) {
    printf("[E] ps_data write of %u bytes would pass 4 GiB (size %u, position %u)\n", count, d->size, d->position);
    return NULL;
  }
  if (end > d->capacity) {
    /* Capacity grows in whole steps: the shortfall is rounded up to a multiple of
       PS_DATA_CAPACITY_STEP, so a shortfall of one byte adds one step. */
    uint64_t steps = (end - d->capacity + PS_DATA_CAPACITY_STEP - 1) / PS_DATA_CAPACITY_STEP;
    uint64_t capacity = d->capacity + steps * PS_DATA_CAPACITY_STEP;
    /* end is at most UINT32_MAX here, so the capped capacity is still at least end. */
    if (capacity > UINT32_MAX) capacity = UINT32_MAX;
    uint32_t keep = d->position > d->size ? d->position : d->size;
    /* Growing replaces the whole record and frees the old one, so callers must re-read *data after
       any write. */
    ps_data* grown = ps_data_alloc((uint32_t)capacity);
    memcpy(grown->bytes, d->bytes, keep);
    grown->size = d->size;
    /* The bytes go where they would have gone without the growth: at the position. */
    grown->position = d->position;
    ps_data_free(data);
    *data = d = grown;
  }
  return d->bytes + d->position;
}

/* Size follows the position. With size 10 and position 4, a 2-byte write leaves size 6, and the
   old bytes past that point are dropped from the record. */
static void commit(ps_data* d, uint32_t count) {
  d->position += count;
  d->size = d->position;
}

int ps_data_write_bytes(ps_data** data, const void* bytes, uint32_t count) {
  /* A null source is accepted only for a zero-length write. Direct writes through this function
     are not added to the measurement. */
  if (!data || (!bytes && count)) return -1;
  uint8_t* dst = reserve(data, count);
  if (!dst) return -1;
  if (count) memcpy(dst, bytes, count);
  commit(*data, count);
  return 0;
}

/* ---- writers ---- */

static int write_counted(ps_data** data, const void* bytes, uint32_t count) {
  if (ps_data_write_bytes(data, bytes, count) != 0) return -1;
  record_add(count);
  return 0;
}

/* Writes the most significant byte first: width 3 with value 0x0A0B0C writes 0A 0B 0C. A value
   wider than width keeps only its low width bytes. */
static int write_be(ps_data** data, uint64_t value, unsigned width) {
  uint8_t b[8];
  for (unsigned i = 0; i < width; i++) b[i] = (uint8_t)(value >> (8 * (width - 1 - i)));
  return write_counted(data, b, width);
}

static int write_uint8(ps_data** d, uint8_t v) { return write_be(d, v, 1); }
static int write_uint16(ps_data** d, uint16_t v) { return write_be(d, v, 2); }
/* Masked so that only the low 24 bits are written. */
static int write_uint24(ps_data** d, uint32_t v) { return write_be(d, v & 0xffffffu, 3); }
static int write_uint32(ps_data** d, uint32_t v) { return write_be(d, v, 4); }
static int write_uint64(ps_data** d, uint64_t v) { return write_be(d, v, 8); }

/* Writes the double's 8 raw bytes, big-endian. */
static int write_double(ps_data** d, double v) {
  uint64_t bits;
  memcpy(&bits, &v, sizeof(bits));
  return write_be(d, bits, 8);
}

/* For widths 1, 2, 4 and 8, the text's length is written first in that many big-endian bytes; any
   other width writes the bare text. No terminator is written. */
static int write_string(ps_data** d, const char* text, uint32_t width) {
  if (!d || !text) return -1;
  size_t len = strlen(text);
  if (len > UINT32_MAX) return -1;
  if (width == 1 || width == 2 || width == 4 || width == 8) {
    /* For example, width 1 refuses text of 256 bytes or more, while width 8 always fits. */
    if (width < 8 && (uint64_t)len >> (8 * width)) {
      printf("[E] string of %zu bytes does not fit a %u-byte length\n", len, width);
      return -1;
    }
    if (write_be(d, len, width) != 0) return -1;
  }
  return write_counted(d, text, (uint32_t)len);
}

static int write_bytes(ps_data** d, const void* bytes, uint32_t count) { return write_counted(d, bytes, count); }

/* Works like a byte write, except that the reserved bytes are zeroed rather than copied. */
static int write_zero_bytes(ps_data** data, uint32_t count) {
  if (!data) return -1;
  uint8_t* dst = reserve(data, count);
  if (!dst) return -1;
  memset(dst, 0, count);
  commit(*data, count);
  record_add(count);
  return 0;
}

/* ---- readers ---- */

static uint32_t remain_count(ps_data* d) {
  /* Gives 0 when the position has reached or passed the size. */
  if (!d || d->position >= d->size) return 0;
  return d->size - d->position;
}

static bool can_read(ps_data* d, uint32_t count) {
  if (d && count <= remain_count(d)) return true;
  printf("[E] ps_data read of %u bytes past the end (%u left)\n", count, remain_count(d));
  return false;
}

/* A short read returns 0 and leaves the position where it was, so a 0 result does not by itself
   mean the bytes were zero. */
static uint64_t read_be(ps_data* d, unsigned width) {
  if (!can_read(d, width)) return 0;
  uint64_t v = 0;
  /* Big-endian assembly: the bytes 01 02 read with width 2 give 0x0102. */
  for (unsigned i = 0; i < width; i++) v = (v << 8) | d->bytes[d->position + i];
  d->position += width;
  record_add(width);
  return v;
}

static uint8_t read_uint8(ps_data* d) { return (uint8_t)read_be(d, 1); }
static uint16_t read_uint16(ps_data* d) { return (uint16_t)read_be(d, 2); }
static uint32_t read_uint24(ps_data* d) { return (uint32_t)read_be(d, 3); }
static uint32_t read_uint32(ps_data* d) { return (uint32_t)read_be(d, 4); }
static uint64_t read_uint64(ps_data* d) { return read_be(d, 8); }

static double read_double(ps_data* d) {
  uint64_t bits = read_be(d, 8);
  double v;
  memcpy(&v, &bits, sizeof(v));
  return v;
}

/* Hands back a new PS_ALLOC block of len + extra bytes, which the caller owns. *out stays null
   when the read is refused. */
static int read_into(ps_data* d, void** out, uint32_t len, size_t extra) {
  if (!out) return -1;
  *out = NULL;
  if (!can_read(d, len)) return -1;
  uint8_t* buf = PS_ALLOC((size_t)len + extra);
  memcpy(buf, d->bytes + d->position, len);
  d->position += len;
  record_add(len);
  *out = buf;
  return 0;
}

/* For strings, one byte is allocated beyond the text. */
static int read_string(ps_data* d, char** out, uint32_t len) { return read_into(d, (void**)out, len, 1); }

static int read_bytes(ps_data* d, uint8_t** out, uint32_t len) { return read_into(d, (void**)out, len, 0); }

/* Moves past count bytes without copying them, and counts them as read. */
static int skip_bytes(ps_data* d, uint32_t count) {
  if (!can_read(d, count)) return -1;
  d->position += count;
  record_add(count);
  return 0;
}

/* Rewinds so that reading starts from the first byte; the size is kept. */
static void reset_pos(ps_data* d) {
  if (d) d->position = 0;
}

/* Positional initialisers: this order must follow the fields of ps_data_reader_table exactly. */
const ps_data_reader_table ps_data_reader = {
    read_uint8, read_uint16, read_uint24,  read_uint32,       read_uint64, read_double,     read_string,
    read_bytes, skip_bytes,  remain_count, start_record_size, record_size, end_record_size, reset_pos,
};

/* This order must likewise follow ps_data_writer_table. The three measurement functions are shared
   with the reader table. */
const ps_data_writer_table ps_data_writer = {
    write_uint8,  write_uint16, write_uint24,     write_uint32,      write_uint64, write_double,
    write_string, write_bytes,  write_zero_bytes, start_record_size, record_size,  end_record_size,
};
