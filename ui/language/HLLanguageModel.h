// The language lists: one list file of the application bundle ("language": the items in display
// order), one item of it ("id", "name", optional "subname"), and the entry that the language page
// keeps of an item and shows in its pickers.
#pragma once

#include <string>

#include "datarecord/DataRecord.h"

class HLPLLanguageItemModel : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLPLLanguageItemModel)
 public:
  ns::Ref<ns::String> id;
  ns::Ref<ns::String> name;
  ns::Ref<ns::String> subname;  // optional
};

class HLPLLanguageModel : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLPLLanguageModel)
 public:
  ns::Ref<ns::Array> language;  // of HLPLLanguageItemModel
};

class HLLanguageModel : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLLanguageModel)
 public:
  ns::Ref<ns::String> id;
  ns::Ref<ns::String> name;
  ns::Ref<ns::String> subname;

  // A new entry with the item's id and display name.
  static ns::Ref<HLLanguageModel> withIdName(const std::string& id, const std::string& name);
  std::string idText() const { return id ? id->utf8() : std::string(); }
  std::string nameText() const { return name ? name->utf8() : std::string(); }
};

// Registers the three record classes (the list's element class must be known before a list file is
// read). Idempotent.
void registerLanguageModelClasses();

// The list file `name` of type "json" in the main bundle read into a list record; nullptr when the
// file is missing or does not fit (the mapping's error goes to `error` when given).
ns::Ref<HLPLLanguageModel> loadLanguageList(const std::string& name, ns::Ref<ns::Error>* error = nullptr);
