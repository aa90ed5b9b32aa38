#include "HLCoreWorldTranslationWindowController.h"

#include <QFont>
#include <QFontMetrics>
#include <QPointer>

#include "HLChangeLanguage.h"
#include "HLColor.h"
#include "SettingsKeys.h"
#include "WordTranslationNames.h"
#include "appkit/pasteboard.h"
#include "dispatch/main_queue.h"
#include "foundation/notification_center.h"

namespace {

constexpr int kMaximumLines = 4;
// The panels under the two texts (their colours are the interface file's).
const QColor kOriginPanel(0xF6, 0xF6, 0xF6);
const QColor kTranslationPanel(0xFF, 0xF4, 0xEE);

QString localized(const char* key) { return QString::fromStdString(HLChangeLanguage::localizedString(key)); }

// At most `lines` lines of the label's font, word-wrapped plain text; the rest is cut off below.
void limitLines(QLabel* label, int lines) {
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  const QMargins m = label->contentsMargins();
  label->setMaximumHeight(QFontMetrics(label->font()).lineSpacing() * lines + m.top() + m.bottom());
}

}  // namespace

HLCoreWorldTranslationWindowController::HLCoreWorldTranslationWindowController()
    : appkit::WindowController("HLCoreWorldTranslationWindowController") {
  wordtranslation::registerViewClasses();
  outlet("worldTranslationTitleTF", &worldTranslationTitleTF);
  outlet("originTF", &originTF);
  outlet("worldTranslationTF", &worldTranslationTF);
  outlet("languageBtn", &languageBtn);
  outlet("originCopyBtn", &originCopyView_);
  outlet("worldTranslationCopyBtn", &translationCopyView_);
  action("languageBtnClick:", [this](QWidget* sender) { languageBtnClick(sender); });
}

void HLCoreWorldTranslationWindowController::windowDidLoad() {
  // The view-based buttons carry no meta-object of their own: their class is checked here.
  originCopyBtn = dynamic_cast<HLCoreCustomButton*>(originCopyView_);
  worldTranslationCopyBtn = dynamic_cast<HLCoreCustomButton*>(translationCopyView_);
  if (!originCopyBtn || !worldTranslationCopyBtn) {
    throw appkit::NibLoadError("interface file " + nibName() + ".ui: the copy buttons are not HLCoreCustomButton");
  }
  QWidget* w = window();
  w->setAutoFillBackground(true);
  QPalette palette = w->palette();
  palette.setColor(QPalette::Window, Qt::white);
  w->setPalette(palette);

  limitLines(originTF, kMaximumLines);
  limitLines(worldTranslationTF, kMaximumLines);
  worldTranslationTitleTF->setTextFormat(Qt::PlainText);
  worldTranslationTitleTF->setText(localized("foundation_app_language_worldTranslationString"));

  languageBtn->setTitle(localized("foundation_app_languageSetting_Title"));
  languageBtn->setCornerRadius(20.0);
  languageBtn->setBackgroundNormalColor(colorWithRGB(0xFB9761));

  QFont font;
  font.setPixelSize(14);                     // one platform point a logical pixel
  const QColor lightGray(0xAA, 0xAA, 0xAA);  // the platform's light grey: 2/3 white
  struct Copy {
    HLCoreCustomButton* button;
    void (HLCoreWorldTranslationWindowController::*action)(QWidget*);
    QColor panel;
  };
  for (const Copy& c : {Copy{originCopyBtn, &HLCoreWorldTranslationWindowController::originCopyBtnClick, kOriginPanel},
                        Copy{worldTranslationCopyBtn, &HLCoreWorldTranslationWindowController::translationCopyBtnClick,
                             kTranslationPanel}}) {
    // A button without a background would be clear where the platform's layers let the panel
    // show through; widgets share one surface here, so the button takes the panel's colour.
    c.button->setDefaultBackgroundColor(c.panel);
    c.button->setIsHandCursor(true);
    c.button->setDefaultTitle(localized("recording_copy_TitleString"));
    c.button->setTextAlignment(1);
    c.button->setDefaultFont(font);
    c.button->setTextUnderLineStyle(0);
    c.button->setDefaultTitleColor(lightGray);
    c.button->setSelectedTitleColor(QColor(Qt::black));
    c.button->setTarget(w);
    auto action = c.action;
    c.button->setAction([this, action](HLViewButton* sender) { (this->*action)(sender); });
  }
}

void HLCoreWorldTranslationWindowController::languageBtnClick(QWidget*) {
  ns::NotificationCenter::defaultCenter().postNotificationName(settings::kTranslationSettingNotification);
  orderFront();
}

void HLCoreWorldTranslationWindowController::originCopyBtnClick(QWidget*) { copyField(originTF); }

void HLCoreWorldTranslationWindowController::translationCopyBtnClick(QWidget*) { copyField(worldTranslationTF); }

void HLCoreWorldTranslationWindowController::copyField(QLabel* field) {
  if (field->text().isEmpty()) return;
  QPointer<QLabel> source(field);
  dispatch::mainQueue().async([source] {
    // Read when the step runs; nothing when the window went in between. The desktop's clipboard
    // holds one content: setting the text replaces everything it held.
    if (!source) return;
    appkit::Pasteboard::general()->setString(source->text().toStdString(), appkit::kPasteboardTypeString);
  });
}
