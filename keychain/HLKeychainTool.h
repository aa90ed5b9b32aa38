// HLKeychainTool: the application's keychain tool. It keeps a device identifier (a UUID text
// made once) in an item of its own, and saves and reads passwords through QuivKeychain.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/values.h"

class HLKeychainTool {
 public:
  // The service (and account) of the device identifier's item.
  static constexpr const char* kDeviceIdService = "ziv.erove.zeze.diru";
  // The account of the passwords saved with savePassword.
  static constexpr const char* kPasswordAccount = "mouse_keyAccount";

  // The look-up of the tool's item of `service`: a generic password whose service and account
  // are both `service`, readable after the first unlock.
  static ns::Ref<ns::MutableDictionary> getKeychainQuery(const std::string& service);
  // Stores the keyed archive of `object`, replacing the data of an existing item in place, so a
  // failed write leaves the old value. True when it was stored.
  static bool save(const std::string& service, const ns::Id& object);
  // The object stored under `service`, decoded only as one of `allowed` (by default the plain
  // value classes: text, number, data, date, array, dictionary); nothing otherwise.
  static ns::Id load(const std::string& service, const std::vector<const ns::Class*>& allowed = valueClasses());
  static void delete_(const std::string& service);

  // The device identifier: the stored one, or a new UUID text stored on first use (nothing when
  // the keychain refused it).
  static ns::Ref<ns::String> getDeviceIDInKeychain();

  static bool savePassword(const std::string& password, const std::string& service);
  static std::optional<std::string> getPasswordWithService(const std::string& service, const std::string& account);

  static std::vector<const ns::Class*> valueClasses();
};
