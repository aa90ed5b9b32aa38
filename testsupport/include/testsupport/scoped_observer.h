// A notification observer for the life of an object. Its handler usually points into the test's
// own frame; an assertion that leaves the test early still removes it, so no later notification
// reaches a dead frame. Declared after what the handler writes to, it is gone before that is.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "foundation/notification_center.h"

namespace testsupport {

class ScopedObserver {
 public:
  // `name` nullopt: every notification; `object` nullptr: any sender.
  ScopedObserver(std::optional<std::string> name, ns::NotificationCenter::Handler handler,
                 const ns::Id& object = nullptr,
                 ns::NotificationCenter& center = ns::NotificationCenter::defaultCenter())
      : center_(center) {
    center_.addObserver(this, std::move(name), object, std::move(handler));
  }
  // One handler for each of several names.
  ScopedObserver(std::initializer_list<std::string> names, const ns::NotificationCenter::Handler& handler,
                 ns::NotificationCenter& center = ns::NotificationCenter::defaultCenter())
      : center_(center) {
    for (const std::string& name : names) center_.addObserver(this, name, nullptr, handler);
  }
  ~ScopedObserver() { center_.removeObserver(this); }
  ScopedObserver(const ScopedObserver&) = delete;
  ScopedObserver& operator=(const ScopedObserver&) = delete;

  // Ends the registration before the scope does.
  void remove() { center_.removeObserver(this); }

 private:
  ns::NotificationCenter& center_;
};

}  // namespace testsupport
