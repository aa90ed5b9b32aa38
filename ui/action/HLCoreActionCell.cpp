#include "HLCoreActionCell.h"

#include <QLayout>
#include <QTextDocument>
#include <QTextLayout>
#include <QUrl>

#include "HLActionPageStyle.h"
#include "HLChangeLanguage.h"
#include "HLKeyboardFocus.h"
#include "appkit/workspace.h"

std::string actionTypeTitle(long long type) {
  switch (type) {
    case HLActionModel::TypeURL:
      return HLChangeLanguage::localizedString("foundation_app_actionSetting_actionSettingUrlType");
    case HLActionModel::TypeApplication:
      return HLChangeLanguage::localizedString("foundation_app_actionSetting_actionSettingAppType");
    default: return HLChangeLanguage::localizedString("foundation_app_actionSetting_actionSettingFileType");
  }
}

namespace {

// Whether `text` fits a text view of `room` (its viewport) that lays it out with `option`.
bool fitsTextView(const QString& text, const QFont& font, const QTextOption& option, const QSizeF& room) {
  QTextLayout layout(QString(text).replace('\n', QChar::LineSeparator), font);
  layout.setTextOption(option);
  qreal height = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(room.width());
    height += line.height();
  }
  layout.endLayout();
  return height <= room.height();
}

// A tooltip that shows `text` as it stands: Qt reads a tooltip as markup whenever it looks like
// markup, so the text goes in escaped, its blanks and line breaks kept.
QString plainToolTip(const QString& text) {
  if (text.isEmpty()) return text;
  return "<p style=\"white-space:pre-wrap\">" + text.toHtmlEscaped() + "</p>";
}

}  // namespace

QString HLCoreActionCell::fittedTarget(const QString& target, const QFont& font, const QTextOption& option,
                                       const QSizeF& room) {
  if (fitsTextView(target, font, option, room)) return target;
  // The middle gives way: the start says where, the end names the file (or the page). Each side
  // is cut at a word or a folder where one is near.
  auto breaksAt = [](QChar c) { return c == '/' || c.isSpace(); };
  auto shortened = [&](qsizetype kept) {
    qsizetype head = kept / 3;
    qsizetype tail = target.size() - (kept - head);
    for (qsizetype i = head; i > head - head / 3; --i) {
      if (breaksAt(target[i - 1])) {
        head = target[i - 1].isSpace() ? i - 1 : i;
        break;
      }
    }
    for (qsizetype i = tail; i < tail + (target.size() - tail) / 3; ++i) {
      if (breaksAt(target[i])) {
        tail = target[i].isSpace() ? i + 1 : i;
        break;
      }
    }
    return target.left(head) + QChar(0x2026) + target.mid(tail);
  };
  qsizetype low = 0, high = target.size() - 1;  // the most characters kept that still fit
  while (low < high) {
    const qsizetype middle = (low + high + 1) / 2;
    if (fitsTextView(shortened(middle), font, option, room)) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  while (low > 0 && !fitsTextView(shortened(low), font, option, room)) --low;
  return shortened(low);
}

HLCoreActionCell::HLCoreActionCell() : appkit::ViewController("HLCoreActionCell") {
  registerActionPageViewClasses();
  outlet("selectStateImg", &selectStateImg);
  outlet("actionNameTF", &actionNameTF);
  outlet("actionType", &actionType);
  outlet("actionStringTF", &actionStringTF);
  outlet("actionTextView", &actionTextView);
  outlet("actionScrTextView", &actionScrTextView);
}

void HLCoreActionCell::viewDidLoad() {
  // The look of the text view and its frame, set once when the cell is made.
  QFont font = actionTextView->font();
  font.setPixelSize(14);
  actionTextView->setFont(font);
  QTextOption option(Qt::AlignLeft);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);  // long addresses break anywhere
  actionTextView->document()->setDefaultTextOption(option);
  actionTextView->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  actionTextView->setFrameShape(QFrame::NoFrame);
  actionTextView->setStyleSheet("QPlainTextEdit { background: transparent; color: white; }");
  actionTextView->viewport()->setAutoFillBackground(false);
  actionScrTextView->setObjectName("actionScrTextView");
  actionScrTextView->setStyleSheet("#actionScrTextView { background: transparent; border: none; border-radius: 5px; }");
  for (QLabel* label : {actionNameTF, actionType, actionStringTF}) label->setTextFormat(Qt::PlainText);
  // The target is one field of the row: Tab leaves it rather than going into its text.
  actionTextView->setTabChangesFocus(true);
  // The row itself is a control of the keyboard (Space or Enter ticks it, see the action page);
  // a border in the focus colour marks it.
  QWidget* row = view();
  row->setFocusPolicy(Qt::TabFocus);
  row->setAttribute(Qt::WA_StyledBackground);
  row->setStyleSheet(row->styleSheet() + QString("\n#%1:focus { border: %2px solid %3; border-radius: 5px; }")
                                             .arg(row->objectName())
                                             .arg(static_cast<int>(keyboard_focus::kRingWidth))
                                             .arg(keyboard_focus::ringColor().name()));
}

void HLCoreActionCell::showAction(const HLActionModel& action, const std::optional<std::string>& targetName) {
  view();
  action_page_style::setText(actionType, actionTypeTitle(action.type));
  action_page_style::setText(actionNameTF, action.name ? action.name->utf8() : std::string());
  const QString url = action.url ? QString::fromStdString(action.url->utf8()) : QString();
  const QString target = targetName ? QString::fromStdString(*targetName) : QUrl::fromPercentEncoding(url.toUtf8());
  // The row keeps its height: a target too long for the text view is shown shortened in the
  // middle, whole in its tooltip.
  actionScrTextView->layout()->activate();
  const qreal margin = actionTextView->document()->documentMargin();
  const QSizeF room = QSizeF(actionTextView->maximumViewportSize()) - QSizeF(2 * margin, 2 * margin);
  const QString shown =
      fittedTarget(target, actionTextView->font(), actionTextView->document()->defaultTextOption(), room);
  if (actionTextView->toPlainText() != shown) actionTextView->setPlainText(shown);
  actionTextView->setToolTip(shown == target ? QString() : plainToolTip(target));
  actionTextView->setAccessibleDescription(target);
  selectStateImg->setPixmap(appkit::imageNamed(action.selected ? "action_select" : "action_nor"));
  selectStateImg->setProperty("imageName", action.selected ? "action_select" : "action_nor");
  view()->setAccessibleName(actionNameTF->text());
  view()->setAccessibleDescription(QString::fromStdString(actionTypeTitle(action.type)));
}
