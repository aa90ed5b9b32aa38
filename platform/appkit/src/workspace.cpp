/*
 * Opens URLs, files and applications for the program, either through the injected opener_ and
 * launcher_ hooks or by spawning processes. Each call that takes an Opened callback runs it later
 * on the main queue, never inline, including when the result is already known. A MIME type's
 * default application is looked up in the mimeapps.list files and the desktop's mimeinfo.cache. A
 * desktop entry's Exec value is turned into an argument vector with the target put in place.
 * Bundle images and icons are loaded here, read strictly as PNG.
 */
#include "appkit/workspace.h"

#include <QDesktopServices>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QUrl>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

// Passed to posix_spawnp so that children inherit this process's environment.
extern char** environ;

#include "dispatch/main_queue.h"
#include "foundation/ascii.h"
#include "foundation/bundle.h"
#include "foundation/desktop_entry.h"

namespace appkit {

Workspace& Workspace::shared() {
  static Workspace workspace;
  return workspace;
}

bool Workspace::openURL(const std::string& url) {
  // A set opener_ takes over entirely: neither the environment nor the desktop is consulted.
  if (opener_) return opener_(url);
  // A program named by $NORVO_URL_OPENER opens URLs instead of the desktop's handler (the
  // offscreen platform of headless runs has none): started with the URL as its one argument.
  if (const char* program = std::getenv("NORVO_URL_OPENER"); program && *program) return spawn({program, url});
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

void Workspace::openURL(const std::string& url, Opened done) {
  if (opener_) {
    const bool opened = opener_(url);
    // Reported on the main queue even though the result is already known, so done never runs
    // before this call returns.
    dispatch::mainQueue().async([done = std::move(done), opened] { done(opened); });
    return;
  }
  if (const char* program = std::getenv("NORVO_URL_OPENER"); program && *program) {
    run({program, url}, std::move(done));
  } else {
    // The outcome is xdg-open's exit status, as run collects it.
    run({"xdg-open", url}, std::move(done));
  }
}

void Workspace::openFile(const std::string& path, Opened done) {
  struct stat st {};
  // An empty or missing path is reported as false without spawning anything.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    dispatch::mainQueue().async([done = std::move(done)] { done(false); });
    return;
  }
  run({"xdg-open", path}, std::move(done));
}

void Workspace::openWithDefaultApplication(const std::string& target, const std::string& mimeType, Opened done) {
  const auto entry = defaultApplication(mimeType);
  const auto argv = entry ? entryArguments(*entry, target) : std::nullopt;
  // started only means the process was spawned, not that it opened the target.
  const bool started = argv && spawn(*argv);
  dispatch::mainQueue().async([done = std::move(done), started] { done(started); });
}

bool Workspace::launchApplication(const std::string& desktopEntryPath) {
  auto argv = entryArguments(desktopEntryPath, std::nullopt);
  return argv && spawn(*argv);
}

std::optional<std::vector<std::string>> Workspace::entryArguments(const std::string& desktopEntryPath,
                                                                  const std::optional<std::string>& target) {
  const auto entry = ns::readDesktopEntry(desktopEntryPath);
  if (!entry || !entry->isApplication()) return std::nullopt;
  return execArguments(entry->exec, target);
}

namespace {

std::string environmentOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return value && *value ? value : fallback;
}

std::vector<std::string> splitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  // Empty pieces are dropped, so "a::b" split on ':' gives "a" and "b".
  while (std::getline(in, part, separator))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

bool isFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The "applications" folders of the data folders, the user's first.
std::vector<std::string> applicationFolders() {
  const std::string home = environmentOr("HOME", "");
  // The user's data folder comes first, defaulting to ~/.local/share, followed by each
  // XDG_DATA_DIRS entry in order.
  std::vector<std::string> folders{environmentOr("XDG_DATA_HOME", home + "/.local/share") + "/applications"};
  for (const auto& dir : splitOn(environmentOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share"), ':'))
    folders.push_back(dir + "/applications");
  return folders;
}

// The file of an installed desktop entry id: "vendor-tool.desktop" may also be "vendor/tool.desktop".
std::optional<std::string> entryFile(const std::string& id) {
  // Ids containing a slash or starting with a dot are rejected, so an id cannot name a path
  // outside the applications folders.
  if (id.empty() || id.find('/') != std::string::npos || id.front() == '.') return std::nullopt;
  for (const auto& folder : applicationFolders()) {
    if (isFile(folder + "/" + id)) return folder + "/" + id;
    // One dash at a time becomes a slash: "a-b-c.desktop" tries "a/b-c.desktop", then
    // "a-b/c.desktop". The plain name is tried first in each folder.
    for (std::size_t dash = id.find('-'); dash != std::string::npos; dash = id.find('-', dash + 1)) {
      std::string nested = id;
      nested[dash] = '/';
      if (isFile(folder + "/" + nested)) return folder + "/" + nested;
    }
  }
  return std::nullopt;
}

// The desktop entry ids a group of a key file gives `mimeType`, in order.
std::vector<std::string> idsIn(const std::string& file, const std::string& group, const std::string& mimeType) {
  std::vector<std::string> ids;
  const auto groups = ns::readKeyFile(file);
  if (!groups) return ids;
  for (const auto& g : *groups) {
    if (g.name != group) continue;
    for (const auto& [key, value] : g.entries) {
      if (key != mimeType) continue;
      // Each value is unescaped, then split on ';' with surrounding spaces trimmed; several lines
      // for the same key all contribute.
      for (auto& id : splitOn(ns::unescapeKeyFileValue(value), ';')) {
        while (!id.empty() && id.front() == ' ') id.erase(0, 1);
        while (!id.empty() && id.back() == ' ') id.pop_back();
        if (!id.empty()) ids.push_back(id);
      }
    }
  }
  return ids;
}

// The mimeapps.list files in the order they count.
std::vector<std::string> mimeappsLists() {
  std::vector<std::string> desktops;
  // Desktop names are lowercased: "GNOME:Unity" gives gnome-mimeapps.list and unity-mimeapps.list,
  // which are checked before the plain mimeapps.list in each folder.
  for (auto desktop : splitOn(environmentOr("XDG_CURRENT_DESKTOP", ""), ':')) {
    for (auto& c : desktop) c = ns::ascii::toLower(c);
    desktops.push_back(desktop);
  }
  // The user's config folder comes first, then XDG_CONFIG_DIRS, then the applications folders.
  std::vector<std::string> folders{environmentOr("XDG_CONFIG_HOME", environmentOr("HOME", "") + "/.config")};
  for (const auto& dir : splitOn(environmentOr("XDG_CONFIG_DIRS", "/etc/xdg"), ':')) folders.push_back(dir);
  for (const auto& dir : applicationFolders()) folders.push_back(dir);
  std::vector<std::string> lists;
  for (const auto& folder : folders) {
    for (const auto& desktop : desktops) lists.push_back(folder + "/" + desktop + "-mimeapps.list");
    lists.push_back(folder + "/mimeapps.list");
  }
  return lists;
}

}  // namespace

std::optional<std::string> Workspace::defaultApplication(const std::string& mimeType) {
  if (mimeType.empty()) return std::nullopt;
  const auto lists = mimeappsLists();
  // The first default, across all lists in order, whose entry file exists wins; removed
  // associations do not apply to defaults.
  for (const auto& list : lists)
    for (const auto& id : idsIn(list, "Default Applications", mimeType))
      if (auto file = entryFile(id)) return file;
  // A removal in any list excludes that id from every added association and cache entry.
  std::set<std::string> removed;
  for (const auto& list : lists)
    for (const auto& id : idsIn(list, "Removed Associations", mimeType)) removed.insert(id);
  std::vector<std::string> candidates;
  for (const auto& list : lists)
    for (const auto& id : idsIn(list, "Added Associations", mimeType)) candidates.push_back(id);
  for (const auto& folder : applicationFolders())
    for (const auto& id : idsIn(folder + "/mimeinfo.cache", "MIME Cache", mimeType)) candidates.push_back(id);
  for (const auto& id : candidates) {
    if (removed.count(id)) continue;
    if (auto file = entryFile(id)) return file;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> Workspace::execArguments(const std::string& exec,
                                                                 const std::optional<std::string>& target) {
  // Only the first %f, %F, %u or %U receives the target; later ones expand to nothing. With target
  // "x", "app --open %u" gives ["app", "--open", "x"], and "app %f %u" gives ["app", "x"].
  bool targetPlaced = false;
  const std::string& value = exec;
  std::vector<std::string> args;
  std::string current;
  bool inArgument = false, quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < value.size() && std::string("\"`$\\").find(value[i + 1]) != std::string::npos) {
        current += value[++i];
      } else {
        current += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (inArgument) args.push_back(current);
      current.clear();
      inArgument = false;
      continue;
    }
    inArgument = true;
    if (c == '"') {
      quoted = true;
    } else if (c == '%' && i + 1 < value.size()) {
      const char code = value[++i];
      if (code == '%') {
        current += '%';
      } else if (target && !targetPlaced && (code == 'f' || code == 'F' || code == 'u' || code == 'U')) {
        current += *target;
        targetPlaced = true;
      }
      // every other field code stands for nothing here
    } else {
      current += c;
    }
  }
  // An unclosed quote, or a target with no field code to take it, yields no arguments at all.
  if (quoted || (target && !targetPlaced)) return std::nullopt;
  if (inArgument) args.push_back(current);
  // A field code that stood alone leaves an empty argument: drop those.
  std::vector<std::string> kept;
  for (auto& a : args)
    if (!a.empty()) kept.push_back(std::move(a));
  // An Exec value that leaves nothing, such as "%U" with no target, yields nothing.
  if (kept.empty()) return std::nullopt;
  return kept;
}

void Workspace::run(const std::vector<std::string>& argv, Opened done) {
  if (launcher_) {
    const bool opened = launcher_(argv);
    dispatch::mainQueue().async([done = std::move(done), opened] { done(opened); });
    return;
  }
  std::vector<char*> raw;
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH for argv[0]; a spawn failure is still reported through the main
  // queue.
  if (::posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) {
    dispatch::mainQueue().async([done = std::move(done)] { done(false); });
    return;
  }
  // The opener's exit status is its outcome: collected on a thread of its own, told on the main queue.
  std::thread([pid, done = std::move(done)]() mutable {
    int status = 0;
    pid_t ended;
    // Retried while a signal interrupts the wait.
    while ((ended = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // Success only when the child exited normally with status 0; a crash or a failed wait counts
    // as failure.
    const bool opened = ended == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    dispatch::mainQueue().async([done = std::move(done), opened] { done(opened); });
  }).detach();
}

bool Workspace::spawn(const std::vector<std::string>& argv) {
  if (launcher_) return launcher_(argv);
  std::vector<char*> raw;
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) return false;
  // The program lives on its own; its exit is collected so it leaves no zombie behind.
  std::thread([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
  return true;
}

namespace {

// The bundle's images are PNG files and are read as such: a reader left to detect the format asks
// every image format plug-in about the file, which loads them all for the life of the process.
QPixmap readPng(const std::string& path) {
  // The format is fixed to PNG whatever the file's contents.
  QImageReader reader(QString::fromStdString(path), "png");
  reader.setAutoDetectImageFormat(false);
  // A "@2x" file is read at a device pixel ratio of 2.
  return QPixmap::fromImageReader(&reader);
}

}  // namespace

QPixmap imageNamed(const std::string& name) {
  // An empty pixmap when the bundle has no such resource.
  auto path = ns::Bundle::mainBundle().pathForResource(name, "png");
  return path ? readPng(*path) : QPixmap();
}

QIcon iconNamed(const std::string& name) {
  auto& bundle = ns::Bundle::mainBundle();
  QIcon icon;
  // The plain and @2x files are both added when present and readable; with neither, the icon is
  // empty.
  for (const auto& path : {bundle.pathForResource(name, "png"), bundle.pathForResource(name + "@2x", "png")}) {
    if (!path) continue;
    const QPixmap pixmap = readPng(*path);
    if (!pixmap.isNull()) icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace appkit
