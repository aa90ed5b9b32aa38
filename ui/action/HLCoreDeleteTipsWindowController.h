// The action page's notice window, which doubles as the delete confirmation: a message, an OK
// button that runs the owner's callback, and a Cancel button that closes the window. Escape is
// Cancel.
#pragma once

#include <QLabel>
#include <QWidget>
#include <functional>
#include <string>

#include "HLCustomButton.h"
#include "appkit/nib.h"

class HLCoreDeleteTipsWindowController : public appkit::WindowController {
 public:
  HLCoreDeleteTipsWindowController();

  // The message, as plain text.
  void reloadWithText(const std::string& text);
  // Run by OK with the pressed button. OK does not close the window itself.
  void setDeleteSureBlock(std::function<void(QWidget* sender)> block) { deleteSureBlock = std::move(block); }
  // Run by Cancel (or Escape) after the window closed.
  void setCancelBlock(std::function<void()> block) { cancelBlock = std::move(block); }

  void sureBtnClick(QWidget* sender);
  void cancelBtnClick(QWidget* sender);

  QLabel* tipsTitleTF = nullptr;
  HLCustomButton* sureBtn = nullptr;
  HLCustomButton* cancelBtn = nullptr;
  std::function<void(QWidget* sender)> deleteSureBlock;
  std::function<void()> cancelBlock;

 protected:
  void windowDidLoad() override;
};
