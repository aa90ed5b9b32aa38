/*
 * Drives the action page. Set-up runs each time the view is shown and on reloadActionView: texts
 * and looks, then the list from the store, then fonts. Row clicks and keys reach the page through
 * one event filter, which maps the watched widget back to its cell; cell i is table row i + 1,
 * since row 0 is the header. Delayed work checks alive_ and a QPointer before it runs. Signal
 * lambdas use context_ as their receiver, so they go when it is reset.
 */
#include "HLCoreActionSettingView.h"

#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <chrono>

#include "ActionSettingShared.h"
#include "HLChangeLanguage.h"
#include "HLCustomTableRowView.h"
#include "HLKeyboardFocus.h"
#include "HLTextField.h"
#include "OpenPanel.h"
#include "appkit/event_hook.h"
#include "dispatch/delayed.h"
#include "dispatch/main_queue.h"
#include "foundation/log.h"
#include "store/TVK_ModelSqlite.h"
#include "HLPlainList.h"

using namespace action_setting;

namespace {

// What the name field tells its delegate at each change typed.
constexpr const char* kControlTextDidChangeNotification = "NSControlTextDidChangeNotification";

// The list as the log shows it (at debug level: the names and targets are the user's own).
std::string listDescription(const std::vector<ns::Ref<HLActionModel>>& actions) {
  // The refs are wrapped in an array only to borrow its description() for the log line.
  return ns::Array::create(std::vector<ns::Id>(actions.begin(), actions.end()))->description();
}

// Only rows that cast to HLActionModel are kept, in query order. Other rows are dropped without
// notice, so the list can be shorter than the query result.
std::vector<ns::Ref<HLActionModel>> actionsOf(const std::vector<ns::Id>& rows) {
  std::vector<ns::Ref<HLActionModel>> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    if (auto action = ns::cast<HLActionModel>(row)) out.push_back(std::move(action));
  }
  return out;
}

}  // namespace

HLCoreActionSettingView::HLCoreActionSettingView()
    : appkit::ViewController("HLCoreActionSettingView"), context_(std::make_unique<QObject>()) {
  registerActionPageViewClasses();
  outlet("viewTitleTF", &viewTitleTF);
  outlet("viewDetailTF", &viewDetailTF);
  outlet("actionBgView", &actionBgView);
  outlet("actionListBgView", &actionListBgView);
  outlet("actionNameStringTF", &actionNameStringTF);
  outlet("actionNameTF", &actionNameTF);
  outlet("actionDetailStringTF", &actionDetailStringTF);
  outlet("actionTypeStringTF", &actionTypeStringTF);
  outlet("addressBtn", &addressBtn);
  outlet("applicationBtn", &applicationBtn);
  outlet("fileBtn", &fileBtn);
  outlet("allSelectBtn", &allSelectBtn);
  outlet("reverseSelectBtn", &reverseSelectBtn);
  outlet("deleteBtn", &deleteBtn);
  outlet("noActionTipsTF", &noActionTipsTF);
  outlet("actionListNameTF", &actionListNameTF);
  outlet("actionTableView", &actionTableView);
  outlet("addActionBtn", &addActionBtn);
  outlet("selectAppBtn", &selectAppBtn);
  outlet("actionDetailTF", &actionDetailTF);
  action("addressBtnClick:", [this](QWidget* s) { addressBtnClick(s); });
  action("applicationBtnClick:", [this](QWidget* s) { applicationBtnClick(s); });
  action("fileBtnClick:", [this](QWidget* s) { fileBtnClick(s); });
  action("selectAppBtnClick:", [this](QWidget* s) { selectAppBtnClick(s); });
  action("addActionBtnClick:", [this](QWidget* s) { addActionBtnClick(s); });
  action("addActionBtnCancel:", [this](QWidget* s) { addActionBtnCancel(s); });
  action("allSelectBtnClick:", [this](QWidget* s) { allSelectBtnClick(s); });
  action("reverseBtnClick:", [this](QWidget* s) { reverseBtnClick(s); });
  action("deleteActionBtnClick:", [this](QWidget* s) { deleteActionBtnClick(s); });

  // The default choosers open their panels over this page's view. Both are plain std::function
  // members, so they can be replaced.
  chooseApplication = [this](const std::vector<action_targets::ApplicationEntry>& entries) {
    return open_panel::chooseApplication(view(), entries, QL("actionStringBrowser"));
  };
  chooseFile = [this] { return open_panel::chooseFile(view(), QL("actionStringBrowser")); };
}

HLCoreActionSettingView::~HLCoreActionSettingView() {
  if (coreDeleteTipsWindowController) coreDeleteTipsWindowController->close();
  // Reset in the body, before any member is destroyed, so no lambda that captures this can run
  // against members being torn down.
  context_.reset();  // no signal reaches the page from here on
}

// ---- Set-up -------------------------------------------------------------------------------------

void HLCoreActionSettingView::viewDidLoad() {
  // The table: one column, no headers, no selection (a click ticks the row instead).
  QTableWidget* table = actionTableView;
  setUpPlainList(table);
  table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // The delegate is parented to the table, which deletes it.
  table->setItemDelegate(new HLCustomTableRowView(table));
  table->setStyleSheet("QTableWidget { background: transparent; border: none; }");
  table->viewport()->setAutoFillBackground(false);

  // textEdited fires only for user typing, not for setText, so changes made in code do not reach
  // the delegate.
  QObject::connect(actionNameTF, &QLineEdit::textEdited, context_.get(), [this] {
    controlTextDidChange(ns::Notification(kControlTextDidChangeNotification, nullptr, nullptr));
  });
  // textChanged also fires for changes made in code, so any text other than the chosen
  // application's name drops the choice, clear() included. Example: name "Editor" typed on to
  // "Editor2" clears the stored id.
  QObject::connect(actionDetailTF, &QLineEdit::textChanged, context_.get(), [this](const QString& text) {
    if (text != chosenApplication_.name) chosenApplication_ = {};
  });

  // Set-up runs when the page is shown (by the owner, not by the window system restoring it).
  showWatcher_ =
      std::make_unique<appkit::EventHook>(view(), appkit::whenShown([this] { setUp(); }, appkit::Shows::own));

  // One filter serves all rows: it compares the watched object with each cell's widgets, and cell
  // i stands for table row i + 1.
  rowClickFilter_ = std::make_unique<appkit::EventHook>(nullptr, [this](QObject* watched, QEvent* event) {
    // A row that gets the keyboard focus (the row or its address text) scrolls into view.
    if (event->type() == QEvent::FocusIn) {
      for (std::size_t i = 0; i < actionCells_.size(); ++i) {
        if (actionCells_[i]->view() == watched || actionCells_[i]->actionTextView == watched) {
          actionTableView->scrollTo(actionTableView->model()->index(static_cast<int>(i) + 1, 0));
        }
      }
      // Focus events are never consumed.
      return false;
    }
    // From the keyboard, Space or Enter on a row with the focus ticks it as a click does.
    if (event->type() == QEvent::KeyPress) {
      if (!keyboard_focus::isPressKey(static_cast<QKeyEvent*>(event)->key())) return false;
      for (std::size_t i = 0; i < actionCells_.size(); ++i) {
        if (actionCells_[i]->view() != watched) continue;
        // Auto-repeat presses are still consumed but do not toggle, so holding Space ticks the row
        // once.
        if (!static_cast<QKeyEvent*>(event)->isAutoRepeat()) shouldSelectRow(static_cast<int>(i) + 1);
        return true;
      }
      return false;
    }
    // Qt delivers the second press of a double click as MouseButtonDblClick, so a double click
    // toggles a row only once.
    if (event->type() != QEvent::MouseButtonPress) return false;
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
    for (std::size_t i = 0; i < actionCells_.size(); ++i) {
      if (actionCells_[i]->view() == watched) {
        shouldSelectRow(static_cast<int>(i) + 1);
        // Consumed, so the row widget itself does not also handle the press.
        return true;
      }
      // The address text ticks its row too, and still takes the click (cursor, selection).
      if (actionCells_[i]->actionTextView->viewport() == watched) {
        shouldSelectRow(static_cast<int>(i) + 1);
        return false;
      }
    }
    return false;
  });
}

void HLCoreActionSettingView::setUp() {
  // Order matters: initialize gives the delete button its base look, and dataSource then sets its
  // final look from the list, which would otherwise be overwritten.
  initialize();
  dataSource();
  applyFonts();
}

void HLCoreActionSettingView::reloadActionView() {
  // Makes sure the view and outlets exist before set-up touches them.
  view();
  setUp();
}

void HLCoreActionSettingView::initialize() {
  // Read before the reset, so the target field is cleared only when leaving another type. A web
  // address already typed survives a fresh set-up.
  const bool otherType = actionType != HLActionModel::TypeURL;
  actionType = HLActionModel::TypeURL;

  msSetPlaceholder(actionNameTF, QL("actionNamePlaceholder"));
  msSetPlaceholder(actionDetailTF, QL("actionNameUrlEnter"));
  style::setText(actionDetailStringTF, L("actionString"));
  style::setText(viewTitleTF, L("btnTitle"));
  style::setText(viewDetailTF, L("btnDetailTitle"));
  style::setText(actionNameStringTF, L("actionName"));
  style::setText(actionTypeStringTF, L("actionSettingType"));
  addressBtn->setText(QL("actionSettingUrlType"));
  applicationBtn->setText(QL("actionSettingAppType"));
  fileBtn->setText(QL("actionSettingFileType"));
  selectAppBtn->setText(QL("actionStringBrowser"));
  addActionBtn->setText(QL("actionAdd"));
  style::setText(actionListNameTF, L("actionListName"));
  style::setText(noActionTipsTF, L("actionListNameTips"));
  allSelectBtn->setText(QL("actionListAll"));
  reverseSelectBtn->setText(QL("actionListReverse"));
  deleteBtn->setText(QL("actionListDelete"));

  style::setPanel(actionBgView, 14);
  style::setPanel(actionListBgView, 14);
  style::setField(actionNameTF, 5, 1);
  style::setField(actionDetailTF, 5, 1);
  // setBtnTitleColor skips buttons with no text, which is why all texts are set first.
  setBtnTitleColor(colorWithRGB(0xFFFFFF), deleteBtn);
  style::setCornerRadius(deleteBtn, 5);
  // Base look of the delete button; dataSource replaces it for a non-empty list.
  style::setBorder(deleteBtn, 1, style::whiteColor());
  for (QPushButton* b : {reverseSelectBtn, allSelectBtn, addressBtn, applicationBtn, fileBtn}) {
    style::setCornerRadius(b, 5);
    style::setBackgroundColor(b, accentColor());
    setBtnTitleColor(colorWithRGB(0xFFFFFF), b);
  }
  style::setCornerRadius(addActionBtn, 5);
  style::setBackgroundColor(addActionBtn, accentColor());
  // The chosen type's look: web address.
  setBtnTitleColor(style::blueColor(), addressBtn);
  style::setBackgroundColor(addressBtn, style::lightGrayColor());
  setBtnTitleColor(style::whiteColor(), selectAppBtn);
  style::setBackgroundColor(selectAppBtn, accentColor());
  style::setCornerRadius(selectAppBtn, 5);
  // Hidden because the type has just been reset to web address.
  selectAppBtn->setHidden(true);
  // The target field as the web-address type has it; a target typed or chosen for another type
  // does not carry over.
  if (otherType) actionDetailTF->clear();
  // Enabled whatever state an earlier type left it in.
  actionDetailTF->setEnabled(true);
}

void HLCoreActionSettingView::dataSource() {
  // The whole list is read from the store on each set-up.
  content = actionsOf(TVK_ModelSqlite::query(HLActionModel::classObject()));
  reloadTable();
  ns::debugLog("----content " + listDescription(content));
  // Non-empty list: an enabled accent button with no border, tip hidden. Empty list: a disabled
  // transparent button with a 1px white outline, tip shown.
  if (!content.empty()) {
    deleteBtn->setEnabled(true);
    noActionTipsTF->setHidden(true);
    style::setBackgroundColor(deleteBtn, accentColor());
    setBtnTitleColor(colorWithRGB(0xFFFFFF), deleteBtn);
    style::setBorder(deleteBtn, 0, style::whiteColor());
  } else {
    deleteBtn->setEnabled(false);
    noActionTipsTF->setHidden(false);
    setBtnTitleColor(colorWithRGB(0xFFFFFF), deleteBtn);
    style::setBackgroundColor(deleteBtn, style::clearColor());
    style::setBorder(deleteBtn, 1, style::whiteColor());
  }
}

void HLCoreActionSettingView::reloadData() {
  view();
  // Unlike dataSource, this changes neither the delete button nor the empty-list tip, so both keep
  // the state from the last set-up.
  content = actionsOf(TVK_ModelSqlite::query(HLActionModel::classObject()));
  ns::debugLog("-------刷新 " + listDescription(content));
  reloadTable();
}

void HLCoreActionSettingView::applyFonts() {
  // With no stored language the empty string falls through to the default sizes.
  const std::string language = HLChangeLanguage::userLanguage().value_or("");
  struct Sizes {
    int address, application, file, name, browse;
  };
  // Pixel sizes per language. Example: "en" gives 10px on the three type buttons and 13px on the
  // name field and browse button.
  Sizes sizes{13, 11, 13, 13, 13};  // any other language ("id-ID")
  if (language == "zh-Hans" || language == "zh-HK") sizes = {13, 13, 13, 13, 13};
  else if (language == "en") sizes = {10, 10, 10, 13, 13};
  else if (language == "ja") sizes = {10, 10, 10, 13, 11};
  auto apply = [](QWidget* w, int size) {
    QFont font = w->font();
    font.setPixelSize(size);  // the system font at the size in points (one point a logical pixel)
    w->setFont(font);
  };
  apply(addressBtn, sizes.address);
  apply(applicationBtn, sizes.application);
  apply(fileBtn, sizes.file);
  apply(actionNameTF, sizes.name);
  apply(selectAppBtn, sizes.browse);
}

void HLCoreActionSettingView::setBtnTitleColor(const QColor& color, QPushButton* btn) {
  // No colour is stored for a button without a title. It gets one only once a later call finds it
  // has text.
  if (btn->text().isEmpty()) return;
  const QColor current = style::titleColor(btn);
  // Comparing rgba64 counts colours built differently as equal: fromRgbF(1, 1, 1) and QColor(255,
  // 255, 255) are both 65535 per channel, so the button is not restyled.
  if (current.isValid() && current.rgba64() == color.rgba64()) return;
  style::setTitleColor(btn, color);
}

void HLCoreActionSettingView::resetTitleColorLater(QPushButton* btn, int milliseconds,
                                                   void (HLCoreActionSettingView::*reset)(QWidget*)) {
  // alive_ has its only owner in the page, so the weak_ptr expires when the page is destroyed; the
  // QPointer goes null if the button is deleted. this is used only after both checks pass.
  std::weak_ptr<int> alive = alive_;
  QPointer<QPushButton> button = btn;
  dispatch::asyncAfter(dispatch::mainQueue(), std::chrono::milliseconds(milliseconds), [this, alive, button, reset] {
    if (alive.expired() || !button) return;
    (this->*reset)(nullptr);
  });
}

// Like its two neighbours, it changes the title colour only if it differs from white.
void HLCoreActionSettingView::allSelectBtnCancel(QWidget*) { setBtnTitleColor(colorWithRGB(0xFFFFFF), allSelectBtn); }

void HLCoreActionSettingView::reverseSelectBtnCancel(QWidget*) {
  setBtnTitleColor(colorWithRGB(0xFFFFFF), reverseSelectBtn);
}

void HLCoreActionSettingView::deleteBtnCancel(QWidget*) { setBtnTitleColor(colorWithRGB(0xFFFFFF), deleteBtn); }

// Accepts every change.
bool HLCoreActionSettingView::textViewShouldChangeTextInRange(QPlainTextEdit*, ns::Range, const QString&) {
  return true;
}

// Selection changes need no action.
void HLCoreActionSettingView::textViewDidChangeSelection(const ns::Notification&) {}
