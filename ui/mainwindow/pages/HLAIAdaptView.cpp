#include "HLAIAdaptView.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QStyle>
#include <filesystem>
#include <functional>
#include <fstream>
#include <system_error>

#include "ActionTargets.h"
#include "HLChangeLanguage.h"
#include "HLColor.h"
#include "HLKeyboardFocus.h"
#include "foundation/log.h"
#include "HLPlainList.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kButtonColor = 0x30FFD6;
constexpr std::uint32_t kCountColor = 0xFF5723;
const char* kCellBackground = "rgba(255, 255, 255, 36)";  // white at alpha 0.14
constexpr int kIconSize = 32;

QString text(const char* key) { return QString::fromStdString(HLChangeLanguage::localizedString(key)); }

QString rgbText(std::uint32_t rgb) { return QStringLiteral("#%1").arg(rgb, 6, 16, QLatin1Char('0')); }

// The value of `wanted` in a desktop entry's [Desktop Entry] group, or empty.
std::string desktopEntryValue(const std::string& path, const std::string& wanted) {
  std::ifstream in(path);
  std::string line;
  bool inGroup = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inGroup) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    if (key != wanted) continue;
    std::string value = line.substr(eq + 1);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
  }
  return {};
}

// Runs `onShow` each time the watched view is shown.
class ShowWatcher : public QObject {
 public:
  explicit ShowWatcher(std::function<void()> onShow) : onShow_(std::move(onShow)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) onShow_();
    return false;
  }

 private:
  std::function<void()> onShow_;
};

}  // namespace

// ---- Cell ---------------------------------------------------------------------------------------

HLAIAdaptCell::HLAIAdaptCell() : appkit::ViewController("HLAIAdaptCell") {
  outlet("appIconImgView", &appIconImgView);
  outlet("appNameTF", &appNameTF);
}

void HLAIAdaptCell::viewDidLoad() {
  QWidget* v = view();
  v->setAttribute(Qt::WA_StyledBackground);
  v->setStyleSheet(QString("#HLAIAdaptCell { background-color: %1; }").arg(kCellBackground));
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
  initialize();
  showWatcher_ = std::make_unique<ShowWatcher>([this] { getData(); });
  view()->installEventFilter(showWatcher_.get());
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
  updateBtn->resize(std::max(updateBtn->sizeHint().width(), 80), 40);  // sized to fit its title
  QObject::connect(updateBtn, &QPushButton::clicked, updateBtn, [this] { adaptAppNumberClick(updateBtn); });

  adaptScro->setAttribute(Qt::WA_StyledBackground);
  adaptScro->setStyleSheet("#adaptScro { border-radius: 14px; background: transparent; }");

  appNumberTF->setTextFormat(Qt::RichText);
  appNumberTF->setTextInteractionFlags(Qt::NoTextInteraction);

  setUpPlainList(appListTableView);
  appListTableView->verticalHeader()->setDefaultSectionSize(heightOfRow());
  appListTableView->setStyleSheet(
      QString("QTableWidget { background-color: %1; border: none; border-radius: 14px; }").arg(kCellBackground));
}

QString HLAIAdaptView::appName(const std::string& path) {
  fs::path p(path);
  if (!p.has_filename()) p = p.parent_path();
  // A desktop entry is named by its Name, the name the voice assistant knows it by; its file name
  // is an id such as org.example.Editor.desktop, which is not cut at its dots when there is no Name.
  std::error_code error;
  if (p.extension() == ".desktop" && fs::is_regular_file(p, error)) {
    const std::string name = desktopEntryValue(p.string(), "Name");
    if (!name.empty()) return QString::fromStdString(name);
    return QFile::decodeName(QByteArray::fromStdString(p.stem().string()));
  }
  // File names are bytes in the local 8-bit encoding; decode them as the file system does.
  QString name = QFile::decodeName(QByteArray::fromStdString(p.filename().string()));
  std::error_code ec;
  if (fs::is_directory(p, ec)) name += QLatin1Char('/');
  const qsizetype dot = name.indexOf(QLatin1Char('.'));
  return dot < 0 ? name : name.left(dot);
}

QIcon HLAIAdaptView::appIcon(const std::string& path) {
  QIcon icon;
  std::error_code ec;
  const bool isDir = fs::is_directory(path, ec);
  if (!isDir && fs::path(path).extension() == ".desktop") {
    const std::string value = desktopEntryValue(path, "Icon");
    if (!value.empty()) {
      if (value.front() == '/') {
        if (fs::is_regular_file(value, ec)) icon = QIcon(QString::fromStdString(value));
      } else {
        icon = QIcon::fromTheme(QString::fromStdString(value));
      }
    }
  }
  if (icon.isNull() || icon.pixmap(kIconSize).isNull()) {
    icon = QApplication::style()->standardIcon(isDir ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
  }
  return icon;
}

HLAIAdaptView::CountSentence HLAIAdaptView::countSentence(const std::string& language, long n, const QString& title,
                                                          const QString& unit) {
  CountSentence s;
  const QString count = QString::number(n);
  s.countLength = static_cast<int>(count.size());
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
  return plain.left(countStart).toHtmlEscaped() + QString("<span style=\"color:%1;\">").arg(rgbText(kCountColor)) +
         plain.mid(countStart, countLength).toHtmlEscaped() + "</span>" +
         plain.mid(countStart + countLength).toHtmlEscaped();
}

void HLAIAdaptView::getData() {
  dataArray.clear();
  const std::string folder = action_targets::applicationsFolder();
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (!ec) {
    for (const fs::directory_entry& entry : it) {
      const std::string name = entry.path().filename().string();
      if (!name.empty() && name.front() == '.') continue;  // hidden
      dataArray.push_back(entry.path().string());
    }
  }

  // Reload the table: one cell per entry.
  appListTableView->setRowCount(0);
  cells_.clear();
  appListTableView->setRowCount(numberOfRowsInTableView());
  for (int row = 0; row < numberOfRowsInTableView(); ++row) {
    const std::string& path = dataArray[static_cast<std::size_t>(row)];
    auto cell = std::make_unique<HLAIAdaptCell>();
    QWidget* cellView = cell->view();
    cell->appNameTF->setText(appName(path));
    cell->appIconImgView->setPixmap(appIcon(path).pixmap(kIconSize, kIconSize));
    appListTableView->setRowHeight(row, heightOfRow());
    appListTableView->setCellWidget(row, 0, cellView);  // the table now owns the cell's view
    cells_.push_back(std::move(cell));
  }

  const std::string language = HLChangeLanguage::userLanguage().value_or("");
  ns::systemLog("---当前语言---" + language);
  const CountSentence sentence =
      countSentence(language, numberOfRowsInTableView(), text("foundation_app_adapt_numberTitle"),
                    text("foundation_app_adapt_numberUnit"));
  appNumberTF->setText(sentence.richText());
}

void HLAIAdaptView::adaptAppNumberClick(QWidget*) {
  getData();
  auto window = std::make_unique<HLAppAdaptWindowController>();
  window->setLevel(appkit::kModalPanelWindowLevel);
  window->orderFront();
  QPoint origin(0, 0);
  if (QWidget* holder = view()->window(); holder && holder != view()) {
    const QRect frame = appkit::fromQtRect(holder->frameGeometry());  // bottom-left coordinates
    origin = QPoint(frame.x(), frame.y());
  }
  window->setFrameOrigin(origin + QPoint(200, 200));
  window->reloadWithText(text("foundation_app_adapt_alterTitleFirst").toStdString() +
                         std::to_string(numberOfRowsInTableView()) +
                         text("foundation_app_adapt_alterTitleEnd").toStdString());
  numWindow = std::move(window);  // a later click replaces it
}
