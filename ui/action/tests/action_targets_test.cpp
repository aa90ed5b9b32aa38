// What an action may open, and the names it may have.
#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "ActionTargets.h"
#include "SettingsKeys.h"
#include "HLCoreActionSettingView.h"
#include "OpenPanel.h"
#include "action_test_support.h"
#include "foundation/user_defaults.h"

namespace fs = std::filesystem;

namespace {

// Each test gets the shared fixture's own temporary root, its own HOME and its own settings.
class ActionTargetsTest : public action_test::ActionTest {};

TEST_F(ActionTargetsTest, WebAddresses) {
  struct Row {
    const char* text;
    const char* stored;  // nullptr: refused
  };
  const Row rows[] = {
      {"https://example.org", "https://example.org"},
      {"http://example.org:8080/a?b=c#d", "http://example.org:8080/a?b=c#d"},
      {"  HTTP://EXAMPLE.ORG  ", "HTTP://EXAMPLE.ORG"},
      {"www.example.org", "http://www.example.org"},
      // Stored with its scheme: opened later, an address holding "http" anywhere gets none added.
      {"www.httpbin.org", "http://www.httpbin.org"},
      {"https://例え.jp/パス", "https://例え.jp/パス"},
      {"example.org", nullptr},
      {"javascript:alert(1)", nullptr},
      {"data:text/html,<b>x</b>", nullptr},
      {"file:///etc/passwd", nullptr},
      {"ftp://example.org", nullptr},
      {"https://", nullptr},
      {"https://exa mple.org", nullptr},
      {"https://example.org/\n", "https://example.org/"},
      {"https://example.org/\x01", nullptr},
      {"", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto stored = action_targets::webAddress(row.text);
    if (row.stored) {
      ASSERT_TRUE(stored);
      EXPECT_EQ(*stored, row.stored);
    } else {
      // gtest builds the message only when the expectation fails, that is, only when a value was
      // accepted, so dereferencing it there is valid.
      EXPECT_FALSE(stored) << *stored;
    }
  }
}

TEST_F(ActionTargetsTest, ApplicationsAreTheShownDesktopEntriesOfTheFolder) {
  const std::string apps = root() + "/apps";
  fs::create_directories(apps + "/sub");
  // Names are taken relative to apps, so "sub/tool.desktop" lands in the sub-folder made just
  // above.
  auto write = [&](const std::string& name, const std::string& text) { std::ofstream(apps + "/" + name) << text; };
  write(
      "org.example.Editor.desktop",
      "# comment\n[Desktop Entry]\nType=Application\nName=Editor\nExec=editor %f\n\n[Desktop Action new]\nName=New window\n");
  write("sub/tool.desktop", "[Desktop Entry]\nName=Tool\nType=Application\n");
  write("aardvark.desktop", "[Desktop Entry]\nType=Application\n");  // no name: the id stands in
  // This file and the four after it are each left out of the listing: NoDisplay, Hidden, a Link
  // type, a name not ending in .desktop, and a space in the file name.
  write("hidden.desktop", "[Desktop Entry]\nType=Application\nName=Hidden\nNoDisplay=true\n");
  write("gone.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n");
  write("link.desktop", "[Desktop Entry]\nType=Link\nName=Link\nURL=https://example.org\n");
  write("notes.txt", "[Desktop Entry]\nType=Application\nName=Notes\n");
  write("bad name.desktop", "[Desktop Entry]\nType=Application\nName=Bad\n");

  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& e : action_targets::applicationEntries(apps)) listed.emplace_back(e.name, e.id);
  // A file in a sub-folder gets its path, with "/" turned into "-", as its id. The expected order
  // is that of the names shown: capitals before lower case.
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{{"Editor", "org.example.Editor.desktop"},
                                                                      {"Tool", "sub-tool.desktop"},
                                                                      {"aardvark.desktop", "aardvark.desktop"}}));
  EXPECT_TRUE(action_targets::applicationEntry(apps, "sub-tool.desktop"));
  EXPECT_FALSE(action_targets::applicationEntry(apps, "hidden.desktop"));
  // An id that climbs out of the folder with ".." finds nothing, even though the file exists.
  EXPECT_FALSE(action_targets::applicationEntry(apps, "../apps/aardvark.desktop"));
  EXPECT_TRUE(action_targets::applicationEntries(root() + "/missing").empty());

  // The assistant's list: the folder itself, in the order the folder lists its files.
  write(".dotted.desktop", "[Desktop Entry]\nType=Application\nName=Dotted\n");
  std::vector<std::string> expected;
  // The expected names follow directory_iterator's own order and leave out the dotted file and
  // anything in the sub-folder.
  for (const auto& file : fs::directory_iterator(apps)) {
    const std::string name = file.path().filename().string();
    if (name == "org.example.Editor.desktop") expected.push_back("Editor");
    if (name == "aardvark.desktop") expected.push_back("aardvark.desktop");
  }
  std::vector<std::string> names;
  for (const auto& e : action_targets::applicationEntriesInListingOrder(apps)) names.push_back(e.name);
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(action_targets::applicationEntriesInListingOrder(root() + "/missing").empty());

  // The folder is a setting; one that is not there gives the default.
  EXPECT_EQ(action_targets::applicationsFolder(), "/usr/share/applications");
  // The folder setting counts only when it names a folder that exists.
  ns::UserDefaults::standardUserDefaults().setString(apps, settings::kApplicationsFolder);
  EXPECT_EQ(action_targets::applicationsFolder(), apps);
  ns::UserDefaults::standardUserDefaults().setString(root() + "/missing", settings::kApplicationsFolder);
  EXPECT_EQ(action_targets::applicationsFolder(), "/usr/share/applications");
}

TEST_F(ActionTargetsTest, FilePaths) {
  // The literal "%20" in this file name checks that a file URL is first tried as it is, before any
  // decoding.
  const std::string file = root() + "/home/a b%20c.txt";
  std::ofstream(file) << "x";
  const std::string spaced = root() + "/home/My notes.txt";
  std::ofstream(spaced) << "x";
  EXPECT_EQ(action_targets::filePath(file), file);
  EXPECT_EQ(action_targets::filePath("file://" + file), file);  // the literal name first
  // No file has the literal name, so the %20 is decoded into a space and the spaced file is found.
  EXPECT_EQ(action_targets::filePath("file://" + root() + "/home/My%20notes.txt"), spaced);
  EXPECT_EQ(action_targets::filePath("file://localhost" + spaced), spaced);
  EXPECT_EQ(action_targets::filePath(root() + "/home"), root() + "/home");  // folders may be chosen
  EXPECT_FALSE(action_targets::filePath("notes.txt"));
  EXPECT_FALSE(action_targets::filePath(root() + "/home/missing.txt"));
  EXPECT_FALSE(action_targets::filePath("https://example.org/x"));
  EXPECT_EQ(action_targets::fileTargetText(spaced), "file://" + spaced);
}

TEST_F(ActionTargetsTest, TheApplicationPanelListsNamesAndGivesTheChosenId) {
  // The first field is the id handed back and the second is the name that is shown.
  const std::vector<action_targets::ApplicationEntry> entries = {{"a.desktop", "Alpha", "/a"},
                                                                 {"b.desktop", "<b>Beta</b>", "/b"}};
  struct Case {
    int row;  // -1: cancel
    std::optional<std::string> expected;
  };
  for (const Case& c : {Case{1, "b.desktop"}, Case{-1, std::nullopt}}) {
    QStringList shown;
    // chooseApplication blocks in the dialog's modal loop; a zero-delay timer fires inside that
    // loop, while the dialog is the active modal widget.
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      auto* list = dialog->findChild<QListWidget*>();
      // The texts are collected before accepting or cancelling, so the check below covers both
      // cases.
      for (int i = 0; list && i < list->count(); ++i) shown << list->item(i)->text();
      if (c.row < 0 || !list) {
        dialog->reject();
        return;
      }
      list->setCurrentRow(c.row);
      dialog->accept();
    });
    EXPECT_EQ(open_panel::chooseApplication(nullptr, entries, "Browse"), c.expected);
    EXPECT_EQ(shown, (QStringList{"Alpha", "<b>Beta</b>"}));  // names as plain text, in order
  }
}

TEST(ActionNameTest, SpecialCharactersAreTrimmedAtBothEndsOnly) {
  // The size of the set is checked as it stands.
  EXPECT_EQ(HLCoreActionSettingView::specialCharacters().size(), 46u);
  struct Row {
    const char* typed;
    const char* trimmed;
  };
  // Only leading and trailing characters from the set are removed, and a space is not one of them:
  // " ¥Home$" keeps its ¥ and loses the $. "-x-" staying whole shows "-" is not in the set, and
  // "€£¤" giving "£" shows that € and ¤ are in it but £ is not.
  const Row rows[] = {
      {"¥Home$", "Home"}, {" ¥Home$", " ¥Home"}, {"a#b", "a#b"}, {"——Home——", "Home"},
      {",,a,b,,", "a,b"}, {"《书》", "书"},      {"!!!", ""},    {"（x）", "x"},
      {"Home ", "Home "}, {"-x-", "-x-"},        {"€£¤", "£"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.typed);
    EXPECT_EQ(HLCoreActionSettingView::trimmedName(QString::fromUtf8(row.typed)).toStdString(), row.trimmed);
  }
}

}  // namespace
