// The view of the update window (interface file "HLUpdateVersionView"): the offered version with
// its title, and the buttons and click areas of the file. Nothing in the application shows it; the
// version window is the one that offers updates.
#pragma once

#include <QLabel>
#include <QPushButton>

#include "HLUploadVersionClickView.h"
#include "appkit/nib.h"
#include "foundation/values.h"

class HLUpdateVersionView : public appkit::ViewController {
 public:
  HLUpdateVersionView();

  // Keeps `dic` and shows its "ver" under the title "other_app_versionUpdate".
  void updateWindowWithDic(const ns::Ref<ns::Dictionary>& dic);

  QLabel* titleText = nullptr;
  QLabel* versionText = nullptr;
  QLabel* versionNameTF = nullptr;
  QLabel* versionTF = nullptr;
  QPushButton* sureBtn = nullptr;
  QPushButton* afterBtn = nullptr;
  QPushButton* updateBtn = nullptr;
  HLUploadVersionClickView* sureView = nullptr;
  HLUploadVersionClickView* cancelView = nullptr;
  ns::Ref<ns::Dictionary> versionDic;

 protected:
  void viewDidLoad() override;

 private:
  QWidget* sureView_ = nullptr;
  QWidget* cancelView_ = nullptr;
};
