// What one entry of the application's log costs once the log holds 4 MB, against the way of
// keeping the same file by reading it whole through the property-list reader and writing it back
// atomically (with its flush to disk) for every entry. Both sides write the same entries (about
// 200 bytes each, the size of a logged service reply) into a log that starts each batch at the same
// 4 MB; the figures are the caller's wall time per entry (what the main thread spends) and the wall
// and whole-process CPU time per entry until it is in the file. The log lives in a folder of the
// temporary folder (on disk where /tmp is).
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "HLCoreLogManager.h"
#include "bench_report.h"
#include "foundation/file_manager.h"
#include "foundation/property_list.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kStartSize = 4u << 20;
constexpr int kOursPerBatch = 2000;
constexpr int kAnchorPerBatch = 10;
constexpr int kRounds = 6;

std::string entry(int i) {
  return "pl_POST---https://translate.example.org/apitranslat---responseObject-{\"code\":0,\"data\":{\"id\":" +
         std::to_string(i) + ",\"content\":\"xin chào, đây là bản dịch thử nghiệm của câu nói\"}}----";
}

// The 4 MB log every batch starts from, written once through the property-list writer.
std::string makeStartLog(const std::string& path) {
  auto entries = ns::MutableArray::create();
  std::size_t size = 0;
  for (int i = 0; size < kStartSize; ++i) {
    std::string e = entry(i);
    size += e.size() + 20;
    entries->addObject(ns::str(std::move(e)));
  }
  ns::PropertyListSerialization::writePropertyListToFile(entries, path, ns::PropertyListFormat::xml);
  return path;
}

void restore(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
}

// The whole-file way: read, add one entry, write back atomically.
void appendWhole(const std::string& path, const std::string& text) {
  auto entries = ns::MutableArray::create();
  if (auto old = ns::cast<ns::Array>(ns::PropertyListSerialization::propertyListWithContentsOfFile(path))) {
    entries->addObjectsFromArray(*old);
  }
  entries->addObject(ns::str(text));
  ns::PropertyListSerialization::writePropertyListToFile(entries, path, ns::PropertyListFormat::xml, 0600);
}

}  // namespace

int main() {
  std::string templ = ns::temporaryDirectory() + "/norvo-bench-log-XXXXXX";
  if (!mkdtemp(templ.data())) return 1;
  const std::string folder = templ;
  setenv("XDG_DOCUMENTS_DIR", folder.c_str(), 1);
  const std::string start = makeStartLog(folder + "/start.plist");
  const std::string path = HLCoreLogManager::logFilePath();
  std::printf("log at %s, %zu bytes at the start of each batch\n", path.c_str(), fs::file_size(start));

  benchreport::Side oursCaller, anchorCaller, ours, anchor;
  bool agree = true;
  for (int round = 0; round < kRounds; ++round) {
    auto oursBatch = [&] {
      HLCoreLogManager::remove();
      restore(start, path);
      benchreport::Side caller;
      benchreport::measure(ours, kOursPerBatch, [&] {
        benchreport::measure(caller, kOursPerBatch, [&] {
          for (int i = 0; i < kOursPerBatch; ++i) HLCoreLogManager::setLogWithLog(entry(i));
        });
        HLCoreLogManager::flush();
      });
      oursCaller.wall += caller.wall;
      oursCaller.ops += caller.ops;
      // Still one file, holding every entry.
      agree = agree && !fs::exists(HLCoreLogManager::olderLogFilePath()) &&
              HLCoreLogManager::getLog().value_or("").ends_with(entry(kOursPerBatch - 1));
    };
    auto anchorBatch = [&] {
      HLCoreLogManager::remove();
      restore(start, path);
      benchreport::measure(anchor, kAnchorPerBatch, [&] {
        for (int i = 0; i < kAnchorPerBatch; ++i) appendWhole(path, entry(i));
      });
      anchorCaller.wall = anchor.wall;
      anchorCaller.ops = anchor.ops;
    };
    if (round % 2 == 0) {
      oursBatch();
      anchorBatch();
    } else {
      anchorBatch();
      oursBatch();
    }
  }
  HLCoreLogManager::remove();
  fs::remove_all(folder);
  if (!agree) {
    std::fprintf(stderr, "the log did not hold every entry in one file\n");
    return 1;
  }
  benchreport::report("log entry at 4 MB, caller wall", oursCaller.wallPerOp() * 1e6, anchorCaller.wallPerOp() * 1e6,
                      "us/op", "<=0.001");
  benchreport::reportSides("log entry at 4 MB, written", ours, anchor, "<=0.01", "<=0.01");
  return 0;
}
