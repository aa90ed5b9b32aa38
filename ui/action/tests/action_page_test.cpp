// The action page on the offscreen platform, against a real store file.
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <vector>

#include "ActionTargets.h"
#include "SettingsKeys.h"
#include "HLActionPageStyle.h"
#include "HLChangeLanguage.h"
#include "HLColor.h"
#include "HLCoreActionSettingView.h"
#include "OpenPanel.h"
#include "action_test_support.h"
#include "dispatch/main_queue.h"
#include "foundation/log.h"
#include "foundation/scoped_log.h"
#include "foundation/user_defaults.h"
#include "store/TVK_ModelSqlite.h"

namespace fs = std::filesystem;
namespace style = action_page_style;
using action_test::click;

namespace {

bool sameColor(const QColor& a, const QColor& b) { return a.isValid() && b.isValid() && a.rgba64() == b.rgba64(); }

class ActionPageTest : public action_test::ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    host_ = std::make_unique<QWidget>();
    host_->setObjectName("host");
    // A plain QWidget paints its style-sheet background only with WA_StyledBackground set, and the
    // "#host" selector matches this widget alone, so the page's own children keep their styles.
    host_->setAttribute(Qt::WA_StyledBackground);
    host_->setStyleSheet("#host { background-color: #2B2F3A; }");
    // The Screenshot test checks its grab against this same 760 by 408 size, scaled by the device
    // pixel ratio.
    host_->resize(760, 408);
    page_ = std::make_unique<HLCoreActionSettingView>();
    // The page's view becomes a child of the host, so showing the host also shows the page; a
    // later hide and show of that view alone sets the page up afresh.
    page_->view()->setParent(host_.get());
    host_->show();  // showing the page sets it up
  }
  // The page goes first: its view is a Qt child of the host, and deleting the host first would
  // delete that view while the page still exists.
  void TearDown() override {
    page_.reset();
    host_.reset();
    // Lets work the page left on the main queue finish while the fixture still exists, before the
    // base teardown runs.
    dispatch::drainMainQueue();
    ActionTest::TearDown();
  }

  // Null when no notice exists; the tests use that null to check that OK or Cancel dropped the
  // notice and did not merely hide it.
  HLCoreDeleteTipsWindowController* notice() const { return page_->coreDeleteTipsWindowController.get(); }
  bool noticeShown() const { return notice() && notice()->isVisible(); }
  // Yields an empty string when there is no notice, so a comparison with the expected text fails
  // instead of dereferencing null.
  std::string noticeText() const { return notice() ? notice()->tipsTitleTF->text().toStdString() : ""; }
  // The ASSERT inside a void helper returns only from the helper, and the calling test goes on
  // with its other checks. The click lands 20 pixels into the button, and the drain lets the work
  // queued by OK finish, so the next check already sees its effect.
  void pressOk() {
    ASSERT_TRUE(noticeShown());
    click(notice()->sureBtn, {20, 20});
    dispatch::drainMainQueue();
  }
  void pressCancel() {
    ASSERT_TRUE(noticeShown());
    click(notice()->cancelBtn, {20, 20});
    dispatch::drainMainQueue();
  }
  // setText bypasses the key filtering that typing goes through, as the web address test shows, so
  // tests can put any text in, including characters a user could not type.
  void enter(const std::string& name, const std::string& target) {
    page_->actionNameTF->setText(QString::fromStdString(name));
    page_->actionDetailTF->setText(QString::fromStdString(target));
  }
  // Goes through the add button's click, as a user would; any refusal appears as a notice, which
  // the caller reads with noticeText.
  void add(const std::string& name, const std::string& target) {
    enter(name, target);
    page_->addActionBtn->click();
  }
  // Clicks 20 by 40 pixels into the row's view; clicking the same row twice takes the tick off
  // again.
  void tick(int row) { click(page_->viewForRow(row), {20, 40}); }
  // Builds the full localization key from a short one: for example L("actionAdd") looks up
  // "foundation_app_actionSetting_actionAdd" in the current language, so expectations follow
  // useLanguage.
  static std::string L(const std::string& key) {
    return HLChangeLanguage::localizedString("foundation_app_actionSetting_" + key);
  }

  std::unique_ptr<QWidget> host_;
  std::unique_ptr<HLCoreActionSettingView> page_;
};

TEST_F(ActionPageTest, AnEmptyStoreShowsTheHeaderAndTheEmptyListNotice) {
  // Row 0 is the header even when the list is empty, so action i is shown in row i+1 throughout
  // these tests.
  EXPECT_EQ(page_->actionTableView->rowCount(), 1);
  EXPECT_EQ(page_->actionTableView->rowHeight(0), 30);
  EXPECT_FALSE(page_->noActionTipsTF->isHidden());
  EXPECT_EQ(page_->noActionTipsTF->text().toStdString(), L("actionListNameTips"));
  EXPECT_FALSE(page_->deleteBtn->isEnabled());
  // The disabled delete button has a transparent background and a 1-pixel border; once an action
  // exists it has no border, as the next test checks.
  EXPECT_EQ(style::backgroundColor(page_->deleteBtn).alpha(), 0);
  EXPECT_EQ(style::borderWidth(page_->deleteBtn), 1);
  page_->deleteActionBtnClick();  // nothing to delete: no notice
  EXPECT_FALSE(notice());
  // The header row shows the column titles.
  auto* header = page_->viewForRow(0);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->findChild<QLabel*>("nameTF")->text().toStdString(), L("actionName"));
  EXPECT_FALSE(fs::exists(storeFile()));  // looking creates no file
}

TEST_F(ActionPageTest, AddsAWebAddressActionAndListsIt) {
  // Special characters cannot be typed at either end of the name.
  QTest::keyClicks(page_->actionNameTF, QString::fromUtf8("¥Home$"));
  EXPECT_EQ(page_->actionNameTF->text(), "Home");
  page_->actionDetailTF->setText("https://example.org/a?b=c&d=%20e");
  page_->addActionBtn->click();

  EXPECT_FALSE(notice());
  auto stored = storedActions();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->name->utf8(), "Home");
  EXPECT_EQ(stored[0]->type, HLActionModel::TypeURL);
  EXPECT_EQ(stored[0]->url->utf8(), "https://example.org/a?b=c&d=%20e");
  // A web address action gets no bookmark; the file tests below show file actions storing one.
  EXPECT_EQ(stored[0]->bookmark, nullptr);
  EXPECT_EQ(stored[0]->selected, ns::NO);
  EXPECT_TRUE(page_->actionNameTF->text().isEmpty());
  EXPECT_TRUE(page_->actionDetailTF->text().isEmpty());

  ASSERT_EQ(page_->actionTableView->rowCount(), 2);
  // An action row is 80 pixels high, against 30 for the header.
  EXPECT_EQ(page_->actionTableView->rowHeight(1), 80);
  HLCoreActionCell* cell = page_->cellForRow(1);
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->actionNameTF->text(), "Home");
  EXPECT_EQ(cell->actionType->text().toStdString(), L("actionSettingUrlType"));
  // The stored "%20" appears as a space: the list shows the target unescaped but stores it as
  // entered.
  EXPECT_EQ(cell->actionTextView->toPlainText(), "https://example.org/a?b=c&d= e");  // shown without escapes
  // The imageName property names the check mark image: action_nor when the row is not ticked,
  // action_select when it is.
  EXPECT_EQ(cell->selectStateImg->property("imageName").toString(), "action_nor");
  EXPECT_FALSE(cell->selectStateImg->pixmap().isNull());
  EXPECT_TRUE(page_->noActionTipsTF->isHidden());
  EXPECT_TRUE(page_->deleteBtn->isEnabled());
  EXPECT_EQ(style::borderWidth(page_->deleteBtn), 0);

  // Editing the shown target changes nothing stored.
  cell->actionTextView->setPlainText("https://elsewhere.example");
  EXPECT_EQ(storedActions()[0]->url->utf8(), "https://example.org/a?b=c&d=%20e");
}

TEST_F(ActionPageTest, IncompleteEntriesAreRefusedWithANotice) {
  struct Row {
    const char* name;
    const char* target;
  };
  // The rows cover an empty name, an empty target, both empty, and a name made of spaces only,
  // which counts as empty.
  const Row rows[] = {{"", "https://example.org"}, {"Home", ""}, {"", ""}, {"  ", "https://example.org"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("'") + row.name + "' / '" + row.target + "'");
    add(row.name, row.target);
    EXPECT_TRUE(noticeShown());
    EXPECT_EQ(noticeText(), L("actionListNameTips"));
    // The refused entry stays in both fields, so the user can correct it instead of typing it
    // again.
    EXPECT_EQ(page_->actionNameTF->text().toStdString(), row.name);  // the fields keep their text
    EXPECT_EQ(page_->actionDetailTF->text().toStdString(), row.target);
    pressOk();
    EXPECT_FALSE(notice());  // OK closes and drops the notice
  }
  EXPECT_TRUE(storedActions().empty());
}

TEST_F(ActionPageTest, ANameIsUniqueAcrossAllTypes) {
  // store writes straight to the store file, so the page shows the row only after
  // reloadActionView.
  store("Home", HLActionModel::TypeApplication, "org.example.Editor.desktop");
  page_->reloadActionView();
  add("Home", "https://example.org");
  // The duplicate check compares names only: an application action called "Home" blocks a web
  // address action called "Home".
  EXPECT_EQ(noticeText(), L("actionRepeatTips"));
  EXPECT_EQ(storedActions().size(), 1u);
  EXPECT_EQ(page_->actionNameTF->text(), "Home");
  // Another name goes in.
  add("Home page", "https://example.org");
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"Home", "Home page"}));
}

TEST_F(ActionPageTest, WebAddressesAreHttpOrHttpsOnly) {
  const char* refused[] = {"javascript:alert(1)",  "file:///etc/passwd", "ftp://example.org/x",       "http://",
                           "https://exa mple.org", "example.org",        "mailto:someone@example.org"};
  for (const char* target : refused) {
    SCOPED_TRACE(target);
    add("site", target);
    EXPECT_EQ(noticeText(), L("actionUrlError"));
    EXPECT_EQ(page_->actionDetailTF->text().toStdString(), target);
  }
  EXPECT_TRUE(storedActions().empty());
  add("www", "www.example.org/news");
  add("secure", " HTTPS://Example.org/x ");
  auto stored = storedActions();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]->url->utf8(), "http://www.example.org/news");
  EXPECT_EQ(stored[1]->url->utf8(), "HTTPS://Example.org/x");
}

TEST_F(ActionPageTest, TheListShowsApplicationsByTheNameTheUserSays) {
  const std::string apps = root() + "/apps";
  // The Calculator file sits in the "kde" subfolder; under the freedesktop desktop-entry id rule
  // its id becomes "kde-org.kde.Calculator.desktop", the form stored in the rows below.
  fs::create_directories(apps + "/kde");
  std::ofstream(apps + "/org.example.Editor.desktop") << "[Desktop Entry]\nType=Application\nName=Text Editor\n";
  std::ofstream(apps + "/kde/org.kde.Calculator.desktop") << "[Desktop Entry]\nType=Application\nName=Calculator\n";
  // Points the page at this test's folder of desktop files through the applications-folder
  // setting.
  ns::UserDefaults::standardUserDefaults().setString(apps, settings::kApplicationsFolder);
  struct Row {
    const char* name;
    long long type;
    const char* url;
    const char* shown;
  } rows[] = {
      {"edit", HLActionModel::TypeApplication, "org.example.Editor.desktop", "Text Editor"},
      {"sums", HLActionModel::TypeApplication, "kde-org.kde.Calculator.desktop", "Calculator"},
      {"gone", HLActionModel::TypeApplication, "com.example.Gone.desktop", "com.example.Gone.desktop"},
      {"site", HLActionModel::TypeURL, "https://example.org/a%20b", "https://example.org/a b"},
  };
  for (const Row& r : rows) store(r.name, r.type, r.url);
  page_->reloadActionView();
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    // Row i+1 holds action i, because rows come in the order stored and the header takes row 0.
    EXPECT_EQ(page_->cellForRow(static_cast<int>(i) + 1)->actionTextView->toPlainText().toStdString(), rows[i].shown);
  }
  EXPECT_EQ(storedActions()[0]->url->utf8(), "org.example.Editor.desktop");  // the id stays what is stored
}

// What a tooltip shows: Qt reads it as markup when it looks like markup.
QString toolTipAsShown(const QString& tip) {
  // Qt renders a tooltip as HTML when mightBeRichText guesses it is markup; converting such a tip
  // through QTextDocument gives the plain text the user actually reads, so a tip "<b>x</b>" would
  // read as just "x".
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument document;
  document.setHtml(tip);
  return document.toPlainText();
}

TEST_F(ActionPageTest, ATargetTooLongForItsRowIsShortenedInTheMiddle) {
  const std::string longFile =
      "file:///home/maria/Documents/Projects/Quarterly%20planning%202024/"
      "Budget%20overview%20for%20the%20second%20quarter%20(final%20version).ods";
  struct Row {
    const char* name;
    long long type;
    std::string url;
    QString whole;  // the target as the row shows it when it fits
    bool shortened;
  } rows[] = {
      {"budget", HLActionModel::TypeFile, longFile,
       "file:///home/maria/Documents/Projects/Quarterly planning 2024/Budget overview for the second quarter (final "
       "version).ods",
       true},
      {"search", HLActionModel::TypeURL, "https://example.org/?q=" + std::string(200, 'x') + "end",
       "https://example.org/?q=" + QString(200, 'x') + "end", true},
      {"news", HLActionModel::TypeURL, "https://news.example.org/today", "https://news.example.org/today", false},
      // Outside text: its tooltip shows the characters, not what they would mean as markup.
      {"markup", HLActionModel::TypeURL, "https://example.org/?q=<b>x</b>&amp;" + std::string(200, 'y'),
       "https://example.org/?q=<b>x</b>&amp;" + QString(200, 'y'), true},
  };
  for (const Row& r : rows) store(r.name, r.type, r.url);
  page_->reloadActionView();
  // Lets pending events such as layout and resizing run, so the text views have their real sizes
  // before they are measured.
  QApplication::processEvents();
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    QPlainTextEdit* text = page_->cellForRow(static_cast<int>(i) + 1)->actionTextView;
    const QString shown = text->toPlainText();
    EXPECT_EQ(text->verticalScrollBar()->maximum(), 0);  // all of it in sight, nothing to scroll
    // A long target is shortened; it does not make its row taller than the usual 80 pixels.
    EXPECT_EQ(page_->heightOfRow(static_cast<int>(i) + 1), 80);
    if (!rows[i].shortened) {
      EXPECT_EQ(shown, rows[i].whole);
      EXPECT_TRUE(text->toolTip().isEmpty());
      continue;
    }
    // Its start and its end, around "…"; the whole target in the tooltip.
    const qsizetype cut = shown.indexOf(QChar(0x2026));
    ASSERT_GT(cut, 8) << shown.toStdString();
    // Everything before the ellipsis must be the start of the whole target, and everything after
    // it must be its end, so nothing is rewritten, only left out.
    EXPECT_TRUE(rows[i].whole.startsWith(shown.left(cut))) << shown.toStdString();
    EXPECT_TRUE(rows[i].whole.endsWith(shown.mid(cut + 1))) << shown.toStdString();
    EXPECT_GT(shown.size() - cut - 1, cut);  // more of the end, which names the file
    // The tooltip is compared as read, so for the markup row the page must keep Qt from rendering
    // "<b>x</b>" and "&amp;" as markup.
    EXPECT_EQ(toolTipAsShown(text->toolTip()).toStdString(), rows[i].whole.toStdString());
  }
  EXPECT_EQ(storedActions()[0]->url->utf8(), longFile);  // what is stored stays whole
}

TEST_F(ActionPageTest, ApplicationsAreChosenFromTheApplicationsFolderByDesktopEntryId) {
  const std::string apps = root() + "/apps";
  fs::create_directories(apps);
  std::ofstream(apps + "/org.example.Editor.desktop")
      << "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor %f\n";
  ns::UserDefaults::standardUserDefaults().setString(apps, settings::kApplicationsFolder);

  page_->applicationBtnClick();
  EXPECT_FALSE(page_->actionDetailTF->isEnabled());  // filled only by the browse button
  EXPECT_FALSE(page_->selectAppBtn->isHidden());
  std::vector<std::string> offered;
  // chooseApplication stands in for the picker: it gets the entries found in the folder and
  // returns the chosen id, or nullopt when the user cancels.
  std::optional<std::string> choice = std::nullopt;  // first the user cancels
  page_->chooseApplication = [&](const std::vector<action_targets::ApplicationEntry>& entries) {
    offered.clear();
    // Records the offered ids, so the test can check what the folder yielded.
    for (const auto& e : entries) offered.push_back(e.id);
    return choice;
  };
  page_->selectAppBtn->click();
  EXPECT_EQ(offered, std::vector<std::string>{"org.example.Editor.desktop"});
  // A cancelled choice leaves the target field empty.
  EXPECT_TRUE(page_->actionDetailTF->text().isEmpty());
  choice = "org.example.Editor.desktop";
  page_->selectAppBtn->click();
  // The field shows the entry's name, as the list will; the action stores the entry's id.
  EXPECT_EQ(page_->actionDetailTF->text(), "Editor");
  page_->actionNameTF->setText("editor");
  page_->addActionBtn->click();
  auto stored = storedActions();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->type, HLActionModel::TypeApplication);
  EXPECT_EQ(stored[0]->url->utf8(), "org.example.Editor.desktop");
  EXPECT_EQ(page_->cellForRow(1)->actionType->text().toStdString(), L("actionSettingAppType"));
  EXPECT_EQ(page_->cellForRow(1)->actionTextView->toPlainText(), "Editor");
  EXPECT_TRUE(page_->actionDetailTF->text().isEmpty());

  // A choice dropped with its text (another type chosen, and back) is no target any more.
  page_->selectAppBtn->click();
  EXPECT_EQ(page_->actionDetailTF->text(), "Editor");
  page_->addressBtnClick();
  page_->applicationBtnClick();
  page_->actionNameTF->setText("other");
  page_->actionDetailTF->setText("Editor");
  page_->addActionBtn->click();
  EXPECT_EQ(noticeText(), L("actionAppError"));
  pressOk();

  // An id that is no application of the folder is refused, whatever put it in the field.
  page_->applicationBtnClick();
  // A desktop id missing from the folder, a relative path that leaves the folder, and text with
  // shell characters in it all get the same notice.
  for (const char* id : {"missing.desktop", "../../bin/sh", "editor; rm -rf ~"}) {
    SCOPED_TRACE(id);
    enter("other", id);
    page_->addActionBtn->click();
    EXPECT_EQ(noticeText(), L("actionAppError"));
  }
  EXPECT_EQ(storedActions().size(), 1u);
}

TEST_F(ActionPageTest, FilesAreChosenWithTheFileDialogAndStoredWithAPathRecord) {
  const std::string file = root() + "/home/My notes.txt";
  std::ofstream(file) << "notes";
  page_->fileBtnClick();
  // Unlike the application type, a file target stays editable by typing, and the browse button is
  // shown as well.
  EXPECT_TRUE(page_->actionDetailTF->isEnabled());
  EXPECT_FALSE(page_->selectAppBtn->isHidden());
  // chooseFile stands in for the file dialog and returns the path as if the user had picked it.
  page_->chooseFile = [&] { return std::optional<std::string>(file); };
  page_->selectAppBtn->click();
  EXPECT_EQ(page_->actionDetailTF->text().toStdString(), "file://" + file);
  page_->actionNameTF->setText("notes");
  page_->addActionBtn->click();
  auto stored = storedActions();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->type, HLActionModel::TypeFile);
  EXPECT_EQ(stored[0]->url->utf8(), "file://" + file);
  // A file action stores a bookmark as well as the text; resolving it with HLURLFromBookmark gives
  // the original path back.
  ASSERT_TRUE(stored[0]->bookmark);
  auto resolved = HLURLFromBookmark(*stored[0]->bookmark);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->path(), file);

  // A typed path that names nothing is refused.
  page_->fileBtnClick();
  enter("gone", root() + "/home/gone.txt");
  page_->addActionBtn->click();
  EXPECT_EQ(noticeText(), L("actionFileError"));
  EXPECT_EQ(storedActions().size(), 1u);
}

TEST_F(ActionPageTest, ANameAndAPathReachTheLogOnlyAtDebugLevel) {
  const bool debug = ns::log::debugEnabled();
  // Debug logging is switched off so the test sees only what reaches the log at the usual level;
  // the old setting is saved first so it can be put back.
  ns::log::setDebugEnabled(false);
  std::vector<ns::log::Entry> written;
  ns::log::setSink([&](const ns::log::Entry& e) { written.push_back(e); });
  add("Grandmother", "https://example.org/family");
  const std::string path = root() + "/home/Diary of Maria.txt";
  // bookmarkFromURL fails for a file that does not exist, which makes it write its failure report
  // to the log.
  EXPECT_FALSE(HLCoreActionSettingView::bookmarkFromURL(*ns::URL::fileURLWithPath(path)));  // no such file
  // The sink captures written by reference, so it is removed before the checks; left set, later
  // logging would write into a vector that no longer exists.
  ns::log::setSink(nullptr);
  ns::log::setDebugEnabled(debug);
  EXPECT_EQ(storedActions().size(), 1u);
  EXPECT_FALSE(written.empty());  // the failure is still reported
  // No entry may contain the action's name or a word from the file's path.
  for (const auto& e : written) {
    EXPECT_EQ(e.text.find("Grandmother"), std::string::npos) << e.text;
    EXPECT_EQ(e.text.find("Diary"), std::string::npos) << e.text;
  }
}

TEST_F(ActionPageTest, OnlyTheConfirmationDeletesTheTickedActions) {
  store("alpha", 0, "https://a.example");
  store("beta", 0, "https://b.example");
  store("gamma", 0, "https://c.example");
  page_->reloadActionView();
  ASSERT_EQ(page_->actionTableView->rowCount(), 4);
  tick(1);
  tick(3);
  // Rows 1 and 3 stay ticked and row 2 ends unticked, so the confirmation counts two actions.
  tick(2);
  tick(2);  // a second click takes the tick off again
  // content is indexed from 0 and rows from 1: row 1 is content[0].
  EXPECT_TRUE(page_->content[0]->selected);
  EXPECT_FALSE(page_->content[1]->selected);
  EXPECT_EQ(page_->cellForRow(1)->selectStateImg->property("imageName").toString(), "action_select");
  EXPECT_EQ(page_->cellForRow(2)->selectStateImg->property("imageName").toString(), "action_nor");
  // shouldSelectRow(0) targets the header, and the checks below find the same two actions ticked.
  page_->shouldSelectRow(0);  // the header row changes nothing

  page_->deleteBtn->click();
  EXPECT_EQ(noticeText(), "Delete the 2 selected actions?");
  EXPECT_EQ(storedActions().size(), 3u);  // nothing deleted before OK
  pressOk();
  // The ticked first and third actions are gone; only "beta" remains, in the store and in the
  // list.
  EXPECT_EQ(storedNames(), std::vector<std::string>{"beta"});
  EXPECT_FALSE(notice());
  ASSERT_EQ(page_->content.size(), 1u);
  EXPECT_EQ(page_->actionTableView->rowCount(), 2);
  EXPECT_EQ(page_->cellForRow(1)->actionNameTF->text(), "beta");

  // Deleting the last one leaves the empty list.
  page_->allSelectBtnClick();
  page_->deleteBtn->click();
  EXPECT_EQ(noticeText(), "Delete the action beta?");
  pressOk();
  EXPECT_TRUE(storedActions().empty());
  EXPECT_FALSE(page_->noActionTipsTF->isHidden());
  EXPECT_FALSE(page_->deleteBtn->isEnabled());
  // The store file stays after its last row is deleted, unlike the empty start, where looking
  // created no file.
  EXPECT_TRUE(fs::exists(storeFile()));
}

TEST_F(ActionPageTest, EveryPartOfARowTicksIt) {
  store("alpha", 0, "https://a.example");
  store("beta", 0, "https://b.example/a%20b");
  page_->reloadActionView();
  HLCoreActionCell* cell = page_->cellForRow(2);
  ASSERT_TRUE(cell);
  // The text view is hit through its viewport, since a QPlainTextEdit gets its mouse clicks on
  // that viewport widget.
  const std::pair<const char*, QWidget*> parts[] = {
      {"check mark", cell->selectStateImg},
      {"name", cell->actionNameTF},
      {"type", cell->actionType},
      {"address text", cell->actionTextView->viewport()},
  };
  for (const auto& [what, part] : parts) {
    SCOPED_TRACE(what);
    // Each part is clicked twice: the first click ticks the row and the second takes the tick off,
    // leaving the other row untouched.
    click(part, {5, 5});
    EXPECT_TRUE(page_->content[1]->selected);
    EXPECT_EQ(cell->selectStateImg->property("imageName").toString(), "action_select");
    click(part, {5, 5});
    EXPECT_FALSE(page_->content[1]->selected);
    EXPECT_EQ(cell->selectStateImg->property("imageName").toString(), "action_nor");
    EXPECT_FALSE(page_->content[0]->selected);
  }
  // Clicks on the target text only tick the row; they leave the shown text as it was.
  EXPECT_EQ(cell->actionTextView->toPlainText(), "https://b.example/a b");
}

TEST_F(ActionPageTest, TheFileDialogTakesAFolderOrAFile) {
  const std::string folder = root() + "/home/My projects";
  fs::create_directories(folder + "/inner");
  const std::string file = folder + "/plan.txt";
  std::ofstream(file) << "plan";
  page_->fileBtnClick();

  // The browse button opens the real dialog; the user picks `path` and presses its accept button.
  auto browseTo = [&](const std::string& path) {
    // The click below opens the modal dialog, and the queued call runs from inside that dialog's
    // event loop, when the dialog is already the active modal widget.
    QTimer::singleShot(0, [path] {
      auto* dialog = dynamic_cast<open_panel::FileOrFolderDialog*>(QApplication::activeModalWidget());
      if (!dialog) {
        ADD_FAILURE() << "no file dialog";
        // With no dialog of the expected kind, whatever modal window is open is closed, so the
        // click can return instead of hanging the test.
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        return;
      }
      dialog->selectFile(QString::fromStdString(path));
      auto* buttons = dialog->findChild<QDialogButtonBox*>();
      QPushButton* accept = nullptr;
      // Finds the button with the accept role in the dialog's button box; with no button box the
      // loop runs over an empty list.
      for (QAbstractButton* b : buttons ? buttons->buttons() : QList<QAbstractButton*>()) {
        if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) accept = qobject_cast<QPushButton*>(b);
      }
      if (accept) click(accept, {5, 5});
      // A dialog still visible after the accept click did not take the path; rejecting it ends its
      // event loop so the click returns.
      if (dialog->isVisible()) {
        ADD_FAILURE() << "the dialog did not take " << path;
        dialog->reject();
      }
    });
    page_->selectAppBtn->click();
  };
  browseTo(folder);
  EXPECT_EQ(page_->actionDetailTF->text().toStdString(), "file://" + folder);
  browseTo(file);
  EXPECT_EQ(page_->actionDetailTF->text().toStdString(), "file://" + file);

  // A folder is stored as a file action like a file.
  browseTo(folder);
  page_->actionNameTF->setText("projects");
  page_->addActionBtn->click();
  auto stored = storedActions();
  // If the folder was refused, the notice's text is printed with the failure to say why.
  ASSERT_EQ(stored.size(), 1u) << noticeText();
  EXPECT_EQ(stored[0]->type, HLActionModel::TypeFile);
  EXPECT_EQ(stored[0]->url->utf8(), "file://" + folder);
  ASSERT_TRUE(stored[0]->bookmark);
  auto resolved = HLURLFromBookmark(*stored[0]->bookmark);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->path(), folder);
}

TEST_F(ActionPageTest, ConfirmationTextsFollowTheLanguage) {
  store("Home", 0, "https://h.example");
  store("Work", 0, "https://w.example");
  struct Row {
    const char* language;
    std::vector<int> ticked;
    std::string expected;
  };
  const Row rows[] = {
      {"en", {}, "No action is selected."},
      {"en", {1}, "Delete the action Home?"},
      {"ja", {2}, "Workを削除しますか?"},
      {"ja", {1, 2}, "2を削除しますか?"},
      {"zh-Hans", {1, 2}, "确定删除选中的2个动作?"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.language + std::string(" ") + row.expected);
    useLanguage(row.language);
    page_->reloadActionView();  // the page set up again: every tick off
    for (int r : row.ticked) tick(r);
    page_->deleteBtn->click();
    EXPECT_EQ(noticeText(), row.expected);
    // Cancel closes the notice and drops the pending deletion, so the next row starts clean.
    pressCancel();
  }
  // With nothing ticked, OK only closes.
  useLanguage("en");
  page_->reloadActionView();
  page_->deleteBtn->click();
  // OK on the "nothing selected" notice only closes it: both actions stay.
  pressOk();
  EXPECT_FALSE(notice());
  EXPECT_EQ(storedActions().size(), 2u);
}

TEST_F(ActionPageTest, CancelAndOtherNoticesDropThePendingDeletion) {
  store("alpha", 0, "https://a.example");
  store("beta", 0, "https://b.example");
  page_->reloadActionView();

  // Cancel, then an unrelated notice: its OK deletes nothing.
  tick(1);
  page_->deleteBtn->click();
  pressCancel();
  EXPECT_FALSE(noticeShown());
  // Cancel empties deleteArr, the list of actions waiting for confirmation.
  EXPECT_TRUE(page_->deleteArr.empty());
  // An empty entry brings up an unrelated notice; its OK must not carry out the cancelled
  // deletion.
  add("", "");
  EXPECT_EQ(noticeText(), L("actionListNameTips"));
  pressOk();
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"alpha", "beta"}));

  // A confirmation replaced by another notice (no Cancel) is abandoned as well.
  tick(2);
  // This confirmation is never answered: the duplicate notice replaces it, and that notice's OK
  // deletes nothing.
  page_->deleteBtn->click();
  add("alpha", "https://x.example");
  EXPECT_EQ(noticeText(), L("actionRepeatTips"));
  pressOk();
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"alpha", "beta"}));

  // Cancel, then a new confirmation: only what it confirms goes.
  page_->reloadActionView();
  tick(1);
  page_->deleteBtn->click();
  pressCancel();
  // The reload takes every tick off, so only row 2 is ticked when the next confirmation is given.
  page_->reloadActionView();
  tick(2);
  page_->deleteBtn->click();
  pressOk();
  EXPECT_EQ(storedNames(), std::vector<std::string>{"alpha"});
}

TEST_F(ActionPageTest, NamesThatLookLikeSqlAreHandledExactly) {
  const std::vector<std::string> names = {"Bob's", "x' OR '1'='1", "x'; DROP TABLE HLActionModel; --",
                                          "open my.site now", "名字 ünïcode"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    add(names[i], "https://example.org/" + std::to_string(i));
    // Each name must go in with no notice at all; on failure the message shows the name and the
    // notice's text.
    ASSERT_FALSE(notice()) << names[i] << ": " << noticeText();
  }
  EXPECT_EQ(storedNames(), names);
  // The duplicate check finds exactly the action of that name.
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    add(name, "https://example.org/again");
    EXPECT_EQ(noticeText(), L("actionRepeatTips"));
  }
  // "Bob" is accepted beside "Bob's", so the quote does not make the two names match.
  add("Bob", "https://example.org/bob");
  EXPECT_EQ(storedActions().size(), names.size() + 1);

  // Deleting one removes exactly that row; the table stays.
  page_->reloadActionView();
  tick(2);
  page_->deleteBtn->click();
  // Row 2 is the second name; the confirmation shows it exactly, quotes included.
  EXPECT_EQ(noticeText(), "Delete the action x' OR '1'='1?");
  pressOk();
  // Only that action is gone, and the name that holds a DROP TABLE statement is still stored, so
  // the table survives.
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"Bob's", "x'; DROP TABLE HLActionModel; --", "open my.site now",
                                                     "名字 ünïcode", "Bob"}));
  page_->reloadActionView();
  // After the reload, row 2 is now the DROP TABLE name, which is the one deleted next.
  tick(2);
  page_->deleteBtn->click();
  pressOk();
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"Bob's", "open my.site now", "名字 ünïcode", "Bob"}));
  // Plain text in the list: the name is shown as it is.
  EXPECT_EQ(page_->cellForRow(1)->actionNameTF->textFormat(), Qt::PlainText);
}

TEST_F(ActionPageTest, ARepaintChangesNothingAndShowingSetsThePageUp) {
  store("alpha", 0, "https://a.example");
  store("beta", 0, "https://b.example");
  page_->reloadActionView();
  page_->applicationBtnClick();
  tick(1);
  page_->actionNameTF->setText("draft");
  for (int i = 0; i < 3; ++i) {
    // repaint and grab force the page and host to paint, and processEvents runs what painting
    // queues; three rounds show that painting never sets the page up again.
    page_->view()->repaint();
    (void)host_->grab();
    QApplication::processEvents();
  }
  EXPECT_EQ(page_->actionType, HLActionModel::TypeApplication);
  EXPECT_TRUE(page_->content[0]->selected);
  EXPECT_FALSE(page_->actionDetailTF->isEnabled());
  EXPECT_FALSE(page_->selectAppBtn->isHidden());
  EXPECT_EQ(page_->actionNameTF->text(), "draft");
  // The chosen type's button has a blue title.
  EXPECT_TRUE(sameColor(style::titleColor(page_->applicationBtn), style::blueColor()));

  // Shown again (its tab chosen): set up afresh.
  page_->view()->hide();
  page_->view()->show();
  EXPECT_EQ(page_->actionType, HLActionModel::TypeURL);
  EXPECT_FALSE(page_->content[0]->selected);
  EXPECT_TRUE(page_->actionDetailTF->isEnabled());
  EXPECT_TRUE(page_->selectAppBtn->isHidden());
  EXPECT_TRUE(sameColor(style::titleColor(page_->addressBtn), style::blueColor()));
  EXPECT_TRUE(sameColor(style::titleColor(page_->applicationBtn), colorWithRGB(0xFFFFFF)));
  EXPECT_EQ(page_->actionNameTF->text(), "draft");
}

// The store refuses the new action: the user is told, the fields keep their text, and the list
// never shows the action (not while the store is refusing it either); the store file and its rows
// stay.
TEST_F(ActionPageTest, ARefusedInsertIsReportedAndTheFileKept) {
  store("old", 0, "https://old.example");
  // The trigger makes every insert into HLActionModel abort, so saving the new action fails inside
  // the store.
  rawExec("CREATE TRIGGER refuse_insert BEFORE INSERT ON HLActionModel BEGIN SELECT RAISE(ABORT, 'full'); END;");
  page_->reloadActionView();
  // What the list shows at the moments the store refuses and the page learns of it.
  using Listed = std::pair<std::size_t, int>;  // actions, table rows
  std::vector<Listed> listedMeanwhile;
  {
    // Whenever an entry with either of the two failure texts is logged, the sink records how many
    // actions and table rows the page holds at that moment.
    ns::log::ScopedSink sink([&](const ns::log::Entry& e) {
      if (e.text.find("Sorry存储数据失败") != std::string::npos || e.text.find("保存失败") != std::string::npos)
        listedMeanwhile.emplace_back(page_->content.size(), page_->actionTableView->rowCount());
    });
    add("new", "https://new.example");
  }
  // The failure is logged twice, and both times the list holds one action in two rows: the new
  // action never appeared, even for a moment.
  EXPECT_EQ(listedMeanwhile, (std::vector<Listed>{{1, 2}, {1, 2}}));
  EXPECT_EQ(noticeText(), L("actionSaveError"));
  EXPECT_EQ(page_->actionNameTF->text(), "new");
  EXPECT_EQ(page_->actionDetailTF->text(), "https://new.example");
  EXPECT_TRUE(fs::exists(storeFile()));
  EXPECT_EQ(storedNames(), std::vector<std::string>{"old"});
  ASSERT_EQ(page_->content.size(), 1u);  // the list shows what the store holds
  EXPECT_EQ(page_->actionTableView->rowCount(), 2);
}

TEST_F(ActionPageTest, ARefusedDeleteIsShownAndTheRowStaysListed) {
  store("alpha", 0, "https://a.example");
  store("beta", 0, "https://b.example");
  // The trigger makes every delete from HLActionModel abort.
  rawExec("CREATE TRIGGER refuse_delete BEFORE DELETE ON HLActionModel BEGIN SELECT RAISE(ABORT, 'busy'); END;");
  page_->reloadActionView();
  tick(1);
  page_->deleteBtn->click();
  pressOk();
  // After OK on the confirmation, the failed delete brings up a second notice.
  EXPECT_TRUE(noticeShown());
  EXPECT_EQ(noticeText(), L("actionDeleteError"));
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"alpha", "beta"}));
  ASSERT_EQ(page_->content.size(), 2u);
  EXPECT_EQ(page_->cellForRow(1)->actionNameTF->text(), "alpha");
  // OK on the error notice closes it and leaves no notice behind.
  pressOk();
  EXPECT_FALSE(notice());
}

TEST_F(ActionPageTest, TypeButtonsFontsAndTitleColourResets) {
  const QColor white = colorWithRGB(0xFFFFFF), accent = colorWithRGB(0xFB9761);
  // The chosen type's button has a light gray background; the other type buttons use the accent
  // colour.
  EXPECT_TRUE(sameColor(style::backgroundColor(page_->addressBtn), style::lightGrayColor()));
  EXPECT_TRUE(sameColor(style::backgroundColor(page_->fileBtn), accent));
  EXPECT_EQ(page_->actionDetailTF->placeholderText().toStdString(), L("actionNameUrlEnter"));

  page_->applicationBtnClick();
  EXPECT_EQ(page_->actionDetailTF->placeholderText().toStdString(), L("actionNameApplicationEnter"));
  EXPECT_TRUE(sameColor(style::titleColor(page_->applicationBtn), style::blueColor()));
  EXPECT_TRUE(sameColor(style::backgroundColor(page_->applicationBtn), style::lightGrayColor()));
  EXPECT_TRUE(sameColor(style::titleColor(page_->addressBtn), white));
  EXPECT_TRUE(sameColor(style::backgroundColor(page_->addressBtn), accent));
  page_->addressBtnClick();
  EXPECT_TRUE(sameColor(style::backgroundColor(page_->fileBtn), style::orangeColor()));
  EXPECT_TRUE(page_->selectAppBtn->isHidden());
  // The chosen type pressed again empties the target and keeps the colours.
  page_->actionDetailTF->setText("https://example.org");
  page_->addressBtnClick();
  EXPECT_TRUE(page_->actionDetailTF->text().isEmpty());
  EXPECT_TRUE(sameColor(style::backgroundColor(page_->fileBtn), style::orangeColor()));

  // The pixel font sizes expected in each language for the address, application, name and browse
  // controls.
  struct Fonts {
    const char* language;
    int address, application, name, browse;
  };
  for (const Fonts& f : {Fonts{"zh-Hans", 13, 13, 13, 13}, Fonts{"en", 10, 10, 13, 13}, Fonts{"ja", 10, 10, 13, 11},
                         Fonts{"id-ID", 13, 11, 13, 13}}) {
    SCOPED_TRACE(f.language);
    useLanguage(f.language);
    page_->reloadActionView();
    EXPECT_EQ(page_->addressBtn->font().pixelSize(), f.address);
    EXPECT_EQ(page_->applicationBtn->font().pixelSize(), f.application);
    EXPECT_EQ(page_->actionNameTF->font().pixelSize(), f.name);
    EXPECT_EQ(page_->selectAppBtn->font().pixelSize(), f.browse);
    EXPECT_EQ(page_->addActionBtn->text().toStdString(), L("actionAdd"));
  }

  // Select all lights up for 0.2 s.
  store("alpha", 0, "https://a.example");
  page_->reloadActionView();
  page_->allSelectBtn->click();
  // Select all turns its title blue at once.
  EXPECT_TRUE(sameColor(style::titleColor(page_->allSelectBtn), style::blueColor()));
  // After 199 ms on the test clock it is still blue; draining the queue after each step runs only
  // what has come due.
  clock_.advance(std::chrono::milliseconds(199));
  dispatch::drainMainQueue();
  EXPECT_TRUE(sameColor(style::titleColor(page_->allSelectBtn), style::blueColor()));
  // One more millisecond reaches 200 ms, and the title turns back to white.
  clock_.advance(std::chrono::milliseconds(1));
  dispatch::drainMainQueue();
  EXPECT_TRUE(sameColor(style::titleColor(page_->allSelectBtn), white));
}

TEST_F(ActionPageTest, NoticeOpensBesideThePageWindowAboveOtherWindows) {
  add("", "");
  ASSERT_TRUE(notice());
  // The notice sits at the modal-panel window level, above ordinary windows.
  EXPECT_EQ(notice()->level(), appkit::kModalPanelWindowLevel);
  const QRect pageFrame = appkit::fromQtRect(host_->frameGeometry());
  // The page frame is converted with fromQtRect, and the notice opens 200 by 200 units from its
  // top-left corner.
  EXPECT_EQ(notice()->frame().topLeft(), pageFrame.topLeft() + QPoint(200, 200));
  // The title is plain text, so names in it are not read as markup.
  EXPECT_EQ(notice()->tipsTitleTF->textFormat(), Qt::PlainText);
  EXPECT_EQ(notice()->sureBtn->title().toStdString(), HLChangeLanguage::localizedString("other_app_version_sure"));
  EXPECT_EQ(notice()->cancelBtn->title().toStdString(), L("someActionListDeleteCancel"));
  EXPECT_DOUBLE_EQ(notice()->sureBtn->cornerRadius(), 20);
  EXPECT_TRUE(sameColor(notice()->sureBtn->backgroundNormalColor(), colorWithRGB(0xFB9761)));
}

TEST_F(ActionPageTest, Screenshot) {
  const std::string apps = root() + "/apps";
  fs::create_directories(apps);
  std::ofstream(apps + "/org.example.Editor.desktop") << "[Desktop Entry]\nType=Application\nName=Editor\n";
  ns::UserDefaults::standardUserDefaults().setString(apps, settings::kApplicationsFolder);
  const std::string file = root() + "/home/Weekly report.txt";
  std::ofstream(file) << "report";
  add("news", "https://news.example.org/today");
  page_->applicationBtnClick();
  page_->chooseApplication = [](const auto&) { return std::optional<std::string>("org.example.Editor.desktop"); };
  page_->selectAppBtn->click();
  // Putting the same text back into the field keeps the application choice, so this adds the
  // application action; the size check below confirms all three went in.
  add("editor", page_->actionDetailTF->text().toStdString());
  page_->fileBtnClick();
  // fileTargetText gives the text the field would show for this file.
  add("report", action_targets::fileTargetText(file));
  ASSERT_EQ(storedActions().size(), 3u) << noticeText();
  page_->reloadActionView();
  // A ticked row and filled entry fields make the picture show those states too.
  tick(2);
  page_->actionNameTF->setText("weather");
  page_->actionDetailTF->setText("https://weather.example.org");
  QApplication::processEvents();

  ASSERT_TRUE(QDir().mkpath(NORVO_SCREENSHOT_DIR));
  const QString path = QString(NORVO_SCREENSHOT_DIR) + "/action_page.png";
  const QImage shot = host_->grab().toImage();
  ASSERT_TRUE(shot.save(path));
  // The grab is in device pixels: the host's 760 by 408 times the device pixel ratio.
  EXPECT_EQ(shot.size(), QSize(760, 408) * shot.devicePixelRatio());
  // Something was drawn: the panels are lighter than the background.
  EXPECT_NE(shot.pixelColor(30, 80), shot.pixelColor(5, 5));

  page_->deleteBtn->click();
  ASSERT_TRUE(noticeShown());
  // Waiting 500 ms on the test clock lets the buttons' colour changes finish before the notice is
  // grabbed.
  clock_.advance(std::chrono::milliseconds(500));  // the buttons' colours settle
  dispatch::drainMainQueue();
  ASSERT_TRUE(notice()->window()->grab().save(QString(NORVO_SCREENSHOT_DIR) + "/action_page_delete.png"));
  // Cancel leaves the store as it was and closes the notice before teardown.
  pressCancel();
}

}  // namespace
