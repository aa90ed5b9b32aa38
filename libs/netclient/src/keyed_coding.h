// Keyed archiving through the runtime's method tables: "encodeWithCoder:" calls the object's
// encodeWithCoder(KeyedArchiver&), and "initWithCoder:" makes a fresh instance of the class being
// decoded (as `init` would) and lets it read its keys with initWithCoder(KeyedUnarchiver&).
#pragma once

#include <span>

#include "foundation/archiver.h"

namespace netclient::detail {

template <class T>
std::function<ns::Id(T&, std::span<const ns::Id>)> encodeWithCoderMethod() {
  return [](T& self, std::span<const ns::Id> args) -> ns::Id {
    if (auto coder = args.empty() ? nullptr : ns::cast<ns::KeyedArchiver>(args[0])) self.encodeWithCoder(*coder);
    return nullptr;
  };
}

template <class T>
ns::ClassMethod initWithCoderByNewInstance() {
  return [](const ns::Class& cls, std::span<const ns::Id> args) -> ns::Id {
    auto coder = args.empty() ? nullptr : ns::cast<ns::KeyedUnarchiver>(args[0]);
    auto object = ns::cast<T>(cls.newInstance());
    if (!coder || !object) return nullptr;
    object->initWithCoder(*coder);
    return coder->error() ? nullptr : object;
  };
}

}  // namespace netclient::detail
