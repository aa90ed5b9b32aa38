// The other-settings page: its four rows, the two switches, the search-engine list and launch at
// login through the desktop's autostart folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QMouseEvent>
#include <cstdlib>
#include <vector>
#include <optional>

#include "HLChangeLanguage.h"
#include "HLColor.h"
#include "SettingsKeys.h"
#include "XFCoreOtherSetting.h"
#include "appkit/application.h"
#include "appkit/workspace.h"
#include "dispatch/dispatch.h"
#include "foundation/file_manager.h"
#include "foundation/user_defaults.h"
#include "offscreen_environment.h"
#include "system/login_item.h"
#include "testing/TemporarySettings.h"
#include "user_click.h"

namespace {

// Handed to the offscreen environment together with the test name and the resource folder; the
// tests below never read it themselves.
appkit::Application* gApp = nullptr;

// Registering the environment in a namespace-scope initializer makes gtest set it up once before
// the first test and tear it down after the last one; gtest owns the new object from then on.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new OffscreenEnvironment<appkit::Application>(gApp, "ui_other_setting_tests", NORVO_RESOURCE_DIR));

// Shorthand for the standard user defaults that the page reads and writes; the tests seed keys
// through it and check what the page stored.
ns::UserDefaults& defaults() { return ns::UserDefaults::standardUserDefaults(); }

// Each test gets its own TemporarySettings; dir_ keeps its path, and the launch-at-login tests
// look for the autostart folder under it.
class OtherSettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings live in an optional so that TearDown can end them at a chosen point, after the
    // main queue has been drained.
    settings_.emplace();
    dir_ = settings_->path();
    // Pinned to English because the tests compare shown titles such as "Other Settings" with
    // English strings.
    HLChangeLanguage::setUserLanguage("en");
  }
  void TearDown() override {
    // Work the page queued on the main queue runs here, while this test's settings still exist,
    // not after they are gone.
    dispatch::drainMainQueue();
    settings_.reset();
  }
  std::optional<TemporarySettings> settings_;
  std::string dir_;
};

// A null first pixmap never matches, so a switch with no image fails the check rather than
// equalling another null image; the comparison is pixel by pixel through QImage.
bool sameImage(const QPixmap& a, const QPixmap& b) { return !a.isNull() && a.toImage() == b.toImage(); }

// "On" means the selected switch image, and both the on label and the off label drawn in kOnColor.
bool looksOn(const HLCoreOtherSettingCell& cell) {
  return sameImage(cell.switchBtn->image(), appkit::imageNamed("otherSetting_sel")) &&
         cell.onTF->palette().color(QPalette::WindowText) == colorWithRGB(XFCoreOtherSetting::kOnColor) &&
         cell.offTF->palette().color(QPalette::WindowText) == colorWithRGB(XFCoreOtherSetting::kOnColor);
}
// "Off" is the mirror case: the normal switch image, with both labels drawn in kOffColor.
bool looksOff(const HLCoreOtherSettingCell& cell) {
  return sameImage(cell.switchBtn->image(), appkit::imageNamed("otherSetting_nor")) &&
         cell.onTF->palette().color(QPalette::WindowText) == colorWithRGB(XFCoreOtherSetting::kOffColor) &&
         cell.offTF->palette().color(QPalette::WindowText) == colorWithRGB(XFCoreOtherSetting::kOffColor);
}

// Records what the page asks to present.
class RecordingPresenter : public HLPopoverPresenter {
 public:
  // Takes ownership of the controller and makes itself the presenting controller, so a later
  // dismissal comes back to dismissViewController. It keeps the rect, anchor, edge and behavior
  // for the assertions; nothing is shown on screen.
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
    // Only the controller that was presented last counts; dismissing any other controller leaves
    // the flag unset.
    if (controller == presented.get()) dismissed = true;
  }
  std::unique_ptr<HLPopoverViewController> presented;
  QRect rect;
  QWidget* anchor = nullptr;
  // Optional, so that "never presented" can be told apart from any real edge or behavior value.
  std::optional<appkit::RectEdge> edge;
  std::optional<appkit::PopoverBehavior> behavior;
  bool dismissed = false;
};

}  // namespace

TEST_F(OtherSettingTest, RowsShowTheCurrentValues) {
  struct Case {
    const char* name;
    std::optional<std::string> serial, engine;
    std::string shownSerial, shownEngine;
  };
  // "<b>" in the serial shows that it is displayed literally. A missing key and an empty string
  // both give an empty serial and the engine "Google".
  const Case cases[] = {
      {"both set", "NV2-0001<b>", "Baidu", "NV2-0001<b>", "Baidu"},
      {"missing", std::nullopt, std::nullopt, "", "Google"},
      {"empty", "", "", "", "Google"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All the cases share one fixture, so both keys are cleared first and each case starts from
    // its own values only.
    defaults().removeObjectForKey(settings::kMouseSerialNumber);
    defaults().removeObjectForKey(settings::kSearchEngineString);
    if (c.serial) defaults().setString(*c.serial, settings::kMouseSerialNumber);
    if (c.engine) defaults().setString(*c.engine, settings::kSearchEngineString);
    XFCoreOtherSetting page;
    // view() builds the widgets; the rows and buttons checked below exist only after this call.
    page.view();
    EXPECT_EQ(page.settingTableView->rowCount(), 4);
    for (int row = 0; row < 4; ++row) EXPECT_EQ(page.settingTableView->rowHeight(row), 75);
    EXPECT_EQ(page.showCell()->showDetailStr->text().toStdString(), c.shownSerial);
    // Plain text, so the "<b>" in the first case is shown as characters instead of being read as
    // bold markup.
    EXPECT_EQ(page.showCell()->showDetailStr->textFormat(), Qt::PlainText);
    // The search button is the same button as the selection button of the list row, not a separate
    // widget.
    EXPECT_EQ(page.searchBtn, page.listCell()->settingSelectedBtn);
    EXPECT_EQ(page.searchBtn->text().toStdString(), c.shownEngine);
    EXPECT_EQ(page.viewTitltTF->text(), "Other Settings");
    EXPECT_EQ(page.switchCell(0)->nameTF->text(), "Check for updates automatically");
    EXPECT_EQ(page.switchCell(1)->nameTF->text(), "Start at login");
    EXPECT_EQ(page.showCell()->showTitleNameStr->text(), "Mouse serial number");
    EXPECT_EQ(page.listCell()->settingNameTF->text(), "Search engine");
  }
}

TEST_F(OtherSettingTest, VersionLineAndHiddenDetailOfTheLoginRow) {
  XFCoreOtherSetting page;
  page.view();
  const QString version = page.switchCell(0)->deteilTF->text();
  // The prefix is "Version" followed by the full-width colon U+FF1A, not an ASCII colon.
  EXPECT_TRUE(version.startsWith(QString::fromUtf8("Version\uFF1A"))) << version.toStdString();
  // Only the update row shows a detail line; the same field is hidden on the login row.
  EXPECT_FALSE(page.switchCell(0)->deteilTF->isHidden());
  EXPECT_TRUE(page.switchCell(1)->deteilTF->isHidden());
}

TEST_F(OtherSettingTest, ReloadAndShowPickUpChangedSettings) {
  defaults().setString("OLD-1", settings::kMouseSerialNumber);
  XFCoreOtherSetting page;
  QWidget* v = page.view();
  defaults().setString("NEW-2", settings::kMouseSerialNumber);
  EXPECT_EQ(page.showCell()->showDetailStr->text(), "OLD-1");  // nothing reads settings on its own
  // An explicit reload re-reads the serial number.
  page.reloadTableView();
  EXPECT_EQ(page.showCell()->showDetailStr->text(), "NEW-2");

  defaults().setString("COCCOC", settings::kSearchEngineString);
  defaults().setBool(true, settings::kUpdateSwitchOn);
  // Showing the view re-reads the search engine and the update switch; the view is hidden again
  // afterwards.
  v->show();
  EXPECT_EQ(page.searchBtn->text(), "COCCOC");
  EXPECT_TRUE(looksOn(*page.switchCell(0)));
  v->hide();
}

TEST_F(OtherSettingTest, SwitchesPressedTwiceRestoreValueAndLook) {
  struct Case {
    int row;
    const char* key;
  };
  for (const Case c : {Case{0, settings::kUpdateSwitchOn}, Case{1, settings::kLaunchAtLoginSwitchOn}}) {
    SCOPED_TRACE(c.key);
    XFCoreOtherSetting page;
    page.view();
    HLCoreOtherSettingCell& cell = *page.switchCell(c.row);
    // This relies on the fresh settings leaving both keys unset, so each switch starts off.
    ASSERT_FALSE(defaults().boolForKey(c.key));
    EXPECT_TRUE(looksOff(cell));
    userClick(cell.switchBtn);
    EXPECT_TRUE(defaults().boolForKey(c.key));
    EXPECT_TRUE(looksOn(cell));
    userClick(cell.switchBtn);
    EXPECT_FALSE(defaults().boolForKey(c.key));
    EXPECT_TRUE(looksOff(cell));
  }
}

TEST_F(OtherSettingTest, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
  XFCoreOtherSetting page;
  page.view();
  // The entry is expected in the autostart folder under the temporary settings path.
  const std::string entry = dir_ + "/autostart/com.pellor.Norvohelper.desktop";
  userClick(page.switchCell(1)->switchBtn);
  EXPECT_TRUE(QFile::exists(QString::fromStdString(entry)));
  EXPECT_TRUE(sys::isLoginItemEnabled(settings::kLoginItemIdentifier));
  // The desktop's list of startup programs shows the product's name and what it does.
  QFile file(QString::fromStdString(entry));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(file.readAll());
  // The newlines on both sides make this match a whole "Name" line, not part of another key.
  EXPECT_TRUE(text.contains("\nName=Norvo\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("\nComment=Dictation, voice translation and a voice assistant")) << text.toStdString();
  userClick(page.switchCell(1)->switchBtn);
  // The second click removes the file and clears the stored switch.
  EXPECT_FALSE(QFile::exists(QString::fromStdString(entry)));
  EXPECT_FALSE(defaults().boolForKey(settings::kLaunchAtLoginSwitchOn));
}

TEST_F(OtherSettingTest, FailedLoginRegistrationKeepsTheOldValue) {
  for (bool before : {false, true}) {
    SCOPED_TRACE(before);
    defaults().setBool(before, settings::kLaunchAtLoginSwitchOn);
    XFCoreOtherSetting page;
    page.view();
    std::vector<bool> asked;
    // The hook records each request and reports failure. The page should ask exactly once, for the
    // opposite of the stored value, and then keep both the stored value and the look of the
    // switch.
    page.setLoginItemEnabled = [&](bool enabled) {
      asked.push_back(enabled);
      return false;
    };
    userClick(page.switchCell(1)->switchBtn);
    EXPECT_EQ(asked, std::vector<bool>{!before});
    EXPECT_EQ(defaults().boolForKey(settings::kLaunchAtLoginSwitchOn), before);
    EXPECT_TRUE(before ? looksOn(*page.switchCell(1)) : looksOff(*page.switchCell(1)));
  }
  // A page whose autostart folder cannot be written behaves the same with the real entry.
  const std::string blocker = dir_ + "/autostart";
  // A plain file named "autostart" stops the folder from being created, so the real registration
  // fails.
  ASSERT_TRUE(QFile(QString::fromStdString(blocker)).open(QIODevice::WriteOnly));  // a file, not a folder
  defaults().setBool(false, settings::kLaunchAtLoginSwitchOn);
  XFCoreOtherSetting page;
  page.view();
  userClick(page.switchCell(1)->switchBtn);
  EXPECT_FALSE(defaults().boolForKey(settings::kLaunchAtLoginSwitchOn));
}

TEST_F(OtherSettingTest, SearchEngineListStoresTheChoice) {
  defaults().setString("Google", settings::kSearchEngineString);
  RecordingPresenter presenter;
  XFCoreOtherSetting page;
  page.setTarget(&presenter);
  // The page sits 112 points down in a parent widget, as it does below the header of the main
  // window.
  QWidget content;  // the page placed in the main window's content area, below the header
  page.view()->setParent(&content);
  page.view()->setGeometry(0, 112, 760, 408);
  page.searchBtn->click();
  auto* list = dynamic_cast<HLSelectedTitleManagerViewController*>(presenter.presented.get());
  ASSERT_NE(list, nullptr);
  // The list holds the three engines in this fixed order; the index given to shouldSelectRow below
  // refers to it.
  EXPECT_EQ(list->listArray(), (std::vector<std::string>{"Google", "COCCOC", "Baidu"}));
  EXPECT_EQ(list->view()->size(), QSize(120, 120));
  EXPECT_EQ(presenter.anchor, page.searchBtn);
  // The presenter gets the page's frame in its parent's coordinates, not the button's rectangle.
  EXPECT_EQ(presenter.rect, QRect(0, 112, 760, 408));  // the page's frame
  EXPECT_EQ(presenter.edge, appkit::RectEdge::maxY);
  EXPECT_EQ(presenter.behavior, appkit::PopoverBehavior::transient);
  // The shared title picker: the first row marked when it opens.
  QDir().mkpath(NORVO_SCREENSHOT_DIR);
  EXPECT_TRUE(list->view()->grab().save(QString(NORVO_SCREENSHOT_DIR) + "/other_setting_search_engines.png"));

  // Row 2 is "Baidu". Choosing it dismisses the list, stores the name and retitles the button.
  list->shouldSelectRow(2);
  EXPECT_TRUE(presenter.dismissed);
  EXPECT_EQ(defaults().stringForKey(settings::kSearchEngineString)->utf8(), "Baidu");
  EXPECT_EQ(page.searchBtn->text(), "Baidu");
}

TEST_F(OtherSettingTest, LanguageEngineRowStoresItsChoice) {
  RecordingPresenter presenter;
  XFCoreOtherSetting page;
  page.setTarget(&presenter);
  page.view()->resize(760, 408);
  // The row count the page reports stays 4 even though a language row can be built.
  EXPECT_EQ(page.numberOfRowsInTableView(), 4);  // the page's own rows never include it
  EXPECT_EQ(page.languageBtn, nullptr);

  // Asking for row 4 builds a language cell without adding a table row, sets languageBtn to its
  // button and tags the button with 4.
  HLCoreOtherSettingSelectedListCell* cell = page.languageRowCell(4);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(page.settingTableView->rowCount(), 4);
  EXPECT_EQ(page.languageBtn, cell->settingSelectedBtn);
  EXPECT_EQ(page.languageBtn->property("tag").toInt(), 4);
  EXPECT_EQ(cell->settingNameTF->text(), "Language engine");
  // With nothing stored, the button shows the first entry of the list.
  EXPECT_EQ(page.languageBtn->text(), "engine one");  // nothing stored yet

  page.languageBtn->click();
  auto* list = dynamic_cast<HLSelectedTitleManagerViewController*>(presenter.presented.get());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->listArray(), (std::vector<std::string>{"engine one", "engine two"}));
  // The list is 120×100 with two entries; the search list with three entries was 120×120.
  EXPECT_EQ(list->view()->size(), QSize(120, 100));
  EXPECT_EQ(presenter.anchor, page.languageBtn);
  EXPECT_EQ(presenter.edge, appkit::RectEdge::maxY);
  EXPECT_EQ(presenter.behavior, appkit::PopoverBehavior::transient);
  // Row 1 is "engine two".
  list->shouldSelectRow(1);
  EXPECT_TRUE(presenter.dismissed);
  EXPECT_EQ(defaults().stringForKey(settings::kLanguageEngineString)->utf8(), "engine two");
  EXPECT_EQ(page.languageBtn->text(), "engine two");

  // The search button still opens the search engines.
  page.searchBtn->click();
  list = dynamic_cast<HLSelectedTitleManagerViewController*>(presenter.presented.get());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->listArray().front(), "Google");
  // Asking again for row 5 returns the same cell and re-tags its button, so only one language cell
  // ever exists.
  EXPECT_EQ(page.languageRowCell(5), cell);  // one row of that type, re-tagged
  EXPECT_EQ(page.languageBtn->property("tag").toInt(), 5);
}

TEST_F(OtherSettingTest, Screenshot) {
  // The seeded values make the picture show a serial number, an engine other than the default, and
  // the login switch on.
  defaults().setString("NV2-2024-000417", settings::kMouseSerialNumber);
  defaults().setString("COCCOC", settings::kSearchEngineString);
  defaults().setBool(true, settings::kLaunchAtLoginSwitchOn);
  XFCoreOtherSetting page;
  QWidget backdrop;
  // The backdrop is 760×408, the size used for the page elsewhere, and dark so the page's colours
  // can be seen.
  backdrop.resize(760, 408);
  backdrop.setStyleSheet("background-color: #24273a;");
  page.view()->setParent(&backdrop);
  backdrop.show();
  QDir().mkpath(NORVO_SCREENSHOT_DIR);
  EXPECT_TRUE(backdrop.grab().save(QString(NORVO_SCREENSHOT_DIR) + "/other_setting.png"));
}
