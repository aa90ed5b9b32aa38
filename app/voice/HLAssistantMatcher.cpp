#include "HLAssistantMatcher.h"

#include <QString>
#include <QUrl>
#include <algorithm>

#include "HLSpokenNames.h"

namespace {

// A text of no letters, marks or numbers ("?") names nothing: not even a name that has none
// either ("😀"), which would otherwise match every such text.
bool namesMatch(const HLAssistantMatcher::Text& openStr, const std::string& name) {
  if (!openStr || openStr->empty() || name.empty()) return false;
  if (name == *openStr) return true;
  const auto normal = spoken_names::normalised(name);
  return normal && QString::fromStdString(*normal).compare(QString::fromStdString(*openStr), Qt::CaseInsensitive) == 0;
}

}  // namespace

HLAssistantMatcher::Command HLAssistantMatcher::command(const std::string& text, const std::string& searchBase) const {
  Command c;
  c.openStr = spoken_names::normalised(text);
  c.action = actionMatches(c.openStr);
  if (!c.action) c.application = applicationCandidate(c.openStr);
  c.webSearch = searchAddress(searchBase, text);
  return c;
}

bool HLAssistantMatcher::actionMatches(const Text& openStr) const {
  return std::any_of(actionNames_.begin(), actionNames_.end(),
                     [&](const std::string& name) { return namesMatch(openStr, name); });
}

std::optional<std::string> HLAssistantMatcher::applicationCandidate(const Text& openStr) const {
  std::optional<std::string> candidate;
  for (const auto& name : applicationNames_)
    if (namesMatch(openStr, name)) candidate = name;
  return candidate;
}

ns::Ref<HLActionModel> HLAssistantMatcher::actionNamed(const std::vector<ns::Ref<HLActionModel>>& actions,
                                                       const Text& name) {
  const Text wanted = spoken_names::normalised(name);
  if (!wanted || wanted->empty()) return nullptr;
  for (const auto& action : actions) {
    if (spoken_names::normalised(action->name ? Text(action->name->utf8()) : std::nullopt) == wanted) return action;
  }
  return nullptr;
}

std::string HLAssistantMatcher::searchBase(const std::string& engine, bool ipLocation) {
  std::string chosen;
  if (ipLocation) {
    chosen = engine == "Google" ? "Google" : engine == "COCCOC" ? "COCCOC" : "Baidu";
  } else {
    chosen = engine == "Baidu" ? "Baidu" : engine == "COCCOC" ? "COCCOC" : "Google";
  }
  if (chosen == "Baidu") return "https://www.baidu.com/s?ie=UTF-8&wd=";
  if (chosen == "COCCOC") return "https://coccoc.com/search?query=";
  return "https://www.google.com/search?q=";
}

std::string HLAssistantMatcher::searchAddress(const std::string& searchBase, const std::string& text) {
  return searchBase + QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}
