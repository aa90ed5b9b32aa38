// The interface-language popover of the main window's title bar: the five interface languages,
// the current one marked; a click switches the interface language, tells the opener through a
// callback, announces the change ("HLChangeLanguageChange") and closes the popover. The keyboard
// starts on the current language's row; the arrows move, Space or Enter choose as a click does.
#pragma once

#include <QLabel>
#include <QTableWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HLCoreTableRowView.h"
#include "HLPopoverPresenter.h"
#include "appkit/nib.h"

// One row's cell, from the interface file "HLLanguageSettingCell".
class HLLanguageSettingCell : public appkit::ViewController {
 public:
  HLLanguageSettingCell();
  QLabel* nameTF = nullptr;
  QWidget* bgView = nullptr;
};

class HLLanguageSettingsViewController : public HLPopoverViewController {
 public:
  // The rows: the key of each display name and the language code, in row order.
  struct Row {
    const char* nameKey;
    const char* code;
  };
  static constexpr Row kRows[] = {{"foundation_app_language_chinese", "zh-Hans"},
                                  {"foundation_app_language_zhHK", "zh-HK"},
                                  {"foundation_app_language_en", "en"},
                                  {"foundation_app_language_ja", "ja"},
                                  {"foundation_app_language_id", "id-ID"}};
  static constexpr int kRowHeight = 30;

  HLLanguageSettingsViewController();
  ~HLLanguageSettingsViewController() override;

  QTableWidget* languageTableView = nullptr;
  // Display names in row order.
  std::vector<std::string> dataArray;

  // Called with the chosen code after a choice.
  const std::function<void(const std::string&)>& titleLanguageSettingBlock() const {
    return titleLanguageSettingBlock_;
  }
  void setTitleLanguageSettingBlock(std::function<void(const std::string&)> block) {
    titleLanguageSettingBlock_ = std::move(block);
  }

  int numberOfRowsInTableView() const { return static_cast<int>(dataArray.size()); }
  int heightOfRow(int) const { return kRowHeight; }
  // The row view of `row` (nullptr beyond the list).
  HLCoreTableRowView* rowViewForRow(int row) const;
  HLLanguageSettingCell* cellForRow(int row) const;
  // A click on a row: rows 0-4 switch the interface language, call the callback and post
  // "HLChangeLanguageChange" (also when the language was already current); every row closes.
  bool shouldSelectRow(int row);
  // Resets the four language choices (dictation, voice-translation target, word-translation source
  // and target) to their first-use values, each display text in the interface language. Nothing in
  // the application calls it.
  static void changeBaseData();

 protected:
  void viewDidLoad() override;

 private:
  void initialize();
  void getData();
  void reloadData();

  std::function<void(const std::string&)> titleLanguageSettingBlock_;
  std::vector<std::unique_ptr<HLLanguageSettingCell>> cells_;
  std::vector<HLCoreTableRowView*> rowViews_;
};
