/*
 * Tests logging through a sink that captures every entry. It checks which entries are written with
 * debug logging off or on, and the channel, category and level each one keeps. It checks that a
 * replaced sink is restored, where file and system entries go when no sink is installed, and that
 * lines from many threads arrive whole. Capture installs a ScopedSink and sets the debug flag for
 * its lifetime, then puts both back.
 */
#include "foundation/log.h"
#include "foundation/scoped_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using ns::log::Category;
using ns::log::Channel;
using ns::log::Entry;
using ns::log::Level;

// Captures every entry for the life of the object and puts debug logging back as it was.
class Capture {
 public:
  // The old flag is read in the initializer, before the body changes it.
  explicit Capture(bool debug) : wasDebug_(ns::log::debugEnabled()) { ns::log::setDebugEnabled(debug); }
  ~Capture() { ns::log::setDebugEnabled(wasDebug_); }
  std::vector<Entry> entries;

 private:
  // Declared after entries, so it is destroyed first and the lambda writing into entries is gone
  // before entries is.
  const ns::log::ScopedSink sink_{[this](const Entry& e) { entries.push_back(e); }};
  bool wasDebug_;
};

// Writes six entries in a fixed order that EntriesKeepTheirChannelCategoryAndLevel indexes into.
void writeOneOfEach() {
  ns::log::write(Category::Http, Level::Info, "a reply came");
  ns::log::write(Category::Speech, Level::Debug, "Xin chào");
  ns::log::writeFile(Category::Store, Level::Warning, "a file line");
  ns::log::writeFile(Category::Speech, Level::Debug, "the recognised text");
  ns::systemLog(ns::log::userText("Hello everyone", "(the user's text)"));
  ns::debugLog("the selection");
}

TEST(Log, DebugEntriesAndUserTextAreWrittenOnlyWithDebugLogging) {
  struct Case {
    bool debug;
    std::vector<std::string> texts;
  };
  // With debug off, both Debug-level writes and debugLog are dropped, and userText yields its
  // second argument in place of the user's text.
  const Case cases[] = {
      {false, {"a reply came", "a file line", "(the user's text)"}},
      {true, {"a reply came", "Xin chào", "a file line", "the recognised text", "Hello everyone", "the selection"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug ? "debug on" : "debug off");
    std::vector<std::string> texts;
    {
      Capture capture(c.debug);
      writeOneOfEach();
      // The texts are copied inside the block, before Capture's destructor removes the sink and
      // puts the debug flag back.
      for (const auto& e : capture.entries) texts.push_back(e.text);
      if (!c.debug) {
        for (const auto& e : capture.entries) EXPECT_NE(e.level, Level::Debug) << e.text;
      }
    }
    EXPECT_EQ(texts, c.texts);
  }
}

TEST(Log, EntriesKeepTheirChannelCategoryAndLevel) {
  Capture capture(true);
  writeOneOfEach();
  ASSERT_EQ(capture.entries.size(), 6u);
  EXPECT_EQ(capture.entries[0].channel, Channel::System);
  EXPECT_EQ(capture.entries[0].category, Category::Http);
  EXPECT_EQ(capture.entries[2].channel, Channel::File);
  EXPECT_EQ(capture.entries[2].level, Level::Warning);
  // Entry 4 comes from systemLog, which uses the General category.
  EXPECT_EQ(capture.entries[4].category, Category::General);
  EXPECT_STREQ(ns::log::name(capture.entries[3].category), "speech");
}

// A catcher set up inside another one takes the entries while it lives and then hands them back
// to the one it replaced.
TEST(Log, AScopedSinkPutsBackTheSinkItReplaced) {
  // The inner catcher below takes over while it lives, so the outer Capture must see only the
  // later line.
  Capture outer(false);
  std::vector<std::string> inner;
  {
    const ns::log::ScopedSink catcher([&](const Entry& e) { inner.push_back(e.text); });
    ns::systemLog("to the inner one");
  }
  ns::systemLog("to the outer one again");
  EXPECT_EQ(inner, std::vector<std::string>{"to the inner one"});
  ASSERT_EQ(outer.entries.size(), 1u);
  EXPECT_EQ(outer.entries[0].text, "to the outer one again");
}

TEST(Log, FileEntriesGoToTheInstalledWriterAndSystemEntriesToStandardError) {
  std::vector<std::string> file;
  // No Capture is installed here, so system entries go to standard error, which gtest captures.
  testing::internal::CaptureStderr();
  {
    const ns::log::ScopedFileWriter writer([&](const std::string& line) {
      file.push_back(line);
      ns::systemLog("the writer may log");  // the writer runs unlocked
    });
    ns::log::writeFile(Category::Http, Level::Info, "pl_POST---<x>---responseObject-&----");
    ns::log::write(Category::WebSocket, Level::Warning, "SLWebSocket: certificate checks are off");
  }
  // Once the writer is gone, file entries are dropped: they reach neither the file vector nor
  // standard error.
  ns::log::writeFile(Category::Http, Level::Info, "dropped: no writer");
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(file, std::vector<std::string>{"pl_POST---<x>---responseObject-&----"});
  // Each stderr line must be a date, a time with milliseconds, a process name, a pid in brackets
  // and then the message, which is captured.
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [^ \[]+\[\d+\] (.*))");
  std::vector<std::string> messages;
  std::size_t start = 0;
  for (std::size_t end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
    std::smatch m;
    const std::string l = err.substr(start, end - start);
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    messages.push_back(m[1]);
  }
  // The writer's own line comes first, because the file entry is written before the warning.
  EXPECT_EQ(messages, (std::vector<std::string>{"the writer may log", "SLWebSocket: certificate checks are off"}));
}

TEST(Log, LinesOfManyThreadsArriveWhole) {
  Capture capture(false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) ns::systemLog("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(capture.entries.size(), 800u);
  std::vector<int> next(4, 0);
  for (const auto& e : capture.entries) {
    // Index 7 is the thread digit right after "thread ".
    const int t = e.text[7] - '0';
    // next counts lines per thread, so each thread's lines must arrive in the order it wrote them,
    // however the threads interleave.
    EXPECT_EQ(e.text, "thread " + std::to_string(t) + " line " + std::to_string(next[t]++)) << "each thread in order";
  }
}

}  // namespace
