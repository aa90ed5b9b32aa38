#include "appkit/nib.h"

#include <QAbstractButton>
#include <QFile>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QUiLoader>
#include <mutex>

#include "foundation/bundle.h"

namespace appkit {

namespace {

std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::function<QWidget*(QWidget*)>>& registry() {
  static std::map<std::string, std::function<QWidget*(QWidget*)>> r;
  return r;
}

class Loader : public QUiLoader {
 public:
  using QUiLoader::QUiLoader;
  QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
    std::function<QWidget*(QWidget*)> factory;
    {
      std::lock_guard lock(registryMutex());
      if (auto it = registry().find(className.toStdString()); it != registry().end()) factory = it->second;
    }
    if (factory) {
      QWidget* w = factory(parent);
      w->setObjectName(name);
      return w;
    }
    return QUiLoader::createWidget(className, parent, name);
  }
};

// One loader for the application. Its constructor would read every widget plugin meant for the
// form designer (a Qt Quick widget among them, which maps Qt Quick and QML into the process); the
// application's own view classes come from the registry above instead, so the loader is made while
// the library paths are empty, and they are put back at once. Interface files load on the main
// thread only.
Loader& sharedLoader() {
  static QPointer<Loader> loader;
  if (!loader) {
    const QStringList paths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({});
    loader = new Loader(QCoreApplication::instance());
    QCoreApplication::setLibraryPaths(paths);
  }
  return *loader;
}

int mainScreenHeight() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().height() : 0;
}

}  // namespace

void registerViewClass(const std::string& className, std::function<QWidget*(QWidget* parent)> factory) {
  std::lock_guard lock(registryMutex());
  registry()[className] = std::move(factory);
}

std::string nibPath(const std::string& name) {
  auto path = ns::Bundle::mainBundle().pathForResource(name, "ui", "ui");
  if (!path)
    throw NibLoadError("interface file " + name + ".ui not found in " + ns::Bundle::mainBundle().resourcePath() +
                       "/ui");
  return *path;
}

NibOwner::NibOwner(std::string nibName) : nibName_(std::move(nibName)) {}

NibOwner::~NibOwner() {
  if (root_ && !root_->parent()) delete root_.data();
}

void NibOwner::action(const std::string& selector, std::function<void(QWidget*)> handler) {
  actions_[selector] = std::move(handler);
}

QWidget* NibOwner::loadRoot() {
  if (loaded_) {
    if (!root_) throw NibLoadError("the view of " + nibName_ + " is gone with the widget that held it");
    return root_;
  }
  QFile file(QString::fromStdString(nibPath(nibName_)));
  if (!file.open(QIODevice::ReadOnly)) throw NibLoadError("cannot read interface file " + nibName_ + ".ui");
  Loader& loader = sharedLoader();
  std::unique_ptr<QWidget> root(loader.load(&file));
  if (!root) {
    throw NibLoadError("interface file " + nibName_ + ".ui: " + loader.errorString().toStdString());
  }
  bindOutlets(root.get());
  bindActions(root.get());
  if (qobject_cast<QMainWindow*>(root.get())) keepFixedSize(root.get());
  root_ = root.release();
  loaded_ = true;
  return root_;
}

void NibOwner::bindOutlets(QWidget* root) {
  for (const auto& o : outlets_) {
    const QString name = QString::fromStdString(o.name);
    QWidget* w = root->objectName() == name ? root : root->findChild<QWidget*>(name);
    if (!w) throw NibLoadError("interface file " + nibName_ + ".ui has no outlet " + o.name);
    if (!o.bind(w)) {
      throw NibLoadError("interface file " + nibName_ + ".ui: outlet " + o.name + " is a " +
                         w->metaObject()->className() + ", not a " + o.typeName);
    }
  }
}

void NibOwner::bindActions(QWidget* root) {
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  for (QWidget* w : widgets) {
    const QVariant property = w->property("action");
    if (!property.isValid()) continue;
    const std::string selector = property.toString().toStdString();
    auto it = actions_.find(selector);
    if (it == actions_.end()) {
      throw NibLoadError("interface file " + nibName_ + ".ui: " + w->objectName().toStdString() + " sends " + selector +
                         ", which the owner does not handle");
    }
    auto handler = it->second;
    if (auto* sender = dynamic_cast<ActionSender*>(w)) {
      sender->setActionHandler(handler);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      QObject::connect(button, &QAbstractButton::clicked, button, [handler, button] { handler(button); });
    } else {
      throw NibLoadError("interface file " + nibName_ + ".ui: " + w->objectName().toStdString() +
                         " cannot send actions");
    }
  }
}

// ---- WindowController ------------------------------------------------------------------------

WindowController::~WindowController() = default;

QWidget* WindowController::window() {
  if (plain_) return given_.data();
  if (isLoaded()) return root();
  QWidget* w = loadRoot();
  w->setParent(nullptr);
  Qt::WindowFlags flags = Qt::Window;
  if (w->property("panel").toBool()) {
    flags = Qt::Tool | Qt::FramelessWindowHint;
    w->setAttribute(Qt::WA_ShowWithoutActivating);
  }
  w->setWindowFlags(flags);
  if (flags == Qt::Window) keepFixedSize(w);
  if (level_ > kNormalWindowLevel) w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  windowDidLoad();
  return w;
}

void WindowController::setWindow(QWidget* window) {
  if (plain_) given_ = window;
}

WindowController* plainWindowController(std::unique_ptr<WindowController>& held, QWidget* window) {
  if (!held) {
    held = std::make_unique<WindowController>();
    held->setWindow(window);
  }
  return held.get();
}

void WindowController::setLevel(int level) {
  level_ = level;
  QWidget* w = window();
  if (!w) return;
  const bool visible = w->isVisible();
  w->setWindowFlag(Qt::WindowStaysOnTopHint, level > kNormalWindowLevel);
  if (visible) w->show();  // changing the flags hides a window
}

void WindowController::orderFront() {
  QWidget* w = window();
  if (!w) return;
  const bool previous = w->testAttribute(Qt::WA_ShowWithoutActivating);
  w->setAttribute(Qt::WA_ShowWithoutActivating, true);
  w->show();
  w->raise();
  w->setAttribute(Qt::WA_ShowWithoutActivating, previous);
}

void WindowController::makeKeyAndOrderFront() { appkit::makeKeyAndOrderFront(window()); }

void WindowController::close() {
  if (plain_) {
    if (given_) given_->close();
  } else if (isLoaded()) {
    root()->close();
  }
}

bool WindowController::isVisible() const {
  if (plain_) return given_ && given_->isVisible();
  return isLoaded() && root()->isVisible();
}

QRect WindowController::frame() {
  QWidget* w = window();
  return w ? fromQtRect(w->frameGeometry()) : QRect();
}

void WindowController::setFrameOrigin(QPoint bottomLeft) {
  QWidget* w = window();
  if (!w) return;
  QRect target(bottomLeft, w->frameGeometry().size());
  w->move(toQtRect(target).topLeft());
}

void deminiaturize(QWidget* w) {
  if (!w || !(w->windowState() & Qt::WindowMinimized)) return;
  // Clearing the minimized state maps the window again; on X11 the window manager then brings it
  // back from its iconified state.
  w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
}

void makeKeyAndOrderFront(QWidget* w) {
  if (!w) return;
  deminiaturize(w);
  w->show();
  w->raise();
  w->activateWindow();
}

void keepFixedSize(QWidget* w) {
  const QSize size = w->minimumSize();
  if (size.isEmpty() || size != w->maximumSize()) return;
  // The title bar's buttons are named one by one: every one but maximize.
  Qt::WindowFlags flags = w->windowFlags();
  flags &= ~Qt::WindowMaximizeButtonHint;
  flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
           Qt::WindowCloseButtonHint;
  w->setWindowFlags(flags);
}

void makeNonActivatingPanel(QWidget* w) {
  Qt::WindowFlags flags =
      Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::BypassWindowManagerHint;
  if (w->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) flags |= Qt::WindowStaysOnTopHint;
  w->setWindowFlags(flags);
  w->setAttribute(Qt::WA_ShowWithoutActivating);
  w->setAttribute(Qt::WA_X11DoNotAcceptFocus);
}

// ---- ViewController --------------------------------------------------------------------------

QWidget* ViewController::view() {
  if (isLoaded()) return root();
  QWidget* v = loadRoot();
  viewDidLoad();
  return v;
}

// ---- Coordinates -----------------------------------------------------------------------------

QRect toQtRect(const QRect& r) { return QRect(r.x(), mainScreenHeight() - r.y() - r.height(), r.width(), r.height()); }

QRect fromQtRect(const QRect& r) {
  return QRect(r.x(), mainScreenHeight() - r.y() - r.height(), r.width(), r.height());
}

}  // namespace appkit
