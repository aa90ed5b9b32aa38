// The process's one log. Every entry names the part of the program that wrote it (its category)
// and a level, and goes to one of two channels:
//   - the system log: one line per entry on standard error, prefixed with the time, the program
//     name and the process id, as the desktop session's journal collects it;
//   - the application's log file: the application installs its writer at start-up (until then
//     file entries are dropped).
// Safe from any thread; system-log lines of different threads never interleave.
//
// Privacy: what the user said, selected, had translated or recorded, and their identifiers, are
// written only at debug level. Debug entries are written only when debug logging is on ($NORVO_DEBUG
// set at start); `userText` is the one way to put such text inside an entry of a higher level.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ns::log {

enum class Level { Debug, Info, Warning };
enum class Category { General, Http, Speech, WebSocket, Store };
enum class Channel { System, File };

struct Entry {
  Channel channel;
  Category category;
  Level level;
  std::string text;
};

// "general", "http", "speech", "websocket", "store".
const char* name(Category category);

// An entry of the system log.
void write(Category category, Level level, std::string_view text);
// An entry of the application's log file.
void writeFile(Category category, Level level, std::string_view text);

// Whether debug entries are written; starts as "$NORVO_DEBUG is set".
bool debugEnabled();
void setDebugEnabled(bool on);
// `text` when debug logging is on, `withheld` otherwise: for lines that are written at any level
// but may carry what the user said or had translated.
std::string userText(std::string_view text, std::string_view withheld);

// Where file entries go (the application's log manager); an empty function drops them.
void setFileWriter(std::function<void(const std::string&)> writer);
// Takes every entry that passes its level in place of both channels (tests read what would have
// been written); an empty function restores the channels.
void setSink(std::function<void(const Entry&)> sink);

}  // namespace ns::log

namespace ns {

// Shorthands for the general category.
inline void systemLog(std::string_view message) { log::write(log::Category::General, log::Level::Info, message); }
inline void debugLog(std::string_view message) { log::write(log::Category::General, log::Level::Debug, message); }

}  // namespace ns
