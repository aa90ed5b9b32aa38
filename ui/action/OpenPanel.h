// The open panel of the action page on Linux: choosing an application lists the desktop entries
// of the applications folder; choosing a file uses the file dialog, in which a folder may be
// chosen as well. Both are modal, belong to the window of the widget that opens them, and take
// none of its page's style; the file dialog starts in the user's home. Cancelling gives nothing.
#pragma once

#include <QFileDialog>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "ActionTargets.h"

class QWidget;

namespace open_panel {

// Lets the user pick one of `entries` (shown by name, in the given order); the chosen id.
std::optional<std::string> chooseApplication(QWidget* parent,
                                             const std::vector<action_targets::ApplicationEntry>& entries,
                                             const QString& title);
// The file dialog of a file action: one existing file or one folder. The accept button (or Enter)
// takes the file or folder selected or typed; a double click on a folder goes into it.
class FileOrFolderDialog : public QFileDialog {
 public:
  FileOrFolderDialog(QWidget* parent, const QString& title);
  // The absolute path of what was chosen, once the dialog was accepted.
  std::optional<std::string> chosenPath() const;
  void accept() override;
};

// Lets the user pick one existing file or folder; its absolute path.
std::optional<std::string> chooseFile(QWidget* parent, const QString& title);

}  // namespace open_panel
