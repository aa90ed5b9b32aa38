/*
 * Runs the word-translation view: once loaded, it styles the labels, copy buttons and text panels
 * from the interface file, and translateSelection shows a text and sends it to the maker service
 * with languages read from the user defaults. Answer callbacks hold only a weak copy of alive_, so
 * an answer that arrives after the view is destroyed does nothing. A code-8000 answer is
 * entity-decoded and shown; any other answer shows the failure text. Every answer the live view
 * receives starts a five-second timer that hides all word-translation text windows; the pointer
 * entering cancels it and leaving restarts it. The copy buttons replace the general pasteboard
 * with a label's text one main-queue turn later.
 */
#include "HLCoreWorldTranslationView.h"

#include <QFont>
#include <QFontMetrics>
#include <chrono>
#include <limits>

#include "HLChangeLanguage.h"
#include "HLColor.h"
#include "HLCoreLogManager.h"
#include "HLWorldTranslationTextView.h"
#include "HLWorldTranslationTextWindow.h"
#include "SettingsKeys.h"
#include "TextEntities.h"
#include "WordTranslationNames.h"
#include "appkit/pasteboard.h"
#include "foundation/ascii.h"
#include "dispatch/main_queue.h"
#include "foundation/notification_center.h"
#include "foundation/log.h"
#include "foundation/user_defaults.h"

namespace {

constexpr int kMaximumLines = 4;
const QColor kOriginPanel(0xF6, 0xF6, 0xF6);
const QColor kTranslationPanel(0xFF, 0xF4, 0xEE);

// A missing or non-string default gives an empty string, which the callers treat as "not set".
std::string setting(const char* key) {
  auto value = ns::UserDefaults::standardUserDefaults().stringForKey(key);
  return value ? value->utf8() : std::string();
}

// At most `lines` lines of the label's font; the rest is cut off below.
void limitLines(QLabel* label, int lines) {
  label->setWordWrap(true);
  // Plain text, so markup in a selection or a translation is shown as typed and never rendered.
  label->setTextFormat(Qt::PlainText);
  const QMargins m = label->contentsMargins();
  label->setMaximumHeight(QFontMetrics(label->font()).lineSpacing() * lines + m.top() + m.bottom());
}

}  // namespace

HLCoreWorldTranslationView::HLCoreWorldTranslationView(QWidget* window)
    : appkit::ViewController("HLCoreWorldTranslationView"),
      window_(window),
      alive_(std::make_shared<HLCoreWorldTranslationView*>(this)) {
  // The custom view classes are registered before the outlets are bound, so the interface file can
  // build them when it is loaded.
  wordtranslation::registerViewClasses();
  outlet("worldTranslationTitleTF", &worldTranslationTitleTF);
  outlet("originTF", &originTF);
  outlet("languageBtn", &languageBtn);
  outlet("worldTranslationTF", &worldTranslationTF);
  outlet("originCopyBtn", &originCopyView_);
  outlet("worldTranslationCopyBtn", &translationCopyView_);
  outlet("originBox", &originBox_);
  outlet("translationBox", &translationBox_);
  action("languageBtnClick:", [this](QWidget* sender) { languageBtnClick(sender); });
}

HLCoreWorldTranslationView::~HLCoreWorldTranslationView() {
  // Reset first, so any weak copy still held by a queued answer or the timer fails to lock from
  // here on.
  alive_.reset();
  if (timer) timer->invalidate();
}

// What the platform's view set up at each drawing is set up once, when the view is loaded.
void HLCoreWorldTranslationView::viewDidLoad() {
  // The view-based buttons carry no meta-object of their own: their class is checked here.
  originCopyBtn = dynamic_cast<HLCoreCustomButton*>(originCopyView_);
  worldTranslationCopyBtn = dynamic_cast<HLCoreCustomButton*>(translationCopyView_);
  // If either copy button in the interface file is some other class, loading fails with this error
  // instead of continuing with a null button.
  if (!originCopyBtn || !worldTranslationCopyBtn) {
    throw appkit::NibLoadError(
        "interface file HLCoreWorldTranslationView.ui: the copy buttons are not HLCoreCustomButton");
  }
  limitLines(originTF, kMaximumLines);
  limitLines(worldTranslationTF, kMaximumLines);
  worldTranslationTitleTF->setTextFormat(Qt::PlainText);
  worldTranslationTitleTF->setText(
      QString::fromStdString(HLChangeLanguage::localizedString("foundation_app_language_worldTranslationString")));

  languageBtn->setTitle(
      QString::fromStdString(HLChangeLanguage::localizedString("foundation_app_languageSetting_Title")));
  languageBtn->setCornerRadius(20.0);
  languageBtn->setBackgroundNormalColor(colorWithRGB(0xFB9761));

  // The panels under the texts.
  originBox_->setStyleSheet(
      QString("#originBox { background-color: %1; border-radius: 8px; }").arg(kOriginPanel.name()));
  translationBox_->setStyleSheet(
      QString("#translationBox { background-color: %1; border-radius: 8px; }").arg(kTranslationPanel.name()));

  QFont font;
  font.setPixelSize(14);                     // the system font of 14 points: one point a logical pixel
  const QColor lightGray(0xAA, 0xAA, 0xAA);  // the platform's light grey: 2/3 white
  struct Copy {
    HLCoreCustomButton* button;
    void (HLCoreWorldTranslationView::*action)(QWidget*);
  };
  for (const Copy& c : {Copy{originCopyBtn, &HLCoreWorldTranslationView::originCopyBtnClick},
                        Copy{worldTranslationCopyBtn, &HLCoreWorldTranslationView::translationCopyBtnClick}}) {
    // No background: the panel under the button shows through.
    c.button->setIsHandCursor(true);
    c.button->setDefaultTitle(QString::fromStdString(HLChangeLanguage::localizedString("recording_copy_TitleString")));
    c.button->setTextAlignment(1);
    c.button->setDefaultFont(font);
    c.button->setTextUnderLineStyle(0);
    c.button->setDefaultTitleColor(lightGray);
    c.button->setSelectedTitleColor(QColor(Qt::black));
    c.button->setTarget(view());
    // The member pointer is copied out of c because c refers into the initializer list, which no
    // longer exists when a button is clicked.
    auto action = c.action;
    c.button->setAction([this, action](HLViewButton* sender) { (this->*action)(sender); });
  }
}

void HLCoreWorldTranslationView::translateSelection(const std::string& text) {
  // view() comes before the label is used, so the outlets are bound even when no one has shown the
  // view yet.
  view();
  originTF->setText(QString::fromStdString(text));
  // No text, nothing to translate: no request and no hide timer; the window stays until the
  // next trigger, the pointer leaving it, or its close button.
  if (text.empty()) return;
  ns::debugLog(text);
  pl_audioTranslationWithText(text);
}

void HLCoreWorldTranslationView::pl_audioTranslationWithText(const std::string& text) {
  ns::debugLog(text);
  std::string source = setting(settings::kWordOriginalTranslationValue);
  const std::string target = setting(settings::kWordTargetTranslationValue);
  ns::debugLog(source);
  ns::debugLog(target);
  // A source of "en_us" has no leading integer and would become 0; it is replaced by "3" before
  // being converted for the request.
  if (integerValue(source) == 0 && source == "en_us") source = "3";

  std::weak_ptr<HLCoreWorldTranslationView*> weak = alive_;
  auto answered = [weak](const wordtranslation::MakerAnswer& answer) {
    // On the main queue. The user's clipboard is not touched: the text came from the selection.
    auto self = weak.lock();
    if (!self) return;
    // The reference stays usable only while self is locked, that is, for the rest of this call.
    HLCoreWorldTranslationView& view = **self;
    if (answer.failed) {
      dispatch::mainQueue().async([weak] {
        if (auto s = weak.lock()) (*s)->worldTranslationTF->setText(QString::fromUtf8(wordtranslation::kFailureText));
      });
    } else {
      // Only an answer code of 8000 counts as translated; any other code shows the failure text,
      // even if the answer carries a text.
      const bool translated = answer.code == 8000;
      const std::string text = answer.translatedText.value_or(std::string());
      // The translation of the user's selection: the log file has its length, the debug log the text.
      const bool hasText = answer.translatedText.has_value();
      HLCoreLogManager::setLogWithLog(wordtranslation::kResultLogPrefix +
                                      (hasText ? std::to_string(text.size()) + " bytes" : std::string("(null)")));
      if (hasText) ns::debugLog(wordtranslation::kResultLogPrefix + text);
      // The text is copied into the step, so it outlives the answer object.
      dispatch::mainQueue().async([weak, translated, text] {
        if (!weak.lock()) return;
        if (!translated) {
          dispatch::mainQueue().async([weak] {
            if (auto s = weak.lock())
              (*s)->worldTranslationTF->setText(QString::fromUtf8(wordtranslation::kFailureText));
          });
          return;
        }
        // Example: "a &amp; b" is shown as "a & b".
        const std::string shown = displayText(text);
        ns::debugLog(shown);
        if (auto s = weak.lock()) (*s)->worldTranslationTF->setText(QString::fromStdString(shown));
      });
    }
    // Reached whether the answer failed or not, so every answer the live view receives restarts
    // the five-second hide.
    view.closeWindowWithTimer();
  };
  if (!translators.maker) {
    // No service to ask: answered as a failed request, on the main queue.
    dispatch::mainQueue().async([answered] { answered(wordtranslation::MakerAnswer{}); });
    return;
  }
  translators.maker(text, integerValue(source), integerValue(target), answered);
}

void HLCoreWorldTranslationView::translationWithText(const std::string& text) {
  auto stringOf = [](const ns::Id& value) {
    auto s = ns::cast<ns::String>(value);
    return s ? s->utf8() : std::string();
  };
  // A stored value that is not a string is read as empty: no target means the method returns
  // before any request is made.
  const std::string target = stringOf(getWithKey(settings::kWordTargetTranslationValue));
  if (target.empty()) return;
  std::string source = stringOf(getWithKey(settings::kWordOriginalTranslationValue));
  ns::debugLog(source);
  // Without a source setting, the language is guessed from the text's letters and may come back
  // empty.
  if (source.empty()) source = HLWorldTranslationTextView::sourceLanguageForText(text);

  std::weak_ptr<HLCoreWorldTranslationView*> weak = alive_;
  auto answered = [weak](const std::optional<std::string>& translation) {
    // On the main queue. The user's clipboard is not touched: the text came from the selection.
    auto self = weak.lock();
    if (!self) return;
    HLCoreWorldTranslationView& view = **self;
    // A missing translation shows the failure text in place of the translation.
    view.worldTranslationTF->setText(translation ? QString::fromStdString(*translation)
                                                 : QString::fromUtf8(wordtranslation::kFailureText));
    view.closeWindowWithTimer();
  };
  if (!translators.vendor) {
    dispatch::mainQueue().async([answered] { answered(std::nullopt); });
    return;
  }
  translators.vendor(text, source, target, answered);
}

ns::Id HLCoreWorldTranslationView::getWithKey(const std::string& key) {
  return ns::UserDefaults::standardUserDefaults().objectForKey(key);
}

void HLCoreWorldTranslationView::languageBtnClick(QWidget*) {
  ns::NotificationCenter::defaultCenter().postNotificationName(settings::kTranslationSettingNotification);
  // A word-translation text window is brought forward with its own orderFront; any other window is
  // shown and raised; with no window only the notification is posted.
  if (auto* w = dynamic_cast<HLWorldTranslationTextWindow*>(window_)) {
    w->orderFront();
  } else if (window_) {
    window_->show();
    window_->raise();
  }
}

void HLCoreWorldTranslationView::originCopyBtnClick(QWidget*) {
  // The label's text is read at click time; an empty label leaves the pasteboard untouched.
  const std::string text = originTF->text().toStdString();
  if (text.empty()) return;
  ns::debugLog(text);
  dispatch::mainQueue().async([text] {
    // The whole content is replaced by the text.
    appkit::Pasteboard::general()->setString(text, appkit::kPasteboardTypeString);
  });
}

void HLCoreWorldTranslationView::translationCopyBtnClick(QWidget*) {
  const std::string text = worldTranslationTF->text().toStdString();
  if (text.empty()) return;
  dispatch::mainQueue().async([text] {
    // The desktop's clipboard holds one content: setting the text replaces what it held.
    appkit::Pasteboard::general()->setString(text, appkit::kPasteboardTypeString);
    ns::debugLog(text);
  });
}

void HLCoreWorldTranslationView::mouseEntered() {
  // Dropping the timer, and not just invalidating it, lets the next mouseExited start a new one.
  if (timer) {
    timer->invalidate();
    timer.reset();
  }
}

void HLCoreWorldTranslationView::mouseExited() {
  // Starts a hide only when none is held, so leaving the view does not stack timers.
  if (!timer) closeWindowWithTimer();
}

void HLCoreWorldTranslationView::closeWindowWithTimer() {
  // The earlier timer is invalidated before it is replaced, so only the newest hide can fire.
  if (timer) timer->invalidate();
  std::weak_ptr<HLCoreWorldTranslationView*> weak = alive_;
  // The step locks the weak copy, so a timer that fires after the view is destroyed hides nothing.
  timer = std::make_unique<dispatch::Timer>(std::chrono::seconds(5), false, dispatch::mainQueue(), [weak] {
    if (auto self = weak.lock()) (*self)->closeWindows();
  });
}

void HLCoreWorldTranslationView::closeWindows() {
  // Hides every word-translation text window the class lists, not only the one holding this view.
  for (auto* w : HLWorldTranslationTextWindow::windows()) w->orderOut();
}

std::string HLCoreWorldTranslationView::displayText(std::string text) { return text_entities::decode(text); }

// Example: " -42px" skips the blank, reads the sign and then 4 and 2, stops at 'p', and returns
// -42; "abc" and "" return 0.
long long HLCoreWorldTranslationView::integerValue(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && ns::ascii::isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && ns::ascii::isDigit(text[i]); ++i) {
    // Once one more digit could pass the largest long long, the remaining digits are ignored, so
    // the value never overflows.
    if (value > (std::numeric_limits<long long>::max() - 9) / 10) break;  // saturates
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}
