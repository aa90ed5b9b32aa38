#include "HLCoreLogManager.h"

#include <mutex>

#include "foundation/file_manager.h"
#include "foundation/property_list.h"

namespace {
// Serialises the read-modify-write cycles of callers on different threads.
std::mutex gLogMutex;
}  // namespace

std::string HLCoreLogManager::documentsPath() {
  auto paths = ns::searchPathForDirectoriesInDomains(ns::SearchPathDirectory::documents);
  return paths.empty() ? std::string() : paths.back();
}

std::string HLCoreLogManager::logFilePath() { return documentsPath() + "/logFile.txt"; }

const std::vector<std::string>& HLCoreLogManager::recordingFileNames() {
  // The file recorder's output and the capture dump of the speech services.
  static const std::vector<std::string> names{"olvane_mouse.pcm", "testAudio.pcm"};
  return names;
}

void HLCoreLogManager::setLogWithLog(const std::string& log) {
  std::lock_guard lock(gLogMutex);
  const std::string path = logFilePath();
  auto entries = ns::MutableArray::create();
  if (auto old = ns::cast<ns::Array>(ns::PropertyListSerialization::propertyListWithContentsOfFile(path))) {
    entries->addObjectsFromArray(*old);
  }
  entries->addObject(ns::str(log));
  auto& fm = ns::FileManager::defaultManager();
  // Documents may not exist yet on a fresh Linux account.
  fm.createDirectoryAtPath(documentsPath(), true, 0700);
  ns::PropertyListSerialization::writePropertyListToFile(entries, path, ns::PropertyListFormat::xml, 0600);
}

std::optional<std::string> HLCoreLogManager::getLog() {
  std::lock_guard lock(gLogMutex);
  auto entries = ns::cast<ns::Array>(ns::PropertyListSerialization::propertyListWithContentsOfFile(logFilePath()));
  if (!entries) return std::nullopt;
  std::string out;
  bool first = true;
  for (const auto& entry : *entries) {
    if (!first) out += "\n";
    first = false;
    out += entry ? entry->description() : std::string();
  }
  return out;
}

void HLCoreLogManager::remove() {
  std::lock_guard lock(gLogMutex);
  auto& fm = ns::FileManager::defaultManager();
  auto removeFile = [&fm](const std::string& path) {
    bool isDirectory = false;
    if (fm.fileExistsAtPath(path, &isDirectory) && !isDirectory) fm.removeItemAtPath(path);
  };
  removeFile(logFilePath());
  const std::string folder = documentsPath();
  for (const auto& name : recordingFileNames()) removeFile(folder + "/" + name);
}
