/*
 * Growable array of pointers to typed value elements, with insertion, removal, search and two
 * in-place sorts. Each element records its value type. The array owns its elements and frees them
 * on removal and when the array itself is freed; a string or struct element also owns its value.
 * Growth replaces the array record itself, so every function that may add an element takes the
 * caller's ps_array** and updates it. The sorts only reorder pointers, and a caller comparison,
 * read together with an order flag, decides each swap.
 */
#include "pushstream/ps_array.h"

#include <stdio.h>
#include <string.h>

#include "pushstream/ps_debug_alloc.h"
#include "ps_internal.h"

/* Initial capacity when none is given, and the amount added each time an insert finds the array
   full. */
#define PS_ARRAY_STEP 100u

/* Copies s into a tracked block of n + 1 bytes. ps_debug_alloc zero-fills that block, so the byte
   after the copied text is the terminator. file and line label the block in the allocation list. */
char* ps_strdup_tracked(const char* s, const char* file, uint32_t line) {
  size_t n = strlen(s);
  char* copy = ps_debug_alloc(n + 1, file, line);
  memcpy(copy, s, n);
  return copy;
}

/* A zero capacity becomes PS_ARRAY_STEP, so the element table is never empty. */
ps_array* ps_array_alloc(uint32_t capacity) {
  if (capacity == 0) capacity = PS_ARRAY_STEP;
  ps_array* a = PS_ALLOC(sizeof(*a));
  a->elements = PS_ALLOC(sizeof(ps_array_element*) * (size_t)capacity);
  a->capacity = capacity;
  a->count = 0;
  return a;
}

/* Frees what the element owns: its string, or its struct through free_func (passed the stored
   extra) when one is set, and through PS_FREE otherwise. Int, double and pointer values are left
   alone. The caller's pointer is cleared. */
void ps_array_element_free(ps_array_element** ele) {
  if (!ele || !*ele) return;
  ps_array_element* e = *ele;
  if (e->type == PS_VALUE_STRING) {
    PS_FREE(e->value.s);
  } else if (e->type == PS_VALUE_STRUCT && e->value.p) {
    if (e->free_func) e->free_func(e->value.p, e->extra);
    else PS_FREE(e->value.p);
  }
  PS_FREE(e);
  *ele = NULL;
}

/* Frees slots 0..count-1 only; slots beyond count are not touched. */
void ps_array_free(ps_array** array) {
  if (!array || !*array) return;
  ps_array* a = *array;
  for (uint32_t i = 0; i < a->count; i++) ps_array_element_free(&a->elements[i]);
  PS_FREE(a->elements);
  PS_FREE(a);
  *array = NULL;
}

bool ps_array_needs_growth(ps_array* array, uint32_t n) {
  if (!array) return false;
  /* Summing in 64 bits keeps count + n from wrapping. For example, count 100, capacity 100 and n 1
     give true. */
  return (uint64_t)array->count + n > array->capacity;
}

/* Hands the current elements to a new array record, which then owns them. The source gets a fresh
   empty table of the same capacity, so both arrays can be freed independently. */
ps_array* ps_array_move_elements(ps_array* array) {
  if (!array) return NULL;
  ps_array* moved = PS_ALLOC(sizeof(*moved));
  moved->elements = array->elements;
  moved->capacity = array->capacity;
  moved->count = array->count;
  array->elements = PS_ALLOC(sizeof(ps_array_element*) * (size_t)array->capacity);
  array->count = 0;
  return moved;
}

/* Growth builds a whole new array of capacity + PS_ARRAY_STEP, copies the pointers across, frees
   the old record and table, and stores the new array through array. Any other pointer to the old
   record is stale afterwards. */
static void insert(ps_array** array, ps_array_element* ele, int index) {
  ps_array* a = *array;
  if (ps_array_needs_growth(a, 1)) {
    ps_array* grown = ps_array_alloc(a->capacity + PS_ARRAY_STEP);
    memcpy(grown->elements, a->elements, sizeof(ps_array_element*) * a->count);
    grown->count = a->count;
    PS_FREE(a->elements);
    PS_FREE(a);
    *array = a = grown;
  }
  /* An index inside 0..count-1 shifts that slot and the ones after it up by one: with count 3 and
     index 1, slots 1 and 2 move to 2 and 3. Any other index, negative or past the end, appends. */
  if (index >= 0 && (uint32_t)index < a->count) {
    memmove(&a->elements[index + 1], &a->elements[index], sizeof(ps_array_element*) * (a->count - (uint32_t)index));
    a->elements[index] = ele;
  } else {
    a->elements[a->count] = ele;
  }
  a->count++;
}

void ps_array_insert_element(ps_array** array, ps_array_element* ele, int index) {
  if (!array || !*array || !ele) {
    printf("[error] in ps_array_insert_element array or ele is NULL\n");
    return;
  }
  insert(array, ele, index);
}

void ps_array_add_element(ps_array** array, ps_array_element* ele) {
  if (!array || !*array || !ele) {
    printf("[error] in ps_array_add_element array or ele is NULL\n");
    return;
  }
  /* Appending is an insert at count, which takes the append branch. */
  insert(array, ele, (int)(*array)->count);
}

ps_array_element* ps_array_element_at_index(ps_array* array, int index) {
  if (!array || index < 0 || (uint32_t)index >= array->count) {
    printf("[error] in ps_array_element_at_index array is NULL or index out of range\n");
    return NULL;
  }
  return array->elements[index];
}

/* Matches by pointer identity, not by value, and gives -1 when the element is absent. */
int ps_array_index_of_element(ps_array* array, ps_array_element* ele) {
  if (!array || !ele) {
    printf("[error] in ps_array_index_of_element array or element is NULL\n");
    return -1;
  }
  for (uint32_t i = 0; i < array->count; i++) {
    if (array->elements[i] == ele) return (int)i;
  }
  return -1;
}

/* Returns the argument itself when that same pointer is stored, so it only answers membership. */
ps_array_element* ps_array_find_element(ps_array* array, ps_array_element* ele) {
  if (!array || !ele) return NULL;
  for (uint32_t i = 0; i < array->count; i++) {
    if (array->elements[i] == ele) return ele;
  }
  return NULL;
}

/* Closes the gap, clears the vacated last slot and then frees the removed element. */
void ps_array_remove_element_at_index(ps_array* array, int index) {
  if (!array || index < 0 || (uint32_t)index >= array->count) {
    printf("[error] in ps_array_remove_element_at_index array is NULL or index out of range\n");
    return;
  }
  ps_array_element* e = array->elements[index];
  memmove(&array->elements[index], &array->elements[index + 1],
          sizeof(ps_array_element*) * (array->count - (uint32_t)index - 1));
  array->count--;
  array->elements[array->count] = NULL;
  ps_array_element_free(&e);
}

void ps_array_swap_element(ps_array* array, int i, int j) {
  /* A negative or out-of-range index makes the swap a no-op. */
  if (!array || i < 0 || j < 0 || (uint32_t)i >= array->count || (uint32_t)j >= array->count) return;
  ps_array_element* t = array->elements[i];
  array->elements[i] = array->elements[j];
  array->elements[j] = t;
}

/* Only two pairs cause a swap: order 0 with a comparison result of -1, and order 1 with a result
   of 0. Any other order or result keeps the pair as it is. */
static bool out_of_order(int order, int result) { return (order == 0 && result == -1) || (order == 1 && result == 0); }

/* Exchange sort: for each i, every later j is compared with it and swapped when out of order, so
   slot i is settled before i advances. This takes about n*n/2 comparisons. */
void ps_array_sort_element(ps_array* array, int order, ps_array_compare_func compare) {
  if (!array || !compare) return;
  for (uint32_t i = 0; i < array->count; i++) {
    for (uint32_t j = i + 1; j < array->count; j++) {
      if (out_of_order(order, compare(array->elements[i], array->elements[j]))) {
        ps_array_swap_element(array, (int)i, (int)j);
      }
    }
  }
}

/* The pivot moves rather than being copied. It starts at lo and is swapped with the first element
   from the right that is out of order against it, then with the first such element from the left,
   until l meets r at the pivot's final slot p. The left part recurses and the right part continues
   in the loop. */
static void quick_sort(ps_array* a, int lo, int hi, int order, ps_array_compare_func compare) {
  while (lo < hi) {
    int p = lo, l = lo, r = hi;
    while (l < r) {
      while (l < r && !out_of_order(order, compare(a->elements[p], a->elements[r]))) r--;
      if (l < r) {
        ps_array_swap_element(a, p, r);
        p = r;
      }
      while (l < r && !out_of_order(order, compare(a->elements[l], a->elements[p]))) l++;
      if (l < r) {
        ps_array_swap_element(a, l, p);
        p = l;
      }
    }
    quick_sort(a, lo, p - 1, order, compare);
    lo = p + 1;
  }
}

void ps_array_quick_sort_element(ps_array* array, int order, ps_array_compare_func compare) {
  /* Arrays of zero or one element are skipped as already sorted, which also keeps hi from being
     -1. */
  if (!array || !compare || array->count < 2) return;
  quick_sort(array, 0, (int)array->count - 1, order, compare);
}

ps_array_element* ps_array_element_alloc(void) { return PS_ALLOC(sizeof(ps_array_element)); }

/* Field-by-field copy: a string or struct value is the same pointer in both elements, not a
   duplicate. */
ps_array_element* ps_array_element_copy(ps_array_element* ele) {
  if (!ele) return NULL;
  ps_array_element* c = ps_array_element_alloc();
  c->type = ele->type;
  c->value = ele->value;
  c->free_func = ele->free_func;
  c->extra = ele->extra;
  return c;
}

/* The element is returned only after ps_array_add_element, which may have replaced *array. */
static ps_array_element* add_value(ps_array** array, uint32_t type, ps_value value) {
  if (!array || !*array) return NULL;
  ps_array_element* e = ps_array_element_alloc();
  e->type = type;
  e->value = value;
  ps_array_add_element(array, e);
  return e;
}

ps_array_element* ps_array_add_int(ps_array** array, int value) {
  return add_value(array, PS_VALUE_INT, (ps_value){.i = value});
}

ps_array_element* ps_array_add_double(ps_array** array, double value) {
  return add_value(array, PS_VALUE_DOUBLE, (ps_value){.d = value});
}

/* The array stores a tracked copy of value, which is freed with the element; a null string adds
   nothing. */
ps_array_element* ps_array_add_string(ps_array** array, const char* value) {
  if (!array || !*array || !value) return NULL;
  return add_value(array, PS_VALUE_STRING, (ps_value){.s = ps_strdup_tracked(value, __FILE__, __LINE__)});
}

ps_array_element* ps_array_add_pointer(ps_array** array, void* value) {
  return add_value(array, PS_VALUE_POINTER, (ps_value){.p = value});
}

/* free_func and extra are set after the insert and are used when the element is freed. */
ps_array_element* ps_array_add_struct(ps_array** array, void* value, ps_value_free_func free_func, uint32_t extra) {
  ps_array_element* e = add_value(array, PS_VALUE_STRUCT, (ps_value){.p = value});
  if (e) {
    e->free_func = free_func;
    e->extra = extra;
  }
  return e;
}
