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

TEST(AssistantMatcherTest, TheVendorsUnderstandingNamesItsSkill) {
  using Skill = HLAssistantMatcher::Skill;
  const struct {
    const char* service;
    Skill skill;
  } rows[] = {
      {"app", Skill::application},
      {"AIUI.app", Skill::other},
      {"IFLYTEK.search_video", Skill::videoSearch},
      {"OS.search_video", Skill::videoSearch},
      {"IFLYTEK.search_videos", Skill::other},
      {"AIUI.weather", Skill::answered},
      {"IFLYTEK.garbageClassify", Skill::answered},
      {"AIUI.datetimeX", Skill::answered},
      // Anywhere in the list of answered skills, as the list is read.
      {"weather", Skill::answered},
      {"IFLYTEK.datetimeX", Skill::other},
      {"OS.musicX", Skill::other},
      {"", Skill::other},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.service);
    EXPECT_EQ(HLAssistantMatcher::skill(row.service), row.skill);
  }
}

TEST(AssistantMatcherTest, TheApplicationSkillNamesAnApplicationByTheFirstRowItsTextHolds) {
  const struct {
    const char* understood;
    std::vector<std::string> applications;
  } rows[] = {
      {"打开qq", {"QQ"}},
      {"QQ音乐", {"QQ"}},
      {"Qq", {}},
      {"微信", {"WeChat"}},
      {"open wechat", {"WeChat"}},
      {"计算器", {"Calculator"}},
      {"计算", {"Calculator"}},
      {"word", {"Pages", "TextEdit"}},
      {"hello world", {"Pages", "TextEdit"}},
      {"新建文档", {"Pages", "TextEdit"}},
      {"文稿", {"Pages", "TextEdit"}},
      {"我的文稿", {}},
      {"文本编辑", {"TextEdit"}},
      {"系统偏好设置", {"System\\ Preferences"}},
      {"备忘录", {"Notes"}},
      // The first row wins: "qq" before the calculator.
      {"qq计算器", {"QQ"}},
      {"Firefox", {}},
      {"", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.understood);
    EXPECT_EQ(HLAssistantMatcher::skillApplications(row.understood), row.applications);
  }
}
