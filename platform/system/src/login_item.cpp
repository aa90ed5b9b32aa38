/*
 * Manages an XDG autostart entry: a .desktop file named after an identifier in the autostart
 * folder of the config home. setLoginItemEnabled disables by removing the file, or enables by
 * building the entry and writing it atomically. isLoginItemEnabled only checks that a regular file
 * exists. The Exec line is built per argument: percent signs are doubled, arguments with reserved
 * characters are quoted and escaped, and then the whole line is escaped as a string value.
 */
#include "system/login_item.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace sys {
namespace fs = std::filesystem;
namespace {

bool validIdentifier(std::string_view id) {
  // A leading dot is rejected and '/' is not an allowed character, so "../x" or ".hidden" fail and
  // the name stays a single path component.
  if (id.empty() || id.front() == '.' || id.size() > 200) return false;
  for (char c : id) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

fs::path configHome(const AutostartOptions& options) {
  // An explicit configHome wins. Without it, a missing HOME gives an empty path, which makes the
  // callers fail.
  if (!options.configHome.empty()) return options.configHome;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return xdg;  // the XDG rules ignore a relative path
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  return fs::path(home) / ".config";
}

bool isReserved(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '"':
    case '\'':
    case '\\':
    case '>':
    case '<':
    case '~':
    case '|':
    case '&':
    case ';':
    case '$':
    case '*':
    case '?':
    case '#':
    case '(':
    case ')':
    case '`': return true;
    default: return false;
  }
}

// One argument with the quoting rule applied (before the string escapes).
std::string quoteArgument(const std::string& arg) {
  // Example: the argument a b% becomes a b%%, which holds a space and so becomes "a b%%". An empty
  // argument becomes "".
  std::string percentSafe;
  for (char c : arg) {
    percentSafe += c;
    if (c == '%') percentSafe += '%';  // no field code: a literal percent sign
  }
  bool needsQuotes = percentSafe.empty();
  // A carriage return forces quotes even though isReserved does not list it.
  for (char c : percentSafe) needsQuotes = needsQuotes || isReserved(c) || c == '\r';
  if (!needsQuotes) return percentSafe;
  std::string quoted = "\"";
  for (char c : percentSafe) {
    // Inside quotes only these four characters take a backslash.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// The escapes of a string value.
std::string escapeValue(const std::string& text) {
  // This runs after quoting, so a backslash that quoting added is doubled again. For example, a"b
  // becomes "a\"b" and then "a\\"b".
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

bool hasUnsupportedControl(const std::string& text) {
  for (unsigned char c : text) {
    // Other control characters and DEL cannot be written in the entry, so callers reject such
    // text.
    if ((c < 0x20 && c != '\n' && c != '\t' && c != '\r') || c == 0x7F) return true;
  }
  return false;
}

std::vector<std::string> ownCommand() {
  std::error_code ec;
  // The entry will start this executable by its resolved path, with no arguments.
  auto self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return {self.string()};
}

// Writes `content` to `path` through a temporary file in the same folder and a rename, so a
// crash leaves either the old entry or the new one.
bool writeAtomically(const fs::path& path, const std::string& content) {
  // The temporary file sits in the same folder so that the rename stays within one filesystem;
  // mkstemp replaces the XXXXXX.
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  // mkstemp creates the file as 0600, so it is widened to the usual 0644 of a desktop entry.
  bool ok = ::fchmod(fd, 0644) == 0;
  const char* p = content.data();
  std::size_t left = content.size();
  while (ok && left > 0) {
    ssize_t n = ::write(fd, p, left);
    // An interrupted write is retried, and a zero-byte write counts as failure so the loop cannot
    // spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // fsync before the rename so the entry that appears under the final name already has its content
  // on disk.
  ok = ok && ::fsync(fd) == 0;
  // close runs even after an earlier failure, so the descriptor is always released.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace

std::string desktopExecLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& arg : argv) {
    // One argument with an unsupported control character empties the whole line, and
    // setLoginItemEnabled treats that as failure.
    if (hasUnsupportedControl(arg)) return {};
    if (!line.empty()) line += ' ';
    line += quoteArgument(arg);
  }
  return escapeValue(line);
}

std::string autostartEntryPath(std::string_view identifier, const AutostartOptions& options) {
  if (!validIdentifier(identifier)) return {};
  fs::path home = configHome(options);
  if (home.empty()) return {};
  return (home / "autostart" / (std::string(identifier) + ".desktop")).string();
}

bool setLoginItemEnabled(std::string_view identifier, bool enabled, const AutostartOptions& options) {
  std::string path = autostartEntryPath(identifier, options);
  if (path.empty()) return false;
  std::error_code ec;
  if (!enabled) {
    // The error_code overload returns false without an error when the file is absent, so disabling
    // a missing entry succeeds.
    fs::remove(path, ec);
    return !ec;
  }
  auto command = options.command.empty() ? ownCommand() : options.command;
  std::string exec = command.empty() ? std::string() : desktopExecLine(command);
  std::string name = options.name.empty() ? std::string(identifier) : options.name;
  // An empty command, a failed /proc read, or a bad name or comment all refuse to write anything.
  if (exec.empty() || hasUnsupportedControl(name) || hasUnsupportedControl(options.comment)) return false;
  std::string entry = "[Desktop Entry]\nType=Application\nName=" + escapeValue(name) + "\n";
  if (!options.comment.empty()) entry += "Comment=" + escapeValue(options.comment) + "\n";
  entry += "Exec=" + exec +
           "\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
  fs::path dir = fs::path(path).parent_path();
  fs::create_directories(dir, ec);
  if (ec) return false;
  return writeAtomically(path, entry);
}

bool isLoginItemEnabled(std::string_view identifier, const AutostartOptions& options) {
  std::string path = autostartEntryPath(identifier, options);
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

}  // namespace sys
