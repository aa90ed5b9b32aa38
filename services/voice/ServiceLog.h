// Where the service clients write their lines of the application's log file. The application
// installs its log manager at start-up; until then the lines are dropped.
#pragma once

#include <functional>
#include <string>

namespace speech {

void setLogFileWriter(std::function<void(const std::string&)> writer);
// Appends one entry to the log file through the installed writer. Safe from any thread.
void logFile(const std::string& line);

}  // namespace speech
