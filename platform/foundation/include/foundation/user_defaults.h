// User defaults: a typed settings store with three domains, searched in this order:
//   1. the argument domain: "-Key value" pairs given on the program's command line, for this run
//      only, never stored;
//   2. the persistent domain of the application, one XML property-list file
//      ($XDG_CONFIG_HOME/<domain>.plist), rewritten atomically with mode 0600 on every change. A
//      file that cannot be read as a dictionary is kept beside it as
//      "<file>.corrupt-<YYYYMMDD-HHMMSS>" and the domain starts empty. A file that is a symbolic
//      link is refused (the settings hold the user's device identifier, and such files are never
//      reached through a link): nothing is read through it or written through it, the link stays,
//      the domain lives in memory for this run, and the system log says so;
//   3. the registration domain, filled at start (from the bundle's Defaults.plist), never stored.
//
// Values are property-list values (string, number, boolean, data, date, array, dictionary).
// Typed getters convert the way the platform does: a string answers boolForKey with its
// boolValue ("YES", "true", "1" are on; "NO" is off) and integerForKey with its leading decimal
// text; a number answers stringForKey with its decimal text. Every operation may be called from
// any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/values.h"

namespace ns {

class UserDefaults {
 public:
  // The application's defaults: the persistent domain named by the main bundle's identifier.
  static UserDefaults& standardUserDefaults();
  // Forgets the shared instance; the next standardUserDefaults() reads the file again (used
  // when the environment, e.g. $XDG_CONFIG_HOME, has changed).
  static void resetStandardUserDefaults();

  // The defaults of `domainName`, stored in the file `path`.
  UserDefaults(std::string domainName, std::string path);
  // The defaults of `domainName`, stored in $XDG_CONFIG_HOME/<domainName>.plist.
  explicit UserDefaults(std::string domainName);
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // The value for the key in the first domain that has it; nullptr when none has.
  Id objectForKey(std::string_view key) const;
  // The value the user gave the key: from the argument domain, else the persistent domain;
  // nullptr when neither has it.
  Id userObjectForKey(std::string_view key) const;
  // The value of the key in the registration domain alone; nullptr when it has none.
  Id registeredObjectForKey(std::string_view key) const;
  // A string, or a number's decimal text; nullptr otherwise.
  Ref<String> stringForKey(std::string_view key) const;
  bool boolForKey(std::string_view key) const;
  long long integerForKey(std::string_view key) const;
  double doubleForKey(std::string_view key) const;
  float floatForKey(std::string_view key) const { return static_cast<float>(doubleForKey(key)); }
  Ref<Data> dataForKey(std::string_view key) const;
  Ref<Array> arrayForKey(std::string_view key) const;
  Ref<Dictionary> dictionaryForKey(std::string_view key) const;

  // Stores a copy of the value in the persistent domain; nullptr removes the key. Throws
  // Exception (NSInvalidArgumentException) for a value that is not a property-list value.
  void setObject(const Id& value, std::string_view key);
  void setString(std::string value, std::string_view key) { setObject(str(std::move(value)), key); }
  void setBool(bool value, std::string_view key) { setObject(Number::withBool(value), key); }
  void setInteger(long long value, std::string_view key) { setObject(Number::withLongLong(value), key); }
  void setDouble(double value, std::string_view key) { setObject(Number::withDouble(value), key); }
  void removeObjectForKey(std::string_view key) { setObject(nullptr, key); }

  // Adds the entries to the registration domain (later registrations replace earlier ones).
  void registerDefaults(const Dictionary& defaults);
  // Replaces the argument domain with the "-Key value" pairs of `arguments` (values as text);
  // other arguments are skipped. Returns the arguments that were not taken.
  std::vector<std::string> setArgumentDomainFromArguments(const std::vector<std::string>& arguments);
  // Reads a property-list dictionary file into the registration domain; false when the file is
  // missing or not a dictionary.
  bool registerDefaultsFromFile(const std::string& path);

  // The persistent domain of this store's own domain name; nullptr for another name.
  Ref<Dictionary> persistentDomainForName(std::string_view domainName) const;
  // Replaces (or, with an empty dictionary, empties) this store's persistent domain.
  void setPersistentDomain(const Dictionary& domain, std::string_view domainName);
  // Empties the persistent domain and deletes its file. Other names change nothing.
  void removePersistentDomainForName(std::string_view domainName);

  // Writes anything not yet on disk; false when the file cannot be written.
  bool synchronize();

  // Every key of both domains with its effective value.
  Ref<Dictionary> dictionaryRepresentation() const;

  const std::string& domainName() const { return domain_; }
  const std::string& path() const { return path_; }

 private:
  void load();
  bool writeLocked();
  void refuseLink();

  std::string domain_;
  std::string path_;
  mutable std::mutex mutex_;
  Ref<MutableDictionary> persistent_;
  Ref<MutableDictionary> registration_;
  Ref<MutableDictionary> arguments_;
  bool dirty_ = false;
  bool linkRefused_ = false;
};

}  // namespace ns
