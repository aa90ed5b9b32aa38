/*
 * Runs the translation pop-up. The constructor binds the outlets and the language action.
 * windowDidLoad casts the copy buttons, adds pointer tracking, limits both texts to four lines and
 * styles the buttons. setDataWithVoiceText fills both labels, and the click handlers post the
 * settings notification or make deferred copies.
 */
#include "HLCoreTranslationWindowController.h"

#include "SettingsKeys.h"

#include "HLColor.h"
#include "HLSessionPopup.h"
#include "foundation/notification_center.h"

HLCoreTranslationWindowController::HLCoreTranslationWindowController()
    : HLTimedPopupWindowController("HLCoreTranslationWindowController") {
  session_popup::registerViewClasses();
  outlet("translationTitleTF", &translationTitleTF);
  outlet("originTextTF", &originTextTF);
  outlet("languageSettingBtn", &languageSettingBtn);
  outlet("translationTextTF", &translationTextTF);
  outlet("originCopyBtn", &originCopyBtnView_);
  outlet("translationCopyBtn", &translationCopyBtnView_);
  // This maps the nib's action name to the member handler, so the language button's click reaches
  // languageSettingBtnClick.
  action("languageSettingBtnClick:", [this](QWidget* sender) { languageSettingBtnClick(sender); });
}

void HLCoreTranslationWindowController::windowDidLoad() {
  // The nib fills the copy buttons as plain widgets, so they are cast to HLCoreCustomButton here,
  // after loading.
  originCopyBtn = session_popup::outletAs<HLCoreCustomButton>(originCopyBtnView_, nibName(), "originCopyBtn");
  translationCopyBtn =
      session_popup::outletAs<HLCoreCustomButton>(translationCopyBtnView_, nibName(), "translationCopyBtn");
  installMouseMonitors();
  window()->setAttribute(Qt::WA_TranslucentBackground);
  session_popup::setMaximumNumberOfLines(originTextTF, 4);
  session_popup::setMaximumNumberOfLines(translationTextTF, 4);
  session_popup::setPlainText(translationTitleTF, session_popup::localized("recording_translation_TitleString"));

  // The language button gets a localized title, corner radius 20 and an orange normal background.
  languageSettingBtn->setTitle(session_popup::localized("foundation_app_languageSetting_Title"));
  languageSettingBtn->setCornerRadius(20.0);
  languageSettingBtn->setBackgroundNormalColor(colorWithRGB(0xFB9761));

  session_popup::setUpCopyButton(originCopyBtn, window(), [this](HLViewButton* sender) { originCopyBtnClick(sender); });
  session_popup::setUpCopyButton(translationCopyBtn, window(),
                                 [this](HLViewButton* sender) { translationCopyBtnClick(sender); });
}

void HLCoreTranslationWindowController::setDataWithVoiceText(const std::string& voiceText,
                                                             const std::string& resultText) {
  // This call is only for its side effect: it loads the window, so both text labels exist before
  // they are written.
  window();
  session_popup::setPlainText(originTextTF, QString::fromStdString(voiceText));
  session_popup::setPlainText(translationTextTF, QString::fromStdString(resultText));
  // The check reads the label after it has been set, so calls that bring only spoken text, with an
  // empty result, leave the timer alone.
  if (!translationTextTF->text().isEmpty()) closeWindowWithTimer();
}

void HLCoreTranslationWindowController::languageSettingBtnClick(QWidget*) {
  ns::NotificationCenter::defaultCenter().postNotificationName(settings::kTranslationSettingNotification);
  orderFront();
}

void HLCoreTranslationWindowController::originCopyBtnClick(QWidget*) { copyField(originTextTF); }

void HLCoreTranslationWindowController::translationCopyBtnClick(QWidget*) { copyField(translationTextTF); }

void HLCoreTranslationWindowController::copyField(QLabel* field) {
  if (field->text().isEmpty()) return;
  // The lambda reads the label's text when the deferred copy runs, so a later update to the field
  // is what gets copied.
  session_popup::copyToPasteboardLater(field, [field] { return field->text(); });
}
