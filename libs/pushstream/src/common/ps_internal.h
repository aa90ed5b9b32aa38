/* Helpers shared by the library's sources; not part of the public interface. */
#ifndef PUSHSTREAM_PS_INTERNAL_H
#define PUSHSTREAM_PS_INTERNAL_H

#include <stdint.h>

/* A tracked copy of a NUL-terminated string. */
char* ps_strdup_tracked(const char* s, const char* file, uint32_t line);

#endif
