// The help page, the help window and the permission-help window with the web engine: each loads
// the page for the interface language from the site its setting names (stand-ins of the maker's
// sites, each a server of its own that records what it is asked) and shows what it served. The
// engine's libraries enter the process only when the first page is shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HLChangeLanguage.h"
#include "HLCoreHelpView.h"
#include "HLCoreHelpWindowController.h"
#include "HLCorePrivatilyWindowController.h"
#include "SettingsKeys.h"
#include "appkit/application.h"
#include "appkit/web_view.h"
#include "appkit/workspace.h"
#include "foundation/log.h"
#include "foundation/user_defaults.h"
#include "offscreen_environment.h"
#include "standin.h"
#include "testing/TemporarySettings.h"
#include "testsupport/program_environment.h"
#include "foundation/scoped_log.h"

namespace {

appkit::Application* gApp = nullptr;

// As root the engine runs only without its sandbox: turned off for this program, never by the
// application.
const auto* const gEngineSandbox =
    ::testing::AddGlobalTestEnvironment(new testsupport::ProgramEnvironment({{"QTWEBENGINE_DISABLE_SANDBOX", "1"}}));

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new OffscreenEnvironment<appkit::Application>(gApp, "ui_web_pages_tests", NORVO_RESOURCE_DIR));

ns::UserDefaults& defaults() { return ns::UserDefaults::standardUserDefaults(); }

bool engineMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libQt6WebEngineCore") != std::string::npos) return true;
  }
  return false;
}

constexpr auto kLoadDeadline = std::chrono::seconds(60);

// A web view's page once it has loaded: whether it loaded, its title and its text.
struct Loaded {
  bool ok = false;
  std::string title, text;
};

std::optional<Loaded> waitForPage(appkit::WebView* view) {
  std::optional<bool> finished;
  view->setLoadFinished([&](bool ok) { finished = ok; });
  if (!voicetest::waitFor([&] { return finished.has_value(); }, kLoadDeadline)) return std::nullopt;
  Loaded page{*finished, view->title(), {}};
  std::optional<std::string> text;
  view->toPlainText([&](const std::string& t) { text = t; });
  if (!voicetest::waitFor([&] { return text.has_value(); }, kLoadDeadline)) return std::nullopt;
  page.text = *text;
  view->setLoadFinished(nullptr);
  return page;
}

// The pages asked of a stand-in site, in order (the engine's own asks for an icon left out).
std::vector<std::string> asked(const testsupport::TempFolder& dir, const char* site) {
  std::vector<std::string> paths;
  for (const auto& record : voicetest::readJsonLines(dir.file(std::string(site) + ".jsonl"))) {
    auto path = ns::cast<ns::String>(record->objectForKey("path"));
    if (path && path->utf8() != "/favicon.ico") paths.push_back(path->utf8());
  }
  return paths;
}

// Settings of their own; three stand-in sites; every address handed to the browser and every
// system-log line written down.
class WebPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.emplace();
    appkit::WebView::setModulePath(NORVO_WEBVIEW_MODULE);
    appkit::Workspace::shared().setOpener([this](const std::string& url) {
      opened.push_back(url);
      return true;
    });
    catcher_.emplace([this](const ns::log::Entry& entry) {
      if (entry.channel == ns::log::Channel::System) logged.push_back(entry.text);
    });
  }
  void TearDown() override {
    catcher_.reset();
    appkit::Workspace::shared().setOpener(nullptr);
    dispatch::drainMainQueue();
    settings_.reset();
  }

  // Points the three site settings at stand-ins of their own.
  void startSites() {
    for (const char* site : {"product", "web", "permission"}) {
      sites_.push_back(std::make_unique<voicetest::StandIn>(
          "web_pages.py", std::vector<std::string>{"--record", records_.file(std::string(site) + ".jsonl")}));
    }
    defaults().setString(base(0) + "/", settings::kProductSiteBaseURL);
    defaults().setString(base(1), settings::kWebSiteBaseURL);
    defaults().setString(base(2), settings::kPermissionHelpBaseURL);
  }
  std::string base(int site) const { return "http://127.0.0.1:" + std::to_string(sites_[site]->port()); }

  std::optional<TemporarySettings> settings_;
  testsupport::TempFolder records_;
  std::vector<std::unique_ptr<voicetest::StandIn>> sites_;
  std::vector<std::string> opened, logged;
  std::optional<ns::log::ScopedSink> catcher_;
};

TEST_F(WebPagesTest, TheEngineEntersTheProcessOnlyWhenAPageIsShown) {
  startSites();
  HLChangeLanguage::setUserLanguage("en");
  ASSERT_FALSE(engineMapped());
  HLCoreHelpView page;
  QWidget* view = page.view();
  view->resize(760, 408);
  HLCoreHelpWindowController none;  // made, its window never asked for
  EXPECT_FALSE(engineMapped());
  EXPECT_EQ(page.webView, nullptr);

  view->show();
  ASSERT_NE(page.webView, nullptr);
  EXPECT_TRUE(engineMapped());
  auto loaded = waitForPage(page.webView);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->ok);
  EXPECT_EQ(loaded->title, "Norvo product guide");
  EXPECT_TRUE(opened.empty());
  delete view;
}

TEST_F(WebPagesTest, EachPageLoadsThePageOfTheInterfaceLanguageFromItsSite) {
  startSites();
  struct Case {
    const char* language;
    const char* product;  // path
    const char* title;
    const char* text;
  } cases[] = {
      {"zh-Hans", "/product.html", "Norvo 产品说明", "按住 F19 键听写"},
      {"zh-HK", "/product_tw.html", "Norvo 產品說明", "按住 F19 鍵聽寫"},
      {"ja", "/product_eng.html", "Norvo product guide", "Hold F19 to dictate"},
      {"id-ID", "/product_eng.html", "Norvo product guide", "Hold F19 to dictate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    HLChangeLanguage::setUserLanguage(c.language);
    const std::string permissionPage = "/mac_permission_addition.html";
    logged.clear();

    // The main window's help page: over the whole page, loaded when shown.
    HLCoreHelpView page;
    QWidget* view = page.view();
    view->resize(760, 408);
    view->show();
    ASSERT_NE(page.webView, nullptr);
    EXPECT_EQ(page.webView->geometry(), view->rect());
    auto loaded = waitForPage(page.webView);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->ok);
    EXPECT_EQ(page.webView->url(), base(0) + c.product);
    EXPECT_EQ(asked(records_, "product").back(), c.product);
    EXPECT_EQ(loaded->title, c.title);
    EXPECT_NE(loaded->text.find(c.text), std::string::npos) << loaded->text;
    EXPECT_TRUE(page.viewTitleTF->isHidden() && page.pageTF->isHidden() && page.unavailableTF->isHidden());
    // Shown again: the same web view, the page asked for once more. Resized: the view follows.
    appkit::WebView* first = page.webView;
    view->hide();
    view->show();
    EXPECT_EQ(page.webView, first);
    ASSERT_TRUE(waitForPage(page.webView));
    view->resize(700, 380);
    EXPECT_EQ(page.webView->geometry(), view->rect());
    delete view;

    // The help window: the web site's page, over the window's content.
    HLCoreHelpWindowController help;
    QWidget* window = help.window();
    ASSERT_NE(help.webView, nullptr);
    EXPECT_EQ(help.webView->geometry(), window->rect());
    loaded = waitForPage(help.webView);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->ok);
    EXPECT_EQ(asked(records_, "web"), std::vector<std::string>{c.product});
    EXPECT_EQ(loaded->title, c.title);
    EXPECT_NE(loaded->text.find(c.text), std::string::npos) << loaded->text;

    // The permission-help window: the same page in every language.
    HLCorePrivatilyWindowController permission;
    permission.window();
    ASSERT_NE(permission.webView, nullptr);
    loaded = waitForPage(permission.webView);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->ok);
    EXPECT_EQ(asked(records_, "permission"), std::vector<std::string>{permissionPage});
    EXPECT_EQ(loaded->title, "Norvo permissions");
    EXPECT_NE(loaded->text.find("Allow both when you are asked."), std::string::npos) << loaded->text;

    EXPECT_EQ(logged,
              (std::vector<std::string>{"-----" + base(1) + c.product, "privatily--" + base(2) + permissionPage}));
    EXPECT_TRUE(opened.empty());
    std::filesystem::remove(records_.file("web.jsonl"));
    std::filesystem::remove(records_.file("permission.jsonl"));
  }
}

TEST_F(WebPagesTest, APageThatDoesNotLoadIsLeftToTheWebView) {
  // A site nobody listens on: the stand-in is stopped before the window asks it.
  startSites();
  const std::string gone = base(1);
  sites_[1].reset();
  HLChangeLanguage::setUserLanguage("en");
  HLCoreHelpWindowController help;
  help.window();
  ASSERT_NE(help.webView, nullptr);
  auto loaded = waitForPage(help.webView);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->ok);
  EXPECT_EQ(help.webView->url(), gone + "/product_eng.html");
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(help.unavailableTF->isHidden());
}

TEST_F(WebPagesTest, APageOverHttpsLoadsOnlyWhenItsAuthorityIsTrusted) {
  // The web site over https, its certificate signed by an authority made for this test; another
  // authority beside it that signed nothing the site shows.
  testsupport::TempFolder certificates, otherCertificates;
  voicetest::StandIn site("web_pages.py",
                          {"--tls", "--cert-dir", certificates.path(), "--record", records_.file("web.jsonl")});
  voicetest::StandIn other("web_pages.py", {"--tls", "--cert-dir", otherCertificates.path()});
  const std::string address = "https://127.0.0.1:" + std::to_string(site.port());
  defaults().setString(address, settings::kWebSiteBaseURL);
  HLChangeLanguage::setUserLanguage("en");
  const std::string noCertificates = records_.file("empty.pem");
  std::ofstream(noCertificates) << "no certificate here\n";

  struct Case {
    const char* what;
    std::optional<std::string> extraAuthorities;  // the setting's file
    bool shown;
  } cases[] = {
      // Untrusted first: the engine remembers a certificate once accepted.
      {"no extra authorities", std::nullopt, false},
      {"another authority", otherCertificates.file("ca.pem"), false},
      {"a file without certificates", noCertificates, false},
      {"a missing file", records_.file("missing.pem"), false},
      {"the site's authority", certificates.file("ca.pem"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.extraAuthorities) defaults().setString(*c.extraAuthorities, "HLHttpExtraCAFile");
    else defaults().removeObjectForKey("HLHttpExtraCAFile");
    HLCoreHelpWindowController help;
    help.window();
    ASSERT_NE(help.webView, nullptr);
    auto loaded = waitForPage(help.webView);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->ok, c.shown);
    EXPECT_EQ(loaded->text.find("Hold F19 to dictate") != std::string::npos, c.shown) << loaded->text;
    EXPECT_EQ(loaded->title == "Norvo product guide", c.shown) << loaded->title;
    // An untrusted server is never asked for the page.
    EXPECT_EQ(asked(records_, "web"),
              c.shown ? std::vector<std::string>{"/product_eng.html"} : std::vector<std::string>{});
    EXPECT_TRUE(opened.empty());
  }
}

}  // namespace
