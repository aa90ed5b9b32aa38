// Networking operations of records: fetch a record from a URL, or post one and map the reply,
// over RecordHTTPClient. Completions run on the main queue and are skipped when empty.
//
// Loads set and clear the process-wide loading flag (DataRecord::isLoading).
#pragma once

#include <functional>
#include <string_view>

#include "datarecord/DataRecord.h"

namespace datarecord {

using RecordModelCompletion = std::function<void(ns::Ref<DataRecord> model, ns::Ref<ns::Error> error)>;

// An empty record of `cls`, returned at once; a "GET" of the URL then fills this same record
// from the reply. The completion gets the record (none when the reply does not map) 1 ms after
// the reply, on the process clock, with the transport's error or else the mapping error.
ns::Ref<DataRecord> initFromURLWithString(const ns::Class& cls, std::string_view urlString,
                                          RecordModelCompletion completion);
// A "GET" of the URL; the reply is mapped into a new record of `cls`.
void getModelFromURLWithString(const ns::Class& cls, std::string_view urlString, RecordModelCompletion completion);
// Posts the record's JSON text; the reply is mapped into a new record of `cls` (the receiving
// class, whatever the posted record's class is).
void postModel(const ns::Class& cls, const ns::Ref<DataRecord>& model, std::string_view urlString,
               RecordModelCompletion completion);

}  // namespace datarecord
