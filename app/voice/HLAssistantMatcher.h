// What a spoken command names for the voice assistant, tried in this order: a stored action whose
// name matches, then the installed application whose name matches (the last one in the listing),
// else a web search for the spoken text with the chosen search engine.
//
// Texts are compared in their normalised form (letters, marks and numbers, lower-cased:
// spoken_names::normalised). A name matches when it equals the normalised spoken text, or its own
// normalised form equals it ignoring case. An empty name matches nothing, and neither does a
// text that normalises to nothing ("?"): that one is searched for.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "HLActionModel.h"

class HLAssistantMatcher {
 public:
  using Text = std::optional<std::string>;

  // The command a spoken text names.
  struct Command {
    // The spoken text, normalised: the name under which a matching action is opened.
    Text openStr;
    // A stored action's name matches: the action named `openStr` opens.
    bool action = false;
    // Else the application to launch, when one matches.
    std::optional<std::string> application;
    // Else, and when the launch fails: the address of the web search for the spoken text.
    std::string webSearch;
  };

  // The stored actions' names (read again at every key) and the installed applications' names
  // (read when the main view loads), in their order.
  const std::vector<std::string>& actionNames() const { return actionNames_; }
  void setActionNames(std::vector<std::string> names) { actionNames_ = std::move(names); }
  const std::vector<std::string>& applicationNames() const { return applicationNames_; }
  void setApplicationNames(std::vector<std::string> names) { applicationNames_ = std::move(names); }

  // The command for `text`; `searchBase` is the chosen engine's query address (searchBase()).
  Command command(const std::string& text, const std::string& searchBase) const;
  // Whether a stored action's name matches the normalised text.
  bool actionMatches(const Text& openStr) const;
  // The last installed application whose name matches the normalised text.
  std::optional<std::string> applicationCandidate(const Text& openStr) const;

  // The first of `actions` whose name, normalised, equals `name` normalised; none when none does,
  // or when `name` normalises to nothing.
  static ns::Ref<HLActionModel> actionNamed(const std::vector<ns::Ref<HLActionModel>>& actions, const Text& name);
  // The query address of the search engine `engine` ("Google", "Baidu", "COCCOC"): with
  // `ipLocation` anything else is Baidu, without it Google.
  static std::string searchBase(const std::string& engine, bool ipLocation);
  // The search for `text`: the whole text one query component, percent-escaped as UTF-8.
  static std::string searchAddress(const std::string& searchBase, const std::string& text);

  // ---- The outside vendor's understanding ------------------------------------------------------
  // What the vendor's assistant does with an understanding, by its skill identifier (`service`):
  // "app" opens an application; an identifier whose skill name (after the dot) is "search_video"
  // opens the video its answer names; an identifier found anywhere in answeredSkills() shows the
  // service's answer; any other one is a web search.
  enum class Skill { application, videoSearch, answered, other };
  static Skill skill(const std::string& service);
  // The skills the service answers itself, as one comma-separated text.
  static const std::string& answeredSkills();
  // The applications the "app" skill's understood text names, by the first row of the table
  // whose words it holds: the first to launch, then the one to try when that launch fails. None:
  // the understood text is searched for.
  static std::vector<std::string> skillApplications(const std::string& understood);

 private:
  std::vector<std::string> actionNames_;
  std::vector<std::string> applicationNames_;
};
