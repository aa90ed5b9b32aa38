/*
 * Lists the applications of the applications folder as a table of cells, each its own view
 * controller with an icon and a name, under a sentence giving their count with the number
 * coloured. The list is rebuilt each time the page is shown and when the update button is clicked;
 * the click also opens a window reporting the count, placed relative to the page's window. cells_
 * keeps the cell controllers alive while the table holds their views, and dataArray holds the
 * entries in listing order.
 */
#include "HLAIAdaptView.h"

#include <QApplication>
#include <QHeaderView>
#include <QStyle>
#include <filesystem>
#include <system_error>

#include "ActionTargets.h"
#include "HLChangeLanguage.h"
#include "HLColor.h"
#include "HLKeyboardFocus.h"
#include "foundation/log.h"
#include "HLPlainList.h"
#include "appkit/event_hook.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kButtonColor = 0x30FFD6;
constexpr std::uint32_t kCountColor = 0xFF5723;
const char* kCellBackground = "rgba(255, 255, 255, 36)";  // white at alpha 0.14
constexpr int kIconSize = 32;

QString text(const char* key) { return QString::fromStdString(HLChangeLanguage::localizedString(key)); }

// Formats the value as six lowercase hex digits with leading zeros: 255 gives #0000ff.
QString rgbText(std::uint32_t rgb) { return QStringLiteral("#%1").arg(rgb, 6, 16, QLatin1Char('0')); }

}  // namespace

// ---- Cell ---------------------------------------------------------------------------------------

HLAIAdaptCell::HLAIAdaptCell() : appkit::ViewController("HLAIAdaptCell") {
  // The outlets bind names in the interface file to these members when the view loads.
  outlet("appIconImgView", &appIconImgView);
  outlet("appNameTF", &appNameTF);
}

void HLAIAdaptCell::viewDidLoad() {
  QWidget* v = view();
  // Without WA_StyledBackground, a plain QWidget does not paint a style-sheet background.
  v->setAttribute(Qt::WA_StyledBackground);
  v->setStyleSheet(QString("#HLAIAdaptCell { background-color: %1; }").arg(kCellBackground));
  // Plain text, so a name containing markup characters is shown literally.
  appNameTF->setTextFormat(Qt::PlainText);
}

// ---- Page ---------------------------------------------------------------------------------------

HLAIAdaptView::HLAIAdaptView() : appkit::ViewController("HLAIAdaptView") {
  outlet("viewTitleTF", &viewTitleTF);
  outlet("viewDetailTitleTF", &viewDetailTitleTF);
  outlet("updateBtn", &updateBtn);
  outlet("appNumberTF", &appNumberTF);
  outlet("appListTableView", &appListTableView);
  outlet("adaptScro", &adaptScro);
}

HLAIAdaptView::~HLAIAdaptView() = default;

void HLAIAdaptView::viewDidLoad() {
  // The table must be set up before the hook can call getData on a show.
  initialize();
  // The hook reloads the list on every show and lives as long as the page.
  showWatcher_ = std::make_unique<appkit::EventHook>(view(), appkit::whenShown([this] { getData(); }));
}

void HLAIAdaptView::initialize() {
  const QString title = text("foundation_app_adapt_btnTitle");
  viewTitleTF->setText(title);
  viewDetailTitleTF->setText(title);
  updateBtn->setText(text("foundation_app_adapt_btnUpdate"));
  // A clear border as wide as the focus mark: the focus changes its colour, not the button's room.
  updateBtn->setStyleSheet(QString("QPushButton { background-color: %1; border: 2px solid transparent; "
                                   "border-radius: 20px; "
                                   "color: black; padding: 0 20px; }")
                               .arg(rgbText(kButtonColor)));
  keyboard_focus::makeFocusable(updateBtn);
  // Width follows the size hint but is at least 80; the height is fixed at 40.
  updateBtn->resize(std::max(updateBtn->sizeHint().width(), 80), 40);  // sized to fit its title
  // With updateBtn as context, the connection ends when the button is destroyed.
  QObject::connect(updateBtn, &QPushButton::clicked, updateBtn, [this] { adaptAppNumberClick(updateBtn); });

  adaptScro->setAttribute(Qt::WA_StyledBackground);
  adaptScro->setStyleSheet("#adaptScro { border-radius: 14px; background: transparent; }");

  // Rich text lets the count be coloured; no interaction keeps the label from taking clicks or
  // selection.
  appNumberTF->setTextFormat(Qt::RichText);
  appNumberTF->setTextInteractionFlags(Qt::NoTextInteraction);

  setUpPlainList(appListTableView);
  appListTableView->verticalHeader()->setDefaultSectionSize(heightOfRow());
  appListTableView->setStyleSheet(
      QString("QTableWidget { background-color: %1; border: none; border-radius: 14px; }").arg(kCellBackground));
}

QIcon HLAIAdaptView::appIcon(const action_targets::ApplicationEntry& entry) {
  QIcon icon;
  const std::string& value = entry.icon;
  if (!value.empty()) {
    std::error_code ec;
    // An absolute path is used only if it names a regular file; any other value is a theme icon
    // name. The error_code overload reports failure as false instead of throwing.
    if (value.front() == '/') {
      if (fs::is_regular_file(value, ec)) icon = QIcon(QString::fromStdString(value));
    } else {
      icon = QIcon::fromTheme(QString::fromStdString(value));
    }
  }
  // Falls back to the style's generic file icon when nothing was found or no 32-pixel pixmap can
  // be made.
  if (icon.isNull() || icon.pixmap(kIconSize).isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
  return icon;
}

HLAIAdaptView::CountSentence HLAIAdaptView::countSentence(const std::string& language, long n, const QString& title,
                                                          const QString& unit) {
  CountSentence s;
  const QString count = QString::number(n);
  s.countLength = static_cast<int>(count.size());
  // Example with count 12, unit U and title T: Japanese gives "12UT" with countStart 0; any other
  // language gives "T12U" with countStart 1. countLength is 2, the number of digits.
  if (language == "ja") {
    s.countStart = 0;
    s.plain = count + unit + title;
  } else {
    s.countStart = static_cast<int>(title.size());
    s.plain = title + count + unit;
  }
  return s;
}

QString HLAIAdaptView::CountSentence::richText() const {
  // Each part is escaped on its own and only the count goes inside the coloured span.
  return plain.left(countStart).toHtmlEscaped() + QString("<span style=\"color:%1;\">").arg(rgbText(kCountColor)) +
         plain.mid(countStart, countLength).toHtmlEscaped() + "</span>" +
         plain.mid(countStart + countLength).toHtmlEscaped();
}

void HLAIAdaptView::getData() {
  dataArray = action_targets::applicationEntriesInListingOrder(action_targets::applicationsFolder());

  // Reload the table: one cell per entry.
  appListTableView->setRowCount(0);
  cells_.clear();
  appListTableView->setRowCount(numberOfRowsInTableView());
  for (int row = 0; row < numberOfRowsInTableView(); ++row) {
    // row stays below the entry count, so the index is always in range.
    const action_targets::ApplicationEntry& entry = dataArray[static_cast<std::size_t>(row)];
    auto cell = std::make_unique<HLAIAdaptCell>();
    QWidget* cellView = cell->view();
    cell->appNameTF->setText(QString::fromStdString(entry.name));
    cell->appIconImgView->setPixmap(appIcon(entry).pixmap(kIconSize, kIconSize));
    appListTableView->setRowHeight(row, heightOfRow());
    appListTableView->setCellWidget(row, 0, cellView);  // the table now owns the cell's view
    // The controller is kept so its outlets stay valid while its view is in the table.
    cells_.push_back(std::move(cell));
  }

  // With no user language the empty string takes the title-first order.
  const std::string language = HLChangeLanguage::userLanguage().value_or("");
  ns::systemLog("---当前语言---" + language);
  const CountSentence sentence =
      countSentence(language, numberOfRowsInTableView(), text("foundation_app_adapt_numberTitle"),
                    text("foundation_app_adapt_numberUnit"));
  appNumberTF->setText(sentence.richText());
}

void HLAIAdaptView::adaptAppNumberClick(QWidget*) {
  // Reloaded first so the count in the message is current.
  getData();
  auto window = std::make_unique<HLAppAdaptWindowController>();
  window->setLevel(appkit::kModalPanelWindowLevel);
  window->orderFront();
  QPoint origin(0, 0);
  // The frame of the page's top-level window is used only when the page sits inside another
  // window; otherwise the origin stays at 0,0.
  if (QWidget* holder = view()->window(); holder && holder != view()) {
    const QRect frame = appkit::fromQtRect(holder->frameGeometry());  // bottom-left coordinates
    origin = QPoint(frame.x(), frame.y());
  }
  // Example: a window frame at (300, 100) puts the panel at (500, 300).
  window->setFrameOrigin(origin + QPoint(200, 200));
  window->reloadWithText(text("foundation_app_adapt_alterTitleFirst").toStdString() +
                         std::to_string(numberOfRowsInTableView()) +
                         text("foundation_app_adapt_alterTitleEnd").toStdString());
  numWindow = std::move(window);  // a later click replaces it
}
