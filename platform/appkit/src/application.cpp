#include "appkit/application.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QWidget>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <optional>
#include <set>
#include <string_view>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "dispatch/main_queue.h"
#include "foundation/notification_center.h"
#include "foundation/ascii.h"
#include "foundation/log.h"

namespace appkit {

namespace {
Application* gShared = nullptr;

// The signals that end the run loop reach it through a pipe: the handler only writes the signal's
// number, which is safe in a handler.
int gSignalPipe[2] = {-1, -1};

void onTerminationSignal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  (void)!::write(gSignalPipe[1], &byte, 1);
  errno = saved;
}
}  // namespace

// The Qt application; every event passes through the owner's sendEvent first.
class Application::QtApp : public QApplication {
 public:
  QtApp(int& argc, char** argv, Application* owner) : QApplication(argc, argv), owner_(owner) {}
  bool notify(QObject* receiver, QEvent* event) override {
    if (event->type() == QEvent::Close && receiver->isWidgetType()) {
      const auto* window = static_cast<QWidget*>(receiver);
      if (window->isWindow() && window->isVisible()) {
        ns::NotificationCenter::defaultCenter().postNotificationName(kWindowWillCloseNotification);
      }
    }
    if (owner_ && owner_->sendEvent(receiver, event)) return true;
    return QApplication::notify(receiver, event);
  }
  void detach() { owner_ = nullptr; }

 private:
  Application* owner_;
};

// dispatch's main queue on the Qt event loop. Tasks wait in our own FIFO; posting wakes the loop
// through an eventfd that a socket notifier of the main thread watches, so no Qt object is
// touched off the main thread. One wake-up runs everything queued before it, so tasks keep their
// posting order across threads; they run by the main queue's rule (a task that throws is logged).
class Application::QtLoop : public dispatch::MainLoop {
 public:
  QtLoop() {
    fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("appkit: cannot make the main queue's eventfd");
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
      std::uint64_t count = 0;
      while (::read(fd_, &count, sizeof count) > 0) {
      }
      runQueued();
    });
  }
  ~QtLoop() override { ::close(fd_); }

  // Lets go of the Qt side while the Qt application still exists (on the main thread). Tasks
  // posted afterwards wait forever.
  void detachFromQt() { notifier_.reset(); }

  void post(dispatch::Task task) override {
    const bool schedule = tasks_.locked([&](std::deque<dispatch::Task>& tasks) {
      tasks.push_back(std::move(task));
      return !std::exchange(scheduled_, true);
    });
    if (schedule) signal();
  }

  void wake() override { signal(); }

  bool runUntil(const std::function<bool()>& done, dispatch::Duration realTimeout) override {
    using namespace std::chrono;
    const auto cap = duration_cast<dispatch::Duration>(hours(24));
    const auto deadline = steady_clock::now() + std::min(realTimeout, cap);
    QEventLoop loop;
    while (!done()) {
      auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
      if (left.count() <= 0) break;
      QTimer timeout;
      timeout.setSingleShot(true);
      timeout.start(static_cast<int>(left.count()));
      loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    return done();
  }

  std::size_t drain() override { return tasks_.drain(); }

 private:
  void signal() {
    const std::uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
  }

  // One wake-up runs what is queued by then; a task posted meanwhile schedules the next one.
  void runQueued() {
    tasks_.locked([&](std::deque<dispatch::Task>&) { scheduled_ = false; });
    tasks_.drain();
  }

  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  dispatch::MainTaskQueue tasks_;
  bool scheduled_ = false;  // under the queue's lock: a wake-up is on its way
};

namespace {

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The plugin one entry of a platform list names ("xcb", "wayland-egl:option", "OFFSCREEN"): its
// name before any options, in lower case as Qt's plugin keys are.
std::string platformName(std::string_view entry) { return ns::ascii::lowered(entry.substr(0, entry.find(':'))); }

bool isWaylandName(std::string_view name) { return name.rfind("wayland", 0) == 0; }

// The platforms the application runs on: the desktop's, whose display is checked before Qt starts,
// and the two without a screen that tests use.
bool isDesktopName(std::string_view name) {
  return name == "xcb" || isWaylandName(name) || name == "offscreen" || name == "minimal";
}

// Whether Qt would take `platforms` ("wayland", "wayland-egl;xcb", "wayland:option", ...) to its
// Wayland platform: the first of the list.
bool namesWayland(std::string_view platforms) {
  return isWaylandName(platformName(platforms.substr(0, platforms.find(';'))));
}

// A Wayland compositor listens at $WAYLAND_DISPLAY (a socket path, or a name in $XDG_RUNTIME_DIR).
bool waylandDisplayAnswers() {
  const std::string name = environmentValue("WAYLAND_DISPLAY");
  if (name.empty()) return false;
  std::string path = name;
  if (name.front() != '/') {
    const std::string runtime = environmentValue("XDG_RUNTIME_DIR");
    if (runtime.empty()) return false;
    path = runtime + "/" + name;
  }
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answers;
}

// An X server takes a connection at $DISPLAY.
bool xDisplayAnswers() {
  if (environmentValue("DISPLAY").empty()) return false;
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool answers = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return answers;
}

}  // namespace

std::vector<std::string> installedPlatforms() {
  // Where Qt looks for platform plugins: its own variable, the plugin path, its installed plugins.
  QStringList folders;
  if (const QString own = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"); !own.isEmpty()) folders << own;
  for (const QString& path : qEnvironmentVariable("QT_PLUGIN_PATH").split(':', Qt::SkipEmptyParts)) {
    folders << path + "/platforms";
  }
  folders << QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms";
  std::set<std::string> names;
  for (const QString& folder : folders) {
    for (const QFileInfo& file : QDir(folder).entryInfoList({"*.so"}, QDir::Files)) {
      const QJsonObject data = QPluginLoader(file.absoluteFilePath()).metaData();
      if (!data.value("IID").toString().startsWith("org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface")) {
        continue;
      }
      for (const auto key : data.value("MetaData").toObject().value("Keys").toArray()) {
        names.insert(key.toString().toLower().toStdString());
      }
    }
  }
  return {names.begin(), names.end()};
}

PlatformUse platformUse(std::string_view platforms) {
  // Every entry first: one platform outside the desktop ones refuses the whole list.
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(platforms.find(';', start), platforms.size());
    const std::string name = platformName(platforms.substr(start, end - start));
    if (!name.empty() && !isDesktopName(name)) return PlatformUse::notDesktop;
    if (end == platforms.size()) break;
    start = end + 1;
  }
  const std::vector<std::string> installed = installedPlatforms();
  auto use = [&](const std::string& name) {
    if (std::find(installed.begin(), installed.end(), name) == installed.end()) return PlatformUse::notInstalled;
    if (isWaylandName(name) && !waylandDisplayAnswers()) return PlatformUse::noWaylandDisplay;
    if (name == "xcb" && !xDisplayAnswers()) return PlatformUse::noXDisplay;
    return PlatformUse::usable;
  };
  // Qt tries the entries in turn and starts on the first that works; when none does, the first
  // one's reason is the one to tell.
  std::optional<PlatformUse> first;
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(platforms.find(';', start), platforms.size());
    const PlatformUse entry = use(platformName(platforms.substr(start, end - start)));
    if (entry == PlatformUse::usable) return entry;
    if (!first) first = entry;
    if (end == platforms.size()) return *first;
    start = end + 1;
  }
}

std::string platformProblem(std::string_view platforms) {
  switch (platformUse(platforms)) {
    case PlatformUse::usable: return {};
    case PlatformUse::notDesktop: return "a desktop platform (xcb, wayland, wayland-egl, ...; offscreen or minimal)";
    case PlatformUse::notInstalled: {
      std::string names;
      for (const auto& name : installedPlatforms()) names += (names.empty() ? "" : ", ") + name;
      return "a Qt platform installed here (" + names + ")";
    }
    case PlatformUse::noWaylandDisplay: return "usable without a Wayland display (none answers at $WAYLAND_DISPLAY)";
    case PlatformUse::noXDisplay: return "usable without an X display (none answers at $DISPLAY)";
  }
  return {};
}

PlatformRequest platformRequest(int argc, char** argv, const std::string& application) {
  PlatformRequest request;
  request.environment = environmentValue("QT_QPA_PLATFORM");
  // Qt takes -platform (or --platform) from the command line itself, before the environment.
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "-platform" || argument == "--platform") request.commandLine = argv[i + 1];
  }
  request.application = application;
  request.x11 = !environmentValue("DISPLAY").empty();
  request.wayland = !environmentValue("WAYLAND_DISPLAY").empty();
  return request;
}

std::string choosePlatform(const PlatformRequest& request) {
  if (!request.commandLine.empty()) return request.commandLine;
  if (!request.application.empty()) return request.application;
  if (request.x11 && request.wayland) {
    // A Wayland session with XWayland: the interface runs on XWayland, whatever the session asks of
    // Qt applications in general. A native Wayland client gets no clipboard write through without
    // an input event of its own, and the compositor gives it no way to show a window that never
    // takes the keyboard focus; an X11 client has both.
    if (request.environment.empty() || namesWayland(request.environment)) return "xcb";
    return request.environment;
  }
  if (!request.environment.empty()) return request.environment;
  if (request.x11 || request.wayland) return {};
  return "offscreen";
}

PlatformChoice platformForQt(PlatformRequest request) {
  PlatformChoice choice;
  choice.platform = choosePlatform(request);
  const std::string environment = request.environment;
  if (!environment.empty() && choice.platform == environment) {
    // The environment's platform is checked as the setting is: a list naming vnc would serve the
    // windows to the network, one Qt cannot start on would end the process.
    if (const std::string problem = platformProblem(environment); !problem.empty()) {
      choice.refusedEnvironment = problem;
      request.environment.clear();
      choice.platform = choosePlatform(request);
      // Left without a platform, Qt would read the environment itself: the session's own one is
      // named instead.
      if (choice.platform.empty()) {
        choice.platform = request.wayland && platformUse("wayland") == PlatformUse::usable ? "wayland"
                          : request.x11 && platformUse("xcb") == PlatformUse::usable       ? "xcb"
                                                                                           : "offscreen";
      }
    }
  }
  // A platform Qt would not take by itself (from -platform or $QT_QPA_PLATFORM) is handed to it.
  choice.inject = !choice.platform.empty() && choice.platform != request.commandLine &&
                  (choice.platform != environment || !choice.refusedEnvironment.empty());
  return choice;
}

Application::Application(int& argc, char** argv, const std::string& platform) {
  if (gShared) throw std::logic_error("appkit: only one Application may exist");
  if (!dispatch::isMainThread()) throw std::logic_error("appkit: the Application is made on the main thread");
  // Qt's own -platform goes through the same check as the setting: Qt would end the process at a
  // platform it cannot start on, and a platform other than the desktop's may serve the windows to
  // the network. A refused one, and a -platform without its value, are left out (logged).
  qtArguments_.assign(argv, argv + argc);
  for (std::size_t i = 1; i < qtArguments_.size();) {
    const std::string_view argument(qtArguments_[i]);
    if (argument != "-platform" && argument != "--platform") {
      ++i;
      continue;
    }
    if (i + 1 == qtArguments_.size()) {
      ns::systemLog("command line: the option " + std::string(argument) + " has no value; it is not used");
      qtArguments_.erase(qtArguments_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    const std::string value = qtArguments_[i + 1];
    if (const std::string problem = platformProblem(value); !problem.empty()) {
      ns::systemLog("command line: " + std::string(argument) + " \"" + value + "\" is not " + problem +
                    "; the platform is chosen as without it");
      qtArguments_.erase(qtArguments_.begin() + static_cast<std::ptrdiff_t>(i),
                         qtArguments_.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      continue;
    }
    i += 2;
  }
  const int keptCount = static_cast<int>(qtArguments_.size());
  const PlatformRequest request = platformRequest(keptCount, qtArguments_.data(), platform);
  const PlatformChoice choice = platformForQt(request);
  const std::string& chosen = choice.platform;
  if (!choice.refusedEnvironment.empty()) {
    ns::systemLog("environment: QT_QPA_PLATFORM \"" + request.environment + "\" is not " + choice.refusedEnvironment +
                  "; the platform is chosen as without it");
  }
  // The platform goes to Qt as a -platform argument: the environment stays as it is, so the
  // programs the application starts (a browser, an application the assistant launches) get the
  // session's own.
  if (choice.inject) {
    platformOption_ = "-platform";
    platformValue_ = chosen;
    qtArguments_.insert(qtArguments_.begin() + (argc > 0 ? 1 : 0), {platformOption_.data(), platformValue_.data()});
  }
  qtArguments_.push_back(nullptr);
  qtArgumentCount_ = static_cast<int>(qtArguments_.size()) - 1;
  ns::systemLog("Qt platform: " + (chosen.empty() ? std::string("Qt's choice") : chosen));
  // The web engine, loaded later with the first web view, draws through OpenGL contexts shared
  // with the application's; sharing has to be asked for before the Qt application exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  qt_ = std::make_unique<QtApp>(qtArgumentCount_, qtArguments_.data(), this);
  // Qt has taken out the options it understood (the -platform handed to it among them): the
  // caller's arguments become the ones left, as when Qt works on them directly.
  if (qtArgumentCount_ <= argc) {
    for (int i = 0; i < qtArgumentCount_; ++i) argv[i] = qtArguments_[static_cast<std::size_t>(i)];
    if (qtArgumentCount_ < argc) argv[qtArgumentCount_] = nullptr;
    argc = qtArgumentCount_;
  }
  QApplication::setQuitOnLastWindowClosed(false);  // a status-bar application lives without windows
  loop_ = std::make_shared<QtLoop>();
  dispatch::setMainLoopBackend(loop_);
  gShared = this;

  watcher_ = std::make_unique<QObject>();
  QObject::connect(qt_.get(), &QGuiApplication::applicationStateChanged, watcher_.get(),
                   [this](Qt::ApplicationState state) {
                     if (state != Qt::ApplicationActive || !launched_ || !delegate_) return;
                     delegate_->applicationWillBecomeActive();
                     delegate_->applicationDidBecomeActive();
                   });
  QObject::connect(qt_.get(), &QCoreApplication::aboutToQuit, watcher_.get(), [this] {
    if (delegate_) delegate_->applicationWillTerminate();
  });
}

Application::~Application() {
  signalWatch_.reset();
  watcher_.reset();
  // Tasks still queued for the Qt loop cannot run any more; later posts go to dispatch's own loop.
  dispatch::setMainLoopBackend(nullptr);
  loop_->detachFromQt();
  loop_.reset();
  qt_->detach();
  gShared = nullptr;
  qt_.reset();
}

Application* Application::shared() { return gShared; }

QApplication& Application::qtApplication() { return *qt_; }

void Application::finishLaunching() {
  if (launched_) return;
  launched_ = true;
  if (!delegate_) return;
  delegate_->applicationDidFinishLaunching();
  delegate_->applicationWillBecomeActive();
  delegate_->applicationDidBecomeActive();
}

int Application::run() {
  QTimer::singleShot(0, watcher_.get(), [this] { finishLaunching(); });
  return QApplication::exec();
}

void Application::terminate(int status) { QCoreApplication::exit(status); }

void Application::terminateOnSignals(std::initializer_list<int> numbers) {
  if (gSignalPipe[0] < 0 && ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    ns::systemLog("signals: no pipe for them; they end the application at once");
    return;
  }
  auto notifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] {
    unsigned char byte = 0;
    int signal = 0;
    while (::read(gSignalPipe[0], &byte, 1) == 1) signal = byte;
    if (signal == 0) return;
    const char* name = ::sigabbrev_np(signal);
    ns::systemLog((name ? std::string("SIG") + name : "signal " + std::to_string(signal)) + ": the application quits");
    terminate(0);
  });
  signalWatch_ = std::move(notifier);
  struct sigaction action {};
  action.sa_handler = &onTerminationSignal;
  sigemptyset(&action.sa_mask);
  // A second signal finds the default action again, and ends the process at once.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int signal : numbers) ::sigaction(signal, &action, nullptr);
}

bool Application::isOffscreen() const { return QGuiApplication::platformName() == "offscreen"; }

bool Application::sendEvent(QObject*, QEvent*) { return false; }

}  // namespace appkit
