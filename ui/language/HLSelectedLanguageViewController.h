// The popover list of languages: shows language entries by display name and reports the chosen
// name and row through `selectedBlock`, then closes itself. From the keyboard, the arrows move the
// current row, marked in the focus colour, and Space or Enter choose it as a click does.
#pragma once

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QTableWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HLLanguageModel.h"
#include "HLPopoverPresenter.h"

// One row of a list, from the interface file "HLSelectedLanguageCell": blue (0x4482EF) with a
// hand cursor while the pointer is inside, white otherwise.
class HLSelectedLanguageCell : public appkit::ViewController {
 public:
  HLSelectedLanguageCell();
  ~HLSelectedLanguageCell() override;
  QLabel* name = nullptr;
  long long flag() const { return flag_; }
  // The colour of the cell while the pointer is outside it (white unless the list marks the row).
  void setBackgroundColor(const QColor& color);
  QColor backgroundColor() const { return background_; }
  void mouseEntered();
  void mouseExited();

 protected:
  void viewDidLoad() override;

 private:
  void paint();
  // Follows the pointer over the view; goes with the cell, which a reload drops before the table
  // deletes the cell's view.
  QPointer<QObject> tracker_;
  long long flag_ = 0;
  QColor background_ = Qt::white;
};

// The list behind both pickers: a one-column table of cells, 32 points a row, whose rows are
// chosen by a click or from the keyboard. A chosen row is selected; the cells' own fill covers
// the selection's colour.
class HLSelectedListTable {
 public:
  static constexpr int kRowHeight = 32;
  static void setUp(QTableWidget* table, std::function<void(int row)> choose);
  // `moved` gets the top of the visible part, in points, each time the list scrolls.
  static void observeScrolling(QTableWidget* table, std::function<void(int y)> moved);
};

// What sets the two popover lists apart: the item they hold, their interface file, the text an
// item shows (and hands to the block), and whether a marked row follows the scrolling.
struct HLLanguageListItems {
  using Item = ns::Ref<HLLanguageModel>;
  static constexpr const char* kInterfaceFile = "HLSelectedLanguageViewController";
  static constexpr bool kMarksScrolledRow = false;
  static std::string title(const Item& item) { return item->nameText(); }
};
struct HLTitleListItems {
  using Item = std::string;
  static constexpr const char* kInterfaceFile = "HLSelectedTitleManagerViewController";
  static constexpr bool kMarksScrolledRow = true;
  static std::string title(const Item& item) { return item; }
};

// A popover list of items: a click on a row, or Space or Enter on the current row, hands the row's
// text and index to `selectedBlock`, then the list closes.
template <class Items>
class HLSelectedListViewController : public HLPopoverViewController {
 public:
  using Item = typename Items::Item;
  static constexpr int kRowHeight = HLSelectedListTable::kRowHeight;

  HLSelectedListViewController();
  ~HLSelectedListViewController() override;

  QTableWidget* listTableView = nullptr;
  QAbstractScrollArea* scrollView = nullptr;
  long long lastRow = 0;

  const std::vector<Item>& listArray() const { return listArray_; }
  void setListArray(std::vector<Item> list);
  const std::function<void(const std::string&, long long)>& selectedBlock() const { return selectedBlock_; }
  void setSelectedBlock(std::function<void(const std::string&, long long)> block) { selectedBlock_ = std::move(block); }

  int numberOfRowsInTableView() const { return static_cast<int>(listArray_.size()); }
  int heightOfRow(int) const { return kRowHeight; }
  HLSelectedLanguageCell* cellForRow(int row) const;
  // The row the keyboard starts from: the chosen value's.
  void setCurrentRow(int row);
  // A click on a row: the block gets the row's text and index, then the list closes.
  bool shouldSelectRow(int row);
  // The list scrolled: `y` is the top of the visible part, in points. Only a list that marks a row
  // (the list of titles) moves the mark; nothing follows from it in a list of languages.
  void cellMove(int y);
  // The table's set-up, before the rows are shown.
  void initialize();

 protected:
  void viewDidLoad() override;

 private:
  void reloadData();

  std::vector<Item> listArray_;
  std::function<void(const std::string&, long long)> selectedBlock_;
  std::vector<std::unique_ptr<HLSelectedLanguageCell>> cells_;
};

// The popover list of languages, by display name.
class HLSelectedLanguageViewController final : public HLSelectedListViewController<HLLanguageListItems> {};

// The popover list of plain titles (the search engines of the other-settings page): one row is
// marked light grey, the first when the list opens; scrolling moves the mark. The keyboard works it
// as it does the list of languages.
class HLSelectedTitleManagerViewController final : public HLSelectedListViewController<HLTitleListItems> {};
