// The main window's view controller: the start page, tab switching, the title buttons and their
// popovers, and the rebuild after a change of the interface language.
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTableWidget>
#include <QTest>
#include <map>

#include <sys/stat.h>

#include "HLColor.h"
#include "HLCoreMainViewController.h"
#include "HLLanguageSettingsViewController.h"
#include "HLTitleColorSettingViewController.h"
#include "SettingsKeys.h"
#include "SingleInstance.h"
#include "appkit/workspace.h"
#include "foundation/notification_center.h"
#include "test_support.h"
#include "user_click.h"

namespace {

// Makes the screenshot directory if it is missing and writes the widget's current drawing there; a
// failed save fails the test but does not stop it.
void saveScreenshot(QWidget* w, const QString& name) {
  QDir().mkpath(NORVO_SCREENSHOT_DIR);
  EXPECT_TRUE(w->grab().save(QString(NORVO_SCREENSHOT_DIR) + "/" + name)) << name.toStdString();
}

// True only when the named resource loads and the label's pixmap matches it pixel for pixel, so a
// missing resource never passes by comparing two empty images.
bool shows(const QLabel* view, const std::string& imageName) {
  const QPixmap expected = appkit::imageNamed(imageName);
  return !expected.isNull() && view->pixmap().toImage() == expected.toImage();
}

// Each test gets a fresh main view controller in a temporary home; stop() and start() let one test
// throw the controller away and build it again against the same home, so stored defaults carry
// over from one start to the next.
class MainViewTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { stop(); }

  // The user language is set up before the controller is made, so its pages are built in that
  // language; the size matches the fixed size the real main window keeps.
  void start() {
    HLChangeLanguage::initUserLanguage();
    controller = std::make_unique<HLCoreMainViewController>();
    view = controller->view();
    view->resize(760, 520);
    view->show();
    // Lets the show and resize events run so geometry checks see the laid-out view.
    QApplication::processEvents();
  }
  void stop() {
    controller.reset();  // its view goes with it (it was placed in no other view)
    // Runs any work the controller queued on the main queue before the next start or teardown, so
    // it cannot reach a controller that is gone.
    dispatch::drainMainQueue();
  }

  // The pages that show, by name.
  std::vector<std::string> visiblePages() { return visibleMainPages(*controller); }
  // The tabs drawn selected, by name.
  std::vector<std::string> selectedTabs() {
    std::vector<std::string> selected;
    // The help button is not listed, so while the help page shows this returns an empty list.
    const std::pair<const char*, HLMainCustomButton*> tabs[] = {{"app", controller->appBtn},
                                                                {"language", controller->languageBtn},
                                                                {"action", controller->actionBtn},
                                                                {"other", controller->otherBtn}};
    for (auto [name, tab] : tabs) {
      if (tab->buttonState() == HLMainCustomButton::selectedState) selected.push_back(name);
    }
    return selected;
  }
  using Names = std::vector<std::string>;

  // Declared before the controller, so it is destroyed after it and the controller never outlives
  // its home.
  TempHome home;
  std::unique_ptr<HLCoreMainViewController> controller;
  QWidget* view = nullptr;
};

}  // namespace

TEST_F(MainViewTest, StartsOnTheLanguagePageWithItsTabAloneSelected) {
  EXPECT_EQ(visiblePages(), Names{"language"});
  EXPECT_EQ(selectedTabs(), Names{"language"});
  EXPECT_TRUE(shows(controller->bgImageView, "bgImage-1"));
  // Every page fills the page area below the title bar and the header.
  EXPECT_EQ(controller->BgView->geometry(), QRect(0, 112, 760, 408));
  for (appkit::ViewController* page : {static_cast<appkit::ViewController*>(controller->aiAdaptView()),
                                       static_cast<appkit::ViewController*>(controller->coreLanguageSettingView()),
                                       static_cast<appkit::ViewController*>(controller->coreActionSettingView())}) {
    // A page's view sits at the page area's origin and has its size, so its geometry equals
    // BgView's own rect.
    EXPECT_EQ(page->view()->geometry(), controller->BgView->rect());
  }
  // The tabs: grey titles, the selected ones blue; the language page names itself.
  EXPECT_EQ(controller->actionBtn->fontColor(), colorWithRGB(0x999999));
  EXPECT_EQ(controller->languageBtn->fontColor(), colorWithRGB(0x2A99FF));
  EXPECT_EQ(controller->titleColorBtn->image().toImage(), appkit::imageNamed("ai_color_nor").toImage());
  // The same title the id-ID case of the language test expects for the language page.
  EXPECT_EQ(controller->coreLanguageSettingView()->viewTitleTF->text().toStdString(), "Bahasa");
  saveScreenshot(view, "mainwindow-language-page.png");
}

// The controller is rebuilt for each stored value, because the background is read when the
// controller is made; the empty value and both path-like values must fall back to bgImage-1.
TEST_F(MainViewTest, TheStoredBackgroundIsShownAndAnEmptyOneMeansTheFirst) {
  // A value that is not a background's own name never becomes a resource path.
  for (auto [stored, expected] : {std::pair{"", "bgImage-1"}, std::pair{"bgImage-4", "bgImage-4"},
                                  std::pair{"../../../etc/bgImage-4", "bgImage-1"}, std::pair{"/tmp/x", "bgImage-1"}}) {
    SCOPED_TRACE(stored);
    stop();
    ns::UserDefaults::standardUserDefaults().setString(stored, settings::kColorSettingBg);
    start();
    EXPECT_TRUE(shows(controller->bgImageView, expected));
  }
}

// Steps run in order on one controller, so each starts from the page the step before left; clicks,
// notifications and direct calls must all leave exactly one page shown.
TEST_F(MainViewTest, EverySwitchLeavesOnePageAndAtMostOneTabSelected) {
  struct Step {
    std::function<void()> act;
    const char* page;
    Names tabs;
  };
  auto& center = ns::NotificationCenter::defaultCenter();
  const Step steps[] = {
      {[&] { userClick(controller->actionBtn); }, "action", {"action"}},
      {[&] { userClick(controller->appBtn); }, "app", {"app"}},
      {[&] { userClick(controller->otherBtn); }, "other", {"other"}},
      {[&] { userClick(controller->helpBtn); }, "help", {}},
      {[&] { userClick(controller->languageBtn); }, "language", {"language"}},
      {[&] { userClick(controller->actionBtn); }, "action", {"action"}},
      {[&] { userClick(controller->actionBtn); }, "action", {"action"}},  // a chosen tab stays chosen
      {[&] { center.postNotificationName(settings::kMainHelpNotification); }, "help", {}},
      {[&] { center.postNotificationName("translationSettingNSNotification"); }, "language", {"language"}},
      {[&] { controller->selectedAppBtn(); }, "app", {"app"}},
      {[&] { center.postNotificationName(settings::kMainSettingNotification); }, "language", {"language"}},
  };
  int i = 0;
  for (const Step& step : steps) {
    // The step's index, so a failure names the step that broke.
    SCOPED_TRACE(i++);
    step.act();
    EXPECT_EQ(visiblePages(), Names{step.page});
    EXPECT_EQ(selectedTabs(), step.tabs);
  }
  EXPECT_TRUE(view->isVisible());
}

TEST_F(MainViewTest, TheAdaptedApplicationsTabShowsItsPageAndAloneLooksChosen) {
  // As the user clicks it: the pointer over the tab, the left button down and up.
  QWidget* tab = controller->appBtn;
  // The pointer is moved over the tab before the click, as a real pointer arrives before the
  // button goes down.
  QTest::mouseMove(tab, tab->rect().center());
  QTest::mouseClick(tab, Qt::LeftButton, {}, tab->rect().center());
  // Lets work the click queued on the main queue run before the page is checked.
  dispatch::drainMainQueue();
  EXPECT_EQ(visiblePages(), Names{"app"});
  EXPECT_EQ(selectedTabs(), Names{"app"});
  QWidget* page = controller->aiAdaptView()->view();
  EXPECT_TRUE(page->isVisible());
  EXPECT_EQ(page->geometry(), controller->BgView->rect());
  EXPECT_EQ(controller->appBtn->fontColor(), colorWithRGB(0x2A99FF));
  EXPECT_EQ(controller->languageBtn->fontColor(), colorWithRGB(0x999999));
  saveScreenshot(view, "mainwindow-adapted-apps-page.png");
  // And back: another tab takes the choice over.
  QTest::mouseMove(controller->languageBtn, controller->languageBtn->rect().center());
  QTest::mouseClick(controller->languageBtn, Qt::LeftButton, {}, controller->languageBtn->rect().center());
  dispatch::drainMainQueue();
  EXPECT_EQ(visiblePages(), Names{"language"});
  EXPECT_EQ(selectedTabs(), Names{"language"});
}

TEST_F(MainViewTest, APageIsMadeWhenItIsFirstShownOrReloaded) {
  // The pages' views in the page area (a page may place more widgets there).
  auto pageViews = [&](bool onlyShown) {
    std::size_t pages = 0;
    // Only direct children of the page area that carry the page frame property count, so other
    // widgets a page places there are not taken for pages.
    for (QWidget* w : controller->BgView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (w->property("HLPagePlatformFrame").isValid() && (!onlyShown || !w->isHidden())) ++pages;
    return pages;
  };
  auto madeViews = [&] { return pageViews(false); };
  const auto atStart = madeViews();
  EXPECT_EQ(atStart, 1u);  // the language page
  // The notifications reload their pages, making them hidden where they were not made yet: the
  // serial number and the network the other-settings page, the interface language the language and
  // action pages.
  auto& center = ns::NotificationCenter::defaultCenter();
  // Worked count: one page at start, two after the serial number notice makes the other-settings
  // page, still two after the network notice reloads that same page, three after the language
  // notice adds the action page.
  const std::pair<const char*, std::size_t> reloads[] = {{settings::kMouseSerialNumberChangeNotification, 1},
                                                         {settings::kIPChangeNotification, 0},
                                                         {settings::kChangeLanguageNotification, 1}};
  auto made = atStart;
  for (auto [name, newPages] : reloads) {
    SCOPED_TRACE(name);
    center.postNotificationName(name);
    made += newPages;
    EXPECT_EQ(madeViews(), made);
    // Reloading a page that has not been shown keeps it hidden, so the language page stays the
    // only one shown.
    EXPECT_EQ(pageViews(true), 1u);  // the language page still
  }
  ASSERT_TRUE(controller->otherSettingView());
  ASSERT_TRUE(controller->coreActionSettingView());
  EXPECT_EQ(madeViews(), made);
  // The others when they are first shown, once.
  userClick(controller->appBtn);
  // The adapted-apps page is made on its first showing; going back and forth afterwards and
  // opening the already made action page adds none.
  EXPECT_EQ(madeViews(), made + 1);
  userClick(controller->languageBtn);
  userClick(controller->appBtn);
  userClick(controller->actionBtn);
  EXPECT_EQ(madeViews(), made + 1);
  EXPECT_EQ(visiblePages(), Names{"action"});
}

TEST_F(MainViewTest, ModuleTypesOtherThanTheFourPagesChangeNothing) {
  // 103 shows the action page, as the last check proves; each other type tried must leave the
  // pages and tabs as they were.
  controller->moduleClickWithType(103);
  const auto pages = visiblePages();
  const auto tabs = selectedTabs();
  for (long type : {100L, 105L, 0L, 201L}) {
    controller->moduleClickWithType(type);
    EXPECT_EQ(visiblePages(), pages) << type;
    EXPECT_EQ(selectedTabs(), tabs) << type;
  }
  EXPECT_EQ(pages, Names{"action"});
  saveScreenshot(view, "mainwindow-action-page.png");
}

TEST_F(MainViewTest, TheBackgroundPopoverChangesThePictureAtOnce) {
  userClick(controller->titleColorBtn);
  auto* popover = dynamic_cast<HLTitleColorSettingViewController*>(controller->presentedViewController());
  ASSERT_TRUE(popover);
  ASSERT_TRUE(controller->presentedPopover()->isShown());
  QWidget* window = controller->presentedPopover()->window();
  // It opens below the button.
  EXPECT_GE(window->geometry().top(),
            controller->titleColorBtn->mapToGlobal(QPoint(0, 0)).y() + controller->titleColorBtn->height());
  saveScreenshot(window, "mainwindow-background-popover.png");

  // Choosing the third background must show it, store its name and close the popover in one step.
  userClick(popover->view()->findChild<HLMainCustomButton*>("bgButton3"));
  EXPECT_TRUE(shows(controller->bgImageView, "bgImage-3"));
  EXPECT_EQ(ns::UserDefaults::standardUserDefaults().stringForKey(settings::kColorSettingBg)->utf8(), "bgImage-3");
  EXPECT_FALSE(controller->presentedPopover()->isShown());
  saveScreenshot(view, "mainwindow-background-3.png");

  // The next start shows it too.
  stop();
  // A fresh controller reads the stored name back, showing the choice outlives the controller.
  start();
  EXPECT_TRUE(shows(controller->bgImageView, "bgImage-3"));
}

TEST_F(MainViewTest, ALanguageChangeRebuildsThePagesInTheNewLanguage) {
  struct Case {
    int row;
    const char* code;
    const char* languageTab;
    const char* languagePage;
    const char* actionPage;
  };
  const Case cases[] = {
      {2, "en", "Language Settings", "Languages", "Custom actions"},
      {0, "zh-Hans", "语言设置", "语言", "自定义动作"},
      {1, "zh-HK", "語言設定", "語言", "自訂動作"},
      {3, "ja", "言語設定", "言語", "カスタムアクション"},
      {4, "id-ID", "Pengaturan Bahasa", "Bahasa", "Tindakan khusus"},
  };
  std::vector<std::string> calls;
  // Records the user language at each callback; the last check expects exactly one call per case.
  controller->onLanguageChange = [&] { calls.push_back(HLChangeLanguage::userLanguage().value_or("")); };
  // Leaving the start page first means the language page showing afterwards comes from the
  // rebuild.
  userClick(controller->otherBtn);  // away from the start page first
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::vector<QPointer<QWidget>> before;
    for (appkit::ViewController* page : std::initializer_list<appkit::ViewController*>{
             controller->aiAdaptView(), controller->mouseHelpView(), controller->otherSettingView(),
             controller->coreActionSettingView(), controller->coreLanguageSettingView()}) {
      // Guarded pointers go null when their widget is deleted, which is how the rebuild of every
      // page is seen.
      before.emplace_back(page->view());
    }
    userClick(controller->titleLanguageBtn);
    auto* popover = dynamic_cast<HLLanguageSettingsViewController*>(controller->presentedViewController());
    ASSERT_TRUE(popover);
    QTableWidget* list = popover->languageTableView;
    QApplication::processEvents();
    if (c.row == 2) saveScreenshot(controller->presentedPopover()->window(), "mainwindow-language-popover.png");
    // The click lands on the centre of the case's row, as the user would pick it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(c.row, 0)).center());

    EXPECT_EQ(HLChangeLanguage::userLanguage(), c.code);
    EXPECT_FALSE(controller->presentedPopover()->isShown());
    for (const auto& old : before) EXPECT_TRUE(old.isNull());  // every page was made anew
    EXPECT_EQ(controller->languageBtn->title().toStdString(), c.languageTab);
    EXPECT_EQ(controller->coreLanguageSettingView()->viewTitleTF->text().toStdString(), c.languagePage);
    EXPECT_EQ(visiblePages(), Names{"language"});
    EXPECT_EQ(selectedTabs(), Names{"language"});
    EXPECT_EQ(calls.back(), c.code);
    if (c.row == 0) saveScreenshot(view, "mainwindow-zh-Hans.png");
    // The action page sets itself up as it is shown.
    userClick(controller->actionBtn);
    EXPECT_EQ(controller->coreActionSettingView()->viewTitleTF->text().toStdString(), c.actionPage);
  }
  EXPECT_EQ(calls.size(), std::size(cases));
}

TEST_F(MainViewTest, TheApplicationShowsTheMainWindowOnItsLanguagePage) {
  // The fixture's controller is stopped so the launched application's main window is the only one;
  // start() at the end gives TearDown a controller to stop.
  stop();
  FakeMachine machine;
  auto delegate = launch(machine);
  HLCoreMainViewController& main = *delegate->mainViewController();
  EXPECT_EQ(main.view()->window(), delegate->window());
  EXPECT_FALSE(main.coreLanguageSettingView()->view()->isHidden());
  EXPECT_TRUE(main.coreActionSettingView()->view()->isHidden());
  // A change of the interface language rewrites the language defaults first.
  HLChangeLanguage::setUserLanguage("ja");
  ns::NotificationCenter::defaultCenter().postNotificationName(settings::kChangeLanguageNotification);
  // The dictation name is read back in Japanese right after the notice, so the defaults were
  // rewritten by the time it returned.
  EXPECT_EQ(ns::UserDefaults::standardUserDefaults().stringForKey(settings::kDictationString)->utf8(), "日本語");
  delegate.reset();
  dispatch::drainMainQueue();
  start();
}

// The main window minimized by the user comes back whichever way they ask for it: a second launch
// (through the running copy's socket, as the program does), or Settings or Help in the status icon's
// list (clicked as the user clicks them).
TEST_F(MainViewTest, AMinimizedMainWindowComesBackThroughASecondLaunchAndTheStatusBarList) {
  stop();
  const std::string runtime = home.home() + "/runtime";
  // A private runtime directory, readable only by the owner, keeps the instance socket inside the
  // temporary home.
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  FakeMachine machine;
  auto delegate = launch(machine);
  QWidget* window = delegate->window();
  SingleInstance running("norvo-restore-test");
  // The listener stands in for the running copy: a reopen request it receives calls the delegate's
  // reopen handler.
  ASSERT_EQ(running.listen([&] { delegate->applicationShouldHandleReopen(true); }), SingleInstance::Listening::started);
  HLCoreMainViewController& main = *delegate->mainViewController();
  // Opens the status icon's list and clicks the given row, as the user would.
  auto pickInList = [&](int row) {
    delegate->demoItem()->performClick();
    QTableWidget* list = delegate->popoverContent()->listTableview;
    ASSERT_TRUE(list->isVisible());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(row, 0)).center());
  };
  struct Way {
    const char* name;
    std::function<void()> ask;
    appkit::ViewController* page;
  };
  const Way ways[] = {
      {"a second launch", [] { EXPECT_TRUE(SingleInstance("norvo-restore-test").askRunningCopyToReopen()); },
       main.coreLanguageSettingView()},
      {"Settings in the list", [&] { pickInList(1); }, main.coreLanguageSettingView()},
      {"Help in the list", [&] { pickInList(3); }, main.mouseHelpView()},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    window->showMinimized();
    QApplication::processEvents();
    ASSERT_TRUE(window->isMinimized());
    way.ask();
    // The restore arrives through events, so the window is waited on rather than checked at once.
    EXPECT_TRUE(settle([&] { return !window->isMinimized(); }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(way.page->view()->isHidden());
  }
  // Closed to the tray and minimized before: back, and no longer minimized.
  window->showMinimized();
  // Closing a minimized window hides it; a reopen must then show it and also undo the minimize.
  window->close();
  ASSERT_FALSE(window->isVisible());
  EXPECT_TRUE(SingleInstance("norvo-restore-test").askRunningCopyToReopen());
  EXPECT_TRUE(settle([&] { return window->isVisible(); }));
  EXPECT_FALSE(window->isMinimized());
  delegate.reset();
  dispatch::drainMainQueue();
  ::unsetenv("XDG_RUNTIME_DIR");
  start();
}

TEST_F(MainViewTest, TheMainWindowKeepsTheSizeOfItsPages) {
  stop();
  FakeMachine machine;
  auto delegate = launch(machine);
  QWidget* window = delegate->window();
  // It cannot grow: no maximize button, and its largest size is its smallest.
  EXPECT_EQ(window->minimumSize(), QSize(760, 520));
  EXPECT_EQ(window->maximumSize(), QSize(760, 520));
  EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(window->isVisible());
  delegate.reset();
  dispatch::drainMainQueue();
  start();
}
