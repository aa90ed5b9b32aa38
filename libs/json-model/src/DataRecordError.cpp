/*
 * Builds the DataRecord error type: a runtime class registered under the platform error class,
 * factory methods that each pair a fixed code and description with optional user-info entries, and
 * a key-path helper. The helper returns a new error whose stored path has one component added in
 * front. Errors are never changed in place; each factory and each prepend builds a fresh user-info
 * dictionary and freezes it with an immutable copy before the error is made.
 */
#include "datarecord/DataRecordError.h"

namespace datarecord {

using ns::Ref;

const ns::Class& DataRecordError::classObject() {
  // A function-local static, so the class is built once, on the first call, and C++ makes that
  // first initialisation race-free; later calls return the same class object.
  static const ns::Class& cls = ns::ClassBuilder<DataRecordError>("DataRecordError", &ns::Error::classObject()).build();
  return cls;
}

namespace {

// The description goes in first and the extra entries after it, so an extra entry under the
// description key would replace it.
Ref<DataRecordError> make(long long code, std::string description,
                          std::initializer_list<std::pair<std::string, ns::Id>> extra = {}) {
  auto info = ns::MutableDictionary::create();
  info->setObject(ns::str(std::move(description)), std::string_view(ns::kLocalizedDescriptionKey));
  for (const auto& [k, v] : extra) info->setObject(v, std::string_view(k));
  // The mutable user info is frozen by copy() before the error takes it, so later changes to
  // `info` never reach the error.
  return std::make_shared<DataRecordError>(code, std::static_pointer_cast<ns::Dictionary>(info->copy()));
}

}  // namespace

Ref<DataRecordError> DataRecordError::errorInvalidDataWithMessage(std::string_view message) {
  return make(kDataRecordErrorInvalidData, "Invalid JSON data: " + std::string(message));
}

Ref<DataRecordError> DataRecordError::errorInvalidDataWithMissingKeys(const std::vector<std::string>& keys) {
  std::vector<ns::Id> names;
  names.reserve(keys.size());
  for (const auto& k : keys) names.push_back(ns::str(k));
  return make(kDataRecordErrorInvalidData,
              "Invalid JSON data. Required JSON keys are missing from the input. Check the error user information.",
              {{kDataRecordMissingKeys, ns::Array::create(std::move(names))}});
}

Ref<DataRecordError> DataRecordError::errorInvalidDataWithTypeMismatch(std::string_view message) {
  return make(kDataRecordErrorInvalidData,
              "Invalid JSON data. The JSON type mismatches the expected type. Check the error user information.",
              {{kDataRecordTypeMismatch, ns::str(std::string(message))}});
}

Ref<DataRecordError> DataRecordError::errorBadResponse() {
  return make(kDataRecordErrorBadResponse, "Bad network response. Probably the JSON URL is unreachable.");
}

Ref<DataRecordError> DataRecordError::errorBadJSON() {
  return make(kDataRecordErrorBadJSON, "Malformed JSON. Check the DataRecord data input.");
}

Ref<DataRecordError> DataRecordError::errorModelIsInvalid() {
  return make(kDataRecordErrorModelIsInvalid,
              "Model does not validate. The custom validation for the input data failed.");
}

Ref<DataRecordError> DataRecordError::errorInputIsNil() {
  return make(kDataRecordErrorNilInput, "Initializing model with nil input object.");
}

std::string DataRecordError::keyPath() const {
  if (!userInfo_) return {};
  // A missing user info, a missing path entry or a path that is not a string all give an empty
  // path.
  auto path = ns::cast<ns::String>(userInfo_->objectForKey(std::string_view(kDataRecordKeyPath)));
  return path ? path->utf8() : std::string();
}

Ref<DataRecordError> DataRecordError::errorByPrependingKeyPathComponent(std::string_view component) const {
  auto info = ns::MutableDictionary::create();
  if (userInfo_)
    for (const auto& [k, v] : userInfo_->entries()) info->setObject(v, k);
  std::string previous = keyPath();
  std::string path(component);
  if (!previous.empty()) {
    // Index components join with no dot. For example, component "[2]" with stored path "name"
    // gives "[2].name", and component "items" with stored path "[0].id" gives "items[0].id".
    if (previous[0] != '[') path += '.';
    path += previous;
  }
  info->setObject(ns::str(std::move(path)), std::string_view(kDataRecordKeyPath));
  // The new error keeps this error's domain and code; only the key path differs.
  return std::make_shared<DataRecordError>(domain(), code_, std::static_pointer_cast<ns::Dictionary>(info->copy()));
}

}  // namespace datarecord
