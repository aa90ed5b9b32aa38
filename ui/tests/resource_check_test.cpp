// The application's resources checked against what the code and the windows rely on: every
// interface file loads and holds the outlets of its class with the right widget classes, every
// text key the code looks up is in all five string tables, every language-list file reads into its
// records, every deployment setting the code reads is registered in Defaults.plist, and every image
// the code or an interface file names loads.
//
// The keys and image names are found by reading the sources at test time, so a lookup added to the
// code is checked without being listed here.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QXmlStreamReader>
#include <fstream>
#include <map>
#include <optional>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "HLActionPageStyle.h"
#include "HLCoreCustomButton.h"
#include "HLLanguageModel.h"
#include "HLMainCustomButton.h"
#include "HLMainHeaderCustomView.h"
#include "HLSessionPopup.h"
#include "HLTitleView.h"
#include "HLUploadVersionClickView.h"
#include "HLWorldTranslationButton.h"
#include "appkit/application.h"
#include "appkit/nib.h"
#include "appkit/workspace.h"
#include "foundation/bundle.h"
#include "foundation/property_list.h"
#include "foundation/values.h"
#include "offscreen_environment.h"

namespace {

appkit::Application* gApp = nullptr;

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new OffscreenEnvironment<appkit::Application>(gApp, "ui_resource_check_tests", NORVO_RESOURCE_DIR));

const std::string kSourceDir = NORVO_SOURCE_DIR;
const std::vector<std::string> kLanguages = {"en", "id-ID", "ja", "zh-HK", "zh-Hans"};

// ---- Interface files --------------------------------------------------------------------------

// The widget classes that stand for the kinds of view the windows are built from.
constexpr const char* kTextField = "QLabel";
constexpr const char* kEntryField = "QLineEdit";  // a text field the user types into
constexpr const char* kButton = "QAbstractButton";
constexpr const char* kView = "QWidget";
constexpr const char* kImageView = "QLabel";
constexpr const char* kTableView = "QTableWidget";  // also its own scroll view
constexpr const char* kScrollView = "QFrame";
constexpr const char* kTextView = "QPlainTextEdit|QTextEdit";

struct Outlet {
  const char* name;
  const char* widgetClass;  // alternatives separated by "|"
};

struct InterfaceFile {
  const char* name;  // the class that owns the file, and the file's name
  std::vector<Outlet> outlets;
};

// Every interface file of the application with the outlets its class declares.
const std::vector<InterfaceFile>& interfaceFiles() {
  static const std::vector<InterfaceFile> files = {
      // Pop-ups of the voice sessions.
      {"HLCoreRecordingWindowController",
       {{"bgView", "HLCoreAlterBgView"},
        {"bgWhiteView", kView},
        {"recordingTitleTF", kTextField},
        {"recordingTF", kTextField}}},
      {"HLCoreRecordFailedWindowController",
       {{"recordingFailTitleTF", kTextField},
        {"recordingFailDetailTF", kTextField},
        {"recordingFailTextsPanel", kView},
        {"recordingFailTextsView", kTextView},
        {"recordingFailCopyBtn", "HLCoreCustomButton"},
        {"recordingFailCloseBtn", "HLCoreCustomButton"}}},
      {"HLCoreDictationResultWindowController",
       {{"dictationTitleTF", kTextField},
        {"dictationCopyBtn", "HLCoreCustomButton"},
        {"dictationTextView", kTextView},
        {"dictationScrTextView", kScrollView}}},
      {"HLCoreTranslationWindowController",
       {{"translationTitleTF", kTextField},
        {"originTextTF", kTextField},
        {"languageSettingBtn", "HLCustomButton"},
        {"translationTextTF", kTextField},
        {"originCopyBtn", "HLCoreCustomButton"},
        {"translationCopyBtn", "HLCoreCustomButton"}}},
      {"HLCoreAssistantSingleWindowController", {{"singleTitleTF", kTextField}, {"assistantResultTF", kTextField}}},
      {"HLCoreAssistantWindowController", {{"assistantTitleTF", kTextField}, {"assistantTableView", kTableView}}},
      {"HLCoreAssistantRightCell", {{"voiceTF", "HLVoiceTextField"}}},
      {"HLCoreAssistantLeftCell", {{"resultTF", "HLTextField"}}},
      {"HLAppAdaptWindowController", {{"detailLabelTF", kTextField}, {"bgView", kView}, {"closeBtn", kButton}}},
      // Word translation.
      {"HLWorldTranslationView", {{"bgView", kView}, {"bgImg", kImageView}}},
      {"HLCoreWorldTranslationView",
       {{"worldTranslationTitleTF", kTextField},
        {"originTF", kTextField},
        {"languageBtn", "HLCustomButton"},
        {"worldTranslationTF", kTextField},
        {"originCopyBtn", "HLCoreCustomButton"},
        {"worldTranslationCopyBtn", "HLCoreCustomButton"}}},
      {"HLCoreWorldTranslationWindowController",
       {{"worldTranslationTitleTF", kTextField},
        {"originTF", kTextField},
        {"worldTranslationTF", kTextField},
        {"languageBtn", "HLCustomButton"},
        {"originCopyBtn", "HLCoreCustomButton"},
        {"worldTranslationCopyBtn", "HLCoreCustomButton"}}},
      {"HLWorldTranslationTextView",
       {{"translationTextView", kTextView},
        {"originTextextView", kTextView},
        {"originCopyBtn", "HLWorldTranslationButton"},
        {"translationBtn", "HLWorldTranslationButton"},
        {"translationSettingBtn", "HLWorldTranslationButton"}}},
      // Action page.
      {"HLCoreActionSettingView",
       {{"viewTitleTF", kTextField},
        {"viewDetailTF", kTextField},
        {"actionBgView", kView},
        {"actionListBgView", kView},
        {"actionNameStringTF", kTextField},
        {"actionNameTF", kEntryField},
        {"actionDetailStringTF", kTextField},
        {"actionTypeStringTF", kTextField},
        {"addressBtn", kButton},
        {"applicationBtn", kButton},
        {"fileBtn", kButton},
        {"allSelectBtn", kButton},
        {"reverseSelectBtn", kButton},
        {"deleteBtn", kButton},
        {"noActionTipsTF", kTextField},
        {"actionListNameTF", kTextField},
        {"actionTableView", kTableView},
        {"addActionBtn", kButton},
        {"selectAppBtn", kButton},
        {"actionDetailTF", kEntryField}}},
      {"HLCoreActionHeaderCell",
       {{"headerBg", kView}, {"nameTF", kTextField}, {"typeTF", kTextField}, {"detailTF", kTextField}}},
      {"HLCoreActionCell",
       {{"selectStateImg", kImageView},
        {"actionNameTF", kTextField},
        {"actionType", kTextField},
        {"actionStringTF", kTextField},
        {"actionTextView", kTextView},
        {"actionScrTextView", kScrollView}}},
      {"HLCoreDeleteTipsWindowController",
       {{"tipsTitleTF", kTextField}, {"sureBtn", "HLCustomButton"}, {"cancelBtn", "HLCustomButton"}}},
      // Status-bar list and the windows it opens.
      {"HLFoundationListViewController", {{"listTableview", kTableView}}},
      {"HLFoundationListCell", {{"titleLab", kTextField}}},
      {"HLCoreVersionWindowController",
       {{"versionNameTF", kTextField},
        {"versionTF", kTextField},
        {"sureBtn", kButton},
        {"afterBtn", kButton},
        {"updateBtn", kButton}}},
      {"HLUpdateVersionView",
       {{"titleText", kTextField},
        {"versionText", kTextField},
        {"versionNameTF", kTextField},
        {"versionTF", kTextField},
        {"sureBtn", kButton},
        {"afterBtn", kButton},
        {"updateBtn", kButton},
        {"sureView", "HLUploadVersionClickView"},
        {"cancelView", "HLUploadVersionClickView"}}},
      {"HLCoreAboutWindowController",
       {{"bgImageView", kImageView}, {"versionLabelTF", kTextField}, {"aboutTitleTF", kTextField}}},
      {"HLCoreHelpWindowController", {}},  // its web view is never set from the file
      {"HLCorePrivatilyWindowController", {}},
      // Main window, its popovers and pages.
      {"HLCoreMainViewController",
       {{"headerView", "HLMainHeaderCustomView"},
        {"BgView", kView},
        {"bgImageView", kImageView},
        {"titleBarView", "HLTitleView"},
        {"titleTF", kTextField},
        {"appBtn", "HLMainCustomButton"},
        {"languageBtn", "HLMainCustomButton"},
        {"actionBtn", "HLMainCustomButton"},
        {"otherBtn", "HLMainCustomButton"},
        {"titleColorBtn", "HLMainCustomButton"},
        {"helpBtn", "HLMainCustomButton"},
        {"titleLanguageBtn", "HLMainCustomButton"}}},
      {"HLLanguageSettingsViewController", {{"languageTableView", kTableView}}},
      {"HLLanguageSettingCell", {{"nameTF", kTextField}, {"bgView", kView}}},
      {"HLTitleColorSettingViewController", {}},  // its buttons are told apart by their tags
      {"HLCoreHelpView", {}},
      {"HLCoreLanguageSettingView",
       {{"viewTitleTF", kTextField},
        {"viewDetailTF", kTextField},
        {"translationBgView", kView},
        {"worldTranslationBgView", kView},
        {"dictationBgView", kView},
        {"dictationBtn", kButton},
        {"translationBtn", kButton},
        {"worldTranslationBtn", kButton},
        {"dictationSymbolTF", kTextField},
        {"dictationSymbolBtn", "HLMainCustomButton"},
        {"dictationLanguageBtn", kButton},
        {"dictationLanguage", kTextField},
        {"TranslationOriginalLanguageBtn", kButton},
        {"translationTargetLanguageBtn", kButton},
        {"worldTranslationStateTF", kTextField},
        {"worldTranslationSwitchBtn", "HLMainCustomButton"},
        {"worldTranslationOriginalLanguageBtn", kButton},
        {"worldTranslationTargetLanguageBtn", kButton},
        {"translationChangeToBtn", kButton},
        {"worldTranslationChangeToBtn", kButton}}},
      // The pickers' tables scroll by themselves: the scroll view around the table is the table.
      {"HLSelectedLanguageViewController", {{"listTableView", kTableView}}},
      {"HLSelectedTitleManagerViewController", {{"listTableView", kTableView}}},
      {"HLSelectedLanguageCell", {{"name", kTextField}}},
      {"XFCoreOtherSetting",
       {{"viewTitltTF", kTextField},
        {"viewDetailTF", kTextField},
        {"bottomtileTF", kTextField},
        {"settingTableView", kTableView},
        {"settingScro", kScrollView}}},
      {"HLCoreOtherSettingCell",
       {{"nameTF", kTextField},
        {"switchBtn", "HLMainCustomButton"},
        {"offTF", kTextField},
        {"onTF", kTextField},
        {"deteilTF", kTextField}}},
      {"HLCoreOtherSettingShowCell", {{"showTitleNameStr", kTextField}, {"showDetailStr", kTextField}}},
      {"HLCoreOtherSettingSelectedListCell", {{"settingNameTF", kTextField}, {"settingSelectedBtn", kButton}}},
      {"HLAIAdaptView",
       {{"viewTitleTF", kTextField},
        {"viewDetailTitleTF", kTextField},
        {"updateBtn", kButton},
        {"appNumberTF", kTextField},
        {"appListTableView", kTableView},
        {"adaptScro", kScrollView}}},
      {"HLAIAdaptCell", {{"appIconImgView", kImageView}, {"appNameTF", kTextField}}},
      // The log window and the application's own window.
      {"HLLogWindowController", {{"logtextView", kTextView}}},
      {"MainMenu", {}},
  };
  return files;
}

// Actions that the interface files themselves connect.
struct FileAction {
  const char* file;
  const char* widget;
  const char* selector;
};
const FileAction kFileActions[] = {
    {"HLAppAdaptWindowController", "closeBtn", "sureBtnClick:"},
    {"HLCoreTranslationWindowController", "languageSettingBtn", "languageSettingBtnClick:"},
    {"HLCoreWorldTranslationView", "languageBtn", "languageBtnClick:"},
};

bool isA(QWidget* widget, const std::string& widgetClasses) {
  std::stringstream alternatives(widgetClasses);
  for (std::string widgetClass; std::getline(alternatives, widgetClass, '|');) {
    // The view-based buttons have no meta-object of their own.
    if (widgetClass == "HLCoreCustomButton" && dynamic_cast<HLCoreCustomButton*>(widget)) return true;
    if (widgetClass == "HLWorldTranslationButton" && dynamic_cast<HLWorldTranslationButton*>(widget)) return true;
    if (widgetClass == "HLUploadVersionClickView" && dynamic_cast<HLUploadVersionClickView*>(widget)) return true;
    if (widget->inherits(widgetClass.c_str())) return true;
  }
  return false;
}

// Every value of the `property` properties in an interface file.
std::vector<std::string> propertyValues(const QString& path, const QString& property) {
  std::vector<std::string> values;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return values;
  QXmlStreamReader xml(&file);
  bool inProperty = false;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement() && xml.name() == u"property") {
      inProperty = xml.attributes().value("name") == property;
    } else if (inProperty && xml.isStartElement() && (xml.name() == u"string" || xml.name() == u"number")) {
      values.push_back(xml.readElementText().toStdString());
      inProperty = false;
    } else if (xml.isEndElement() && xml.name() == u"property") {
      inProperty = false;
    }
  }
  return values;
}

QString sourceInterfaceFile(const std::string& name) {
  return QString::fromStdString(kSourceDir + "/resources/ui/" + name + ".ui");
}

// Loads an interface file as its class would, with the outlets of the table bound by name (and
// no-op handlers for the actions the file sends).
class InterfaceProbe : public appkit::NibOwner {
 public:
  explicit InterfaceProbe(const InterfaceFile& file) : NibOwner(file.name), widgets_(file.outlets.size(), nullptr) {
    for (std::size_t i = 0; i < file.outlets.size(); ++i) outlet(file.outlets[i].name, &widgets_[i]);
    for (const std::string& selector : propertyValues(sourceInterfaceFile(file.name), "action")) {
      action(selector, [](QWidget*) {});
    }
  }
  QWidget* load() { return loadRoot(); }
  QWidget* widget(std::size_t i) const { return widgets_[i]; }

 private:
  std::vector<QWidget*> widgets_;  // sized once: the outlets keep pointers into it
};

void registerWidgetClasses() {
  HLMainCustomButton::registerViewClass();
  HLMainHeaderCustomView::registerViewClass();
  HLTitleView::registerViewClass();
  session_popup::registerViewClasses();
  registerActionPageViewClasses();
  appkit::registerViewClass<HLWorldTranslationButton>("HLWorldTranslationButton");
  HLUploadVersionClickView::registerViewClass();
}

TEST(InterfaceFiles, EveryFileIsKnownAndInTheBundle) {
  std::set<std::string> described;
  for (const auto& file : interfaceFiles()) described.insert(file.name);
  std::set<std::string> present;
  QDirIterator it(QString::fromStdString(kSourceDir + "/resources/ui"), {"*.ui"}, QDir::Files);
  while (it.hasNext()) present.insert(QFileInfo(it.next()).completeBaseName().toStdString());
  for (const auto& name : present) {
    EXPECT_TRUE(described.count(name)) << name << ".ui belongs to no class whose outlets are checked here";
    EXPECT_TRUE(ns::Bundle::mainBundle().pathForResource(name, "ui", "ui")) << name << ".ui is not in the bundle";
  }
}

TEST(InterfaceFiles, LoadWithTheOutletsOfTheirClass) {
  registerWidgetClasses();
  for (const auto& file : interfaceFiles()) {
    SCOPED_TRACE(file.name);
    if (!QFile::exists(sourceInterfaceFile(file.name))) continue;  // a class that is not built yet
    InterfaceProbe probe(file);
    try {
      probe.load();
    } catch (const appkit::NibLoadError& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    for (std::size_t i = 0; i < file.outlets.size(); ++i) {
      QWidget* widget = probe.widget(i);
      ASSERT_NE(widget, nullptr);
      EXPECT_TRUE(isA(widget, file.outlets[i].widgetClass))
          << file.outlets[i].name << " is a " << widget->metaObject()->className() << ", not a "
          << file.outlets[i].widgetClass;
    }
  }
}

TEST(InterfaceFiles, ConnectTheirOwnActions) {
  for (const auto& a : kFileActions) {
    SCOPED_TRACE(std::string(a.file) + " " + a.widget);
    QFile file(sourceInterfaceFile(a.file));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    std::string selector;
    bool inWidget = false;
    while (!xml.atEnd()) {
      xml.readNext();
      if (xml.isStartElement() && xml.name() == u"widget")
        inWidget = xml.attributes().value("name") == QLatin1String(a.widget);
      if (inWidget && xml.isStartElement() && xml.name() == u"property" &&
          xml.attributes().value("name") == u"action") {
        xml.readNextStartElement();
        selector = xml.readElementText().toStdString();
        break;
      }
    }
    EXPECT_EQ(selector, a.selector);
  }
}

// ---- Sources ----------------------------------------------------------------------------------

struct SourceFile {
  std::string path;  // relative to the source tree
  std::string text;
};

// The program's own sources (not its tests or build tools) of the modules that show things.
const std::vector<SourceFile>& sources() {
  static const std::vector<SourceFile> files = [] {
    std::vector<SourceFile> out;
    for (const char* dir : {"core", "ui", "app"}) {
      QDirIterator it(QString::fromStdString(kSourceDir + "/" + dir), {"*.cpp", "*.h"}, QDir::Files,
                      QDirIterator::Subdirectories);
      while (it.hasNext()) {
        const std::string path = it.next().toStdString();
        const std::string relative = path.substr(kSourceDir.size() + 1);
        if (relative.find("/tests/") != std::string::npos || relative.find("/tools/") != std::string::npos) continue;
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        out.push_back({relative, text.str()});
      }
    }
    return out;
  }();
  return files;
}

std::vector<std::string> matches(const std::string& text, const std::regex& pattern, int group = 1) {
  std::vector<std::string> out;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) out.push_back((*it)[group]);
  return out;
}

// Lookups whose key is a fixed beginning joined with a part the code adds.
struct ComposedKeys {
  std::string prefix;
  std::optional<std::regex> parts;  // the added parts, as literals in the files of the same folder
  std::vector<std::string> extra;   // parts the code counts out instead of naming
};

const std::vector<ComposedKeys>& composedKeys() {
  static const std::vector<ComposedKeys> composed = {
      // The action page's texts go through its L("...") helper.
      {"foundation_app_actionSetting_", std::regex(R"(\bL\(\s*"([^"]+)\")"), {}},
      // The status-bar list's five rows.
      {"foundation_app_list_Title", std::nullopt, {"1", "2", "3", "4", "5"}},
  };
  return composed;
}

// Every key the code looks up, with a file that looks it up.
std::map<std::string, std::string> keysUsedInCode() {
  // A key literal anywhere: the families of the string tables' keys.
  static const std::regex family(
      R"re("((?:foundation_app|other_app|recording)_[A-Za-z0-9_]*[A-Za-z0-9]|network[A-Za-z0-9_]*String)"(?!\s*\+))re");
  // A literal handed straight to a lookup.
  static const std::regex direct(R"re(\b(?:text|localized|localizedString)\(\s*"([^"]*)"\s*\))re");
  // A key put together from a literal beginning.
  static const std::regex composition(R"re(localizedString\(\s*"([^"]*)"\s*\+)re");
  std::map<std::string, std::string> keys;
  for (const auto& file : sources()) {
    for (const auto& key : matches(file.text, family)) keys.emplace(key, file.path);
    for (const auto& key : matches(file.text, direct)) keys.emplace(key, file.path);
    for (const auto& prefix : matches(file.text, composition)) {
      bool known = false;
      for (const auto& c : composedKeys()) {
        if (c.prefix != prefix) continue;
        known = true;
        if (c.parts) {
          const auto folder = std::filesystem::path(file.path).parent_path();
          for (const auto& other : sources()) {
            if (std::filesystem::path(other.path).parent_path() != folder) continue;
            for (const auto& part : matches(other.text, *c.parts)) keys.emplace(prefix + part, other.path);
          }
        }
        for (const auto& part : c.extra) keys.emplace(prefix + part, file.path);
      }
      if (!known)
        ADD_FAILURE() << file.path << " puts keys together from \"" << prefix << "\" in a way not checked here";
    }
  }
  return keys;
}

std::map<std::string, std::string, std::less<>> readTable(const std::string& language, int* errorLine) {
  const std::string path = kSourceDir + "/resources/" + language + ".lproj/InfoPlist.strings";
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return ns::parseStringsTable(bytes.str(), errorLine);
}

TEST(StringTables, ParseAndHoldTheSameKeys) {
  std::map<std::string, std::map<std::string, std::string, std::less<>>> tables;
  for (const auto& language : kLanguages) {
    int errorLine = -1;
    tables[language] = readTable(language, &errorLine);
    EXPECT_EQ(errorLine, 0) << language << ".lproj/InfoPlist.strings does not parse";
    EXPECT_FALSE(tables[language].empty()) << language;
  }
  for (const auto& language : kLanguages) {
    for (const auto& [key, text] : tables["en"]) {
      EXPECT_TRUE(tables[language].count(key)) << language << " lacks \"" << key << "\"";
    }
    for (const auto& [key, text] : tables[language]) {
      EXPECT_TRUE(tables["en"].count(key)) << language << " has \"" << key << "\" that English lacks";
    }
  }
}

TEST(StringTables, HoldEveryKeyTheCodeLooksUp) {
  const auto keys = keysUsedInCode();
  // The scan finds lookups of every form the code uses.
  for (const char* key : {"foundation_app_otherSetting_searchTitle", "foundation_app_actionSetting_btnTitle",
                          "foundation_app_list_Title5", "recording_translation_TitleString", "networknolinkString",
                          "foundation_app_language_id", "other_app_versionUpdate"}) {
    EXPECT_TRUE(keys.count(key)) << "the scan of the sources misses \"" << key << "\"";
  }
  for (const auto& language : kLanguages) {
    int errorLine = -1;
    const auto table = readTable(language, &errorLine);
    for (const auto& [key, where] : keys) {
      EXPECT_TRUE(table.count(key)) << language << ".lproj/InfoPlist.strings lacks \"" << key << "\" (used in " << where
                                    << ")";
    }
  }
}

// ---- Language lists -----------------------------------------------------------------------------

TEST(LanguageLists, EveryFileReadsIntoItsRecords) {
  registerLanguageModelClasses();
  for (const char* name : {"Chinese", "Chinese_foreign", "ChineseTraditional", "ChineseTraditional_foreign", "English",
                           "English_foreign", "Japanese", "Japanese_foreign"}) {
    SCOPED_TRACE(name);
    ns::Ref<ns::Error> error;
    auto list = loadLanguageList(name, &error);
    ASSERT_TRUE(list) << (error ? error->localizedDescription() : std::string("no such file"));
    ASSERT_TRUE(list->language);
    EXPECT_GT(list->language->count(), 0u);
    std::set<std::string> ids;
    for (std::size_t i = 0; i < list->language->count(); ++i) {
      auto item = ns::cast<HLPLLanguageItemModel>(list->language->objectAtIndex(i));
      ASSERT_TRUE(item) << "entry " << i << " is not an item record";
      ASSERT_TRUE(item->id && item->name) << "entry " << i;
      EXPECT_FALSE(item->id->utf8().empty()) << "entry " << i;
      EXPECT_FALSE(item->name->utf8().empty()) << "entry " << i;
      EXPECT_TRUE(ids.insert(item->id->utf8()).second) << "id " << item->id->utf8() << " twice";
    }
  }
}

// ---- Registered settings ------------------------------------------------------------------------

// The deployment settings ("Norvo..." keys) are all registered with a value in Defaults.plist, so
// that a person setting up the application sees each of them there.
TEST(RegisteredSettings, HoldEveryDeploymentSettingTheCodeReads) {
  ns::Ref<ns::Error> error;
  auto registered = ns::cast<ns::Dictionary>(
      ns::PropertyListSerialization::propertyListWithContentsOfFile(kSourceDir + "/resources/Defaults.plist", &error));
  ASSERT_TRUE(registered) << (error ? error->localizedDescription() : std::string("not a dictionary"));
  static const std::regex setting(R"re("(Norvo[A-Z][A-Za-z0-9]*)")re");
  std::map<std::string, std::string> keys;
  for (const char* dir : {"core", "ui", "app", "services"}) {
    QDirIterator it(QString::fromStdString(kSourceDir + "/" + dir), {"*.cpp", "*.h"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const std::string path = it.next().toStdString();
      if (path.find("/tests/") != std::string::npos) continue;
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      for (const auto& key : matches(text.str(), setting)) keys.emplace(key, path.substr(kSourceDir.size() + 1));
    }
  }
  EXPECT_TRUE(keys.count("NorvoProductSiteBaseURL")) << "the scan of the sources misses the settings";
  for (const auto& [key, where] : keys) {
    EXPECT_TRUE(registered->objectForKey(key)) << "Defaults.plist lacks " << key << " (read in " << where << ")";
  }
}

// ---- Images -------------------------------------------------------------------------------------

// Every image name in the code and the interface files, with where it was found.
std::map<std::string, std::string> imagesNamed() {
  std::map<std::string, std::string> names;
  static const std::regex literal(R"re("([^"]+)")re");
  // Literals inside the image look-ups' parentheses (also the two sides of a choice).
  static const std::regex lookup(R"re(\b(?:imageNamed|iconNamed)\(([^;]*?)\)\s*[;,)])re");
  // The main window's tabs: normal and selected image.
  static const std::regex tab(R"re(setUpTab\(\s*\w+,\s*"([^"]+)",\s*"([^"]+)")re");
  for (const auto& file : sources()) {
    for (const auto& args : matches(file.text, lookup)) {
      for (const auto& name : matches(args, literal)) names.emplace(name, file.path);
    }
    for (int group : {1, 2}) {
      for (const auto& name : matches(file.text, tab, group)) names.emplace(name, file.path);
    }
  }
  for (const auto& file : interfaceFiles()) {
    for (const auto& name : propertyValues(sourceInterfaceFile(file.name), "imageName")) {
      names.emplace(name, std::string(file.name) + ".ui");
    }
  }
  // The background popover offers "bgImage-<tag>" for each of its buttons.
  for (const auto& tag : propertyValues(sourceInterfaceFile("HLTitleColorSettingViewController"), "tag")) {
    names.emplace("bgImage-" + tag, "HLTitleColorSettingViewController.ui");
  }
  return names;
}

TEST(Images, EveryNamedImageLoads) {
  const auto names = imagesNamed();
  for (const char* name : {"otherSetting_sel", "bar_icon", "ai_item", "ai_color_sel", "title_help", "bgImage-6"}) {
    EXPECT_TRUE(names.count(name)) << "the scan misses the image \"" << name << "\"";
  }
  for (const auto& [name, where] : names) {
    EXPECT_FALSE(appkit::imageNamed(name).isNull())
        << "image \"" << name << "\" (named in " << where << ") does not load";
  }
}

}  // namespace
