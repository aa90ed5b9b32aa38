/*
 * Describes the three language record classes to the datarecord mapping and reads a bundled list
 * file into them. Each classObject builds its class once, in a function-local static, and returns
 * the same one afterwards. registerLanguageModelClasses makes all three known, and both withIdName
 * and loadLanguageList call it before they build a record. The "language" property names
 * HLPLLanguageItemModel as its element class, so that class has to be registered before a list
 * file is read.
 */
#include "HLLanguageModel.h"

#include "foundation/bundle.h"
#include "foundation/file_manager.h"

using datarecord::recordClass;

const ns::Class& HLPLLanguageItemModel::classObject() {
  static const ns::Class& c =
      recordClass<HLPLLanguageItemModel>("HLPLLanguageItemModel")
          .property("id", &HLPLLanguageItemModel::id, {.copy = true})
          .property("name", &HLPLLanguageItemModel::name, {.copy = true})
          .property("subname", &HLPLLanguageItemModel::subname, {.markers = {"Optional"}, .copy = true})
          .build();
  return c;
}

const ns::Class& HLPLLanguageModel::classObject() {
  static const ns::Class& c =
      recordClass<HLPLLanguageModel>("HLPLLanguageModel")
          .property("language", &HLPLLanguageModel::language, {.markers = {"HLPLLanguageItemModel"}})
          .build();
  return c;
}

const ns::Class& HLLanguageModel::classObject() {
  static const ns::Class& c = recordClass<HLLanguageModel>("HLLanguageModel")
                                  .property("id", &HLLanguageModel::id, {.copy = true})
                                  .property("name", &HLLanguageModel::name, {.copy = true})
                                  .property("subname", &HLLanguageModel::subname, {.copy = true})
                                  .build();
  return c;
}

ns::Ref<HLLanguageModel> HLLanguageModel::withIdName(const std::string& id, const std::string& name) {
  registerLanguageModelClasses();
  auto entry = datarecord::DataRecord::init<HLLanguageModel>();
  entry->id = ns::str(id);
  entry->name = ns::str(name);
  return entry;
}

void registerLanguageModelClasses() {
  datarecord::registerDataRecordClasses();
  HLPLLanguageItemModel::classObject();
  HLPLLanguageModel::classObject();
  HLLanguageModel::classObject();
}

ns::Ref<HLPLLanguageModel> loadLanguageList(const std::string& name, ns::Ref<ns::Error>* error) {
  registerLanguageModelClasses();
  const auto path = ns::Bundle::mainBundle().pathForResource(name, "json", "languages");
  // A missing file and an unreadable file both give nullptr and leave error untouched; only a
  // failed mapping can fill it in.
  if (!path) return nullptr;
  ns::Ref<ns::Data> data = ns::FileManager::defaultManager().contentsAtPath(*path);
  if (!data) return nullptr;
  return datarecord::DataRecord::initWithData<HLPLLanguageModel>(data, error);
}
