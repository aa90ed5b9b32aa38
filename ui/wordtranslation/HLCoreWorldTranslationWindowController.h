// A word-translation window controller (interface file "HLCoreWorldTranslationWindowController"):
// the title, the selected text and its translation (at most 4 lines each) with a copy button
// under each, and a button that leads to the language settings. It has no text source, no
// translation and no hide timer of its own: it shows what it is given and stays open until the
// user closes it.
#pragma once

#include <QLabel>
#include <QWidget>

#include "HLCoreCustomButton.h"
#include "HLCustomButton.h"
#include "appkit/nib.h"

class HLCoreWorldTranslationWindowController : public appkit::WindowController {
 public:
  HLCoreWorldTranslationWindowController();

  // ---- outlets ----
  QLabel* worldTranslationTitleTF = nullptr;
  QLabel* originTF = nullptr;
  QLabel* worldTranslationTF = nullptr;
  HLCustomButton* languageBtn = nullptr;
  HLCoreCustomButton* originCopyBtn = nullptr;
  HLCoreCustomButton* worldTranslationCopyBtn = nullptr;

  // Posts "translationSettingNSNotification", then orders this window front again.
  void languageBtnClick(QWidget* sender);
  // One main-queue turn later the general pasteboard holds only the field's text; an empty field
  // leaves the pasteboard as it is.
  void originCopyBtnClick(QWidget* sender);
  void translationCopyBtnClick(QWidget* sender);

 protected:
  void windowDidLoad() override;

 private:
  static void copyField(QLabel* field);
  QWidget* originCopyView_ = nullptr;
  QWidget* translationCopyView_ = nullptr;
};
