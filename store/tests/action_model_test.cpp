// The action record as the store and the assistant see it, and its file bookmarks.
#include <filesystem>
#include <fstream>

#include "HLActionModel.h"
#include "store_support.h"

namespace fs = std::filesystem;
using namespace store_test;

using ActionModelTest = StoreTest;

// Properties are expected in declaration order with their type-encoding attribute strings: the
// object properties are copied, type is a long long and selected a char. The class must also be
// found by name, and a fresh instance must start with type 0, no bookmark and NO.
TEST_F(ActionModelTest, DeclaredPropertiesAndDefaults) {
  const auto& cls = HLActionModel::classObject();
  std::vector<std::pair<std::string, std::string>> props;
  for (const auto& p : cls.properties()) props.emplace_back(p.name, p.attributes);
  EXPECT_EQ(props, (std::vector<std::pair<std::string, std::string>>{{"name", "T@\"NSString\",C,N,V_name"},
                                                                     {"type", "Tq,N,V_type"},
                                                                     {"url", "T@\"NSString\",C,N,V_url"},
                                                                     {"bookmark", "T@\"NSData\",C,N,V_bookmark"},
                                                                     {"selected", "Tc,N,V_selected"}}));
  EXPECT_EQ(ns::Class::named("HLActionModel"), &cls);
  auto a = ns::cast<HLActionModel>(cls.newInstance());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->type, 0);
  EXPECT_EQ(a->bookmark, nullptr);
  EXPECT_EQ(a->selected, ns::NO);
}

TEST_F(ActionModelTest, StoredActionsReadBackWithTheirFiveValues) {
  const std::string file = root() + "/notes today.txt";
  // The file has to exist, because a bookmark is only made for an existing file.
  std::ofstream(file) << "hello";
  auto fileURL = ns::URL::fileURLWithPath(file);
  ns::Ref<ns::Error> error;
  auto bookmark = HLBookmarkFromURL(*fileURL, &error);
  // On failure, the error's text is printed with the assertion.
  ASSERT_TRUE(bookmark) << (error ? error->localizedDescription() : "");

  // The first action keeps its default type, bookmark and selection; only the second one is a file
  // action carrying a bookmark.
  auto site = std::make_shared<HLActionModel>();
  site->name = ns::str("news");
  site->url = ns::str("https://example.org/news");
  auto doc = std::make_shared<HLActionModel>();
  doc->name = ns::str("notes");
  doc->type = HLActionModel::TypeFile;
  doc->url = ns::str(fileURL->absoluteString());
  doc->bookmark = bookmark;
  doc->selected = ns::YES;
  // Both models are inserted in one call, which must succeed before the query runs.
  ASSERT_TRUE(TVK_ModelSqlite::inserts({site, doc}));

  // The rows are expected back in insertion order, so the web action comes first.
  auto rows = as<HLActionModel>(TVK_ModelSqlite::query(HLActionModel::classObject()));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->name->utf8(), "news");
  EXPECT_EQ(rows[0]->type, 0);
  EXPECT_EQ(rows[0]->url->utf8(), "https://example.org/news");
  EXPECT_EQ(rows[0]->bookmark, nullptr);
  EXPECT_EQ(rows[0]->selected, ns::NO);
  EXPECT_EQ(rows[1]->type, 2);
  EXPECT_EQ(rows[1]->url->utf8(), fileURL->absoluteString());
  EXPECT_EQ(rows[1]->selected, ns::YES);
  ASSERT_TRUE(rows[1]->bookmark);
  // The stored bookmark must resolve to the original file path, whose name holds a space.
  auto resolved = HLURLFromBookmark(*rows[1]->bookmark);
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(resolved->isFileURL());
  EXPECT_EQ(resolved->path(), file);
}

// A URL that is not a file URL, or the path of a missing file, yields no bookmark and sets the
// error. The error is cleared between the two checks so that the second check is independent of
// the first.
TEST_F(ActionModelTest, BookmarksOnlyOfExistingFiles) {
  ns::Ref<ns::Error> error;
  EXPECT_EQ(HLBookmarkFromURL(*ns::URL::withString("https://example.org/a"), &error), nullptr);
  EXPECT_TRUE(error);
  error = nullptr;
  EXPECT_EQ(HLBookmarkFromURL(*ns::URL::fileURLWithPath(root() + "/missing"), &error), nullptr);
  EXPECT_TRUE(error);
  // Each malformed byte string, the empty one included, must resolve to nullptr; a failure prints
  // the input that caused it.
  for (const std::string& junk : {std::string(), std::string("NVBM"), std::string("NVBM\x01relative"),
                                  std::string("XXXX\x01/etc/passwd"), std::string("NVBM\x02/etc")})
    EXPECT_EQ(HLURLFromBookmark(*ns::Data::fromString(junk)), nullptr) << junk;
}
