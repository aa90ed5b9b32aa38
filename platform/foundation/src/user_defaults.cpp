/*
 * Keeps an application's settings in three layers and looks a key up in them in a fixed order:
 * values parsed from command-line arguments first, then a persistent dictionary read from and
 * written to a property-list file, then registered fallbacks. A single process-wide instance is
 * built lazily under its own mutex, named after the main bundle identifier. Each change to the
 * persistent layer is written to disk at once while the instance mutex is held. A failed write
 * leaves dirty_ set, so synchronize can try again. A symbolic link at the file path is never
 * followed, and the instance then keeps its settings in memory only. Stored values are deep
 * immutable copies.
 */
#include "foundation/user_defaults.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <optional>

#include "foundation/bundle.h"
#include "foundation/file_manager.h"
#include "foundation/property_list.h"
#include "foundation/log.h"
#include "foundation/ascii.h"

namespace ns {

namespace {

// A function-local static, so the mutex exists on first use whatever order static objects are
// initialised in.
std::mutex& sharedMutex() {
  static std::mutex m;
  return m;
}
// Holds the shared instance. After resetStandardUserDefaults empties it, the next
// standardUserDefaults call builds a fresh instance, which reads the file again.
std::unique_ptr<UserDefaults>& sharedSlot() {
  static std::unique_ptr<UserDefaults> slot;
  return slot;
}

// A deep, immutable copy: later changes to a caller's mutable containers do not reach the store.
Id frozen(const Id& value) {
  // Arrays and dictionaries are rebuilt element by element, so a mutable container nested at any
  // depth is replaced by an immutable one too.
  if (auto a = cast<Array>(value)) {
    std::vector<Id> items;
    items.reserve(a->count());
    for (const auto& item : *a) items.push_back(frozen(item));
    return Array::create(std::move(items));
  }
  if (auto d = cast<Dictionary>(value)) {
    auto out = MutableDictionary::create();
    for (const auto& [k, v] : d->entries()) out->setObject(frozen(v), k);
    return out->copy();
  }
  // Immutable values owned by a shared pointer copy as themselves; when copy yields nothing, the
  // value itself is stored.
  if (auto copy = value->copy()) return copy;
  return value;
}

// Equal and of the same kind: a boolean YES does not stand for the integer 1 on disk.
bool sameValue(const Id& a, const Id& b) {
  // A class-name mismatch counts as a change, so a mutable string equal to a stored immutable one
  // is stored again. The Number check below makes withBool(YES) differ from withInt(1), and
  // withInt(1) differ from withDouble(1.0), although isEqual holds for both pairs.
  if (!a || !b || a->objectClass().name() != b->objectClass().name() || !a->isEqual(*b)) return false;
  auto na = cast<Number>(a), nb = cast<Number>(b);
  if (na && nb) return na->isBool() == nb->isBool() && na->isFloatingPoint() == nb->isFloatingPoint();
  // Returning false for arrays and dictionaries makes setObject write them even when they are
  // equal to what is stored.
  return !cast<Array>(a) && !cast<Dictionary>(a);  // containers are always rewritten
}

}  // namespace

// The lock makes concurrent first calls build exactly one instance. An empty bundle identifier
// gives the domain "unnamed".
UserDefaults& UserDefaults::standardUserDefaults() {
  std::lock_guard lock(sharedMutex());
  auto& slot = sharedSlot();
  if (!slot) {
    std::string domain = Bundle::mainBundle().bundleIdentifier();
    if (domain.empty()) domain = "unnamed";
    slot = std::make_unique<UserDefaults>(domain);
  }
  return *slot;
}

// Destroys the shared instance, so a reference obtained earlier from standardUserDefaults must not
// be used afterwards.
void UserDefaults::resetStandardUserDefaults() {
  std::lock_guard lock(sharedMutex());
  sharedSlot().reset();
}

// load runs here, so the persistent layer is filled before any read. The registration and argument
// layers start empty.
UserDefaults::UserDefaults(std::string domainName, std::string path)
    : domain_(std::move(domainName)),
      path_(std::move(path)),
      persistent_(MutableDictionary::create()),
      registration_(MutableDictionary::create()),
      arguments_(MutableDictionary::create()) {
  load();
}

// The file is <user config directory>/<domain>.plist; for example, domain "demo.app" gives
// ".../demo.app.plist".
UserDefaults::UserDefaults(std::string domainName)
    : UserDefaults(domainName, stringByAppendingPathComponent(userConfigDirectory(), domainName + ".plist")) {}

UserDefaults::~UserDefaults() = default;

// lstat rather than stat, so a link at the path is seen as a link and not as its target. When
// there is no file, the settings start empty and nothing is logged.
void UserDefaults::load() {
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0) return;  // nothing stored yet
  if (S_ISLNK(st.st_mode)) {
    refuseLink();
    return;
  }
  Ref<Error> error;
  auto value = PropertyListSerialization::propertyListWithContentsOfFile(path_, &error);
  auto dict = cast<Dictionary>(value);
  if (!dict) {
    // Not a regular file, too large, too deeply nested or not a dictionary: it is kept beside,
    // under a new name, and the settings start empty.
    std::string reason = !value && error ? " (" + error->localizedDescription() + ")" : std::string();
    // Gives the new name when the file could be moved; otherwise the unreadable file stays in
    // place until the next write replaces it.
    auto aside = moveAsideAsCorrupt(path_);
    systemLog("user defaults: " + path_ + " is not a property-list dictionary" + reason +
              (aside ? "; it was kept as " + *aside
                     : "; it could not be moved aside and is replaced at the next change") +
              " and the settings start empty");
    return;
  }
  // Entries are merged into the dictionary created by the constructor rather than replacing it.
  for (const auto& [k, v] : dict->entries()) persistent_->setObject(v, k);
}

// linkRefused_ latches for the life of the instance, so the message is logged once and no later
// read or write touches the path.
void UserDefaults::refuseLink() {
  if (linkRefused_) return;
  linkRefused_ = true;
  systemLog("user defaults: " + path_ +
            " is a symbolic link; settings are neither read through it nor written through it (the link and "
            "what it points to stay as they are), so this run keeps its settings in memory only. Put the "
            "file itself in its place to keep them.");
}

// The caller must hold mutex_. The path is checked for a link before every write, because a link
// may appear after load. Each failure leaves dirty_ true, so a later synchronize tries again.
bool UserDefaults::writeLocked() {
  struct stat st {};
  if (!linkRefused_ && ::lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) refuseLink();
  if (linkRefused_) {
    dirty_ = true;
    return false;
  }
  auto& fm = FileManager::defaultManager();
  std::string folder = stringByDeletingLastPathComponent(path_);
  Ref<Error> error;
  // Missing parent folders are created with mode 0700; the file itself is written as XML with mode
  // 0600.
  if (!folder.empty() && !fm.createDirectoryAtPath(folder, true, 0700, &error)) {
    dirty_ = true;
    systemLog("user defaults: cannot create " + folder + ": " + error->localizedDescription());
    return false;
  }
  if (!PropertyListSerialization::writePropertyListToFile(persistent_, path_, PropertyListFormat::xml, 0600, &error)) {
    dirty_ = true;
    systemLog("user defaults: cannot write " + path_ + ": " + (error ? error->localizedDescription() : ""));
    return false;
  }
  // dirty_ is cleared only after a successful write.
  dirty_ = false;
  return true;
}

// Arguments win over stored values, and stored values win over registered ones; each of the two
// calls takes the lock on its own.
Id UserDefaults::objectForKey(std::string_view key) const {
  if (Id v = userObjectForKey(key)) return v;
  return registeredObjectForKey(key);
}

Id UserDefaults::userObjectForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  if (Id v = arguments_->objectForKey(key)) return v;
  return persistent_->objectForKey(key);
}

Id UserDefaults::registeredObjectForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return registration_->objectForKey(key);
}

// A single dash followed by a letter marks a key and consumes the next argument as its string
// value. For example, {"-Width", "300", "a.txt", "--all", "-v"} gives Width = "300" and returns
// {"a.txt", "--all", "-v"}: "--all" has a dash as its second character, and "-v" has no following
// value. The whole argument layer is replaced, never merged.
std::vector<std::string> UserDefaults::setArgumentDomainFromArguments(const std::vector<std::string>& arguments) {
  auto domain = MutableDictionary::create();
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    // "-Key value": a single dash, then a name that starts with a letter.
    if (a.size() > 1 && a[0] == '-' && ns::ascii::isAlpha(a[1]) && i + 1 < arguments.size()) {
      domain->setObject(str(arguments[i + 1]), a.substr(1));
      ++i;
    } else {
      rest.push_back(a);
    }
  }
  // The dictionary is built before locking, so the lock covers only the swap.
  std::lock_guard lock(mutex_);
  arguments_ = domain;
  return rest;
}

// A number comes back as its text, e.g. withInt(42) gives "42". Any other kind, or a missing key,
// gives nullptr.
Ref<String> UserDefaults::stringForKey(std::string_view key) const {
  Id v = objectForKey(key);
  if (auto s = cast<String>(v)) return s;
  if (auto n = cast<Number>(v)) return str(n->stringValue());
  return nullptr;
}

// Numbers and strings convert; a missing key or any other kind gives false. integerForKey and
// doubleForKey follow the same pattern with 0.
bool UserDefaults::boolForKey(std::string_view key) const {
  Id v = objectForKey(key);
  if (auto n = cast<Number>(v)) return n->boolValue();
  if (auto s = cast<String>(v)) return s->boolValue();
  return false;
}

long long UserDefaults::integerForKey(std::string_view key) const {
  Id v = objectForKey(key);
  if (auto n = cast<Number>(v)) return n->integerValue();
  if (auto s = cast<String>(v)) return s->integerValue();
  return 0;
}

double UserDefaults::doubleForKey(std::string_view key) const {
  Id v = objectForKey(key);
  if (auto n = cast<Number>(v)) return n->doubleValue();
  if (auto s = cast<String>(v)) return s->doubleValue();
  return 0;
}

// These typed getters do no conversion: a value of another kind gives nullptr.
Ref<Data> UserDefaults::dataForKey(std::string_view key) const { return cast<Data>(objectForKey(key)); }
Ref<Array> UserDefaults::arrayForKey(std::string_view key) const { return cast<Array>(objectForKey(key)); }
Ref<Dictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
  return cast<Dictionary>(objectForKey(key));
}

// A nil value removes the key. The property-list check runs before the lock, so a rejected value
// leaves the store untouched. Storing an unchanged value causes no write.
void UserDefaults::setObject(const Id& value, std::string_view key) {
  if (value && !PropertyListSerialization::isValidPropertyList(value)) {
    throw Exception(kInvalidArgumentException, "Attempt to insert non-property list object " + value->description() +
                                                   " for key " + std::string(key));
  }
  std::lock_guard lock(mutex_);
  Id current = persistent_->objectForKey(key);
  if (!value) {
    if (!current) return;
    persistent_->removeObjectForKey(key);
  } else {
    if (sameValue(current, value)) return;
    persistent_->setObject(frozen(value), key);
  }
  writeLocked();
}

// Registered values are never written to disk. A later registration replaces an earlier one key by
// key.
void UserDefaults::registerDefaults(const Dictionary& defaults) {
  std::lock_guard lock(mutex_);
  for (const auto& [k, v] : defaults.entries()) registration_->setObject(frozen(v), k);
}

// Returns false, registering nothing, when the file cannot be read or does not hold a dictionary.
bool UserDefaults::registerDefaultsFromFile(const std::string& path) {
  auto dict = cast<Dictionary>(PropertyListSerialization::propertyListWithContentsOfFile(path));
  if (!dict) return false;
  registerDefaults(*dict);
  return true;
}

// Only this instance's own domain is known; any other name gives nullptr. Copying the mutable
// store yields an immutable snapshot.
Ref<Dictionary> UserDefaults::persistentDomainForName(std::string_view domainName) const {
  if (domainName != domain_) return nullptr;
  std::lock_guard lock(mutex_);
  return cast<Dictionary>(persistent_->copy());
}

// Validation comes before the lock, so a rejected domain leaves the old settings in place. On
// success the whole persistent layer is replaced and written.
void UserDefaults::setPersistentDomain(const Dictionary& domain, std::string_view domainName) {
  if (domainName != domain_) return;
  if (!PropertyListSerialization::isValidPropertyList(domain.self())) {
    throw Exception(kInvalidArgumentException, "Attempt to set a non-property list persistent domain");
  }
  std::lock_guard lock(mutex_);
  persistent_->removeAllObjects();
  for (const auto& [k, v] : domain.entries()) persistent_->setObject(frozen(v), k);
  writeLocked();
}

// dirty_ is cleared because the file is removed rather than rewritten. When a link was refused,
// nothing on disk is touched.
void UserDefaults::removePersistentDomainForName(std::string_view domainName) {
  if (domainName != domain_) return;
  std::lock_guard lock(mutex_);
  persistent_->removeAllObjects();
  dirty_ = false;
  if (linkRefused_) return;
  Ref<Error> error;
  auto& fm = FileManager::defaultManager();
  if (fm.fileExistsAtPath(path_) && !fm.removeItemAtPath(path_, &error)) {
    // The file could not go: leave an empty domain in its place so the old values do not return.
    writeLocked();
  }
}

// Returns true at once when nothing is pending; otherwise it retries the write and reports its
// result.
bool UserDefaults::synchronize() {
  std::lock_guard lock(mutex_);
  if (!dirty_) return true;
  return writeLocked();
}

// Layers are merged weakest first, so a key present in several layers ends with the value
// objectForKey would return.
Ref<Dictionary> UserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  auto out = MutableDictionary::create();
  for (const auto& [k, v] : registration_->entries()) out->setObject(v, k);
  for (const auto& [k, v] : persistent_->entries()) out->setObject(v, k);
  for (const auto& [k, v] : arguments_->entries()) out->setObject(v, k);
  return cast<Dictionary>(out->copy());
}

}  // namespace ns
