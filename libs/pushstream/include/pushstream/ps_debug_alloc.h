/* Tracking allocator of the push-stream library.
 *
 * Every allocation of the library goes through ps_debug_alloc with the source file and line of
 * the call.  Until ps_debug_alloc_init runs (and again after ps_debug_alloc_reset) blocks are
 * handed out untracked; while tracking, every allocation and release is logged and counted.
 * The tracking list is guarded by one process-wide lock, so workers may allocate concurrently. */
#ifndef PUSHSTREAM_PS_DEBUG_ALLOC_H
#define PUSHSTREAM_PS_DEBUG_ALLOC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void ps_debug_alloc_init(void);
void ps_debug_alloc_reset(void);
/* A zeroed block of size bytes; tracked when tracking is on. */
void* ps_debug_alloc(size_t size, const char* file, uint32_t line);
void ps_debug_free(void* block);
uint64_t ps_debug_total_alloc_size(void);
uint64_t ps_debug_total_free_size(void);
void ps_debug_alloc_print(void);

#define PS_ALLOC(size) ps_debug_alloc((size), __FILE__, (uint32_t)__LINE__)
#define PS_FREE(block) ps_debug_free(block)

#ifdef __cplusplus
}
#endif

#endif
