// The language page: its lists, its pickers, swaps and switches, and its rebuild in another
// interface language.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <utility>
#include <vector>
#include <optional>

#include "HLChangeLanguage.h"
#include "HLCoreLanguageSettingView.h"
#include "HLLanguageModel.h"
#include "HLSelectedLanguageViewController.h"
#include "SettingsKeys.h"
#include "appkit/application.h"
#include "dispatch/dispatch.h"
#include "foundation/bundle.h"
#include "foundation/file_manager.h"
#include "foundation/user_defaults.h"
#include "offscreen_environment.h"
#include "testing/TemporarySettings.h"

namespace {

appkit::Application* gApp = nullptr;

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new OffscreenEnvironment<appkit::Application>(gApp, "ui_language_tests", NORVO_RESOURCE_DIR));

// Keeps the picker the page asks for, as the main window does, and closes it on request.
class RecordingPresenter : public HLPopoverPresenter {
 public:
  // The presenter takes ownership of the controller and becomes its presenting controller, so the
  // picker's close() reaches dismissViewController below.
  void presentViewController(std::unique_ptr<HLPopoverViewController> controller, const QRect& rect, QWidget* ofView,
                             appkit::RectEdge edge, appkit::PopoverBehavior behavior) override {
    controller->setPresentingViewController(this);
    presented = std::move(controller);
    this->rect = rect;
    anchor = ofView;
    this->edge = edge;
    this->behavior = behavior;
  }
  void dismissViewController(HLPopoverViewController* controller) override {
    // Only the controller it holds counts; a dismissal asked for by any other controller is
    // ignored.
    if (controller == presented.get()) dismissed = true;
  }
  HLSelectedLanguageViewController* picker() const {
    // Null when the presented controller is not a language picker, for example a title list.
    return dynamic_cast<HLSelectedLanguageViewController*>(presented.get());
  }
  std::unique_ptr<HLPopoverViewController> presented;
  QRect rect;
  QWidget* anchor = nullptr;
  appkit::RectEdge edge = appkit::RectEdge::minX;
  appkit::PopoverBehavior behavior = appkit::PopoverBehavior::applicationDefined;
  bool dismissed = false;
};

// The page, with every settings write recorded in order.
class RecordingPage : public HLCoreLanguageSettingView {
 public:
  // The write is recorded, then passed on to the page's own saveString, so the setting is still
  // stored.
  void saveString(const ns::Id& value, const std::string& key) override {
    auto s = ns::cast<ns::String>(value);
    writes.emplace_back(key, s ? s->utf8() : std::string("<not text>"));
    HLCoreLanguageSettingView::saveString(value, key);
  }
  std::vector<std::pair<std::string, std::string>> writes;
};

using Writes = std::vector<std::pair<std::string, std::string>>;

std::string stored(const char* key) {
  auto s = ns::UserDefaults::standardUserDefaults().stringForKey(key);
  return s ? s->utf8() : std::string("<none>");
}
void store(const char* key, const char* value) { ns::UserDefaults::standardUserDefaults().setString(value, key); }

std::vector<std::string> names(const std::vector<ns::Ref<HLLanguageModel>>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e->nameText());
  return out;
}

class LanguagePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh temporary settings store for each test; it is reset in TearDown after the queue has
    // been drained.
    settings_.emplace();
    HLChangeLanguage::initUserLanguage();  // "id-ID"
  }
  void TearDown() override {
    // Work left on the main queue is run while the temporary settings still exist.
    dispatch::drainMainQueue();
    settings_.reset();
  }
  std::optional<TemporarySettings> settings_;
};

TEST(LanguageListFiles, EveryFileParsesIntoRecordsWithTheSettingsCodes) {
  const char* files[] = {"Chinese", "Chinese_foreign", "ChineseTraditional", "ChineseTraditional_foreign",
                         "English", "English_foreign", "Japanese",           "Japanese_foreign"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    ns::Ref<ns::Error> error;
    // error is filled in only when the mapping fails, and is shown in the assertion's message.
    auto list = loadLanguageList(file, &error);
    ASSERT_TRUE(list) << (error ? error->description() : "missing");
    ASSERT_TRUE(list->language);
    std::set<std::string> ids;
    bool someWithoutSubname = false;
    for (std::size_t i = 0; i < list->language->count(); ++i) {
      auto item = ns::cast<HLPLLanguageItemModel>(list->language->objectAtIndex(i));
      ASSERT_TRUE(item);
      ASSERT_TRUE(item->id && item->name);
      EXPECT_FALSE(item->name->utf8().empty());
      ids.insert(item->id->utf8());
      // At least one item in each file has no subname, which relies on the "Optional" marker on
      // that property.
      someWithoutSubname |= !item->subname;
    }
    EXPECT_TRUE(someWithoutSubname);
    const bool foreign = std::string(file).ends_with("_foreign");
    // Files ending in "_foreign" must hold exactly the first set of ids; the others must hold
    // exactly "zh_cn" and "en_us".
    const std::set<std::string> expected =
        foreign ? std::set<std::string>{"0", "2", "3", "18", "64"} : std::set<std::string>{"zh_cn", "en_us"};
    EXPECT_EQ(ids, expected);
  }
}

TEST(LanguageListFiles, AListThatDoesNotFitGivesNoRecord) {
  registerLanguageModelClasses();
  ns::Ref<ns::Error> error;
  // An item with an id but no name is refused, and the error is filled in.
  EXPECT_FALSE(datarecord::DataRecord::initWithString<HLPLLanguageModel>(R"({"language":[{"id":"3"}]})", &error));
  EXPECT_TRUE(error);
  EXPECT_FALSE(datarecord::DataRecord::initWithString<HLPLLanguageModel>("not json"));
  EXPECT_FALSE(loadLanguageList("NoSuchList"));
}

TEST_F(LanguagePageTest, EachPickerWritesItsTwoKeysInOrderAndRetitlesItsButtons) {
  RecordingPresenter presenter;
  RecordingPage page;
  page.setTarget(&presenter);
  QWidget content;  // the page placed in the main window's content area, below the header
  page.view()->setParent(&content);
  // The page sits 112 points down in its parent; the presenter must get exactly this frame as the
  // popover's rectangle.
  page.view()->setGeometry(0, 112, 760, 408);
  struct Case {
    const char* name;
    void (HLCoreLanguageSettingView::*open)(QWidget*);
    QPushButton* HLCoreLanguageSettingView::*button;
    const char* countries;  // nullptr: unset
    bool domestic;
    const char* valueKey;
    const char* stringKey;
    // The buttons that must show the chosen name afterwards: both dictation and voice-source
    // choices write the dictation keys and retitle both buttons.
    std::vector<QPushButton * HLCoreLanguageSettingView::*> retitled;
  };
  using V = HLCoreLanguageSettingView;
  // Which list a picker shows: with countries "CN", dictation and voice source show languageArray,
  // while dictation "vi", a voice source with no country, the voice target and both word pickers
  // show otherLanguageArray.
  const std::vector<Case> cases = {
      {"dictation CN",
       &V::dictationLanguageSelect,
       &V::dictationLanguageBtn,
       "CN",
       true,
       settings::kDictationValue,
       settings::kDictationString,
       {&V::dictationLanguageBtn, &V::TranslationOriginalLanguageBtn}},
      {"dictation vi",
       &V::dictationLanguageSelect,
       &V::dictationLanguageBtn,
       "vi",
       false,
       settings::kDictationValue,
       settings::kDictationString,
       {&V::dictationLanguageBtn, &V::TranslationOriginalLanguageBtn}},
      {"voice source, no country",
       &V::translationOriginalLanguageSelect,
       &V::TranslationOriginalLanguageBtn,
       nullptr,
       false,
       settings::kDictationValue,
       settings::kDictationString,
       {&V::dictationLanguageBtn, &V::TranslationOriginalLanguageBtn}},
      {"voice source CN",
       &V::translationOriginalLanguageSelect,
       &V::TranslationOriginalLanguageBtn,
       "CN",
       true,
       settings::kDictationValue,
       settings::kDictationString,
       {&V::dictationLanguageBtn, &V::TranslationOriginalLanguageBtn}},
      {"voice target CN",
       &V::translationTargetLanguageSelect,
       &V::translationTargetLanguageBtn,
       "CN",
       false,
       settings::kTranslationTargetValue,
       settings::kTranslationTargetString,
       {&V::translationTargetLanguageBtn}},
      {"word source",
       &V::worldTranslationOriginalLanguageBtnClick,
       &V::worldTranslationOriginalLanguageBtn,
       "CN",
       false,
       settings::kWordOriginalTranslationValue,
       settings::kWordOriginalTranslationString,
       {&V::worldTranslationOriginalLanguageBtn}},
      {"word target",
       &V::worldTranslationTargetLanguageBtnClick,
       &V::worldTranslationTargetLanguageBtn,
       "vi",
       false,
       settings::kWordTargetTranslationValue,
       settings::kWordTargetTranslationString,
       {&V::worldTranslationTargetLanguageBtn}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.countries) store(settings::kCountriesCode, c.countries);
    else ns::UserDefaults::standardUserDefaults().removeObjectForKey(settings::kCountriesCode);
    page.writes.clear();
    presenter.dismissed = false;
    (page.*c.open)(page.*c.button);
    HLSelectedLanguageViewController* picker = presenter.picker();
    ASSERT_TRUE(picker);
    EXPECT_EQ(presenter.anchor, page.*c.button);
    EXPECT_EQ(presenter.rect, QRect(0, 112, 760, 408));  // the page's frame
    EXPECT_EQ(presenter.edge, appkit::RectEdge::maxY);
    EXPECT_EQ(presenter.behavior, appkit::PopoverBehavior::transient);
    EXPECT_EQ(picker->view()->size(), QSize(180, 200));
    const auto& expectedList = c.domestic ? page.languageArray() : page.otherLanguageArray();
    ASSERT_EQ(names(picker->listArray()), names(expectedList));
    ASSERT_EQ(picker->listTableView->rowCount(), static_cast<int>(expectedList.size()));
    // The second row is chosen, so each list must hold at least two entries.
    const auto& chosen = expectedList[1];
    picker->shouldSelectRow(1);
    EXPECT_TRUE(presenter.dismissed);
    // Exactly two writes, the id under the value key first and then the name under the string key.
    EXPECT_EQ(page.writes, (Writes{{c.valueKey, chosen->idText()}, {c.stringKey, chosen->nameText()}}));
    EXPECT_EQ(stored(c.stringKey), chosen->nameText());
    for (auto b : c.retitled) EXPECT_EQ((page.*b)->text().toStdString(), chosen->nameText());
  }
}

// setListArray keeps a vector of the picker's own, so rebuilding the page's lists cannot change
// what an open picker chooses from.
TEST_F(LanguagePageTest, APickerChoosesFromTheListItShowedEvenAfterTheLongerListIsRebuilt) {
  RecordingPresenter presenter;
  RecordingPage page;
  page.setTarget(&presenter);
  page.view();  // English lists ("id-ID")
  page.worldTranslationTargetLanguageBtnClick(page.worldTranslationTargetLanguageBtn);
  HLSelectedLanguageViewController* picker = presenter.picker();
  ASSERT_TRUE(picker);
  // The interface language changes while the popover is open; the page rebuilds its lists.
  HLChangeLanguage::setUserLanguage("zh-Hans");
  page.reloadData();
  // The page's list is cut to one entry, yet row 4 below still picks from the longer list the
  // picker showed, in the language it was opened in.
  page.otherLanguageArray().resize(1);
  picker->shouldSelectRow(4);
  EXPECT_EQ(page.writes, (Writes{{settings::kWordTargetTranslationValue, "64"},
                                 {settings::kWordTargetTranslationString, "Vietnamese"}}));
  page.writes.clear();
  // A row outside the shown list writes nothing.
  page.translationTargetLanguageSelect(page.translationTargetLanguageBtn);
  // Row 99 is past the end: no block runs, so nothing is written, but the picker still closes.
  presenter.picker()->shouldSelectRow(99);
  EXPECT_TRUE(page.writes.empty());
  EXPECT_TRUE(presenter.dismissed);
}

TEST_F(LanguagePageTest, VoiceTranslationSwap) {
  struct Case {
    const char* name;
    const char* ipLocation;
    const char* language;
    std::vector<std::pair<const char*, const char*>> start;  // a missing key is left unset
    // The four writes the swap must make, in this order: dictation value, dictation string, target
    // value, target string.
    Writes written;
  };
  // With ipLocation "NO" the two pairs are simply exchanged. With "YES", a dictation "zh_cn" that
  // moves to the target is written as "0", and a target "0" that moves to dictation is written as
  // "zh_cn"; both get fixed names in the interface language, and any language other than these
  // gets the English names. For example, dictation zh_cn with target 3 ends as dictation 3 and
  // target 0, "Chinese(Simplified)".
  const std::vector<Case> cases = {
      {"off: exchanged unchanged, codes too",
       "NO",
       "en",
       {{"dictationValue", "zh_cn"},
        {"dictationString", "Mandarin(China)"},
        {"translationTargetValue", "3"},
        {"translationTargetString", "English"}},
       {{"dictationValue", "3"},
        {"dictationString", "English"},
        {"translationTargetValue", "zh_cn"},
        {"translationTargetString", "Mandarin(China)"}}},
      {"on: a code as dictation value becomes 0",
       "YES",
       "en",
       {{"dictationValue", "zh_cn"},
        {"dictationString", "Mandarin(China)"},
        {"translationTargetValue", "3"},
        {"translationTargetString", "English"}},
       {{"dictationValue", "3"},
        {"dictationString", "English"},
        {"translationTargetValue", "0"},
        {"translationTargetString", "Chinese(Simplified)"}}},
      {"on: target 0 becomes Mandarin",
       "YES",
       "zh-Hans",
       {{"dictationValue", "64"},
        {"dictationString", "越南语"},
        {"translationTargetValue", "0"},
        {"translationTargetString", "中文简体(中国)"}},
       {{"dictationValue", "zh_cn"},
        {"dictationString", "普通话(中国)"},
        {"translationTargetValue", "64"},
        {"translationTargetString", "越南语"}}},
      {"on, Japanese",
       "YES",
       "ja",
       {{"dictationValue", "0"},
        {"dictationString", "x"},
        {"translationTargetValue", "18"},
        {"translationTargetString", "日本語"}},
       {{"dictationValue", "18"},
        {"dictationString", "日本語"},
        {"translationTargetValue", "0"},
        {"translationTargetString", "中国語の簡体"}}},
      {"on, zh-HK",
       "YES",
       "zh-HK",
       {{"dictationValue", "zh_cn"},
        {"dictationString", "x"},
        {"translationTargetValue", "0"},
        {"translationTargetString", "y"}},
       {{"dictationValue", "zh_cn"},
        {"dictationString", "普通話(中國)"},
        {"translationTargetValue", "0"},
        {"translationTargetString", "中文簡體(中國)"}}},
      {"on, any other language: the English names",
       "YES",
       "id-ID",
       {{"dictationValue", "zh_cn"},
        {"dictationString", "x"},
        {"translationTargetValue", "0"},
        {"translationTargetString", "y"}},
       {{"dictationValue", "zh_cn"},
        {"dictationString", "Mandarin(China)"},
        {"translationTargetValue", "0"},
        {"translationTargetString", "Chinese(Simplified)"}}},
      {"missing keys: empty value, fixed title",
       "NO",
       "en",
       {{"dictationValue", "64"}},
       {{"dictationValue", ""},
        {"dictationString", "英语"},
        {"translationTargetValue", "64"},
        {"translationTargetString", "普通话(中国)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& defaults = ns::UserDefaults::standardUserDefaults();
    for (const char* k : {"dictationValue", "dictationString", "translationTargetValue", "translationTargetString"})
      defaults.removeObjectForKey(k);
    for (auto [k, v] : c.start) store(k, v);
    store(settings::kIpLocation, c.ipLocation);
    HLChangeLanguage::setUserLanguage(c.language);
    // A new page for each case, so it reads the case's settings and language when its view loads.
    RecordingPage page;
    page.view();
    page.translationChangeToBtnAction();
    EXPECT_EQ(page.writes, c.written);
    // The dictation and voice-source buttons both show the new dictation string, written[1]; the
    // target button shows written[3].
    EXPECT_EQ(page.dictationLanguageBtn->text().toStdString(), c.written[1].second);
    EXPECT_EQ(page.TranslationOriginalLanguageBtn->text().toStdString(), c.written[1].second);
    EXPECT_EQ(page.translationTargetLanguageBtn->text().toStdString(), c.written[3].second);
  }
}

TEST_F(LanguagePageTest, SwapsAppliedTwiceRestoreTheStart) {
  // "NO" makes each swap a plain exchange, so doing it twice must give back the start exactly.
  store(settings::kIpLocation, "NO");
  const std::vector<std::pair<const char*, const char*>> start = {{"dictationValue", "zh_cn"},
                                                                  {"dictationString", "Mandarin(China)"},
                                                                  {"translationTargetValue", "3"},
                                                                  {"translationTargetString", "English"},
                                                                  {"k_wordOriginalTranslationValue", "64"},
                                                                  {"wordOriginalTranslationString", "Vietnamese"},
                                                                  {"k_wordTargetTranslationValue", "3"},
                                                                  {"wordTargetTranslationString", "English(US)"}};
  for (auto [k, v] : start) store(k, v);
  RecordingPage page;
  page.view();
  // The word swap alone: the original takes the target's "3", and the target string becomes
  // "Vietnamese".
  page.worldTranslationChangeToBtnAction();
  EXPECT_EQ(stored("k_wordOriginalTranslationValue"), "3");
  EXPECT_EQ(stored("wordTargetTranslationString"), "Vietnamese");
  EXPECT_EQ(page.worldTranslationOriginalLanguageBtn->text(), "English(US)");
  EXPECT_EQ(page.worldTranslationTargetLanguageBtn->text(), "Vietnamese");
  page.worldTranslationChangeToBtnAction();
  page.translationChangeToBtnAction();
  page.translationChangeToBtnAction();
  for (auto [k, v] : start) EXPECT_EQ(stored(k), v) << k;
  EXPECT_EQ(page.worldTranslationOriginalLanguageBtn->text(), "Vietnamese");
  EXPECT_EQ(page.dictationLanguageBtn->text(), "Mandarin(China)");
  EXPECT_EQ(page.translationTargetLanguageBtn->text(), "English");
}

TEST_F(LanguagePageTest, SwitchesPressedTwiceRestoreTheSettingAndTheLook) {
  // The label texts below are the English ones.
  HLChangeLanguage::setUserLanguage("en");
  HLCoreLanguageSettingView page;
  page.view();
  auto& defaults = ns::UserDefaults::standardUserDefaults();
  struct Switch {
    const char* key;
    void (HLCoreLanguageSettingView::*press)();
    QLabel* label;
    const char* onText;
    const char* offText;
  };
  for (const Switch& s :
       {Switch{settings::kSymbolSwitchOn, &HLCoreLanguageSettingView::dictationSymbolBtnClick, page.dictationSymbolTF,
               "Punctuation on", "Punctuation off"},
        Switch{settings::kTransformWordSwitchOn, &HLCoreLanguageSettingView::worldTranslationSwitchBtnClick,
               page.worldTranslationStateTF, "Translate selected words: on", "Translate selected words: off"}}) {
    SCOPED_TRACE(s.key);
    // Fresh temporary settings, so both switches start off.
    EXPECT_EQ(s.label->text(), s.offText);
    (page.*s.press)();
    EXPECT_TRUE(defaults.boolForKey(s.key));
    EXPECT_EQ(s.label->text(), s.onText);
    (page.*s.press)();
    EXPECT_FALSE(defaults.boolForKey(s.key));
    EXPECT_EQ(s.label->text(), s.offText);
  }
}

TEST_F(LanguagePageTest, ALanguageChangeRebuildsThePageInTheNewLanguage) {
  HLCoreLanguageSettingView page;
  page.view();
  // otherLanguageArray is rebuilt from the lists for the interface language; "id-ID" falls back to
  // the English ones.
  EXPECT_EQ(names(page.otherLanguageArray()).back(), "Vietnamese");  // "id-ID" reads the English lists
  EXPECT_EQ(page.worldTranslationOriginalLanguageBtn->text(), "简体中文");
  EXPECT_EQ(page.dictationLanguageBtn->text(), "普通话(中国)");
  EXPECT_TRUE(page.dictationLanguage->isHidden());

  HLChangeLanguage::setUserLanguage("ja");
  // reloadData rebuilds both lists and every title in the new language.
  page.reloadData();
  EXPECT_EQ(names(page.otherLanguageArray()).back(), "ベトナム語");
  EXPECT_EQ(names(page.languageArray()).front(), "中国語の簡体");
  EXPECT_EQ(page.viewTitleTF->text().toStdString(),
            HLChangeLanguage::localizedString("foundation_app_languageSetting_btnTitle"));
  EXPECT_EQ(page.dictationBtn->text(), "音声入力");
  EXPECT_EQ(page.translationBtn->text(), "音声翻訳");

  // The core rewrites the default pairs, then asks the page to show them.
  store(settings::kDictationString, "日本語");
  store(settings::kWordTargetTranslationString, "英語(アメリカ)");
  // reloadDefault only reads the stored pairs again; it does not rebuild the lists.
  page.reloadDefault();
  EXPECT_EQ(page.dictationLanguageBtn->text(), "日本語");
  EXPECT_EQ(page.TranslationOriginalLanguageBtn->text(), "日本語");
  EXPECT_EQ(page.worldTranslationTargetLanguageBtn->text(), "英語(アメリカ)");
  EXPECT_EQ(page.worldTranslationOriginalLanguageBtn->text(), "简体中文(中国)");

  // Shown again (the tabs), the page reads the settings anew.
  store(settings::kTranslationTargetString, "英語(アメリカ)");
  page.view()->hide();
  // Showing the view again makes the page read the settings anew, so the target button follows the
  // value stored just above.
  page.view()->show();
  EXPECT_EQ(page.translationTargetLanguageBtn->text(), "英語(アメリカ)");
  page.view()->hide();

  HLChangeLanguage::setUserLanguage("zh-HK");
  page.reloadData();
  EXPECT_EQ(names(page.languageArray()).front(), "普通話(中國)");
  EXPECT_EQ(page.dictationBtn->text(), "聽寫");
}

TEST_F(LanguagePageTest, ATitleListMarksItsFirstRowAndScrollingNeverMarksTheLast) {
  RecordingPresenter presenter;
  auto owned = std::make_unique<HLSelectedTitleManagerViewController>();
  HLSelectedTitleManagerViewController* list = owned.get();
  // Three titles, so the last row is row 2 and a mark can go only on row 0 or 1.
  list->setListArray({"Google", "Baidu", "COCCOC"});
  std::vector<std::pair<std::string, long long>> chosen;
  list->setSelectedBlock([&](const std::string& title, long long row) { chosen.emplace_back(title, row); });
  // Once presented, the list's close() reaches the presenter, which sets dismissed.
  presenter.presentViewController(std::move(owned), {}, nullptr, appkit::RectEdge::maxY,
                                  appkit::PopoverBehavior::transient);
  // Loading the view builds the rows, marking row 0 because lastRow starts at 0.
  list->view();
  const QColor lightGray = QColor::fromRgbF(2.0 / 3, 2.0 / 3, 2.0 / 3);
  auto marks = [&] {
    std::vector<bool> out;
    for (int row = 0; row < 3; ++row) out.push_back(list->cellForRow(row)->backgroundColor() == lightGray);
    return out;
  };
  EXPECT_EQ(marks(), (std::vector<bool>{true, false, false}));
  // (40+32)/32 = 2, which is not below 3-1, so the mark stays on row 0.
  list->cellMove(40);  // would mark the last row
  EXPECT_EQ(list->lastRow, 0);
  // (10+32)/32 = 1: the mark moves to the second row.
  list->cellMove(10);
  EXPECT_EQ(list->lastRow, 1);
  EXPECT_EQ(marks(), (std::vector<bool>{false, true, false}));
  // 0 maps straight to row 0.
  list->cellMove(0);
  EXPECT_EQ(marks(), (std::vector<bool>{true, false, false}));
  // The block gets the title and the index, and the list closes.
  list->shouldSelectRow(2);
  EXPECT_EQ(chosen, (std::vector<std::pair<std::string, long long>>{{"COCCOC", 2}}));
  EXPECT_TRUE(presenter.dismissed);
}

TEST_F(LanguagePageTest, ScreenshotOfThePageAndAPicker) {
  HLChangeLanguage::setUserLanguage("en");
  store(settings::kDictationString, "Vietnamese");
  store(settings::kTranslationTargetString, "English");
  store(settings::kWordOriginalTranslationString, "Vietnamese");
  store(settings::kWordTargetTranslationString, "English(US)");
  ns::UserDefaults::standardUserDefaults().setBool(true, settings::kSymbolSwitchOn);
  RecordingPresenter presenter;
  HLCoreLanguageSettingView page;
  page.setTarget(&presenter);
  QWidget frame;
  frame.resize(760, 408);
  frame.setObjectName("frame");
  // A dark blue window background, so the page's translucent section fill shows up as lighter.
  frame.setStyleSheet("#frame { background-color: #2b3a67; }");
  QWidget* v = page.view();
  v->setParent(&frame);
  v->move(0, 0);
  frame.show();
  QApplication::processEvents();
  // Section backgrounds are white at alpha 0.14 over the window background.
  const QImage shot = frame.grab().toImage();
  const QColor inside = shot.pixelColor(page.translationBgView->geometry().topLeft() + QPoint(40, 4));
  // A red value above the window's 0x2b means the section's white fill has been blended in.
  EXPECT_GT(inside.red(), 0x2b);
  EXPECT_EQ(page.dictationLanguageBtn->text(), "Vietnamese");
  QDir().mkpath(NORVO_SCREENSHOT_DIR);
  EXPECT_TRUE(shot.save(QString(NORVO_SCREENSHOT_DIR) + "/language_page.png"));

  page.dictationLanguageSelect(page.dictationLanguageBtn);
  ASSERT_TRUE(presenter.picker());
  QWidget* list = presenter.picker()->view();
  list->show();
  HLSelectedLanguageCell* first = presenter.picker()->cellForRow(0);
  HLSelectedLanguageCell* second = presenter.picker()->cellForRow(1);
  // mouseExited on the first row comes first, so only the second row is blue.
  first->mouseExited();
  second->mouseEntered();
  QApplication::processEvents();
  EXPECT_EQ(second->flag(), 1);
  // (4,16) lies inside the 32-point row, away from its edges.
  EXPECT_EQ(second->view()->grab().toImage().pixelColor(4, 16), QColor(0x44, 0x82, 0xEF));
  EXPECT_EQ(second->view()->cursor().shape(), Qt::PointingHandCursor);
  second->mouseExited();
  EXPECT_EQ(second->flag(), 0);
  EXPECT_EQ(second->view()->grab().toImage().pixelColor(4, 16), QColor(Qt::white));
  EXPECT_EQ(second->view()->cursor().shape(), Qt::ArrowCursor);
  second->mouseEntered();
  QApplication::processEvents();
  first->mouseExited();  // the offscreen pointer rests over the first row
  const QImage listShot = list->grab().toImage();
  EXPECT_TRUE(listShot.save(QString(NORVO_SCREENSHOT_DIR) + "/language_picker.png"));
  // frame is destroyed before page and would otherwise delete the view the page still holds.
  v->setParent(nullptr);
}

}  // namespace

// ---- Members no path leans on, one table ----------------------------------------------------------

TEST_F(LanguagePageTest, EachPickerMemberExistsAndDoesWhatItIsFor) {
  const std::vector<std::string> titles = {"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9"};
  // A title list of ten rows in a popover three rows high, on screen.
  auto shownTitles = [&](RecordingPresenter& presenter) {
    auto owned = std::make_unique<HLSelectedTitleManagerViewController>();
    HLSelectedTitleManagerViewController* list = owned.get();
    list->setListArray(titles);
    presenter.presentViewController(std::move(owned), {}, nullptr, appkit::RectEdge::maxY,
                                    appkit::PopoverBehavior::transient);
    list->view()->resize(200, 3 * HLSelectedTitleManagerViewController::kRowHeight);
    list->view()->show();
    QApplication::processEvents();
    return list;
  };
  struct Row {
    const char* member;
    std::function<void()> check;
  };
  const Row rows[] = {
      {"cellMove: a list of languages hears its scrolling, and nothing follows from it",
       [&] {
         RecordingPresenter presenter;
         HLCoreLanguageSettingView page;
         page.setTarget(&presenter);
         page.view();
         page.dictationLanguageSelect(page.dictationLanguageBtn);
         HLSelectedLanguageViewController* picker = presenter.picker();
         ASSERT_TRUE(picker);
         int chosen = 0;
         picker->setSelectedBlock([&](const std::string&, long long) { ++chosen; });
         picker->view()->resize(200, 3 * HLSelectedLanguageViewController::kRowHeight);
         picker->view()->show();
         QApplication::processEvents();
         QScrollBar* bar = picker->listTableView->verticalScrollBar();
         // The scroll range goes past one row, so the same offset in a title list would move the
         // mark.
         ASSERT_GT(bar->maximum(), HLSelectedLanguageViewController::kRowHeight);
         bar->setValue(bar->maximum());
         // Called directly as well, in case the scroll bar's signal has already been handled.
         picker->cellMove(bar->maximum());
         EXPECT_EQ(picker->lastRow, 0);
         EXPECT_EQ(chosen, 0);
         // Scrolling neither chooses nor closes, and no cell turns grey.
         EXPECT_FALSE(presenter.dismissed);
         for (int row = 0; row < picker->numberOfRowsInTableView(); ++row)
           EXPECT_EQ(picker->cellForRow(row)->backgroundColor(), QColor(Qt::white)) << row;
       }},
      {"initialize: the title list's table set-up; its scrolling moves the mark",
       [&] {
         RecordingPresenter presenter;
         HLSelectedTitleManagerViewController* list = shownTitles(presenter);
         QTableWidget* table = list->listTableView;
         EXPECT_EQ(list->scrollView, table);
         EXPECT_EQ(table->selectionMode(), QAbstractItemView::SingleSelection);
         EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
         // makeChoosable gives the table strong focus, so the keyboard can choose rows too.
         EXPECT_EQ(table->focusPolicy(), Qt::StrongFocus);  // chosen from the keyboard too
         table->verticalScrollBar()->setValue(40);          // (40 + 32) / 32: the third row is marked
         EXPECT_EQ(list->lastRow, 2);
         std::vector<std::pair<std::string, long long>> chosen;
         list->setSelectedBlock([&](const std::string& title, long long row) { chosen.emplace_back(title, row); });
         // A real click on the viewport takes the cellClicked path to shouldSelectRow, handing
         // over row 3's title and index.
         QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                           table->visualRect(table->model()->index(3, 0)).center());
         EXPECT_EQ(chosen, (std::vector<std::pair<std::string, long long>>{{"t3", 3}}));
         EXPECT_TRUE(presenter.dismissed);
       }},
      {"selectedBlock: each list reads back the block it was given",
       [&] {
         HLSelectedLanguageViewController languages;
         HLSelectedTitleManagerViewController names;
         // No block is set until one is given.
         EXPECT_FALSE(languages.selectedBlock());
         EXPECT_FALSE(names.selectedBlock());
         std::vector<std::string> seen;
         auto block = [&](const std::string& text, long long row) { seen.push_back(text + std::to_string(row)); };
         languages.setSelectedBlock(block);
         names.setSelectedBlock(block);
         ASSERT_TRUE(languages.selectedBlock() && names.selectedBlock());
         languages.selectedBlock()("a", 1);
         names.setListArray({"Google", "Baidu"});
         names.view();
         // Row 1 of the names list gives "Baidu" and 1 to the block, so the entry reads "Baidu1".
         names.shouldSelectRow(1);
         names.selectedBlock()("b", 2);
         EXPECT_EQ(seen, (std::vector<std::string>{"a1", "Baidu1", "b2"}));
       }},
      {"selection look: the clicked row is selected; its cell's own fill covers the highlight",
       [&] {
         RecordingPresenter presenter;
         HLSelectedTitleManagerViewController* list = shownTitles(presenter);
         QTableWidget* table = list->listTableView;
         const QRect second = table->visualRect(table->model()->index(1, 0));
         QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, second.center());
         const QModelIndexList selected = table->selectionModel()->selectedRows();
         ASSERT_EQ(selected.size(), 1);
         EXPECT_EQ(selected.front().row(), 1);
         // The click left the pointer over the row; mouseExited puts back the cell's white fill
         // over the selection highlight.
         list->cellForRow(1)->mouseExited();  // the pointer gone: the cell is white again
         const QImage shot = table->viewport()->grab().toImage();
         EXPECT_EQ(shot.pixelColor(second.left() + 2, second.center().y()), QColor(Qt::white));
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.member);
    row.check();
    // Queued work from each row is run before the next one starts.
    dispatch::drainMainQueue();
  }
}
