/*
 * Each call wraps a single keychain operation on a generic-password item. queryFor fills a
 * QuivKeychainQuery with the service and account, then one of its operations (fetch, save,
 * deleteItem or fetchAll) runs, and the caller's error pointer passes straight through to it.
 */
#include "QuivKeychain.h"

namespace {

// Only service and account are set. Label, access group and synchronization mode keep the query's
// defaults.
QuivKeychainQuery queryFor(const std::string& service, const std::string& account) {
  QuivKeychainQuery query;
  query.service = service;
  query.account = account;
  return query;
}

}  // namespace

std::optional<std::string> QuivKeychain::passwordForService(const std::string& service, const std::string& account,
                                                            ns::Ref<ns::Error>* error) {
  auto query = queryFor(service, account);
  // Success of the fetch does not promise a value: password() still gives nothing for empty data
  // or bytes that are not UTF-8.
  if (!query.fetch(error)) return std::nullopt;
  return query.password();
}

ns::Ref<ns::Data> QuivKeychain::passwordDataForService(const std::string& service, const std::string& account,
                                                       ns::Ref<ns::Error>* error) {
  auto query = queryFor(service, account);
  if (!query.fetch(error)) return nullptr;
  return query.passwordData;
}

bool QuivKeychain::deletePasswordForService(const std::string& service, const std::string& account,
                                            ns::Ref<ns::Error>* error) {
  return queryFor(service, account).deleteItem(error);
}

bool QuivKeychain::setPassword(const std::string& password, const std::string& service, const std::string& account,
                               ns::Ref<ns::Error>* error) {
  auto query = queryFor(service, account);
  // The text is stored as its UTF-8 bytes. save refuses with the bad-arguments code if the service
  // or account is missing.
  query.setPassword(password);
  return query.save(error);
}

bool QuivKeychain::setPasswordData(const ns::Ref<ns::Data>& password, const std::string& service,
                                   const std::string& account, ns::Ref<ns::Error>* error) {
  auto query = queryFor(service, account);
  query.passwordData = password;
  return query.save(error);
}

ns::Ref<ns::Array> QuivKeychain::accountsForService(const std::optional<std::string>& service,
                                                    ns::Ref<ns::Error>* error) {
  // No account is set, so every account of the service matches, and a missing service matches
  // every service.
  QuivKeychainQuery query;
  query.service = service;
  return query.fetchAll(error);
}

ns::Ref<ns::Array> QuivKeychain::allAccounts(ns::Ref<ns::Error>* error) {
  return accountsForService(std::nullopt, error);
}
