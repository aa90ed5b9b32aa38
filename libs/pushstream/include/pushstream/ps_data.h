/* Growable byte buffer with big-endian readers and writers.
 *
 * One position serves reading and writing.  Writers append at the position through
 * ps_data_write_bytes and leave size equal to position; when the storage must grow the record is
 * replaced (in 10240-byte steps) and the caller's pointer updated, so writers take ps_data **.
 * Readers check their bounds: a read past size moves nothing, prints one "[E]" line and answers 0
 * (or -1 with a null result for strings and bytes).  Sizes never wrap past 32 bits: a write that
 * would is refused the same way. */
#ifndef PUSHSTREAM_PS_DATA_H
#define PUSHSTREAM_PS_DATA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PS_DATA_CAPACITY_STEP 10240u

typedef struct ps_data {
  uint32_t size;     /* valid bytes from the start */
  uint32_t capacity; /* bytes allocated */
  uint32_t position; /* read and write position */
  uint8_t* bytes;
} ps_data;

ps_data* ps_data_alloc(uint32_t capacity);
void ps_data_free(ps_data** data);
ps_data* ps_data_copy(ps_data* data);
void ps_data_reset(ps_data** data);
/* 0 written, -1 refused (null pointer, null bytes or a size past 32 bits). */
int ps_data_write_bytes(ps_data** data, const void* bytes, uint32_t count);

typedef struct ps_data_reader_table {
  uint8_t (*read_uint8)(ps_data* data);
  uint16_t (*read_uint16)(ps_data* data);
  uint32_t (*read_uint24)(ps_data* data);
  uint32_t (*read_uint32)(ps_data* data);
  uint64_t (*read_uint64)(ps_data* data);
  double (*read_double)(ps_data* data);
  /* *out gets len bytes plus a NUL (free with ps_debug_free); 0 read, -1 too short. */
  int (*read_string)(ps_data* data, char** out, uint32_t len);
  /* *out gets exactly len bytes (free with ps_debug_free); 0 read, -1 too short. */
  int (*read_bytes)(ps_data* data, uint8_t** out, uint32_t len);
  int (*skip_bytes)(ps_data* data, uint32_t count);
  uint32_t (*remain_count)(ps_data* data);
  void (*start_record_size)(void);
  uint32_t (*record_size)(void);
  void (*end_record_size)(void);
  void (*reset_pos)(ps_data* data);
} ps_data_reader_table;

/* Every writer answers 0 written or -1 refused. */
typedef struct ps_data_writer_table {
  int (*write_uint8)(ps_data** data, uint8_t value);
  int (*write_uint16)(ps_data** data, uint16_t value);
  int (*write_uint24)(ps_data** data, uint32_t value);
  int (*write_uint32)(ps_data** data, uint32_t value);
  int (*write_uint64)(ps_data** data, uint64_t value);
  int (*write_double)(ps_data** data, double value);
  /* The length as a big-endian field of width 1, 2, 4 or 8 bytes (none for other widths),
     * then the characters without the NUL. */
  int (*write_string)(ps_data** data, const char* text, uint32_t width);
  int (*write_bytes)(ps_data** data, const void* bytes, uint32_t count);
  int (*write_zero_bytes)(ps_data** data, uint32_t count);
  void (*start_record_size)(void);
  uint32_t (*record_size)(void);
  void (*end_record_size)(void);
} ps_data_writer_table;

extern const ps_data_reader_table ps_data_reader;
extern const ps_data_writer_table ps_data_writer;

#ifdef __cplusplus
}
#endif

#endif
