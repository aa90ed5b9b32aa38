// Interface files ("nibs"): `resources/ui/<Name>.ui` in the main bundle, loaded with QUiLoader.
//
// A controller declares its outlets (objectName -> member of a widget type) and its actions
// (selector text -> handler) before the file is loaded. Loading binds every outlet by objectName
// and checks it: a missing widget, or one of the wrong type, fails the load with NibLoadError
// naming the file and the outlet. A widget in the file with the dynamic property `action`
// (a selector text such as "sureBtnClick:") is connected to the controller's handler of that
// selector: clicks of buttons, and the action of our own view-based controls; an action the
// controller does not declare also fails the load.
//
// Widget classes of our own (custom-drawn controls) are registered by class name and created by
// the loader wherever the file names them.
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace appkit {

class NibLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Registers a widget class that interface files may name.
void registerViewClass(const std::string& className, std::function<QWidget*(QWidget* parent)> factory);
template <class T>
void registerViewClass(const std::string& className) {
  registerViewClass(className, [](QWidget* parent) -> QWidget* { return new T(parent); });
}

// The path of the interface file `name` in the main bundle; throws NibLoadError when missing.
std::string nibPath(const std::string& name);

// A widget that sends an action to a target by itself (our view-based buttons); the loader
// connects the `action` property of such widgets through this interface.
class ActionSender {
 public:
  virtual ~ActionSender() = default;
  virtual void setActionHandler(std::function<void(QWidget* sender)> handler) = 0;
};

// Loads an interface file for an owner and binds its outlets and actions.
class NibOwner {
 public:
  explicit NibOwner(std::string nibName);
  virtual ~NibOwner();
  NibOwner(const NibOwner&) = delete;
  NibOwner& operator=(const NibOwner&) = delete;

  const std::string& nibName() const { return nibName_; }
  bool isLoaded() const { return loaded_; }

 protected:
  // Declares an outlet; call before the file is loaded (in the constructor).
  template <class T>
  void outlet(const std::string& name, T** member) {
    outlets_.push_back({name,
                        [member](QWidget* w) {
                          auto* typed = qobject_cast<T*>(w);
                          if (typed) *member = typed;
                          return typed != nullptr;
                        },
                        T::staticMetaObject.className()});
  }
  // Declares the handler of an action selector.
  void action(const std::string& selector, std::function<void(QWidget* sender)> handler);

  // Loads the file (once) and returns its root widget. The owner deletes the root widget when it
  // goes, unless the widget was placed inside another one by then (its parent owns it). A main
  // window whose file gives it equal minimum and maximum sizes keeps that size: it has no
  // maximize button.
  QWidget* loadRoot();
  QWidget* root() const { return root_; }

 private:
  struct Outlet {
    std::string name;
    std::function<bool(QWidget*)> bind;
    const char* typeName;
  };
  void bindOutlets(QWidget* root);
  void bindActions(QWidget* root);

  std::string nibName_;
  std::vector<Outlet> outlets_;
  std::map<std::string, std::function<void(QWidget*)>> actions_;
  QPointer<QWidget> root_;
  bool loaded_ = false;
};

// Window levels the system uses.
inline constexpr int kNormalWindowLevel = 0;
inline constexpr int kFloatingWindowLevel = 3;
inline constexpr int kModalPanelWindowLevel = 8;

// A window loaded from the interface file of the controller. Geometry is in the platform's
// screen coordinates: origin at the bottom-left of the main screen, y growing upwards.
// A root widget with the dynamic property `panel` set to true becomes a frameless tool window
// (the pop-up panels). Levels above normal keep the window above other windows. A window whose
// file gives it equal minimum and maximum sizes has no maximize button.
//
// A plain controller has no interface file: its window is a window made in code, given with
// setWindow. It does not own that window (such a window usually owns its controller).
class WindowController : public NibOwner {
 public:
  explicit WindowController(std::string nibName) : NibOwner(std::move(nibName)) {}
  // A plain controller, without a window until one is given.
  WindowController() : NibOwner({}), plain_(true) {}
  ~WindowController() override;

  // The window, loading the file on first use (then windowDidLoad runs). A plain controller's
  // window is the one given, nullptr before or after it.
  QWidget* window();
  // Makes a window made in code the window of a plain controller (nothing for one with a file).
  void setWindow(QWidget* window);

  void setLevel(int level);
  int level() const { return level_; }
  // Shows the window above others without taking the keyboard focus.
  void orderFront();
  // Shows the window, raises it and gives it the keyboard focus; a minimized window is restored.
  void makeKeyAndOrderFront();
  // Hides the window (it can be shown again).
  void close();
  bool isVisible() const;

  QRect frame();  // bottom-left coordinates
  void setFrameOrigin(QPoint bottomLeft);

 protected:
  virtual void windowDidLoad() {}

 private:
  int level_ = kNormalWindowLevel;
  const bool plain_ = false;
  QPointer<QWidget> given_;
};

// The plain controller `held` of a window made in code, made with `window` as its window when
// there is none yet.
WindowController* plainWindowController(std::unique_ptr<WindowController>& held, QWidget* window);

// Shows a top-level window, raises it and gives it the keyboard focus. A minimized window is
// restored first (deminiaturize): shown, raised and activated alone it would stay minimized.
void makeKeyAndOrderFront(QWidget* window);
// Restores a minimized window to the state it had before (normal or maximized); any other
// window is left as it is.
void deminiaturize(QWidget* window);
// A top-level window of equal minimum and maximum sizes keeps that size: its title bar gets no
// maximize button and the window manager offers no maximize. Call before the window is shown.
void keepFixedSize(QWidget* window);

// Makes a top-level widget a panel that never takes the keyboard focus, also when clicked: a
// frameless tool window shown without activation. On X11 (and XWayland) the window manager leaves
// it alone (override-redirect), it is a utility window, and its hints say it takes no input focus:
// the combination that no window manager or XWayland compositor hands the focus to. Keeps a
// stay-on-top hint already set. Call before the window is shown.
void makeNonActivatingPanel(QWidget* window);

// A view loaded from the interface file of the controller.
class ViewController : public NibOwner {
 public:
  explicit ViewController(std::string nibName) : NibOwner(std::move(nibName)) {}

  // The view, loading the file on first use (then viewDidLoad runs). Whoever places the view in
  // another widget takes it over (it then lives and dies with that widget).
  QWidget* view();

 protected:
  virtual void viewDidLoad() {}
};

// Conversions between the platform's bottom-left coordinates and Qt's top-left ones, on the
// main screen.
QRect toQtRect(const QRect& bottomLeftRect);
QRect fromQtRect(const QRect& qtRect);

}  // namespace appkit
