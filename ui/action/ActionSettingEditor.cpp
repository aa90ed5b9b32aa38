#include "HLCoreActionSettingView.h"

#include <QApplication>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <algorithm>
#include <functional>

#include "ActionSettingShared.h"
#include "HLChangeLanguage.h"
#include "HLTextField.h"
#include "dispatch/delayed.h"
#include "dispatch/main_queue.h"
#include "foundation/log.h"
#include "store/TVK_ModelSqlite.h"

using namespace action_setting;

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

void HLCoreActionSettingView::controlTextDidChange(const ns::Notification&) {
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
void HLCoreActionSettingView::applicationBtnClick(QWidget*) {
  chooseType(HLActionModel::TypeApplication, applicationBtn);
}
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
  ns::debugLog("------nameStr " + nameStr);

  // Names are unique across all types. The name is a bound value, never part of the clause.
  const auto& cls = HLActionModel::classObject();
  if (!TVK_ModelSqlite::queryWhere(cls, "name = ?", {ns::str(nameStr)}).empty()) {
    showTipsViewWithText(L("actionRepeatTips"));
    return;
  }

  // An application is the one chosen with the browse button, whose name the field shows.
  const std::string target =
      actionType == HLActionModel::TypeApplication ? chosenApplication_.id : actionDetailTF->text().toStdString();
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

  // Listed only once the store has taken it: the list (reloaded from the store after this) never
  // shows an action that is not saved.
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
    // The path is the user's (and the error's text names it): both only at debug level.
    ns::systemLog("Error creating bookmark: error " + (error ? std::to_string(error->code()) : std::string("?")));
    ns::debugLog("Error creating bookmark for URL (" + url.absoluteString() +
                 "): " + (error ? error->localizedDescription() : std::string()));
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
  resetTitleColorLater(deleteBtn, 200, &HLCoreActionSettingView::deleteBtnCancel);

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
  keyboardOpener_ = page->window()->focusWidget();
  if (page->parentWidget()) {
    const QRect frame = appkit::fromQtRect(page->window()->frameGeometry());
    origin += frame.topLeft();  // the bottom-left corner in the platform's coordinates
  }
  notice->setFrameOrigin(origin);
  notice->orderFront();
  // Opened from the page's window while it has the keyboard, the notice takes the keyboard, so
  // Tab, Space and Enter reach its buttons; it takes nothing from another program.
  if (page->window()->isActiveWindow()) notice->window()->activateWindow();
  notice->reloadWithText(text);
  std::weak_ptr<int> alive = alive_;
  QPointer<QWidget> noticeWindow = notice->window();
  notice->setCancelBlock([this, alive, noticeWindow] {
    if (alive.expired()) return;
    clearPendingDeletion();
    // Closed already: the keyboard is the notice's when nothing else took it meanwhile.
    QWidget* active = QApplication::activeWindow();
    if (!active || active == noticeWindow) returnKeyboard();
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
  // Space or Enter on a notice that deletes must not delete at once.
  notice.cancelBtn->setFocus(Qt::OtherFocusReason);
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
  closeNoticeLater(notice,
                   refused ? std::function<void()>([this] { showTipsViewWithText(L("actionDeleteError")); }) : nullptr);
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
      const bool hadKeyboard = coreDeleteTipsWindowController->window()->isActiveWindow();
      coreDeleteTipsWindowController->close();
      coreDeleteTipsWindowController.reset();
      if (hadKeyboard) returnKeyboard();
    }
    if (then) then();
  });
}

void HLCoreActionSettingView::returnKeyboard() {
  QWidget* window = view()->window();
  auto takesKeyboard = [window](QWidget* w) {
    return w->window() == window && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus);
  };
  // The control that had the keyboard when the notice opened; when it no longer takes it (the
  // delete button of a list just emptied), the closest control of the page before it on the Tab
  // round; when it is gone (the row just deleted), the closest one from the delete button on.
  QWidget* target = keyboardOpener_ && takesKeyboard(keyboardOpener_) ? keyboardOpener_.data() : nullptr;
  QWidget* start = keyboardOpener_ ? keyboardOpener_.data() : deleteBtn;
  for (QWidget* w = start; !target && w;) {
    if (view()->isAncestorOf(w) && takesKeyboard(w)) target = w;
    w = w->previousInFocusChain();
    if (w == start) break;
  }
  keyboardOpener_ = nullptr;
  if (target) target->setFocus(Qt::OtherFocusReason);
  window->activateWindow();
}
