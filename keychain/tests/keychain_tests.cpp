// The keychain wrapper and the keychain tool against gnome-keyring's Secret Service (in a D-Bus
// session of the test's own, see with-keyring.sh), with `secret-tool` as the independent peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "HLKeychainTool.h"
#include "QuivKeychain.h"
#include "QuivKeychainQuery.h"
#include "foundation/archiver.h"
#include "foundation/log.h"
#include "foundation/scoped_log.h"
#include "run_program.h"
#include "system/secret_items.h"

using keychaintest::runProgram;

namespace {

// Runs `secret-tool lookup` as an independent reader. Any nonzero exit gives the marker
// "<missing>", which differs from every password these tests store, so a failed lookup never
// equals an expected value.
std::string secretToolLookup(const std::string& service, const std::string& account) {
  auto r = runProgram({"secret-tool", "lookup", "service", service, "account", account});
  return r.status == 0 ? r.output : "<missing>";
}

// "label = ..." and the like, from `secret-tool search` of one item.
std::string secretToolField(const std::string& service, const std::string& account, const std::string& field) {
  auto r = runProgram({"secret-tool", "search", "service", service, "account", account});
  const auto at = r.output.find(field + " = ");
  if (at == std::string::npos) return "<none>";
  const auto end = r.output.find('\n', at);
  return r.output.substr(at + field.size() + 3, end - at - field.size() - 3);
}

// Gives the service names of the attribute dictionaries, with "" for an entry that is no
// dictionary or has no string service. A null array gives an empty list. Sorting means the checks
// do not depend on the order in which items are listed.
std::vector<std::string> services(const ns::Ref<ns::Array>& items) {
  std::vector<std::string> names;
  for (std::size_t i = 0; items && i < items->count(); ++i) {
    auto d = ns::cast<ns::Dictionary>(items->objectAtIndex(i));
    auto s = d ? ns::cast<ns::String>(d->objectForKey(kQuivKeychainServiceKey)) : nullptr;
    names.push_back(s ? s->utf8() : "");
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// A save adds the item with its label. A later save of the same service and account must replace
// only its data, so no second item appears.
TEST(KeychainTest, APasswordIsAddedOnceAndThenUpdatedInPlaceKeepingItsLabel) {
  QuivKeychainQuery first;
  first.service = "add.update";
  first.account = "alice";
  first.label = "Mouse key";
  first.setPassword("one");
  ns::Ref<ns::Error> error;
  ASSERT_TRUE(first.save(&error)) << (error ? error->description() : "");
  EXPECT_EQ(secretToolLookup("add.update", "alice"), "one");
  EXPECT_EQ(secretToolField("add.update", "alice", "label"), "Mouse key");
  EXPECT_EQ(secretToolField("add.update", "alice", "schema"), sys::kSecretSchemaName);
  const std::string created = secretToolField("add.update", "alice", "created");
  // The first line of `secret-tool search` output serves as the item's identity. Equal paths
  // before and after the update show the item was changed where it is, not deleted and added
  // again.
  auto itemPath = [] {
    const auto out = runProgram({"secret-tool", "search", "service", "add.update"}).output;
    return out.substr(0, out.find('\n'));
  };
  const std::string path = itemPath();

  // The facade's save meets an existing item, so it takes the replace-in-place path rather than
  // adding a new one.
  ASSERT_TRUE(QuivKeychain::setPassword("two", "add.update", "alice", &error));
  EXPECT_EQ(QuivKeychain::passwordForService("add.update", "alice"), "two");
  EXPECT_EQ(secretToolLookup("add.update", "alice"), "two");
  // The same item, changed where it is: its label, creation time and object path stay.
  EXPECT_EQ(secretToolField("add.update", "alice", "label"), "Mouse key");
  EXPECT_EQ(secretToolField("add.update", "alice", "created"), created);
  EXPECT_EQ(itemPath(), path);
  // Exactly one account for the service, so the update added no duplicate.
  EXPECT_EQ(QuivKeychain::accountsForService("add.update")->count(), 1u);

  ASSERT_TRUE(QuivKeychain::deletePasswordForService("add.update", "alice", &error));
  EXPECT_EQ(secretToolLookup("add.update", "alice"), "<missing>");
  // Deleting a second time fails. The error carries the keychain status for a missing item, not a
  // bad-arguments code.
  EXPECT_FALSE(QuivKeychain::deletePasswordForService("add.update", "alice", &error));
  EXPECT_EQ(error->code(), sys::errSecItemNotFound);
}

TEST(KeychainTest, MissingItemsAndArgumentsAreErrorsThatChangeNothing) {
  ns::Ref<ns::Error> error;
  // A missing item gives nothing plus an error in the wrapper's domain, whose code is the keychain
  // status itself (-25300, the item-not-found status).
  EXPECT_EQ(QuivKeychain::passwordForService("missing", "bob", &error), std::nullopt);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), kQuivKeychainErrorDomain);
  EXPECT_EQ(error->code(), -25300);
  EXPECT_EQ(error->localizedDescription(), "The specified item could not be found in the keychain.");

  QuivKeychainQuery noAccount;
  noAccount.service = "missing";
  noAccount.setPassword("x");
  error = nullptr;
  // A save without an account is refused before the keychain is touched, so nothing is stored
  // under "missing". The listing below confirms this by finding nothing.
  EXPECT_FALSE(noAccount.save(&error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), QuivKeychainErrorBadArguments);
  EXPECT_EQ(QuivKeychain::accountsForService("missing"), nullptr);
  // Status 0 means success, so no error object is made for it.
  EXPECT_FALSE(QuivKeychainQuery::errorWithCode(0));

  QuivKeychainQuery empty;
  // Empty data counts as no password for both readers: no text, and no archived object.
  empty.passwordData = ns::Data::create();
  EXPECT_EQ(empty.password(), std::nullopt);
  EXPECT_EQ(empty.passwordObject(HLKeychainTool::valueClasses()), nullptr);
}

TEST(KeychainTest, AStoredPasswordIsATextOnlyWhenItsBytesAreUTF8) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> password;
  };
  // Valid UTF-8 (one- to four-byte sequences) reads back as text. A stray FF/FE lead byte, or a
  // three-byte sequence cut after two bytes, gives no text.
  const Case cases[] = {
      {"ASCII", "abc", "abc"},
      {"two- and four-byte characters", "p\xC3\xA4ss \xF0\x9F\x98\x80", "p\xC3\xA4ss \xF0\x9F\x98\x80"},
      {"bytes FF FE 41", "\xFF\xFE\x41", std::nullopt},
      {"a character cut short", "ab\xE2\x82", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The bytes are stored raw through the data setter, so the invalid cases really reach the
    // keychain.
    ASSERT_TRUE(QuivKeychain::setPasswordData(ns::Data::fromString(c.bytes), "password.bytes", "frank"));
    ns::Ref<ns::Error> error;
    EXPECT_EQ(QuivKeychain::passwordForService("password.bytes", "frank", &error), c.password);
    // The bytes themselves stay readable as data.
    auto data = QuivKeychain::passwordDataForService("password.bytes", "frank");
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->view()), c.bytes);
  }
  // Every case overwrote the same item, so one delete after the loop removes it.
  QuivKeychain::deletePasswordForService("password.bytes", "frank");
}

// Ours means items under our schema, whoever wrote them. Matching service and account attributes
// alone do not make an item ours.
TEST(KeychainTest, ListingSeesOnlyOurOwnItemsAndSecretToolSeesOurs) {
  ASSERT_TRUE(QuivKeychain::setPassword("p1", "list.ours", "carol"));
  // Another application's item with the same attribute names: never ours to list.
  ASSERT_EQ(runProgram({"secret-tool", "store", "--label=Other app", "service", "list.theirs", "account", "carol"},
                       "theirs")
                .status,
            0);
  // An item made by hand under our schema is one of ours.
  ASSERT_EQ(runProgram({"secret-tool", "store", "--label=By hand", "xdg:schema", sys::kSecretSchemaName, "service",
                        "list.hand", "account", "dave"},
                       "from secret-tool")
                .status,
            0);

  // Only the schema decides the listing: the hand-made item is listed and the other application's
  // item is not.
  auto all = QuivKeychain::allAccounts();
  const auto names = services(all);
  EXPECT_TRUE(std::find(names.begin(), names.end(), "list.ours") != names.end());
  EXPECT_TRUE(std::find(names.begin(), names.end(), "list.hand") != names.end());
  EXPECT_TRUE(std::find(names.begin(), names.end(), "list.theirs") == names.end());
  EXPECT_EQ(QuivKeychain::passwordForService("list.hand", "dave"), "from secret-tool");
  // Reading or deleting the other application's item fails, and `secret-tool` still finds its
  // secret afterwards, so the failed delete changed nothing.
  EXPECT_EQ(QuivKeychain::passwordForService("list.theirs", "carol"), std::nullopt);
  EXPECT_FALSE(QuivKeychain::deletePasswordForService("list.theirs", "carol"));
  EXPECT_EQ(secretToolLookup("list.theirs", "carol"), "theirs");

  auto mine = QuivKeychain::accountsForService("list.ours");
  ASSERT_EQ(mine->count(), 1u);
  auto item = ns::cast<ns::Dictionary>(mine->objectAtIndex(0));
  EXPECT_EQ(ns::cast<ns::String>(item->objectForKey(kQuivKeychainAccountKey))->utf8(), "carol");
  // The facade gave no label, and the listed label equals the service name.
  EXPECT_EQ(ns::cast<ns::String>(item->objectForKey(kQuivKeychainLabelKey))->utf8(), "list.ours");
  EXPECT_TRUE(ns::cast<ns::Date>(item->objectForKey(kQuivKeychainCreatedAtKey)));
  EXPECT_TRUE(ns::cast<ns::Date>(item->objectForKey(kQuivKeychainLastModifiedKey)));
  EXPECT_EQ(secretToolLookup("list.ours", "carol"), "p1");
}

TEST(KeychainTest, TheDeviceIdIsMadeOnceAndOnlyATextIsTakenForIt) {
  // Made and read back without $NORVO_DEBUG: the identifier reaches no log line.
  ASSERT_EQ(std::getenv("NORVO_DEBUG"), nullptr);
  std::vector<std::string> lines;
  ns::Ref<ns::String> first;
  {
    // Every log entry made while the sink is in scope is collected, including those from both the
    // creating call and the reading call.
    const ns::log::ScopedSink catcher([&](const ns::log::Entry& entry) { lines.push_back(entry.text); });
    first = HLKeychainTool::getDeviceIDInKeychain();
    ASSERT_TRUE(first);
    HLKeychainTool::getDeviceIDInKeychain();
  }
  // No collected log line may contain the identifier's text.
  for (const auto& line : lines) EXPECT_EQ(line.find(first->utf8()), std::string::npos) << line;
  // The identifier is 36 characters of uppercase hex digits and hyphens, the usual UUID text form
  // (32 hex digits plus 4 hyphens).
  EXPECT_EQ(first->utf8().size(), 36u);
  for (char c : first->utf8()) EXPECT_TRUE(c == '-' || std::isdigit(c) || (c >= 'A' && c <= 'F')) << first->utf8();
  // A later call reads back the stored identifier instead of making a new one.
  EXPECT_EQ(HLKeychainTool::getDeviceIDInKeychain()->utf8(), first->utf8());
  // The item: service and account both the tool's service, the archive of the text.
  auto data = QuivKeychain::passwordDataForService(HLKeychainTool::kDeviceIdService, HLKeychainTool::kDeviceIdService);
  ASSERT_TRUE(data);
  // The item holds a keyed archive, unarchived here with only the string class allowed. The
  // service name is used as both service and account.
  EXPECT_EQ(ns::cast<ns::String>(ns::unarchivedObjectOfClasses({&ns::String::classObject()}, *data))->utf8(),
            first->utf8());

  // An empty text, or an object of another class, is no device id: a new one replaces it.
  struct Case {
    const char* what;
    ns::Id stored;
  };
  // Each stored value is an object the tool must reject as an identifier: an empty string, a
  // number, or a dictionary that even holds the old identifier's text.
  for (const Case& c : {Case{"empty text", ns::str("")}, Case{"a number", ns::Number::withLongLong(42)},
                        Case{"a dictionary", ns::Dictionary::create({{"id", ns::str(first->utf8())}})}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(HLKeychainTool::save(HLKeychainTool::kDeviceIdService, c.stored));
    auto renewed = HLKeychainTool::getDeviceIDInKeychain();
    ASSERT_TRUE(renewed);
    EXPECT_EQ(renewed->utf8().size(), 36u);
    EXPECT_NE(renewed->utf8(), first->utf8());
    // The replacement is itself stored, so the next call returns it unchanged.
    EXPECT_EQ(HLKeychainTool::getDeviceIDInKeychain()->utf8(), renewed->utf8());
  }
  // Not an archive at all.
  ASSERT_TRUE(QuivKeychain::setPassword("not an archive", HLKeychainTool::kDeviceIdService,
                                        HLKeychainTool::kDeviceIdService));
  // Data that is no archive loads as nothing, and the next device-id call makes a fresh
  // identifier.
  EXPECT_EQ(HLKeychainTool::load(HLKeychainTool::kDeviceIdService), nullptr);
  EXPECT_EQ(HLKeychainTool::getDeviceIDInKeychain()->utf8().size(), 36u);

  // After the delete the item is gone, so load finds nothing.
  HLKeychainTool::delete_(HLKeychainTool::kDeviceIdService);
  EXPECT_EQ(HLKeychainTool::load(HLKeychainTool::kDeviceIdService), nullptr);
}

TEST(KeychainTest, ThePasswordsOfTheToolUseItsAccount) {
  ASSERT_TRUE(HLKeychainTool::savePassword("s3cret", "tool.passwords"));
  EXPECT_EQ(HLKeychainTool::getPasswordWithService("tool.passwords", HLKeychainTool::kPasswordAccount), "s3cret");
  // Read back by `secret-tool`, the tool's password account has the value "mouse_keyAccount".
  EXPECT_EQ(secretToolLookup("tool.passwords", "mouse_keyAccount"), "s3cret");
  EXPECT_EQ(HLKeychainTool::getPasswordWithService("tool.passwords", "someone else"), std::nullopt);
  // No synchronization on this system: the query never carries a synchronization entry.
  QuivKeychainQuery query;
  query.service = "tool.passwords";
  query.synchronizationMode = QuivKeychainQuerySynchronizationMode::yes;
  // Synchronization is unavailable here, so even mode `yes` adds no synchronization entry to the
  // look-up dictionary.
  EXPECT_FALSE(QuivKeychainQuery::isSynchronizationAvailable());
  EXPECT_EQ(query.query()->objectForKey(sys::kSecAttrSynchronizable), nullptr);
}

TEST(KeychainTest, AQueryMissingItsArgumentsSaysSoInTheWrappersText) {
  // The wrapper's string table lies in the resource folder beside the program, as it is installed.
  const std::string text = "The keychain item needs a service and an account, and a password to be saved.";
  struct Case {
    const char* what;
    // A plain function pointer suffices because none of the lambdas captures anything.
    bool (*call)(ns::Ref<ns::Error>*);
  };
  // Each case lacks one argument that its operation requires: an account or a password to save, a
  // service to fetch, an account to delete.
  const Case cases[] = {
      {"save without an account",
       [](ns::Ref<ns::Error>* e) {
         QuivKeychainQuery q;
         q.service = "bad.arguments";
         q.setPassword("x");
         return q.save(e);
       }},
      {"save without a password",
       [](ns::Ref<ns::Error>* e) {
         QuivKeychainQuery q;
         q.service = "bad.arguments";
         q.account = "erin";
         return q.save(e);
       }},
      {"fetch without a service",
       [](ns::Ref<ns::Error>* e) {
         QuivKeychainQuery q;
         q.account = "erin";
         return q.fetch(e);
       }},
      {"delete without an account",
       [](ns::Ref<ns::Error>* e) {
         QuivKeychainQuery q;
         q.service = "bad.arguments";
         return q.deleteItem(e);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ns::Ref<ns::Error> error;
    EXPECT_FALSE(c.call(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), kQuivKeychainErrorDomain);
    EXPECT_EQ(error->code(), QuivKeychainErrorBadArguments);
    // The message comes from the wrapper's string table, so this check also shows that the table
    // was found beside the program.
    EXPECT_EQ(error->localizedDescription(), text);
    ASSERT_TRUE(error->userInfo());
    // The user info holds the description and nothing else.
    EXPECT_EQ(error->userInfo()->count(), 1u);  // the description alone
  }
  // None of the refused calls wrote an item.
  EXPECT_EQ(secretToolLookup("bad.arguments", "erin"), "<missing>");
}
