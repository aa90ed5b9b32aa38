// NSValue: the parent of the number class. A value object boxes one item of plain data; numbers
// are the value objects that hold a scalar.
#pragma once

#include "foundation/object.h"

namespace ns {

class Value : public Object {
  NS_OBJECT_DECL(Value)

 protected:
  Value() = default;
};

}  // namespace ns
