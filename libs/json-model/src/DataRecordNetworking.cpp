/*
 * Loads and posts records over HTTP through RecordHTTPClient, mapping each JSON reply into a
 * record of the given class with DataRecord::initWithDictionary and handing the result or error to
 * the caller's completion. initFromURLWithString returns an empty record at once, copies the
 * mapped values into it when the reply arrives, and keeps a process-wide loading flag set while it
 * waits. The reply lambdas capture `cls` by reference, so the class object must outlive the
 * request.
 */
#include "datarecord/DataRecordNetworking.h"

#include <atomic>
#include <chrono>
#include <optional>

#include "datarecord/RecordHTTPClient.h"
#include "dispatch/delayed.h"
#include "dispatch/main_queue.h"

namespace datarecord {

using ns::Id;
using ns::Ref;

namespace {

// Shared by every record and every load, so the first load to finish clears it even while another
// is still running.
std::atomic<bool> loading{false};

// Gives `target` every settable property value of `source` (both of `cls`), up to DataRecord.
void takeValues(DataRecord& target, const DataRecord& source, const ns::Class& cls) {
  const ns::Class& base = DataRecord::classObject();
  // Walks from `cls` up through its superclasses and stops before DataRecord's own properties, or
  // at the root if `cls` does not derive from DataRecord.
  for (const ns::Class* c = &cls; c && c != &base; c = c->superclass())
    for (const ns::Property& p : c->properties())
      if (p.get && p.set) {
        Id value = p.get(source);
        // A null value is copied only into object properties; for other properties it is skipped,
        // so the target keeps its current value.
        if (value || p.isObject()) p.set(target, value);
      }
}

// The reply mapped into a new record of `cls`, or none with the error.
void mapReply(const ns::Class& cls, const Id& json, Ref<ns::Error> error, const RecordModelCompletion& completion) {
  Ref<DataRecord> model;
  // Mapping runs only when the request succeeded; a failed request passes its error with no model,
  // and a mapping failure fills `error`.
  if (!error) model = DataRecord::initWithDictionary(cls, json, &error);
  if (completion) completion(model, error);
}

}  // namespace

bool DataRecord::isLoading() { return loading.load(); }
void DataRecord::setIsLoading(bool value) { loading.store(value); }

Ref<DataRecord> initFromURLWithString(const ns::Class& cls, std::string_view urlString,
                                      RecordModelCompletion completion) {
  Ref<DataRecord> record = DataRecord::init(cls);
  if (!record) return nullptr;
  record->setIsLoading(true);
  RecordHTTPClient::getJSONFromURLWithString(
      urlString, [record, &cls, completion = std::move(completion)](Id json, Ref<ns::Error> error) {
        Ref<ns::Error> mappingError;
        Ref<DataRecord> model;
        // Mapping is tried even when the request failed, because an error reply's body is parsed
        // too; the values go into the record already returned to the caller.
        if (auto filled = DataRecord::initWithDictionary(cls, json, &mappingError)) {
          takeValues(*record, *filled, cls);
          model = record;
        }
        // The request's error wins over the mapping error.
        Ref<ns::Error> passed = error ? error : mappingError;
        record->setIsLoading(false);
        // The loading flag is cleared first, and the completion runs 1 ms later on the main queue.
        if (completion)
          dispatch::asyncAfter(dispatch::mainQueue(), std::chrono::milliseconds(1),
                               [completion, model, passed] { completion(model, passed); });
      });
  return record;
}

void getModelFromURLWithString(const ns::Class& cls, std::string_view urlString, RecordModelCompletion completion) {
  RecordHTTPClient::getJSONFromURLWithString(urlString,
                                             [&cls, completion = std::move(completion)](Id json, Ref<ns::Error> error) {
                                               mapReply(cls, json, std::move(error), completion);
                                             });
}

void postModel(const ns::Class& cls, const Ref<DataRecord>& model, std::string_view urlString,
               RecordModelCompletion completion) {
  std::optional<std::string> body;
  // With a null model, or one that cannot be written as JSON, the post goes out with no body.
  if (model)
    if (auto text = model->toJSONString()) body = text->utf8();
  RecordHTTPClient::postJSONFromURLWithString(
      urlString, body, [&cls, completion = std::move(completion)](Id json, Ref<ns::Error> error) {
        mapReply(cls, json, std::move(error), completion);
      });
}

}  // namespace datarecord
