/*
 * Tests ps_dict, a doubly linked list of keyed values reached through first and last. Setting with
 * true appends another value under the same key. Setting with false adds a new key but refuses one
 * that already exists. A key followed by the separator and a number addresses one value of a
 * chain, and the bare key means its first value. Removal reconnects prev and next, and emptying
 * the list nulls both ends.
 */
#include <gtest/gtest.h>

#include <string>

#include "pushstream/ps_debug_alloc.h"
#include "pushstream/ps_dict.h"

namespace {

TEST(PsDict, ChainedValuesAreAddressedByIndex) {
  ps_dict* d = ps_dict_alloc();
  EXPECT_EQ(d->separator, '.');
  EXPECT_EQ(ps_dict_set_int(d, "a", 1, true), 1);
  EXPECT_EQ(ps_dict_set_int(d, "a", 2, true), 1);
  EXPECT_EQ(ps_dict_set_int(d, "a", 3, true), 1);
  EXPECT_EQ(ps_dict_set_int(d, "b", 7, false), 1);
  // false on an existing key returns 0 and stores nothing, which is why "a.3" reads 0 below.
  EXPECT_EQ(ps_dict_set_int(d, "a", 4, false), 0);
  const struct {
    const char* key;
    int value;
  } reads[] = {{"a", 1}, {"a.0", 1}, {"a.1", 2}, {"a.2", 3}, {"a.3", 0}, {"b", 7}, {"c", 0}};
  for (const auto& r : reads) EXPECT_EQ(ps_dict_get_int(d, r.key), r.value) << r.key;

  EXPECT_EQ(ps_dict_remove(d, "a.1"), 1);
  // Removing index 1 shifts the later values down, so "a.1" now holds 3.
  EXPECT_EQ(ps_dict_get_int(d, "a.1"), 3);
  EXPECT_EQ(ps_dict_remove(d, "a.0"), 1);
  EXPECT_EQ(ps_dict_get_int(d, "a"), 3);
  EXPECT_EQ(d->first->key, std::string("a"));  // the next value took the first one's place
  EXPECT_EQ(d->first->prev, nullptr);
  EXPECT_EQ(d->first->next, d->last);
  EXPECT_EQ(d->last->prev, d->first);
  // An index past the chain and an unknown key both remove nothing and return 0.
  EXPECT_EQ(ps_dict_remove(d, "a.5"), 0);
  EXPECT_EQ(ps_dict_remove(d, "zz"), 0);
  EXPECT_EQ(ps_dict_remove(d, nullptr), 0);

  ps_dict_set_int(d, "a", 8, true);
  // The bare key with no index removes every value chained under "a".
  EXPECT_EQ(ps_dict_remove(d, "a"), 1);  // the whole chain
  EXPECT_EQ(ps_dict_get_int(d, "a"), 0);
  EXPECT_EQ(ps_dict_get_element(d, "a.1"), nullptr);
  EXPECT_EQ(d->first, d->last);
  EXPECT_EQ(ps_dict_remove(d, "b.0"), 1);  // the only value of the only key
  EXPECT_EQ(d->first, nullptr);
  EXPECT_EQ(d->last, nullptr);
  ps_dict_free(&d);
  EXPECT_EQ(d, nullptr);
}

TEST(PsDict, TypedValuesAndRefusedKeys) {
  ps_dict* d = ps_dict_alloc();
  char text[] = "abc";
  int target = 0;
  EXPECT_EQ(ps_dict_set_double(d, "d", 1.5, false), 1);
  EXPECT_EQ(ps_dict_set_string(d, "s", text, false), 1);
  EXPECT_EQ(ps_dict_set_pointer(d, "p", &target, false), 1);
  EXPECT_EQ(ps_dict_set_struct(d, "st", PS_ALLOC(4), nullptr, 0, false), 1);
  text[0] = 'x';
  EXPECT_STREQ(ps_dict_get_string(d, "s"), "abc");  // a copy
  EXPECT_EQ(ps_dict_get_double(d, "d"), 1.5);
  EXPECT_EQ(ps_dict_get_pointer(d, "p"), &target);
  EXPECT_NE(ps_dict_get_struct(d, "st"), nullptr);
  EXPECT_EQ(ps_dict_get_double(d, "none"), 0.0);
  EXPECT_EQ(ps_dict_get_string(d, "none"), nullptr);

  testing::internal::CaptureStdout();
  // A key that already contains the separator is refused by each setter, and no entry appears
  // under "x".
  EXPECT_EQ(ps_dict_set_int(d, "x.y", 1, true), 0);
  EXPECT_EQ(ps_dict_set_string(d, "x.y", "v", true), 0);
  EXPECT_EQ(ps_dict_set_pointer(d, "x.y", &target, true), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("in ps_dict_add_new_ele dont contains '.' in key(x.y)\n"), std::string::npos) << out;
  EXPECT_EQ(ps_dict_get_element(d, "x"), nullptr);

  char* name = nullptr;
  int index = 0;
  // parse_key splits the key at the separator into an allocated name and a number. With no
  // separator, the index is -1.
  ps_dict_parse_key("key.12", '.', &name, &index);
  EXPECT_STREQ(name, "key");
  EXPECT_EQ(index, 12);
  ps_debug_free(name);
  ps_dict_parse_key("plain", '.', &name, &index);
  EXPECT_STREQ(name, "plain");
  EXPECT_EQ(index, -1);
  ps_debug_free(name);
  ps_dict_free(&d);
}

}  // namespace
