/*
 * Runs the language page. viewDidLoad calls initialize once, and again on every show; initialize
 * re-reads both language lists, restyles the page and retitles every button from the user
 * defaults. The five language buttons open popover pickers through openPicker, whose callback
 * stores the chosen id and name under its Choice's keys and retitles that Choice's buttons. The
 * dictation language and the voice-translation source share one pair of settings, so one picker
 * sets both buttons. The two switches each flip one stored bool, and the two swaps exchange a
 * pair's stored ids and names; every write goes through saveString.
 */
#include "HLCoreLanguageSettingView.h"

#include <QEvent>
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "HLChangeLanguage.h"
#include "HLKeyboardFocus.h"
#include "HLSelectedLanguageViewController.h"
#include "SettingsKeys.h"
#include "appkit/event_hook.h"
#include "appkit/workspace.h"
#include "foundation/ascii.h"
#include "foundation/log.h"
#include "foundation/user_defaults.h"

namespace {

// Looks the key up in the interface language's strings and converts the result for Qt.
QString text(const char* key) { return QString::fromStdString(HLChangeLanguage::localizedString(key)); }

// Any value that is not a string, including a missing one, reads as empty, so callers treat unset
// and empty settings alike.
std::string stringOf(const ns::Id& value) {
  if (auto s = ns::cast<ns::String>(value)) return s->utf8();
  return {};
}

// The leading integer of a text as the platform reads it: white space skipped, an optional sign,
// the decimal digits that follow; 0 when there are none.
long long intValue(const std::string& s) {
  // Examples: " +42x" gives 42, "-7" gives -7, and "zh_cn" or "" gives 0. Digits stop being added
  // once the value reaches 100000000000, so "12345678901234" gives 123456789012 and the sum cannot
  // overflow.
  std::size_t i = 0;
  while (i < s.size() && ns::ascii::isSpace(s[i])) ++i;
  bool negative = false;
  // A '+' is consumed but leaves the sign positive; only '-' negates.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long long v = 0;
  while (i < s.size() && ns::ascii::isDigit(s[i]) && v < 100000000000LL) v = v * 10 + (s[i++] - '0');
  return negative ? -v : v;
}

// The two list files of an interface language.
std::pair<const char*, const char*> listFiles(const std::string& language) {
  // Any other language, including the empty text used when no interface language is set, gets the
  // English pair.
  if (language == "zh-Hans") return {"Chinese", "Chinese_foreign"};
  if (language == "zh-HK") return {"ChineseTraditional", "ChineseTraditional_foreign"};
  if (language == "ja") return {"Japanese", "Japanese_foreign"};
  return {"English", "English_foreign"};
}

std::vector<ns::Ref<HLLanguageModel>> entriesOf(const ns::Ref<HLPLLanguageModel>& model) {
  std::vector<ns::Ref<HLLanguageModel>> out;
  // A missing model or language array gives an empty list. Items of another type are skipped, and
  // a missing id or name becomes an empty string.
  if (!model || !model->language) return out;
  for (std::size_t i = 0; i < model->language->count(); ++i) {
    auto item = ns::cast<HLPLLanguageItemModel>(model->language->objectAtIndex(i));
    if (!item) continue;
    out.push_back(HLLanguageModel::withIdName(item->id ? item->id->utf8() : "", item->name ? item->name->utf8() : ""));
  }
  return out;
}

void styleLanguageButton(QPushButton* button) {
  // The border radius matches the section backgrounds set in initialize.
  button->setStyleSheet(
      "QPushButton { color: white; background: transparent; border: 1px solid white; border-radius: 14px; }");
  keyboard_focus::makeFocusable(button);
}

}  // namespace

// What a picker writes and retitles on a choice.
struct HLCoreLanguageSettingView::Choice {
  // The settings key for the chosen id, the key for its display name, the buttons retitled with
  // that name (never empty; openPicker reads the first), and whether to log the chosen id.
  const char* valueKey;
  const char* stringKey;
  std::vector<QPushButton*> buttons;
  bool logWordTarget = false;
};

HLCoreLanguageSettingView::HLCoreLanguageSettingView() : appkit::ViewController("HLCoreLanguageSettingView") {
  // Two of the outlets below, dictationSymbolBtn and worldTranslationSwitchBtn, are of this class.
  HLMainCustomButton::registerViewClass();
  outlet("viewTitleTF", &viewTitleTF);
  outlet("viewDetailTF", &viewDetailTF);
  outlet("translationBgView", &translationBgView);
  outlet("worldTranslationBgView", &worldTranslationBgView);
  outlet("dictationBgView", &dictationBgView);
  outlet("dictationBtn", &dictationBtn);
  outlet("translationBtn", &translationBtn);
  outlet("worldTranslationBtn", &worldTranslationBtn);
  outlet("dictationSymbolTF", &dictationSymbolTF);
  outlet("dictationSymbolBtn", &dictationSymbolBtn);
  outlet("dictationLanguageBtn", &dictationLanguageBtn);
  outlet("dictationLanguage", &dictationLanguage);
  outlet("TranslationOriginalLanguageBtn", &TranslationOriginalLanguageBtn);
  outlet("translationTargetLanguageBtn", &translationTargetLanguageBtn);
  outlet("worldTranslationStateTF", &worldTranslationStateTF);
  outlet("worldTranslationSwitchBtn", &worldTranslationSwitchBtn);
  outlet("worldTranslationOriginalLanguageBtn", &worldTranslationOriginalLanguageBtn);
  outlet("worldTranslationTargetLanguageBtn", &worldTranslationTargetLanguageBtn);
  outlet("translationChangeToBtn", &translationChangeToBtn);
  outlet("worldTranslationChangeToBtn", &worldTranslationChangeToBtn);
  // The switch and swap actions ignore their sender; the pickers need it as the popover's anchor.
  action("dictationSymbolBtnClick:", [this](QWidget*) { dictationSymbolBtnClick(); });
  action("dictationLanguageSelect:", [this](QWidget* s) { dictationLanguageSelect(s); });
  action("translationOriginalLanguageSelect:", [this](QWidget* s) { translationOriginalLanguageSelect(s); });
  action("translationTargetLanguageSelect:", [this](QWidget* s) { translationTargetLanguageSelect(s); });
  action("worldTranslationOriginalLanguageBtnClick:",
         [this](QWidget* s) { worldTranslationOriginalLanguageBtnClick(s); });
  action("worldTranslationTargetLanguageBtnClick:", [this](QWidget* s) { worldTranslationTargetLanguageBtnClick(s); });
  action("worldTranslationSwitchBtnClick:", [this](QWidget*) { worldTranslationSwitchBtnClick(); });
  action("translationChangeToBtn:", [this](QWidget*) { translationChangeToBtnAction(); });
  action("worldTranslationChangeToBtn:", [this](QWidget*) { worldTranslationChangeToBtnAction(); });
}

HLCoreLanguageSettingView::~HLCoreLanguageSettingView() = default;

// ---- Settings -----------------------------------------------------------------------------------

void HLCoreLanguageSettingView::saveString(const ns::Id& value, const std::string& key) {
  // Each write is synchronized at once, so a swap performs four separate synchronized writes.
  auto& defaults = ns::UserDefaults::standardUserDefaults();
  defaults.setObject(value, key);
  defaults.synchronize();
}

ns::Id HLCoreLanguageSettingView::getWithKey(const std::string& key) const {
  return ns::UserDefaults::standardUserDefaults().objectForKey(key);
}

// An empty or non-string stored value counts as absent and yields the fallback.
std::string HLCoreLanguageSettingView::stringOr(const std::string& key, const char* fallback) const {
  std::string s = stringOf(getWithKey(key));
  return s.empty() ? fallback : s;
}

bool HLCoreLanguageSettingView::boolForKey(const std::string& key) const {
  return ns::UserDefaults::standardUserDefaults().boolForKey(key);
}

// ---- Set-up -------------------------------------------------------------------------------------

void HLCoreLanguageSettingView::viewDidLoad() {
  initialize();
  QWidget* v = view();
  // Re-running initialize on each show re-reads the list files and the settings, so changes made
  // elsewhere appear. The hook is parented to the view and goes away with it.
  new appkit::EventHook(v, appkit::whenShown([this] { initialize(); }), v);  // owned by the view
}

void HLCoreLanguageSettingView::loadLists() {
  // With no interface language set, value_or("") selects the English list files.
  const auto [domestic, foreign] = listFiles(HLChangeLanguage::userLanguage().value_or(""));
  // Both loads share one error slot, so the log line reports at most one error, or "(null)".
  ns::Ref<ns::Error> error;
  auto domesticModel = loadLanguageList(domestic, &error);
  auto foreignModel = loadLanguageList(foreign, &error);
  ns::systemLog("---languageArr---" + (error ? error->description() : std::string("(null)")) + " ------");
  // The lists are replaced wholesale; a picker that is already open keeps the copy it was given.
  languageArray_ = entriesOf(domesticModel);
  otherLanguageArray_ = entriesOf(foreignModel);
}

void HLCoreLanguageSettingView::initialize() {
  view();
  loadLists();

  viewTitleTF->setText(text("foundation_app_languageSetting_btnTitle"));
  viewDetailTF->setText(text("foundation_app_languageSetting_btnDetailTitle"));
  dictationLanguage->setText(text("foundation_app_language_dictationSymbolLanguageString"));
  dictationLanguage->hide();
  dictationBtn->setText(text("foundation_app_language_dictationString"));
  translationBtn->setText(text("foundation_app_language_translationString"));
  worldTranslationBtn->setText(text("foundation_app_language_worldTranslationString"));

  for (QWidget* bg : {dictationBgView, translationBgView, worldTranslationBgView}) {
    // A plain QWidget paints a style-sheet background only with WA_StyledBackground. The
    // #objectName selector keeps the style off the child widgets.
    bg->setAttribute(Qt::WA_StyledBackground);
    bg->setStyleSheet(
        QString("#%1 { background-color: rgba(255, 255, 255, 36); border-radius: 14px; }").arg(bg->objectName()));
  }
  for (QPushButton* b : {dictationLanguageBtn, TranslationOriginalLanguageBtn, translationTargetLanguageBtn,
                         worldTranslationOriginalLanguageBtn, worldTranslationTargetLanguageBtn})
    styleLanguageButton(b);
  // The section titles are drawn as buttons but do nothing: the keyboard passes them by.
  for (QPushButton* b : {dictationBtn, translationBtn, worldTranslationBtn}) b->setFocusPolicy(Qt::NoFocus);
  for (QPushButton* b : {translationChangeToBtn, worldTranslationChangeToBtn}) {
    keyboard_focus::makeFocusable(b);
    b->setAccessibleName(text("foundation_app_language_swapString"));
  }
  // The pickers' buttons show the language chosen; their section names what they choose.
  dictationLanguageBtn->setAccessibleDescription(dictationBtn->text());
  for (QPushButton* b : {TranslationOriginalLanguageBtn, translationTargetLanguageBtn})
    b->setAccessibleDescription(translationBtn->text());
  for (QPushButton* b : {worldTranslationOriginalLanguageBtn, worldTranslationTargetLanguageBtn})
    b->setAccessibleDescription(worldTranslationBtn->text());
  dictationSymbolBtn->setAccessibleName(text("foundation_app_language_dictationSymbolLanguageString"));
  worldTranslationSwitchBtn->setAccessibleName(worldTranslationBtn->text());

  // The switch image and sentence follow the stored bool; an unset key reads as off.
  const bool symbolOn = boolForKey(settings::kSymbolSwitchOn);
  dictationSymbolBtn->setImage(appkit::imageNamed(symbolOn ? "otherSetting_sel" : "otherSetting_nor"));
  dictationSymbolTF->setText(text(symbolOn ? "foundation_app_language_dictationSymbolString"
                                           : "foundation_app_language_dictationNoSymbolString"));

  // reloadDefault uses kWordOriginalDefaultFallback instead; the two differ only when no
  // word-translation source name is stored.
  applyTitles(kWordOriginalFallback);

  const bool wordOn = boolForKey(settings::kTransformWordSwitchOn);
  worldTranslationSwitchBtn->setImage(appkit::imageNamed(wordOn ? "otherSetting_sel" : "otherSetting_nor"));
  worldTranslationStateTF->setText(text(wordOn ? "foundation_app_language_worldTranslationSwitchOnString"
                                               : "foundation_app_language_worldTranslationSwitchOffString"));
}

void HLCoreLanguageSettingView::applyTitles(const char* wordOriginalFallback) {
  // The dictation name goes on two buttons because the voice-translation source is the dictation
  // language.
  const QString dictation = QString::fromStdString(stringOr(settings::kDictationString, kDictationFallback));
  dictationLanguageBtn->setText(dictation);
  TranslationOriginalLanguageBtn->setText(dictation);
  translationTargetLanguageBtn->setText(QString::fromStdString(stringOr(settings::kTranslationTargetString,
                                                                        kTargetFallback)));
  worldTranslationOriginalLanguageBtn->setText(QString::fromStdString(stringOr(settings::kWordOriginalTranslationString,
                                                                               wordOriginalFallback)));
  worldTranslationTargetLanguageBtn->setText(QString::fromStdString(stringOr(settings::kWordTargetTranslationString,
                                                                             kTargetFallback)));
}

void HLCoreLanguageSettingView::reloadDefault() {
  view();
  applyTitles(kWordOriginalDefaultFallback);
}

// ---- Switches -----------------------------------------------------------------------------------

void HLCoreLanguageSettingView::dictationSymbolBtnClick() {
  auto& defaults = ns::UserDefaults::standardUserDefaults();
  // The new state is !wasOn, so the image and text are chosen from wasOn reversed. For example,
  // wasOn false stores true and shows "otherSetting_sel" with the symbol text.
  const bool wasOn = defaults.boolForKey(settings::kSymbolSwitchOn);
  defaults.setBool(!wasOn, settings::kSymbolSwitchOn);
  defaults.synchronize();
  dictationSymbolBtn->setImage(appkit::imageNamed(wasOn ? "otherSetting_nor" : "otherSetting_sel"));
  dictationSymbolTF->setText(text(wasOn ? "foundation_app_language_dictationNoSymbolString"
                                        : "foundation_app_language_dictationSymbolString"));
}

void HLCoreLanguageSettingView::worldTranslationSwitchBtnClick() {
  auto& defaults = ns::UserDefaults::standardUserDefaults();
  const bool wasOn = defaults.boolForKey(settings::kTransformWordSwitchOn);
  defaults.setBool(!wasOn, settings::kTransformWordSwitchOn);
  defaults.synchronize();
  worldTranslationSwitchBtn->setImage(appkit::imageNamed(wasOn ? "otherSetting_nor" : "otherSetting_sel"));
  worldTranslationStateTF->setText(text(wasOn ? "foundation_app_language_worldTranslationSwitchOffString"
                                              : "foundation_app_language_worldTranslationSwitchOnString"));
}

// ---- Pickers ------------------------------------------------------------------------------------

std::vector<ns::Ref<HLLanguageModel>>& HLCoreLanguageSettingView::dictationList() {
  // The domestic list is used only when the stored country code is exactly "CN"; any other code,
  // or none, gives the foreign list. openPicker takes its list by value, so the picker gets a
  // copy.
  return stringOf(getWithKey(settings::kCountriesCode)) == "CN" ? languageArray_ : otherLanguageArray_;
}

void HLCoreLanguageSettingView::openPicker(QWidget* sender, const Choice& choice,
                                           std::vector<ns::Ref<HLLanguageModel>> list) {
  auto picker = std::make_unique<HLSelectedLanguageViewController>();
  picker->setListArray(list);
  // The keyboard starts on the language chosen: the stored value's row, else the row of the name
  // the button shows.
  const std::string value = stringOf(getWithKey(choice.valueKey));
  const std::string shown = choice.buttons.front()->text().toStdString();
  auto rowWhere = [&list](auto matches) {
    const auto found = std::find_if(list.begin(), list.end(), matches);
    return found == list.end() ? -1 : static_cast<int>(found - list.begin());
  };
  // Example: with no stored id and a button showing the name at index 3, the id search is skipped,
  // the name search finds 3, and the picker starts there. If neither search matches, it starts on
  // row 0.
  int current = value.empty() ? -1 : rowWhere([&](const auto& item) { return item->idText() == value; });
  if (current < 0) current = rowWhere([&](const auto& item) { return item->nameText() == shown; });
  picker->setCurrentRow(std::max(current, 0));
  // The picker has a fixed size of 180 by 200.
  picker->view()->setGeometry(0, 0, 180, 200);
  // The row is looked up in the list the picker shows: a rebuild of the page while it is open
  // replaces the page's lists, not this one.
  std::weak_ptr<bool> alive = alive_;
  picker->setSelectedBlock([this, alive, choice, list](const std::string& name, long long row) {
    // The callback does nothing once the page is destroyed, or when the row falls outside the
    // copied list.
    if (alive.expired() || row < 0 || row >= static_cast<long long>(list.size())) return;
    const auto& item = list[static_cast<std::size_t>(row)];
    for (QPushButton* b : choice.buttons) b->setText(QString::fromStdString(name));
    // An item without an id stores an empty string, which later reads as unset.
    saveString(item->id ? ns::Id(item->id) : ns::Id(ns::str("")), choice.valueKey);
    saveString(ns::str(name), choice.stringKey);
    ns::systemLog(item->description());
    // Only the word-translation target picker sets logWordTarget.
    if (choice.logWordTarget) ns::systemLog("取词翻译----" + item->idText());
  });
  // Without a presenter the picker is never shown and is destroyed when this function returns.
  if (!target_) return;
  target_->presentViewController(std::move(picker), view()->geometry(), sender, appkit::RectEdge::maxY,
                                 appkit::PopoverBehavior::transient);
}

void HLCoreLanguageSettingView::dictationLanguageSelect(QWidget* sender) {
  openPicker(
      sender,
      {settings::kDictationValue, settings::kDictationString, {dictationLanguageBtn, TranslationOriginalLanguageBtn}},
      dictationList());
}

// Both buttons edit the same dictation settings, so they open the same picker, which retitles
// both.
void HLCoreLanguageSettingView::translationOriginalLanguageSelect(QWidget* sender) { dictationLanguageSelect(sender); }

void HLCoreLanguageSettingView::translationTargetLanguageSelect(QWidget* sender) {
  // The voice-translation target always picks from the foreign list, whatever the country code.
  openPicker(sender,
             {settings::kTranslationTargetValue, settings::kTranslationTargetString, {translationTargetLanguageBtn}},
             otherLanguageArray_);
}

void HLCoreLanguageSettingView::worldTranslationOriginalLanguageBtnClick(QWidget* sender) {
  openPicker(sender,
             {settings::kWordOriginalTranslationValue,
              settings::kWordOriginalTranslationString,
              {worldTranslationOriginalLanguageBtn}},
             otherLanguageArray_);
}

void HLCoreLanguageSettingView::worldTranslationTargetLanguageBtnClick(QWidget* sender) {
  openPicker(sender,
             {settings::kWordTargetTranslationValue,
              settings::kWordTargetTranslationString,
              {worldTranslationTargetLanguageBtn},
              true},
             otherLanguageArray_);
}

// ---- Swaps --------------------------------------------------------------------------------------

void HLCoreLanguageSettingView::translationChangeToBtnAction() {
  std::string dv = stringOf(getWithKey(settings::kDictationValue));
  // Names fall back to the constant defaults, but ids stay empty when unset.
  std::string ds = stringOr(settings::kDictationString, kDictationFallback);
  std::string tv = stringOf(getWithKey(settings::kTranslationTargetValue));
  std::string ts = stringOr(settings::kTranslationTargetString, kTargetFallback);
  // With kIpLocation on, a side whose id has leading integer 0 (unset, "0", or text such as
  // "zh_cn") is replaced before the swap. The dictation side becomes id "0" with a Chinese name.
  // The target side becomes "zh_cn" with a Mandarin name. Both names are chosen by interface
  // language, with English names for any other language.
  if (boolForKey(settings::kIpLocation)) {
    const std::string language = HLChangeLanguage::userLanguage().value_or("");
    const char* chinese = "Chinese(Simplified)";
    const char* mandarin = "Mandarin(China)";
    if (language == "zh-Hans") chinese = "中文简体(中国)", mandarin = "普通话(中国)";
    else if (language == "zh-HK") chinese = "中文簡體(中國)", mandarin = "普通話(中國)";
    else if (language == "ja") chinese = "中国語の簡体", mandarin = "中国語の簡体";
    // Example: dv "" and tv "5" make dv "0" with the Chinese name, while tv stays; after the swap,
    // dictation holds "5" and the target holds "0".
    if (intValue(dv) == 0) {
      ns::systemLog("讯飞");
      dv = "0";
      ds = chinese;
    }
    if (intValue(tv) == 0) {
      tv = "zh_cn";
      ts = mandarin;
    }
  }
  // The writes are crosswise: the target pair becomes the dictation pair and the dictation pair
  // becomes the target pair.
  saveString(ns::str(tv), settings::kDictationValue);
  saveString(ns::str(ts), settings::kDictationString);
  saveString(ns::str(dv), settings::kTranslationTargetValue);
  saveString(ns::str(ds), settings::kTranslationTargetString);
  // Both buttons that show the dictation language take the new dictation name.
  dictationLanguageBtn->setText(QString::fromStdString(ts));
  TranslationOriginalLanguageBtn->setText(QString::fromStdString(ts));
  translationTargetLanguageBtn->setText(QString::fromStdString(ds));
}

void HLCoreLanguageSettingView::worldTranslationChangeToBtnAction() {
  // The word pair is swapped as stored, with no substitution of defaults; only the names fall
  // back.
  const std::string sv = stringOf(getWithKey(settings::kWordOriginalTranslationValue));
  const std::string ss = stringOr(settings::kWordOriginalTranslationString, kWordOriginalFallback);
  const std::string tv = stringOf(getWithKey(settings::kWordTargetTranslationValue));
  const std::string ts = stringOr(settings::kWordTargetTranslationString, kTargetFallback);
  saveString(ns::str(tv), settings::kWordOriginalTranslationValue);
  saveString(ns::str(ts), settings::kWordOriginalTranslationString);
  saveString(ns::str(sv), settings::kWordTargetTranslationValue);
  saveString(ns::str(ss), settings::kWordTargetTranslationString);
  worldTranslationOriginalLanguageBtn->setText(QString::fromStdString(ts));
  worldTranslationTargetLanguageBtn->setText(QString::fromStdString(ss));
}
