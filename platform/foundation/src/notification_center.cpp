/*
 * Keeps handler entries keyed by an observer address, each with an optional name filter and an
 * optional sender filter. Posting collects the matching entries under the mutex and calls their
 * handlers after releasing it, so a handler may add or remove observers or post again. Removal
 * flags an entry as well as erasing it, so a post that already collected the entry skips it.
 * addObserverForName uses a fresh token object's address as the key, and the caller later passes
 * that token to removeObserver. defaultCenter is never destroyed, so it stays usable during exit.
 */
#include "foundation/notification_center.h"

#include <algorithm>

namespace ns {

namespace {
// The token returned by addObserverForName: an object whose identity names the registration.
class ObserverToken : public Object {
  NS_OBJECT_DECL(ObserverToken)
};
}  // namespace

const Class& Notification::classObject() {
  static const Class& cls = ClassBuilder<Notification>("NSNotification", &Object::classObject()).build();
  return cls;
}

const Class& ObserverToken::classObject() {
  static const Class& cls = ClassBuilder<ObserverToken>("__NSObserver", &Object::classObject()).build();
  return cls;
}

Ref<Notification> Notification::create(std::string name, Id object, Ref<Dictionary> userInfo) {
  return std::make_shared<Notification>(std::move(name), std::move(object), std::move(userInfo));
}

std::string Notification::description() const {
  // Parts are left out when null, e.g. "NSConcreteNotification {name = Done}" when there is no
  // object and no userInfo.
  return "NSConcreteNotification {name = " + name_ + (object_ ? "; object = " + object_->description() : "") +
         (userInfo_ ? "; userInfo = " + userInfo_->description() : "") + "}";
}

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter* center = new NotificationCenter;  // lives until exit, used by late posters
  return *center;
}

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

void NotificationCenter::addObserver(const void* observer, std::optional<std::string> name, const Id& object,
                                     Handler handler) {
  // A null handler registers nothing.
  if (!handler) return;
  auto entry = std::make_shared<Entry>();
  entry->observer = observer;
  entry->name = std::move(name);
  // Only the address is stored, so the registration does not keep the object alive and matches the
  // sender by identity.
  entry->object = object.get();
  entry->handler = std::move(handler);
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

Id NotificationCenter::addObserverForName(std::optional<std::string> name, const Id& object, Handler handler) {
  // The token's address is the observer key, so the caller must hold the returned token to remove
  // the registration later.
  Id token = std::make_shared<ObserverToken>();
  addObserver(token.get(), std::move(name), object, std::move(handler));
  return token;
}

// No name and no object remove every registration of this observer.
void NotificationCenter::removeObserver(const void* observer) { removeObserver(observer, std::nullopt, nullptr); }

void NotificationCenter::removeObserver(const void* observer, std::optional<std::string_view> name, const Id& object) {
  std::lock_guard lock(mutex_);
  auto gone = [&](const std::shared_ptr<Entry>& e) {
    if (e->observer != observer) return false;
    // A named removal leaves entries registered without a name, which match every name.
    if (name && (!e->name || *e->name != *name)) return false;
    if (object && e->object != object.get()) return false;
    // The flag is set before erasing, so a post holding this entry in its snapshot will not call
    // it.
    e->removed.store(true);
    return true;
  };
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), gone), entries_.end());
}

bool NotificationCenter::isObserving(const void* observer, std::string_view name) {
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const std::shared_ptr<Entry>& e) {
    // Only a registration with exactly this name counts; a registration without a name does not.
    return e->observer == observer && e->name && *e->name == name;
  });
}

void NotificationCenter::postNotification(const Ref<Notification>& notification) {
  if (!notification) return;
  std::vector<std::shared_ptr<Entry>> matching;
  {
    std::lock_guard lock(mutex_);
    const void* sender = notification->object().get();
    for (const auto& e : entries_) {
      // An entry without a name matches every name, and an entry with an object matches only that
      // sender.
      if (e->name && *e->name != notification->name()) continue;
      if (e->object && e->object != sender) continue;
      matching.push_back(e);
    }
  }
  for (const auto& e : matching) {
    // The flag is checked just before each call, so a handler that removes a later entry prevents
    // that entry's call in the same post.
    if (e->removed.load()) continue;
    e->handler(*notification);
  }
}

void NotificationCenter::postNotificationName(std::string name, const Id& object, Ref<Dictionary> userInfo) {
  postNotification(Notification::create(std::move(name), object, std::move(userInfo)));
}

}  // namespace ns
