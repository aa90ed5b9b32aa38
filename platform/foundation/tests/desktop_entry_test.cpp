// Desktop entries as the desktop writes them: the [Desktop Entry] group only, names for a locale,
// escapes, and which entries are applications to list or to start.
#include "foundation/desktop_entry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "testsupport/temp_folder.h"

using namespace ns;

TEST(DesktopEntryTest, ReadsTheKeysOfTheDesktopEntryGroupOnly) {
  // The text mixes CRLF line ends, a comment, a line without '=' and Desktop Action groups before
  // and after the entry group. Only keys under [Desktop Entry] may reach the result, and the
  // malformed line must not stop the parse.
  const std::string text =
      "# written by hand\r\n"
      "[Desktop Action new]\r\n"
      "Name=New Window\r\n"
      "Exec=wrong\r\n"
      "\r\n"
      "[Desktop Entry]\r\n"
      "Type = Application\r\n"
      "Name=Text\\sEditor\r\n"
      "Exec=\"/opt/My Editor/run\" --path=C:\\\\x \\$HOME %f\r\n"
      "Icon=/usr/share/icons/editor.png\r\n"
      "not a key\r\n"
      "[Desktop Action window]\r\n"
      "NoDisplay=true\r\n";
  // With an empty locale no localized key matches, so localizedName equals name.
  const auto entry = parseDesktopEntry(text, "");
  ASSERT_TRUE(entry);
  // Blanks around '=' are dropped: "Type = Application" reads as Application.
  EXPECT_EQ(entry->type, "Application");
  // The \s escape in the value reads as one blank.
  EXPECT_EQ(entry->name, "Text Editor");
  EXPECT_EQ(entry->localizedName, "Text Editor");
  // "\\\\" is one backslash; "\\$" is left for the Exec line's quoting.
  EXPECT_EQ(entry->exec, "\"/opt/My Editor/run\" --path=C:\\x \\$HOME %f");
  EXPECT_EQ(entry->icon, "/usr/share/icons/editor.png");
  EXPECT_FALSE(entry->noDisplay);
  EXPECT_TRUE(entry->isListedApplication());

  // A group written twice is one; of a key written twice, the later counts.
  const auto twice = parseDesktopEntry(
      "[Desktop Entry]\nName=Old\n[Desktop Action x]\nType=Link\n[Desktop Entry]\nType=Application\n"
      "Name=New\n",
      "");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->type, "Application");
  EXPECT_EQ(twice->name, "New");
  // Without a [Desktop Entry] group, or with keys outside any group, parseDesktopEntry gives
  // nothing even though the text holds keys.
  EXPECT_FALSE(parseDesktopEntry("[Desktop Action new]\nName=New\n", ""));
  EXPECT_FALSE(parseDesktopEntry("Name=Outside any group\n", ""));
  // parseKeyFile keeps the groups in file order with their raw values; the semicolon list is not
  // split.
  const auto groups = parseKeyFile("[Default Applications]\ntext/plain=a.desktop;b.desktop;\n[Other]\nx=1\n");
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].name, "Default Applications");
  EXPECT_EQ(groups[0].entries,
            (std::vector<std::pair<std::string, std::string>>{{"text/plain", "a.desktop;b.desktop;"}}));
}

TEST(DesktopEntryTest, WhichEntriesAreApplications) {
  struct Row {
    const char* keys;
    bool application, listed;
  };
  // Hidden=true takes an entry out of both answers, while NoDisplay=true keeps it an application
  // that is only left unlisted. A Link, a Directory or an entry without Type is neither.
  const Row rows[] = {
      {"Type=Application\n", true, true},
      {"Type=Application\nNoDisplay=true\n", true, false},
      {"Type=Application\nNoDisplay=false\n", true, true},
      {"Type=Application\nHidden=true\n", false, false},
      {"Type=Link\nURL=https://example.org\n", false, false},
      {"Type=Directory\n", false, false},
      {"Name=No type\n", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.keys);
    // Every row's keys follow the same group header and Name line, so only Type, NoDisplay and
    // Hidden differ.
    const auto entry = parseDesktopEntry(std::string("[Desktop Entry]\nName=X\n") + row.keys, "");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->isApplication(), row.application);
    EXPECT_EQ(entry->isListedApplication(), row.listed);
  }
}

TEST(DesktopEntryTest, TheNameForALocaleFallsBackFromTheMostSpecific) {
  const std::string all =
      "[Desktop Entry]\nType=Application\nName=Calculator\nName[de]=Rechner\nName[de_AT]=Rechner AT\n"
      "Name[de@euro]=Rechner Euro\nName[de_AT@euro]=Rechner AT Euro\nName[sr@latin]=Kalkulator\n";
  // The plain Name sits between the pt keys and pt_BR comes last, so the match cannot rest on key
  // order; \s is unescaped in localized values too.
  const std::string someEscaped = "[Desktop Entry]\nName[pt]=Calculadora\\sPT\nName=Calculator\nName[pt_BR]=Calc BR\n";
  struct Row {
    const std::string* text;
    const char* locale;
    const char* name;
  };
  // The rows show the fallback order: language_COUNTRY@modifier, language_COUNTRY,
  // language@modifier, language, then plain Name, with the encoding after '.' ignored. For
  // de_CH@euro no de_CH key exists, so de@euro wins. sr_RS does not match sr@latin. C, POSIX and
  // the empty locale fall to Name.
  const Row rows[] = {
      {&all, "de_AT.UTF-8@euro", "Rechner AT Euro"},
      {&all, "de_AT.UTF-8", "Rechner AT"},
      {&all, "de_CH@euro", "Rechner Euro"},
      {&all, "de_CH.UTF-8", "Rechner"},
      {&all, "de", "Rechner"},
      {&all, "sr_RS@latin", "Kalkulator"},
      {&all, "sr_RS", "Calculator"},
      {&all, "fr_FR.UTF-8", "Calculator"},
      {&all, "C.UTF-8", "Calculator"},
      {&all, "POSIX", "Calculator"},
      {&all, "", "Calculator"},
      {&someEscaped, "pt_PT.UTF-8", "Calculadora PT"},
      {&someEscaped, "pt_BR.UTF-8", "Calc BR"},  // whatever the order of the keys
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.locale);
    const auto entry = parseDesktopEntry(*row.text, row.locale);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->localizedName, row.name);
    EXPECT_EQ(entry->name, "Calculator");
  }

  // A file, in the locale of the environment's message locale.
  testsupport::TempFolder dir;
  std::ofstream(dir.file("calc.desktop")) << all;
  // Records whether each locale variable was set at all, not just its value, so the loop at the
  // end can unset the ones that were absent.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  ::setenv("LC_ALL", "", 1);
  ::setenv("LC_MESSAGES", "de_AT.UTF-8", 1);
  ::setenv("LANG", "fr_FR.UTF-8", 1);
  // An empty LC_ALL does not count, so LC_MESSAGES is taken before LANG.
  EXPECT_EQ(messageLocale(), "de_AT.UTF-8");
  EXPECT_EQ(readDesktopEntry(dir.file("calc.desktop"))->localizedName, "Rechner AT");
  ::unsetenv("LC_MESSAGES");
  // With LC_MESSAGES gone, LANG gives fr_FR, which has no Name key of its own, so the plain name
  // comes back.
  EXPECT_EQ(readDesktopEntry(dir.file("calc.desktop"))->localizedName, "Calculator");
  for (const auto& [name, value] : saved) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  // readDesktopEntry gives nothing for a missing file and for a folder.
  EXPECT_FALSE(readDesktopEntry(dir.file("missing.desktop")));
  EXPECT_FALSE(readDesktopEntry(dir.path()));
}
