// QuivKeychainQuery: one keychain query, describing one generic-password item by service and
// account (with a label, an access group and a synchronization mode), that saves, fetches, lists
// or deletes it. Short-lived: make one per operation.
//
// Errors are of the domain "com.dernwick.quivkeychain"; the code is the keychain status, or
// QuivKeychainErrorBadArguments when the service, the account or (for a save) the data is
// missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/values.h"
#include "system/secret_items.h"

inline constexpr const char* kQuivKeychainErrorDomain = "com.dernwick.quivkeychain";
inline constexpr long long QuivKeychainErrorBadArguments = -1001;

// Keys of the attribute dictionaries that fetchAll and the facade's account lists give.
inline constexpr const char* kQuivKeychainAccountKey = "acct";
inline constexpr const char* kQuivKeychainServiceKey = "svce";
inline constexpr const char* kQuivKeychainLabelKey = "labl";
inline constexpr const char* kQuivKeychainDescriptionKey = "desc";
inline constexpr const char* kQuivKeychainCreatedAtKey = "cdat";
inline constexpr const char* kQuivKeychainLastModifiedKey = "mdat";

enum class QuivKeychainQuerySynchronizationMode : std::uint64_t { any = 0, no = 1, yes = 2 };

class QuivKeychainQuery {
 public:
  std::optional<std::string> account;
  std::optional<std::string> service;
  // Written only when a new item is added.
  std::optional<std::string> label;
  std::optional<std::string> accessGroup;
  QuivKeychainQuerySynchronizationMode synchronizationMode = QuivKeychainQuerySynchronizationMode::any;
  ns::Ref<ns::Data> passwordData;

  // `passwordData` as UTF-8 text; nothing when the data is empty, missing or no UTF-8. Setting
  // stores the text's bytes.
  std::optional<std::string> password() const;
  void setPassword(const std::optional<std::string>& password);

  // The object kept in `passwordData` as a keyed archive; nothing when the data is empty, is no
  // archive, or holds an object of a class outside `allowed` (the archive is never trusted to
  // name what it makes). Setting stores the object's archive.
  ns::Id passwordObject(const std::vector<const ns::Class*>& allowed) const;
  void setPasswordObject(const ns::Id& object);

  // The item's look-up dictionary: class, service, account and access group (each when set),
  // and the synchronization entry where the keychain synchronizes.
  ns::Ref<ns::MutableDictionary> query() const;

  // Adds the item or, when it exists, replaces its data in place (its label stays).
  bool save(ns::Ref<ns::Error>* error = nullptr);
  bool deleteItem(ns::Ref<ns::Error>* error = nullptr);
  // The attribute dictionaries of every item of ours matching the query (the service and the
  // account are optional here); nothing, with the error, on failure or when none matches.
  ns::Ref<ns::Array> fetchAll(ns::Ref<ns::Error>* error = nullptr);
  // Reads the item's data into `passwordData`.
  bool fetch(ns::Ref<ns::Error>* error = nullptr);

  // Whether the keychain synchronizes items between devices. Never on Linux: the Secret Service
  // keeps items on this machine only, so a synchronization mode changes nothing there.
  static bool isSynchronizationAvailable();
  // The error of a keychain status; nothing for 0.
  static ns::Ref<ns::Error> errorWithCode(sys::OSStatus code);
};
