// The browse button: the choosers (see the header) fill an action's target.
#include "HLCoreActionSettingView.h"

#include <algorithm>

#include "ActionTargets.h"
#include "foundation/log.h"

void HLCoreActionSettingView::selectAppBtnClick(QWidget*) {
  if (actionType == HLActionModel::TypeApplication) {
    const auto entries = action_targets::applicationEntries(action_targets::applicationsFolder());
    auto id = chooseApplication ? chooseApplication(entries) : std::nullopt;
    if (!id) return;
    ns::systemLog("url " + *id);
    // The field shows the entry's name, as the list does; the action stores its id.
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == *id; });
    chosenApplication_ = {*id, QString::fromStdString(entry != entries.end() ? entry->name : *id)};
    actionDetailTF->setText(chosenApplication_.name);
  } else if (actionType == HLActionModel::TypeFile) {
    auto path = chooseFile ? chooseFile() : std::nullopt;
    if (!path) return;
    ns::systemLog("url " + *path);
    actionDetailTF->setText(QString::fromStdString(action_targets::fileTargetText(*path)));
  }
}
