/*
 * Tests ps_array growth, insertion and removal by index, both sort functions against shared cases,
 * and how elements release their values by type. ints reads the int values in index order for
 * comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pushstream/ps_array.h"
#include "pushstream/ps_debug_alloc.h"

namespace {

std::vector<int> ints(ps_array* a) {
  std::vector<int> v;
  for (uint32_t i = 0; i < a->count; ++i) v.push_back(a->elements[i]->value.i);
  return v;
}

// Returns -1 when a is larger, 0 when a is smaller and 1 when they are equal. The sort cases below
// fix how both sorts turn this into ascending order for 0 and descending order for 1.
int compare_ints(ps_array_element* a, ps_array_element* b) {
  if (a->value.i > b->value.i) return -1;
  if (a->value.i < b->value.i) return 0;
  return 1;
}

// Capacity 1 fills after one add. needs_growth with 1 more element is true, and the second add
// grows capacity by 100 to 101.
TEST(PsArray, GrowsByHundredSlotsAndInsertsByIndex) {
  ps_array* a = ps_array_alloc(1);
  ASSERT_EQ(a->capacity, 1u);
  ps_array_add_int(&a, 1);
  EXPECT_FALSE(ps_array_needs_growth(a, 0));
  EXPECT_TRUE(ps_array_needs_growth(a, 1));
  ps_array_element* second = ps_array_add_int(&a, 2);
  EXPECT_EQ(a->capacity, 101u);
  EXPECT_EQ(ps_array_element_at_index(a, 1), second);

  ps_array_element* front = ps_array_element_alloc();
  front->value.i = 0;
  ps_array_insert_element(&a, front, 0);
  ps_array_element* neg = ps_array_element_alloc();
  neg->value.i = 9;
  // Both a negative index and one past count append, so the sequence ends 9, 10 after the front
  // insert at 0.
  ps_array_insert_element(&a, neg, -1);  // appends
  ps_array_element* far = ps_array_element_alloc();
  far->value.i = 10;
  ps_array_insert_element(&a, far, 50);  // appends
  EXPECT_EQ(ints(a), (std::vector<int>{0, 1, 2, 9, 10}));
  // Inserting at 0 shifted the second element from index 1 to 2.
  EXPECT_EQ(ps_array_index_of_element(a, second), 2);
  EXPECT_EQ(ps_array_find_element(a, second), second);

  ps_array_remove_element_at_index(a, 0);
  EXPECT_EQ(ints(a), (std::vector<int>{1, 2, 9, 10}));

  // An element never added is reported as absent by both lookups.
  ps_array_element stranger{};
  EXPECT_EQ(ps_array_index_of_element(a, &stranger), -1);
  EXPECT_EQ(ps_array_find_element(a, &stranger), nullptr);

  testing::internal::CaptureStdout();
  EXPECT_EQ(ps_array_element_at_index(a, 4), nullptr);
  EXPECT_EQ(ps_array_element_at_index(a, -1), nullptr);
  ps_array_remove_element_at_index(a, 4);
  ps_array_add_element(&a, nullptr);
  EXPECT_EQ(ps_array_index_of_element(nullptr, second), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[error] in ps_array_element_at_index array is NULL or index out of range\n"), std::string::npos);
  EXPECT_NE(out.find("[error] in ps_array_remove_element_at_index array is NULL or index out of range\n"),
            std::string::npos);
  EXPECT_NE(out.find("[error] in ps_array_add_element array or ele is NULL\n"), std::string::npos);
  EXPECT_NE(out.find("[error] in ps_array_index_of_element array or element is NULL"), std::string::npos);
  // None of the refused calls above changed the count.
  EXPECT_EQ(a->count, 4u);
  ps_array_free(&a);
  EXPECT_EQ(a, nullptr);
  ps_array* none = nullptr;
  EXPECT_EQ(ps_array_add_int(&none, 1), nullptr);
}

// Both sort functions run every case, covering duplicates, an already ordered input, equal values
// and a single element.
TEST(PsArray, BothSortsOrderAscendingAndDescending) {
  using Sort = void (*)(ps_array*, int, ps_array_compare_func);
  struct Case {
    std::vector<int> in;
    int order;
    std::vector<int> out;
  };
  const Case cases[] = {
      {{3, 1, 2}, 0, {1, 2, 3}},
      {{3, 1, 2}, 1, {3, 2, 1}},
      {{5, 2, 8, 2, 9, 1, 5, 7, 0, 3}, 0, {0, 1, 2, 2, 3, 5, 5, 7, 8, 9}},
      {{5, 2, 8, 2, 9, 1, 5, 7, 0, 3}, 1, {9, 8, 7, 5, 5, 3, 2, 2, 1, 0}},
      {{1, 2, 3, 4}, 1, {4, 3, 2, 1}},
      {{4, 4, 4}, 0, {4, 4, 4}},
      {{7}, 0, {7}},
  };
  for (Sort sort : {Sort{ps_array_sort_element}, Sort{ps_array_quick_sort_element}}) {
    for (const Case& c : cases) {
      ps_array* a = ps_array_alloc(0);
      for (int v : c.in) ps_array_add_int(&a, v);
      sort(a, c.order, compare_ints);
      EXPECT_EQ(ints(a), c.out) << "order " << c.order;
      ps_array_free(&a);
    }
  }
}

// Records the last call made to a free callback and how many calls there were.
struct Freed {
  void* value = nullptr;
  uint32_t extra = 0;
  int calls = 0;
};
Freed g_freed;
void record_free(void* value, uint32_t extra) {
  g_freed.value = value;
  g_freed.extra = extra;
  g_freed.calls++;
}

TEST(PsArray, ElementsAreReleasedByTheirType) {
  ps_array* a = ps_array_alloc(0);
  char text[] = "hello";
  ps_array_element* s = ps_array_add_string(&a, text);
  // add_string stores its own copy, not the caller's buffer.
  EXPECT_NE(s->value.s, text);
  EXPECT_STREQ(s->value.s, "hello");
  int target = 0;
  ps_array_add_pointer(&a, &target);  // not owned
  ps_array_add_struct(&a, &target, record_free, 42);
  ps_array_add_struct(&a, PS_ALLOC(8), nullptr, 0);  // released with ps_debug_free
  ps_array_add_double(&a, 2.5);
  ps_array_element* copy = ps_array_element_copy(a->elements[2]);
  EXPECT_EQ(copy->value.p, &target);
  EXPECT_EQ(copy->free_func, &record_free);
  EXPECT_EQ(copy->extra, 42u);
  // Switching the copy to the pointer type keeps it from calling record_free on a value the
  // original still owns.
  copy->type = PS_VALUE_POINTER;  // share without releasing twice
  ps_array_element_free(&copy);
  EXPECT_EQ(copy, nullptr);

  // The moved-to array takes all five elements and the capacity, leaving the source empty. Freeing
  // the source therefore calls no callback.
  ps_array* moved = ps_array_move_elements(a);
  EXPECT_EQ(moved->count, 5u);
  EXPECT_EQ(a->count, 0u);
  EXPECT_EQ(a->capacity, moved->capacity);
  ps_array_free(&a);
  EXPECT_EQ(g_freed.calls, 0);
  ps_array_free(&moved);
  // Only the struct element with record_free reaches the callback, once, with its value and extra.
  EXPECT_EQ(g_freed.calls, 1);
  EXPECT_EQ(g_freed.value, &target);
  EXPECT_EQ(g_freed.extra, 42u);
}

}  // namespace
