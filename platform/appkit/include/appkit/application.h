// The application object and its run loop, on Qt Widgets.
//
// The process's main thread runs the Qt event loop; while the application runs, that loop is the
// main queue of platform/dispatch (dispatch::mainQueue() posts into it). Without a display
// ($DISPLAY and $WAYLAND_DISPLAY unset) the offscreen platform is used, so the application also
// starts on a headless machine and in tests.
#pragma once

#include <QObject>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QApplication;
class QEvent;

namespace appkit {

// Posted (object none) on the default notification center when a shown window is asked to close,
// before it closes.
inline constexpr const char* kWindowWillCloseNotification = "NSWindowWillCloseNotification";

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  // Once, from the first turn of the run loop.
  virtual void applicationDidFinishLaunching() {}
  // When the application becomes the active one. The launch counts as the first activation.
  virtual void applicationWillBecomeActive() {}
  virtual void applicationDidBecomeActive() {}
  // When the run loop is about to end.
  virtual void applicationWillTerminate() {}
};

class Application {
 public:
  // Chooses the platform (choosePlatform: XWayland in a Wayland session, offscreen without a
  // display, unless the user chose one for this application: `platform`, the application's own
  // setting, or -platform among the arguments), creates the Qt application and installs its event
  // loop as dispatch's main queue. The process's environment is left as it was, so the programs
  // the application starts get the session's own. One Application exists at a time, made on the
  // main thread.
  Application(int& argc, char** argv, const std::string& platform = {});
  virtual ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  static Application* shared();

  void setDelegate(ApplicationDelegate* delegate) { delegate_ = delegate; }
  ApplicationDelegate* delegate() const { return delegate_; }

  // Runs the event loop until terminate(); returns the exit status.
  int run();
  // Ends the run loop with `status` (from the main thread).
  void terminate(int status = 0);
  // From now on each of the signals `numbers` (SIGTERM, SIGINT, SIGHUP: the session ending, a
  // kill, Ctrl+C) ends the run loop as terminate(0) does, once the loop runs, so the application
  // ends the normal way. The same signal a second time ends the process at once.
  void terminateOnSignals(std::initializer_list<int> numbers);

  // Delivers the launch and first-activation calls of run() without entering the loop (tests).
  void finishLaunching();

  // True when running on the offscreen platform.
  bool isOffscreen() const;
  QApplication& qtApplication();

  // Every event for the application's own objects passes here first (the platform's
  // sendEvent:). Return true when the event was handled; the default lets Qt dispatch it.
  virtual bool sendEvent(QObject* receiver, QEvent* event);

 private:
  class QtApp;
  class QtLoop;
  // The arguments Qt works on (it keeps them for as long as it runs): the program's, with
  // "-platform <chosen>" after the program's name when the platform is passed to Qt that way.
  std::string platformOption_, platformValue_;
  std::vector<char*> qtArguments_;
  int qtArgumentCount_ = 0;
  std::unique_ptr<QtApp> qt_;
  std::shared_ptr<QtLoop> loop_;
  std::unique_ptr<QObject> watcher_;
  std::unique_ptr<QObject> signalWatch_;
  ApplicationDelegate* delegate_ = nullptr;
  bool launched_ = false;
};

// The platform's application entry: makes the application object of class `App`, then the
// delegate (so the delegate may own widgets, which it drops before the application goes), and
// runs the loop.
template <class App, class Delegate>
int applicationMain(int argc, char** argv) {
  App app(argc, argv);
  auto delegate = std::make_unique<Delegate>();
  app.setDelegate(delegate.get());
  int status = app.run();
  app.setDelegate(nullptr);
  delegate.reset();
  return status;
}

// What the Qt platform is chosen from.
struct PlatformRequest {
  std::string environment;  // $QT_QPA_PLATFORM: the session's wish for every Qt application
  std::string commandLine;  // -platform (or --platform) among the program's arguments
  std::string application;  // the application's own setting
  bool x11 = false;         // $DISPLAY set
  bool wayland = false;     // $WAYLAND_DISPLAY set
};

// The request of this process: its environment, its arguments and the application's setting.
PlatformRequest platformRequest(int argc, char** argv, const std::string& application = {});

// Whether Qt can start on `platforms` in this session ("xcb", "wayland:option", "wayland;xcb").
// Only desktop platforms whose display can be checked are taken: "xcb", "wayland" and its variants
// ("wayland-egl", ...), and "offscreen" and "minimal" for tests. Any other (eglfs, linuxfb, vnc,
// ...) either ends the process when its device is missing or serves the windows to the network,
// so a list that names one anywhere is refused whole ("vnc;xcb" must not open a VNC listener). Qt
// tries the platforms of a list in turn and starts on the first it can, so one usable platform is
// enough: one of this Qt's platform plugins, with a display that answers if it needs one
// ("wayland..." a Wayland compositor at $WAYLAND_DISPLAY, "xcb" an X server at $DISPLAY). When none
// is usable, the answer is the first platform's reason. Qt itself ends the process when it cannot
// start on any platform it is given.
enum class PlatformUse { usable, notDesktop, notInstalled, noWaylandDisplay, noXDisplay };
PlatformUse platformUse(std::string_view platforms);
// What a platform list that is not usable is not, for the log ("a desktop platform (xcb, wayland,
// ...)"); empty for a usable one.
std::string platformProblem(std::string_view platforms);
// The names -platform takes for this Qt's platform plugins ("offscreen", "wayland", "xcb", ...),
// sorted; read from the plugins' metadata without loading them.
std::vector<std::string> installedPlatforms();

// The platform the application runs on ("" = Qt's own choice). A choice made for this application
// wins: its command line, then its setting. In a Wayland session with XWayland the X11 platform,
// also when the session's environment asks every Qt application for Wayland: on XWayland the
// pop-ups never take the keyboard focus and a clipboard write needs no input event of the
// application's own. Another platform the environment names (offscreen, minimal, ...) stays;
// without any display, offscreen.
std::string choosePlatform(const PlatformRequest& request);

// What the application hands to Qt.
struct PlatformChoice {
  std::string platform;            // the platform the application runs on ("" = Qt's own choice)
  bool inject = false;             // given to Qt as "-platform <platform>" (Qt would not take it itself)
  std::string refusedEnvironment;  // why $QT_QPA_PLATFORM was set aside (platformProblem), or empty
};

// choosePlatform's choice, where $QT_QPA_PLATFORM is checked as the application's setting is: when
// the environment's platform would be used but is not usable (platformProblem: "vnc;xcb" would
// serve the windows to the network), it is set aside and the platform is chosen as without it,
// named to Qt so that Qt does not read the environment after all (the session's Wayland or X11
// display when it answers, else offscreen).
PlatformChoice platformForQt(PlatformRequest request);

}  // namespace appkit
