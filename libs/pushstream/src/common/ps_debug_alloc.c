/*
 * Zero-filled allocation with an optional ledger of live blocks. Each ledger entry is tagged with
 * the file and line that requested the block, and running totals of bytes allocated and freed
 * support leak reports. Tracking begins with ps_debug_alloc_init; before that call, and after
 * ps_debug_alloc_reset, blocks are handed out and freed without being recorded or counted. One
 * mutex guards the ledger and the totals, and every allocation and release prints its size and
 * address.
 */
#include "pushstream/ps_debug_alloc.h"

#include <pthread.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* File names longer than this limit minus one are cut short in the record. */
#define PS_ALLOC_FILE_NAME_MAX 260

/* One ledger entry; size is the requested size, which is 0 for a zero-byte request. */
typedef struct debug_alloc_ele {
  void* block;
  uint64_t size;
  struct debug_alloc_ele* prev;
  struct debug_alloc_ele* next;
  uint32_t line;
  char file[PS_ALLOC_FILE_NAME_MAX];
} debug_alloc_ele;

typedef struct debug_alloc_list {
  debug_alloc_ele* first;
  debug_alloc_ele* last;
  uint64_t count;
} debug_alloc_list;

/* All state below is guarded by alloc_lock. */
static pthread_mutex_t alloc_lock = PTHREAD_MUTEX_INITIALIZER;
static debug_alloc_list* list_head;
static bool init_done;
static uint64_t total_alloc;
static uint64_t total_free;

/* Linear search over the ledger; the caller must hold alloc_lock. */
static debug_alloc_ele* find_locked(void* block) {
  for (debug_alloc_ele* e = list_head->first; e; e = e->next) {
    if (e->block == block) return e;
  }
  return NULL;
}

/* Drops the ledger entries without freeing the blocks they describe. */
static void reset_locked(void) {
  total_alloc = 0;
  total_free = 0;
  if (!list_head) return;
  debug_alloc_ele* e = list_head->first;
  while (e) {
    debug_alloc_ele* next = e->next;
    free(e);
    e = next;
  }
  free(list_head);
  list_head = NULL;
}

void ps_debug_alloc_init(void) {
  pthread_mutex_lock(&alloc_lock);
  /* init_done stays set after a reset, so a later init neither clears nor recreates the ledger. */
  if (!init_done) {
    init_done = true;
    reset_locked();
    list_head = calloc(1, sizeof(*list_head));
    if (!list_head) abort();
  }
  pthread_mutex_unlock(&alloc_lock);
}

void ps_debug_alloc_reset(void) {
  pthread_mutex_lock(&alloc_lock);
  reset_locked();
  pthread_mutex_unlock(&alloc_lock);
}

void* ps_debug_alloc(size_t size, const char* file, uint32_t line) {
  /* A zero-byte request still yields a distinct block. */
  void* block = calloc(1, size ? size : 1);
  if (!block) abort();
  pthread_mutex_lock(&alloc_lock);
  /* Without a ledger, the block is returned untracked and uncounted. */
  if (!list_head) {
    pthread_mutex_unlock(&alloc_lock);
    return block;
  }
  if (find_locked(block)) {
    printf("[ERROR] in debug_alloc_list_add_ele repeat pointer!!!!\n");
  } else {
    debug_alloc_ele* e = calloc(1, sizeof(*e));
    if (!e) abort();
    e->block = block;
    e->size = size;
    e->line = line;
    if (file) {
      /* The entry is zero-filled, so the copied name stays terminated even when it is cut short. */
      strncpy(e->file, file, PS_ALLOC_FILE_NAME_MAX - 1);
    }
    e->prev = list_head->last;
    if (list_head->last) list_head->last->next = e;
    else list_head->first = e;
    list_head->last = e;
    list_head->count++;
  }
  /* Adds the requested size, even when the address was already recorded. */
  total_alloc += size;
  printf(" ---分配了%ld个字节 %p \n", (long)size, block);
  pthread_mutex_unlock(&alloc_lock);
  return block;
}

void ps_debug_free(void* block) {
  if (!block) return;
  pthread_mutex_lock(&alloc_lock);
  if (list_head) {
    /* A block missing from the ledger is still released below, but it adds nothing to total_free. */
    debug_alloc_ele* e = find_locked(block);
    if (!e) {
      printf("[ERROR] when debug_alloc_do_free cant find pointer(%p) in debug_alloc_list\n", block);
    } else {
      total_free += e->size;
      printf(" ---释放了%ld个字节 %p \n", (long)e->size, block);
      if (e->prev) e->prev->next = e->next;
      else list_head->first = e->next;
      if (e->next) e->next->prev = e->prev;
      else list_head->last = e->prev;
      list_head->count--;
      free(e);
    }
  }
  /* Released inside the lock: once the block is back with the system allocator another
     * thread may receive the same address and must not find a stale record. */
  free(block);
  pthread_mutex_unlock(&alloc_lock);
}

uint64_t ps_debug_total_alloc_size(void) {
  pthread_mutex_lock(&alloc_lock);
  uint64_t v = total_alloc;
  pthread_mutex_unlock(&alloc_lock);
  return v;
}

uint64_t ps_debug_total_free_size(void) {
  pthread_mutex_lock(&alloc_lock);
  uint64_t v = total_free;
  pthread_mutex_unlock(&alloc_lock);
  return v;
}

void ps_debug_alloc_print(void) {
  pthread_mutex_lock(&alloc_lock);
  uint64_t a = total_alloc, f = total_free;
  pthread_mutex_unlock(&alloc_lock);
  /* The leak size is bytes allocated minus bytes freed at the moment of the call. */
  printf("[debug alloc] total alloc size(%ld), total free size(%ld), leak size(%ld)\n\n", (long)a, (long)f,
         (long)(a - f));
}
