#include "HLCoreAssistantWindowController.h"

#include <QHeaderView>
#include <QTextLayout>
#include <algorithm>

#include "HLCoreAssistantLeftCell.h"
#include "HLCoreAssistantRightCell.h"
#include "HLSessionPopup.h"
#include "foundation/log.h"
#include "HLPlainList.h"

HLCoreAssistantWindowController::HLCoreAssistantWindowController()
    : HLTimedPopupWindowController("HLCoreAssistantWindowController") {
  session_popup::registerViewClasses();
  outlet("assistantTitleTF", &assistantTitleTF);
  outlet("assistantTableView", &assistantTableView);
}

HLCoreAssistantWindowController::~HLCoreAssistantWindowController() = default;

void HLCoreAssistantWindowController::windowDidLoad() {
  installMouseMonitors();
  window()->setAttribute(Qt::WA_TranslucentBackground);
  session_popup::setPlainText(assistantTitleTF, session_popup::localized("recording_assistant_TitleString"));

  // One column of cells, no focus ring, no selection look.
  QTableWidget* table = assistantTableView;
  setUpPlainList(table);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // the wheel still scrolls
  table->setFrameShape(QFrame::NoFrame);
  // The table's layer is black at alpha 0.5 over its white background: the layer is what shows.
  setHalfBlackLayer(table);
}

void HLCoreAssistantWindowController::setDataWithVoiceText(const std::string& voiceText,
                                                           const std::string& resultText) {
  // What the user said and the answer: the debug log only.
  ns::debugLog(voiceText);
  ns::debugLog(resultText);
  voiceTextString = voiceText;
  resultTextString = resultText;
  window();
  reloadData();
  closeWindowWithTimer();
}

int HLCoreAssistantWindowController::numberOfRowsInTableView() const {
  return voiceTextString.empty() && resultTextString.empty() ? 0 : 2;
}

void HLCoreAssistantWindowController::reloadData() {
  QTableWidget* table = assistantTableView;
  table->setRowCount(0);  // the table deletes the cells' views
  cells_.clear();
  const int rows = numberOfRowsInTableView();
  table->setRowCount(rows);
  for (int row = 0; row < rows; ++row) {
    QWidget* view = nullptr;
    if (row == 0) {
      auto cell = std::make_unique<HLCoreAssistantRightCell>();
      view = cell->view();
      cell->voiceTF->setText(QString::fromStdString(voiceTextString));
      cells_.push_back(std::move(cell));
    } else {
      auto cell = std::make_unique<HLCoreAssistantLeftCell>();
      view = cell->view();
      cell->resultTF->setText(QString::fromStdString(resultTextString));
      cells_.push_back(std::move(cell));
    }
    table->setCellWidget(row, 0, view);  // the table owns the cell's view
    table->setRowHeight(row, static_cast<int>(heightOfRow(row)));
  }
}

QWidget* HLCoreAssistantWindowController::viewForRow(int row) const {
  if (!assistantTableView || row < 0 || row >= assistantTableView->rowCount()) return nullptr;
  return assistantTableView->cellWidget(row, 0);
}

double HLCoreAssistantWindowController::heightOfRow(int row) const {
  const std::string& text = row == 0 ? voiceTextString : resultTextString;
  return sizeForWidth(290, 0, text) + 50.0;
}

double HLCoreAssistantWindowController::sizeForWidth(float width, float height, const std::string& text) {
  if (text.empty()) return 0.0;
  QString joined = QString::fromStdString(text);
  joined.remove(QChar(u'\n'));
  ns::debugLog(joined.toStdString());

  // Word-wrapped as the cells' labels wrap, in the default font; a height of 0 sets no limit.
  QTextLayout layout(joined, QFont());
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  double used = 0, usedWidth = 0;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    if (height > 0 && used + line.height() > height) break;
    line.setPosition(QPointF(0, used));
    used += line.height();
    usedWidth = std::max(usedWidth, line.naturalTextWidth());
  }
  layout.endLayout();
  // The layout has no extra line fragment after the last line, so there is nothing to take off.
  const double h = used + 3.0;
  ns::systemLog("height " + std::to_string(h) + " width " + std::to_string(usedWidth));
  return h;
}
