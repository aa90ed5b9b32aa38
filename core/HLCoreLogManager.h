// The application's diagnostic log: "logFile.txt" in the user's Documents folder, an XML
// property list whose root is an array of strings, one element per entry, oldest first. The file
// holds only the current run: it is deleted, with the application's own recording files, at
// every start. The file is private to the user (mode 0600).
#pragma once

#include <optional>
#include <string>
#include <vector>

class HLCoreLogManager {
 public:
  // Appends one entry (the text unchanged). Errors are ignored: a failed write loses the entry.
  // Safe from any thread.
  static void setLogWithLog(const std::string& log);
  // The entries joined by newlines; nothing when the file is missing or unreadable.
  static std::optional<std::string> getLog();
  // Deletes the log file and the application's own recording files ("olvane_mouse.pcm" and
  // "testAudio.pcm") from the Documents folder; nothing else there is touched.
  static void remove();

  // The log file's path: "<Documents>/logFile.txt".
  static std::string logFilePath();
  // The Documents folder.
  static std::string documentsPath();
  // The names of the application's own recording files.
  static const std::vector<std::string>& recordingFileNames();
};
