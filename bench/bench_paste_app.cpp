// From the reply to the paste key in the application as the user runs it: its own process on Xvfb,
// its X11 key capture and XTest, the stand-in speech and translation services, and a reading
// client holding the focus (the Qt text field, which reads the clipboard at each Ctrl+V). Through
// the real paste queue, the X server's clipboard and its watch of the field's reads.
//
//   single: one dictation; from the final reply handed to the insertion (the "---post---" line) to
//     its paste key (the "paste: " line), both as the application's log stamps them;
//   second of two: a dictation and a voice translation queued while F19 is held; from the release
//     of F19 (both replies in, the paste keys free to go) to the second text's paste key, which
//     waits until the field's reads of the first text are over.
//
// Each round starts the application and the field afresh; the figure is the median of the rounds.
// A gtest program: the desktop and the application come from the end-to-end tests' harness.
#include <gtest/gtest.h>

#include <ctime>
#include <sys/time.h>

#include "bench_report.h"
// Last: it brings Xlib's macros.
#include "app_desktop_harness.h"

namespace {

using namespace apptest;
using namespace std::chrono_literals;

constexpr int kRounds = 5;

// The time of a system-log line ("YYYY-mm-dd HH:MM:SS.mmm program[pid] text") in milliseconds
// since the epoch; nothing for another line.
std::optional<double> stampOf(const std::string& line) {
  std::tm parts{};
  const char* rest = ::strptime(line.c_str(), "%Y-%m-%d %H:%M:%S", &parts);
  if (!rest || *rest != '.') return std::nullopt;
  parts.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&parts);
  return static_cast<double>(seconds) * 1000.0 + std::atoi(rest + 1);
}

double nowMs() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) * 1000.0 + static_cast<double>(tv.tv_usec) / 1000.0;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

class PasteInTheApplication : public AppEndToEndUnderX11 {
 protected:
  // The stamp of the `n`-th (from 0) log line that holds `text`.
  std::optional<double> stampOfLine(const std::string& text, std::size_t n) const {
    std::istringstream lines(log());
    std::size_t seen = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find(text) == std::string::npos) continue;
      if (seen++ == n) return stampOf(line);
    }
    return std::nullopt;
  }
};

TEST_F(PasteInTheApplication, ReplyToPasteKey) {
  std::vector<double> single, second;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("single, round " + std::to_string(round + 1));
    startServices("Meet me at noon");
    startDesktop();
    if (HasFatalFailure()) return;
    key(197, true);
    ASSERT_TRUE(waitUntil([&] { return heard(1, wholeRecording()); })) << log();
    key(197, false);
    ASSERT_TRUE(field_->waitForLine("text: Meet me at noon.")) << field_->text() << "\n" << log();
    const auto reply = stampOfLine("---post---Meet me at noon.", 0);
    const auto paste = stampOfLine("] paste: Meet me at noon.", 0);
    ASSERT_TRUE(reply && paste) << log();
    single.push_back(*paste - *reply);
    endCase();
  }
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("second of two, round " + std::to_string(round + 1));
    startServices("(more than two)", R"({"Bravo two.": "Bravo two"})", {"Alpha one", "Bravo two"}, "2");
    startDesktop();
    if (HasFatalFailure()) return;
    dictateTwoQueued("Alpha one.", "Bravo two");
    if (HasFatalFailure()) return;
    const double released = nowMs();
    key(197, false);
    ASSERT_TRUE(field_->waitForLine("text: Alpha one.Bravo two", 90s)) << field_->text() << "\n" << log();
    const auto paste = stampOfLine("] paste: Bravo two", 0);
    ASSERT_TRUE(paste) << log();
    second.push_back(*paste - released);
    endCase();
  }
  // Generous bounds: a loaded machine, and the second text waits for the field's reads of the first.
  benchreport::reportAbsolute("paste app: reply to paste key p50 (single text)", median(single), "ms", "<=2000");
  benchreport::reportAbsolute("paste app: release to second paste key p50 (of two)", median(second), "ms", "<=5000");
}

}  // namespace
