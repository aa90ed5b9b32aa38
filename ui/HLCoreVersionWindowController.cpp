/*
 * Runs the version window. windowDidLoad shows the running version with OK only and calls
 * getVersion, which hands the endpoint to the injected getVersionData. The reply goes through
 * handleReply, which keeps its data object and, on the main queue, switches to Later and Update
 * when the offered version is newer. Every callback holds only a weak_ptr to alive_, so a reply
 * that arrives after the controller is destroyed does nothing. updateBtnClick opens the offered
 * URL only when canOpenUpdateURL accepts it.
 */
#include "HLCoreVersionWindowController.h"

#include "VersionCompare.h"

#include <QUrl>
#include <algorithm>

#include "HLChangeLanguage.h"
#include "HLColor.h"
#include "HLKeyboardFocus.h"
#include "SettingsKeys.h"
#include "SettingsValues.h"
#include "appkit/workspace.h"
#include "dispatch/main_queue.h"
#include "foundation/bundle.h"
#include "foundation/log.h"

namespace {

QString text(const char* key) { return QString::fromStdString(HLChangeLanguage::localizedString(key)); }

std::string runningVersion() {
  if (auto v =
          ns::cast<ns::String>(ns::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleShortVersionString"))) {
    return v->utf8();
  }
  return {};
}

// QColor::name() gives "#rrggbb", so the accent becomes "#fb9761"; the 14-pixel radius rounds the
// buttons.
QString roundButtonStyle(const QColor& background) {
  return QString("QPushButton { background-color: %1; border: none; border-radius: 14px; color: white; }")
      .arg(background.name());
}

}  // namespace

HLCoreVersionWindowController::HLCoreVersionWindowController()
    : appkit::WindowController("HLCoreVersionWindowController"),
      alive_(std::make_shared<HLCoreVersionWindowController*>(this)) {
  outlet("versionNameTF", &versionNameTF);
  outlet("versionTF", &versionTF);
  outlet("sureBtn", &sureBtn);
  outlet("afterBtn", &afterBtn);
  outlet("updateBtn", &updateBtn);
  // OK and Later only close the window.
  action("sureBtnClick:", [this](QWidget*) { close(); });
  action("afterBtnClick:", [this](QWidget*) { close(); });
  action("updateBtnClick:", [this](QWidget* sender) { updateBtnClick(sender); });
}

HLCoreVersionWindowController::~HLCoreVersionWindowController() = default;

void HLCoreVersionWindowController::windowDidLoad() {
  // Enter and exit events reach the controls through Qt's own delivery; no monitors are needed.
  versionTF->setTextFormat(Qt::PlainText);
  versionNameTF->setTextFormat(Qt::PlainText);
  versionTF->setText(QString::fromStdString(runningVersion()));
  versionNameTF->setText(text("other_app_version"));

  const QColor accent = colorWithRGB(0xFB9761);
  sureBtn->setStyleSheet(roundButtonStyle(accent));
  afterBtn->setStyleSheet(roundButtonStyle(QColor(170, 170, 170)));
  updateBtn->setStyleSheet(roundButtonStyle(accent));
  // Later and Update stay hidden until a newer version is offered.
  afterBtn->setHidden(true);
  updateBtn->setHidden(true);

  sureBtn->setText(text("other_app_version_sure"));
  afterBtn->setText(text("other_app_version_after"));
  updateBtn->setText(text("other_app_version_update"));
  // Escape closes the window, as OK and Later do.
  keyboard_focus::cancelOnEscape(root(), [this] { close(); });

  getVersion();
}

void HLCoreVersionWindowController::getVersion() {
  const std::string url = settings::versionEndpoint();
  if (!getVersionData || url.empty()) return;
  std::weak_ptr<HLCoreVersionWindowController*> weak = alive_;
  getVersionData(url, [weak](long code, ns::Id reply) {
    if (auto self = weak.lock()) (*self)->handleReply(code, reply);
  });
}

void HLCoreVersionWindowController::handleReply(long code, const ns::Id& reply) {
  // A failed request, a null reply, or a reply without a non-empty data.ver string leaves the
  // window as it is.
  if (code == kRequestFailed || !reply) return;
  auto dict = ns::cast<ns::Dictionary>(reply);
  auto data = dict ? ns::cast<ns::Dictionary>(dict->objectForKey("data")) : nullptr;
  auto ver = data ? ns::cast<ns::String>(data->objectForKey("ver")) : nullptr;
  if (!ver || ver->empty()) return;
  // versionDic is kept even when the offer turns out not to be newer, and it is what
  // updateBtnClick later reads the URL from.
  versionDic = data;
  const std::string version = ver->utf8();
  std::weak_ptr<HLCoreVersionWindowController*> weak = alive_;
  // A second weak check is needed because the window may be destroyed between the reply and the
  // run of this queued block.
  dispatch::mainQueue().async([weak, version] {
    auto self = weak.lock();
    if (!self) return;
    HLCoreVersionWindowController& c = **self;
    if (!c.localCompareWithAppStoreVerson(version)) return;
    c.versionTF->setText(QString::fromStdString(version));
    c.versionNameTF->setText(text("other_app_versionUpdate"));
    c.afterBtn->setHidden(false);
    c.updateBtn->setHidden(false);
    c.sureBtn->setHidden(true);
  });
}

bool HLCoreVersionWindowController::localCompareWithAppStoreVerson(const std::string& version) const {
  // By number, as the start-up check decides to open this window: 1.0.10 is newer than 1.0.9.
  return versionIsLower(runningVersion(), version);
}

bool HLCoreVersionWindowController::canOpenUpdateURL(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.isRelative() || parsed.host().isEmpty()) return false;
  const QString scheme = parsed.scheme().toLower();
  if (scheme == "https") return true;
  return scheme == "http" && settings::flag(settings::kAllowHttpUpdateURL);
}

void HLCoreVersionWindowController::updateBtnClick(QWidget*) {
  auto url = versionDic ? ns::cast<ns::String>(versionDic->objectForKey("url")) : nullptr;
  if (!url || url->empty()) {
    // The reply named no download page: there is nothing to open, and nothing to warn about.
    close();
    return;
  }
  if (canOpenUpdateURL(url->utf8())) {
    appkit::Workspace::shared().openURL(url->utf8());
    close();
    return;
  }
  // Nothing opens: the window says so and stays until the user closes it with OK.
  ns::systemLog("update: the download address is not an https URL; not opened");
  // The refusal state matches the starting one: only OK is shown, so Update cannot be pressed
  // again.
  versionNameTF->setText(text("other_app_version_urlRefused"));
  afterBtn->setHidden(true);
  updateBtn->setHidden(true);
  sureBtn->setHidden(false);
}
