#include "HLWorldTranslationTextView.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QWindow>
#include <chrono>
#include <map>
#include <mutex>

#include "HLChangeLanguage.h"
#include "HLWorldTranslationTextWindow.h"
#include "SettingsKeys.h"
#include "WordTranslationNames.h"
#include "appkit/event_hook.h"
#include "appkit/pasteboard.h"
#include "dispatch/main_queue.h"
#include "foundation/notification_center.h"
#include "foundation/log.h"
#include "foundation/user_defaults.h"

namespace {

constexpr auto kHideDelay = std::chrono::seconds(5);
const QColor kLinkColor(26, 174, 255);  // 0x1AAEFF

QString localized(const char* key) { return QString::fromStdString(HLChangeLanguage::localizedString(key)); }

// The system font of `points` platform points (one point a logical pixel).
QFont systemFont(int points) {
  QFont font;
  font.setPixelSize(points);
  return font;
}

// The whole content of the text view becomes `text`, as plain text, centred.
void setContent(QTextEdit* view, const std::string& text) {
  view->setPlainText(QString::fromStdString(text));
  QTextCursor cursor(view->document());
  cursor.select(QTextCursor::Document);
  QTextBlockFormat format;
  format.setAlignment(Qt::AlignHCenter);
  cursor.mergeBlockFormat(format);
}

}  // namespace

HLWorldTranslationTextView::HLWorldTranslationTextView()
    : appkit::ViewController("HLWorldTranslationTextView"),
      alive_(std::make_shared<HLWorldTranslationTextView*>(this)) {
  static std::once_flag once;
  std::call_once(once, [] { appkit::registerViewClass<HLWorldTranslationButton>("HLWorldTranslationButton"); });
  outlet("translationTextView", &translationTextView);
  outlet("originTextextView", &originTextextView);
  outlet("originCopyBtn", &originCopyView_);
  outlet("translationBtn", &translationView_);
  outlet("translationSettingBtn", &settingView_);
  action("closeBtnClick:", [this](QWidget* sender) { closeBtnClick(sender); });
}

HLWorldTranslationTextView::~HLWorldTranslationTextView() {
  alive_.reset();
  closeWindowWithTimercancle();
}

// What the platform's view set up at each drawing is set up once, when the view is loaded.
void HLWorldTranslationTextView::viewDidLoad() {
  // The view-based buttons carry no meta-object of their own: their class is checked here.
  originCopyBtn = dynamic_cast<HLWorldTranslationButton*>(originCopyView_);
  translationBtn = dynamic_cast<HLWorldTranslationButton*>(translationView_);
  translationSettingBtn = dynamic_cast<HLWorldTranslationButton*>(settingView_);
  if (!originCopyBtn || !translationBtn || !translationSettingBtn) {
    throw appkit::NibLoadError(
        "interface file HLWorldTranslationTextView.ui: the buttons are not HLWorldTranslationButton");
  }
  QWidget* v = view();
  // A white view, as the word-translation windows are.
  QPalette palette = v->palette();
  palette.setColor(QPalette::Window, Qt::white);
  v->setPalette(palette);
  originCopyBtn->setDefaultTitle(localized("recording_copy_TitleString"));
  translationBtn->setDefaultTitle(localized("recording_copy_TitleString"));
  translationSettingBtn->setDefaultTitle(localized("foundation_app_translationSetting_btnTitle"));
  struct Link {
    HLWorldTranslationButton* button;
    void (HLWorldTranslationTextView::*action)();
  };
  for (const Link& l : {Link{originCopyBtn, &HLWorldTranslationTextView::originCopyBtnClick},
                        Link{translationBtn, &HLWorldTranslationTextView::translationBtnClick},
                        Link{translationSettingBtn, &HLWorldTranslationTextView::translationSettingBtnClick}}) {
    l.button->setIsHandCursor(true);
    l.button->setDefaultFont(systemFont(16));
    l.button->setDefaultTitleColor(kLinkColor);
    l.button->setTextUnderLineStyle(1);
    l.button->setTarget(v);
    auto action = l.action;
    l.button->setAction([this, action](HLViewButton*) { (this->*action)(); });
  }
  for (QTextEdit* text : {originTextextView, translationTextView}) {
    text->setAcceptRichText(false);
    text->setFont(systemFont(16));
    setContent(text, text->toPlainText().toStdString());
  }
  // The tracking rectangle over the view's bounds.
  tracking_ = std::make_unique<appkit::EventHook>(v, appkit::whenEnteredOrLeft([this] { mouseEntered(); },
                                                                               [this] { mouseExited(); }));
}

void HLWorldTranslationTextView::translateSelection(const std::string& text) {
  view();
  setContent(originTextextView, text);
  // No text, nothing to translate: no request, and the pending hides are left as they are.
  if (text.empty()) return;
  ns::debugLog(text);
  translationWithText(text);
}

void HLWorldTranslationTextView::translationWithText(const std::string& text) {
  const std::string target = getWithKey(settings::kWordTargetTranslationValue);
  if (target.empty()) return;
  closeWindowWithTimercancle();  // no hide while the request runs
  std::string source = getWithKey(settings::kWordOriginalTranslationValue);
  ns::debugLog(source);
  if (source.empty()) source = sourceLanguageForText(text);

  std::weak_ptr<HLWorldTranslationTextView*> weak = alive_;
  auto answered = [weak](const std::optional<std::string>& translation) {
    // On the main queue. The user's clipboard is not touched: the text came from the selection.
    auto self = weak.lock();
    if (!self) return;
    HLWorldTranslationTextView& view = **self;
    setContent(view.translationTextView, translation.value_or(std::string(wordtranslation::kFailureText)));
    view.closeWindowWithTimer();
  };
  if (!translator) {
    // No service to ask: answered as a failed request, on the main queue.
    dispatch::mainQueue().async([answered] { answered(std::nullopt); });
    return;
  }
  translator(text, source, target, answered);
}

std::string HLWorldTranslationTextView::getWithKey(const std::string& key) {
  auto value = ns::UserDefaults::standardUserDefaults().stringForKey(key);
  return value ? value->utf8() : std::string();
}

void HLWorldTranslationTextView::originCopyBtnClick() {
  const std::string text = originTextextView->toPlainText().toStdString();
  if (text.empty()) return;
  dispatch::mainQueue().async([text] {
    // The desktop's clipboard holds one content: setting the text replaces everything it held.
    appkit::Pasteboard::general()->setString(text, appkit::kPasteboardTypeString);
  });
}

void HLWorldTranslationTextView::translationBtnClick() {
  const std::string text = translationTextView->toPlainText().toStdString();
  if (text.empty()) return;
  dispatch::mainQueue().async([text] {
    appkit::Pasteboard::general()->setString(text, appkit::kPasteboardTypeString);
  });
}

void HLWorldTranslationTextView::translationSettingBtnClick() {
  ns::NotificationCenter::defaultCenter().postNotificationName(settings::kTranslationSettingNotification);
  // The application's first window: the oldest one that still exists (the window list is in
  // the order the windows were made).
  QWidget* first = nullptr;
  const auto widgets = QApplication::topLevelWidgets();
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    for (QWidget* w : widgets) {
      if (w->windowHandle() == window) first = w;
    }
    if (first) break;
  }
  if (first) {
    first->show();
    first->raise();
  }
  if (QWidget* own = view()->window()) own->close();
}

void HLWorldTranslationTextView::closeBtnClick(QWidget*) {
  for (auto* w : HLWorldTranslationTextWindow::windows()) w->orderOut();
}

void HLWorldTranslationTextView::closeWindows() { closeBtnClick(nullptr); }

void HLWorldTranslationTextView::closeWindowWithTimer() {
  // Hides that ran or were cancelled are dropped from the list on the way.
  std::erase_if(pendingHides_, [](const dispatch::DelayedWork& w) { return !w.isPending(); });
  std::weak_ptr<HLWorldTranslationTextView*> weak = alive_;
  pendingHides_.push_back(dispatch::asyncAfter(dispatch::mainQueue(), kHideDelay, [weak] {
    if (auto self = weak.lock()) (*self)->closeWindows();
  }));
}

void HLWorldTranslationTextView::closeWindowWithTimercancle() {
  for (auto& hide : pendingHides_) hide.cancel();
  pendingHides_.clear();
}

void HLWorldTranslationTextView::mouseEntered() { closeWindowWithTimercancle(); }

void HLWorldTranslationTextView::mouseExited() { closeWindowWithTimer(); }

std::string HLWorldTranslationTextView::sourceLanguageForText(const std::string& text) {
  // The writing system of most of the letters decides; kana among Chinese characters is
  // Japanese, and Latin letters with Vietnamese tone marks are Vietnamese.
  std::map<QChar::Script, int> letters;
  bool kana = false, vietnamese = false;
  const QString s = QString::fromStdString(text);
  for (char32_t c : s.toUcs4()) {
    if (!QChar::isLetter(c)) continue;
    const QChar::Script script = QChar::script(c);
    ++letters[script];
    kana = kana || script == QChar::Script_Hiragana || script == QChar::Script_Katakana;
    vietnamese = vietnamese || (c >= 0x1EA0 && c <= 0x1EF9) || c == 0x01A0 || c == 0x01A1 || c == 0x01AF ||
                 c == 0x01B0 || c == 0x0110 || c == 0x0111;
  }
  if (letters.empty()) return {};
  QChar::Script best = letters.begin()->first;
  for (const auto& [script, count] : letters) {
    if (count > letters[best]) best = script;
  }
  switch (best) {
    case QChar::Script_Han: return kana ? "ja" : "cn";
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana: return "ja";
    case QChar::Script_Hangul: return "ko";
    case QChar::Script_Latin: return vietnamese ? "vi" : "en";
    case QChar::Script_Cyrillic: return "ru";
    case QChar::Script_Arabic: return "ar";
    case QChar::Script_Thai: return "th";
    case QChar::Script_Greek: return "el";
    case QChar::Script_Hebrew: return "he";
    case QChar::Script_Devanagari: return "hi";
    default: return {};
  }
}
