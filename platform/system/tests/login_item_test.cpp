/*
 * Tests the Exec line quoting for desktop entries and the autostart entry that enables a login
 * item. ScopedEnv swaps environment variables for one scope, so the entry lands in a temporary
 * folder through XDG_CONFIG_HOME, HOME or the options' configHome. The cases cover writing,
 * rewriting and removing the entry, the defaults, and identifiers refused as file names.
 */
#include "system/login_item.h"
#include "test_files.h"
#include "testsupport/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

namespace sys {
namespace {

using testing::readFile;

// The identifier becomes the entry's file stem: the test expects this value plus ".desktop" inside
// the autostart folder.
constexpr const char* kHelper = "com.pellor.Norvohelper";

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old value is copied now, so the destructor can restore it whatever the scope does to the
    // variable.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Kept as a pointer, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  // Empty when the variable was unset on entry, so the destructor unsets it again.
  std::optional<std::string> old_;
};

TEST(DesktopExecLine, QuotesAndEscapesByTheDesktopEntryRules) {
  struct Case {
    std::vector<std::string> argv;
    std::string exec;
  };
  // Arguments with spaces, quotes, dollar signs, backticks or backslashes are quoted. Inside the
  // quotes, each of those four characters gets a backslash, and then every backslash of the line
  // is doubled, so a quote ends as two backslashes and a quote, and a literal backslash ends as
  // four. A percent sign is doubled everywhere. A control character the format cannot carry makes
  // the whole result empty.
  const Case cases[] = {
      {{"/usr/bin/norvo"}, "/usr/bin/norvo"},
      {{"/opt/My Apps/norvo", "--hidden"}, R"("/opt/My Apps/norvo" --hidden)"},
      {{"/a", "it's"}, R"(/a "it's")"},
      {{"/a", "say \"hi\""}, R"(/a "say \\"hi\\"")"},  // \" inside quotes, then \ -> \\ .
      {{"/a", "$HOME"}, R"(/a "\\$HOME")"},
      {{"/a", "`id`"}, R"(/a "\\`id\\`")"},
      {{"/a", "back\\slash"}, R"(/a "back\\\\slash")"},  // a literal backslash: four
      {{"/a", "100%"}, "/a 100%%"},                      // never a field code
      {{"/a", "50% off"}, R"(/a "50%% off")"},
      {{"/a", ""}, R"(/a "")"},
      {{"/a", "x;rm -rf ~"}, R"(/a "x;rm -rf ~")"},
      {{"/a", "line\nbreak"}, R"(/a "line\nbreak")"},
      {{"/a", "key=value"}, "/a key=value"},
      {{"/a", "bell\a"}, ""},  // a control character the format cannot carry
  };
  for (const auto& c : cases) {
    // Names the last argument in the failure output, so the failing case can be told apart.
    SCOPED_TRACE(c.argv.back());
    EXPECT_EQ(desktopExecLine(c.argv), c.exec);
  }
}

TEST(LoginItem, EnableWritesTheAutostartEntryAndDisableRemovesIt) {
  testsupport::TempFolder home;
  ScopedEnv xdg("XDG_CONFIG_HOME", home.file("config"));
  AutostartOptions options;
  options.command = {"/opt/Norvo Apps/norvo", "--login"};
  options.name = "Norvo";
  options.comment = "Dictation; voice translation\tand the assistant";
  // With XDG_CONFIG_HOME set to the folder's config subfolder, the entry goes to config/autostart.
  const std::filesystem::path path = home.file("config/autostart/com.pellor.Norvohelper.desktop");

  EXPECT_EQ(autostartEntryPath(kHelper, options), path.string());
  EXPECT_FALSE(isLoginItemEnabled(kHelper, options));
  ASSERT_TRUE(setLoginItemEnabled(kHelper, true, options));
  EXPECT_TRUE(isLoginItemEnabled(kHelper, options));
  // The Comment's tab is written as a backslash and a t, and Exec quotes the path that contains a
  // space.
  EXPECT_EQ(readFile(path),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Norvo\n"
            "Comment=Dictation; voice translation\\tand the assistant\n"
            "Exec=\"/opt/Norvo Apps/norvo\" --login\n"
            "Terminal=false\n"
            "NoDisplay=true\n"
            "X-GNOME-Autostart-enabled=true\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the permission bits are compared: the entry is readable by all and writable by its owner.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Writing again replaces the entry; no temporary file is left behind.
  options.command = {"/usr/bin/norvo"};
  ASSERT_TRUE(setLoginItemEnabled(kHelper, true, options));
  EXPECT_NE(readFile(path).find("Exec=/usr/bin/norvo\n"), std::string::npos);
  // A single file in the autostart folder shows the rewrite left no temporary file beside the
  // entry.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);

  ASSERT_TRUE(setLoginItemEnabled(kHelper, false, options));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(setLoginItemEnabled(kHelper, false, options));  // already off
}

TEST(LoginItem, FallsBackToHomeConfigAndUsesThisProgramByDefault) {
  testsupport::TempFolder home;
  // With XDG_CONFIG_HOME unset, HOME/.config is used. Without options, Exec names this test
  // program from /proc/self/exe, and Name falls back to the identifier.
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv homeVar("HOME", home.path());
  ASSERT_TRUE(setLoginItemEnabled(kHelper, true));
  const std::filesystem::path path = home.file(".config/autostart/com.pellor.Norvohelper.desktop");
  std::string entry = readFile(path);
  auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_NE(entry.find("Exec=" + desktopExecLine({self}) + "\n"), std::string::npos);
  EXPECT_NE(entry.find("Name=com.pellor.Norvohelper\n"), std::string::npos);
}

TEST(LoginItem, IdentifiersThatAreNoPlainFileNameAreRefused) {
  testsupport::TempFolder home;
  AutostartOptions options;
  options.configHome = home.path();
  options.command = {"/usr/bin/norvo"};
  // Empty, path-climbing, slash, leading-dot, space and newline identifiers give no path and fail
  // both enabling and disabling.
  for (const char* id : {"", "../evil", "a/b", ".hidden", "x y", "a\nb"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(autostartEntryPath(id, options).empty());
    EXPECT_FALSE(setLoginItemEnabled(id, true, options));
    EXPECT_FALSE(setLoginItemEnabled(id, false, options));
  }
  // No refused call may have created the autostart folder.
  EXPECT_FALSE(std::filesystem::exists(home.file("autostart")));
  // A valid identifier is still refused when the command cannot be written as an Exec line.
  options.command = {"/usr/bin/norvo", "bell\a"};
  EXPECT_FALSE(setLoginItemEnabled(kHelper, true, options));
}

}  // namespace
}  // namespace sys
