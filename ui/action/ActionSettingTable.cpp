/*
 * Fills the action table. Row 0 holds a header cell, and row i+1 shows content[i] through a cell
 * kept in actionCells_, which is made once and reused on later reloads. Single-row toggles and the
 * select-all and reverse buttons only change the models' selected flags. They then rebuild through
 * reloadTable, which keeps the table rows, actionCells_ and content the same length.
 */
#include "HLCoreActionSettingView.h"

#include <optional>
#include <string>
#include <unordered_map>

#include "ActionSettingShared.h"
#include "foundation/log.h"

using namespace action_setting;

// ---- Table --------------------------------------------------------------------------------------

void HLCoreActionSettingView::reloadTable() {
  QTableWidget* table = actionTableView;
  const int rows = numberOfRowsInTableView();
  if (table->rowCount() != rows) table->setRowCount(rows);
  // Rows past the list went with setRowCount; so do their cells.
  if (actionCells_.size() > content.size()) actionCells_.resize(content.size());
  // The header cell is created and placed at (0,0) only on the first reload; later reloads just
  // refresh it.
  if (!headerCell_) {
    headerCell_ = std::make_unique<HLCoreActionHeaderCell>();
    table->setCellWidget(0, 0, headerCell_->view());
  } else {
    headerCell_->reload();
  }
  table->setRowHeight(0, heightOfRow(0));
  // An application is shown by the Name of its desktop entry, the name the user says; the folder
  // is read once per reload, and only when the list holds an application.
  std::optional<std::unordered_map<std::string, std::string>> applicationNames;
  auto targetName = [&](const HLActionModel& action) -> std::optional<std::string> {
    if (action.type != HLActionModel::TypeApplication || !action.url) return std::nullopt;
    if (!applicationNames) {
      applicationNames.emplace();
      for (auto& entry : action_targets::applicationEntries(action_targets::applicationsFolder())) {
        applicationNames->emplace(std::move(entry.id), std::move(entry.name));
      }
    }
    // The lookup key is the stored desktop-entry id held in url. An id no longer in the folder
    // gives nullopt, so showAction gets no name for it.
    auto it = applicationNames->find(action.url->utf8());
    if (it == applicationNames->end()) return std::nullopt;
    return it->second;
  };
  for (std::size_t i = 0; i < content.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    // Cells are only appended. A reload with 3 actions after one with 2 reuses cells 0 and 1 and
    // adds one cell, for row 3.
    if (i >= actionCells_.size()) {
      auto cell = std::make_unique<HLCoreActionCell>();
      QWidget* cellView = cell->view();
      // The same filter is put on the cell, its text view and that view's viewport, so a click or
      // focus on any of them reaches it.
      cellView->installEventFilter(rowClickFilter_.get());
      cell->actionTextView->viewport()->installEventFilter(rowClickFilter_.get());
      cell->actionTextView->installEventFilter(rowClickFilter_.get());  // its keyboard focus
      table->setCellWidget(row, 0, cellView);                           // the table owns the cell's view
      actionCells_.push_back(std::move(cell));
    }
    actionCells_[i]->showAction(*content[i], targetName(*content[i]));
    table->setRowHeight(row, heightOfRow(row));
  }
}

QWidget* HLCoreActionSettingView::viewForRow(int row) const {
  if (row == 0) return headerCell_ ? headerCell_->view() : nullptr;
  HLCoreActionCell* cell = cellForRow(row);
  return cell ? cell->view() : nullptr;
}

HLCoreActionCell* HLCoreActionSettingView::cellForRow(int row) const {
  // Row r maps to actionCells_[r-1]. Row 0, negative rows and rows past the cells give null; with
  // two cells, row 3 gives null.
  if (row < 1 || static_cast<std::size_t>(row) > actionCells_.size()) return nullptr;
  return actionCells_[static_cast<std::size_t>(row) - 1].get();
}

bool HLCoreActionSettingView::shouldSelectRow(int row) {
  ns::systemLog(std::to_string(row));
  if (row >= 1 && static_cast<std::size_t>(row) <= content.size()) {
    auto& action = content[static_cast<std::size_t>(row) - 1];
    // The choice is kept in the model's flag and drawn by the cells on reload. False is returned
    // even for an out-of-range row.
    action->selected = action->selected ? ns::NO : ns::YES;
    reloadTable();
  }
  return false;
}

void HLCoreActionSettingView::allSelectBtnClick(QWidget*) {
  setBtnTitleColor(style::blueColor(), allSelectBtn);
  resetTitleColorLater(allSelectBtn, 200, &HLCoreActionSettingView::allSelectBtnCancel);
  for (auto& action : content) action->selected = ns::YES;
  reloadTable();
}

void HLCoreActionSettingView::reverseBtnClick(QWidget*) {
  setBtnTitleColor(style::blueColor(), reverseSelectBtn);
  resetTitleColorLater(reverseSelectBtn, 200, &HLCoreActionSettingView::reverseSelectBtnCancel);
  // Each flag is flipped separately: two selected rows out of five become the other three.
  for (auto& action : content) action->selected = action->selected ? ns::NO : ns::YES;
  reloadTable();
}
