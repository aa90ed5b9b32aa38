// RecordHTTPClient: sends one HTTP request through the URL loading system and hands back the
// reply parsed as JSON. All operations are class-level; the settings are process-wide and
// guarded, so they may be changed from any thread (a request uses the values it read when it
// was built).
//
// Replies: a status of 200 to 299 is success, any other status the bad-response error
// (DataRecordError code 2) carrying the response and the body; a connection error is re-made as
// a DataRecordError with the connection error's domain, code and information. JSON completions
// run on the main queue; completions given as empty functions are skipped.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "datarecord/DataRecordError.h"
#include "foundation/values.h"

namespace datarecord {

// The content type that lets each body choose its own ("application/json" or form encoding).
inline constexpr const char* kRecordHTTPClientContentTypeAutomatic = "datarecord/automatic";

// Platform string-encoding numbers understood by setDefaultTextEncoding.
enum RecordTextEncoding : unsigned long {
  kRecordASCIIStringEncoding = 1,
  kRecordUTF8StringEncoding = 4,
  kRecordISOLatin1StringEncoding = 5,
};

using RecordDataHandler = std::function<void(ns::Ref<ns::Data> data, ns::Ref<ns::Error> error)>;
using RecordJSONCompletion = std::function<void(ns::Id json, ns::Ref<ns::Error> error)>;

class RecordHTTPClient {
 public:
  RecordHTTPClient() = delete;

  // ---- Settings ------------------------------------------------------------------------------
  // A snapshot of the header fields sent with every request.
  static ns::Ref<ns::Dictionary> requestHeaders();
  // Sets one shared header field; nullopt removes it.
  static void setRequestHeader(std::string_view field, std::optional<std::string> value);
  static void setDefaultTextEncoding(unsigned long encoding);
  static unsigned long defaultTextEncoding();
  // A URL request cache policy number (1, reload ignoring local data, at first).
  static void setCachingPolicy(unsigned long policy);
  static unsigned long cachingPolicy();
  static void setTimeoutInSeconds(int seconds);
  static int timeoutInSeconds();
  static void setRequestContentType(std::string contentType);
  static std::string requestContentType();

  // ---- Helpers -------------------------------------------------------------------------------
  // The content-type value for a body text: "<type>; charset=utf-8", where an automatic type is
  // "application/json" for a text that starts and ends with {} or [] and form encoding otherwise.
  static std::string contentTypeForRequestString(std::string_view body);
  // Percent-encodes every byte except letters, digits, "-", ".", "_" and "~"; a number is first
  // turned into its text, any other value into its description.
  static std::string urlEncode(const ns::Id& value);
  static std::string urlEncode(std::string_view text);
  // "k1=v1&k2=v2" with the keys in ascending order, keys and values percent-encoded.
  static std::string parameterString(const ns::Ref<ns::Dictionary>& params);

  // ---- Transport -----------------------------------------------------------------------------
  // The handler runs on a background queue with (body or none, error or none); an empty body is
  // passed on as none. `headers` are added after the shared ones (later values win).
  static void requestDataFromURL(const ns::Ref<ns::URL>& url, std::string_view method, const ns::Ref<ns::Data>& body,
                                 const ns::Ref<ns::Dictionary>& headers, RecordDataHandler handler);
  // "GET" carries the parameters in the query (after "&" when the URL already has one), "POST"
  // in the body; other methods send no parameters.
  static void requestDataFromURL(const ns::Ref<ns::URL>& url, std::string_view method,
                                 const ns::Ref<ns::Dictionary>& params, const ns::Ref<ns::Dictionary>& headers,
                                 RecordDataHandler handler);

  // ---- JSON ----------------------------------------------------------------------------------
  // With body bytes they are sent as they are; otherwise the parameters are. On an error the
  // parsed body (if any) is still passed on, and the body becomes the error's responseData.
  static void JSONFromURLWithString(std::string_view urlString, std::string_view method,
                                    const ns::Ref<ns::Dictionary>& params, const ns::Ref<ns::Data>& bodyData,
                                    const ns::Ref<ns::Dictionary>& headers, RecordJSONCompletion completion);
  // The body text is sent as UTF-8.
  static void JSONFromURLWithString(std::string_view urlString, std::string_view method,
                                    const ns::Ref<ns::Dictionary>& params, const std::optional<std::string>& bodyString,
                                    const ns::Ref<ns::Dictionary>& headers, RecordJSONCompletion completion);
  // The same without header fields of its own.
  static void JSONFromURLWithString(std::string_view urlString, std::string_view method,
                                    const ns::Ref<ns::Dictionary>& params, const std::optional<std::string>& bodyString,
                                    RecordJSONCompletion completion);

  static void getJSONFromURLWithString(std::string_view urlString, RecordJSONCompletion completion);
  static void getJSONFromURLWithString(std::string_view urlString, const ns::Ref<ns::Dictionary>& params,
                                       RecordJSONCompletion completion);
  static void postJSONFromURLWithString(std::string_view urlString, const ns::Ref<ns::Dictionary>& params,
                                        RecordJSONCompletion completion);
  // Posts the text as the body.
  static void postJSONFromURLWithString(std::string_view urlString, const std::optional<std::string>& bodyString,
                                        RecordJSONCompletion completion);
  // The bytes are read as text in the default text encoding and sent as UTF-8; bytes that are
  // not valid in that encoding give no body.
  static void postJSONFromURLWithString(std::string_view urlString, const ns::Ref<ns::Data>& bodyData,
                                        RecordJSONCompletion completion);
};

}  // namespace datarecord
