/*
 * Turns a query's optional fields into keychain dictionaries and runs one operation per call.
 * passwordData is the shared state: fetch fills it, save writes it, and the text and archive
 * accessors convert to and from it. Every failure goes through fail, which turns the status into
 * an error by way of errorWithCode. fetch, save and deleteItem refuse a query that lacks a service
 * or an account.
 */
#include "QuivKeychainQuery.h"

#include <mutex>

#include "foundation/archiver.h"
#include "foundation/bundle.h"

namespace {

// The text of "QuivKeychainErrorBadArguments" in the string table "QuivKeychain" of the
// resource bundle "QuivKeychain.bundle", which is installed with the application's resources
// (resources/QuivKeychain.bundle); empty without one. Read once, on the first such error.
const std::string& badArgumentsText() {
  // std::call_once makes the bundle lookup run once, even when several threads hit this error at
  // the same moment.
  static std::once_flag once;
  static std::string text;
  std::call_once(once, [] {
    auto path = ns::Bundle::mainBundle().pathForResource("QuivKeychain", "bundle");
    auto bundle = path ? ns::Bundle::bundleWithPath(*path) : nullptr;
    if (!bundle) return;
    constexpr const char* key = "QuivKeychainErrorBadArguments";
    std::string found = bundle->localizedStringForKey(key, {}, "QuivKeychain");
    // The localized lookup returns the key itself when the table has no entry, so in that case the
    // text stays empty.
    if (found != key) text = std::move(found);
  });
  return text;
}

// Always returns false, so a caller can return its result directly. The error is set only when a
// pointer is given.
bool fail(ns::Ref<ns::Error>* error, sys::OSStatus status) {
  if (error) *error = QuivKeychainQuery::errorWithCode(status);
  return false;
}

}  // namespace

std::optional<std::string> QuivKeychainQuery::password() const {
  // Both missing and zero-length data give nothing.
  if (!passwordData || passwordData->length() == 0) return std::nullopt;
  // Bytes that are no UTF-8 are no text: handing them out as one would put invalid text into
  // every string that takes it.
  if (!ns::isValidUTF8(passwordData->view())) return std::nullopt;
  return std::string(passwordData->view());
}

void QuivKeychainQuery::setPassword(const std::optional<std::string>& text) {
  // Passing nothing clears passwordData, so a save after that is refused as bad arguments.
  passwordData = text ? ns::Data::fromString(*text) : nullptr;
}

ns::Id QuivKeychainQuery::passwordObject(const std::vector<const ns::Class*>& allowed) const {
  if (!passwordData || passwordData->length() == 0) return nullptr;
  // The data is decoded only as one of the allowed classes.
  return ns::unarchivedObjectOfClasses(allowed, *passwordData);
}

void QuivKeychainQuery::setPasswordObject(const ns::Id& object) {
  passwordData = object ? ns::archivedDataWithRootObject(object) : nullptr;
}

ns::Ref<ns::MutableDictionary> QuivKeychainQuery::query() const {
  auto q = ns::MutableDictionary::create();
  q->setObject(ns::str(sys::kSecClassGenericPassword), sys::kSecClass);
  // Only the fields that are set are added, so an unset field matches any value in a search.
  if (service) q->setObject(ns::str(*service), sys::kSecAttrService);
  if (account) q->setObject(ns::str(*account), sys::kSecAttrAccount);
  if (accessGroup) q->setObject(ns::str(*accessGroup), sys::kSecAttrAccessGroup);
  // isSynchronizationAvailable always returns false, so no synchronizable key is ever added and
  // synchronizationMode has no effect.
  if (isSynchronizationAvailable()) {
    switch (synchronizationMode) {
      case QuivKeychainQuerySynchronizationMode::any:
        q->setObject(ns::str(sys::kSecAttrSynchronizableAny), sys::kSecAttrSynchronizable);
        break;
      case QuivKeychainQuerySynchronizationMode::no:
        q->setObject(ns::Number::withBool(false), sys::kSecAttrSynchronizable);
        break;
      case QuivKeychainQuerySynchronizationMode::yes:
        q->setObject(ns::Number::withBool(true), sys::kSecAttrSynchronizable);
        break;
    }
  }
  return q;
}

bool QuivKeychainQuery::save(ns::Ref<ns::Error>* error) {
  if (!service || !account || !passwordData)
    return fail(error, static_cast<sys::OSStatus>(QuivKeychainErrorBadArguments));
  auto q = query();
  // A probe with no result just checks whether the item exists. Any status other than found or
  // missing falls through to the failure below.
  sys::OSStatus status = sys::SecItemCopyMatching(*q, nullptr);
  if (status == sys::errSecItemNotFound) {
    // The label is set only when the item is added, so an update keeps the old label.
    if (label) q->setObject(ns::str(*label), sys::kSecAttrLabel);
    q->setObject(passwordData, sys::kSecValueData);
    status = sys::SecItemAdd(*q, nullptr);
  } else if (status == sys::errSecSuccess) {
    auto change = ns::MutableDictionary::create();
    change->setObject(passwordData, sys::kSecValueData);
    // Only the data changes, and the item keeps all its other attributes.
    status = sys::SecItemUpdate(*q, *change);
  }
  if (status != sys::errSecSuccess) return fail(error, status);
  return true;
}

bool QuivKeychainQuery::deleteItem(ns::Ref<ns::Error>* error) {
  if (!service || !account) return fail(error, static_cast<sys::OSStatus>(QuivKeychainErrorBadArguments));
  auto q = query();
  // The probe asks for the item itself, since SecKeychainItemDelete takes an item rather than a
  // query.
  q->setObject(ns::Number::withBool(true), sys::kSecReturnRef);
  ns::Id item;
  sys::OSStatus status = sys::SecItemCopyMatching(*q, &item);
  if (status == sys::errSecSuccess) status = sys::SecKeychainItemDelete(item);
  if (status != sys::errSecSuccess) return fail(error, status);
  return true;
}

ns::Ref<ns::Array> QuivKeychainQuery::fetchAll(ns::Ref<ns::Error>* error) {
  auto q = query();
  // Asks for the attributes of all matches and no data. A missing service or account is allowed
  // here and widens the match.
  q->setObject(ns::Number::withBool(true), sys::kSecReturnAttributes);
  q->setObject(ns::str(sys::kSecMatchLimitAll), sys::kSecMatchLimit);
  ns::Id result;
  const sys::OSStatus status = sys::SecItemCopyMatching(*q, &result);
  if (status != sys::errSecSuccess) {
    fail(error, status);
    return nullptr;
  }
  // A result that is not an array gives nothing, even though the status was success.
  return ns::cast<ns::Array>(result);
}

bool QuivKeychainQuery::fetch(ns::Ref<ns::Error>* error) {
  if (!service || !account) return fail(error, static_cast<sys::OSStatus>(QuivKeychainErrorBadArguments));
  auto q = query();
  q->setObject(ns::Number::withBool(true), sys::kSecReturnData);
  q->setObject(ns::str(sys::kSecMatchLimitOne), sys::kSecMatchLimit);
  ns::Id result;
  const sys::OSStatus status = sys::SecItemCopyMatching(*q, &result);
  if (status != sys::errSecSuccess) return fail(error, status);
  // passwordData is set to the result only when it is Data. Otherwise it becomes null, yet fetch
  // still returns true.
  passwordData = ns::cast<ns::Data>(result);
  return true;
}

// Always false, so query() never adds a synchronizable key.
bool QuivKeychainQuery::isSynchronizationAvailable() { return false; }

ns::Ref<ns::Error> QuivKeychainQuery::errorWithCode(sys::OSStatus code) {
  // A zero status gives no error. fail is only ever called with a failing status.
  if (code == 0) return nullptr;
  const std::string message =
      code == QuivKeychainErrorBadArguments ? badArgumentsText() : sys::SecCopyErrorMessageString(code);
  // An empty message, such as a bad-arguments error without the bundle, still gives an error, but
  // with only its domain and code.
  if (message.empty()) return ns::Error::create(kQuivKeychainErrorDomain, code);
  return ns::Error::withDescription(kQuivKeychainErrorDomain, code, message);
}
