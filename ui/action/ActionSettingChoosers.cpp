// The browse button: the choosers (see the header) fill an action's target.
#include "HLCoreActionSettingView.h"

#include "ActionTargets.h"
#include "foundation/log.h"

void HLCoreActionSettingView::selectAppBtnClick(QWidget*) {
  if (actionType == HLActionModel::TypeApplication) {
    const std::string folder = action_targets::applicationsFolder();
    auto id = chooseApplication ? chooseApplication(action_targets::applicationEntries(folder)) : std::nullopt;
    if (!id) return;
    ns::systemLog("url " + *id);
    actionDetailTF->setText(QString::fromStdString(*id));
  } else if (actionType == HLActionModel::TypeFile) {
    auto path = chooseFile ? chooseFile() : std::nullopt;
    if (!path) return;
    ns::systemLog("url " + *path);
    actionDetailTF->setText(QString::fromStdString(action_targets::fileTargetText(*path)));
  }
}
