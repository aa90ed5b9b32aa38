#include "datarecord/RecordAPI.h"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dispatch/main_queue.h"
#include "foundation/json.h"

namespace datarecord {

using ns::Id;
using ns::Ref;

const ns::Class& RecordAPIRPCErrorModel::classObject() {
  static const ns::Class& c = recordClass<RecordAPIRPCErrorModel>("RecordAPIRPCErrorModel")
                                  .property("code", &RecordAPIRPCErrorModel::code)
                                  .property("message", &RecordAPIRPCErrorModel::message)
                                  .property("data", &RecordAPIRPCErrorModel::data, {.markers = {"Optional"}})
                                  .build();
  return c;
}

namespace {

struct Shared {
  std::mutex mutex;
  std::string baseURL;
};

Shared& shared() {
  static Shared s;
  return s;
}

// The id of the last remote call; each call takes the next one.
std::atomic<long long> lastId{0};

std::string joined(std::string_view path) { return RecordAPI::baseURLString() + std::string(path); }

// Sends a call whose parameters are `params`: the request is built with the next id. Parameters
// the JSON writer cannot write take no id and send nothing: the completion gets the writer's error
// on the main queue at once.
void remoteCall(std::vector<std::pair<std::string, Id>> members, const Id& params, std::string_view method,
                RecordJSONCompletion completion) {
  if (Ref<ns::Error> error; !ns::json::write(params, 0, &error)) {
    if (completion) {
      if (!error) error = DataRecordError::errorInvalidDataWithMessage("The parameters cannot be written as JSON.");
      dispatch::mainQueue().async([completion = std::move(completion), error] { completion(nullptr, error); });
    }
    return;
  }
  auto request = ns::MutableDictionary::create();
  for (auto& [key, value] : members) request->setObject(std::move(value), key);
  request->setObject(ns::num(++lastId), "id");
  request->setObject(params, "params");
  request->setObject(ns::str(std::string(method)), "method");
  auto text = ns::json::write(request);
  RecordHTTPClient::postJSONFromURLWithString(
      RecordAPI::baseURLString(), text, [completion = std::move(completion)](Id reply, Ref<ns::Error> error) {
        if (!completion) return;
        auto dict = ns::cast<ns::Dictionary>(reply);
        Id result = dict ? dict->objectForKey("result") : nullptr;
        Id member = dict ? dict->objectForKey("error") : nullptr;
        // A null result beside an error member is a failed call (the 1.0 shape of an error); a
        // null result alone is the answer of a call that returns nothing.
        if (ns::isNull(result) && member && !ns::isNull(member)) result = nullptr;
        if (!result) {
          auto rpcError = member ? DataRecord::initWithDictionary<RecordAPIRPCErrorModel>(member) : nullptr;
          if (rpcError) {
            if (!rpcError->message) rpcError->message = ns::str("Generic json rpc error");
            error = std::make_shared<DataRecordError>(
                rpcError->code, ns::Dictionary::create({{ns::kLocalizedDescriptionKey, rpcError->message}}));
          } else {
            error = DataRecordError::errorBadResponse();
          }
        }
        completion(result, error);
      });
}

}  // namespace

void RecordAPI::setAPIBaseURLWithString(std::string base) {
  std::lock_guard lock(shared().mutex);
  shared().baseURL = std::move(base);
}

std::string RecordAPI::baseURLString() {
  std::lock_guard lock(shared().mutex);
  return shared().baseURL;
}

void RecordAPI::setContentType(std::string contentType) {
  RecordHTTPClient::setRequestContentType(std::move(contentType));
}

void RecordAPI::getWithPath(std::string_view path, const Ref<ns::Dictionary>& params, RecordJSONCompletion completion) {
  RecordHTTPClient::getJSONFromURLWithString(joined(path), params, std::move(completion));
}

void RecordAPI::postWithPath(std::string_view path, const Ref<ns::Dictionary>& params,
                             RecordJSONCompletion completion) {
  RecordHTTPClient::postJSONFromURLWithString(joined(path), params, std::move(completion));
}

void RecordAPI::rpcWithMethodName(std::string_view method, const Ref<ns::Array>& arguments,
                                  RecordJSONCompletion completion) {
  remoteCall({}, arguments ? Id(arguments) : Id(ns::Array::create()), method, std::move(completion));
}

void RecordAPI::rpc2WithMethodName(std::string_view method, const Id& params, RecordJSONCompletion completion) {
  remoteCall({{"jsonrpc", ns::str("2.0")}}, params ? params : Id(ns::Array::create()), method, std::move(completion));
}

}  // namespace datarecord
