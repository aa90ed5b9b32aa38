// Web views: a widget that shows one web page, drawn by QtWebEngine.
//
// The web engine is large (it doubles the resident memory of a program that merely links it), and
// a tray application spends most of its life idle. So neither this library nor the application
// links it: the engine's view lives in a module of its own, "norvo-webview.so", which is loaded
// the first time a web view is made. Until then the engine's libraries are not in the process.
//
// The module is looked for beside the program, then in "../lib/norvo/" from the program's folder
// (an installed copy: /usr/bin/norvo and /usr/lib/norvo/norvo-webview.so). Where it is missing or
// does not load, or the engine cannot run here, no web view is made and the caller shows what it
// shows instead (the page's address, handed to the browser).
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace appkit {

// A certificate as DER bytes.
using DerCertificate = std::vector<std::uint8_t>;
// Decides whether a page's certificate chain (DER, leaf first, as the server sent it) is trusted for
// `host` (a DNS name or an IP address).
using CertificateCheck = std::function<bool(const std::vector<DerCertificate>& chain, const std::string& host)>;

// What the module makes for each web view: the engine's view and the few operations on it.
class WebEngineView {
 public:
  virtual ~WebEngineView() = default;
  // The engine's widget, a child of the parent it was made in.
  virtual QWidget* widget() = 0;
  virtual void load(const std::string& url) = 0;
  // The address last asked for; empty before the first load.
  virtual std::string url() const = 0;
  // The title of the page shown.
  virtual std::string title() const = 0;
  // The text of the page shown, delivered later on the main thread.
  virtual void toPlainText(std::function<void(const std::string&)> done) = 0;
  // Called on the main thread each time a load ends, with whether it succeeded.
  virtual void setLoadFinished(std::function<void(bool ok)> handler) = 0;
  // The page draws no background of its own where it has none: what lies below shows through.
  virtual void setClearBackground() = 0;
  // Asked on the main thread when a page's certificate comes from an authority the engine does
  // not know: the page loads only when it answers true. Unset (or on any other certificate fault)
  // the page does not load.
  virtual void setCertificateCheck(CertificateCheck check) = 0;
};

// The module's one entry point, by this name: makes an engine view inside `parent`.
inline constexpr const char* kMakeWebEngineViewSymbol = "norvo_make_web_engine_view";
using MakeWebEngineViewFunction = WebEngineView* (*)(QWidget* parent);

// The module's file name.
inline constexpr const char* kWebViewModuleName = "norvo-webview.so";

class WebView : public QWidget {
 public:
  // A web view inside `parent` (the engine's view fills it); nothing when web views cannot be
  // shown here. The first call loads the module.
  static WebView* make(QWidget* parent);
  // Uses the module at `path` instead of looking for it (tests); an empty path means there is
  // none. Holds from the next make() on; a module once loaded stays in the process.
  static void setModulePath(const std::string& path);

  void load(const std::string& url);
  std::string url() const;
  std::string title() const;
  void toPlainText(std::function<void(const std::string&)> done);
  void setLoadFinished(std::function<void(bool ok)> handler);
  void setClearBackground();
  // Certificate authorities (DER) that this view trusts besides the system's, asked for each
  // time a page's certificate comes from an authority the system does not know. A page then loads
  // only when its chain leads to one of them and is valid now for the page's host. Unset, or an
  // empty list: the system's authorities alone.
  void setExtraAuthorities(std::function<std::vector<DerCertificate>()> source);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  WebView(QWidget* parent, MakeWebEngineViewFunction make);

  // Owned through its widget, a child of this one.
  WebEngineView* engine_ = nullptr;
};

}  // namespace appkit
