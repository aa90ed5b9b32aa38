/*
 * Tests the file manager and the free path functions beside it, always inside a temporary folder.
 * The standard-folder test steers the lookup through HOME, the XDG variables and a user-dirs.dirs
 * file. The read test watches the folder with inotify to prove that refused files were never
 * opened. The removal and move-aside tests check that links are neither followed into nor
 * overwritten.
 */
#include "foundation/file_manager.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testsupport/temp_folder.h"

using namespace ns;

TEST(StandardFoldersTest, DocumentsAndCachesFollowXdg) {
  testsupport::TempFolder dir;
  const std::string home = dir.file("home");
  const std::string config = dir.file("config");
  FileManager::defaultManager().createDirectoryAtPath(config, true);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::unsetenv("XDG_DOCUMENTS_DIR");
  ::unsetenv("XDG_CACHE_HOME");
  // userDirs is the text written to XDG_CONFIG_HOME/user-dirs.dirs for the row.
  struct Row {
    const char* what;
    const char* userDirs;  // nullptr: no user-dirs.dirs
    std::string expected;
  };
  // Only a quoted value is used, with $HOME inside it replaced by HOME. An unquoted line, or a
  // file without the documents key, falls back to HOME/Documents.
  const Row rows[] = {
      {"no user-dirs file", nullptr, home + "/Documents"},
      {"relative to home", "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", home + "/Dokumente"},
      {"absolute", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs"},
      {"unquoted is ignored", "XDG_DOCUMENTS_DIR=$HOME/x\n", home + "/Documents"},
      {"other entries only", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", home + "/Documents"},
  };
  // The same file is rewritten or unlinked for each row, so each row sees only its own text. The
  // unlink on the first row, when no file exists yet, just fails and is ignored.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string file = config + "/user-dirs.dirs";
    if (row.userDirs) {
      std::ofstream(file) << row.userDirs;
    } else {
      ::unlink(file.c_str());
    }
    EXPECT_EQ(searchPathForDirectoriesInDomains(SearchPathDirectory::documents),
              std::vector<std::string>{row.expected});
  }
  ::setenv("XDG_DOCUMENTS_DIR", "/env/docs", 1);
  // A set XDG_DOCUMENTS_DIR is taken as the documents folder.
  EXPECT_EQ(searchPathForDirectoriesInDomains(SearchPathDirectory::documents)[0], "/env/docs");
  EXPECT_EQ(searchPathForDirectoriesInDomains(SearchPathDirectory::caches)[0], home + "/.cache");
  ::setenv("XDG_CACHE_HOME", "relative/ignored", 1);
  // A relative XDG_CACHE_HOME is ignored and the HOME/.cache default stays.
  EXPECT_EQ(searchPathForDirectoriesInDomains(SearchPathDirectory::caches)[0], home + "/.cache");
  ::setenv("XDG_CACHE_HOME", "/var/cache/me", 1);
  EXPECT_EQ(searchPathForDirectoriesInDomains(SearchPathDirectory::caches)[0], "/var/cache/me");
}

TEST(FileManagerTest, AtomicWriteReplacesWholeFilesWithTheGivenMode) {
  testsupport::TempFolder dir;
  auto& fm = FileManager::defaultManager();
  const std::string path = dir.file("f.txt");
  // The second write replaces the first whole. The file reads back "second" with exactly mode
  // 0600, and the folder holds only f.txt, so no temporary file is left beside it.
  ASSERT_TRUE(fm.writeAtomically(path, "first", 0600));
  ASSERT_TRUE(fm.writeAtomically(path, "second", 0600));
  EXPECT_EQ(fm.contentsAtPath(path)->view(), "second");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fm.contentsOfDirectoryAtPath(dir.path()), std::vector<std::string>{"f.txt"});

  Ref<Error> error;
  // A missing parent folder is not created. The failure comes back as a POSIX-domain error with
  // ENOENT through the out-parameter.
  EXPECT_FALSE(fm.writeAtomically(dir.file("missing/f.txt"), "x", 0600, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), kPOSIXErrorDomain);
  EXPECT_EQ(error->code(), ENOENT);
}

// One read of whole files for every reader: a regular file up to its cap, never a folder, a device
// or a FIFO (refused at once, not waited on), a link only where links are followed. A look at a
// file without reading it takes the same way.
TEST(FileManagerTest, ReadsRegularFilesUpToTheirCap) {
  testsupport::TempFolder dir;
  std::ofstream(dir.file("ten")) << "0123456789";
  std::ofstream(dir.file("empty"));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
  // link points at a regular file, zero at a character device and fifolink at the FIFO. Each
  // refusal can then be checked both directly and through a link.
  ASSERT_EQ(::symlink(dir.file("ten").c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir.file("zero").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("fifo").c_str(), dir.file("fifolink").c_str()), 0);
  // Every open in the folder is seen: what is refused is refused before it is opened.
  const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(opens, 0);
  ASSERT_GE(::inotify_add_watch(opens, dir.path().c_str(), IN_OPEN), 0);
  // Drains the queued open events without blocking and returns the names opened, with "." for the
  // folder itself. Each call empties the queue, so it reports only the opens since the previous
  // call.
  auto openedSince = [&] {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(opens, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        names.push_back(event->len ? event->name : ".");
        // Events vary in size, a fixed header plus len bytes of padded name, so the cursor moves
        // past both.
        at += sizeof(inotify_event) + event->len;
      }
    }
    return names;
  };
  struct Row {
    const char* name;
    std::size_t cap;
    Links links;
    const char* read;  // nullptr: refused with `error`
    int error;
  };
  // A cap equal to the size reads ("ten" with 10), one byte less fails with EFBIG, and an empty
  // file reads with cap 0. A link refused by Links::refuse gives ELOOP. Devices and FIFOs give
  // EINVAL whether reached directly or through a followed link.
  const Row rows[] = {
      {"ten", 10, Links::refuse, "0123456789", 0},
      {"ten", 9, Links::follow, nullptr, EFBIG},
      {"empty", 0, Links::refuse, "", 0},
      {"link", 10, Links::follow, "0123456789", 0},
      {"link", 10, Links::refuse, nullptr, ELOOP},
      {"zero", 1 << 20, Links::follow, nullptr, EINVAL},
      {"fifo", 1 << 20, Links::follow, nullptr, EINVAL},
      {"fifo", 1 << 20, Links::refuse, nullptr, EINVAL},
      {"fifolink", 1 << 20, Links::follow, nullptr, EINVAL},
      {"folder", 1 << 20, Links::follow, nullptr, EISDIR},
      {"missing", 1 << 20, Links::follow, nullptr, ENOENT},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " cap " + std::to_string(row.cap));
    int error = 0;
    const auto bytes = readRegularFile(dir.file(row.name), row.cap, row.links, &error);
    if (row.read) {
      ASSERT_TRUE(bytes) << error;
      EXPECT_EQ(*bytes, row.read);
    } else {
      EXPECT_FALSE(bytes);
      EXPECT_EQ(error, row.error);
    }
    // The look without reading says the same.
    int looked = 0;
    // isReadableRegularFile must agree with readRegularFile on the answer and the errno, including
    // 0 for files that can be read.
    EXPECT_EQ(isReadableRegularFile(dir.file(row.name), row.cap, row.links, &looked), row.read != nullptr);
    EXPECT_EQ(looked, row.error);
    const auto opened = openedSince();
    // Only refused rows are checked for opens: a row that reads opens its file. A refused one must
    // be turned away by the checks made before any open, so a FIFO never waits for a writer.
    if (!row.read) {
      EXPECT_TRUE(opened.empty()) << "opened " << opened.front();
    }
  }
  ::close(opens);
  // The file manager's whole-file read is the same read: a FIFO gives an error, not a wait.
  Ref<Error> error;
  // contentsAtPath goes through the same read, so the FIFO fails at once with EINVAL and the link
  // to "ten" is followed.
  EXPECT_FALSE(FileManager::defaultManager().contentsAtPath(dir.file("fifo"), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), EINVAL);
  EXPECT_EQ(FileManager::defaultManager().contentsAtPath(dir.file("link"))->view(), "0123456789");
}

TEST(FileManagerTest, RemovesFoldersWithoutFollowingLinks) {
  testsupport::TempFolder dir;
  auto& fm = FileManager::defaultManager();
  ASSERT_TRUE(fm.createDirectoryAtPath(dir.file("a/b/c"), true));
  ASSERT_TRUE(fm.createDirectoryAtPath(dir.file("keep"), false));
  ASSERT_TRUE(fm.writeAtomically(dir.file("keep/precious"), "x"));
  // a/b/link points at keep. Removing "a" must delete the link itself without entering keep, so
  // keep/precious survives.
  ASSERT_EQ(::symlink(dir.file("keep").c_str(), dir.file("a/b/link").c_str()), 0);
  EXPECT_TRUE(fm.removeItemAtPath(dir.file("a")));
  EXPECT_FALSE(fm.fileExistsAtPath(dir.file("a")));
  EXPECT_TRUE(fm.fileExistsAtPath(dir.file("keep/precious")));
  // Removing a path that is already gone reports failure.
  EXPECT_FALSE(fm.removeItemAtPath(dir.file("a")));
}

TEST(PathTest, ComponentsAndExtensions) {
  struct Row {
    const char* path;
    const char* last;
    const char* extension;
    const char* parent;
  };
  // The extension is the text after the last dot of the last component, with its case kept; a name
  // whose only dot leads it has none. A trailing slash is dropped before splitting. /file has the
  // parent /, and a bare relative name has an empty parent.
  const Row rows[] = {
      {"/home/u/Documents/olvane_mouse.pcm", "olvane_mouse.pcm", "pcm", "/home/u/Documents"},
      {"/d/testAudio.PCM", "testAudio.PCM", "PCM", "/d"},
      {"/d/archive.tar.gz", "archive.tar.gz", "gz", "/d"},
      {"/d/noext", "noext", "", "/d"},
      {"/d/.hidden", ".hidden", "", "/d"},
      {"/d/dir/", "dir", "", "/d"},
      {"/file", "file", "", "/"},
      {"relative", "relative", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(lastPathComponent(row.path), row.last);
    EXPECT_EQ(pathExtension(row.path), row.extension);
    EXPECT_EQ(stringByDeletingLastPathComponent(row.path), row.parent);
  }
  // The slash at the joint is not doubled: "/a/" plus "/b" gives "/a/b".
  EXPECT_EQ(stringByAppendingPathComponent("/a/", "/b"), "/a/b");
  EXPECT_EQ(stringByAppendingPathComponent("/a", "logFile.txt"), "/a/logFile.txt");
}

// A file set aside never takes the place of anything already there: names that are taken, even
// by a dangling link, get a number after them.
TEST(MoveAsideTest, AFileSetAsideReplacesNothing) {
  testsupport::TempFolder dir;
  const std::string path = dir.file("app.plist");
  std::vector<std::string> aside;
  // Each pass writes a new app.plist, which moveAsideAsCorrupt renames away, leaving the path free
  // for the next pass.
  for (int i = 0; i < 3; ++i) {
    std::ofstream(path) << "copy " << i;
    auto moved = moveAsideAsCorrupt(path);
    ASSERT_TRUE(moved);
    aside.push_back(*moved);
    if (i == 0) {
      // Whatever else is made under the next name is left alone.
      ASSERT_EQ(::symlink("/nonexistent", (*moved + "-1").c_str()), 0);
    }
  }
  // The aside name starts with the original name and ".corrupt-"; what follows is not pinned down
  // here.
  ASSERT_EQ(lastPathComponent(aside[0]).rfind("app.plist.corrupt-", 0), 0u);
  // All three within the same second, as a test runs them: the numbers count on past the link.
  if (aside[2].substr(0, aside[0].size()) == aside[0]) {
    // The prefix comparison is how the test tells that the three passes got the same stamp. With
    // different stamps no counted suffix is needed and these checks are skipped.
    EXPECT_EQ(aside[1], aside[0] + "-2");
    EXPECT_EQ(aside[2], aside[0] + "-3");
  }
  // Every aside file keeps the contents of its own pass, so no later move wrote over an earlier
  // one.
  for (int i = 0; i < 3; ++i) {
    std::ifstream in(aside[i]);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "copy " + std::to_string(i));
  }
  // The zeroed buffer with one byte held back gives the link target a terminating zero, since
  // readlink does not add one. A target still reading "/nonexistent" shows the link was not
  // replaced.
  char target[64] = {};
  ASSERT_GT(::readlink((aside[0] + "-1").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "/nonexistent");
  // A path that does not exist gives no aside name.
  EXPECT_FALSE(moveAsideAsCorrupt(dir.file("missing")));
}
