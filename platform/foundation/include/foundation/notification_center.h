// Notifications: a name, an optional sender object and optional user info, delivered by a
// notification center to every matching observer, synchronously, on the thread that posts.
//
// An observer registers for a name (or every name) and for one sender object (or any sender);
// senders are matched by identity. Observers may be added and removed from any thread and from
// inside a delivery: one removed before its turn in a delivery in progress is not called, and
// one added during a delivery first hears the next post.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/values.h"

namespace ns {

class Notification : public Object {
  NS_OBJECT_DECL(Notification)
 public:
  Notification() = default;
  Notification(std::string name, Id object, Ref<Dictionary> userInfo)
      : name_(std::move(name)), object_(std::move(object)), userInfo_(std::move(userInfo)) {}
  static Ref<Notification> create(std::string name, Id object = nullptr, Ref<Dictionary> userInfo = nullptr);

  const std::string& name() const { return name_; }
  const Id& object() const { return object_; }
  const Ref<Dictionary>& userInfo() const { return userInfo_; }
  std::string description() const override;

 private:
  std::string name_;
  Id object_;
  Ref<Dictionary> userInfo_;
};

class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;

  static NotificationCenter& defaultCenter();

  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Registers `handler` for `observer` (an identity used for removal, typically `this`).
  // No name: every notification; no object: any sender.
  void addObserver(const void* observer, std::optional<std::string> name, const Id& object, Handler handler);

  // Registers a handler and returns the token that identifies the registration; pass the token
  // to removeObserver to end it.
  Id addObserverForName(std::optional<std::string> name, const Id& object, Handler handler);

  // Ends every registration of the observer (or token).
  void removeObserver(const void* observer);
  void removeObserver(const Id& token) { removeObserver(static_cast<const void*>(token.get())); }
  // Ends the observer's registrations that match the name and object (no name / no object:
  // any).
  void removeObserver(const void* observer, std::optional<std::string_view> name, const Id& object);
  // True while the observer (or token) has a registration for exactly this name.
  bool isObserving(const void* observer, std::string_view name);

  void postNotification(const Ref<Notification>& notification);
  void postNotificationName(std::string name, const Id& object = nullptr, Ref<Dictionary> userInfo = nullptr);

 private:
  struct Entry {
    const void* observer;
    std::optional<std::string> name;
    const void* object;
    Handler handler;
    std::atomic<bool> removed{false};
  };
  std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace ns
