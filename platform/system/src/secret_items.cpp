// Generic-password items on libsecret: one schema of ours, matched by name on every look-up.
#include "system/secret_items.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/log.h"

namespace sys {

namespace {

// Attribute names stored with each item; the schema declares exactly these four.
constexpr const char* kAttrService = "service";
constexpr const char* kAttrAccount = "account";
constexpr const char* kAttrAccessGroup = "accessGroup";
constexpr const char* kAttrAccessible = "accessible";

// The static is built on the first call, and its pointer stays valid for the whole process.
const SecretSchema* schema() {
  // Without SECRET_SCHEMA_DONT_MATCH_NAME: every search carries "xdg:schema" = our name, so items
  // of other applications are never matched.
  static const SecretSchema s = {kSecretSchemaName,
                                 SECRET_SCHEMA_NONE,
                                 {{kAttrService, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {kAttrAccount, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {kAttrAccessGroup, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {kAttrAccessible, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// These deleters release GLib and libsecret references when a pointer leaves scope, early returns
// included.
struct HashTableFree {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableFree>;

struct ObjectFree {
  void operator()(gpointer o) const { g_object_unref(o); }
};
using ItemPtr = std::unique_ptr<SecretItem, ObjectFree>;

struct ValueFree {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

// Maps an error to a status and frees it. Locked or cancelled gives errSecInteractionNotAllowed,
// and D-Bus access denied gives errSecAuthFailed. Other D-Bus, GIO or spawn errors give
// errSecNotAvailable, and anything else gives errSecInternalComponent. Access denied is tested
// before the general D-Bus domain, which would otherwise catch it.
OSStatus statusOf(GError* error, const char* what) {
  OSStatus status = errSecInternalComponent;
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    status = errSecInteractionNotAllowed;  // a locked keyring whose unlock prompt was refused
  } else if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED)) {
    status = errSecAuthFailed;
  } else if (error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR ||
                       error->domain == G_SPAWN_EXIT_ERROR)) {
    status = errSecNotAvailable;  // no session bus, or no Secret Service on it
  }
  ns::systemLog(std::string("secret store: ") + what + ": " + (error ? error->message : "failed"));
  if (error) g_error_free(error);
  return status;
}

// present reports whether the key holds a string; a value of another kind counts as absent and
// yields "".
std::string textOf(const ns::Dictionary& d, const char* key, bool* present = nullptr) {
  auto s = ns::cast<ns::String>(d.objectForKey(key));
  if (present) *present = static_cast<bool>(s);
  return s ? s->utf8() : std::string();
}

// An absent key or a value that is not a number reads as false.
bool flag(const ns::Dictionary& d, const char* key) {
  auto n = ns::cast<ns::Number>(d.objectForKey(key));
  return n && n->boolValue();
}

// Linux has no keychain synchronization: only "synchronized" asks for something that cannot be.
bool asksForSynchronized(const ns::Dictionary& d) {
  // A false or missing value does not restrict the query.
  auto n = ns::cast<ns::Number>(d.objectForKey(kSecAttrSynchronizable));
  return n && n->boolValue();
}

// The schema attributes named in a query or an item's attributes; false when one of them is of
// the wrong kind or the class is not a generic password.
bool attributesOf(const ns::Dictionary& d, Attributes* out) {
  // The class must be exactly generic password; a missing class fails too, which callers turn into
  // errSecParam.
  auto cls = ns::cast<ns::String>(d.objectForKey(kSecClass));
  if (!cls || cls->utf8() != kSecClassGenericPassword) return false;
  // The table owns its keys and values (g_free on both), so every inserted string is a fresh copy.
  Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  const std::pair<const char*, const char*> names[] = {{kSecAttrService, kAttrService},
                                                       {kSecAttrAccount, kAttrAccount},
                                                       {kSecAttrAccessGroup, kAttrAccessGroup},
                                                       {kSecAttrAccessible, kAttrAccessible}};
  for (const auto& [key, attribute] : names) {
    const ns::Id value = d.objectForKey(key);
    // An absent key is left out of the table and so does not narrow the search. For example, a
    // query with only a service matches every account under that service.
    if (!value) continue;
    auto text = ns::cast<ns::String>(value);
    if (!text) return false;
    g_hash_table_insert(table.get(), g_strdup(attribute), g_strdup(text->utf8().c_str()));
  }
  *out = std::move(table);
  return true;
}

// Items of ours matching the attributes (the first one unless `all`).
OSStatus search(GHashTable* attributes, bool all, bool loadSecrets, std::vector<ItemPtr>* items) {
  // SECRET_SEARCH_UNLOCK lets the service ask to unlock a locked collection; a refused prompt
  // comes back as a locked or cancelled error.
  int flags = SECRET_SEARCH_UNLOCK;
  if (all) flags |= SECRET_SEARCH_ALL;
  if (loadSecrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
  GError* error = nullptr;
  // nullptr uses the default service connection, and the schema's name is always part of the
  // match.
  GList* found =
      secret_service_search_sync(nullptr, schema(), attributes, static_cast<SecretSearchFlags>(flags), nullptr, &error);
  if (error) return statusOf(error, "search");
  // Each ItemPtr takes over the reference the list held, so only the list cells are freed here.
  for (GList* l = found; l; l = l->next) items->emplace_back(static_cast<SecretItem*>(l->data));
  g_list_free(found);
  // An empty result without an error is errSecItemNotFound.
  return items->empty() ? errSecItemNotFound : errSecSuccess;
}

// secret_item_get_attributes returns a new reference that is released here. present tells an
// attribute stored as "" apart from one never stored.
std::string attribute(SecretItem* item, const char* name, bool* present) {
  GHashTable* attributes = secret_item_get_attributes(item);
  const auto* value = attributes ? static_cast<const char*>(g_hash_table_lookup(attributes, name)) : nullptr;
  std::string text = value ? value : "";
  *present = value != nullptr;
  if (attributes) g_hash_table_unref(attributes);
  return text;
}

// The dictionary always has the class, a label ("" when none), both dates and synchronizable
// false. The four schema attributes appear only when they are stored.
ns::Ref<ns::Dictionary> attributeDictionary(SecretItem* item) {
  auto d = ns::MutableDictionary::create();
  d->setObject(ns::str(kSecClassGenericPassword), kSecClass);
  bool present = false;
  const std::pair<const char*, const char*> names[] = {{kAttrService, kSecAttrService},
                                                       {kAttrAccount, kSecAttrAccount},
                                                       {kAttrAccessGroup, kSecAttrAccessGroup},
                                                       {kAttrAccessible, kSecAttrAccessible}};
  for (const auto& [name, key] : names) {
    std::string value = attribute(item, name, &present);
    if (present) d->setObject(ns::str(value), key);
  }
  gchar* label = secret_item_get_label(item);
  d->setObject(ns::str(label ? label : ""), kSecAttrLabel);
  g_free(label);
  d->setObject(ns::Date::withTimeIntervalSince1970(static_cast<double>(secret_item_get_created(item))),
               kSecAttrCreationDate);
  d->setObject(ns::Date::withTimeIntervalSince1970(static_cast<double>(secret_item_get_modified(item))),
               kSecAttrModificationDate);
  d->setObject(ns::Number::withBool(false), kSecAttrSynchronizable);
  return d;
}

// The secret is present only when the search loaded secrets; without it this returns null.
ns::Ref<ns::Data> secretOf(SecretItem* item) {
  std::unique_ptr<SecretValue, ValueFree> value(secret_item_get_secret(item));
  if (!value) return nullptr;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // The bytes are copied with their length, so binary secrets containing zero bytes come back
  // whole.
  return ns::Data::create(std::vector<std::uint8_t>(bytes, bytes + length));
}

std::unique_ptr<SecretValue, ValueFree> valueOf(const ns::Data& data) {
  // The explicit length keeps zero bytes, and the content type marks the value as binary.
  return std::unique_ptr<SecretValue, ValueFree>(secret_value_new(reinterpret_cast<const gchar*>(data.bytes().data()),
                                                                  static_cast<gssize>(data.length()),
                                                                  "application/octet-stream"));
}

// The item's D-Bus object path serves as its reference; SecKeychainItemDelete matches on it.
std::string pathOf(SecretItem* item) { return g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)); }

}  // namespace

OSStatus SecItemCopyMatching(const ns::Dictionary& query, ns::Id* result) {
  // The result is cleared first, so every failure path leaves it null.
  if (result) *result = nullptr;
  Attributes attributes;
  if (!attributesOf(query, &attributes)) return errSecParam;
  // A synchronized item can never exist here, so such a query is simply not found. A malformed
  // query is still caught by the check above.
  if (asksForSynchronized(query)) return errSecItemNotFound;
  auto limit = ns::cast<ns::String>(query.objectForKey(kSecMatchLimit));
  // Any other limit, or none at all, returns only the first item.
  const bool all = limit && limit->utf8() == kSecMatchLimitAll;
  const bool wantData = flag(query, kSecReturnData);
  const bool wantAttributes = flag(query, kSecReturnAttributes);
  const bool wantRef = flag(query, kSecReturnRef);
  std::vector<ItemPtr> items;
  const OSStatus status = search(attributes.get(), all, wantData, &items);
  // With a null result pointer the search still runs, so the status alone tells whether a match
  // exists.
  if (status != errSecSuccess || !result) return status;

  // kinds chooses the shape of the result. Data alone gives the bare secret and a ref alone gives
  // the path string. None gives nothing, and any other mix gives a dictionary. For example, data
  // plus attributes gives the attribute dictionary with kSecValueData added.
  const int kinds = int(wantData) + int(wantAttributes) + int(wantRef);
  auto resultOf = [&](SecretItem* item) -> ns::Id {
    if (kinds == 1 && wantData) return secretOf(item);
    if (kinds == 1 && wantRef) return ns::str(pathOf(item));
    if (kinds == 0) return nullptr;
    auto d =
        wantAttributes ? ns::cast<ns::MutableDictionary>(attributeDictionary(item)) : ns::MutableDictionary::create();
    if (wantData) d->setObject(secretOf(item), kSecValueData);
    if (wantRef) d->setObject(ns::str(pathOf(item)), kSecValueRef);
    return d;
  };
  if (all) {
    auto list = ns::MutableArray::create();
    for (const auto& item : items) {
      // Null results are skipped, so with no return kinds, or with secrets that cannot be loaded,
      // the list can be empty.
      if (auto r = resultOf(item.get())) list->addObject(r);
    }
    *result = list;
  } else {
    *result = resultOf(items.front().get());
  }
  return errSecSuccess;
}

OSStatus SecItemAdd(const ns::Dictionary& attributes, ns::Id* result) {
  if (result) *result = nullptr;
  Attributes table;
  if (!attributesOf(attributes, &table)) return errSecParam;
  bool hasService = false, hasAccount = false;
  // Service and account must both be strings; the account's value itself is only checked for
  // presence.
  const std::string service = textOf(attributes, kSecAttrService, &hasService);
  textOf(attributes, kSecAttrAccount, &hasAccount);
  auto data = ns::cast<ns::Data>(attributes.objectForKey(kSecValueData));
  if (!hasService || !hasAccount || !data || asksForSynchronized(attributes)) return errSecParam;

  // An item of ours with the same service, account and access group is a duplicate.
  Attributes key(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  for (const char* name : {kAttrService, kAttrAccount, kAttrAccessGroup}) {
    if (auto* v = static_cast<const char*>(g_hash_table_lookup(table.get(), name)))
      g_hash_table_insert(key.get(), g_strdup(name), g_strdup(v));
  }
  std::vector<ItemPtr> existing;
  const OSStatus found = search(key.get(), false, false, &existing);
  if (found == errSecSuccess) return errSecDuplicateItem;
  // Errors other than not-found are passed on, so nothing is stored when the check itself failed.
  if (found != errSecItemNotFound) return found;

  bool hasLabel = false;
  std::string label = textOf(attributes, kSecAttrLabel, &hasLabel);
  // Without a label the service is used as the label.
  if (!hasLabel) label = service;
  auto value = valueOf(*data);
  GError* error = nullptr;
  // The full table, accessible included, is stored in the default collection.
  if (!secret_password_storev_binary_sync(schema(), table.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                          nullptr, &error)) {
    return statusOf(error, "add");
  }
  return errSecSuccess;
}

OSStatus SecItemUpdate(const ns::Dictionary& query, const ns::Dictionary& attributesToUpdate) {
  Attributes attributes;
  if (!attributesOf(query, &attributes)) return errSecParam;
  // Only the data and the label may change; any other key fails with errSecParam before anything
  // is searched.
  for (const auto& [key, value] : attributesToUpdate.entries()) {
    auto name = ns::cast<ns::String>(key);
    if (!name || (name->utf8() != kSecValueData && name->utf8() != kSecAttrLabel)) return errSecParam;
  }
  auto data = ns::cast<ns::Data>(attributesToUpdate.objectForKey(kSecValueData));
  bool hasLabel = false;
  const std::string label = textOf(attributesToUpdate, kSecAttrLabel, &hasLabel);
  if (asksForSynchronized(query)) return errSecItemNotFound;
  std::vector<ItemPtr> items;
  // Every matching item is updated in turn. A failure returns at that item, and the items before
  // it stay updated.
  const OSStatus status = search(attributes.get(), true, false, &items);
  if (status != errSecSuccess) return status;
  for (const auto& item : items) {
    GError* error = nullptr;
    // The secret is replaced in place (one call of the service): a failed write leaves the old one.
    if (data) {
      auto value = valueOf(*data);
      if (!secret_item_set_secret_sync(item.get(), value.get(), nullptr, &error)) return statusOf(error, "update");
    }
    if (hasLabel && !secret_item_set_label_sync(item.get(), label.c_str(), nullptr, &error)) {
      return statusOf(error, "update label");
    }
  }
  return errSecSuccess;
}

OSStatus SecItemDelete(const ns::Dictionary& query) {
  Attributes attributes;
  if (!attributesOf(query, &attributes)) return errSecParam;
  if (asksForSynchronized(query)) return errSecItemNotFound;
  std::vector<ItemPtr> items;
  // Every match is deleted in turn; a failure stops at that item, and the items deleted before it
  // stay deleted.
  const OSStatus status = search(attributes.get(), true, false, &items);
  if (status != errSecSuccess) return status;
  for (const auto& item : items) {
    GError* error = nullptr;
    if (!secret_item_delete_sync(item.get(), nullptr, &error)) return statusOf(error, "delete");
  }
  return errSecSuccess;
}

OSStatus SecKeychainItemDelete(const ns::Id& itemRef) {
  auto path = ns::cast<ns::String>(itemRef);
  // A reference that is not a string, or is empty, is a parameter error.
  if (!path || path->utf8().empty()) return errSecParam;
  // The reference is looked for among our own items only, so no other item can be named.
  Attributes none(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  std::vector<ItemPtr> items;
  // All of our items are listed and compared by object path, and the first match is deleted. A
  // path outside our schema is never listed and gives errSecItemNotFound.
  const OSStatus status = search(none.get(), true, false, &items);
  if (status != errSecSuccess) return status;
  for (const auto& item : items) {
    if (pathOf(item.get()) != path->utf8()) continue;
    GError* error = nullptr;
    if (!secret_item_delete_sync(item.get(), nullptr, &error)) return statusOf(error, "delete");
    return errSecSuccess;
  }
  return errSecItemNotFound;
}

// Covers the statuses this file returns; any other status yields an empty string.
std::string SecCopyErrorMessageString(OSStatus status) {
  switch (status) {
    case errSecSuccess: return "No error.";
    case errSecParam: return "One or more parameters passed to a function were not valid.";
    case errSecInternalComponent: return "An internal component failed.";
    case errSecAuthFailed: return "The user name or passphrase you entered is not correct.";
    case errSecNotAvailable: return "No keychain is available. You may need to restart your computer.";
    case errSecDuplicateItem: return "The specified item already exists in the keychain.";
    case errSecItemNotFound: return "The specified item could not be found in the keychain.";
    case errSecInteractionNotAllowed: return "User interaction is not allowed.";
    default: return {};
  }
}

}  // namespace sys
