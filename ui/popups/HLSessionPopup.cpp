/*
 * Holds the helpers that the session pop-ups share: placing and ordering their windows, looking up
 * localized strings, setting up labels and text views, the copy buttons with their deferred copy
 * to the general pasteboard, and the one-time registration of the view classes their interface
 * files name. Each helper acts only on the widget passed in. The only state it keeps is the once
 * flag of the registration.
 */
#include "HLSessionPopup.h"

#include <QFontMetrics>
#include <QPointer>
#include <mutex>

#include "HLAssistantLeftView.h"
#include "HLAssistantRightView.h"
#include "HLAssistantTextFields.h"
#include "HLButton.h"
#include "HLChangeLanguage.h"
#include "HLCoreAlterBgView.h"
#include "HLCoreAlterWhiteBgView.h"
#include "HLCustomButton.h"
#include "appkit/pasteboard.h"
#include "appkit/screen.h"
#include "dispatch/main_queue.h"

namespace session_popup {

QPoint origin() {
  const appkit::Screen screen = appkit::Screen::main();
  // Screen width less 340 for the pop-up and 50 for the margin: on a 1440-wide screen the origin
  // is (1050, 100), in bottom-left coordinates.
  return QPoint(screen.frame.width() - 340 - 50, 100);
}

void show(appkit::WindowController& popup) {
  // The panel style is set before the window is ordered front, so even the first show leaves the
  // keyboard focus where it was.
  appkit::makeNonActivatingPanel(popup.window());
  popup.setLevel(appkit::kModalPanelWindowLevel);
  popup.setFrameOrigin(origin());
  popup.orderFront();
}

QString localized(const std::string& key) { return QString::fromStdString(HLChangeLanguage::localizedString(key)); }

void setPlainText(QLabel* label, const QString& text) {
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
}

void setMaximumNumberOfLines(QLabel* label, int lines) {
  label->ensurePolished();
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  // Keeps the horizontal alignment and replaces the vertical one with top, so the first line
  // starts at the edge that the fixed height is counted from.
  label->setAlignment((label->alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignTop);
  // The label draws its lines one line spacing apart from its top; a height of `lines` spacings
  // shows that many and clips the rest.
  label->setFixedHeight(QFontMetrics(label->font()).lineSpacing() * lines);
}

void setUpTextView(QPlainTextEdit* view) {
  QFont font = view->font();
  font.setPixelSize(14);  // one point a logical pixel
  view->setFont(font);
  QTextOption option(Qt::AlignLeft);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  view->document()->setDefaultTextOption(option);
  view->setReadOnly(true);
  view->setFrameShape(QFrame::NoFrame);
}

void copyToPasteboardLater(QWidget* source, std::function<QString()> read) {
  QPointer<QWidget> guard(source);
  // The copy runs on a later main-queue turn. The QPointer guard turns it into nothing when the
  // source widget was destroyed in between, and `read` is called only at that turn, so it returns
  // the text of that moment.
  dispatch::mainQueue().async([guard, read = std::move(read)] {
    if (!guard) return;
    // Declaring the one string type empties the pasteboard; the text is its whole content.
    appkit::Pasteboard::general()->setString(read().toStdString(), appkit::kPasteboardTypeString);
  });
}

void setUpCopyButton(HLCoreCustomButton* button, QWidget* target, std::function<void(HLViewButton*)> action) {
  QFont font;
  font.setPixelSize(14);  // one point a logical pixel
  button->setIsHandCursor(true);
  button->setDefaultTitle(localized("recording_copy_TitleString"));
  button->setTextAlignment(1);
  button->setDefaultFont(font);
  button->setTextUnderLineStyle(0);
  button->setDefaultTitleColor(QColor::fromRgbF(2.0f / 3, 2.0f / 3, 2.0f / 3));  // the platform's light grey
  button->setSelectedTitleColor(QColor(Qt::black));
  button->setTarget(target);
  button->setAction(std::move(action));
}

void registerViewClasses() {
  static std::once_flag once;
  // call_once makes every later call return without registering again, so callers need not track
  // whether it has run.
  std::call_once(once, [] {
    HLCustomButton::registerViewClass();
    appkit::registerViewClass<HLCoreAlterBgView>("HLCoreAlterBgView");
    appkit::registerViewClass<HLCoreAlterWhiteBgView>("HLCoreAlterWhiteBgView");
    appkit::registerViewClass<HLCoreCustomButton>("HLCoreCustomButton");
    appkit::registerViewClass<HLAssistantLeftView>("HLAssistantLeftView");
    appkit::registerViewClass<HLAssistantRightView>("HLAssistantRightView");
    appkit::registerViewClass<HLVoiceTextField>("HLVoiceTextField");
    appkit::registerViewClass<HLTextField>("HLTextField");
    appkit::registerViewClass<HLButton>("HLButton");
  });
}

}  // namespace session_popup
