// The open panel of the action page on Linux: choosing an application lists the desktop entries
// of the applications folder; choosing a file uses the file dialog. Both are modal; cancelling
// gives nothing.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "ActionTargets.h"

class QWidget;

namespace open_panel {

// Lets the user pick one of `entries` (shown by name, in the given order); the chosen id.
std::optional<std::string> chooseApplication(QWidget* parent, const std::vector<action_targets::DesktopEntry>& entries,
                                             const QString& title);
// Lets the user pick one existing file; its absolute path.
std::optional<std::string> chooseFile(QWidget* parent, const QString& title);

}  // namespace open_panel
