#include "appkit/web_view.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QResizeEvent>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>
#include <sys/stat.h>

#include "foundation/log.h"
#include "net/trust.hpp"

namespace appkit {

namespace {

// Only the main thread makes widgets, so it alone reads and writes these.
std::optional<std::string> gChosenPath;
// The module tried last and what it gave.
std::optional<std::string> gTriedPath;
MakeWebEngineViewFunction gMake = nullptr;

bool isFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Beside the program, then where an installed copy keeps it.
std::vector<std::string> moduleSearchPaths() {
  const std::string dir = QCoreApplication::applicationDirPath().toStdString();
  if (dir.empty()) return {};
  return {dir + "/" + kWebViewModuleName, dir + "/../lib/norvo/" + kWebViewModuleName};
}

std::string modulePath() {
  if (gChosenPath) return *gChosenPath;
  for (const auto& candidate : moduleSearchPaths()) {
    if (isFile(candidate)) return candidate;
  }
  return {};
}

// The engine's browser process refuses to start as root with its sandbox on, and takes the whole
// program down with it; there a web view is not made unless the sandbox was turned off for the
// engine (QTWEBENGINE_DISABLE_SANDBOX, or --no-sandbox among its flags) by whoever started us.
bool engineCanRunHere() {
  if (::geteuid() != 0) return true;
  if (const char* off = std::getenv("QTWEBENGINE_DISABLE_SANDBOX"); off && *off && std::string_view(off) != "0") {
    return true;
  }
  const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  return flags && std::string_view(flags).find("--no-sandbox") != std::string_view::npos;
}

MakeWebEngineViewFunction loadModule() {
  const std::string path = modulePath();
  if (gTriedPath == path) return gMake;
  gTriedPath = path;
  gMake = nullptr;
  if (path.empty()) {
    ns::systemLog("web views: the web engine's module (" + std::string(kWebViewModuleName) + ") is not installed");
    return nullptr;
  }
  if (!engineCanRunHere()) {
    ns::systemLog("web views: the web engine does not run as root with its sandbox on");
    return nullptr;
  }
  // Local binding: the module's symbols stay its own; it is never unloaded (its views may live
  // until the program ends).
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* error = ::dlerror();
    ns::systemLog("web views: " + path + " does not load: " + (error ? error : "unknown error"));
    return nullptr;
  }
  gMake = reinterpret_cast<MakeWebEngineViewFunction>(::dlsym(module, kMakeWebEngineViewSymbol));
  if (!gMake) ns::systemLog("web views: " + path + " has no " + kMakeWebEngineViewSymbol);
  return gMake;
}

}  // namespace

void WebView::setModulePath(const std::string& path) { gChosenPath = path; }

WebView* WebView::make(QWidget* parent) {
  MakeWebEngineViewFunction make = loadModule();
  if (!make) return nullptr;
  return new WebView(parent, make);
}

WebView::WebView(QWidget* parent, MakeWebEngineViewFunction make) : QWidget(parent) {
  engine_ = make(this);
  engine_->widget()->setGeometry(rect());
}

void WebView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  engine_->widget()->setGeometry(rect());
}

void WebView::load(const std::string& url) { engine_->load(url); }
std::string WebView::url() const { return engine_->url(); }
std::string WebView::title() const { return engine_->title(); }
void WebView::toPlainText(std::function<void(const std::string&)> done) { engine_->toPlainText(std::move(done)); }
void WebView::setLoadFinished(std::function<void(bool ok)> handler) { engine_->setLoadFinished(std::move(handler)); }
void WebView::setClearBackground() { engine_->setClearBackground(); }

void WebView::setExtraAuthorities(std::function<std::vector<DerCertificate>()> source) {
  if (!source) {
    engine_->setCertificateCheck(nullptr);
    return;
  }
  // The same verification as every other TLS connection of the program: the chain must lead to
  // one of the authorities, be valid now and name the host.
  engine_->setCertificateCheck([source = std::move(source)](const std::vector<DerCertificate>& chain,
                                                            const std::string& host) {
    std::vector<DerCertificate> anchors = source();
    if (anchors.empty()) return false;
    net::TrustPolicy policy;
    policy.useSystemAnchors = false;
    policy.anchors = std::move(anchors);
    policy.host = host;
    const net::TrustResult result = net::TrustEvaluator(std::move(policy)).evaluate(chain);
    if (!result.trusted()) ns::systemLog("web views: a page's certificate is not trusted: " + result.description);
    return result.trusted();
  });
}

}  // namespace appkit
