// The voice assistant's matching: a stored action, then an installed application, else a web
// search.
#include <gtest/gtest.h>

#include "HLAssistantMatcher.h"

namespace {

const char* const kGoogle = "https://www.google.com/search?q=";

// The command as one short text: "action:<openStr>", "app:<name>" or "search:<address>".
std::string describe(const HLAssistantMatcher::Command& c) {
  if (c.action) return "action:" + c.openStr.value_or("(none)");
  if (c.application) return "app:" + *c.application + " else search:" + c.webSearch;
  return "search:" + c.webSearch;
}

ns::Ref<HLActionModel> action(const char* name) {
  auto a = std::make_shared<HLActionModel>();
  if (name) a->name = ns::str(name);
  return a;
}

}  // namespace

TEST(AssistantMatcherTest, ActionsThenApplicationsThenTheWeb) {
  HLAssistantMatcher matcher;
  matcher.setActionNames({"", "open notes", "Mail box", "Lịch Sử", "\U0001F600"});
  matcher.setApplicationNames({"Safari", "Text Editor", "text-editor", "\u2605", "Mail box"});
  const struct {
    const char* text;
    std::string command;
  } rows[] = {
      {"Open Notes!", "action:opennotes"},
      {"open notes \U0001F600", "action:opennotes"},
      // An action goes before an application of the same name.
      {"mail box.", "action:mailbox"},
      // Letters of other scripts are letters; case is folded.
      {"LỊCH SỬ", "action:lịchsử"},
      {"Safari.", std::string("app:Safari else search:") + kGoogle + "Safari."},
      // Two applications whose names normalise alike: the later in the listing.
      {"text editor", std::string("app:text-editor else search:") + kGoogle + "text%20editor"},
      // No name matches: the spoken text as it stands, one query component.
      {"salt & pepper?", std::string("search:") + kGoogle + "salt%20%26%20pepper%3F"},
      // A text of no letters names nothing, not even the names of none ("😀", "★").
      {"?", std::string("search:") + kGoogle + "%3F"},
      {"\uFF1F", std::string("search:") + kGoogle + "%EF%BC%9F"},
      {"", std::string("search:") + kGoogle},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(describe(matcher.command(row.text, kGoogle)), row.command);
  }
}

TEST(AssistantMatcherTest, TheActionOpenedIsTheFirstStoredOneOfThatName) {
  const std::vector<ns::Ref<HLActionModel>> actions = {action(nullptr), action(""), action("Open Notes"),
                                                       action("open-notes"), action("\U0001F600")};
  const struct {
    std::optional<std::string> name;
    int index;  // of the action found, -1 for none
  } rows[] = {
      {"opennotes", 2}, {"open notes!", 2}, {"OPEN NOTES", 2}, {"notes", -1}, {"?", -1}, {"", -1}, {std::nullopt, -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name.value_or("(none)"));
    const auto found = HLAssistantMatcher::actionNamed(actions, row.name);
    EXPECT_EQ(found, row.index < 0 ? nullptr : actions[row.index]);
  }
  EXPECT_EQ(HLAssistantMatcher::actionNamed({}, std::string("x")), nullptr);
}
