// The version window (offer states, texts per interface language, which download addresses open),
// the about, help and permission-help windows and the main window's help page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <cstdlib>
#include <vector>
#include <optional>

#include "HLChangeLanguage.h"
#include "HLCoreAboutWindowController.h"
#include "HLCoreHelpView.h"
#include "HLCoreHelpWindowController.h"
#include "HLCorePrivatilyWindowController.h"
#include "HLCoreVersionWindowController.h"
#include "HLUpdateVersionWindow.h"
#include "HLUploadVersionClickView.h"
#include "SettingsKeys.h"
#include "appkit/application.h"
#include "appkit/web_view.h"
#include "appkit/workspace.h"
#include "dispatch/main_queue.h"
#include "foundation/file_manager.h"
#include "foundation/user_defaults.h"
#include "foundation/values.h"
#include "offscreen_environment.h"
#include "testing/TemporarySettings.h"

namespace {

appkit::Application* gApp = nullptr;

// Registered during static initialisation, so the offscreen application exists before any test
// here runs; gtest takes ownership of the environment object. gApp is handed to it, and no test in
// this file reads gApp directly.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new OffscreenEnvironment<appkit::Application>(gApp, "ui_info_windows_tests", NORVO_RESOURCE_DIR));

ns::UserDefaults& defaults() { return ns::UserDefaults::standardUserDefaults(); }

// Neither the folder creation nor the save is checked, so a screenshot that cannot be written does
// not fail a test. The PNG format follows from the ".png" suffix.
void saveScreenshot(QWidget* w, const QString& name) {
  QDir().mkpath(NORVO_SCREENSHOT_DIR);
  w->grab().save(QString(NORVO_SCREENSHOT_DIR) + "/" + name + ".png");
}

// Settings in a temporary folder; every URL handed to the browser is recorded instead of opened.
// The web engine's module is not there: the help pages go to the browser.
class InfoWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh TemporarySettings for each test, so a value one test sets (a language, a base URL,
    // kAllowHttpUpdateURL) cannot reach the next.
    settings_.emplace();
    appkit::WebView::setModulePath("");
    // The opener returns true so the caller treats the address as opened. It captures this, which
    // is why TearDown must remove it before the fixture is destroyed.
    appkit::Workspace::shared().setOpener([this](const std::string& url) {
      opened.push_back(url);
      return true;
    });
  }
  // Order matters: the opener goes first so that blocks still queued cannot record into a dead
  // vector. The queue is drained while the temporary settings still exist, and only then are the
  // settings dropped.
  void TearDown() override {
    appkit::Workspace::shared().setOpener(nullptr);
    dispatch::drainMainQueue();
    settings_.reset();
  }

  // Optional so SetUp and TearDown choose exactly when the temporary settings are built and
  // destroyed, rather than leaving that to member construction order.
  std::optional<TemporarySettings> settings_;
  // Addresses in the order they were handed over. Tests that loop clear it before each case and
  // compare the whole vector, so an extra or repeated opening also fails.
  std::vector<std::string> opened;
};

QString labelText(QLabel* l) { return l->text(); }

// A version window whose service answers `reply` (or fails when `reply` is null).
struct VersionWindow {
  // The base URL is set before window() because loading the window issues the request. The fake
  // service answers synchronously with the given code and reply; the drain then lets any queued
  // label or button updates finish before the test looks.
  explicit VersionWindow(ns::Id reply, long code = 0) {
    defaults().setString("http://update.example.test", settings::kProductUpdateBaseURL);
    controller.getVersionData = [this, reply, code](const std::string& url, auto callBack) {
      asked.push_back(url);
      callBack(code, reply);
    };
    controller.window();
    dispatch::drainMainQueue();
  }
  // The two predicates are checked separately because a mixed state, such as all three buttons
  // hidden, makes both of them false.
  bool offers() const {
    return !controller.updateBtn->isHidden() && !controller.afterBtn->isHidden() && controller.sureBtn->isHidden();
  }
  bool showsOnlyOK() const {
    return controller.updateBtn->isHidden() && controller.afterBtn->isHidden() && !controller.sureBtn->isHidden();
  }
  HLCoreVersionWindowController controller;
  std::vector<std::string> asked;
};

// Builds the nested shape the service answers with, {"data": {"ver": ..., "url": ...}}. The
// version fields live one level down, under "data".
ns::Id versionReply(const std::string& ver, const std::string& url = "https://downloads.example.test/norvo") {
  return ns::Dictionary::create({{"data", ns::Dictionary::create({{"ver", ns::str(ver)}, {"url", ns::str(url)}})}});
}

TEST_F(InfoWindowsTest, VersionWindowOffersOnlyVersionsNewerThanTheRunningOne) {
  // The running version is 1.0.9 (the bundle's). Compared by number, as the start-up check that
  // opens this window compares: 1.0.10 is newer than 1.0.9.
  struct Case {
    ns::Id reply;
    long code;
    bool offer;
  } cases[] = {
      {versionReply("1.1"), 0, true},
      {versionReply("1.0.9.1"), 0, true},
      {versionReply("1.0.10"), 0, true},
      {versionReply("1.0.9"), 0, false},
      {versionReply("0.9"), 0, false},
      {versionReply(""), 0, false},
      {versionReply("2.0"), 1, false},  // failed request
      {ns::Dictionary::create({{"data", ns::Dictionary::create({{"ver", ns::Number::withLongLong(2)}})}}), 0, false},
      {ns::Dictionary::create({{"ver", ns::str("2.0")}}), 0, false},
      {nullptr, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply ? c.reply->description() : "(no reply)");
    // A new window per case, so no reply kept from a previous case can change the outcome.
    VersionWindow w(c.reply, c.code);
    // Exactly one request: the base URL joined with the fixed product path and fr_id=9.
    ASSERT_EQ(w.asked, std::vector<std::string>{
                           "http://update.example.test/api/admin/product/Product/get_product_update?fr_id=9"});
    EXPECT_EQ(w.offers(), c.offer);
    EXPECT_EQ(w.showsOnlyOK(), !c.offer);
    // Only an offered reply supplies the shown version. Every other case, for example "0.9", "2.0"
    // with code 1, a number as "ver", or no "data" at all, leaves versionTF at the running
    // "1.0.9".
    const auto data = c.reply && c.offer
                          ? ns::cast<ns::Dictionary>(ns::cast<ns::Dictionary>(c.reply)->objectForKey("data"))
                          : nullptr;
    EXPECT_EQ(labelText(w.controller.versionTF).toStdString(),
              data ? ns::cast<ns::String>(data->objectForKey("ver"))->utf8() : "1.0.9");
    // Plain text, so a version string from the service is shown literally and never interpreted as
    // rich text.
    EXPECT_EQ(w.controller.versionTF->textFormat(), Qt::PlainText);
  }
}

TEST_F(InfoWindowsTest, VersionWindowTextsInEachInterfaceLanguage) {
  struct Case {
    const char* language;
    const char* current;
    const char* offer;
    const char* ok;
    const char* later;
    const char* update;
    const char* refused;
  } cases[] = {
      {"en", "Current version", "New version available", "OK", "Later", "Update", "The download link is not secure"},
      {"id-ID", "Versi saat ini", "Versi baru tersedia", "OK", "Nanti", "Perbarui", "Tautan unduhan tidak aman"},
      {"ja", "現在のバージョン", "新しいバージョンがあります", "OK", "後で", "アップデート",
       "安全でないリンクのため開けません"},
      {"zh-HK", "目前版本", "發現新版本", "確定", "稍後", "更新", "下載連結不安全，未能開啟"},
      {"zh-Hans", "当前版本", "发现新版本", "确定", "稍后", "更新", "下载链接不安全，未能打开"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    HLChangeLanguage::setUserLanguage(c.language);
    // No reply and code 1 give the window with no offer: the current-version title and the single
    // OK button.
    VersionWindow none(nullptr, 1);
    EXPECT_EQ(labelText(none.controller.versionNameTF).toStdString(), c.current);
    EXPECT_EQ(none.controller.sureBtn->text().toStdString(), c.ok);
    VersionWindow offer(versionReply("1.1"));
    EXPECT_EQ(labelText(offer.controller.versionNameTF).toStdString(), c.offer);
    EXPECT_EQ(offer.controller.afterBtn->text().toStdString(), c.later);
    EXPECT_EQ(offer.controller.updateBtn->text().toStdString(), c.update);
    // A file: address is refused on Update, which replaces the title with the refusal text checked
    // next.
    VersionWindow refused(versionReply("1.1", "file:///etc/passwd"));
    refused.controller.updateBtn->click();
    QLabel* said = refused.controller.versionNameTF;
    EXPECT_EQ(labelText(said).toStdString(), c.refused);
    // Compares the text's width on one line with the label's inner width, so a translation that is
    // too long for the label fails here.
    EXPECT_LE(said->fontMetrics().horizontalAdvance(said->text()), said->contentsRect().width());  // fits
    if (std::string(c.language) == "en") {
      saveScreenshot(none.controller.window(), "version-window-current");
      saveScreenshot(offer.controller.window(), "version-window-offer");
    }
  }
}

// The scheme is matched regardless of case ("HTTPS" opens). Plain http opens only with
// kAllowHttpUpdateURL set, while file, relative, javascript and ftp addresses never open, even
// with it set. https without a host is also refused.
TEST_F(InfoWindowsTest, UpdateOpensOnlyHttpsDownloadPagesAndSaysWhenItRefusesOne) {
  struct Case {
    const char* url;
    bool allowHttp;
    bool opens;
  } cases[] = {
      {"https://downloads.example.test/norvo.deb", false, true},
      {"HTTPS://downloads.example.test/norvo", false, true},
      {"http://downloads.example.test/norvo", false, false},
      {"http://downloads.example.test/norvo", true, true},
      {"file:///etc/passwd", false, false},
      {"file:///etc/passwd", true, false},
      {"/usr/bin/xterm", true, false},
      {"downloads/norvo.deb", true, false},
      {"javascript:alert(1)", true, false},
      {"https:///no-host", false, false},
      {"ftp://downloads.example.test/norvo", true, false},
  };
  HLChangeLanguage::setUserLanguage("en");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The setting is written before the window is built, so each case's reply is judged under its
    // own value.
    defaults().setBool(c.allowHttp, settings::kAllowHttpUpdateURL);
    opened.clear();
    VersionWindow w(versionReply("1.1", c.url));
    // The window is shown first so that isVisible() afterwards reflects whether the click closed
    // it.
    w.controller.orderFront();
    ASSERT_TRUE(w.offers());
    QTest::mouseClick(w.controller.updateBtn, Qt::LeftButton);
    // Drained because opening the address or closing the window may be queued rather than done
    // inside the click.
    dispatch::drainMainQueue();
    // The address is handed over exactly as the reply gave it, with no rewriting of case or form.
    EXPECT_EQ(opened, c.opens ? std::vector<std::string>{c.url} : std::vector<std::string>{});
    // An address that is opened closes the window; a refused one leaves it up, saying so, with OK.
    EXPECT_EQ(w.controller.isVisible(), !c.opens);
    if (c.opens) continue;
    EXPECT_EQ(labelText(w.controller.versionNameTF).toStdString(), "The download link is not secure");
    EXPECT_TRUE(w.showsOnlyOK());
    if (std::string(c.url) == "javascript:alert(1)") saveScreenshot(w.controller.window(), "version-window-refused");
    // After a refusal, only OK remains, and it closes the window without opening anything.
    QTest::mouseClick(w.controller.sureBtn, Qt::LeftButton);
    dispatch::drainMainQueue();
    EXPECT_FALSE(w.controller.isVisible());
  }
  // A reply that names no download page: Update opens nothing and only closes the window.
  const ns::Id noAddress[] = {
      ns::Dictionary::create({{"data", ns::Dictionary::create({{"ver", ns::str("1.1")}})}}),
      versionReply("1.1", ""),
      ns::Dictionary::create(
          {{"data", ns::Dictionary::create({{"ver", ns::str("1.1")}, {"url", ns::Number::withLongLong(7)}})}}),
  };
  for (const auto& reply : noAddress) {
    SCOPED_TRACE(reply->description());
    opened.clear();
    VersionWindow w(reply);
    w.controller.orderFront();
    ASSERT_TRUE(w.offers());
    QTest::mouseClick(w.controller.updateBtn, Qt::LeftButton);
    dispatch::drainMainQueue();
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(w.controller.isVisible());
    EXPECT_EQ(labelText(w.controller.versionNameTF).toStdString(), "New version available");
  }
}

TEST_F(InfoWindowsTest, EscapeClosesTheVersionWindowAsOkAndLaterDo) {
  for (bool offer : {false, true}) {
    SCOPED_TRACE(offer ? "with an offer, from Update" : "without an offer, from OK");
    opened.clear();
    VersionWindow w(offer ? versionReply("1.1") : nullptr, offer ? 0 : 1);
    w.controller.makeKeyAndOrderFront();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.controller.window()));
    QWidget* from = offer ? w.controller.updateBtn : w.controller.sureBtn;
    // Tab is pressed until the wanted button has focus, at most ten times, so the loop ends even
    // if the button never takes focus; the ASSERT below then reports it. With no focus widget, the
    // key goes to the window.
    for (int i = 0; i < 10 && QApplication::focusWidget() != from; ++i) {
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w.controller.window(), Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), from);
    QTest::keyClick(from, Qt::Key_Escape);
    dispatch::drainMainQueue();
    EXPECT_FALSE(w.controller.isVisible());
    EXPECT_TRUE(opened.empty());  // Escape never opens the download page
  }
}

TEST_F(InfoWindowsTest, EscapeClosesTheUpdateWindowFromItsButtonsOrItself) {
  HLUpdateVersionWindow window(QRect(0, 0, 420, 240));
  // The window is shown again on each pass because the first Escape hides it. The second pass
  // sends Escape to the window itself rather than to a button.
  for (QWidget* from : {static_cast<QWidget*>(window.versionView()->updateBtn), static_cast<QWidget*>(&window)}) {
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    from->setFocus();
    QTest::keyClick(from, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
  }
}

TEST_F(InfoWindowsTest, VersionWindowKeepsItsLastUsableReply) {
  std::function<void(long, ns::Id)> answer;
  defaults().setString("http://update.example.test", settings::kProductUpdateBaseURL);
  auto controller = std::make_unique<HLCoreVersionWindowController>();
  // The callback is only stored, so the test decides when and how often replies arrive, and can
  // call it after the controller is gone.
  controller->getVersionData = [&](const std::string&, auto callBack) { answer = callBack; };
  controller->window();
  answer(0, versionReply("1.1", "https://a.example.test/"));
  // A reply with an empty version is not usable, so versionDic still holds the first reply's inner
  // dictionary, which is why "url" is read directly from it.
  answer(0, versionReply("", "https://b.example.test/"));
  dispatch::drainMainQueue();
  ASSERT_TRUE(controller->versionDic);
  EXPECT_EQ(ns::cast<ns::String>(controller->versionDic->objectForKey("url"))->utf8(), "https://a.example.test/");
  // A reply after the window is gone is dropped.
  controller.reset();
  answer(0, versionReply("1.2"));
  dispatch::drainMainQueue();
}

TEST_F(InfoWindowsTest, UpdateWindowShowsTheOfferedVersionAndItsClickAreasReportPressesInside) {
  HLChangeLanguage::setUserLanguage("en");
  HLUpdateVersionWindow window(QRect(0, 0, 420, 240));
  HLUpdateVersionView* view = window.versionView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->view()->parentWidget(), &window);
  auto dic =
      ns::cast<ns::Dictionary>(ns::Dictionary::create({{"ver", ns::str("1.1")}, {"url", ns::str("https://x.test")}}));
  view->updateWindowWithDic(dic);
  // The view keeps the very dictionary object it was given, not a copy, so pointer equality holds.
  EXPECT_EQ(view->versionDic, dic);
  EXPECT_EQ(view->titleText->text().toStdString(), HLChangeLanguage::localizedString("other_app_versionUpdate"));
  EXPECT_EQ(view->versionText->text(), "1.1");
  const QImage shot = window.grab().toImage();
  EXPECT_EQ(shot.pixelColor(5, 5), QColor(Qt::white));
  // grab() returns device pixels, so the logical point is scaled. For example, with a ratio of 2,
  // a point at window (40,100) is sampled at (80,200).
  const QPoint inArea = view->sureView->mapTo(&window, QPoint(3, 3)) * shot.devicePixelRatio();
  EXPECT_EQ(shot.pixelColor(inArea), QColor(0x54, 0x97, 0xF3));

  // Presses: inside reach the callback, outside do nothing; without a callback the parent gets them.
  struct Parent : QWidget {
    int presses = 0;
    void mousePressEvent(QMouseEvent*) override { ++presses; }
  } parent;
  HLUploadVersionClickView area(&parent);
  area.setGeometry(10, 10, 100, 30);
  auto press = [&](QPoint at) {
    QMouseEvent e(QEvent::MouseButtonPress, at, area.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&area, &e);
  };
  // With no callback set, the press is passed on and the parent's count becomes 1.
  press({5, 5});
  EXPECT_EQ(parent.presses, 1);
  int reported = 0;
  area.mouseDownInsideBlock = [&](QMouseEvent* event) {
    // The callback receives the press in the area's own coordinates, unchanged.
    EXPECT_EQ(event->position().toPoint(), QPoint(50, 20));
    ++reported;
  };
  press({50, 20});
  // x = 150 lies beyond the area's width of 100, so this press reaches neither the callback nor
  // the parent, leaving reported at 1 and presses at 1.
  press({150, 20});
  EXPECT_EQ(reported, 1);
  EXPECT_EQ(parent.presses, 1);
}

TEST_F(InfoWindowsTest, AboutWindowShowsTitleVersionAndTheCheckedBackground) {
  struct Case {
    const char* chosen;
    const char* shown;
  } cases[] = {
      {nullptr, "bgImage-1"},
      {"", "bgImage-1"},
      {"bgImage-3", "bgImage-3"},
      {"bgImage-6", "bgImage-6"},
      {"../../etc/passwd", "bgImage-1"},
      {"bgImage-3/../x", "bgImage-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen ? c.chosen : "(none)");
    if (c.chosen) defaults().setString(c.chosen, settings::kColorSettingBg);
    else defaults().removeObjectForKey(settings::kColorSettingBg);
    HLCoreAboutWindowController about;
    about.window();
    EXPECT_EQ(HLCoreAboutWindowController::backgroundImageName(), c.shown);
    // Compares the shown pixmap with the image loaded by the same name, so a wrong file is caught
    // even when the reported name is right.
    EXPECT_EQ(about.bgImageView->pixmap().toImage(), appkit::imageNamed(c.shown).toImage());
    EXPECT_TRUE(about.bgImageView->hasScaledContents());
    EXPECT_EQ(about.aboutTitleTF->text(), "Norvo");
    EXPECT_EQ(about.versionLabelTF->text(), "Version 1.0.9");
    if (c.chosen && std::string(c.chosen) == "bgImage-3") saveScreenshot(about.window(), "about-window");
  }
}

TEST_F(InfoWindowsTest, ProductPagesFollowTheInterfaceLanguage) {
  // Both bases are set, but the expected addresses are built from the web-site base, so this
  // window reads kWebSiteBaseURL. Only Simplified and Hong Kong Chinese have pages of their own;
  // every other language gets product_eng.html.
  defaults().setString("http://product.example.test/", settings::kProductSiteBaseURL);
  defaults().setString("http://www.example.test", settings::kWebSiteBaseURL);
  const std::pair<const char*, const char*> cases[] = {{"zh-Hans", "/product.html"},
                                                       {"zh-HK", "/product_tw.html"},
                                                       {"en", "/product_eng.html"},
                                                       {"ja", "/product_eng.html"},
                                                       {"id-ID", "/product_eng.html"}};
  for (auto [language, page] : cases) {
    SCOPED_TRACE(language);
    HLChangeLanguage::setUserLanguage(language);
    opened.clear();
    HLCoreHelpWindowController help;
    help.window();
    // No web view is created because SetUp left the engine's module path empty. The page therefore
    // goes to the browser, with its address and the unavailable notice shown.
    EXPECT_EQ(help.webView, nullptr);
    EXPECT_EQ(help.pageTF->text().toStdString(), std::string("http://www.example.test") + page);
    EXPECT_EQ(help.titleTF->text().toStdString(), HLChangeLanguage::localizedString("foundation_app_list_Title4"));
    EXPECT_EQ(help.unavailableTF->text().toStdString(),
              HLChangeLanguage::localizedString("web_page_unavailable_String"));
    EXPECT_FALSE(help.unavailableTF->isHidden());
    // Building the window opens the page once, and only once.
    EXPECT_EQ(opened, std::vector<std::string>{std::string("http://www.example.test") + page});
    if (std::string(language) == "en") saveScreenshot(help.window(), "help-window");
  }
}

TEST_F(InfoWindowsTest, HelpPageWithoutWebViewsOpensItsPageWhenShownNotWhenRepainted) {
  // No trailing slash here, yet the address still has a single "/" before product_eng.html.
  // Compare 405, where the base ends in "/" and the join also gives one.
  defaults().setString("http://product.example.test", settings::kProductSiteBaseURL);
  HLChangeLanguage::setUserLanguage("ja");
  HLCoreHelpView page;
  QWidget* v = page.view();
  // Building the view opens nothing; the page opens only when the view is shown.
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(page.viewTitleTF->text().toStdString(), "ヘルプ");
  v->show();
  QApplication::processEvents();
  // Repainting and updating a view that is already shown must not open the page again, so the
  // count stays at one.
  v->repaint();
  v->update();
  QApplication::processEvents();
  EXPECT_EQ(opened, std::vector<std::string>{"http://product.example.test/product_eng.html"});
  EXPECT_EQ(page.webView, nullptr);
  EXPECT_EQ(page.pageTF->text().toStdString(), "http://product.example.test/product_eng.html");
  EXPECT_EQ(page.unavailableTF->text().toStdString(), "このページはここでは表示できないため、ブラウザで開きます。");
  EXPECT_FALSE(page.unavailableTF->isHidden());
  // Hiding and showing again counts as a new showing and opens the page a second time.
  v->hide();
  v->show();
  QApplication::processEvents();
  EXPECT_EQ(opened.size(), 2u);
  // A dark backdrop for the screenshot only, since the page's own background may be transparent.
  QWidget background;
  background.resize(v->size());
  background.setStyleSheet("background-color: #2b3245;");
  v->setParent(&background);
  v->show();
  saveScreenshot(&background, "help-page");
  v->setParent(nullptr);
  delete v;
}

TEST_F(InfoWindowsTest, PermissionWindowWithoutWebViewsOpensThePermissionPage) {
  HLChangeLanguage::setUserLanguage("zh-HK");
  defaults().setString("https://help.example.test/", settings::kPermissionHelpBaseURL);
  HLCorePrivatilyWindowController window;
  window.window();
  // Opening happens when window() loads, without any call to show the window.
  EXPECT_EQ(opened, std::vector<std::string>{"https://help.example.test/mac_permission_addition.html"});
  EXPECT_EQ(window.titleTF->text().toStdString(), "權限說明");
  EXPECT_EQ(window.pageTF->text().toStdString(), "https://help.example.test/mac_permission_addition.html");
  EXPECT_EQ(window.unavailableTF->text().toStdString(), "此頁面無法在這裡顯示，已在瀏覽器中開啟。");
  saveScreenshot(window.window(), "permission-window");
}

// Without a site (the default) nothing is opened, and each page says, in the interface language,
// that no site is set and which setting sets it.
TEST_F(InfoWindowsTest, APageWithoutItsSiteSaysWhichSettingSetsIt) {
  HLChangeLanguage::setUserLanguage("en");
  {
    HLCoreHelpView page;
    page.view()->show();
    QApplication::processEvents();
    // Each page names the setting that feeds it: NorvoProductSiteBaseURL for the help view,
    // NorvoPermissionHelpBaseURL for the permission window, and NorvoWebSiteBaseURL for the help
    // window.
    EXPECT_EQ(page.unavailableTF->text().toStdString(),
              "No help site is set: the setting NorvoProductSiteBaseURL sets one.");
    EXPECT_FALSE(page.unavailableTF->isHidden());
    EXPECT_EQ(page.pageTF->text().toStdString(), "");
  }
  HLChangeLanguage::setUserLanguage("zh-HK");
  HLCorePrivatilyWindowController permission;
  permission.window();
  EXPECT_EQ(permission.unavailableTF->text().toStdString(),
            "尚未設定說明網站：可用設定 NorvoPermissionHelpBaseURL 設定。");
  EXPECT_FALSE(permission.unavailableTF->isHidden());
  HLChangeLanguage::setUserLanguage("id-ID");
  HLCoreHelpWindowController help;
  help.window();
  EXPECT_EQ(help.unavailableTF->text().toStdString(),
            "Situs bantuan belum diatur: pengaturan NorvoWebSiteBaseURL mengaturnya.");
  // Checked once at the end, covering all three pages together.
  EXPECT_TRUE(opened.empty());
}

}  // namespace
