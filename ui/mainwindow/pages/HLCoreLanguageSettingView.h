// The main window's language page: the dictation language (also the source of voice
// translation), the target of voice translation, the source and target of word translation, a
// swap for each translation pair, and the punctuation and word-translation switches. Every choice
// is kept in the user defaults; the languages are picked from popover lists read from the
// application's language-list files, chosen by the interface language.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <memory>
#include <string>
#include <vector>

#include "HLLanguageModel.h"
#include "HLMainCustomButton.h"
#include "HLPopoverPresenter.h"
#include "foundation/values.h"

class HLSelectedLanguageViewController;

class HLCoreLanguageSettingView : public appkit::ViewController {
 public:
  HLCoreLanguageSettingView();
  ~HLCoreLanguageSettingView() override;

  // The domestic list (file without "_foreign") and the foreign list.
  std::vector<ns::Ref<HLLanguageModel>>& languageArray() { return languageArray_; }
  std::vector<ns::Ref<HLLanguageModel>>& otherLanguageArray() { return otherLanguageArray_; }

  QLabel* viewTitleTF = nullptr;
  QLabel* viewDetailTF = nullptr;
  QWidget* translationBgView = nullptr;
  QWidget* worldTranslationBgView = nullptr;
  QWidget* dictationBgView = nullptr;
  QPushButton* dictationBtn = nullptr;
  QPushButton* translationBtn = nullptr;
  QPushButton* worldTranslationBtn = nullptr;
  QLabel* dictationSymbolTF = nullptr;
  HLMainCustomButton* dictationSymbolBtn = nullptr;
  QPushButton* dictationLanguageBtn = nullptr;
  QLabel* dictationLanguage = nullptr;
  QPushButton* TranslationOriginalLanguageBtn = nullptr;
  QPushButton* translationTargetLanguageBtn = nullptr;
  QLabel* worldTranslationStateTF = nullptr;
  HLMainCustomButton* worldTranslationSwitchBtn = nullptr;
  QPushButton* worldTranslationOriginalLanguageBtn = nullptr;
  QPushButton* worldTranslationTargetLanguageBtn = nullptr;
  QPushButton* translationChangeToBtn = nullptr;
  QPushButton* worldTranslationChangeToBtn = nullptr;

  // Presents the page's pickers; held weakly (the presenter outlives its pages).
  HLPopoverPresenter* target() const { return target_; }
  void setTarget(HLPopoverPresenter* target) { target_ = target; }

  // Rebuilds the lists and the whole page from the list files and the settings.
  void reloadData() { initialize(); }
  // Shows the stored language pairs on the five language buttons.
  void reloadDefault();
  void initialize();

  virtual void saveString(const ns::Id& value, const std::string& key);
  ns::Id getWithKey(const std::string& key) const;

  // ---- Actions ------------------------------------------------------------------------------
  void dictationSymbolBtnClick();
  void worldTranslationSwitchBtnClick();
  void dictationLanguageSelect(QWidget* sender);
  void translationOriginalLanguageSelect(QWidget* sender);
  void translationTargetLanguageSelect(QWidget* sender);
  void worldTranslationOriginalLanguageBtnClick(QWidget* sender);
  void worldTranslationTargetLanguageBtnClick(QWidget* sender);
  void translationChangeToBtnAction();       // swaps the voice-translation pair
  void worldTranslationChangeToBtnAction();  // swaps the word-translation pair

  // Texts shown on the language buttons when nothing is stored.
  static constexpr const char* kDictationFallback = "普通话(中国)";
  static constexpr const char* kTargetFallback = "英语";
  static constexpr const char* kWordOriginalFallback = "简体中文";
  static constexpr const char* kWordOriginalDefaultFallback = "简体中文(中国)";

 protected:
  // Set up now, and again each time the page is shown.
  void viewDidLoad() override;

 private:
  struct Choice;
  void loadLists();
  void applyTitles(const char* wordOriginalFallback);
  void openPicker(QWidget* sender, const Choice& choice, std::vector<ns::Ref<HLLanguageModel>> list);
  std::vector<ns::Ref<HLLanguageModel>>& dictationList();
  std::string stringOr(const std::string& key, const char* fallback) const;
  bool boolForKey(const std::string& key) const;

  std::vector<ns::Ref<HLLanguageModel>> languageArray_;
  std::vector<ns::Ref<HLLanguageModel>> otherLanguageArray_;
  HLPopoverPresenter* target_ = nullptr;
  // Lets a picker's callback see whether the page is still there.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
