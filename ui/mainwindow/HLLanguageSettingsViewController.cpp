/*
 * Builds and runs the interface-language popover. viewDidLoad first styles the table and wires the
 * input, then fills dataArray from kRows and builds one cell and one row view per entry. Clicks
 * and keyboard choices both go to shouldSelectRow, which stores the code, calls the opener's
 * callback, posts the change notification and closes. changeBaseData is static and uses none of
 * this state.
 */
#include "HLLanguageSettingsViewController.h"

#include <QHeaderView>

#include "HLChangeLanguage.h"
#include "HLKeyboardFocus.h"
#include "SettingsKeys.h"
#include "foundation/notification_center.h"
#include "foundation/log.h"
#include "foundation/user_defaults.h"
#include "HLPlainList.h"

HLLanguageSettingCell::HLLanguageSettingCell() : appkit::ViewController("HLLanguageSettingCell") {
  outlet("nameTF", &nameTF);
  outlet("bgView", &bgView);
}

HLLanguageSettingsViewController::HLLanguageSettingsViewController()
    : HLPopoverViewController("HLLanguageSettingsViewController") {
  outlet("languageTableView", &languageTableView);
}

HLLanguageSettingsViewController::~HLLanguageSettingsViewController() = default;

void HLLanguageSettingsViewController::viewDidLoad() {
  initialize();
  getData();
}

void HLLanguageSettingsViewController::initialize() {
  QWidget* v = view();
  // White at alpha 0.5 behind everything (the grey level given counts as full white).
  v->setAttribute(Qt::WA_StyledBackground);
  // The selector names the view by objectName, so the translucent white applies to this view and
  // not to its children.
  v->setStyleSheet(QString("#%1 { background-color: rgba(255, 255, 255, 128); }").arg(v->objectName()));
  QTableWidget* table = languageTableView;
  setUpPlainList(table);
  table->verticalHeader()->setMinimumSectionSize(1);
  table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table->setFrameShape(QFrame::NoFrame);
  // The table's own layer is black at alpha 0.5; its rows are drawn over it.
  setHalfBlackLayer(table);
  QObject::connect(table, &QTableWidget::cellClicked, table, [this](int row, int) { shouldSelectRow(row); });
  // The keyboard path uses the same handler as clicks, so both have identical effects.
  keyboard_focus::makeChoosable(table, [this](int row) { shouldSelectRow(row); });
}

void HLLanguageSettingsViewController::getData() {
  // One name per kRows entry, in the same order, so the row count taken from dataArray equals the
  // size of kRows.
  for (const Row& row : kRows) dataArray.push_back(HLChangeLanguage::localizedString(row.nameKey));
  reloadData();
}

void HLLanguageSettingsViewController::reloadData() {
  QTableWidget* table = languageTableView;
  table->setRowCount(numberOfRowsInTableView());
  cells_.clear();
  rowViews_.clear();
  // With no stored language the empty string matches no code, so no row is marked and the
  // keyboard's current row is left unset.
  const std::string current = HLChangeLanguage::userLanguage().value_or("");
  for (int row = 0; row < numberOfRowsInTableView(); ++row) {
    auto cell = std::make_unique<HLLanguageSettingCell>();
    QWidget* cellView = cell->view();
    cell->nameTF->setTextFormat(Qt::PlainText);
    cell->nameTF->setText(QString::fromStdString(dataArray[static_cast<std::size_t>(row)]));
    auto* rowView = new HLCoreTableRowView;
    // The bound check keeps the kRows index valid if dataArray ever holds more names than kRows
    // has entries.
    const bool chosen = row < static_cast<int>(std::size(kRows)) && current == kRows[row].code;
    rowView->setIsSel(chosen);
    rowView->setCellView(cellView);  // the row view now owns the cell's view
    table->setRowHeight(row, heightOfRow(row));
    table->setCellWidget(row, 0, rowView);  // the table now owns the row view
    cells_.push_back(std::move(cell));
    rowViews_.push_back(rowView);
    if (chosen) keyboard_focus::setCurrentRow(table, row);  // the keyboard starts there
  }
}

HLCoreTableRowView* HLLanguageSettingsViewController::rowViewForRow(int row) const {
  // Out-of-range rows such as -1 or 5 yield nullptr instead of indexing past the vector.
  return row >= 0 && row < static_cast<int>(rowViews_.size()) ? rowViews_[static_cast<std::size_t>(row)] : nullptr;
}

HLLanguageSettingCell* HLLanguageSettingsViewController::cellForRow(int row) const {
  return row >= 0 && row < static_cast<int>(cells_.size()) ? cells_[static_cast<std::size_t>(row)].get() : nullptr;
}

bool HLLanguageSettingsViewController::shouldSelectRow(int row) {
  // Logs the row index behind dashes, for example "-------2".
  ns::systemLog("-------" + std::to_string(row));
  // A row outside kRows changes nothing but still closes the popover below.
  if (row >= 0 && row < static_cast<int>(std::size(kRows))) {
    const std::string code = kRows[row].code;
    HLChangeLanguage::setUserLanguage(code);
    if (titleLanguageSettingBlock_) {
      // The local copy keeps the callable alive while it runs, even if it calls
      // setTitleLanguageSettingBlock.
      auto block = titleLanguageSettingBlock_;  // the block may replace itself
      block(code);
    }
    // Posted after the callback, so listeners see the new language already stored.
    ns::NotificationCenter::defaultCenter().postNotificationName(settings::kChangeLanguageNotification);
  }
  close();
  return true;
}

void HLLanguageSettingsViewController::changeBaseData() {
  struct Pair {
    const char* stringKey;
    const char* textKey;
    const char* valueKey;
    const char* value;
  };
  static constexpr Pair kPairs[] = {
      {settings::kDictationString, "foundation_app_language_dictationStringDefault", settings::kDictationValue,
       "zh_cn"},
      {settings::kTranslationTargetString, "foundation_app_language_translationTargetStringDefault",
       settings::kTranslationTargetValue, "3"},
      {settings::kWordOriginalTranslationString, "foundation_app_language_wordOriginalTranslationStringDefault",
       settings::kWordOriginalTranslationValue, "0"},
      {settings::kWordTargetTranslationString, "foundation_app_language_wordTargetTranslationStringDefault",
       settings::kWordTargetTranslationValue, "3"},
  };
  auto& defaults = ns::UserDefaults::standardUserDefaults();
  // For each pair, the display text is written under the string key and the fixed value under the
  // value key, then defaults are synchronized.
  for (const Pair& pair : kPairs) {
    const std::string text = HLChangeLanguage::localizedString(pair.textKey);
    defaults.setString(text, pair.stringKey);
    defaults.setString(pair.value, pair.valueKey);
    defaults.synchronize();
    // Only the first pair (dictation) and the last pair (word-translation target) have their text
    // logged.
    if (&pair == &kPairs[0] || &pair == &kPairs[std::size(kPairs) - 1]) ns::systemLog(text);
  }
}
