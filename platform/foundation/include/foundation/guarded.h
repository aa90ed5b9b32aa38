// A value that one mutex guards, for properties that any thread may read and set: the whole
// value or one member of it is read (copied out) or replaced under the lock, and a step that
// must see or change several members at once runs under the lock with `with`.
#pragma once

#include <mutex>
#include <utility>

namespace ns {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

  // One member of a record (a member of T or of a base of it).
  template <class M, class C>
  M get(M C::*member) const {
    std::lock_guard lock(mutex_);
    return value_.*member;
  }
  template <class M, class C, class V>
  void set(M C::*member, V&& value) {
    std::lock_guard lock(mutex_);
    value_.*member = std::forward<V>(value);
  }

  // Runs `step` with the value under the lock; returns what it returns. The step must not call
  // out to code that could come back to this value.
  template <class F>
  decltype(auto) with(F&& step) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(step)(value_);
  }
  template <class F>
  decltype(auto) with(F&& step) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(step)(std::as_const(value_));
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace ns
