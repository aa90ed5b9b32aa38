// DataRecord: archiving and copying through the record's JSON text.
#include "foundation/archiver.h"
#include "datarecord/DataRecord.h"
#include "record_internal.h"

namespace datarecord {

using ns::Ref;

void DataRecord::encodeWithCoder(ns::KeyedArchiver& coder) const {
  // A record whose text cannot be made stores nothing, and decodes to nothing.
  coder.encodeObject(toJSONString(), "json");
}

Ref<DataRecord> DataRecord::initWithCoder(const ns::Class& cls, ns::KeyedUnarchiver& coder) {
  auto text = ns::cast<ns::String>(coder.decodeObjectOfClass(ns::String::classObject(), "json"));
  return initWithString(cls, text);  // the error is dropped
}

ns::Id DataRecord::copy() const {
  // The copy is rebuilt from the archived JSON text.
  Ref<ns::Data> archive = ns::archivedDataWithRootObject(self());
  if (!archive) return nullptr;
  return ns::unarchivedObjectOfClasses({&objectClass()}, *archive);
}

// The coder's entries in the method tables of DataRecord.
void addCodingMethods(ns::ClassBuilder<DataRecord>& builder) {
  builder
      .method("encodeWithCoder:",
              [](DataRecord& self, std::span<const ns::Id> args) -> ns::Id {
                if (auto coder = args.empty() ? nullptr : ns::cast<ns::KeyedArchiver>(args[0]))
                  self.encodeWithCoder(*coder);
                return nullptr;
              })
      .classMethod("initWithCoder:", [](const ns::Class& cls, std::span<const ns::Id> args) -> ns::Id {
        auto coder = args.empty() ? nullptr : ns::cast<ns::KeyedUnarchiver>(args[0]);
        return coder ? DataRecord::initWithCoder(cls, *coder) : nullptr;
      });
}

}  // namespace datarecord
