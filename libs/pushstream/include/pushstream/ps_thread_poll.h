/* Fixed-size thread pool with a bounded task queue that drops its oldest task when full.
 *
 * Tasks go straight to an idle worker or wait in the queue, oldest first.  Stopping returns at
 * once: a background thread lets each worker finish its current task, joins it, discards the
 * queued tasks, frees the pool and then calls the finish callback. */
#ifndef PUSHSTREAM_PS_THREAD_POLL_H
#define PUSHSTREAM_PS_THREAD_POLL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ps_thread_task_func)(void* arg);
typedef void (*ps_thread_poll_finish_func)(void);

typedef struct ps_thread_poll ps_thread_poll;

/* task_list_limit 0 means 100. */
ps_thread_poll* ps_thread_poll_start(uint32_t thread_count, uint32_t task_list_limit);
void ps_thread_poll_add_task(ps_thread_poll* pool, ps_thread_task_func func, void* arg);
int ps_thread_poll_task_count(ps_thread_poll* pool);
/* The pool must not be used after this call; *pool is left as it is. */
void ps_thread_poll_stop(ps_thread_poll** pool, ps_thread_poll_finish_func finish);

#ifdef __cplusplus
}
#endif

#endif
