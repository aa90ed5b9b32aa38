// The web engine's module: the one piece of the program that links QtWebEngine. The application
// loads it the first time it shows a web page (see appkit/web_view.h).
#include <QColor>
#include <QSslCertificate>
#include <QUrl>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "appkit/web_view.h"

namespace {

class EngineView final : public QWebEngineView, public appkit::WebEngineView {
 public:
  explicit EngineView(QWidget* parent) : QWebEngineView(parent) {
    connect(this, &QWebEngineView::loadFinished, this, [this](bool ok) {
      if (loadFinished_) loadFinished_(ok);
    });
    connect(page(), &QWebEnginePage::certificateError, this, [this](QWebEngineCertificateError error) {
      if (trusted(error)) error.acceptCertificate();
      else error.rejectCertificate();
    });
  }

  QWidget* widget() override { return this; }
  void load(const std::string& url) override {
    requested_ = url;
    QWebEngineView::load(QUrl(QString::fromStdString(url)));
  }
  std::string url() const override { return requested_; }
  std::string title() const override { return QWebEngineView::title().toStdString(); }
  void toPlainText(std::function<void(const std::string&)> done) override {
    page()->toPlainText([done = std::move(done)](const QString& text) { done(text.toStdString()); });
  }
  void setLoadFinished(std::function<void(bool ok)> handler) override { loadFinished_ = std::move(handler); }
  void setClearBackground() override { page()->setBackgroundColor(Qt::transparent); }
  void setCertificateCheck(appkit::CertificateCheck check) override { certificateCheck_ = std::move(check); }

 private:
  // Only an authority unknown to the engine can be made good by the caller's check; any other
  // fault (a wrong name, an expired or revoked certificate, a weak key) stays an error.
  bool trusted(const QWebEngineCertificateError& error) const {
    if (!certificateCheck_ || !error.isOverridable()) return false;
    if (error.type() != QWebEngineCertificateError::CertificateAuthorityInvalid) return false;
    std::vector<appkit::DerCertificate> chain;
    for (const QSslCertificate& certificate : error.certificateChain()) {
      const QByteArray der = certificate.toDer();
      chain.emplace_back(der.begin(), der.end());
    }
    if (chain.empty()) return false;
    return certificateCheck_(chain, error.url().host().toStdString());
  }

  std::string requested_;
  std::function<void(bool)> loadFinished_;
  appkit::CertificateCheck certificateCheck_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) appkit::WebEngineView* norvo_make_web_engine_view(QWidget* parent) {
  return new EngineView(parent);
}
