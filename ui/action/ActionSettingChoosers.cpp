// The browse button: the choosers (see the header) fill an action's target.
#include "HLCoreActionSettingView.h"

#include <algorithm>

#include "ActionTargets.h"
#include "foundation/log.h"

namespace {

// The choice as the log shows it: the chosen URLs, then the first one's text. At debug level:
// what the user chose is theirs.
std::string logChoice(const std::string& path) {
  const ns::Ref<ns::URL> url = ns::URL::fileURLWithPath(path);
  ns::debugLog(ns::Array::create({url})->description());
  const std::string text = url->absoluteString();
  ns::debugLog("url " + text);
  return text;
}

// The pieces of `text` between the occurrences of `separator`.
std::vector<ns::Id> piecesOf(const std::string& text, const std::string& separator) {
  std::vector<ns::Id> pieces;
  std::size_t from = 0;
  for (std::size_t at; !separator.empty() && (at = text.find(separator, from)) != std::string::npos;
       from = at + separator.size()) {
    pieces.push_back(ns::str(text.substr(from, at - from)));
  }
  pieces.push_back(ns::str(text.substr(from)));
  return pieces;
}

}  // namespace

void HLCoreActionSettingView::selectAppBtnClick(QWidget*) {
  if (actionType == HLActionModel::TypeApplication) {
    const std::string folder = action_targets::applicationsFolder();
    const auto entries = action_targets::applicationEntries(folder);
    auto id = chooseApplication ? chooseApplication(entries) : std::nullopt;
    if (!id) return;
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == *id; });
    if (entry != entries.end()) {
      // The entry's file, cut at the applications folder's name: what comes after names it.
      const std::string text = logChoice(entry->path);
      std::string folderText = ns::URL::fileURLWithPath(folder)->absoluteString();
      while (!folderText.empty() && folderText.back() == '/') folderText.pop_back();
      const std::string name = folderText.substr(folderText.rfind('/') + 1);
      ns::debugLog("arrrr" + ns::Array::create(piecesOf(text, name + "/"))->description());
    }
    // The field shows the entry's name, as the list does; the action stores its id.
    chosenApplication_ = {*id, QString::fromStdString(entry != entries.end() ? entry->name : *id)};
    actionDetailTF->setText(chosenApplication_.name);
  } else if (actionType == HLActionModel::TypeFile) {
    auto path = chooseFile ? chooseFile() : std::nullopt;
    if (!path) return;
    logChoice(*path);
    actionDetailTF->setText(QString::fromStdString(action_targets::fileTargetText(*path)));
  }
}
