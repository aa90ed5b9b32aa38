/*
 * Builds the status-bar popover's list of five localized rows, each shown through its own cell
 * controller's view placed in the table. viewDidLoad styles the table, fills the rows through
 * getData, then listens for language changes, which refill them. A row click runs that row's
 * effect: it opens the about or version window through reopen, posts the settings or help
 * notification, or quits. It then closes the popover's window.
 */
#include "HLFoundationListViewController.h"

#include <QHeaderView>
#include <QPainter>
#include <type_traits>

#include "HLChangeLanguage.h"
#include "SettingsKeys.h"
#include "appkit/application.h"
#include "foundation/notification_center.h"
#include "foundation/log.h"
#include "HLPlainList.h"

namespace {
constexpr int kRowHeight = 40;
// colorWithWhite:30.0 alpha:0.5: the grey level is clamped to white.
const char* kHalfWhite = "rgba(255, 255, 255, 128)";

// Any window already held is closed before a fresh controller replaces it, so each kind is open at
// most once. type_identity_t keeps the std::function out of deduction, so a lambda can be passed
// and Controller comes from held alone.
template <class Controller>
void reopen(std::unique_ptr<Controller>& held,
            const std::type_identity_t<std::function<void(Controller&)>>& prepare = {}) {
  if (held) held->close();
  held = std::make_unique<Controller>();
  if (prepare) prepare(*held);  // before the window loads
  held->setLevel(appkit::kModalPanelWindowLevel);
  held->orderFront();
}
}  // namespace

// Mouse events pass through the cell, so a click lands on the table and fires cellClicked.
void HLFoundationListCell::viewDidLoad() {
  QWidget* v = view();
  v->setAttribute(Qt::WA_StyledBackground);
  v->setStyleSheet(QString("#HLFoundationListCell { background-color: %1; }").arg(kHalfWhite));
  v->setAttribute(Qt::WA_TransparentForMouseEvents);  // clicks reach the list
}

void HLFoundationTableRowView::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
  const auto* table = qobject_cast<const QAbstractItemView*>(option.widget);
  // A selected row is painted only when the view allows selection. For this list's rows, the
  // default painting runs instead, with the selected flag cleared so the style draws no highlight.
  if (table && table->selectionMode() != QAbstractItemView::NoSelection && (option.state & QStyle::State_Selected)) {
    const QColor blue(0, 117, 227);
    painter->save();
    painter->setPen(blue);
    painter->setBrush(blue);
    painter->drawRect(option.rect.adjusted(1, 1, -1, -1));
    painter->restore();
    return;
  }
  QStyleOptionViewItem plain(option);
  plain.state &= ~QStyle::State_Selected;
  QStyledItemDelegate::paint(painter, plain, index);
}

HLFoundationListViewController::HLFoundationListViewController()
    : appkit::ViewController("HLFoundationListViewController") {
  outlet("listTableview", &listTableview);
  quit = [] {
    // The application's normal end: the run loop stops and the program returns status 0.
    if (auto* app = appkit::Application::shared()) app->terminate(0);
  };
}

// Without this, a language notification after destruction would call into a freed controller.
HLFoundationListViewController::~HLFoundationListViewController() {
  ns::NotificationCenter::defaultCenter().removeObserver(this);
}

void HLFoundationListViewController::viewDidLoad() {
  initialize();
  getData();
  // Registered after the first fill; each later notification rebuilds every row.
  ns::NotificationCenter::defaultCenter().addObserver(this, std::string(settings::kChangeLanguageNotification), nullptr,
                                                      [this](const ns::Notification& notification) {
                                                        languageChange(notification);
                                                      });
}

void HLFoundationListViewController::languageChange(const ns::Notification&) { getData(); }

void HLFoundationListViewController::initialize() {
  QWidget* v = view();
  v->setAttribute(Qt::WA_StyledBackground);
  v->setStyleSheet(QString("#HLFoundationListViewController { background-color: %1; }").arg(kHalfWhite));
  setUpPlainList(listTableview);
  listTableview->verticalHeader()->setDefaultSectionSize(kRowHeight);
  listTableview->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  listTableview->setItemDelegate(new HLFoundationTableRowView(listTableview));
  setHalfBlackLayer(listTableview);
  // The connection's context is the table, so it ends when the table is destroyed.
  QObject::connect(listTableview, &QTableWidget::cellClicked, listTableview,
                   [this](int row, int) { shouldSelectRow(row); });
}

void HLFoundationListViewController::getData() {
  // Cleared first so a refill after a language change keeps five rows rather than appending five
  // more; the keys run from foundation_app_list_Title1 to foundation_app_list_Title5.
  dataArray.clear();
  for (int i = 1; i <= 5; ++i) {
    dataArray.push_back(HLChangeLanguage::localizedString("foundation_app_list_Title" + std::to_string(i)));
  }
  // Reload: one cell per row.
  listTableview->setRowCount(numberOfRowsInTableView());
  // cells_ keeps each cell's controller, and with it its titleLab outlet, alive; the earlier
  // controllers are dropped before the new rows are made.
  cells_.clear();
  for (int row = 0; row < numberOfRowsInTableView(); ++row) {
    auto cell = std::make_unique<HLFoundationListCell>();
    QWidget* cellView = cell->view();
    cell->titleLab->setText(QString::fromStdString(dataArray[static_cast<std::size_t>(row)]));
    cell->titleLab->adjustSize();  // resized to fit its text
    listTableview->setRowHeight(row, kRowHeight);
    listTableview->setCellWidget(row, 0, cellView);  // the table now owns the cell's view
    cells_.push_back(std::move(cell));
  }
}

// The row number picks the effect in dataArray's order. A row outside 0 to 4 does nothing but
// still closes, and the false return leaves no row selected.
bool HLFoundationListViewController::shouldSelectRow(int row) {
  ns::systemLog("-------" + std::to_string(row));
  auto& center = ns::NotificationCenter::defaultCenter();
  switch (row) {
    case 0: showCoreAboutWindow(); break;
    case 1: center.postNotificationName(settings::kMainSettingNotification); break;
    case 2: showCoreVersionWindow(); break;
    case 3: center.postNotificationName(settings::kMainHelpNotification); break;
    case 4:
      if (quit) quit();
      break;
    default: break;
  }
  close();
  return false;
}

void HLFoundationListViewController::showCoreAboutWindow() { reopen(aboutwindow); }
void HLFoundationListViewController::showCoreVersionWindow() {
  reopen(versionwindow, [this](HLCoreVersionWindowController& window) { window.getVersionData = getVersionData; });
}
void HLFoundationListViewController::showCoreHelpWindow() { reopen(helpwindow); }

// Only an enclosing top-level window is closed; if the view is itself the window, nothing happens.
void HLFoundationListViewController::close() {
  if (QWidget* w = view()->window(); w && w != view()) w->close();
}
