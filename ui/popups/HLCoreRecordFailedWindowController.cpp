#include "HLCoreRecordFailedWindowController.h"

#include <QLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "HLSessionPopup.h"
#include "appkit/screen.h"

namespace {

// The height the text view needs to show its whole text, wrapped as it wraps it, at `width`; a
// height past `limit` is not measured to its end (a long text is laid out once, by the view).
int heightForWidth(QPlainTextEdit* view, int width, int limit) {
  const qreal margin = view->document()->documentMargin();
  // The text leaves room for the cursor at the end of a line, as the view's layout does.
  const qreal lineWidth = width - 2 * view->frameWidth() - 2 * margin - 4;
  qreal height = 2 * margin;
  for (QTextBlock block = view->document()->begin(); block.isValid() && height <= limit; block = block.next()) {
    QTextLayout layout(block.text(), view->font());
    layout.setTextOption(view->document()->defaultTextOption());
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid() && height <= limit; line = layout.createLine()) {
      line.setLineWidth(lineWidth);
      height += line.height();
    }
    layout.endLayout();
  }
  // The view shows a line only whole, and keeps a pixel below the last.
  return static_cast<int>(std::ceil(height)) + 2 + 2 * view->frameWidth();
}

// The height `window` needs at its width once `changed` took its new size: every layout from the
// widget up to the window forgets what it had measured.
int heightNeeded(QWidget* window, QWidget* changed) {
  for (QWidget* w = changed; w; w = w->parentWidget()) {
    w->updateGeometry();
    if (QLayout* layout = w->layout()) layout->invalidate();
    if (w == window) break;
  }
  QLayout* layout = window->layout();
  layout->activate();
  const int height = layout->totalHeightForWidth(window->width());
  return height >= 0 ? height : layout->totalSizeHint().height();
}

}  // namespace

HLCoreRecordFailedWindowController::HLCoreRecordFailedWindowController()
    : appkit::WindowController("HLCoreRecordFailedWindowController") {
  session_popup::registerViewClasses();
  outlet("recordingFailTitleTF", &recordingFailTitleTF);
  outlet("recordingFailDetailTF", &recordingFailDetailTF);
  outlet("recordingFailTextsPanel", &recordingFailTextsPanel);
  outlet("recordingFailTextsView", &recordingFailTextsView);
  outlet("recordingFailCopyBtn", &copyBtnView_);
  outlet("recordingFailCloseBtn", &closeBtnView_);
}

void HLCoreRecordFailedWindowController::windowDidLoad() {
  recordingFailCopyBtn = session_popup::outletAs<HLCoreCustomButton>(copyBtnView_, nibName(), "recordingFailCopyBtn");
  recordingFailCloseBtn =
      session_popup::outletAs<HLCoreCustomButton>(closeBtnView_, nibName(), "recordingFailCloseBtn");
  window()->setAttribute(Qt::WA_TranslucentBackground);
  recordingFailTitleTF->setTextFormat(Qt::PlainText);
  session_popup::setPlainText(recordingFailDetailTF, session_popup::localized("recording_fail_TitleString"));

  // The texts, hidden until there are some: the system font of 14 points on a light grey ground,
  // wrapped at the view's width, read-only and selectable with the mouse. Nothing in the window
  // takes the keyboard focus, and the selection shows in the same colour without it.
  recordingFailTextsPanel->hide();
  QPlainTextEdit* view = recordingFailTextsView;
  session_popup::setUpTextView(view);
  view->setTextInteractionFlags(Qt::TextSelectableByMouse);
  view->setFocusPolicy(Qt::NoFocus);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A thin scroll bar without arrows, as the pop-ups are small.
  view->setStyleSheet(
      "QPlainTextEdit { background: #F3F5F8; color: #333333; border: none; border-radius: 5px;"
      " selection-background-color: #52A6FE; selection-color: white; }"
      "QScrollBar:vertical { width: 8px; margin: 3px 2px 3px 0; background: transparent; }"
      "QScrollBar::handle:vertical { background: #C4CAD2; border-radius: 3px; min-height: 24px; }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; }"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }");

  // Its context menu holds one Copy, which reaches the clipboard without the keyboard.
  copyAction = new QAction(session_popup::localized("recording_copy_TitleString"), view);
  QObject::connect(copyAction, &QAction::triggered, view, [this] { copySelection(); });
  view->addAction(copyAction);
  view->setContextMenuPolicy(Qt::ActionsContextMenu);

  session_popup::setUpCopyButton(recordingFailCopyBtn, window(),
                                 [this](HLViewButton* sender) { copyBtnClick(sender); });
  // Close looks like Copy beside it.
  session_popup::setUpCopyButton(recordingFailCloseBtn, window(),
                                 [this](HLViewButton* sender) { closeBtnClick(sender); });
  recordingFailCloseBtn->setDefaultTitle(session_popup::localized("recording_close_TitleString"));
}

void HLCoreRecordFailedWindowController::setRecordingFailTitle(const std::string& title) {
  if (!recordingFailTitleTF) return;
  session_popup::setPlainText(recordingFailTitleTF, QString::fromStdString(title));
}

void HLCoreRecordFailedWindowController::setRecordingFailDetail(const std::string& detail) {
  if (!recordingFailDetailTF) return;
  session_popup::setPlainText(recordingFailDetailTF, QString::fromStdString(detail));
}

void HLCoreRecordFailedWindowController::setRecordingFailTexts(const std::vector<std::string>& texts) {
  if (!recordingFailTextsView || texts.empty()) return;
  texts_ = texts;
  QPlainTextEdit* view = recordingFailTextsView;
  view->setPlainText(QString::fromStdString(recordingFailTexts()));
  recordingFailTextsPanel->show();

  QWidget* w = window();
  const QRect before = frame();
  // The window keeps its width; the view takes its whole text or the most height there is.
  // The texts are as wide as the failure line above them.
  const int width = recordingFailDetailTF->width();
  view->setFixedHeight(0);
  const int without = heightNeeded(w, view);
  int most = kTextsMaximumHeight;
  const appkit::Screen screen = appkit::Screen::main();
  if (!screen.visibleFrame.isEmpty()) {
    // Growing upwards from its bottom edge, the window stays below the top of the screen's free
    // part; at least a few lines show whatever the screen.
    const int room = screen.visibleFrame.y() + screen.visibleFrame.height() - before.y() - 8 - without;
    most = std::max(std::min(most, room), 3 * view->fontMetrics().lineSpacing());
  }
  view->setFixedHeight(std::min(heightForWidth(view, width, most), most));
  w->setFixedSize(w->width(), std::max(before.height(), heightNeeded(w, view)));
  setFrameOrigin(QPoint(before.x(), before.y()));
  view->verticalScrollBar()->setValue(0);
}

std::string HLCoreRecordFailedWindowController::recordingFailTexts() const {
  std::string all;
  for (const std::string& text : texts_) all += (all.empty() ? "" : "\n") + text;
  return all;
}

void HLCoreRecordFailedWindowController::copyBtnClick(QWidget*) {
  if (texts_.empty()) return;
  session_popup::copyToPasteboardLater(window(), [all = QString::fromStdString(recordingFailTexts())] { return all; });
}

void HLCoreRecordFailedWindowController::copySelection() {
  if (texts_.empty() || !recordingFailTextsView) return;
  QString text = recordingFailTextsView->textCursor().selectedText();
  // The view ends each line it was given with a paragraph separator; the clipboard gets it back.
  text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  if (text.isEmpty()) text = QString::fromStdString(recordingFailTexts());
  session_popup::copyToPasteboardLater(window(), [text] { return text; });
}

void HLCoreRecordFailedWindowController::closeBtnClick(QWidget*) { close(); }
