#include "appkit/pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace appkit {

namespace {

class QtPasteboard final : public Pasteboard {
 public:
  explicit QtPasteboard(QClipboard::Mode mode) : mode_(mode) {}

  bool isAvailable() const override {
    QClipboard* c = clipboard();
    if (!c) return false;
    return mode_ == QClipboard::Clipboard || c->supportsSelection();
  }

  std::vector<std::string> types() const override {
    if (!isAvailable()) return {};
    const QMimeData* data = clipboard()->mimeData(mode_);
    if (data && data->hasText()) return {kPasteboardTypeString};
    return {};
  }

  std::optional<std::string> stringForType(const std::string& type) const override {
    if (type != kPasteboardTypeString || !isAvailable()) return std::nullopt;
    const QMimeData* data = clipboard()->mimeData(mode_);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
  }

  void clearContents() override {
    if (isAvailable()) clipboard()->clear(mode_);
  }

  bool setString(const std::string& text, const std::string& type) override {
    if (type != kPasteboardTypeString || !isAvailable()) return false;
    clipboard()->setText(QString::fromStdString(text), mode_);
    return true;
  }

 private:
  static QClipboard* clipboard() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr; }

  QClipboard::Mode mode_;
};

}  // namespace

std::shared_ptr<Pasteboard> Pasteboard::general() {
  static const auto board = std::make_shared<QtPasteboard>(QClipboard::Clipboard);
  return board;
}

std::shared_ptr<Pasteboard> Pasteboard::selection() {
  static const auto board = std::make_shared<QtPasteboard>(QClipboard::Selection);
  return board;
}

}  // namespace appkit
