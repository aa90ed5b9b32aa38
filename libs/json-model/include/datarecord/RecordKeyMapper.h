// Turns a property name into the JSON key path under which the property is read and written.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/object.h"
#include "foundation/values.h"

namespace datarecord {

class RecordKeyMapper : public ns::Object {
  NS_OBJECT_DECL(RecordKeyMapper)
 public:
  // A conversion from one name to another; std::nullopt stands for "none".
  using KeyBlock = std::function<std::optional<std::string>(const std::string&)>;

  // `init`: an empty cache and no conversion (convertValue gives the name unchanged).
  RecordKeyMapper();
  static ns::Ref<RecordKeyMapper> create();
  // The conversion is `block` behind a cache in toJSONMap.
  static ns::Ref<RecordKeyMapper> initWithModelToJSONBlock(KeyBlock block);
  // The first function is ignored.
  static ns::Ref<RecordKeyMapper> initWithJSONToModelBlock(KeyBlock toModel, KeyBlock toJSON);
  // Property name -> JSON key path; a name the dictionary lacks maps to itself. No cache.
  static ns::Ref<RecordKeyMapper> initWithModelToJSONDictionary(const ns::Ref<ns::Dictionary>& map);
  // JSON key -> property name (swapped, then as initWithModelToJSONDictionary).
  static ns::Ref<RecordKeyMapper> initWithDictionary(const ns::Ref<ns::Dictionary>& map);

  static ns::Ref<ns::Dictionary> swapKeysAndValuesInDictionary(const ns::Dictionary& dictionary);

  std::optional<std::string> convertValue(const std::string& name) const;
  std::optional<std::string> convertValue(const std::string& name, bool isImportingToModel) const;

  // propertyName -> property_name, item2Count -> item_2_count.
  static ns::Ref<RecordKeyMapper> mapperForSnakeCase();
  static ns::Ref<RecordKeyMapper> mapperFromUnderscoreCaseToCamelCase();
  // Upper-cases the first character.
  static ns::Ref<RecordKeyMapper> mapperForTitleCase();
  // Upper-cases the whole name.
  static ns::Ref<RecordKeyMapper> mapperFromUpperCaseToLowerCase();
  // `exceptions` (property name -> JSON key) first, then `base`.
  static ns::Ref<RecordKeyMapper> baseMapper(const ns::Ref<RecordKeyMapper>& base,
                                             const ns::Ref<ns::Dictionary>& exceptions);
  // `exceptions` maps JSON key -> property name.
  static ns::Ref<RecordKeyMapper> mapper(const ns::Ref<RecordKeyMapper>& base,
                                         const ns::Ref<ns::Dictionary>& exceptions);

  // The snake-case conversion itself.
  static std::string snakeCase(std::string_view name);

  // Accessors. toJSONMap is the cache of a function-based mapper (null object for "none"); the
  // lock word guards it.
  ns::Ref<ns::MutableDictionary> toJSONMap() const;
  void setToJSONMap(ns::Ref<ns::MutableDictionary> map);
  std::int32_t lock() const { return lock_.load(std::memory_order_relaxed); }
  void setLock(std::int32_t value) { lock_.store(value, std::memory_order_release); }
  // Never set.
  const KeyBlock& JSONToModelKeyBlock() const { return toModel_; }
  const KeyBlock& modelToJSONKeyBlock() const { return toJSON_; }

 private:
  void acquire() const;
  void release() const { lock_.store(0, std::memory_order_release); }

  mutable std::atomic<std::int32_t> lock_{0};
  ns::Ref<ns::MutableDictionary> toJSONMap_;  // guarded by lock_
  KeyBlock toModel_;
  KeyBlock toJSON_;
};

}  // namespace datarecord
