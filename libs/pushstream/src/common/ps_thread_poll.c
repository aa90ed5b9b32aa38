/*
 * Runs caller-supplied functions on worker threads. Adding a task hands it straight to a worker
 * that is idling on its condition variable, or else appends a heap copy to a bounded FIFO. A
 * worker with nothing to do takes the oldest task from that FIFO. Workers run each task with the
 * lock released. Stopping clears the running flag and wakes every worker under the lock. A
 * detached thread, or the caller when that thread cannot be created, then joins the workers, frees
 * queued tasks without running them, frees the pool and calls the finish callback, so the caller's
 * pool pointer must not be used after stop.
 */
#include "pushstream/ps_thread_poll.h"

#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>

#include "pushstream/ps_array.h"
#include "pushstream/ps_debug_alloc.h"

typedef struct ps_thread_task {
  ps_thread_task_func func;
  void* arg;
} ps_thread_task;

typedef struct ps_thread_worker {
  uint32_t index;
  pthread_t thread;
  bool thread_started;
  pthread_cond_t cond;
  struct ps_thread_poll* pool;
  /* Guarded by the pool's lock. */
  bool finished;
  /* add_task hands a task directly only to a worker with this flag set, so a worker that is
     running a task or is between tasks picks up work from the queue instead. */
  bool waiting;           /* inside the wait on cond */
  ps_thread_task current; /* empty when func is null */
} ps_thread_worker;

/* One lock (the task list mutex) guards the task list and every worker's current task, waiting
 * and finished flags, and every worker waits on its condition variable with that lock.  A worker
 * therefore decides to wait and an adder decides to hand over or queue a task (or stop decides
 * to wake the workers) in one critical section each, so no task is stranded in the queue and no
 * wake-up is lost. */
struct ps_thread_poll {
  uint32_t thread_count;
  ps_thread_worker** workers;
  atomic_uchar running;
  ps_array* task_list; /* pointer elements to ps_thread_task, oldest first */
  uint32_t task_list_limit;
  pthread_mutex_t task_list_mutex;
  ps_thread_poll_finish_func finish;
};

/* Holds the pool lock at all times except while a task runs. Each pass runs the task already
   placed in current, else takes the oldest queued task, else waits. After any wake-up the loop
   re-checks running and current, so a spurious wake-up just waits again. */
static void* worker_main(void* arg) {
  ps_thread_worker* w = arg;
  ps_thread_poll* pool = w->pool;
  pthread_mutex_lock(&pool->task_list_mutex);
  while (atomic_load(&pool->running)) {
    ps_thread_task task = w->current;
    if (!task.func) {
      if (pool->task_list->count == 0) {
        w->waiting = true;
        pthread_cond_wait(&w->cond, &pool->task_list_mutex);
        w->waiting = false;
        continue;
      }
      ps_thread_task* queued = pool->task_list->elements[0]->value.p;
      task = *queued;
      ps_array_remove_element_at_index(pool->task_list, 0);
      PS_FREE(queued);
      w->current = task;
    }
    /* The task is recorded in current before the lock is dropped, so add_task sees this worker as
       busy while the function runs. */
    pthread_mutex_unlock(&pool->task_list_mutex);
    task.func(task.arg);
    pthread_mutex_lock(&pool->task_list_mutex);
    w->current.func = NULL;
    w->current.arg = NULL;
  }
  w->finished = true;
  pthread_mutex_unlock(&pool->task_list_mutex);
  return NULL;
}

ps_thread_poll* ps_thread_poll_start(uint32_t thread_count, uint32_t task_list_limit) {
  ps_thread_poll* pool = PS_ALLOC(sizeof(*pool));
  pool->thread_count = thread_count;
  pool->task_list_limit = task_list_limit ? task_list_limit : 100;
  /* At least one slot is allocated, so zero threads still give a valid array; with zero threads
     tasks only collect in the queue. */
  pool->workers = PS_ALLOC(sizeof(ps_thread_worker*) * (thread_count ? thread_count : 1));
  pool->task_list = ps_array_alloc(0);
  pthread_mutex_init(&pool->task_list_mutex, NULL);
  atomic_store(&pool->running, 1);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
  for (uint32_t i = 0; i < thread_count; i++) {
    ps_thread_worker* w = PS_ALLOC(sizeof(*w));
    w->index = i;
    w->pool = pool;
    pthread_cond_init(&w->cond, NULL);
    pool->workers[i] = w;
    /* A worker whose thread failed to start never sets waiting, so add_task never hands it a task,
       and stop_main does not join it. */
    if (pthread_create(&w->thread, &attr, worker_main, w) == 0) {
      w->thread_started = true;
    } else {
      printf("[E] thread poll could not start worker %u\n", i);
      w->finished = true;
    }
  }
  pthread_attr_destroy(&attr);
  return pool;
}

void ps_thread_poll_add_task(ps_thread_poll* pool, ps_thread_task_func func, void* arg) {
  if (!pool || !func) return;
  pthread_mutex_lock(&pool->task_list_mutex);
  if (!atomic_load(&pool->running)) {
    pthread_mutex_unlock(&pool->task_list_mutex);
    return;
  }
  for (uint32_t i = 0; i < pool->thread_count; i++) {
    ps_thread_worker* w = pool->workers[i];
    if (w->waiting && !w->current.func) {
      w->current.func = func;
      w->current.arg = arg;
      pthread_cond_signal(&w->cond);
      pthread_mutex_unlock(&pool->task_list_mutex);
      return;
    }
  }
  ps_thread_task* task = PS_ALLOC(sizeof(*task));
  task->func = func;
  task->arg = arg;
  /* When the queue is full the oldest task is dropped unrun: with the limit at 100 and 100 queued,
     the first is freed and the new one appended, leaving 100. */
  if (pool->task_list->count >= pool->task_list_limit) {
    ps_thread_task* oldest = pool->task_list->elements[0]->value.p;
    ps_array_remove_element_at_index(pool->task_list, 0);
    PS_FREE(oldest);
    printf("[w] ---- thread poll stored tasks too much, so remove the first one task\n");
    printf("[w] ---- you can set task_list_limit with a larger value, current task_list_limit=%d\n\n",
           (int)pool->task_list_limit);
  }
  ps_array_add_pointer(&pool->task_list, task);
  pthread_mutex_unlock(&pool->task_list_mutex);
}

int ps_thread_poll_task_count(ps_thread_poll* pool) {
  if (!pool) return 0;
  pthread_mutex_lock(&pool->task_list_mutex);
  int count = (int)pool->task_list->count;
  pthread_mutex_unlock(&pool->task_list_mutex);
  return count;
}

/* Joins every started worker before freeing anything they share. finish is read before the pool is
   freed and called afterwards, so the callback must not touch the pool. */
static void* stop_main(void* arg) {
  ps_thread_poll* pool = arg;
  for (uint32_t i = 0; i < pool->thread_count; i++) {
    ps_thread_worker* w = pool->workers[i];
    if (w->thread_started) pthread_join(w->thread, NULL);
    pthread_cond_destroy(&w->cond);
    PS_FREE(w);
  }
  PS_FREE(pool->workers);
  for (uint32_t i = 0; i < pool->task_list->count; i++) PS_FREE(pool->task_list->elements[i]->value.p);
  ps_array_free(&pool->task_list);
  pthread_mutex_destroy(&pool->task_list_mutex);
  ps_thread_poll_finish_func finish = pool->finish;
  PS_FREE(pool);
  if (finish) finish();
  return NULL;
}

/* With no pool, finish runs at once on the caller's thread; otherwise it runs on the stopper
   thread. */
void ps_thread_poll_stop(ps_thread_poll** pool_ptr, ps_thread_poll_finish_func finish) {
  ps_thread_poll* pool = pool_ptr ? *pool_ptr : NULL;
  if (!pool) {
    if (finish) finish();
    return;
  }
  pthread_mutex_lock(&pool->task_list_mutex);
  atomic_store(&pool->running, 0);
  pool->finish = finish;
  /* Signalling under the lock means each worker is either already waiting and gets woken, or has
     not yet checked running and will see it cleared. */
  for (uint32_t i = 0; i < pool->thread_count; i++) pthread_cond_signal(&pool->workers[i]->cond);
  pthread_mutex_unlock(&pool->task_list_mutex);

  pthread_t stopper;
  if (pthread_create(&stopper, NULL, stop_main, pool) == 0) {
    pthread_detach(stopper);
  } else {
    stop_main(pool);
  }
}
