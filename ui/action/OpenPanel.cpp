#include "OpenPanel.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace open_panel {

std::optional<std::string> chooseApplication(QWidget* parent, const std::vector<action_targets::DesktopEntry>& entries,
                                             const QString& title) {
  QDialog dialog(parent);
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

std::optional<std::string> chooseFile(QWidget* parent, const QString& title) {
  const QString path = QFileDialog::getOpenFileName(parent, title);
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

}  // namespace open_panel
