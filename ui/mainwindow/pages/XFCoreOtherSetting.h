// The main window's other-settings page: a table of four rows that switches the automatic update
// check and the launch at login, shows the application's version and the mouse's serial number,
// and chooses the voice assistant's search engine. Every value is read from the user defaults when
// the rows are set up (on show and on `reloadTableView`).
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HLMainCustomButton.h"
#include "HLPopoverPresenter.h"
#include "HLSelectedLanguageViewController.h"

// Row 0 and 1: a name, a switch between "off" and "on" labels, and a detail line.
class HLCoreOtherSettingCell : public appkit::ViewController {
 public:
  HLCoreOtherSettingCell();
  QLabel* nameTF = nullptr;
  HLMainCustomButton* switchBtn = nullptr;
  QLabel* offTF = nullptr;
  QLabel* onTF = nullptr;
  QLabel* deteilTF = nullptr;
};

// Row 2: a name and a value.
class HLCoreOtherSettingShowCell : public appkit::ViewController {
 public:
  HLCoreOtherSettingShowCell();
  QLabel* showTitleNameStr = nullptr;
  QLabel* showDetailStr = nullptr;
};

// Row 3: a name and a button that opens a list of choices.
class HLCoreOtherSettingSelectedListCell : public appkit::ViewController {
 public:
  HLCoreOtherSettingSelectedListCell();
  QLabel* settingNameTF = nullptr;
  QPushButton* settingSelectedBtn = nullptr;
};

class XFCoreOtherSetting : public appkit::ViewController {
 public:
  static constexpr int kRowCount = 4;
  static constexpr int kRowHeight = 75;
  enum Row : int { updateRow = 0, loginRow = 1, serialNumberRow = 2, searchRow = 3 };
  // The search engines the voice assistant knows, in list order.
  static constexpr std::array<const char*, 3> kSearchEngines{"Google", "COCCOC", "Baidu"};
  // Shown when no search engine is stored.
  static constexpr const char* kDefaultSearchEngine = "Google";
  // The language engines of the language-engine row's list; the first is shown when none is stored.
  static constexpr std::array<const char*, 2> kLanguageEngines{"engine one", "engine two"};
  static constexpr std::uint32_t kOnColor = 0x30FFD6, kOffColor = 0x999999;

  XFCoreOtherSetting();
  ~XFCoreOtherSetting() override;

  QLabel* viewTitltTF = nullptr;
  QLabel* viewDetailTF = nullptr;
  QLabel* bottomtileTF = nullptr;
  QTableWidget* settingTableView = nullptr;
  QFrame* settingScro = nullptr;
  // The search row's button, the anchor of its popover.
  QPushButton* searchBtn = nullptr;
  // The language-engine row's button, the anchor of its popover (once that row is made).
  QPushButton* languageBtn = nullptr;

  // Presents the page's pickers; held weakly (the presenter outlives its pages).
  HLPopoverPresenter* target() const { return target_; }
  void setTarget(HLPopoverPresenter* target) { target_ = target; }

  // Registers (true) or removes (false) the launch-at-login helper; false when that failed.
  // Starts as registerLoginItem.
  std::function<bool(bool enabled)> setLoginItemEnabled;
  // The desktop's autostart entry for "com.pellor.Norvohelper", shown in the desktop's list of
  // startup programs as "Norvo" with a comment; it starts the running program.
  static bool registerLoginItem(bool enabled);

  // Sets the rows up again from the current settings.
  void reloadTableView();

  // ---- Table --------------------------------------------------------------------------------
  int numberOfRowsInTableView() const { return kRowCount; }
  int heightOfRow(int) const { return kRowHeight; }
  HLCoreOtherSettingCell* switchCell(int row) const;  // rows 0 and 1
  HLCoreOtherSettingShowCell* showCell() const { return showCell_.get(); }
  HLCoreOtherSettingSelectedListCell* listCell() const { return listCell_.get(); }
  // The row builder's fifth row type, which the page's four rows do not use: a list row that
  // chooses the language engine ("K_languageEngineString"), its button tagged `row`. Made on the
  // first call and kept by the page; placing it in a table is the caller's business.
  HLCoreOtherSettingSelectedListCell* languageRowCell(int row);

  // ---- Actions ------------------------------------------------------------------------------
  // A switch (tag = row): row 1 toggles launch at login, any other row the update check.
  void SwitchBtnClick(QWidget* sender);
  // The list button (tag 3): opens the search-engine list in the shared title picker
  // (`HLSelectedTitleManagerViewController`, 120 x 120 points). The language-engine button opens
  // the language-engine list (120 x 100 points).
  void settingSelectedBtnClick(QWidget* sender);

 protected:
  void viewDidLoad() override;

 private:
  void initialize();
  void makeRows();
  void updateRows();
  void updateSwitchCell(HLCoreOtherSettingCell& cell, bool on);
  void languageEngineList();

  HLPopoverPresenter* target_ = nullptr;
  std::array<std::unique_ptr<HLCoreOtherSettingCell>, 2> switchCells_;
  std::unique_ptr<HLCoreOtherSettingShowCell> showCell_;
  std::unique_ptr<HLCoreOtherSettingSelectedListCell> listCell_;
  std::unique_ptr<HLCoreOtherSettingSelectedListCell> languageCell_;
};
