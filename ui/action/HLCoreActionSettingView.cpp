#include "HLCoreActionSettingView.h"

#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "HLActionPageStyle.h"
#include "HLChangeLanguage.h"
#include "HLColor.h"
#include "HLCustomTableRowView.h"
#include "HLTextField.h"
#include "OpenPanel.h"
#include "dispatch/delayed.h"
#include "dispatch/main_queue.h"
#include "foundation/system_log.h"
#include "store/TVK_ModelSqlite.h"
#include "HLPlainList.h"

namespace style = action_page_style;

namespace {

std::string L(const std::string& key) { return HLChangeLanguage::localizedString("foundation_app_actionSetting_" + key); }
QString QL(const std::string& key) { return QString::fromStdString(L(key)); }

QColor accentColor() { return colorWithRGB(0xFB9761); }

// Calls a function for chosen events of the objects it watches.
class EventHook : public QObject {
 public:
  explicit EventHook(std::function<bool(QObject*, QEvent*)> hook) : hook_(std::move(hook)) {}
  bool eventFilter(QObject* watched, QEvent* event) override { return hook_(watched, event); }

 private:
  std::function<bool(QObject*, QEvent*)> hook_;
};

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

  chooseApplication = [this](const std::vector<action_targets::DesktopEntry>& entries) {
    return open_panel::chooseApplication(view(), entries, QL("actionStringBrowser"));
  };
  chooseFile = [this] { return open_panel::chooseFile(view(), QL("actionStringBrowser")); };
}

HLCoreActionSettingView::~HLCoreActionSettingView() {
  if (coreDeleteTipsWindowController) coreDeleteTipsWindowController->close();
  context_.reset();  // no signal reaches the page from here on
}

// ---- Set-up -------------------------------------------------------------------------------------

void HLCoreActionSettingView::viewDidLoad() {
  // The table: one column, no headers, no selection (a click ticks the row instead).
  QTableWidget* table = actionTableView;
  setUpPlainList(table);
  table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  table->setItemDelegate(new HLCustomTableRowView(table));
  table->setStyleSheet("QTableWidget { background: transparent; border: none; }");
  table->viewport()->setAutoFillBackground(false);

  QObject::connect(actionNameTF, &QLineEdit::textEdited, context_.get(), [this] { nameDidChange(); });

  // Set-up runs when the page is shown (by the owner, not by the window system restoring it).
  showWatcher_ = std::make_unique<EventHook>([this](QObject*, QEvent* event) {
    if (event->type() == QEvent::Show && !event->spontaneous()) setUp();
    return false;
  });
  view()->installEventFilter(showWatcher_.get());

  rowClickFilter_ = std::make_unique<EventHook>([this](QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress) return false;
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
    for (std::size_t i = 0; i < actionCells_.size(); ++i) {
      if (actionCells_[i]->view() == watched) {
        shouldSelectRow(static_cast<int>(i) + 1);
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
  initialize();
  dataSource();
  applyFonts();
}

void HLCoreActionSettingView::reloadActionView() {
  view();
  setUp();
}

void HLCoreActionSettingView::initialize() {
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
  setBtnTitleColor(colorWithRGB(0xFFFFFF), deleteBtn);
  style::setCornerRadius(deleteBtn, 5);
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
  selectAppBtn->setHidden(true);
  // The target field as the web-address type has it; a target typed or chosen for another type
  // does not carry over.
  if (otherType) actionDetailTF->clear();
  actionDetailTF->setEnabled(true);
}

void HLCoreActionSettingView::dataSource() {
  content = actionsOf(TVK_ModelSqlite::query(HLActionModel::classObject()));
  reloadTable();
  ns::systemLog("----content " + std::to_string(content.size()) + " actions");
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
  content = actionsOf(TVK_ModelSqlite::query(HLActionModel::classObject()));
  ns::systemLog("-------刷新 " + std::to_string(content.size()) + " actions");
  reloadTable();
}

void HLCoreActionSettingView::applyFonts() {
  const std::string language = HLChangeLanguage::userLanguage().value_or("");
  struct Sizes {
    int address, application, file, name, browse;
  };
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
  if (btn->text().isEmpty()) return;
  const QColor current = style::titleColor(btn);
  if (current.isValid() && current.rgba64() == color.rgba64()) return;
  style::setTitleColor(btn, color);
}

void HLCoreActionSettingView::resetTitleColorLater(QPushButton* btn, int milliseconds) {
  std::weak_ptr<int> alive = alive_;
  QPointer<QPushButton> button = btn;
  dispatch::asyncAfter(dispatch::mainQueue(), std::chrono::milliseconds(milliseconds), [this, alive, button] {
    if (alive.expired() || !button) return;
    setBtnTitleColor(colorWithRGB(0xFFFFFF), button);
  });
}

// ---- Table --------------------------------------------------------------------------------------

void HLCoreActionSettingView::reloadTable() {
  QTableWidget* table = actionTableView;
  const int rows = numberOfRowsInTableView();
  if (table->rowCount() != rows) table->setRowCount(rows);
  // Rows past the list went with setRowCount; so do their cells.
  if (actionCells_.size() > content.size()) actionCells_.resize(content.size());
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
    auto it = applicationNames->find(action.url->utf8());
    if (it == applicationNames->end()) return std::nullopt;
    return it->second;
  };
  for (std::size_t i = 0; i < content.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    if (i >= actionCells_.size()) {
      auto cell = std::make_unique<HLCoreActionCell>();
      QWidget* cellView = cell->view();
      cellView->installEventFilter(rowClickFilter_.get());
      cell->actionTextView->viewport()->installEventFilter(rowClickFilter_.get());
      table->setCellWidget(row, 0, cellView);  // the table owns the cell's view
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
  if (row < 1 || static_cast<std::size_t>(row) > actionCells_.size()) return nullptr;
  return actionCells_[static_cast<std::size_t>(row) - 1].get();
}

bool HLCoreActionSettingView::shouldSelectRow(int row) {
  ns::systemLog(std::to_string(row));
  if (row >= 1 && static_cast<std::size_t>(row) <= content.size()) {
    auto& action = content[static_cast<std::size_t>(row) - 1];
    action->selected = action->selected ? ns::NO : ns::YES;
    reloadTable();
  }
  return false;
}

void HLCoreActionSettingView::allSelectBtnClick(QWidget*) {
  setBtnTitleColor(style::blueColor(), allSelectBtn);
  resetTitleColorLater(allSelectBtn, 200);
  for (auto& action : content) action->selected = ns::YES;
  reloadTable();
}

void HLCoreActionSettingView::reverseBtnClick(QWidget*) {
  setBtnTitleColor(style::blueColor(), reverseSelectBtn);
  resetTitleColorLater(reverseSelectBtn, 200);
  for (auto& action : content) action->selected = action->selected ? ns::NO : ns::YES;
  reloadTable();
}

// ---- Name ---------------------------------------------------------------------------------------

const std::u16string& HLCoreActionSettingView::specialCharacters() {
  static const std::u16string set = [] {
    const std::u16string text =
        u"~,￥,#,&,*,<,>,《,》,(,),[,],{,},【,】,^,@,/,￡,¤,,|,§,¨,「,」,『,』,￠,￢,￣,（,）,——,+,|,$,_,€,¥,？,/,|,，,。,!,！";
    std::u16string distinct;
    for (char16_t c : text) {
      if (distinct.find(c) == std::u16string::npos) distinct.push_back(c);
    }
    return distinct;
  }();
  return set;
}

QString HLCoreActionSettingView::trimmedName(const QString& name) {
  const std::u16string& set = specialCharacters();
  auto special = [&](QChar c) { return set.find(static_cast<char16_t>(c.unicode())) != std::u16string::npos; };
  qsizetype begin = 0, end = name.size();
  while (begin < end && special(name[begin])) ++begin;
  while (end > begin && special(name[end - 1])) --end;
  return name.mid(begin, end - begin);
}

void HLCoreActionSettingView::nameDidChange() {
  const QString text = actionNameTF->text();
  const QString trimmed = trimmedName(text);
  if (trimmed == text) return;
  const qsizetype leading = text.indexOf(trimmed);
  const int cursor = actionNameTF->cursorPosition() - static_cast<int>(std::max<qsizetype>(0, leading));
  actionNameTF->setText(trimmed);
  actionNameTF->setCursorPosition(std::clamp(cursor, 0, static_cast<int>(trimmed.size())));
}

// ---- Type and target ----------------------------------------------------------------------------

void HLCoreActionSettingView::addressBtnClick(QWidget*) { chooseType(HLActionModel::TypeURL, addressBtn); }
void HLCoreActionSettingView::applicationBtnClick(QWidget*) { chooseType(HLActionModel::TypeApplication, applicationBtn); }
void HLCoreActionSettingView::fileBtnClick(QWidget*) { chooseType(HLActionModel::TypeFile, fileBtn); }

void HLCoreActionSettingView::chooseType(long long type, QPushButton* pressed) {
  actionDetailTF->clear();
  switch (type) {
    case HLActionModel::TypeURL: msSetPlaceholder(actionDetailTF, QL("actionNameUrlEnter")); break;
    case HLActionModel::TypeApplication: msSetPlaceholder(actionDetailTF, QL("actionNameApplicationEnter")); break;
    default: msSetPlaceholder(actionDetailTF, QL("actionNameFileEnter")); break;
  }
  // An application is only ever chosen with the browse button.
  actionDetailTF->setEnabled(type != HLActionModel::TypeApplication);
  selectAppBtn->setHidden(type == HLActionModel::TypeURL);
  if (actionType == type) return;
  actionType = type;
  setBtnTitleColor(style::blueColor(), pressed);
  style::setBackgroundColor(pressed, style::lightGrayColor());
  const QColor others = pressed == addressBtn ? style::orangeColor() : accentColor();
  for (QPushButton* b : {addressBtn, applicationBtn, fileBtn}) {
    if (b == pressed) continue;
    setBtnTitleColor(colorWithRGB(0xFFFFFF), b);
    style::setBackgroundColor(b, others);
  }
}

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

// ---- Adding -------------------------------------------------------------------------------------

void HLCoreActionSettingView::addActionBtnClick(QWidget*) {
  addAction();
  dataSource();
}

void HLCoreActionSettingView::addActionBtnCancel(QWidget*) {
  std::weak_ptr<int> alive = alive_;
  dispatch::asyncAfter(dispatch::mainQueue(), std::chrono::milliseconds(300), [this, alive] {
    if (!alive.expired()) setBtnTitleColor(colorWithRGB(0xFFFFFF), addActionBtn);
  });
}

void HLCoreActionSettingView::addAction() {
  if (actionNameTF->text().isEmpty() || actionDetailTF->text().isEmpty()) {
    showTipsViewWithText(L("actionListNameTips"));
    return;
  }
  const QString name = trimmedName(actionNameTF->text());
  // A name of blanks and special characters only could never be said.
  if (name.trimmed().isEmpty()) {
    showTipsViewWithText(L("actionListNameTips"));
    return;
  }
  const std::string nameStr = name.toStdString();
  ns::systemLog("------nameStr " + nameStr);

  // Names are unique across all types. The name is a bound value, never part of the clause.
  const auto& cls = HLActionModel::classObject();
  if (!TVK_ModelSqlite::queryWhere(cls, "name = ?", {ns::str(nameStr)}).empty()) {
    showTipsViewWithText(L("actionRepeatTips"));
    return;
  }

  const std::string target = actionDetailTF->text().toStdString();
  const long long type = (actionType == HLActionModel::TypeURL || actionType == HLActionModel::TypeApplication)
                             ? actionType
                             : HLActionModel::TypeFile;
  auto action = std::make_shared<HLActionModel>();
  action->name = ns::str(nameStr);
  action->type = type;
  switch (type) {
    case HLActionModel::TypeURL: {
      auto address = action_targets::webAddress(target);
      if (!address) {
        showTipsViewWithText(L("actionUrlError"));
        return;
      }
      action->url = ns::str(*address);
      break;
    }
    case HLActionModel::TypeApplication: {
      auto entry = action_targets::applicationEntry(action_targets::applicationsFolder(), target);
      if (!entry) {
        showTipsViewWithText(L("actionAppError"));
        return;
      }
      action->url = ns::str(entry->id);
      break;
    }
    default: {
      auto path = action_targets::filePath(target);
      ns::Ref<ns::Data> bookmark = path ? bookmarkFromURL(*ns::URL::fileURLWithPath(*path)) : nullptr;
      if (!bookmark) {
        showTipsViewWithText(L("actionFileError"));
        return;
      }
      action->url = ns::str(target);
      action->bookmark = bookmark;
      break;
    }
  }

  content.push_back(action);
  reloadTable();
  if (TVK_ModelSqlite::insert(action)) {
    actionNameTF->clear();
    actionDetailTF->clear();
  } else {
    // The store keeps what it had; the fields keep their text so that the user can try again.
    ns::systemLog("保存失败");
    showTipsViewWithText(L("actionSaveError"));
  }
}

ns::Ref<ns::Data> HLCoreActionSettingView::bookmarkFromURL(const ns::URL& url) {
  ns::Ref<ns::Error> error;
  auto bookmark = HLBookmarkFromURL(url, &error);
  if (!bookmark) {
    ns::systemLog("Error creating bookmark for URL (" + url.absoluteString() + "): " +
                  (error ? error->localizedDescription() : std::string()));
  }
  return bookmark;
}

ns::Ref<ns::URL> HLCoreActionSettingView::urlFromBookmark(const ns::Data& bookmark) {
  return HLURLFromBookmark(bookmark);
}

// ---- Deleting -----------------------------------------------------------------------------------

void HLCoreActionSettingView::deleteActionBtnClick(QWidget*) {
  if (content.empty()) return;
  setBtnTitleColor(style::blueColor(), deleteBtn);
  resetTitleColorLater(deleteBtn, 200);

  std::vector<ns::Ref<HLActionModel>> stay, remove;
  for (const auto& action : content) (action->selected ? remove : stay).push_back(action);
  const std::size_t n = remove.size();
  const bool ja = HLChangeLanguage::userLanguage().value_or("") == "ja";
  std::string message;
  if (n == 0) {
    message = L("actionListDeleteTipsNone");
  } else if (n == 1) {
    const std::string name = remove[0]->name ? remove[0]->name->utf8() : std::string();
    message = ja ? name + L("actionListDeleteTips") + "?" : L("actionListDeleteTips") + name + "?";
  } else {
    message = ja ? std::to_string(n) + L("actionListDeleteTips") + "?"
                 : L("someActionListDeleteTips") + std::to_string(n) + L("someActionListDeleteTipsEnd") + "?";
  }
  showDeleteConfirmation(message);
  dataArr = std::move(stay);
  deleteArr = std::move(remove);
}

void HLCoreActionSettingView::clearPendingDeletion() {
  dataArr.clear();
  deleteArr.clear();
}

HLCoreDeleteTipsWindowController& HLCoreActionSettingView::openNotice(const std::string& text) {
  // A confirmation still open is abandoned with its pending deletion.
  clearPendingDeletion();
  if (coreDeleteTipsWindowController) {
    coreDeleteTipsWindowController->close();
    coreDeleteTipsWindowController.reset();
  }
  auto notice = std::make_unique<HLCoreDeleteTipsWindowController>();
  notice->window();
  notice->setLevel(appkit::kModalPanelWindowLevel);
  QPoint origin(200, 200);
  QWidget* page = view();
  if (page->parentWidget()) {
    const QRect frame = appkit::fromQtRect(page->window()->frameGeometry());
    origin += frame.topLeft();  // the bottom-left corner in the platform's coordinates
  }
  notice->setFrameOrigin(origin);
  notice->orderFront();
  notice->reloadWithText(text);
  std::weak_ptr<int> alive = alive_;
  notice->setCancelBlock([this, alive] {
    if (!alive.expired()) clearPendingDeletion();
  });
  coreDeleteTipsWindowController = std::move(notice);
  ++noticeSerial_;
  return *coreDeleteTipsWindowController;
}

void HLCoreActionSettingView::showTipsViewWithText(const std::string& text) {
  HLCoreDeleteTipsWindowController& notice = openNotice(text);
  std::weak_ptr<int> alive = alive_;
  const std::uint64_t serial = noticeSerial_;
  notice.setDeleteSureBlock([this, alive, serial](QWidget*) {
    if (!alive.expired()) closeNoticeLater(serial);
  });
}

void HLCoreActionSettingView::showDeleteConfirmation(const std::string& text) {
  HLCoreDeleteTipsWindowController& notice = openNotice(text);
  std::weak_ptr<int> alive = alive_;
  const std::uint64_t serial = noticeSerial_;
  notice.setDeleteSureBlock([this, alive, serial](QWidget*) {
    if (!alive.expired()) confirmDeletion(serial);
  });
}

void HLCoreActionSettingView::confirmDeletion(std::uint64_t notice) {
  if (deleteArr.empty()) {
    closeNoticeLater(notice);
    return;
  }
  bool refused = false;
  const auto confirmed = std::move(deleteArr);
  clearPendingDeletion();
  for (const auto& action : confirmed) {
    if (!deleteWithModel(*action)) refused = true;
  }
  // The list shows what the store holds: a refused row stays in view.
  dataSource();
  closeNoticeLater(notice, refused ? std::function<void()>([this] { showTipsViewWithText(L("actionDeleteError")); })
                                   : nullptr);
}

bool HLCoreActionSettingView::deleteWithModel(const HLActionModel& action) {
  ns::systemLog("-----删除");
  // Every value is bound: a name or address holding quotes or SQL matches only itself.
  return TVK_ModelSqlite::deleteWhere(HLActionModel::classObject(), "name IS ? AND type = ? AND url IS ?",
                                      {action.name, ns::Number::withLongLong(action.type), action.url});
}

void HLCoreActionSettingView::closeNoticeLater(std::uint64_t notice, std::function<void()> then) {
  std::weak_ptr<int> alive = alive_;
  dispatch::mainQueue().async([this, alive, notice, then = std::move(then)] {
    if (alive.expired()) return;
    if (coreDeleteTipsWindowController && noticeSerial_ == notice) {
      coreDeleteTipsWindowController->close();
      coreDeleteTipsWindowController.reset();
    }
    if (then) then();
  });
}
