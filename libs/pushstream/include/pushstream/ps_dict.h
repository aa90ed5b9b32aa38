/* String-keyed dictionary of typed values.  One key may carry a chain of values: "key" (or
 * "key.0") addresses the first, "key.n" the n-th.  The separator is '.' by default. */
#ifndef PUSHSTREAM_PS_DICT_H
#define PUSHSTREAM_PS_DICT_H

#include <stdbool.h>
#include <stdint.h>

#include "pushstream/ps_array.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ps_dict_element {
  char* key;
  uint32_t type; /* PS_VALUE_* */
  ps_value value;
  ps_value_free_func free_func;       /* type 4 only */
  struct ps_dict_element* next;       /* main list */
  struct ps_dict_element* prev;       /* main list */
  struct ps_dict_element* next_value; /* this key's chain */
  struct ps_dict_element* prev_value; /* this key's chain */
  uint32_t extra;                     /* type 4 only */
} ps_dict_element;

typedef struct ps_dict {
  ps_dict_element* first;
  ps_dict_element* last;
  char separator;
} ps_dict;

ps_dict* ps_dict_alloc(void);
void ps_dict_free(ps_dict** dict);
ps_dict_element* ps_dict_add_new_ele(ps_dict* dict, const char* key, bool allow_repeat);

int ps_dict_set_int(ps_dict* dict, const char* key, int value, bool allow_repeat);
int ps_dict_set_double(ps_dict* dict, const char* key, double value, bool allow_repeat);
int ps_dict_set_string(ps_dict* dict, const char* key, const char* value, bool allow_repeat);
int ps_dict_set_pointer(ps_dict* dict, const char* key, void* value, bool allow_repeat);
int ps_dict_set_struct(ps_dict* dict, const char* key, void* value, ps_value_free_func free_func, uint32_t extra,
                       bool allow_repeat);

int ps_dict_get_int(ps_dict* dict, const char* key);
double ps_dict_get_double(ps_dict* dict, const char* key);
const char* ps_dict_get_string(ps_dict* dict, const char* key);
void* ps_dict_get_pointer(ps_dict* dict, const char* key);
void* ps_dict_get_struct(ps_dict* dict, const char* key);

/* 1 removed, 0 not found. */
int ps_dict_remove(ps_dict* dict, const char* key);

ps_dict_element* ps_dict_get_element(ps_dict* dict, const char* key);
/* Splits key at the first separator: *name gets a tracked copy of the part before it (the caller
 * frees it with ps_debug_free), *index the number after it, or -1 without a separator. */
void ps_dict_parse_key(const char* key, char separator, char** name, int* index);
ps_dict_element* ps_dict_element_alloc(void);
/* Frees one element: its value by type, its key and the record. */
void ps_dict_element_free(ps_dict_element** ele);

#ifdef __cplusplus
}
#endif

#endif
