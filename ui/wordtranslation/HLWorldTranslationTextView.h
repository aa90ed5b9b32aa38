// A word-translation view with text views (interface file "HLWorldTranslationTextView"): the
// selected text and its translation by the outside vendor's text translation, with the
// word-translation languages of the settings; underlined link-style buttons copy either text or
// lead to the translation settings. 5 seconds after an answer it hides the word-translation
// windows, unless the pointer came to rest on it: every exit from the view adds one more pending
// hide, an entry cancels them all, and so does a new request.
//
// The text comes from whoever opens the view, once per opening (translateSelection): a repaint
// never sends anything, and the user's clipboard is left as it was (only the copy buttons write
// to it). Texts from outside are shown as plain text.
#pragma once

#include <QTextEdit>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HLWorldTranslationButton.h"
#include "WordTranslationServices.h"
#include "appkit/nib.h"
#include "dispatch/delayed.h"

class HLWorldTranslationTextView : public appkit::ViewController {
 public:
  HLWorldTranslationTextView();
  ~HLWorldTranslationTextView() override;

  // ---- outlets ----
  QTextEdit* translationTextView = nullptr;
  QTextEdit* originTextextView = nullptr;
  HLWorldTranslationButton* originCopyBtn = nullptr;
  HLWorldTranslationButton* translationBtn = nullptr;
  HLWorldTranslationButton* translationSettingBtn = nullptr;
  // A hide timer; nothing sets it: the hides are delayed work, one per exit from the view.
  std::unique_ptr<dispatch::Timer> timer;

  // The outside vendor's text translation, handed by whoever opens the view; without one a
  // translation fails as a failed request does.
  wordtranslation::VendorTranslator translator;

  // Shows the selected text and translates it; an empty text is shown and not translated.
  void translateSelection(const std::string& text);
  // The request and what its answer does.
  void translationWithText(const std::string& text);
  // The settings text stored under `key` ("" when unset).
  static std::string getWithKey(const std::string& key);

  void originCopyBtnClick();
  void translationBtnClick();
  // Posts "translationSettingNSNotification", orders the application's first window front and
  // closes the view's own window.
  void translationSettingBtnClick();
  void closeBtnClick(QWidget* sender);
  // Hides every word-translation window.
  void closeWindows();
  // One more hide, 5 seconds from now.
  void closeWindowWithTimer();
  // Cancels every pending hide.
  void closeWindowWithTimercancle();

  // The pointer entered or left the view.
  void mouseEntered();
  void mouseExited();

  // The language of `text` as the vendor names it when the source setting is empty: Chinese
  // script "cn", else the best guess of its writing system as a language code ("ja", "ko", "en",
  // "vi", ...); "" for a text without letters.
  static std::string sourceLanguageForText(const std::string& text);

 protected:
  void viewDidLoad() override;

 private:
  QWidget* originCopyView_ = nullptr;
  QWidget* translationView_ = nullptr;
  QWidget* settingView_ = nullptr;
  std::unique_ptr<QObject> tracking_;
  // The pending hides, in the order they were asked for.
  std::vector<dispatch::DelayedWork> pendingHides_;
  // Answers and hides arriving after the view went are dropped.
  std::shared_ptr<HLWorldTranslationTextView*> alive_;
};
