/*
 * Keeps objects in the keychain as keyed archives inside generic-password items, with service and
 * account both set to the item's name. getKeychainQuery builds a fresh base dictionary on every
 * call, and save, load and delete_ each add their own keys to it. getDeviceIDInKeychain is built
 * on load and save. The password calls go straight to QuivKeychain.
 */
#include "HLKeychainTool.h"

#include <uuid/uuid.h>

#include "QuivKeychain.h"
#include "foundation/archiver.h"
#include "foundation/log.h"
#include "system/secret_items.h"

std::vector<const ns::Class*> HLKeychainTool::valueClasses() {
  return {&ns::String::classObject(), &ns::Number::classObject(), &ns::Data::classObject(),
          &ns::Date::classObject(),   &ns::Array::classObject(),  &ns::Dictionary::classObject()};
}

// Builds a new dictionary on each call, so the keys that save and load add never carry over to the
// next call.
ns::Ref<ns::MutableDictionary> HLKeychainTool::getKeychainQuery(const std::string& service) {
  auto query = ns::MutableDictionary::create();
  query->setObject(ns::str(sys::kSecClassGenericPassword), sys::kSecClass);
  query->setObject(ns::str(service), sys::kSecAttrService);
  query->setObject(ns::str(service), sys::kSecAttrAccount);
  query->setObject(ns::str(sys::kSecAttrAccessibleAfterFirstUnlock), sys::kSecAttrAccessible);
  return query;
}

// An object that cannot be archived returns false before the keychain is touched. A probe with no
// result tells an existing item from a missing one, and any other status returns false without a
// write.
bool HLKeychainTool::save(const std::string& service, const ns::Id& object) {
  auto data = ns::archivedDataWithRootObject(object);
  if (!data) return false;
  auto query = getKeychainQuery(service);
  sys::OSStatus status = sys::SecItemCopyMatching(*query, nullptr);
  if (status == sys::errSecSuccess) {
    auto change = ns::MutableDictionary::create();
    change->setObject(data, sys::kSecValueData);
    status = sys::SecItemUpdate(*query, *change);
  } else if (status == sys::errSecItemNotFound) {
    // SecItemAdd takes the attributes and the data in one dictionary, so the data goes into the
    // query itself.
    query->setObject(data, sys::kSecValueData);
    status = sys::SecItemAdd(*query, nullptr);
  }
  return status == sys::errSecSuccess;
}

ns::Id HLKeychainTool::load(const std::string& service, const std::vector<const ns::Class*>& allowed) {
  auto query = getKeychainQuery(service);
  query->setObject(ns::Number::withBool(true), sys::kSecReturnData);
  query->setObject(ns::str(sys::kSecMatchLimitOne), sys::kSecMatchLimit);
  ns::Id result;
  // A missing item and any other failure both give nothing, the same as a failed decode below.
  if (sys::SecItemCopyMatching(*query, &result) != sys::errSecSuccess) return nullptr;
  auto data = ns::cast<ns::Data>(result);
  if (!data) return nullptr;
  ns::Ref<ns::Error> error;
  // The archive is decoded only as the allowed classes. The failure is logged only when the
  // unarchiver set an error.
  ns::Id object = ns::unarchivedObjectOfClasses(allowed, *data, &error);
  if (!object && error) ns::systemLog("Unarchive of " + service + " failed: " + error->description());
  return object;
}

// The status of the delete is dropped, so a missing item is not reported.
void HLKeychainTool::delete_(const std::string& service) { sys::SecItemDelete(*getKeychainQuery(service)); }

ns::Ref<ns::String> HLKeychainTool::getDeviceIDInKeychain() {
  auto stored = ns::cast<ns::String>(load(kDeviceIdService, {&ns::String::classObject()}));
  // The device identifier names the user's machine: only the debug log shows it.
  ns::debugLog("从keychain中获取到的 UDID_INSTEAD " + (stored ? stored->utf8() : std::string("(null)")));
  // A stored but empty text counts as absent, so a new identifier is made.
  if (stored && !stored->utf8().empty()) {
    ns::debugLog("最终 ———— UDID_INSTEAD " + stored->utf8());
    return stored;
  }
  uuid_t uuid;
  uuid_generate_random(uuid);
  // A UUID is 16 random bytes, written as 32 uppercase hex digits and 4 hyphens. That is 36
  // characters, plus the terminating NUL, so 37 bytes.
  char text[37];
  uuid_unparse_upper(uuid, text);
  ns::debugLog(std::string("\n \n \n _____重新存储 UUID _____\n \n \n  ") + text);
  // The save result is ignored. The identifier is read back instead, so the caller gets what the
  // keychain holds, or null.
  save(kDeviceIdService, ns::str(text));
  auto loaded = ns::cast<ns::String>(load(kDeviceIdService, {&ns::String::classObject()}));
  ns::debugLog("最终 ———— UDID_INSTEAD " + (loaded ? loaded->utf8() : std::string("(null)")));
  return loaded;
}

bool HLKeychainTool::savePassword(const std::string& password, const std::string& service) {
  // Every password goes under the fixed account kPasswordAccount. The reader below takes its
  // account from the caller, so reading back needs that same account.
  return QuivKeychain::setPassword(password, service, kPasswordAccount);
}

std::optional<std::string> HLKeychainTool::getPasswordWithService(const std::string& service,
                                                                  const std::string& account) {
  return QuivKeychain::passwordForService(service, account);
}
