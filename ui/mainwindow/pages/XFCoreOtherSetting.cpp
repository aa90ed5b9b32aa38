/*
 * Builds and refreshes the other-settings page. makeRows creates the row cells once and hands
 * their views to the table. updateRows fills them from the user defaults and the localized
 * strings. initialize runs on load and again each time the view is shown. The click handlers write
 * the defaults and then call reloadTableView, so the rows show the new values. The pickers are
 * built fresh on each click and handed to the popover presenter; their selection callback stores
 * the chosen title and reloads the page only while its view still exists.
 */
#include "XFCoreOtherSetting.h"

#include <QEvent>
#include <QHeaderView>
#include <algorithm>

#include "HLChangeLanguage.h"
#include "HLColor.h"
#include "HLKeyboardFocus.h"
#include "SettingsKeys.h"
#include "appkit/event_hook.h"
#include "appkit/workspace.h"
#include "foundation/bundle.h"
#include "foundation/log.h"
#include "foundation/user_defaults.h"
#include "system/login_item.h"
#include "HLPlainList.h"

namespace {

// Looks the key up in the current interface language at every call, so the texts follow a language
// change the next time initialize runs.
QString text(const char* key) { return QString::fromStdString(HLChangeLanguage::localizedString(key)); }

ns::UserDefaults& defaults() { return ns::UserDefaults::standardUserDefaults(); }

std::string stringSetting(const char* key) {
  // An absent key gives an empty string, which the callers treat as nothing stored and replace
  // with a default.
  auto value = defaults().stringForKey(key);
  return value ? value->utf8() : std::string();
}

// The row of `value` in a picker's list; the first row (the value shown when none is stored) when
// it is not there.
int rowOf(const std::vector<std::string>& list, const std::string& value) {
  // With the search list Google, COCCOC, Baidu, a stored "Baidu" gives 2, while an empty or
  // unknown value gives 0.
  const auto found = std::find(list.begin(), list.end(), value);
  return found == list.end() ? 0 : static_cast<int>(found - list.begin());
}

// Buttons carry their row number in the "tag" property set in makeRows and languageRowCell. A null
// sender gives -1, which matches no row.
int tagOf(QWidget* sender) { return sender ? sender->property("tag").toInt() : -1; }

// Turns a packed RGB value such as kOnColor into a style sheet of the form "color: #rrggbb;".
QString colorSheet(std::uint32_t rgb) { return QString("color: %1;").arg(colorWithRGB(rgb).name(QColor::HexRgb)); }

void setUpTable(QTableWidget* table) {
  // The shared plain-list look comes first. The one-pixel minimum section size then keeps the
  // header's default minimum from clamping the heights that makeRows sets.
  setUpPlainList(table);
  table->verticalHeader()->setMinimumSectionSize(1);
  table->setFrameShape(QFrame::NoFrame);
}

}  // namespace

// ---- Cells ----------------------------------------------------------------------------------------

HLCoreOtherSettingCell::HLCoreOtherSettingCell() : appkit::ViewController("HLCoreOtherSettingCell") {
  outlet("nameTF", &nameTF);
  outlet("switchBtn", &switchBtn);
  outlet("offTF", &offTF);
  outlet("onTF", &onTF);
  outlet("deteilTF", &deteilTF);
}

HLCoreOtherSettingShowCell::HLCoreOtherSettingShowCell() : appkit::ViewController("HLCoreOtherSettingShowCell") {
  outlet("showTitleNameStr", &showTitleNameStr);
  outlet("showDetailStr", &showDetailStr);
}

HLCoreOtherSettingSelectedListCell::HLCoreOtherSettingSelectedListCell()
    : appkit::ViewController("HLCoreOtherSettingSelectedListCell") {
  outlet("settingNameTF", &settingNameTF);
  outlet("settingSelectedBtn", &settingSelectedBtn);
}

// ---- Page -----------------------------------------------------------------------------------------

XFCoreOtherSetting::XFCoreOtherSetting() : appkit::ViewController("XFCoreOtherSetting") {
  // Done in the constructor, before any view of this page or of its cells is loaded.
  HLMainCustomButton::registerViewClass();
  outlet("viewTitltTF", &viewTitltTF);
  outlet("viewDetailTF", &viewDetailTF);
  outlet("bottomtileTF", &bottomtileTF);
  outlet("settingTableView", &settingTableView);
  outlet("settingScro", &settingScro);
  // The hook is a replaceable function object. SwitchBtnClick stores the new launch-at-login state
  // only when it returns true.
  setLoginItemEnabled = &XFCoreOtherSetting::registerLoginItem;
}

bool XFCoreOtherSetting::registerLoginItem(bool enabled) {
  // Builds the autostart entry from the fixed settings constants and returns whether the platform
  // call succeeded.
  sys::AutostartOptions options;
  options.name = settings::kLoginItemName;
  options.comment = settings::kLoginItemComment;
  return sys::setLoginItemEnabled(settings::kLoginItemIdentifier, enabled, options);
}

XFCoreOtherSetting::~XFCoreOtherSetting() = default;

void XFCoreOtherSetting::viewDidLoad() {
  // The rows must exist before initialize, because updateRows dereferences every cell made there.
  makeRows();
  // Re-reads texts and settings each time the page is shown, so a language or serial number
  // changed elsewhere appears. The hook is parented to the view and lives as long as it.
  new appkit::EventHook(view(), appkit::whenShown([this] { initialize(); }), view());  // owned by the view
  // The first fill, for the load itself, before any show event arrives.
  initialize();
}

void XFCoreOtherSetting::makeRows() {
  setUpTable(settingTableView);
  settingTableView->setRowCount(numberOfRowsInTableView());
  // Four rows of 75 points each, from kRowCount and kRowHeight.
  for (int row = 0; row < numberOfRowsInTableView(); ++row) settingTableView->setRowHeight(row, heightOfRow(row));
  // Only the two switch rows get a HLCoreOtherSettingCell. Their row numbers 0 and 1 serve as
  // indices into switchCells_ and as the switch's tag.
  for (int row : {updateRow, loginRow}) {
    auto& cell = switchCells_[static_cast<std::size_t>(row)];
    cell = std::make_unique<HLCoreOtherSettingCell>();
    // Taking view() loads the cell, which fills the switchBtn used on the next lines.
    settingTableView->setCellWidget(row, 0, cell->view());  // the table now owns the cell's view
    cell->switchBtn->setProperty("tag", row);
    // A click goes to SwitchBtnClick, which reads the tag back to tell the update row from the
    // login row.
    cell->switchBtn->setAction([this](HLMainCustomButton* sender) { SwitchBtnClick(sender); });
  }
  showCell_ = std::make_unique<HLCoreOtherSettingShowCell>();
  settingTableView->setCellWidget(serialNumberRow, 0, showCell_->view());
  listCell_ = std::make_unique<HLCoreOtherSettingSelectedListCell>();
  settingTableView->setCellWidget(searchRow, 0, listCell_->view());
  // searchBtn points at the list cell's button, so the click handler and the popover can use it as
  // their anchor.
  searchBtn = listCell_->settingSelectedBtn;
  keyboard_focus::makeFocusable(searchBtn);
  // Tag 3 is the value settingSelectedBtnClick checks before it opens the search-engine list.
  searchBtn->setProperty("tag", static_cast<int>(searchRow));
  // The button itself is the connection's context, so the connection ends when the button is
  // destroyed.
  QObject::connect(searchBtn, &QPushButton::clicked, searchBtn, [this] { settingSelectedBtnClick(searchBtn); });
}

void XFCoreOtherSetting::initialize() {
  viewTitltTF->setText(text("foundation_app_otherSetting_btnTitle"));
  viewDetailTF->setText(text("foundation_app_otherSetting_btnDetailTitle"));
  bottomtileTF->setText(text("foundation_app_otherSetting_bottomTitle"));
  updateRows();
}

void XFCoreOtherSetting::reloadTableView() {
  // Before the load the cells do not exist, so a reload is skipped; the load fills them later.
  if (isLoaded()) updateRows();
}

HLCoreOtherSettingSelectedListCell* XFCoreOtherSetting::languageRowCell(int row) {
  // Loads the page first, so the other cells exist when updateRows runs below.
  view();
  // Made only once; later calls reuse the cell and only retag its button.
  if (!languageCell_) {
    languageCell_ = std::make_unique<HLCoreOtherSettingSelectedListCell>();
    languageCell_->view();
    languageBtn = languageCell_->settingSelectedBtn;
    keyboard_focus::makeFocusable(languageBtn);
    QObject::connect(languageBtn, &QPushButton::clicked, languageBtn, [this] { settingSelectedBtnClick(languageBtn); });
  }
  // The tag is the caller's row. settingSelectedBtnClick checks the tag before the button's
  // identity, so a row of 3 would open the search list instead.
  languageBtn->setProperty("tag", row);
  updateRows();
  return languageCell_.get();
}

HLCoreOtherSettingCell* XFCoreOtherSetting::switchCell(int row) const {
  // Any other row, including out-of-range ones, gives null rather than indexing past the
  // two-element array.
  return row == updateRow || row == loginRow ? switchCells_[static_cast<std::size_t>(row)].get() : nullptr;
}

void XFCoreOtherSetting::updateSwitchCell(HLCoreOtherSettingCell& cell, bool on) {
  // Without its detail line the name sits in the middle of the row.
  QRect name = cell.nameTF->geometry();
  // Shown, the detail line puts the name 14 points from the top. Hidden, it centres the name: a
  // 20-point label gets (75 - 20) / 2 = 27.
  name.moveTop(cell.deteilTF->isHidden() ? (kRowHeight - name.height()) / 2 : 14);
  cell.nameTF->setGeometry(name);
  // The switch image and the label colour both follow the stored state, kOnColor when on and
  // kOffColor when off.
  const QPixmap image = appkit::imageNamed(on ? "otherSetting_sel" : "otherSetting_nor");
  cell.switchBtn->setDefaultImage(image);
  cell.switchBtn->setImage(image);
  const QString sheet = colorSheet(on ? kOnColor : kOffColor);
  cell.offTF->setStyleSheet(sheet);
  cell.onTF->setStyleSheet(sheet);
}

void XFCoreOtherSetting::updateRows() {
  // Indexing switchCells_ directly relies on makeRows having run; reloadTableView guards this with
  // isLoaded.
  HLCoreOtherSettingCell& update = *switchCells_[updateRow];
  update.nameTF->setText(text("foundation_app_otherSetting_autoUpdate"));
  std::string version;
  // The version comes from the main bundle's info dictionary. When it is missing or not a string,
  // the detail line ends right after the colon.
  if (auto v =
          ns::cast<ns::String>(ns::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleShortVersionString"))) {
    version = v->utf8();
  }
  // U+FF1A is the full-width colon placed between the label and the version.
  update.deteilTF->setText(text("foundation_app_otherSetting_version") + QString::fromUtf8("\uFF1A") +
                           QString::fromStdString(version));
  // The update row always shows its detail line, so updateSwitchCell places its name at the top
  // position.
  update.deteilTF->setHidden(false);
  updateSwitchCell(update, defaults().boolForKey(settings::kUpdateSwitchOn));
  // The switch's accessible name follows the localized row name and is refreshed on every update.
  update.switchBtn->setAccessibleName(update.nameTF->text());

  HLCoreOtherSettingCell& login = *switchCells_[loginRow];
  login.nameTF->setText(text("foundation_app_otherSetting_poweredUp"));
  // Hidden before updateSwitchCell runs, so the login row's name is centred.
  login.deteilTF->setHidden(true);
  updateSwitchCell(login, defaults().boolForKey(settings::kLaunchAtLoginSwitchOn));
  login.switchBtn->setAccessibleName(login.nameTF->text());

  showCell_->showTitleNameStr->setText(text("foundation_app_otherSetting_SerialNumberTitle"));
  // Shows whatever serial number is stored, or an empty line when none is.
  showCell_->showDetailStr->setText(QString::fromStdString(stringSetting(settings::kMouseSerialNumber)));

  listCell_->settingNameTF->setText(text("foundation_app_otherSetting_searchTitle"));
  std::string engine = stringSetting(settings::kSearchEngineString);
  // With nothing stored, the button shows kDefaultSearchEngine, which is row 0, the row rowOf
  // selects in the picker.
  if (engine.empty()) engine = kDefaultSearchEngine;
  searchBtn->setText(QString::fromStdString(engine));
  searchBtn->setAccessibleDescription(listCell_->settingNameTF->text());

  // The language-engine row is filled only once languageRowCell has made it.
  if (languageCell_) {
    languageCell_->settingNameTF->setText(text("foundation_app_otherSetting_languageTitle"));
    std::string languageEngine = stringSetting(settings::kLanguageEngineString);
    // Falls back to the list's first entry, which is again row 0 of its picker.
    if (languageEngine.empty()) languageEngine = kLanguageEngines.front();
    languageBtn->setText(QString::fromStdString(languageEngine));
    languageBtn->setAccessibleDescription(languageCell_->settingNameTF->text());
  }
}

void XFCoreOtherSetting::SwitchBtnClick(QWidget* sender) {
  const int tag = tagOf(sender);
  ns::systemLog("----" + std::to_string(tag));
  // Launch at login is stored only after the hook reports success. With no hook, or a failed call,
  // the change is logged and the stored setting stays as it was.
  if (tag == loginRow) {
    const bool enabled = !defaults().boolForKey(settings::kLaunchAtLoginSwitchOn);
    if (setLoginItemEnabled && setLoginItemEnabled(enabled)) {
      defaults().setBool(enabled, settings::kLaunchAtLoginSwitchOn);
      defaults().synchronize();
    } else {
      ns::systemLog(std::string("launch at login could not be turned ") + (enabled ? "on" : "off"));
    }
  } else {
    // Any other tag, including -1 from a null sender, toggles the update check; no platform call
    // is needed.
    defaults().setBool(!defaults().boolForKey(settings::kUpdateSwitchOn), settings::kUpdateSwitchOn);
    defaults().synchronize();
  }
  // Reloads in both branches, so a failed login change redraws the unchanged state.
  reloadTableView();
}

void XFCoreOtherSetting::settingSelectedBtnClick(QWidget* sender) {
  const int tag = tagOf(sender);
  ns::systemLog("----" + std::to_string(tag));
  // Only the search button carries tag 3. The language button is recognised by identity, and any
  // other sender does nothing.
  if (tag != searchRow) {
    if (sender && sender == languageBtn) languageEngineList();
    return;
  }
  auto list = std::make_unique<HLSelectedTitleManagerViewController>();
  // Copies the fixed array into a vector, the form that the picker and rowOf take.
  const std::vector<std::string> engines(kSearchEngines.begin(), kSearchEngines.end());
  list->setListArray(engines);
  list->setCurrentRow(rowOf(engines, stringSetting(settings::kSearchEngineString)));
  list->view()->setGeometry(0, 0, 120, 120);
  list->view()->setFixedSize(120, 120);
  // The picker may outlive the page. The guarded pointer becomes null when the page's view is
  // destroyed; the choice is then still stored, but no reload runs.
  QPointer<QWidget> page(view());
  list->setSelectedBlock([this, page](const std::string& title, long long) {
    defaults().setString(title, settings::kSearchEngineString);
    if (page) reloadTableView();
  });
  // Without a presenter the picker is built and then destroyed without being shown.
  if (!target_) return;
  // Ownership of the picker passes to the presenter, which anchors it at searchBtn's maxY edge.
  target_->presentViewController(std::move(list), view()->geometry(), searchBtn, appkit::RectEdge::maxY,
                                 appkit::PopoverBehavior::transient);
}

void XFCoreOtherSetting::languageEngineList() {
  // Same steps as the search picker, but over kLanguageEngines and the language key, with a
  // 100-point-high picker anchored at languageBtn.
  auto list = std::make_unique<HLSelectedTitleManagerViewController>();
  const std::vector<std::string> engines(kLanguageEngines.begin(), kLanguageEngines.end());
  list->setListArray(engines);
  list->setCurrentRow(rowOf(engines, stringSetting(settings::kLanguageEngineString)));
  list->view()->setGeometry(0, 0, 120, 100);
  list->view()->setFixedSize(120, 100);
  QPointer<QWidget> page(view());
  list->setSelectedBlock([this, page](const std::string& title, long long) {
    defaults().setString(title, settings::kLanguageEngineString);
    if (page) reloadTableView();
  });
  if (!target_) return;
  target_->presentViewController(std::move(list), view()->geometry(), languageBtn, appkit::RectEdge::maxY,
                                 appkit::PopoverBehavior::transient);
}
