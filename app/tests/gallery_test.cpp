// Every page and pop-up of the application in each interface language, on offscreen Qt: each is
// rendered and saved under <build>/screenshots/<language>/, and every text shown must fit the
// control that shows it. The copy buttons of the result windows must leave their panel showing.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <tuple>

#include "ActionTargets.h"
#include "HLAppAdaptWindowController.h"
#include "HLCoreAboutWindowController.h"
#include "HLCoreCustomButton.h"
#include "HLCoreDeleteTipsWindowController.h"
#include "HLCoreHelpWindowController.h"
#include "HLCoreMainViewController.h"
#include "HLCorePopupWindows.h"
#include "HLCorePrivatilyWindowController.h"
#include "HLCoreVersionWindowController.h"
#include "HLCoreWorldTranslationView.h"
#include "HLCoreWorldTranslationWindowController.h"
#include "HLCustomButton.h"
#include "HLFoundationListViewController.h"
#include "HLLanguageSettingsViewController.h"
#include "HLMainCustomButton.h"
#include "HLTitleColorSettingViewController.h"
#include "HLViewButton.h"
#include "HLWorldTranslationTextView.h"
#include "HLWorldTranslationTextWindow.h"
#include "HLWorldTranslationWindow.h"
#include "SettingsKeys.h"
#include "appkit/web_view.h"
#include "dispatch/clock.h"
#include "appkit/workspace.h"
#include "store/TVK_ModelSqlite.h"
#include "offscreen_environment.h"
#include "test_support.h"

namespace {

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new OffscreenEnvironment<PBApplication>(gApp, "app_gallery_tests", NORVO_RESOURCE_DIR));

QString describe(const QWidget* w) {
  QString path;
  for (const QWidget* at = w; at && !at->isWindow(); at = at->parentWidget()) {
    const QString name = at->objectName().isEmpty() ? QString(at->metaObject()->className()) : at->objectName();
    path = path.isEmpty() ? name : name + "/" + path;
  }
  return path;
}

// Whether `needed` fits in `room`, with half a pixel for rounding.
bool fits(QSizeF needed, QSizeF room) {
  return needed.width() <= room.width() + 0.5 && needed.height() <= room.height() + 0.5;
}

std::string sizeText(QSizeF s) {
  std::ostringstream out;
  out << s.width() << "x" << s.height();
  return out.str();
}

// The texts wider (or taller) than the control that shows them, among the controls of `root`
// that are shown: labels (plain or rich, wrapped or not), push buttons, the view-based and
// layer-drawn buttons, text fields (their text, or their placeholder while empty) and text views
// (their whole text without scrolling, or the width of their lines where they scroll).
std::vector<std::string> overflowingTexts(QWidget* root) {
  std::vector<std::string> found;
  auto report = [&](const QWidget* w, const QString& text, QSizeF needed, QSizeF room) {
    found.push_back(describe(w).toStdString() + " \"" + text.toStdString() + "\" needs " + sizeText(needed) + ", has " +
                    sizeText(room));
  };
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  for (QWidget* w : widgets) {
    if (!w->isVisibleTo(root) && w != root) continue;
    if (auto* view = dynamic_cast<HLViewButton*>(w)) {
      // The title wraps; the block must fit the bounds.
      const QRectF title = view->titleRect();
      if (!fits(title.size(), view->size())) report(w, view->currentLook().title, title.size(), view->size());
    } else if (auto* layered = dynamic_cast<HLCustomButton*>(w)) {
      const QRectF title = layered->titleLayer().frame;
      if (!layered->title().isEmpty() && !QRectF(layered->rect()).adjusted(-0.5, -0.5, 0.5, 0.5).contains(title)) {
        report(w, layered->title(), title.size(), layered->size());
      }
    } else if (auto* tab = dynamic_cast<HLMainCustomButton*>(w)) {
      if (tab->title().isEmpty()) continue;
      const QFontMetricsF metrics(tab->font());
      const QSizeF needed(metrics.horizontalAdvance(tab->title()), metrics.height());
      if (!fits(needed, tab->size())) report(w, tab->title(), needed, tab->size());
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
      if (button->text().isEmpty()) continue;
      QStyleOptionButton option;
      option.initFrom(button);
      option.text = button->text();
      option.icon = button->icon();
      option.iconSize = button->iconSize();
      const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
      const QFontMetricsF metrics(button->font());
      QSizeF needed(metrics.horizontalAdvance(button->text()), metrics.height());
      if (!button->icon().isNull()) needed.rwidth() += button->iconSize().width() + 4;
      if (!fits(needed, contents.size())) report(w, button->text(), needed, contents.size());
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
      if (label->text().isEmpty() || !label->pixmap().isNull()) continue;
      const QRect room =
          label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
      QSizeF needed;
      const bool rich = label->textFormat() == Qt::RichText ||
                        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
      if (rich) {
        QTextDocument document;
        document.setDefaultFont(label->font());
        document.setDocumentMargin(0);
        document.setHtml(label->text());
        if (label->wordWrap()) document.setTextWidth(room.width());
        needed = QSizeF(label->wordWrap() ? document.size().width() : document.idealWidth(), document.size().height());
      } else {
        const QFontMetricsF metrics(label->font());
        const int flags = label->wordWrap() ? Qt::TextWordWrap : 0;
        needed = metrics.boundingRect(QRectF(0, 0, label->wordWrap() ? room.width() : 1e6, 1e6), flags, label->text())
                     .size();
      }
      if (!fits(needed, room.size())) report(w, label->text(), needed, room.size());
    } else if (auto* textView = qobject_cast<QPlainTextEdit*>(w)) {
      // The text laid out as the view wraps it, whole in the view's visible part.
      QString text = textView->toPlainText();
      if (text.isEmpty()) continue;
      text.replace('\n', QChar::LineSeparator);
      const qreal margin = textView->document()->documentMargin();
      const QSize room = textView->viewport()->size();
      QTextLayout layout(text, textView->font());
      layout.setTextOption(textView->document()->defaultTextOption());
      QSizeF needed(0, 2 * margin);
      layout.beginLayout();
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room.width() - 2 * margin);
        needed.rheight() += line.height();
        needed.setWidth(std::max(needed.width(), line.naturalTextWidth() + 2 * margin));
      }
      layout.endLayout();
      // A view that scrolls shows the rest as the user scrolls: its lines must still fit its width.
      const QScrollBar* scroller = textView->verticalScrollBar();
      if (scroller->isVisibleTo(root) && scroller->maximum() > 0)
        needed.setHeight(std::min(needed.height(), qreal(room.height())));
      if (!fits(needed, room)) report(w, textView->toPlainText(), needed, room);
    } else if (auto* field = qobject_cast<QLineEdit*>(w)) {
      const QString text = field->text().isEmpty() ? field->placeholderText() : field->text();
      if (text.isEmpty()) continue;
      QStyleOptionFrame option;
      option.initFrom(field);
      option.lineWidth =
          field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
      const QRect contents = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field);
      const QFontMetricsF metrics(field->font());
      const QSizeF needed(metrics.horizontalAdvance(text) + 4, metrics.height());  // Qt's own text margins
      if (!fits(needed, contents.size())) report(w, text, needed, contents.size());
    }
  }
  return found;
}

// The pixels under each copy button, with the button shown and hidden: the same, and opaque.
std::vector<std::string> copyButtonHoles(QWidget* window) {
  std::vector<std::string> found;
  for (QWidget* child : window->findChildren<QWidget*>()) {
    // The view-based buttons carry no meta-object of their own.
    auto* button = dynamic_cast<HLCoreCustomButton*>(child);
    if (!button || !button->isVisibleTo(window)) continue;
    const QImage shown = window->grab().toImage();
    button->hide();
    const QImage hidden = window->grab().toImage();
    button->show();
    const qreal ratio = shown.devicePixelRatio();
    for (QPoint corner : {QPoint(2, 2), QPoint(button->width() - 3, button->height() - 3)}) {
      const QPoint at = button->mapTo(window, corner) * ratio;
      const QColor withButton = shown.pixelColor(at), without = hidden.pixelColor(at);
      if (withButton != without || withButton.alpha() != 255) {
        found.push_back(describe(button).toStdString() + " at " + std::to_string(corner.x()) + "," +
                        std::to_string(corner.y()) + ": " + withButton.name(QColor::HexArgb).toStdString() + " over " +
                        without.name(QColor::HexArgb).toStdString());
      }
    }
  }
  return found;
}

class GalleryTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    appkit::Workspace::shared().setOpener([](const std::string&) { return true; });
    auto& d = ns::UserDefaults::standardUserDefaults();
    // The help pages without the web engine (its own tests show them with it): each says so and
    // shows its address.
    appkit::WebView::setModulePath("");
    d.setString("http://product.example.test", settings::kProductSiteBaseURL);
    d.setString("http://www.example.test", settings::kWebSiteBaseURL);
    d.setString("https://help.example.test", settings::kPermissionHelpBaseURL);
    d.setString("NV2-2024-000417", settings::kMouseSerialNumber);
    d.setString("Google", settings::kSearchEngineString);
    // The applications folder: desktop entries as installed, named by reverse-DNS ids.
    const std::string apps = home_.home() + "/applications";
    ns::FileManager::defaultManager().createDirectoryAtPath(apps, true);
    const std::pair<const char*, const char*> entries[] = {{"org.example.Editor", "Text Editor"},
                                                           {"org.example.Calculator", "Calculator"},
                                                           {"com.example.WebBrowser", "Web Browser"}};
    for (auto [id, name] : entries) {
      std::ofstream(apps + "/" + id + ".desktop") << "[Desktop Entry]\nType=Application\nName=" << name << "\n";
    }
    d.setString(apps, settings::kApplicationsFolder);
    // Two stored actions: a web address and an application (shown by its Name).
    const std::tuple<const char*, long long, const char*> actions[] = {
        {"news", HLActionModel::TypeURL, "https://news.example.org/today"},
        {"editor", HLActionModel::TypeApplication, "org.example.Editor.desktop"}};
    for (auto [name, type, url] : actions) {
      auto action = std::make_shared<HLActionModel>();
      action->name = ns::str(name);
      action->type = type;
      action->url = ns::str(url);
      ASSERT_TRUE(TVK_ModelSqlite::insert(action));
    }
  }
  void TearDown() override {
    appkit::Workspace::shared().setOpener(nullptr);
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    dispatch::drainMainQueue();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Saves `w` as <language>/<name>.png and records what does not fit and any copy-button hole.
  void shoot(QWidget* w, const std::string& name) {
    QApplication::processEvents();
    // The settled look: the layer-drawn buttons' colour changes (0.1 s fades) are over.
    for (auto* button : w->findChildren<HLCustomButton*>()) button->removeAllAnimations();
    const QString dir = QString(NORVO_SCREENSHOT_DIR) + "/" + QString::fromStdString(language_);
    QDir().mkpath(dir);
    EXPECT_TRUE(w->grab().save(dir + "/" + QString::fromStdString(name) + ".png")) << name;
    for (const auto& text : overflowingTexts(w)) problems_.push_back(language_ + " " + name + ": " + text);
    for (const auto& hole : copyButtonHoles(w)) problems_.push_back(language_ + " " + name + ": hole " + hole);
    shots_.push_back(name);
  }

  // Saves the windows `ws` where the screen shows them, on one picture of the desktop around
  // them, as <language>/<name>.png; records what does not fit and windows that overlap.
  void shootTogether(const std::vector<QWidget*>& ws, const std::string& name) {
    QApplication::processEvents();
    QRect all;
    std::vector<QRect> rects;
    for (QWidget* w : ws) {
      for (auto* button : w->findChildren<HLCustomButton*>()) button->removeAllAnimations();
      rects.emplace_back(w->mapToGlobal(QPoint(0, 0)), w->size());
      all = all.united(rects.back());
    }
    QImage shot(all.size(), QImage::Format_ARGB32);
    shot.fill(QColor(0x30, 0x30, 0x30));  // the desktop around them
    {
      QPainter painter(&shot);
      for (std::size_t i = 0; i < ws.size(); ++i) painter.drawPixmap(rects[i].topLeft() - all.topLeft(), ws[i]->grab());
    }
    const QString dir = QString(NORVO_SCREENSHOT_DIR) + "/" + QString::fromStdString(language_);
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + "/" + QString::fromStdString(name) + ".png")) << name;
    for (std::size_t i = 0; i < ws.size(); ++i) {
      for (const auto& text : overflowingTexts(ws[i])) problems_.push_back(language_ + " " + name + ": " + text);
      for (std::size_t j = i + 1; j < ws.size(); ++j) {
        if (rects[i].intersects(rects[j])) problems_.push_back(language_ + " " + name + ": windows overlap");
      }
    }
    shots_.push_back(name);
  }

  void everyScreen();
  // The popover the main view controller presented last.
  void shootPresented(HLCoreMainViewController& main, const std::string& name) {
    HLPopoverViewController* picker = main.presentedViewController();
    EXPECT_TRUE(picker) << name;
    if (picker) shoot(picker->view(), name);
  }

  // Saves the main window with the popover it presented, where the screen shows them, as
  // <language>/<name>.png; records what does not fit in the popover, a popover that leaves the
  // window, and a list that leaves a strip of its popover empty beside it.
  void shootOverWindow(HLCoreMainViewController& main, const std::string& name) {
    QApplication::processEvents();
    appkit::Popover* popover = main.presentedPopover();
    ASSERT_TRUE(popover && popover->isShown()) << name;
    QWidget* window = main.view()->window();
    QWidget* popup = popover->window();
    const QRect windowRect(window->mapToGlobal(QPoint(0, 0)), window->size());
    const QRect popupRect(popup->mapToGlobal(QPoint(0, 0)), popup->size());
    const QRect all = windowRect.united(popupRect);
    QImage shot(all.size(), QImage::Format_ARGB32);
    shot.fill(QColor(0x30, 0x30, 0x30));  // the desktop around them
    {
      QPainter painter(&shot);
      painter.drawPixmap(windowRect.topLeft() - all.topLeft(), window->grab());
      painter.drawPixmap(popupRect.topLeft() - all.topLeft(), popup->grab());
    }
    const QString dir = QString(NORVO_SCREENSHOT_DIR) + "/" + QString::fromStdString(language_);
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + "/" + QString::fromStdString(name) + ".png")) << name;
    const std::string at = language_ + " " + name + ": ";
    for (const auto& text : overflowingTexts(popup)) problems_.push_back(at + text);
    if (!windowRect.contains(popupRect)) {
      problems_.push_back(at + "the popover " + sizeText(popupRect.size()) + " at " + std::to_string(popupRect.x()) +
                          "," + std::to_string(popupRect.y()) + " leaves the window " + sizeText(windowRect.size()) +
                          " at " + std::to_string(windowRect.x()) + "," + std::to_string(windowRect.y()));
    }
    // The list covers the popover, and its rows the list's width.
    for (auto* list : popup->findChildren<QTableWidget*>()) {
      const int rowWidth = list->columnWidth(0), room = list->viewport()->width();
      if (list->mapTo(popup, QPoint(0, 0)) != QPoint(0, 0) || list->size() != popup->size() || rowWidth != room) {
        problems_.push_back(at + "the list " + sizeText(list->size()) + " in the popover " + sizeText(popup->size()) +
                            ", its rows " + std::to_string(rowWidth) + " wide of " + std::to_string(room));
      }
    }
    shots_.push_back(name);
  }

  TempHome home_;
  std::string language_;
  std::vector<std::string> problems_;
  std::vector<std::string> shots_;
};

std::string L(const char* key) { return HLChangeLanguage::localizedString(key); }

void GalleryTest::everyScreen() {
  // The main window with each page, as the core shows them.
  {
    auto main = std::make_unique<HLCoreMainViewController>();
    QWidget* view = main->view();
    view->resize(760, 520);
    view->show();
    main->selectedLanguageBtn();
    shoot(view, "main-languages");
    main->selectedActionBtn();
    shoot(view, "main-actions");
    main->selectedOtherBtn();
    shoot(view, "main-other-settings");
    main->selectedAppBtn();
    shoot(view, "main-applications");
    main->helpEnter();
    shoot(view, "main-help");
    // The help page without a product site (the default): its line says which setting sets one.
    {
      auto& d = ns::UserDefaults::standardUserDefaults();
      const auto site = d.stringForKey(settings::kProductSiteBaseURL);
      d.removeObjectForKey(settings::kProductSiteBaseURL);
      main->selectedAppBtn();
      main->helpEnter();
      shoot(view, "main-help-no-site");
      d.setString(site->utf8(), settings::kProductSiteBaseURL);
    }

    // Each page with the keyboard focus on one of its buttons (the window has the keyboard).
    view->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(view));
    const std::tuple<std::function<void()>, std::function<QWidget*()>, const char*> focused[] = {
        {[&] { main->selectedLanguageBtn(); },
         [&] { return main->coreLanguageSettingView()->worldTranslationSwitchBtn; }, "main-languages-focus"},
        {[&] { main->selectedActionBtn(); }, [&] { return main->coreActionSettingView()->addActionBtn; },
         "main-actions-focus"},
        {[&] { main->selectedOtherBtn(); }, [&] { return main->otherSettingView()->searchBtn; },
         "main-other-settings-focus"},
        {[&] { main->selectedAppBtn(); }, [&] { return main->aiAdaptView()->updateBtn; }, "main-applications-focus"},
        {[&] { main->helpEnter(); }, [&] { return main->helpBtn; }, "main-help-focus"},
    };
    for (const auto& [show, button, name] : focused) {
      show();
      button()->setFocus(Qt::TabFocusReason);
      EXPECT_TRUE(button()->hasFocus()) << name;
      shoot(view, name);
    }

    // The file dialog of the action page, as File and Browse open it.
    main->selectedActionBtn();
    HLCoreActionSettingView* actions = main->coreActionSettingView();
    actions->fileBtnClick();
    bool dialogShown = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      EXPECT_TRUE(dialog);
      if (!dialog) return;
      dialogShown = true;
      shoot(dialog, "file-dialog");
      dialog->reject();
    });
    actions->selectAppBtn->click();
    EXPECT_TRUE(dialogShown);

    // The pickers the pages and the title bar present.
    main->selectedLanguageBtn();
    main->coreLanguageSettingView()->dictationLanguageBtn->click();
    shootPresented(*main, "popover-dictation-languages");
    main->selectedOtherBtn();
    main->otherSettingView()->searchBtn->click();
    shootPresented(*main, "popover-search-engines");
    main->languageBtnClick();
    shootPresented(*main, "popover-interface-languages");
    main->colorBtnClick();
    shootPresented(*main, "popover-backgrounds");
    main.reset();
  }

  // The action page with a file target longer than its row, and the search-engine picker open over
  // the main window (the shot is the screen around both: the picker must not hang out of the
  // window, and its rows fill it).
  {
    auto longFile = std::make_shared<HLActionModel>();
    longFile->name = ns::str("budget");
    longFile->type = HLActionModel::TypeFile;
    longFile->url = ns::str(
        "file:///home/maria/Documents/Projects/Quarterly planning 2024/Budget overview for the second quarter "
        "(final version).ods");
    ASSERT_TRUE(TVK_ModelSqlite::insert(longFile));
    auto main = std::make_unique<HLCoreMainViewController>();
    QWidget* view = main->view();
    view->resize(760, 520);
    view->show();
    main->selectedActionBtn();
    shoot(view, "main-actions-long-file-target");
    EXPECT_TRUE(TVK_ModelSqlite::deleteWhere(HLActionModel::classObject(), "name = ?", {longFile->name}));

    main->selectedOtherBtn();
    main->otherSettingView()->searchBtn->click();
    shootOverWindow(*main, "main-search-engine-picker");
    main.reset();
  }

  // The status icon's list.
  {
    HLFoundationListViewController list;
    list.view()->resize(180, 200);
    list.view()->show();
    shoot(list.view(), "status-list");
  }

  // The voice pop-ups.
  {
    HLCorePopupWindows popups;
    popups.showAudioRecorderViewWithTitle(L("recording_dictation_TitleString"));
    shoot(popups.coreRecordingWindowController()->window(), "popup-recording");
    popups.showAudioRecorderFailViewWithTitle(L("recording_translation_TitleString"));
    shoot(popups.coreRecordFailedWindowController()->window(), "popup-failure");
    // A text that was not pasted: it is on the clipboard, or the clipboard did not take it.
    popups.showPasteFailViewWithTitle(L("recording_dictation_TitleString"), L("recording_fail_notPasted_TitleString"),
                                      5);
    shoot(popups.coreRecordFailedWindowController()->window(), "popup-failure-not-pasted");
    popups.showPasteFailViewWithTitle(L("recording_translation_TitleString"), L("recording_fail_clipboard_TitleString"),
                                      5);
    shoot(popups.coreRecordFailedWindowController()->window(), "popup-failure-clipboard");
    // A text the application its paste key went to never took: the window names it (the first
    // sixty characters of a long one).
    popups.showPasteFailViewWithTitle(L("recording_dictation_TitleString"), L("recording_fail_notFetched_TitleString"),
                                      5, "Please send the quarterly figures to the whole team before Friday noon.");
    shoot(popups.coreRecordFailedWindowController()->window(), "popup-failure-not-fetched");
    // Texts held back and left on the clipboard, named by their first words.
    popups.showPasteFailViewWithTitle(
        L("recording_dictation_TitleString"), L("recording_fail_notPasted_TitleString"), 5,
        std::vector<std::string>{"Please send the\u2026", "Meet me at\u2026", "Call Anna."});
    shoot(popups.coreRecordFailedWindowController()->window(), "popup-failure-held-back");
    // Texts held back while the clipboard keeps the user's own copy: shown whole, to be copied
    // from the window. One short text, three, a long one (it scrolls), one in Chinese, and one
    // with an address longer than a line (it wraps inside the address).
    std::string longText;
    while (longText.size() < 2000) {
      longText +=
          "The quarterly figures are ready for review, and the team meets on Friday at noon to go through "
          "them together. ";
    }
    longText.resize(2000);
    const std::pair<std::vector<std::string>, const char*> wholeTexts[] = {
        {{"Meet me at the station at noon."}, "popup-failure-whole-one"},
        {{"Alpha one.", "Please send the quarterly figures to the whole team before Friday noon.", "Call Anna."},
         "popup-failure-whole-three"},
        {{longText}, "popup-failure-whole-long"},
        {{"\u4eca\u5929\u4e0b\u5348\u4e09\u70b9\u5728\u7ad9\u53f0\u89c1\u9762\u5427\uff0c\u522b\u5fd8\u4e86"
          "\u5e26\u4f1e\u3002\u6211\u4eec\u5148\u53bb\u5403\u996d\uff0c\u7136\u540e\u4e00\u8d77\u53bb\u770b"
          "\u7535\u5f71\u3002"},
         "popup-failure-whole-chinese"},
        {{"Read https://docs.example.org/projects/quarterly-planning-2024/budget/overview/second-quarter/"
          "final-version?section=summary&highlight=revenue-and-costs#table-3 before the meeting."},
         "popup-failure-whole-long-word"},
    };
    for (const auto& [texts, name] : wholeTexts) {
      popups.showPasteFailViewWithWholeTexts(L("recording_dictation_TitleString"),
                                             L("recording_fail_heldBack_TitleString"), texts);
      shoot(popups.heldBackTextsWindowController()->window(), name);
    }
    // Part of them selected with the mouse, the window without the keyboard focus.
    popups.showPasteFailViewWithWholeTexts(L("recording_dictation_TitleString"),
                                           L("recording_fail_heldBack_TitleString"), wholeTexts[1].first);
    QPlainTextEdit* textsView = popups.heldBackTextsWindowController()->recordingFailTextsView;
    QTextCursor selected(textsView->document());
    selected.setPosition(11);
    selected.setPosition(38, QTextCursor::KeepAnchor);
    textsView->setTextCursor(selected);
    shoot(popups.heldBackTextsWindowController()->window(), "popup-failure-whole-selected");
    // The next press's recording window under them, where the screen shows both.
    popups.closeAllAlter();
    popups.showAudioRecorderViewWithTitle(L("recording_dictation_TitleString"));
    shootTogether({popups.coreRecordingWindowController()->window(), popups.heldBackTextsWindowController()->window()},
                  "popup-failure-whole-over-recording");
    popups.closeHeldBackTextsWindow();
    popups.showDictationWithText("Meet me at the station at noon.", false);
    dispatch::drainMainQueue();
    shoot(popups.coreDictationResultWindowController()->window(), "popup-dictation");
    popups.showTranslationWindowsWithText("Good morning, how are you?", false);
    dispatch::drainMainQueue();
    popups.setTranslationData("Good morning, how are you?", "Chào buổi sáng, bạn khỏe không?");
    shoot(popups.coreTranslationWindowController()->window(), "popup-translation");
    popups.showVoiceAssistantWindowWithText("Team calendar");
    shoot(popups.coreAssistantSingleWindowController()->window(), "popup-assistant-single");
    popups.showVoiceAssistantWindowWithText("What is the weather today?", "Opening the weather page.");
    shoot(popups.coreAssistantWindowController()->window(), "popup-assistant");
  }

  // The message window and the delete confirmation.
  {
    HLAppAdaptWindowController message;
    message.orderFront();
    message.reloadWithText(L("networknolinkString"));
    shoot(message.window(), "message-window");
    // The longest text it shows: another program holds a mouse key.
    std::string held = L("mousekeyheldString");
    held.replace(held.find("%@"), 2, "F19");
    message.reloadWithText(held);
    shoot(message.window(), "message-window-key-held");
    HLCoreDeleteTipsWindowController confirm;
    confirm.window();
    confirm.reloadWithText(L("foundation_app_actionSetting_someActionListDeleteTips") + std::string("2") +
                           L("foundation_app_actionSetting_someActionListDeleteTipsEnd"));
    shoot(confirm.window(), "delete-confirmation");
  }
  {
    // The delete confirmation with the keyboard on its OK button, its colours settled.
    dispatch::ScopedManualClock clock;
    HLCoreDeleteTipsWindowController confirm;
    confirm.reloadWithText(L("foundation_app_actionSetting_someActionListDeleteTips") + std::string("2") +
                           L("foundation_app_actionSetting_someActionListDeleteTipsEnd"));
    confirm.window()->show();
    confirm.window()->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(confirm.window()));
    confirm.sureBtn->setFocus(Qt::TabFocusReason);
    clock.advance(std::chrono::seconds(1));
    shoot(confirm.window(), "delete-confirmation-focus");
  }

  // The version window without and with an update, about, help and permission windows.
  {
    ns::UserDefaults::standardUserDefaults().setString("http://update.example.test", settings::kProductUpdateBaseURL);
    for (const char* served : {"1.0.9", "1.1"}) {
      HLCoreVersionWindowController version;
      version.getVersionData = [served](const std::string&, auto done) {
        done(0, ns::Dictionary::create({{"data", ns::Dictionary::create({{"ver", ns::str(served)}})}}));
      };
      version.window();
      dispatch::drainMainQueue();
      shoot(version.window(), std::string("version-window-") + (std::string(served) == "1.1" ? "offer" : "current"));
    }
    HLCoreAboutWindowController about;
    shoot(about.window(), "about-window");
    HLCoreHelpWindowController help;
    shoot(help.window(), "help-window");
    HLCorePrivatilyWindowController permission;
    shoot(permission.window(), "permission-window");
  }

  // Word translation: the trigger at the pointer, the translation window, and the further views.
  {
    auto* trigger = new HLWorldTranslationWindow(QRect(300, 300, 40, 40), "Xin chào");
    trigger->orderFront();
    shoot(trigger, "word-trigger");
    delete trigger;
    auto* window = new HLWorldTranslationTextWindow(QRect(0, 0, 320, 430));
    window->orderFront();
    window->view()->originTF->setText("Xin chào các bạn");
    window->view()->worldTranslationTF->setText("Hello everyone");
    shoot(window, "word-translation-window");
    delete window;
    HLCoreWorldTranslationWindowController controller;
    controller.orderFront();
    controller.originTF->setText("Xin chào các bạn");
    controller.worldTranslationTF->setText("Hello everyone");
    shoot(controller.window(), "word-translation-window-controller");
    // The text view as a selection reaches it: the selection shown, the service's answer below it.
    ns::UserDefaults::standardUserDefaults().setString("en", settings::kWordTargetTranslationValue);
    HLWorldTranslationTextView textView;
    textView.translator = [](const std::string&, const std::string&, const std::string&, auto done) {
      done(std::string("Hello everyone"));
    };
    textView.view()->resize(320, 430);
    textView.view()->show();
    textView.translateSelection("Xin chào các bạn");
    shoot(textView.view(), "word-translation-text-view");
  }
}

// Every screen the gallery draws, in order: each language must show all of them.
const std::vector<std::string> kScreens = {
    "main-languages",
    "main-actions",
    "main-other-settings",
    "main-applications",
    "main-help",
    "main-help-no-site",
    "main-languages-focus",
    "main-actions-focus",
    "main-other-settings-focus",
    "main-applications-focus",
    "main-help-focus",
    "file-dialog",
    "popover-dictation-languages",
    "popover-search-engines",
    "popover-interface-languages",
    "popover-backgrounds",
    "main-actions-long-file-target",
    "main-search-engine-picker",
    "status-list",
    "popup-recording",
    "popup-failure",
    "popup-failure-not-pasted",
    "popup-failure-clipboard",
    "popup-failure-not-fetched",
    "popup-failure-held-back",
    "popup-failure-whole-one",
    "popup-failure-whole-three",
    "popup-failure-whole-long",
    "popup-failure-whole-chinese",
    "popup-failure-whole-long-word",
    "popup-failure-whole-selected",
    "popup-failure-whole-over-recording",
    "popup-dictation",
    "popup-translation",
    "popup-assistant-single",
    "popup-assistant",
    "message-window",
    "message-window-key-held",
    "delete-confirmation",
    "delete-confirmation-focus",
    "version-window-current",
    "version-window-offer",
    "about-window",
    "help-window",
    "permission-window",
    "word-trigger",
    "word-translation-window",
    "word-translation-window-controller",
    "word-translation-text-view",
};

// One test per language, so that each draws its screens in a process of its own.
TEST_P(GalleryTest, EveryPageAndPopUpFitsItsTexts) {
  language_ = GetParam();
  HLChangeLanguage::setUserLanguage(language_);
  everyScreen();
  EXPECT_EQ(shots_, kScreens);
  std::string all;
  for (const auto& p : problems_) all += "\n  " + p;
  EXPECT_TRUE(problems_.empty()) << problems_.size() << " problems:" << all;
}

INSTANTIATE_TEST_SUITE_P(EveryLanguage, GalleryTest, ::testing::ValuesIn(HLChangeLanguage::kLanguageCodes),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
