/* Whole-file helpers over ps_data buffers.  Files are opened read-only to be read, and the
 * directory helper works relative to the directory's descriptor, never changing the process's
 * working directory. */
#ifndef PUSHSTREAM_PS_FILE_H
#define PUSHSTREAM_PS_FILE_H

#include <stdbool.h>
#include <stdint.h>

#include "pushstream/ps_data.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 readable, 0 missing, -1 any other error (printed). */
int ps_file_exists(const char* path);
/* Length in bytes; 0 when the file cannot be opened. */
int64_t ps_file_size(const char* path);
/* True when the file is gone afterwards (missing or removed). */
bool ps_file_remove(const char* path);
/* Removes the regular files directly inside dir (not directories, not symbolic links);
 * false when the directory cannot be opened. */
bool ps_dir_remove_files(const char* dir);
/* The whole file in a buffer positioned at 0; null when it cannot be read whole, is empty or
 * is larger than a buffer can hold. */
ps_data* ps_file_read_data(const char* path);
/* Creates or truncates the file and writes the buffer's size bytes; false for an empty buffer. */
bool ps_file_write_data(const char* path, ps_data* data);

#ifdef __cplusplus
}
#endif

#endif
