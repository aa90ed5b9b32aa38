// The adapted-applications page over a real applications folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <fstream>
#include <set>
#include <optional>

#include "ActionTargets.h"
#include "SettingsKeys.h"
#include "HLAIAdaptView.h"
#include "HLChangeLanguage.h"
#include "appkit/application.h"
#include "dispatch/dispatch.h"
#include "foundation/file_manager.h"
#include "foundation/user_defaults.h"
#include "offscreen_environment.h"
#include "testing/TemporarySettings.h"

namespace {

appkit::Application* gApp = nullptr;

// Registered during static initialisation, so the offscreen application is set up once, before any
// test in this binary runs.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new OffscreenEnvironment<appkit::Application>(gApp, "ui_aiadapt_tests", NORVO_RESOURCE_DIR));

void writeFile(const std::string& path, const std::string& content) {
  // Creates or overwrites the file. A failure is not reported and shows only through the page's
  // results.
  std::ofstream out(path);
  out << content;
}

class AIAdaptViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets fresh temporary settings, whose folder also holds the test's applications
    // folder; TearDown drops them.
    settings_.emplace();
    dir_ = settings_->path();
    // English, so the expected names and localized texts are fixed.
    HLChangeLanguage::setUserLanguage("en");

    apps_ = dir_ + "/apps";
    QDir().mkpath(QString::fromStdString(apps_ + "/Utilities"));
    // Along with the Utilities folder, a hidden sub-folder; the contents of neither may be listed.
    QDir().mkpath(QString::fromStdString(apps_ + "/.cache"));
    const std::string entry = "[Desktop Entry]\nType=Application\nExec=true\n";
    // Desktop entries as installed: reverse-DNS ids, shown by their Name. Only the folder's own
    // applications are listed: no hidden file, no entry kept from lists, no link, no sub-folder
    // (nor its entries), no other file.
    writeFile(apps_ + "/.hidden.desktop", entry + "Name=Hidden\n");
    writeFile(apps_ + "/com.example.MyApp.desktop", entry + "Name=My App\n");
    // Name comes before the entry's other keys, and the action section has a Name of its own. The
    // page must still show "Text Editor".
    writeFile(apps_ + "/org.example.Editor.desktop",
              "[Desktop Entry]\nName=Text Editor\n" + entry + "[Desktop Action new]\nName=New Window\n");
    writeFile(apps_ + "/org.example.Bianji.desktop", entry + "Name=编辑器\n");
    // A name containing % and # checks that no formatting or escaping alters it.
    writeFile(apps_ + "/org.example.Percent.desktop", entry + "Name=100% #1\n");
    // NoDisplay here and the Link type below keep their entries out. Together with the hidden
    // file, the sub-folder entry and the text file, this leaves five listed names.
    writeFile(apps_ + "/org.example.Daemon.desktop", entry + "Name=Daemon\nNoDisplay=true\n");
    writeFile(apps_ + "/org.example.Site.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.org\n");
    writeFile(apps_ + "/Utilities/org.example.Terminal.desktop", entry + "Name=Terminal\n");
    writeFile(apps_ + "/readme.txt", "not an entry\n");
    QImage png(16, 16, QImage::Format_ARGB32);
    png.fill(Qt::red);
    png.save(QString::fromStdString(dir_ + "/red.png"));
    // The icon is an absolute path to a 16 by 16 red image, which the first test checks at its
    // centre.
    writeFile(apps_ + "/org.example.Painter.desktop", entry + "Name=Painter\nIcon=" + dir_ + "/red.png\n");
    // Points the page at this folder instead of the system one.
    ns::UserDefaults::standardUserDefaults().setString(apps_, settings::kApplicationsFolder);
  }
  void TearDown() override {
    // Runs queued main-queue work while the settings still exist, so no late write lands in
    // dropped settings.
    dispatch::drainMainQueue();
    settings_.reset();
  }

  std::set<QString> shownNames(HLAIAdaptView& page) {
    // A set ignores row order, so the tests check only which names are listed.
    std::set<QString> names;
    for (int row = 0; row < page.appListTableView->rowCount(); ++row) {
      QWidget* cell = page.appListTableView->cellWidget(row, 0);
      auto* name = cell ? cell->findChild<QLabel*>("appNameTF") : nullptr;
      if (name) names.insert(name->text());
    }
    return names;
  }

  std::optional<TemporarySettings> settings_;
  std::string dir_, apps_;
};

QString text(const char* key) { return QString::fromStdString(HLChangeLanguage::localizedString(key)); }

TEST_F(AIAdaptViewTest, ListsTheFoldersApplicationsByNameAndColoursTheCount) {
  QWidget window;
  window.setObjectName("holder");
  // A dark background, so the saved screenshot shows the page as it looks in the window.
  window.setStyleSheet("#holder { background-color: #202a44; }");
  window.resize(760, 408);
  HLAIAdaptView page;
  page.view()->setParent(&window);
  window.show();

  EXPECT_EQ(page.viewTitleTF->text(), text("foundation_app_adapt_btnTitle"));
  EXPECT_EQ(page.updateBtn->text(), text("foundation_app_adapt_btnUpdate"));
  EXPECT_FALSE(page.updateBtn->text().isEmpty());
  // Five of the files written in SetUp are listed, each in a 50-point row.
  ASSERT_EQ(page.numberOfRowsInTableView(), 5);
  EXPECT_EQ(page.appListTableView->rowCount(), 5);
  EXPECT_EQ(page.appListTableView->rowHeight(0), 50);
  EXPECT_EQ(shownNames(page),
            (std::set<QString>{"My App", "Text Editor", QStringLiteral("编辑器"), "100% #1", "Painter"}));

  // The count sentence: title, count in its colour, unit.
  const auto sentence = HLAIAdaptView::countSentence("en", 5, text("foundation_app_adapt_numberTitle"),
                                                     text("foundation_app_adapt_numberUnit"));
  EXPECT_EQ(page.appNumberTF->text(), sentence.richText());
  // Only the 5 is wrapped in a span with the count colour; the rest of the sentence stays plain.
  EXPECT_TRUE(page.appNumberTF->text().contains("<span style=\"color:#ff5723;\">5</span>"));

  // Icons: the entry's own file, a placeholder otherwise.
  for (const auto& entry : page.dataArray) {
    const QIcon icon = HLAIAdaptView::appIcon(entry);
    // Every entry gets an icon, a placeholder when it has no image of its own.
    EXPECT_FALSE(icon.isNull()) << entry.path;
    if (entry.id == "org.example.Painter.desktop") {
      // The Painter entry's own red file is drawn: pixel (8, 8) is red.
      EXPECT_EQ(icon.pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::red));
    }
  }

  QDir().mkpath(NORVO_SCREENSHOT_DIR);
  // Saved for inspection only; nothing is asserted about the image.
  window.grab().save(NORVO_SCREENSHOT_DIR "/aiadapt_page.png");
}

TEST_F(AIAdaptViewTest, CountSentenceColoursWhereTheCountWasPut) {
  struct Case {
    const char* language;
    long n;
    const char* title;
    const char* unit;
    const char* plain;
    int start;
  };
  // start is where the number sits in plain: after the 13-character English title, after the
  // 6-character Chinese title, and at 0 in Japanese, where the count comes first. Each title
  // already contains the count's digits, so searching for the number's text would find the wrong
  // place.
  for (const Case& c : {Case{"en", 7, "Top 7 of 17: ", " apps", "Top 7 of 17: 7 apps", 13},
                        Case{"zh-Hans", 12, "已适配12：", " 个", "已适配12：12 个", 6},
                        Case{"ja", 12, "のアプリ12", "個", "12個のアプリ12", 0}}) {
    SCOPED_TRACE(c.plain);
    const auto s = HLAIAdaptView::countSentence(c.language, c.n, QString::fromUtf8(c.title), QString::fromUtf8(c.unit));
    EXPECT_EQ(s.plain, QString::fromUtf8(c.plain));
    EXPECT_EQ(s.countStart, c.start);
    // countLength spans exactly the number's digits.
    EXPECT_EQ(s.plain.mid(s.countStart, s.countLength), QString::number(c.n));
  }
  // Texts from the tables are plain text.
  const auto s = HLAIAdaptView::countSentence("en", 3, "<b>x</b>", "");
  // Markup in a title is escaped, while the count's span stays markup.
  EXPECT_EQ(s.richText(), "&lt;b&gt;x&lt;/b&gt;<span style=\"color:#ff5723;\">3</span>");
}

TEST_F(AIAdaptViewTest, ListsOnShowAndReloadNotOnRedraw) {
  HLAIAdaptView page;
  page.view()->show();
  ASSERT_EQ(page.numberOfRowsInTableView(), 5);
  writeFile(apps_ + "/New.desktop", "[Desktop Entry]\nType=Application\n");
  // A repaint does not read the folder again, so the new entry is not counted yet.
  page.view()->repaint();
  EXPECT_EQ(page.numberOfRowsInTableView(), 5);
  page.view()->hide();
  page.view()->show();
  // Hiding and showing again reads the folder. New.desktop has no Name and is still listed, giving
  // 6.
  EXPECT_EQ(page.numberOfRowsInTableView(), 6);
  writeFile(apps_ + "/Newer.desktop", "[Desktop Entry]\nType=Application\n");
  page.getData();
  // getData reads the folder at once, without a show, giving 7.
  EXPECT_EQ(page.numberOfRowsInTableView(), 7);

  // A folder that is not there: the default folder's applications (one in this one) and their count.
  const std::string fallback = dir_ + "/default-apps";
  QDir().mkpath(QString::fromStdString(fallback));
  writeFile(fallback + "/org.example.Default.desktop", "[Desktop Entry]\nType=Application\nName=Default App\n");
  // The registered default is the folder the page falls back to when the stored folder does not
  // exist.
  ns::UserDefaults::standardUserDefaults().registerDefaults(
      *ns::Dictionary::create({{settings::kApplicationsFolder, ns::str(fallback)}}));
  ns::UserDefaults::standardUserDefaults().setString(dir_ + "/missing", settings::kApplicationsFolder);
  page.getData();
  EXPECT_EQ(page.appListTableView->rowCount(), 1);
  EXPECT_EQ(shownNames(page), std::set<QString>{"Default App"});
  EXPECT_TRUE(page.appNumberTF->text().contains("<span style=\"color:#ff5723;\">1</span>"));
}

TEST_F(AIAdaptViewTest, TheButtonOpensAMessageWindowWithTheCount) {
  QWidget window;
  window.resize(760, 408);
  HLAIAdaptView page;
  page.view()->setParent(&window);
  window.move(100, 120);
  window.show();
  writeFile(apps_ + "/Late.desktop", "[Desktop Entry]\nType=Application\n");
  // The click reads the folder again before showing the count, so the Late entry makes 6.
  page.updateBtn->click();
  ASSERT_TRUE(page.numWindow);
  EXPECT_EQ(page.numberOfRowsInTableView(), 6);  // read again
  EXPECT_EQ(page.numWindow->detailLabelTF->text(),
            text("foundation_app_adapt_alterTitleFirst") + "6" + text("foundation_app_adapt_alterTitleEnd"));
  EXPECT_TRUE(page.numWindow->isVisible());
  const QRect holder = appkit::fromQtRect(window.frameGeometry());
  // The message window sits 200 points right of and below the holder's frame corner.
  EXPECT_EQ(page.numWindow->frame().topLeft(), QPoint(holder.x() + 200, holder.y() + 200));
  auto* first = page.numWindow.get();
  page.adaptAppNumberClick(page.updateBtn);
  // A second press makes a new window rather than reusing the first.
  EXPECT_NE(page.numWindow.get(), first);
}

}  // namespace
