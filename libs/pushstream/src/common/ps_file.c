/*
 * File helpers over POSIX descriptors: checking existence and size, removing a file, clearing a
 * directory's regular files, and reading or writing a whole file to or from ps_data. Every open
 * uses O_CLOEXEC, so descriptors are not inherited by child processes.
 */
#include "pushstream/ps_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

/* Gives 1 when the path can be opened for reading and 0 when it does not exist. A null path or any
   other failure, such as a permission error, gives -1. */
int ps_file_exists(const char* path) {
  if (!path) return -1;
  /* Non-blocking, so that a FIFO without a writer cannot hold the caller. */
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return 1;
  }
  if (errno == ENOENT) return 0;
  printf("file open error errno=%d\n", errno);
  return -1;
}

/* Gives 0 for a null path, a file that cannot be opened or a seek failure, which is the same
   answer an empty file gives. */
int64_t ps_file_size(const char* path) {
  if (!path) return 0;
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  off_t end = lseek(fd, 0, SEEK_END);
  close(fd);
  return end < 0 ? 0 : (int64_t)end;
}

bool ps_file_remove(const char* path) {
  if (!path) return false;
  /* A path that is already absent counts as removed. */
  return unlink(path) == 0 || errno == ENOENT;
}

bool ps_dir_remove_files(const char* dir) {
  if (!dir) return false;
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return false;
  }
  struct dirent* entry;
  while ((entry = readdir(d)) != NULL) {
    struct stat st;
    /* The lstat-style check skips symbolic links, subdirectories and other non-regular entries. A
       failed unlink of a single entry is ignored, and the result stays true. */
    if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) unlinkat(fd, entry->d_name, 0);
  }
  closedir(d); /* closes fd as well */
  return true;
}

ps_data* ps_file_read_data(const char* path) {
  if (!path) return NULL;
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return NULL;
  struct stat st;
  /* Only non-empty regular files whose size fits in 32 bits are read. */
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || (uint64_t)st.st_size > UINT32_MAX) {
    close(fd);
    return NULL;
  }
  uint32_t size = (uint32_t)st.st_size;
  ps_data* data = ps_data_alloc(size);
  uint32_t got = 0;
  /* Loops over short reads and retries after signals. If reading ends before size bytes, as when
     the file has shrunk, the buffer is freed and the result is null. */
  while (got < size) {
    ssize_t n = read(fd, data->bytes + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (uint32_t)n;
  }
  close(fd);
  if (got != size) {
    ps_data_free(&data);
    return NULL;
  }
  /* The position is set to 0 so that readers start at the first byte. */
  data->size = size;
  data->position = 0;
  return data;
}

bool ps_file_write_data(const char* path, ps_data* data) {
  if (!path || !data) return false;
  /* Any existing contents are truncated first. */
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  uint32_t done = 0;
  while (done < data->size) {
    ssize_t n = write(fd, data->bytes + done, data->size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += (uint32_t)n;
  }
  /* Gives false when nothing was written, the write stopped early or close failed; in those cases
     the truncated file is still left behind. */
  bool ok = close(fd) == 0 && data->size > 0 && done == data->size;
  return ok;
}
