/*
 * Builds the property tables through which the dictation records are read from and written to
 * dictionaries. Each classObject builds its table once, in a function-local static, from the
 * record's name, its optional base and its properties in the order listed. An "Optional" marker
 * lets a field be absent from the input, and an element marker names the record class that an
 * array holds. HLWebSocketParam::initWithParam stamps a new record with the current timestamp,
 * text() flattens one recognition result into its words, and registerDictationRecordClasses builds
 * the top-level tables ahead of use.
 */
#include "HLDictationRecords.h"

#include "VendorSettings.h"
#include "foundation/log.h"
#include "params/HLParamTools.h"

using datarecord::recordClass;
using Opt = ns::PropertyOptions;

// optionalRecordBase makes the table that both WebSocket parameter records pass as their base, so
// it is built first whenever either of theirs is.
const ns::Class& HLDataRecord::classObject() {
  static const ns::Class& c = datarecord::optionalRecordBase<HLDataRecord>("HLDataRecord");
  return c;
}

const ns::Class& HLDictationWebSocketParam::classObject() {
  using T = HLDictationWebSocketParam;
  // Only "param" is marked Optional, so a dictionary can leave it out and still parse; host, date
  // and authorization carry no marker.
  static const ns::Class& c = recordClass<T>("HLDictationWebSocketParam", HLDataRecord::classObject())
                                  .property("param", &T::param, Opt{.markers = {"Optional"}})
                                  .property("host", &T::host)
                                  .property("date", &T::date)
                                  .property("authorization", &T::authorization)
                                  .build();
  return c;
}

const ns::Class& HLWebSocketParam::classObject() {
  using T = HLWebSocketParam;
  static const ns::Class& c = recordClass<T>("HLWebSocketParam", HLDataRecord::classObject())
                                  .property("param", &T::param, Opt{.markers = {"Optional"}})
                                  .property("appid", &T::appid)
                                  .property("ts", &T::ts)
                                  .property("signa", &T::signa)
                                  .build();
  return c;
}

// Only ts and param are filled here; appid and signa stay null until the caller sets them.
ns::Ref<HLWebSocketParam> HLWebSocketParam::initWithParam(const ns::Id& param) {
  auto record = datarecord::DataRecord::init<HLWebSocketParam>();
  // The timestamp is read once and stored, so the logged value is the same one the record carries.
  record->ts = ns::str(HLParamTools::getNowTimeTimestamp(vendor::now()));
  ns::systemLog("----" + record->ts->utf8());
  record->param = param;
  return record;
}

const ns::Class& HLDictationUploadCommonParam::classObject() {
  using T = HLDictationUploadCommonParam;
  static const ns::Class& c =
      recordClass<T>("HLDictationUploadCommonParam").property("app_id", &T::app_id).property("uid", &T::uid).build();
  return c;
}

const ns::Class& HLDictationUploadDataParam::classObject() {
  using T = HLDictationUploadDataParam;
  static const ns::Class& c = recordClass<T>("HLDictationUploadDataParam")
                                  .property("status", &T::status)
                                  .property("format", &T::format)
                                  .property("encoding", &T::encoding)
                                  .property("audio", &T::audio)
                                  .build();
  return c;
}

const ns::Class& HLDictationUploadBusinessParam::classObject() {
  using T = HLDictationUploadBusinessParam;
  static const ns::Class& c = recordClass<T>("HLDictationUploadBusinessParam")
                                  .property("language", &T::language)
                                  .property("domain", &T::domain)
                                  .property("accent", &T::accent)
                                  .property("ptt", &T::ptt)
                                  .property("dwa", &T::dwa)
                                  .property("vad_eos", &T::vad_eos)
                                  .build();
  return c;
}

const ns::Class& HLDictationUploadParam::classObject() {
  using T = HLDictationUploadParam;
  static const ns::Class& c = recordClass<T>("HLDictationUploadParam")
                                  .property("common", &T::common)
                                  .property("data", &T::data)
                                  .property("business", &T::business)
                                  .build();
  return c;
}

const ns::Class& HLDictationUploadDataResultCWModel::classObject() {
  using T = HLDictationUploadDataResultCWModel;
  static const ns::Class& c = recordClass<T>("HLDictationUploadDataResultCWModel").property("w", &T::w).build();
  return c;
}

const ns::Class& HLDictationUploadDataResultWSModel::classObject() {
  using T = HLDictationUploadDataResultWSModel;
  // The word table is built before this one, so the class named by the cw marker already exists
  // when this table is built.
  HLDictationUploadDataResultCWModel::classObject();
  static const ns::Class& c = recordClass<T>("HLDictationUploadDataResultWSModel")
                                  .property("bg", &T::bg)
                                  .property("cw", &T::cw, Opt{.markers = {"HLDictationUploadDataResultCWModel"}})
                                  .build();
  return c;
}

const ns::Class& HLDictationUploadDataResultModel::classObject() {
  using T = HLDictationUploadDataResultModel;
  // The entry table, which in turn builds the word table, comes first for the same reason: the ws
  // marker names it.
  HLDictationUploadDataResultWSModel::classObject();
  // pgs and rg are Optional, so a result without them still parses; sn, ls, bg, ed and ws carry no
  // marker.
  static const ns::Class& c = recordClass<T>("HLDictationUploadDataResultModel")
                                  .property("sn", &T::sn)
                                  .property("ls", &T::ls)
                                  .property("bg", &T::bg)
                                  .property("ed", &T::ed)
                                  .property("pgs", &T::pgs, Opt{.markers = {"Optional"}})
                                  .property("rg", &T::rg, Opt{.markers = {"Optional"}})
                                  .property("ws", &T::ws, Opt{.markers = {"HLDictationUploadDataResultWSModel"}})
                                  .build();
  return c;
}

// Walks ws, then each entry's cw, and appends every word in order with no separator. Entries or
// words of the wrong class, entries without cw, and null or empty words are skipped, and a null ws
// gives "". For example, ws [{cw:[{w:"he"}]},{cw:[{w:"llo"},{w:""}]}] gives "hello".
std::string HLDictationUploadDataResultModel::text() const {
  std::string out;
  if (!ws) return out;
  for (const auto& entry : *ws) {
    auto words = ns::cast<HLDictationUploadDataResultWSModel>(entry);
    if (!words || !words->cw) continue;
    for (const auto& item : *words->cw) {
      auto word = ns::cast<HLDictationUploadDataResultCWModel>(item);
      if (word && word->w && !word->w->utf8().empty()) out += word->w->utf8();
    }
  }
  return out;
}

const ns::Class& HLDictationUploadDataResult::classObject() {
  using T = HLDictationUploadDataResult;
  static const ns::Class& c = recordClass<T>("HLDictationUploadDataResult")
                                  .property("status", &T::status)
                                  .property("result", &T::result)
                                  .build();
  return c;
}

const ns::Class& HLDictationUploadResult::classObject() {
  using T = HLDictationUploadResult;
  static const ns::Class& c = recordClass<T>("HLDictationUploadResult")
                                  .property("code", &T::code)
                                  .property("sid", &T::sid)
                                  .property("message", &T::message)
                                  .property("data", &T::data)
                                  .build();
  return c;
}

namespace vendor {
// Builds the tables of the two WebSocket parameter records, the upload request and the upload
// reply. Calling it again builds nothing new, because each table lives in its own static.
void registerDictationRecordClasses() {
  HLDictationWebSocketParam::classObject();
  HLWebSocketParam::classObject();
  HLDictationUploadParam::classObject();
  HLDictationUploadResult::classObject();
}
}  // namespace vendor
