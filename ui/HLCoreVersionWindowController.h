// The version window: the running version with OK, or, when the product-update service names a
// newer version, that version with Later and Update (Update opens the download page). Escape
// closes it as OK and Later do.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <functional>
#include <memory>
#include <string>

#include "appkit/nib.h"
#include "foundation/values.h"

class HLCoreVersionWindowController : public appkit::WindowController {
 public:
  // Asks the product-update endpoint (the full URL) and calls back on the main queue with
  // (0, the decoded reply) or (kRequestFailed, nothing).
  using VersionRequest = std::function<void(const std::string& url, std::function<void(long code, ns::Id reply)>)>;
  static constexpr long kRequestFailed = 1;

  HLCoreVersionWindowController();
  ~HLCoreVersionWindowController() override;

  // Asks the product-update service again; without a request function or a configured service
  // nothing is asked.
  void getVersion();
  // True when the running version is lower than `version`, compared number by number as the
  // start-up check compares them ("1.0.9" < "1.0.10" < "1.1"; see VersionCompare.h).
  bool localCompareWithAppStoreVerson(const std::string& version) const;
  // Opens the download page of the last offer and closes the window; a reply that named no page
  // only closes it. When its URL may not be opened, the window says so instead and keeps only OK.
  void updateBtnClick(QWidget* sender);

  // Whether the update window may hand `url` to the browser: an absolute https URL with a host;
  // http only while "NorvoAllowHttpUpdateURL" is on; never a file, a script or a relative path.
  static bool canOpenUpdateURL(const std::string& url);

  // The product-update request, handed by whoever opens the window before it loads (the
  // application binds it to the common executor); without one nothing is asked.
  VersionRequest getVersionData;

  QLabel* versionNameTF = nullptr;
  QLabel* versionTF = nullptr;
  QPushButton* sureBtn = nullptr;
  QPushButton* afterBtn = nullptr;
  QPushButton* updateBtn = nullptr;
  // The "data" object of the last usable reply.
  ns::Ref<ns::Dictionary> versionDic;

 protected:
  void windowDidLoad() override;

 private:
  void handleReply(long code, const ns::Id& reply);

  // Replies that arrive after the window is gone find this expired.
  std::shared_ptr<HLCoreVersionWindowController*> alive_;
};
