/*
 * Keyed store of typed values, kept as a list of distinct keys, each heading a chain of further
 * values added under the same key. A key of the form name<separator>index, with '.' as the default
 * separator, picks the index-th value in name's chain for reading or removal. The dictionary owns
 * its elements and their keys. String values are copied in, and struct values are released through
 * their free function when their element is freed.
 */
#include "pushstream/ps_dict.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ps_internal.h"
#include "pushstream/ps_debug_alloc.h"

ps_dict* ps_dict_alloc(void) {
  ps_dict* d = PS_ALLOC(sizeof(*d));
  /* Added keys may not contain this character, and lookups split the key at its first occurrence. */
  d->separator = '.';
  return d;
}

ps_dict_element* ps_dict_element_alloc(void) { return PS_ALLOC(sizeof(ps_dict_element)); }

/* Besides the value it owns, the element's copy of its key is freed; the chain links are not
   touched. */
void ps_dict_element_free(ps_dict_element** ele) {
  if (!ele || !*ele) return;
  ps_dict_element* e = *ele;
  if (e->type == PS_VALUE_STRING) {
    PS_FREE(e->value.s);
  } else if (e->type == PS_VALUE_STRUCT && e->value.p) {
    if (e->free_func) e->free_func(e->value.p, e->extra);
    else PS_FREE(e->value.p);
  }
  PS_FREE(e->key);
  PS_FREE(e);
  *ele = NULL;
}

/* Frees e and every value after it in its chain. */
static void free_chain(ps_dict_element* e) {
  while (e) {
    ps_dict_element* next = e->next_value;
    ps_dict_element_free(&e);
    e = next;
  }
}

void ps_dict_free(ps_dict** dict) {
  if (!dict || !*dict) return;
  ps_dict_element* e = (*dict)->first;
  while (e) {
    ps_dict_element* next = e->next;
    free_chain(e);
    e = next;
  }
  PS_FREE(*dict);
  *dict = NULL;
}

/* name is the key up to the first separator, or the whole key when there is none, in which case
   index is -1. "tags.2" gives "tags" and 2. Text after the separator that is not a number gives 0,
   and values outside the int range are clamped. */
void ps_dict_parse_key(const char* key, char separator, char** name, int* index) {
  const char* sep = strchr(key, separator);
  size_t len = sep ? (size_t)(sep - key) : strlen(key);
  char* n = PS_ALLOC(len + 1);
  memcpy(n, key, len);
  *name = n;
  if (!sep) {
    *index = -1;
    return;
  }
  long v = strtol(sep + 1, NULL, 10);
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  *index = (int)v;
}

/* Searches only the chain heads, in insertion order. */
static ps_dict_element* find_key(ps_dict* dict, const char* name) {
  for (ps_dict_element* e = dict->first; e; e = e->next) {
    if (strcmp(e->key, name) == 0) return e;
  }
  return NULL;
}

ps_dict_element* ps_dict_get_element(ps_dict* dict, const char* key) {
  if (!dict || !key || !dict->first) return NULL;
  char* name;
  int index;
  ps_dict_parse_key(key, dict->separator, &name, &index);
  ps_dict_element* e = find_key(dict, name);
  PS_FREE(name);
  /* Index -1 and index 0 both give the head, and an index past the chain's end gives null. For
     "a.2" the function returns the head's next_value's next_value. */
  for (int i = 0; e && i < index; i++) e = e->next_value;
  return e;
}

ps_dict_element* ps_dict_add_new_ele(ps_dict* dict, const char* key, bool allow_repeat) {
  if (!dict || !key) return NULL;
  /* The separator is refused so that every stored key can still be addressed with an index suffix. */
  if (strchr(key, dict->separator)) {
    printf("in ps_dict_add_new_ele dont contains '%c' in key(%s)\n", dict->separator, key);
    return NULL;
  }
  ps_dict_element* existing = find_key(dict, key);
  /* With allow_repeat false, a key that is already present adds nothing and the call returns null. */
  if (existing && !allow_repeat) return NULL;
  ps_dict_element* e = ps_dict_element_alloc();
  e->key = ps_strdup_tracked(key, __FILE__, __LINE__);
  /* A repeated key goes to the tail of its chain and is not linked into the main list. */
  if (existing) {
    ps_dict_element* tail = existing;
    while (tail->next_value) tail = tail->next_value;
    tail->next_value = e;
    e->prev_value = tail;
  } else {
    e->prev = dict->last;
    if (dict->last) dict->last->next = e;
    else dict->first = e;
    dict->last = e;
  }
  return e;
}

static ps_dict_element* set_value(ps_dict* dict, const char* key, uint32_t type, ps_value value, bool allow_repeat) {
  ps_dict_element* e = ps_dict_add_new_ele(dict, key, allow_repeat);
  if (!e) return NULL;
  e->type = type;
  e->value = value;
  return e;
}

int ps_dict_set_int(ps_dict* dict, const char* key, int value, bool allow_repeat) {
  return set_value(dict, key, PS_VALUE_INT, (ps_value){.i = value}, allow_repeat) != NULL;
}

int ps_dict_set_double(ps_dict* dict, const char* key, double value, bool allow_repeat) {
  return set_value(dict, key, PS_VALUE_DOUBLE, (ps_value){.d = value}, allow_repeat) != NULL;
}

/* A null value adds nothing. Otherwise the element is created first and then receives a tracked
   copy of value. */
int ps_dict_set_string(ps_dict* dict, const char* key, const char* value, bool allow_repeat) {
  if (!value) return 0;
  ps_dict_element* e = set_value(dict, key, PS_VALUE_STRING, (ps_value){.s = NULL}, allow_repeat);
  if (!e) return 0;
  e->value.s = ps_strdup_tracked(value, __FILE__, __LINE__);
  return 1;
}

int ps_dict_set_pointer(ps_dict* dict, const char* key, void* value, bool allow_repeat) {
  return set_value(dict, key, PS_VALUE_POINTER, (ps_value){.p = value}, allow_repeat) != NULL;
}

int ps_dict_set_struct(ps_dict* dict, const char* key, void* value, ps_value_free_func free_func, uint32_t extra,
                       bool allow_repeat) {
  ps_dict_element* e = set_value(dict, key, PS_VALUE_STRUCT, (ps_value){.p = value}, allow_repeat);
  if (!e) return 0;
  e->free_func = free_func;
  e->extra = extra;
  return 1;
}

/* A missing element and a wrong type both give null, so the getters below answer 0, 0.0 or null in
   either case. */
static ps_dict_element* get_typed(ps_dict* dict, const char* key, uint32_t type) {
  ps_dict_element* e = ps_dict_get_element(dict, key);
  return e && e->type == type ? e : NULL;
}

int ps_dict_get_int(ps_dict* dict, const char* key) {
  ps_dict_element* e = get_typed(dict, key, PS_VALUE_INT);
  return e ? e->value.i : 0;
}

double ps_dict_get_double(ps_dict* dict, const char* key) {
  ps_dict_element* e = get_typed(dict, key, PS_VALUE_DOUBLE);
  return e ? e->value.d : 0.0;
}

const char* ps_dict_get_string(ps_dict* dict, const char* key) {
  ps_dict_element* e = get_typed(dict, key, PS_VALUE_STRING);
  return e ? e->value.s : NULL;
}

void* ps_dict_get_pointer(ps_dict* dict, const char* key) {
  ps_dict_element* e = get_typed(dict, key, PS_VALUE_POINTER);
  return e ? e->value.p : NULL;
}

void* ps_dict_get_struct(ps_dict* dict, const char* key) {
  ps_dict_element* e = get_typed(dict, key, PS_VALUE_STRUCT);
  return e ? e->value.p : NULL;
}

/* Replaces main-list element old by replacement (or unlinks old when replacement is null). */
static void replace_in_main_list(ps_dict* dict, ps_dict_element* old, ps_dict_element* replacement) {
  ps_dict_element *prev = old->prev, *next = old->next;
  if (replacement) {
    replacement->prev = prev;
    replacement->next = next;
    /* The promoted element becomes a chain head, so it has no previous value; its own next_value
       chain comes with it. */
    replacement->prev_value = NULL;
    if (prev) prev->next = replacement;
    else dict->first = replacement;
    if (next) next->prev = replacement;
    else dict->last = replacement;
  } else {
    if (prev) prev->next = next;
    else dict->first = next;
    if (next) next->prev = prev;
    else dict->last = prev;
  }
  old->prev = old->next = NULL;
}

/* Without an index, the key and its whole chain are removed. Index 0 removes only the head and
   promotes the next value, or drops the key when there is no next value. A higher index unlinks
   just that value from the chain. Returns 1 when something was removed. */
int ps_dict_remove(ps_dict* dict, const char* key) {
  if (!dict || !key || !dict->first) return 0;
  char* name;
  int index;
  ps_dict_parse_key(key, dict->separator, &name, &index);
  ps_dict_element* head = find_key(dict, name);
  PS_FREE(name);
  if (!head) return 0;
  if (index < 0) {
    replace_in_main_list(dict, head, NULL);
    free_chain(head);
    return 1;
  }
  if (index == 0) {
    replace_in_main_list(dict, head, head->next_value);
    ps_dict_element_free(&head);
    return 1;
  }
  ps_dict_element* e = head;
  for (int i = 0; e && i < index; i++) e = e->next_value;
  /* An index past the chain's end removes nothing. */
  if (!e) return 0;
  /* index is at least 1 here, so e is never the head and always has a previous value. */
  e->prev_value->next_value = e->next_value;
  if (e->next_value) e->next_value->prev_value = e->prev_value;
  ps_dict_element_free(&e);
  return 1;
}
