// The other-settings page inside the main window: the core's reloads, the search-engine popover
// and launch at login through the desktop's autostart folder.
#include <QApplication>
#include <QEnterEvent>
#include <QFile>
#include <QMouseEvent>

#include "HLCoreMainViewController.h"
#include "SettingsKeys.h"
#include "foundation/notification_center.h"
#include "test_support.h"
#include "user_click.h"

namespace {

// Each test gets a fresh main window already switched to the other-settings page, with a temporary
// home directory for its files.
class OtherSettingPageTest : public ::testing::Test {
 protected:
  // The page only exists once otherBtn has been clicked, so the asserts stop the test if the click
  // did not produce and show it.
  void SetUp() override {
    HLChangeLanguage::initUserLanguage();
    controller = std::make_unique<HLCoreMainViewController>();
    controller->view()->resize(760, 520);
    controller->view()->show();
    userClick(controller->otherBtn);
    page = controller->otherSettingView();
    ASSERT_TRUE(page);
    ASSERT_FALSE(page->view()->isHidden());
  }
  // The controller goes first, then the main queue is drained, so nothing it queued carries into
  // the next test.
  void TearDown() override {
    controller.reset();
    dispatch::drainMainQueue();
  }
  ns::UserDefaults& defaults() { return ns::UserDefaults::standardUserDefaults(); }

  // Declared before controller, so it is destroyed after the controller.
  TempHome home;
  std::unique_ptr<HLCoreMainViewController> controller;
  XFCoreOtherSetting* page = nullptr;
};

}  // namespace

// Each notification gets its own serial, e.g. "SN-" plus its name, so a row still showing the
// previous round's value fails.
TEST_F(OtherSettingPageTest, TheCoreReloadsTheRowsOnSerialNumberAndNetworkChanges) {
  for (const char* name : {settings::kMouseSerialNumberChangeNotification, settings::kIPChangeNotification}) {
    SCOPED_TRACE(name);
    const std::string serial = std::string("SN-") + name;
    defaults().setString(serial, settings::kMouseSerialNumber);
    ns::NotificationCenter::defaultCenter().postNotificationName(name);
    // The row is read only after the queued work has run.
    dispatch::drainMainQueue();
    EXPECT_EQ(page->showCell()->showDetailStr->text().toStdString(), serial);
  }
}

TEST_F(OtherSettingPageTest, TheSearchEnginePopoverOpensInsideTheWindowAndStoresTheChoice) {
  // Below the button where the window has room for it there, above it otherwise.
  QWidget* window = controller->view()->window();
  // At height 700 the 120-pixel popover fits below the button, and at 520 it must go above.
  // QRect::bottom() is top plus height minus one, so flush placement means exactly one pixel of
  // offset.
  for (auto [height, below] : {std::pair{700, true}, std::pair{520, false}}) {
    SCOPED_TRACE(height);
    window->resize(760, height);
    QApplication::processEvents();
    page->searchBtn->click();
    ASSERT_TRUE(controller->presentedPopover()->isShown());
    const QRect popover = controller->presentedPopover()->window()->geometry();
    const QRect button(page->searchBtn->mapToGlobal(QPoint(0, 0)), page->searchBtn->size());
    EXPECT_EQ(popover.size(), QSize(120, 120));
    EXPECT_TRUE(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()).contains(popover));
    if (below) {
      EXPECT_EQ(popover.top(), button.bottom() + 1);
    } else {
      EXPECT_EQ(popover.bottom(), button.top() - 1);
    }
    // Closed each round so the next click opens it again.
    controller->presentedPopover()->close();
  }
  page->searchBtn->click();
  auto* list = dynamic_cast<HLSelectedTitleManagerViewController*>(controller->presentedViewController());
  ASSERT_TRUE(list);
  ASSERT_TRUE(controller->presentedPopover()->isShown());
  // Row 1 is expected to be "COCCOC". Choosing it stores the value, relabels the button and closes
  // the popover.
  list->shouldSelectRow(1);
  EXPECT_EQ(defaults().stringForKey(settings::kSearchEngineString)->utf8(), "COCCOC");
  EXPECT_EQ(page->searchBtn->text(), "COCCOC");
  EXPECT_FALSE(controller->presentedPopover()->isShown());
}

TEST_F(OtherSettingPageTest, LaunchAtLoginGoesToTheAutostartFolder) {
  // The autostart entry lives under the temporary home, so the real one is never touched.
  const QString entry = QString::fromStdString(home.config() + "/autostart/com.pellor.Norvohelper.desktop");
  // The first click turns the switch on and the second turns it off. Each is checked against both
  // the stored flag and the file.
  userClick(page->switchCell(XFCoreOtherSetting::loginRow)->switchBtn);
  EXPECT_TRUE(defaults().boolForKey(settings::kLaunchAtLoginSwitchOn));
  EXPECT_TRUE(QFile::exists(entry));
  userClick(page->switchCell(XFCoreOtherSetting::loginRow)->switchBtn);
  EXPECT_FALSE(defaults().boolForKey(settings::kLaunchAtLoginSwitchOn));
  EXPECT_FALSE(QFile::exists(entry));
}
