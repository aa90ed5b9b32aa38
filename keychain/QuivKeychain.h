// QuivKeychain: one-call keychain operations on generic-password items by service and account.
// Each builds a query, runs one operation of it and gives its outcome; the forms without an
// error pointer report nothing beyond the result.
#pragma once

#include <optional>
#include <string>

#include "QuivKeychainQuery.h"

class QuivKeychain {
 public:
  // The item's data as text; nothing when it is missing (the error's code is then -25300).
  static std::optional<std::string> passwordForService(const std::string& service, const std::string& account,
                                                       ns::Ref<ns::Error>* error = nullptr);
  static ns::Ref<ns::Data> passwordDataForService(const std::string& service, const std::string& account,
                                                  ns::Ref<ns::Error>* error = nullptr);
  static bool deletePasswordForService(const std::string& service, const std::string& account,
                                       ns::Ref<ns::Error>* error = nullptr);
  static bool setPassword(const std::string& password, const std::string& service, const std::string& account,
                          ns::Ref<ns::Error>* error = nullptr);
  static bool setPasswordData(const ns::Ref<ns::Data>& password, const std::string& service, const std::string& account,
                              ns::Ref<ns::Error>* error = nullptr);
  // The attribute dictionaries of our items of the service (of every service when none is
  // given); nothing when there are none.
  static ns::Ref<ns::Array> accountsForService(const std::optional<std::string>& service,
                                               ns::Ref<ns::Error>* error = nullptr);
  static ns::Ref<ns::Array> allAccounts(ns::Ref<ns::Error>* error = nullptr);
};
