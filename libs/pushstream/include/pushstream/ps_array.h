/* Growable array of typed elements. */
#ifndef PUSHSTREAM_PS_ARRAY_H
#define PUSHSTREAM_PS_ARRAY_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The type tag of an element; it selects which ps_value member holds the value and how that value
   is released. */
enum {
  PS_VALUE_INT = 0,     /* value.i */
  PS_VALUE_DOUBLE = 1,  /* value.d */
  PS_VALUE_STRING = 2,  /* value.s, an owned copy */
  PS_VALUE_POINTER = 3, /* value.p, not owned */
  PS_VALUE_STRUCT = 4   /* value.p, released by the free function (or ps_debug_free) */
};

/* Kept in an element together with its extra field and used only for PS_VALUE_STRUCT values. */
typedef void (*ps_value_free_func)(void* value, uint32_t extra);

/* Only the member named by the owning element's type tag is meaningful. */
typedef union ps_value {
  int i;
  double d;
  char* s;
  void* p;
} ps_value;

/* free_func and extra are stored only for PS_VALUE_STRUCT elements. */
typedef struct ps_array_element {
  uint32_t type;
  ps_value value;
  ps_value_free_func free_func; /* type 4 only */
  uint32_t extra;               /* type 4 only */
} ps_array_element;

/* elements holds element pointers: count of them are in use, out of capacity slots allocated. */
typedef struct ps_array {
  ps_array_element** elements;
  uint32_t capacity;
  uint32_t count;
} ps_array;

/* Answers -1 when a belongs after b in ascending order, 0 when before, 1 when they are equal. */
typedef int (*ps_array_compare_func)(ps_array_element* a, ps_array_element* b);

ps_array* ps_array_alloc(uint32_t capacity);
void ps_array_free(ps_array** array);
bool ps_array_needs_growth(ps_array* array, uint32_t n);
ps_array* ps_array_move_elements(ps_array* array);
void ps_array_insert_element(ps_array** array, ps_array_element* ele, int index);
void ps_array_add_element(ps_array** array, ps_array_element* ele);
ps_array_element* ps_array_element_at_index(ps_array* array, int index);
int ps_array_index_of_element(ps_array* array, ps_array_element* ele);
ps_array_element* ps_array_find_element(ps_array* array, ps_array_element* ele);
void ps_array_remove_element_at_index(ps_array* array, int index);
void ps_array_swap_element(ps_array* array, int i, int j);
/* order 0 ascending, 1 descending */
void ps_array_sort_element(ps_array* array, int order, ps_array_compare_func compare);
/* Takes the same order values and compare function convention as ps_array_sort_element. */
void ps_array_quick_sort_element(ps_array* array, int order, ps_array_compare_func compare);

ps_array_element* ps_array_add_int(ps_array** array, int value);
ps_array_element* ps_array_add_double(ps_array** array, double value);
ps_array_element* ps_array_add_string(ps_array** array, const char* value);
ps_array_element* ps_array_add_pointer(ps_array** array, void* value);
/* The new element keeps free_func and extra alongside value so that value can be released later. */
ps_array_element* ps_array_add_struct(ps_array** array, void* value, ps_value_free_func free_func, uint32_t extra);

ps_array_element* ps_array_element_alloc(void);
ps_array_element* ps_array_element_copy(ps_array_element* ele);
void ps_array_element_free(ps_array_element** ele);

#ifdef __cplusplus
}
#endif

#endif
