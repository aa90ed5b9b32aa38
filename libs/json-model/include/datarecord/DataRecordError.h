// The one error type of the JSON model mapping: domain "DataRecordErrorDomain", integer code, user
// information with the failing key path, the missing keys or the type mismatch.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/object.h"
#include "foundation/values.h"

namespace datarecord {

inline constexpr const char* kDataRecordErrorDomain = "DataRecordErrorDomain";
// User-information keys.
inline constexpr const char* kDataRecordMissingKeys = "kDataRecordMissingKeys";
inline constexpr const char* kDataRecordTypeMismatch = "kDataRecordTypeMismatch";
inline constexpr const char* kDataRecordKeyPath = "kDataRecordKeyPath";

enum DataRecordErrorCode : long long {
  kDataRecordErrorInvalidData = 1,
  kDataRecordErrorBadResponse = 2,
  kDataRecordErrorBadJSON = 3,
  kDataRecordErrorModelIsInvalid = 4,
  kDataRecordErrorNilInput = 5,
};

class DataRecordError : public ns::Error {
  NS_OBJECT_DECL(DataRecordError)
 public:
  DataRecordError() = default;
  DataRecordError(long long code, ns::Ref<ns::Dictionary> userInfo)
      : ns::Error(kDataRecordErrorDomain, code, std::move(userInfo)) {}
  // An error of another domain carried as a DataRecordError (a connection error re-made).
  DataRecordError(std::string domain, long long code, ns::Ref<ns::Dictionary> userInfo)
      : ns::Error(std::move(domain), code, std::move(userInfo)) {}

  // Code 1: "Invalid JSON data: <message>".
  static ns::Ref<DataRecordError> errorInvalidDataWithMessage(std::string_view message);
  // Code 1, with the names under "kDataRecordMissingKeys".
  static ns::Ref<DataRecordError> errorInvalidDataWithMissingKeys(const std::vector<std::string>& keys);
  // Code 1, with the message under "kDataRecordTypeMismatch".
  static ns::Ref<DataRecordError> errorInvalidDataWithTypeMismatch(std::string_view message);
  static ns::Ref<DataRecordError> errorBadResponse();     // code 2
  static ns::Ref<DataRecordError> errorBadJSON();         // code 3
  static ns::Ref<DataRecordError> errorModelIsInvalid();  // code 4
  static ns::Ref<DataRecordError> errorInputIsNil();      // code 5

  // A new error with the same domain and code whose "kDataRecordKeyPath" is `component` followed
  // by the previous path (joined by "." unless the previous path starts with "[").
  ns::Ref<DataRecordError> errorByPrependingKeyPathComponent(std::string_view component) const;

  // The key path of the failure, or "" when there is none.
  std::string keyPath() const;

  // Set only by the JSON networking operations.
  const ns::Id& httpResponse() const { return httpResponse_; }
  void setHttpResponse(ns::Id response) { httpResponse_ = std::move(response); }
  const ns::Ref<ns::Data>& responseData() const { return responseData_; }
  void setResponseData(ns::Ref<ns::Data> data) { responseData_ = std::move(data); }

 private:
  ns::Id httpResponse_;
  ns::Ref<ns::Data> responseData_;
};

}  // namespace datarecord
