// The word-translation window's view (interface file "HLCoreWorldTranslationView"): the selected
// text, its translation by the maker's text-translation service with the word-translation
// languages of the settings, a copy button under each text and a button that leads to the
// language settings. It hides every word-translation window 5 seconds after the answer, unless
// the pointer rests on it.
//
// The text comes from the trigger, once: the view translates it when it is handed over, never
// again at a repaint, and leaves the user's clipboard as it was (only the copy buttons write to
// it). Texts from outside are shown as plain text.
#pragma once

#include <QLabel>
#include <QWidget>
#include <memory>
#include <string>

#include "HLCoreCustomButton.h"
#include "HLCustomButton.h"
#include "WordTranslationServices.h"
#include "appkit/nib.h"
#include "dispatch/delayed.h"
#include "foundation/values.h"

class HLCoreWorldTranslationView : public appkit::ViewController {
 public:
  // `window` is the window the view lives in (nullptr: none).
  explicit HLCoreWorldTranslationView(QWidget* window = nullptr);
  ~HLCoreWorldTranslationView() override;

  // ---- outlets ----
  QLabel* worldTranslationTitleTF = nullptr;
  QLabel* originTF = nullptr;
  HLCustomButton* languageBtn = nullptr;
  QLabel* worldTranslationTF = nullptr;
  HLCoreCustomButton* originCopyBtn = nullptr;
  HLCoreCustomButton* worldTranslationCopyBtn = nullptr;

  // The pending hide timer: made by closeWindowWithTimer, dropped when the pointer enters; kept
  // (no longer valid) after it fired.
  std::unique_ptr<dispatch::Timer> timer;

  // The translation services, handed by whoever opens the view; without one a translation
  // fails as a failed request does.
  wordtranslation::Translators translators;

  // Shows the selected text and translates it; an empty text is shown and not translated.
  void translateSelection(const std::string& text);
  // The request to the maker's service and what its answer does.
  void pl_audioTranslationWithText(const std::string& text);
  // The same text through the outside vendor's text translation, with the word-translation
  // languages of the settings (no target: nothing is asked; no source: the text's own language).
  // The answer's translation, or the failure text, is shown as it comes, then the hide timer
  // starts. The view's own translation path is the maker's; this one serves whoever asks for it.
  void translationWithText(const std::string& text);
  // The settings object stored under `key`, or nullptr.
  static ns::Id getWithKey(const std::string& key);

  void languageBtnClick(QWidget* sender);
  void originCopyBtnClick(QWidget* sender);
  void translationCopyBtnClick(QWidget* sender);

  // The pointer entered or left the view.
  void mouseEntered();
  void mouseExited();
  // (Re)starts the 5-second hide timer.
  void closeWindowWithTimer();
  // Hides every word-translation window.
  void closeWindows();

  // The translation as shown: the entities &quot; &lt; &amp; &gt; decoded once.
  static std::string displayText(std::string translated);
  // The leading integer of a setting's text (blanks, an optional sign, digits); 0 when none.
  static long long integerValue(const std::string& text);

 protected:
  void viewDidLoad() override;

 private:
  QWidget* window_;
  QWidget* originBox_ = nullptr;
  QWidget* translationBox_ = nullptr;
  QWidget* originCopyView_ = nullptr;
  QWidget* translationCopyView_ = nullptr;
  // Answers arriving after the view went are dropped.
  std::shared_ptr<HLCoreWorldTranslationView*> alive_;
};
