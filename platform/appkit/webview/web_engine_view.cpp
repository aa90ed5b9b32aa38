// The web engine's module: the one piece of the program that links QtWebEngine. The application
// loads it the first time it shows a web page (see appkit/web_view.h).
#include <QColor>
#include <QUrl>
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

 private:
  std::string requested_;
  std::function<void(bool)> loadFinished_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) appkit::WebEngineView* norvo_make_web_engine_view(QWidget* parent) {
  return new EngineView(parent);
}
