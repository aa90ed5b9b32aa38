// The service clients' entries of the application's log file.
#pragma once

#include <string>

#include "foundation/log.h"

namespace speech {

inline void logFile(const std::string& line) {
  ns::log::writeFile(ns::log::Category::Speech, ns::log::Level::Info, line);
}

}  // namespace speech
