// Generic-password items, kept in the desktop's Secret Service (libsecret; gnome-keyring or
// KeePassXC and the like), with the item functions and attribute keys the keychain code expects.
//
// Every item is stored under one schema of ours ("com.pellor.Norvo.GenericPassword"), whose
// attributes are "service", "account", "accessGroup" and "accessible"; the label is the Secret
// Service item's label, the data its secret. Look-ups match that schema only: an item of another
// application is never found, listed, changed or deleted here, even when its attributes happen
// to have the same names. (An item made by hand with `secret-tool store ... xdg:schema
// com.pellor.Norvo.GenericPassword service S account A` is one of ours.)
//
// Linux has no keychain synchronization: items are never synchronized. A query may carry
// kSecAttrSynchronizable; "any" and false match every item, true matches none, and an item added
// with true is refused (errSecParam).
//
// The calls block on the session bus; they may be made from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/values.h"

namespace sys {

using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecInternalComponent = -2070;
inline constexpr OSStatus errSecAuthFailed = -25293;
inline constexpr OSStatus errSecNotAvailable = -25291;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;

// Query and attribute keys, with the texts the platform gives them.
inline constexpr const char* kSecClass = "class";
inline constexpr const char* kSecClassGenericPassword = "genp";
inline constexpr const char* kSecAttrService = "svce";
inline constexpr const char* kSecAttrAccount = "acct";
inline constexpr const char* kSecAttrLabel = "labl";
inline constexpr const char* kSecAttrDescription = "desc";
inline constexpr const char* kSecAttrCreationDate = "cdat";
inline constexpr const char* kSecAttrModificationDate = "mdat";
inline constexpr const char* kSecAttrAccessGroup = "agrp";
inline constexpr const char* kSecAttrSynchronizable = "sync";
inline constexpr const char* kSecAttrSynchronizableAny = "syna";
inline constexpr const char* kSecAttrAccessible = "pdmn";
inline constexpr const char* kSecAttrAccessibleAfterFirstUnlock = "ck";
inline constexpr const char* kSecValueData = "v_Data";
inline constexpr const char* kSecValueRef = "v_Ref";
inline constexpr const char* kSecReturnData = "r_Data";
inline constexpr const char* kSecReturnAttributes = "r_Attributes";
inline constexpr const char* kSecReturnRef = "r_Ref";
inline constexpr const char* kSecMatchLimit = "m_Limit";
inline constexpr const char* kSecMatchLimitOne = "m_LimitOne";
inline constexpr const char* kSecMatchLimitAll = "m_LimitAll";

// The schema every item of ours is stored under.
inline constexpr const char* kSecretSchemaName = "com.pellor.Norvo.GenericPassword";

// Looks items up. `query`: kSecClass (generic password; any other class is errSecParam), the
// attributes to match (service, account, access group, accessible, synchronizable), what to
// return (kSecReturnData, kSecReturnAttributes, kSecReturnRef, each a boolean) and
// kSecMatchLimit (one, the default, or all). With one kind of result requested and limit one,
// `*result` is that value (data, an attribute dictionary, or an item reference); with several
// kinds it is a dictionary holding them (the data under kSecValueData, the reference under
// kSecValueRef); with limit all it is an array of those. errSecItemNotFound when nothing
// matches. `result` may be null (the status alone says whether an item exists).
OSStatus SecItemCopyMatching(const ns::Dictionary& query, ns::Id* result);

// Adds an item: the attributes of `attributes`, its kSecAttrLabel (the service when absent) and
// kSecValueData. Needs a service and an account; errSecDuplicateItem when an item of ours with
// the same service, account and access group exists (it is left as it is).
OSStatus SecItemAdd(const ns::Dictionary& attributes, ns::Id* result);

// Changes every item matching `query` in place: kSecValueData replaces the secret, kSecAttrLabel
// the label. Nothing else may change (errSecParam). An item whose write fails keeps its old
// value.
OSStatus SecItemUpdate(const ns::Dictionary& query, const ns::Dictionary& attributesToUpdate);

// Deletes every item matching `query`; errSecItemNotFound when none does.
OSStatus SecItemDelete(const ns::Dictionary& query);

// Deletes the item an item reference (from kSecReturnRef) names.
OSStatus SecKeychainItemDelete(const ns::Id& itemRef);

// A text saying what the status means; empty for a status this layer never gives.
std::string SecCopyErrorMessageString(OSStatus status);

}  // namespace sys
