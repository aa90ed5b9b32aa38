#include "appkit/workspace.h"

#include <QDesktopServices>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QUrl>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

#include "foundation/bundle.h"

namespace appkit {

Workspace& Workspace::shared() {
  static Workspace workspace;
  return workspace;
}

bool Workspace::openURL(const std::string& url) {
  if (opener_) return opener_(url);
  // A program named by $NORVO_URL_OPENER opens URLs instead of the desktop's handler (the
  // offscreen platform of headless runs has none): started with the URL as its one argument.
  if (const char* program = std::getenv("NORVO_URL_OPENER"); program && *program) return spawn({program, url});
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

bool Workspace::openFile(const std::string& path) {
  if (path.empty()) return false;
  return spawn({"xdg-open", path});
}

bool Workspace::launchApplication(const std::string& desktopEntryPath) {
  std::ifstream in(desktopEntryPath);
  if (!in) return false;
  std::string line, exec;
  bool inEntry = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (inEntry && line.rfind("Exec=", 0) == 0) {
      exec = line.substr(5);
      break;
    }
  }
  auto argv = execArguments(exec);
  return argv && spawn(*argv);
}

std::optional<std::vector<std::string>> Workspace::execArguments(const std::string& exec) {
  // The value's own escapes first ("\s", "\n", "\t", "\r", "\\"), then the Exec quoting.
  std::string value;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] == '\\' && i + 1 < exec.size()) {
      const char c = exec[++i];
      value += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == '\\' ? '\\' : c;
      if (c != 's' && c != 'n' && c != 't' && c != 'r' && c != '\\') value.insert(value.size() - 1, 1, '\\');
    } else {
      value += exec[i];
    }
  }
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
      if (code == '%') current += '%';  // every other field code stands for nothing here
    } else {
      current += c;
    }
  }
  if (quoted) return std::nullopt;
  if (inArgument) args.push_back(current);
  // A field code that stood alone leaves an empty argument: drop those.
  std::vector<std::string> kept;
  for (auto& a : args)
    if (!a.empty()) kept.push_back(std::move(a));
  if (kept.empty()) return std::nullopt;
  return kept;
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
  QImageReader reader(QString::fromStdString(path), "png");
  reader.setAutoDetectImageFormat(false);
  // A "@2x" file is read at a device pixel ratio of 2.
  return QPixmap::fromImageReader(&reader);
}

}  // namespace

QPixmap imageNamed(const std::string& name) {
  auto path = ns::Bundle::mainBundle().pathForResource(name, "png");
  return path ? readPng(*path) : QPixmap();
}

QIcon iconNamed(const std::string& name) {
  auto& bundle = ns::Bundle::mainBundle();
  QIcon icon;
  for (const auto& path : {bundle.pathForResource(name, "png"), bundle.pathForResource(name + "@2x", "png")}) {
    if (!path) continue;
    const QPixmap pixmap = readPng(*path);
    if (!pixmap.isNull()) icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace appkit
