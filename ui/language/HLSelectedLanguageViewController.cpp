/*
 * Builds the popover lists used as language and title pickers, along with the cell that shows each
 * row. A controller keeps its own vector of items and rebuilds one HLSelectedLanguageCell per row
 * whenever it reloads. Each cell fills itself on every paint: blue while the pointer is over it,
 * otherwise its background colour. A click, or a choice made from the keyboard, goes to
 * shouldSelectRow, which hands the row's title and index to the block and then closes the popover.
 * Only the title list moves a grey mark as the table scrolls; cellMove works it out from the
 * scroll position in pixels.
 */
#include "HLSelectedLanguageViewController.h"

#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>

#include "HLKeyboardFocus.h"
#include "HLPlainList.h"
#include "appkit/event_hook.h"

HLSelectedLanguageCell::HLSelectedLanguageCell() : appkit::ViewController("HLSelectedLanguageCell") {
  outlet("name", &name);
}

// tracker_ is a QPointer, so it reads null if the hook has already gone, and deleting null does
// nothing.
HLSelectedLanguageCell::~HLSelectedLanguageCell() { delete tracker_.data(); }

void HLSelectedLanguageCell::viewDidLoad() {
  QWidget* v = view();
  // Follows the pointer over the view, and draws it: blue while the pointer is inside, white
  // otherwise.
  auto pointer = appkit::whenEnteredOrLeft([this] { mouseEntered(); }, [this] { mouseExited(); });
  // The hook fills the cell's rectangle first, then passes every event on to the enter/leave
  // tracker, whose result decides whether the event goes any further.
  tracker_ = new appkit::EventHook(
      v,
      [this, v, pointer](QObject* watched, QEvent* event) {
        if (event->type() == QEvent::Paint) {
          QPainter painter(v);
          painter.fillRect(v->rect(), flag() == 1 ? QColor(0x44, 0x82, 0xEF) : backgroundColor());
        }
        return pointer(watched, event);
      },
      v);
  // Plain text, so a name such as "<b>x</b>" shows as it is written.
  name->setTextFormat(Qt::PlainText);
  paint();
}

void HLSelectedLanguageCell::mouseEntered() {
  // flag_ is what the paint hook reads: 1 gives the blue fill, 0 gives the background colour.
  flag_ = 1;
  view()->setCursor(Qt::PointingHandCursor);
  paint();
}

void HLSelectedLanguageCell::mouseExited() {
  flag_ = 0;
  view()->setCursor(Qt::ArrowCursor);
  paint();
}

// update() only schedules a repaint; the fill itself is done in the Paint branch of the event
// hook.
void HLSelectedLanguageCell::paint() { view()->update(); }

void HLSelectedLanguageCell::setBackgroundColor(const QColor& color) {
  background_ = color;
  paint();
}

void HLSelectedListTable::setUp(QTableWidget* table, std::function<void(int row)> choose) {
  setUpPlainList(table);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  // A minimum section size of 1 leaves the 32-point row height free of the style's own minimum.
  table->verticalHeader()->setMinimumSectionSize(1);
  // Per-pixel scrolling makes the scroll bar's value a pixel offset, which is what cellMove
  // divides by the row height.
  table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  table->setFrameShape(QFrame::NoFrame);
  QObject::connect(table, &QTableWidget::cellClicked, table, [choose](int row, int) { choose(row); });
  // The same choose callback serves both clicks and the keyboard, so both take the one path
  // through shouldSelectRow.
  keyboard_focus::makeChoosable(table, std::move(choose));
}

void HLSelectedListTable::observeScrolling(QTableWidget* table, std::function<void(int y)> moved) {
  QObject::connect(table->verticalScrollBar(), &QScrollBar::valueChanged, table, std::move(moved));
}

template <class Items>
HLSelectedListViewController<Items>::HLSelectedListViewController() : HLPopoverViewController(Items::kInterfaceFile) {
  outlet("listTableView", &listTableView);
}

template <class Items>
HLSelectedListViewController<Items>::~HLSelectedListViewController() = default;

template <class Items>
void HLSelectedListViewController<Items>::viewDidLoad() {
  initialize();
  // lastRow is set to 0 before the first reload, so a title list opens with its first row marked.
  lastRow = 0;
  HLSelectedListTable::observeScrolling(listTableView, [this](int y) { cellMove(y); });
  reloadData();
}

template <class Items>
void HLSelectedListViewController<Items>::initialize() {
  scrollView = listTableView;  // the table scrolls its own rows
  HLSelectedListTable::setUp(listTableView, [this](int row) { shouldSelectRow(row); });
}

template <class Items>
void HLSelectedListViewController<Items>::setListArray(std::vector<Item> list) {
  listArray_ = std::move(list);
  // Before the view has loaded, the list is only stored; viewDidLoad builds the rows from it
  // later.
  if (isLoaded()) reloadData();
}

template <class Items>
void HLSelectedListViewController<Items>::reloadData() {
  QTableWidget* table = listTableView;
  table->setRowCount(numberOfRowsInTableView());
  // The old cell controllers go first, and their trackers with them; setCellWidget below then
  // swaps in the new views, and the table deletes the old ones.
  cells_.clear();
  for (int row = 0; row < numberOfRowsInTableView(); ++row) {
    auto cell = std::make_unique<HLSelectedLanguageCell>();
    QWidget* cellView = cell->view();
    cell->name->setText(QString::fromStdString(Items::title(listArray_[static_cast<std::size_t>(row)])));
    if constexpr (Items::kMarksScrolledRow) {
      // The marked row is the platform's light grey (two thirds white).
      cell->setBackgroundColor(row == lastRow ? QColor::fromRgbF(2.0 / 3, 2.0 / 3, 2.0 / 3) : QColor(Qt::white));
    }
    table->setRowHeight(row, heightOfRow(row));
    table->setCellWidget(row, 0, cellView);  // the table now owns the cell's view
    cells_.push_back(std::move(cell));
  }
}

template <class Items>
void HLSelectedListViewController<Items>::setCurrentRow(int row) {
  // The view is asked for first, so the listTableView outlet is in place before it is used.
  view();
  keyboard_focus::setCurrentRow(listTableView, row);
}

template <class Items>
HLSelectedLanguageCell* HLSelectedListViewController<Items>::cellForRow(int row) const {
  return row >= 0 && row < static_cast<int>(cells_.size()) ? cells_[static_cast<std::size_t>(row)].get() : nullptr;
}

template <class Items>
void HLSelectedListViewController<Items>::cellMove(int y) {
  if constexpr (Items::kMarksScrolledRow) {
    // The offset is turned into a row by rounding up a row height past the top. For example, y=10
    // gives (10+32)/32=1 and y=40 gives 2, while 0 gives row 0 directly.
    const long long row = y == 0 ? 0 : (static_cast<long long>(y) + kRowHeight) / kRowHeight;
    // Row 0 never returns early here, so scrolling back to the top always reloads.
    if (row == lastRow && row != 0) return;
    // The last row is never marked: with three rows, y=40 gives row 2, which is not below 2, so
    // lastRow stays where it was.
    if (row >= 0 && row < numberOfRowsInTableView() - 1) {
      lastRow = row;
      reloadData();
    }
  } else {
    (void)y;
  }
}

template <class Items>
bool HLSelectedListViewController<Items>::shouldSelectRow(int row) {
  // A row outside the list reaches no block, but the list still closes below.
  if (selectedBlock_ && row >= 0 && row < numberOfRowsInTableView()) {
    auto block = selectedBlock_;  // the block may drop this controller's owner
    block(Items::title(listArray_[static_cast<std::size_t>(row)]), row);
  }
  close();
  return true;
}

// The template's members are defined only in this file, so these two kinds of items are the only
// ones that can be used.
template class HLSelectedListViewController<HLLanguageListItems>;
template class HLSelectedListViewController<HLTitleListItems>;
