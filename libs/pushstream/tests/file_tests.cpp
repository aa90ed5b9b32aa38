/*
 * Tests the ps_file helpers against a folder made fresh for each test: whole-file writes and reads
 * through ps_data, existence and size queries, FIFOs, paths that cannot be opened, read-only
 * files, and a cleanup that deletes only regular files. SetUp creates a unique folder with mkdtemp
 * and TearDown removes it with rm -rf. unprivileged forks a child that drops to uid and gid 65534
 * when running as root, so that file permissions actually restrict the check.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pushstream/ps_data.h"
#include "pushstream/ps_file.h"
#include "testsupport/temp_folder.h"

namespace {

class PsFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string templ = testsupport::temporaryPattern("ps-file-XXXXXX");
    // mkdtemp replaces the XXXXXX in the buffer itself, which is why a writable buffer is passed.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // The ofstream is a temporary, so it is closed and flushed before the next statement reads the
  // file.
  static void put(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static bool present(const std::string& p) {
    struct stat st;
    // lstat looks at a symlink itself rather than its target, so a link still counts as present.
    return lstat(p.c_str(), &st) == 0;
  }

  std::string dir_;
};

// Runs check in a child without root's privileges when the tests run as root, so that file
// permissions apply; answers whether it returned true.
bool unprivileged(const std::function<bool()>& check) {
  if (geteuid() != 0) return check();
  pid_t pid = fork();
  if (pid == 0) {
    // The group is dropped before the user because, after setuid, the process can no longer change
    // its group. Exit code 2 marks a failed drop.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    // _exit ends the child without running exit handlers or test teardown copied from the parent.
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Only a normal exit with status 0 counts; a crash or a signal returns false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(PsFile, WriteReadSizeAndRemove) {
  const std::string p = path("tmp.t");
  testing::internal::CaptureStdout();
  // For a missing file, exists returns 0 and prints nothing.
  EXPECT_EQ(ps_file_exists(p.c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Removing a file that is already gone still returns true.
  EXPECT_TRUE(ps_file_remove(p.c_str()));  // already gone

  ps_data* out = nullptr;
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 20; ++i) bytes.push_back(static_cast<uint8_t>(i * 13));
  ps_data_write_bytes(&out, bytes.data(), 20);
  ASSERT_TRUE(ps_file_write_data(p.c_str(), out));
  EXPECT_EQ(ps_file_exists(p.c_str()), 1);
  EXPECT_EQ(ps_file_size(p.c_str()), 20);

  ps_data* in = ps_file_read_data(p.c_str());
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->size, 20u);
  // Data read from a file starts at position 0, ready to be read.
  EXPECT_EQ(in->position, 0u);
  EXPECT_EQ(std::vector<uint8_t>(in->bytes, in->bytes + in->size), bytes);
  ps_data_free(&in);

  // Rewriting truncates.
  ps_data* shorter = nullptr;
  ps_data_write_bytes(&shorter, "abc", 3);
  ASSERT_TRUE(ps_file_write_data(p.c_str(), shorter));
  EXPECT_EQ(ps_file_size(p.c_str()), 3);

  EXPECT_TRUE(ps_file_remove(p.c_str()));
  EXPECT_EQ(ps_file_exists(p.c_str()), 0);
  // A missing file reports size 0 and cannot be read.
  EXPECT_EQ(ps_file_size(p.c_str()), 0);
  EXPECT_EQ(ps_file_read_data(p.c_str()), nullptr);

  ps_data* empty = ps_data_alloc(0);
  EXPECT_FALSE(ps_file_write_data(p.c_str(), empty));  // nothing written
  EXPECT_EQ(ps_file_read_data(p.c_str()), nullptr);    // an empty file
  ps_data_free(&empty);
  ps_data_free(&out);
  ps_data_free(&shorter);
}

TEST_F(PsFile, ReadOnlyFilesAreRead) {
  // Read by another user: in a folder that user can reach.
  const testsupport::TempFolder shared("ps-file-XXXXXX", testsupport::Reach::everyone);
  const std::string p = shared.path() + "/ro.bin";
  put(p, "read me");
  ASSERT_EQ(chmod(p.c_str(), 0444), 0);
  // The folder gets 0755 so that the unprivileged user can reach the 0444 file inside it.
  ASSERT_EQ(chmod(shared.path().c_str(), 0755), 0);
  EXPECT_TRUE(unprivileged([&] {
    ps_data* d = ps_file_read_data(p.c_str());
    // 7 is the length of "read me". The file must be readable, reported as existing and sized
    // correctly by the other user.
    bool ok = d && d->size == 7 && std::string(reinterpret_cast<char*>(d->bytes), 7) == "read me" &&
              ps_file_exists(p.c_str()) == 1 && ps_file_size(p.c_str()) == 7;
    ps_data_free(&d);
    return ok;
  }));
}

TEST_F(PsFile, AFifoIsNotWaitedOn) {
  const std::string p = path("fifo");
  // A FIFO counts as existing with size 0, and reading it returns null at once. Opening it for
  // reading would otherwise block the test with no writer present.
  ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
  EXPECT_EQ(ps_file_exists(p.c_str()), 1);
  EXPECT_EQ(ps_file_size(p.c_str()), 0);
  EXPECT_EQ(ps_file_read_data(p.c_str()), nullptr);
}

TEST_F(PsFile, OtherOpenErrorsArePrinted) {
  put(path("plain"), "x");
  const std::string through_file = path("plain/inside");  // ENOTDIR
  testing::internal::CaptureStdout();
  // A path through a regular file fails with ENOTDIR, which exists reports as -1 after printing
  // the errno.
  EXPECT_EQ(ps_file_exists(through_file.c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "file open error errno=" + std::to_string(ENOTDIR) + "\n");
}

TEST_F(PsFile, DirectoryCleanupRemovesOnlyRegularFiles) {
  put(path("a.txt"), "a");
  put(path("b.bin"), "bb");
  ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
  put(path("sub/kept"), "k");
  std::string outside_templ = testsupport::temporaryPattern("ps-outside-XXXXXX");
  ASSERT_NE(mkdtemp(outside_templ.data()), nullptr);
  const std::string outside = outside_templ + "/target";
  put(outside, "t");
  // The link points at a file outside the folder. Cleanup must neither remove the link nor follow
  // it to its target.
  ASSERT_EQ(symlink(outside.c_str(), path("link").c_str()), 0);

  char before[PATH_MAX];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  EXPECT_TRUE(ps_dir_remove_files(dir_.c_str()));
  char after[PATH_MAX];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(after, before);  // the working directory stays

  EXPECT_FALSE(present(path("a.txt")));
  EXPECT_FALSE(present(path("b.bin")));
  EXPECT_TRUE(present(path("sub")));
  EXPECT_TRUE(present(path("sub/kept")));
  EXPECT_TRUE(present(path("link")));
  EXPECT_TRUE(present(outside));
  std::system(("rm -rf '" + outside_templ + "'").c_str());

  // A folder that does not exist makes the cleanup return false.
  EXPECT_FALSE(ps_dir_remove_files(path("missing").c_str()));
}

}  // namespace
