// The application's diagnostic log: "logFile.txt" in the user's Documents folder, an XML
// property list whose root is an array of strings, one element per entry, oldest first. The file
// holds only the current run: it is deleted, with the application's own recording files, at
// every start. The file is private to the user (mode 0600, never reached through a link).
//
// Entries are appended in place (the property list's closing lines are rewritten after the new
// entries), by a writer thread of the log's own, so a caller only hands its text over. When the
// file has reached kFileSizeCap it becomes the older file ("logFile.old.txt", replacing the one
// there) and a new file is started; a file the writer cannot append to (one that does not end the
// way a log does, a link, anything but a regular file) is kept as the older file the same way,
// never overwritten. An entry's bytes that are not UTF-8 are written as U+FFFD, so the file stays
// a property list every reader accepts; reading back tolerates such bytes written by others.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class HLCoreLogManager {
 public:
  // The size at which the file is turned into the older file and a new one started.
  static constexpr std::size_t kFileSizeCap = 8u << 20;

  // Appends one entry (the text unchanged, but for faulty UTF-8). Errors are ignored: a failed
  // write loses the entry. Safe from any thread; entries of one thread keep their order.
  static void setLogWithLog(const std::string& log);
  // Waits until every entry handed over before this call is in the file (or has failed).
  static void flush();
  // The entries of the older file and of the log file, oldest first, joined by newlines; nothing
  // when neither can be read.
  static std::optional<std::string> getLog();
  // Deletes the log file, the older file and the application's own recording files
  // ("olvane_mouse.pcm" and "testAudio.pcm") from the Documents folder; nothing else there is
  // touched. Entries handed over before the call are deleted with the file.
  static void remove();

  // The log file's path: "<Documents>/logFile.txt".
  static std::string logFilePath();
  // The older file's path: "<Documents>/logFile.old.txt".
  static std::string olderLogFilePath();
  // The Documents folder.
  static std::string documentsPath();
  // The names of the application's own recording files.
  static const std::vector<std::string>& recordingFileNames();
};
