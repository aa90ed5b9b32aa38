// RecordAPI: a small client of a JSON web API kept under one base URL: GET and POST of
// parameters to paths below it, and remote calls in the JSON-RPC 1.0 and 2.0 shapes posted to the
// base URL itself. Everything goes through RecordHTTPClient; completions run on the main queue
// and are skipped when empty.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "datarecord/DataRecord.h"
#include "datarecord/RecordHTTPClient.h"

namespace datarecord {

// The "error" member of a JSON-RPC reply.
class RecordAPIRPCErrorModel : public DataRecord {
  NS_OBJECT_DECL(RecordAPIRPCErrorModel)
 public:
  int code = 0;
  ns::Ref<ns::String> message;
  ns::Id data;  // Optional: any JSON value
};

class RecordAPI {
 public:
  RecordAPI() = delete;

  static void setAPIBaseURLWithString(std::string base);
  static std::string baseURLString();
  // The request content type of RecordHTTPClient.
  static void setContentType(std::string contentType);

  // "GET" / "POST" of base URL + path with the parameters; the reply goes to the completion.
  static void getWithPath(std::string_view path, const ns::Ref<ns::Dictionary>& params,
                          RecordJSONCompletion completion);
  static void postWithPath(std::string_view path, const ns::Ref<ns::Dictionary>& params,
                           RecordJSONCompletion completion);

  // JSON-RPC 1.0: {"id", "params" (the arguments, [] when none), "method"}.
  static void rpcWithMethodName(std::string_view method, const ns::Ref<ns::Array>& arguments,
                                RecordJSONCompletion completion);
  // JSON-RPC 2.0: {"jsonrpc": "2.0", "id", "params" (a list or a dictionary, [] when none), "method"}.
  static void rpc2WithMethodName(std::string_view method, const ns::Id& params, RecordJSONCompletion completion);
};

}  // namespace datarecord
