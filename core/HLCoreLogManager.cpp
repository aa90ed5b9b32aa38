#include "HLCoreLogManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "foundation/file_manager.h"
#include "foundation/property_list.h"
#include "foundation/log.h"

namespace {

// What the property-list writer puts around an array of strings, byte for byte, so a file
// written here reads like one written whole.
constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<array>\n";
constexpr std::string_view kTrailer = "</array>\n</plist>\n";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
// A log file larger than this is not read back (it can only come from elsewhere: the writer's
// files stay near the cap).
constexpr std::size_t kMaxReadSize = 256u << 20;

// The length of the well-formed UTF-8 sequence at the start of `s` (1 to 4), or 0 when the first
// byte starts none: a stray continuation byte, an overlong form, a surrogate, a code point past
// U+10FFFF or a sequence cut short.
std::size_t sequenceLength(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < length || b(1) < low || b(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return length;
}

// `in` as UTF-8, each faulty sequence (and NUL, which the format cannot carry) replaced by U+FFFD;
// with `escape`, also the three characters the property-list writer escapes.
void appendText(std::string& out, std::string_view in, bool escape) {
  while (!in.empty()) {
    const std::size_t n = sequenceLength(in);
    if (n == 0 || in[0] == '\0') {
      out += kReplacement;
      in.remove_prefix(1);
      continue;
    }
    if (escape && n == 1 && (in[0] == '&' || in[0] == '<' || in[0] == '>')) {
      out += in[0] == '&' ? "&amp;" : in[0] == '<' ? "&lt;" : "&gt;";
    } else {
      out.append(in.data(), n);
    }
    in.remove_prefix(n);
  }
}

std::string encodeEntry(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 20);
  out += "\t<string>";
  appendText(out, text, true);
  out += "</string>\n";
  return out;
}

bool writeAll(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return true;
}

bool endsWithTrailer(int fd, off_t size) {
  if (size <= static_cast<off_t>(kTrailer.size())) return false;
  char tail[kTrailer.size()];
  const off_t at = size - static_cast<off_t>(kTrailer.size());
  return ::pread(fd, tail, sizeof tail, at) == static_cast<ssize_t>(sizeof tail) &&
         std::string_view(tail, sizeof tail) == kTrailer;
}

// One log file open for appending. `size` is the file's length: 0 for a new file, else the file
// ends with the trailer.
struct LogFile {
  int fd = -1;
  off_t size = 0;
};

// Moves whatever is at the log's path to the older file's place.
void rotate(const std::string& path, const std::string& older) {
  if (::rename(path.c_str(), older.c_str()) != 0 && errno != ENOENT) {
    ns::systemLog("log file: " + path + " could not become " + older + ": " + std::strerror(errno));
  }
}

// Opens the log file for appending. A file that is at the cap, or that this writer cannot append
// to (another kind of file, a link, a file that does not end like a log), is moved to the older
// file's place first and a new file started, so nothing in it is lost.
LogFile openLog(const std::string& folder, const std::string& path, const std::string& older) {
  constexpr int kFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(path.c_str(), kFlags | (attempt > 0 ? O_EXCL : 0), 0600);
    if (fd < 0 && errno == ENOENT) {
      ns::FileManager::defaultManager().createDirectoryAtPath(folder, true, 0700);
      fd = ::open(path.c_str(), kFlags | O_EXCL, 0600);
    }
    if (fd < 0) {
      if (errno == EEXIST) continue;  // made by someone else meanwhile: look at it again
      if (errno != ELOOP && errno != EISDIR && errno != ENXIO) return {};
      rotate(path, older);  // a link or something that is not a file: kept aside, never followed
      continue;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      return {};
    }
    const bool usable =
        S_ISREG(st.st_mode) && (st.st_size == 0 || (st.st_size < static_cast<off_t>(HLCoreLogManager::kFileSizeCap) &&
                                                    endsWithTrailer(fd, st.st_size)));
    if (!usable) {
      ::close(fd);
      rotate(path, older);
      continue;
    }
    if ((st.st_mode & 0777) != 0600) ::fchmod(fd, 0600);
    return {fd, st.st_size};
  }
  return {};
}

// Writes `chunk` (encoded entries) at the end of the file's array. A failed write leaves the file
// as it was.
bool appendChunk(LogFile& file, std::string_view chunk) {
  std::string bytes;
  bytes.reserve(kHeader.size() + chunk.size() + kTrailer.size());
  if (file.size == 0) bytes += kHeader;
  bytes += chunk;
  bytes += kTrailer;
  const off_t at = file.size == 0 ? 0 : file.size - static_cast<off_t>(kTrailer.size());
  if (!writeAll(file.fd, bytes, at)) {
    if (file.size == 0) {
      (void)::ftruncate(file.fd, 0);
    } else if (::ftruncate(file.fd, at) == 0) {
      (void)writeAll(file.fd, kTrailer, at);
    }
    return false;
  }
  file.size = at + static_cast<off_t>(bytes.size());
  return true;
}

// Appends the entries to the log in `folder`, turning the file into the older one whenever the
// next entry would take it past the cap.
void appendEntries(const std::string& folder, const std::vector<std::string>& entries) {
  const std::string path = folder + "/logFile.txt";
  const std::string older = folder + "/logFile.old.txt";
  LogFile file = openLog(folder, path, older);
  std::string chunk;
  bool failed = file.fd < 0;
  for (const auto& entry : entries) {
    if (failed) break;
    std::string encoded = encodeEntry(entry);
    const std::size_t used = file.size == 0 ? kHeader.size() + kTrailer.size() : static_cast<std::size_t>(file.size);
    const bool holdsEntries = file.size > 0 || !chunk.empty();
    if (holdsEntries && used + chunk.size() + encoded.size() > HLCoreLogManager::kFileSizeCap) {
      failed = !chunk.empty() && !appendChunk(file, chunk);
      chunk.clear();
      ::close(file.fd);
      rotate(path, older);
      file = openLog(folder, path, older);
      failed = failed || file.fd < 0;
    }
    chunk += encoded;
  }
  if (!failed && !chunk.empty()) failed = !appendChunk(file, chunk);
  if (file.fd >= 0) ::close(file.fd);
  if (failed) ns::systemLog("log file: entries could not be written to " + path);
}

// The entries of one log file; nothing when it is missing or is not a property-list array. Text
// that is not UTF-8 reads with U+FFFD in its place, so one faulty entry does not hide the rest.
std::optional<std::vector<std::string>> readEntries(const std::string& path) {
  auto read = ns::readRegularFile(path, kMaxReadSize, ns::Links::refuse);
  if (!read) return std::nullopt;
  std::string bytes = std::move(*read);
  if (bytes.rfind("bplist", 0) != 0) {
    std::string text;
    text.reserve(bytes.size());
    appendText(text, bytes, false);
    bytes.swap(text);
  }
  auto array = ns::cast<ns::Array>(ns::PropertyListSerialization::propertyListWithData(*ns::Data::fromString(bytes)));
  if (!array) return std::nullopt;
  std::vector<std::string> entries;
  entries.reserve(array->count());
  for (const auto& entry : *array) entries.push_back(entry ? entry->description() : std::string());
  return entries;
}

// The writer: callers queue their entries; one thread of the log's own appends them in order.
class Writer {
 public:
  // Lives to the end of the process, so that entries written while statics are torn down land.
  static Writer& shared() {
    static Writer* writer = new Writer;
    return *writer;
  }

  void add(std::string text) {
    std::lock_guard lock(mutex_);
    pending_.push_back({documentsFolder(), std::move(text)});
    ++queued_;
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
      // Entries still queued when the process ends normally are written first.
      std::atexit([] { Writer::shared().flush(); });
    }
    wake_.notify_one();
  }

  void flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = queued_;
    done_.wait(lock, [&] { return written_ >= target; });
  }

  // Held while the files are written, read or deleted.
  std::mutex& fileMutex() { return fileMutex_; }

 private:
  struct Entry {
    std::string folder;
    std::string text;
  };

  // The Documents folder, worked out again only when the variables it depends on change.
  std::string documentsFolder() {
    std::string key;
    for (const char* name : {"HOME", "XDG_DOCUMENTS_DIR", "XDG_CONFIG_HOME"}) {
      const char* value = std::getenv(name);
      key += value ? value : "\x01";
      key += '\0';
    }
    if (key != folderKey_ || folder_.empty()) {
      folderKey_ = std::move(key);
      folder_ = HLCoreLogManager::documentsPath();
    }
    return folder_;
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !pending_.empty(); });
      std::vector<Entry> batch;
      batch.swap(pending_);
      lock.unlock();
      {
        std::lock_guard files(fileMutex_);
        // Consecutive entries for the same folder go in one write.
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < batch.size(); ++i) {
          texts.push_back(std::move(batch[i].text));
          if (i + 1 == batch.size() || batch[i + 1].folder != batch[i].folder) {
            if (!batch[i].folder.empty()) appendEntries(batch[i].folder, texts);
            texts.clear();
          }
        }
      }
      lock.lock();
      written_ += batch.size();
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<Entry> pending_;
  std::uint64_t queued_ = 0;
  std::uint64_t written_ = 0;
  bool started_ = false;
  std::string folderKey_;
  std::string folder_;
  std::mutex fileMutex_;
};

}  // namespace

std::string HLCoreLogManager::documentsPath() {
  auto paths = ns::searchPathForDirectoriesInDomains(ns::SearchPathDirectory::documents);
  return paths.empty() ? std::string() : paths.back();
}

std::string HLCoreLogManager::logFilePath() { return documentsPath() + "/logFile.txt"; }

std::string HLCoreLogManager::olderLogFilePath() { return documentsPath() + "/logFile.old.txt"; }

const std::vector<std::string>& HLCoreLogManager::recordingFileNames() {
  // The file recorder's output and the capture dump of the speech services.
  static const std::vector<std::string> names{"olvane_mouse.pcm", "testAudio.pcm"};
  return names;
}

void HLCoreLogManager::setLogWithLog(const std::string& log) { Writer::shared().add(log); }

void HLCoreLogManager::flush() { Writer::shared().flush(); }

std::optional<std::string> HLCoreLogManager::getLog() {
  auto& writer = Writer::shared();
  writer.flush();
  std::lock_guard lock(writer.fileMutex());
  auto older = readEntries(olderLogFilePath());
  auto current = readEntries(logFilePath());
  if (!older && !current) return std::nullopt;
  std::string out;
  bool first = true;
  for (const auto* entries : {&older, &current}) {
    if (!*entries) continue;
    for (const auto& entry : **entries) {
      if (!first) out += "\n";
      first = false;
      out += entry;
    }
  }
  return out;
}

void HLCoreLogManager::remove() {
  auto& writer = Writer::shared();
  writer.flush();
  std::lock_guard lock(writer.fileMutex());
  auto removeFile = [](const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
  };
  removeFile(logFilePath());
  removeFile(olderLogFilePath());
  const std::string folder = documentsPath();
  for (const auto& name : recordingFileNames()) removeFile(folder + "/" + name);
}
