// DataRecord: archiving and copying through the record's JSON text.
#include "jsonmodel/DataRecord.h"
#include "record_internal.h"

#if __has_include("foundation/archiver.h")
#include "foundation/archiver.h"
#define JSONMODEL_HAVE_ARCHIVER 1
#endif

namespace jsonmodel {

ns::Id DataRecord::copy() const {
  // A copy is a new record rebuilt from this record's JSON text.
  auto text = toJSONString();
  if (!text) return nullptr;
  return initWithString(objectClass(), text);
}

}  // namespace jsonmodel
