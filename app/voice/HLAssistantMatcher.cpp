/*
 * Matches a recognised utterance against known action and application names, builds a web search
 * address for it, and sorts the service named in a reply into a skill. command() normalises the
 * text once and tries the actions first. Only when no action matches does it look for an
 * application. The search address is always built from the raw text. Names are compared by exact
 * equality first, then by case-insensitive comparison of their normalised form with the normalised
 * text.
 */
#include "HLAssistantMatcher.h"

#include <QString>
#include <QUrl>
#include <algorithm>
#include <array>

#include "HLSpokenNames.h"

namespace {

// A text of no letters, marks or numbers ("?") names nothing: not even a name that has none
// either ("😀"), which would otherwise match every such text.
bool namesMatch(const HLAssistantMatcher::Text& openStr, const std::string& name) {
  // No text, an empty text or an empty name never matches.
  if (!openStr || openStr->empty() || name.empty()) return false;
  // A stored name that already equals the normalised text matches without being normalised itself.
  if (name == *openStr) return true;
  const auto normal = spoken_names::normalised(name);
  return normal && QString::fromStdString(*normal).compare(QString::fromStdString(*openStr), Qt::CaseInsensitive) == 0;
}

}  // namespace

HLAssistantMatcher::Command HLAssistantMatcher::command(const std::string& text, const std::string& searchBase) const {
  Command c;
  c.openStr = spoken_names::normalised(text);
  c.action = actionMatches(c.openStr);
  // An action wins: the application is then left unset even if a name would match.
  if (!c.action) c.application = applicationCandidate(c.openStr);
  // Built from the raw text, not the normalised one, so the search keeps what was said.
  c.webSearch = searchAddress(searchBase, text);
  return c;
}

bool HLAssistantMatcher::actionMatches(const Text& openStr) const {
  return std::any_of(actionNames_.begin(), actionNames_.end(),
                     [&](const std::string& name) { return namesMatch(openStr, name); });
}

std::optional<std::string> HLAssistantMatcher::applicationCandidate(const Text& openStr) const {
  std::optional<std::string> candidate;
  // Every name is checked and the last match wins: if two application names both match, the later
  // one in applicationNames_ is returned.
  for (const auto& name : applicationNames_)
    if (namesMatch(openStr, name)) candidate = name;
  return candidate;
}

ns::Ref<HLActionModel> HLAssistantMatcher::actionNamed(const std::vector<ns::Ref<HLActionModel>>& actions,
                                                       const Text& name) {
  const Text wanted = spoken_names::normalised(name);
  // A wanted name that is missing or normalises to nothing finds no action.
  if (!wanted || wanted->empty()) return nullptr;
  for (const auto& action : actions) {
    if (spoken_names::normalised(action->name ? Text(action->name->utf8()) : std::nullopt) == wanted) return action;
  }
  return nullptr;
}

std::string HLAssistantMatcher::searchBase(const std::string& engine, bool ipLocation) {
  std::string chosen;
  if (ipLocation) {
    // The two branches differ only in their fallback. With ipLocation, an unknown engine such as
    // "Bing" gives Baidu; without it, Google.
    chosen = engine == "Google" ? "Google" : engine == "COCCOC" ? "COCCOC" : "Baidu";
  } else {
    chosen = engine == "Baidu" ? "Baidu" : engine == "COCCOC" ? "COCCOC" : "Google";
  }
  if (chosen == "Baidu") return "https://www.baidu.com/s?ie=UTF-8&wd=";
  if (chosen == "COCCOC") return "https://coccoc.com/search?query=";
  return "https://www.google.com/search?q=";
}

std::string HLAssistantMatcher::searchAddress(const std::string& searchBase, const std::string& text) {
  // Spaces and non-ASCII bytes are percent-encoded: "a b" appends "a%20b".
  return searchBase + QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

HLAssistantMatcher::Skill HLAssistantMatcher::skill(const std::string& service) {
  if (service == "app") return Skill::application;
  const auto dot = service.find('.');
  // The part after the first dot decides the video search: "IFLYTEK.search_video" gives
  // videoSearch. A service without a dot is compared whole.
  const std::string skillName = dot == std::string::npos ? service : service.substr(dot + 1);
  if (skillName == "search_video") return Skill::videoSearch;
  // The full service is searched as a substring of the comma list, so "AIUI.weather" counts as
  // answered, and so does a fragment such as "weather".
  if (!service.empty() && answeredSkills().find(service) != std::string::npos) return Skill::answered;
  return Skill::other;
}

const std::string& HLAssistantMatcher::answeredSkills() {
  static const std::string kSkills =
      "AIUI.calc,IFLYTEK.calc,AIUI.histor,AIUI.weather,IFLYTEK.weather,AIUI.areaScaler,IFLYTEK.areaScaler,"
      "AIUI.garbageClassify,IFLYTEK.garbageClassify,AIUI.historyToday,AIUI.length,AIUI.volumeScaler,"
      "AIUI.temperature,AIUI.cityOfPro,AIUI.queryCapital,AIUI.datetimeX";
  return kSkills;
}

namespace {

// A row of the "app" skill's table: the understood text holds one of `words` (case as written),
// or is `whole`; then `launch` names the application, and `otherwise` the one tried when it does
// not launch.
struct SkillApplicationRow {
  // Up to three words, with nullptr filling the unused places; each is matched as a substring.
  std::array<const char*, 3> words;
  const char* whole;
  const char* launch;
  const char* otherwise;
};

// Rows are tried in order and the first that names the text wins. For example, "open word"
// contains "word" and gives Pages, then TextEdit.
constexpr SkillApplicationRow kSkillApplications[] = {
    {{"qq", "QQ", nullptr}, nullptr, "QQ", nullptr},
    {{"微信", "wechat", nullptr}, nullptr, "WeChat", nullptr},
    {{"计算器", "计算", nullptr}, nullptr, "Calculator", nullptr},
    {{"文档", "world", "word"}, "文稿", "Pages", "TextEdit"},
    {{"文本编辑", nullptr, nullptr}, nullptr, "TextEdit", nullptr},
    {{"系统偏好设置", nullptr, nullptr}, nullptr, "System\\ Preferences", nullptr},
    {{"备忘录", nullptr, nullptr}, nullptr, "Notes", nullptr},
};

// Words are found anywhere in the text and case-sensitively. The whole form must equal the entire
// text.
bool rowNames(const SkillApplicationRow& row, const std::string& understood) {
  for (const char* word : row.words)
    if (word && understood.find(word) != std::string::npos) return true;
  return row.whole && understood == row.whole;
}

}  // namespace

std::vector<std::string> HLAssistantMatcher::skillApplications(const std::string& understood) {
  for (const auto& row : kSkillApplications) {
    if (!rowNames(row, understood)) continue;
    // The launch name comes first and the fallback second, so callers can try them in turn.
    std::vector<std::string> names{row.launch};
    if (row.otherwise) names.emplace_back(row.otherwise);
    return names;
  }
  // A text that no row names gives an empty list.
  return {};
}
