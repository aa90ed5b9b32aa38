// The voice-translation result window: the title, the spoken text and the translation (at most
// 4 lines each) with a copy button each, and a button that leads to the language settings. The
// application core updates the spoken text while recognition runs and sets the translation (or
// its failure text) at the end; the window closes itself 5 seconds after a translation is shown,
// unless the pointer rests on a pop-up.
#pragma once

#include <QLabel>
#include <string>

#include "HLCoreCustomButton.h"
#include "HLCustomButton.h"
#include "HLTimedPopupWindowController.h"

// Posted (object none) by the language button; the application core brings its language page
// to the front.

class HLCoreTranslationWindowController : public HLTimedPopupWindowController {
 public:
  HLCoreTranslationWindowController();

  // Shows both texts (plain text; an empty text shows as empty). A non-empty result starts the
  // 5-second close again.
  void setDataWithVoiceText(const std::string& voiceText, const std::string& resultText);
  // Posts kTranslationSettingNotification, then orders this window front again.
  void languageSettingBtnClick(QWidget* sender);
  // Put the spoken text / the translation on the general pasteboard one main-queue turn later;
  // an empty field leaves the pasteboard as it is.
  void originCopyBtnClick(QWidget* sender);
  void translationCopyBtnClick(QWidget* sender);

  QLabel* translationTitleTF = nullptr;
  QLabel* originTextTF = nullptr;
  HLCustomButton* languageSettingBtn = nullptr;
  QLabel* translationTextTF = nullptr;
  HLCoreCustomButton* originCopyBtn = nullptr;
  HLCoreCustomButton* translationCopyBtn = nullptr;

 protected:
  void windowDidLoad() override;

 private:
  QWidget* originCopyBtnView_ = nullptr;
  QWidget* translationCopyBtnView_ = nullptr;
  static void copyField(QLabel* field);
};
