#include "OpenPanel.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace open_panel {

namespace {

// The window a chooser belongs to: the window of the page that opens it. A page's style sheet
// would reach a dialog made its child (light labels on the dialog's light background); the
// window's carries no rule for the dialog's widgets.
QWidget* ownerWindow(QWidget* from) { return from ? from->window() : nullptr; }

}  // namespace

std::optional<std::string> chooseApplication(QWidget* parent,
                                             const std::vector<action_targets::ApplicationEntry>& entries,
                                             const QString& title) {
  QDialog dialog(ownerWindow(parent));
  dialog.setWindowTitle(title);
  dialog.resize(360, 420);
  auto* layout = new QVBoxLayout(&dialog);
  auto* list = new QListWidget(&dialog);
  for (const auto& entry : entries) {
    // List items show plain text.
    auto* item = new QListWidgetItem(QString::fromStdString(entry.name), list);
    item->setData(Qt::UserRole, QString::fromStdString(entry.id));
    item->setToolTip(QString::fromStdString(entry.id));  // ids hold no markup characters
  }
  if (list->count() > 0) list->setCurrentRow(0);
  layout->addWidget(list);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setEnabled(list->count() > 0);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
  if (dialog.exec() != QDialog::Accepted || !list->currentItem()) return std::nullopt;
  return list->currentItem()->data(Qt::UserRole).toString().toStdString();
}

FileOrFolderDialog::FileOrFolderDialog(QWidget* parent, const QString& title)
    : QFileDialog(ownerWindow(parent), title) {
  // The desktop's own dialogs choose either files or folders, never both: this one is Qt's.
  setOption(QFileDialog::DontUseNativeDialog);
  setFileMode(QFileDialog::ExistingFile);
  setAcceptMode(QFileDialog::AcceptOpen);
  // It starts in the user's home, not in the folder the program was started from.
  setDirectory(QDir::homePath());
}

std::optional<std::string> FileOrFolderDialog::chosenPath() const {
  if (result() != QDialog::Accepted) return std::nullopt;
  const QStringList files = selectedFiles();
  if (files.size() != 1 || files.first().isEmpty()) return std::nullopt;
  return QFileInfo(files.first()).absoluteFilePath().toStdString();
}

void FileOrFolderDialog::accept() {
  // The file dialog would go into a folder; here the folder itself is the choice.
  const QStringList files = selectedFiles();
  if (files.size() == 1 && QFileInfo(files.first()).isDir()) {
    QDialog::accept();
    return;
  }
  QFileDialog::accept();  // a file: the dialog checks that it exists
}

std::optional<std::string> chooseFile(QWidget* parent, const QString& title) {
  FileOrFolderDialog dialog(parent, title);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.chosenPath();
}

}  // namespace open_panel
