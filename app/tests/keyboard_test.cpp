// The main window and the action page's notice driven from the keyboard alone, as a user without
// a mouse does, on offscreen Qt: a Tab walk through every page reaches each control and never
// types a tab into a field; Space and Enter press the focused control; every picker opens on the
// value chosen and takes the arrows and Space or Enter; the notice that deletes starts on Cancel,
// Escape cancels it, and the keyboard goes back where it was; the file dialog of the action page
// can be read and starts in the user's home.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "HLCoreActionSettingView.h"
#include "HLCoreLanguageSettingView.h"
#include "HLCoreMainViewController.h"
#include "HLKeyboardFocus.h"
#include "HLLanguageSettingsViewController.h"
#include "HLSelectedLanguageViewController.h"
#include "SettingsKeys.h"
#include "XFCoreOtherSetting.h"
#include "appkit/workspace.h"
#include "store/TVK_ModelSqlite.h"
#include "test_support.h"

namespace {

std::vector<ns::Ref<HLActionModel>> storedActions() {
  std::vector<ns::Ref<HLActionModel>> out;
  for (const auto& row : TVK_ModelSqlite::query(HLActionModel::classObject())) {
    if (auto action = ns::cast<HLActionModel>(row)) out.push_back(action);
  }
  return out;
}

std::vector<std::string> storedNames() {
  std::vector<std::string> names;
  for (const auto& action : storedActions()) names.push_back(action->name->utf8());
  return names;
}

std::string describe(const QWidget* w) {
  if (!w) return "(nothing)";
  const QString name = w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName();
  const QString text = qobject_cast<const QAbstractButton*>(w) ? static_cast<const QAbstractButton*>(w)->text() : "";
  return (text.isEmpty() ? name : name + " \"" + text + "\"").toStdString();
}

// The relative luminance of a colour and the contrast of two, as the accessibility guidelines
// define them.
double luminance(const QColor& c) {
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of a label's text with its background, as drawn: the background is the colour
// seen most often in the label, the text the drawn colour farthest from it.
double drawnContrast(QLabel* label) {
  const QImage image = label->grab().toImage();
  std::map<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
  }
  const QColor background(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                            return a.second < b.second;
                          })->first);
  double best = 1;
  for (const auto& [rgb, n] : counts) best = std::max(best, contrast(QColor(rgb), background));
  return best;
}

// Controls a user works: buttons, fields, text views and the rows of the action list.
bool isControl(QWidget* w) {
  return qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
         qobject_cast<QTextEdit*>(w) || w->objectName() == "HLCoreActionCell";
}

// The controls of `window` that show and can be used now.
std::vector<QWidget*> controlsShown(QWidget* window) {
  // The language page's section titles are drawn as buttons and do nothing.
  static const std::set<QString> notControls = {"dictationBtn", "translationBtn", "worldTranslationBtn"};
  std::vector<QWidget*> shown;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(window) || !w->isEnabled() || !isControl(w) || notControls.count(w->objectName())) continue;
    shown.push_back(w);
  }
  return shown;
}

// The text of every field and text view of `window`.
std::vector<QString> fieldTexts(QWidget* window) {
  std::vector<QString> texts;
  for (auto* field : window->findChildren<QLineEdit*>()) texts.push_back(field->text());
  for (auto* view : window->findChildren<QPlainTextEdit*>()) texts.push_back(view->toPlainText());
  for (auto* view : window->findChildren<QTextEdit*>()) texts.push_back(view->toPlainText());
  return texts;
}

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HLChangeLanguage::initUserLanguage();
    // Two stored actions, so the action list has rows.
    for (auto [name, url] :
         {std::pair{"news", "https://news.example.org"}, std::pair{"mail", "https://mail.example"}}) {
      auto action = std::make_shared<HLActionModel>();
      action->name = ns::str(name);
      action->type = HLActionModel::TypeURL;
      action->url = ns::str(url);
      ASSERT_TRUE(TVK_ModelSqlite::insert(action));
    }
    controller = std::make_unique<HLCoreMainViewController>();
    window = controller->view();
    window->resize(760, 520);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  }
  void TearDown() override {
    controller.reset();
    dispatch::drainMainQueue();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // A key pressed and released on the widget with the focus; what it set going runs.
  static void press(Qt::Key key) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus) << "no focus for key " << key;
    QTest::keyClick(focus, key);
    dispatch::drainMainQueue();
    QApplication::processEvents();
  }
  static void type(const QString& text) {
    QTest::keyClicks(QApplication::focusWidget(), text);
    QApplication::processEvents();
  }

  // One round of Tab from the focus: the widgets focused in turn until the focus is back where it
  // was. Each step must move the focus and type nothing.
  std::vector<QWidget*> tabRound(QWidget* in) {
    if (!QApplication::focusWidget()) press(Qt::Key_Tab);
    QWidget* first = QApplication::focusWidget();
    std::vector<QWidget*> seen;
    const auto texts = fieldTexts(in);
    for (int i = 0; i < 200; ++i) {
      QWidget* before = QApplication::focusWidget();
      press(Qt::Key_Tab);
      QWidget* now = QApplication::focusWidget();
      EXPECT_NE(now, before) << "Tab left the focus on " << describe(before);
      EXPECT_EQ(fieldTexts(in), texts) << "Tab on " << describe(before) << " changed a text";
      if (now == before) break;
      seen.push_back(now);
      if (now == first) break;
    }
    EXPECT_EQ(seen.empty() ? nullptr : seen.back(), first) << "the focus never came round";
    return seen;
  }

  // Tabs until `target` has the focus.
  void tabTo(QWidget* target) {
    for (int i = 0; i < 200 && QApplication::focusWidget() != target; ++i) press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), target) << describe(target) << " is not reached with Tab";
  }

  // Tab to `opener` and `key` on it: the action page's notice opens and takes the keyboard.
  void openNoticeFrom(QWidget* opener, Qt::Key key) {
    tabTo(opener);
    press(key);
    ASSERT_TRUE(notice() && notice()->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowActive(notice()->window()));
  }

  std::vector<std::string> visiblePages() { return visibleMainPages(*controller); }
  using Names = std::vector<std::string>;

  HLCoreActionSettingView& actionPage() { return *controller->coreActionSettingView(); }
  HLCoreDeleteTipsWindowController* notice() { return actionPage().coreDeleteTipsWindowController.get(); }

  TempHome home;
  std::unique_ptr<HLCoreMainViewController> controller;
  QWidget* window = nullptr;
};

}  // namespace

TEST_F(KeyboardTest, ATabWalkThroughEveryPageReachesEachControlAndTypesNoTab) {
  struct Page {
    const char* name;
    std::function<void()> show;
  };
  const Page pages[] = {
      {"language", [] {}},
      {"action",
       [this] {
         tabTo(controller->actionBtn);
         press(Qt::Key_Space);
       }},
      {"other",
       [this] {
         tabTo(controller->otherBtn);
         press(Qt::Key_Return);
       }},
      {"help",
       [this] {
         tabTo(controller->helpBtn);
         press(Qt::Key_Space);
       }},
      {"app", [this] { controller->selectedAppBtn(); }},
  };
  for (const Page& page : pages) {
    SCOPED_TRACE(page.name);
    page.show();
    ASSERT_EQ(visiblePages(), Names{page.name});
    // Something in the address of the first row: Tab must not add to it.
    if (std::string(page.name) == "action") {
      ASSERT_TRUE(actionPage().cellForRow(1));
      tabTo(actionPage().cellForRow(1)->actionTextView);
    }
    const std::vector<QWidget*> reached = tabRound(window);
    for (QWidget* control : controlsShown(window)) {
      EXPECT_NE(std::find(reached.begin(), reached.end(), control), reached.end())
          << describe(control) << " is not reached with Tab";
    }
    // Every control reached carries a name for assistive tools: its title or its own.
    for (QWidget* w : reached) {
      auto* button = qobject_cast<QAbstractButton*>(w);
      if (button) {
        EXPECT_FALSE(button->text().isEmpty() && button->accessibleName().isEmpty()) << describe(w);
      }
    }
  }
  // The action page's rows and its address texts were on the way.
  EXPECT_EQ(actionPage().cellForRow(1)->actionTextView->toPlainText().toStdString(), "https://news.example.org");
}

TEST_F(KeyboardTest, SpaceAndEnterPressTheFocusedButton) {
  auto& defaults = ns::UserDefaults::standardUserDefaults();
  struct Case {
    const char* what;
    std::function<QWidget*()> button;
    Qt::Key key;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"the action tab", [this] { return controller->actionBtn; }, Qt::Key_Space,
       [this] { EXPECT_EQ(visiblePages(), Names{"action"}); }},
      {"the other-settings tab", [this] { return controller->otherBtn; }, Qt::Key_Enter,
       [this] { EXPECT_EQ(visiblePages(), Names{"other"}); }},
      {"the update switch",
       [this] { return controller->otherSettingView()->view()->findChildren<HLMainCustomButton*>().front(); },
       Qt::Key_Space, [&] { EXPECT_NE(defaults.boolForKey(settings::kUpdateSwitchOn), true); }},
      {"the search engine picker", [this] { return controller->otherSettingView()->searchBtn; }, Qt::Key_Return,
       [this] {
         EXPECT_TRUE(controller->presentedPopover() && controller->presentedPopover()->isShown());
         press(Qt::Key_Escape);  // the picker has the keyboard until it closes
       }},
      {"the language tab", [this] { return controller->languageBtn; }, Qt::Key_Return,
       [this] { EXPECT_EQ(visiblePages(), Names{"language"}); }},
      {"the word-translation switch",
       [this] { return controller->coreLanguageSettingView()->worldTranslationSwitchBtn; }, Qt::Key_Enter,
       [&] { EXPECT_EQ(defaults.boolForKey(settings::kTransformWordSwitchOn), false); }},
      {"the help button", [this] { return controller->helpBtn; }, Qt::Key_Space,
       [this] { EXPECT_EQ(visiblePages(), Names{"help"}); }},
  };
  defaults.setBool(true, settings::kUpdateSwitchOn);
  defaults.setBool(true, settings::kTransformWordSwitchOn);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tabTo(c.button());
    // The focus is marked in the focus colour.
    const QImage drawn = QApplication::focusWidget()->grab().toImage();
    EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, 0).rgb(), keyboard_focus::ringColor().rgb());
    press(c.key);
    c.check();
  }
}

TEST_F(KeyboardTest, EveryPickerOpensOnTheChosenValueAndChoosesFromTheKeyboard) {
  auto& defaults = ns::UserDefaults::standardUserDefaults();
  auto stored = [&](const char* key) {
    auto value = defaults.stringForKey(key);
    return value ? value->utf8() : std::string("(none)");
  };
  auto languagePage = [this] { return controller->coreLanguageSettingView(); };
  auto otherPage = [this] { return controller->otherSettingView(); };
  auto showLanguages = [this] { controller->selectedLanguageBtn(); };
  auto showOthers = [this] { controller->selectedOtherBtn(); };
  auto presented = [this] { return controller->presentedViewController(); };
  auto popoverShown = [this] { return controller->presentedPopover() && controller->presentedPopover()->isShown(); };

  // The rows of the picker presented, whatever kind it is.
  auto languages = [presented] {
    auto* picker = dynamic_cast<HLSelectedLanguageViewController*>(presented());
    return picker ? picker->listArray() : std::vector<ns::Ref<HLLanguageModel>>{};
  };
  auto titles = [presented] {
    auto* picker = dynamic_cast<HLSelectedTitleManagerViewController*>(presented());
    return picker ? picker->listArray() : std::vector<std::string>{};
  };
  auto backgrounds = [presented] {
    QList<HLMainCustomButton*> buttons = presented()->view()->findChildren<HLMainCustomButton*>();
    std::sort(buttons.begin(), buttons.end(),
              [](auto* a, auto* b) { return a->property("tag").toInt() < b->property("tag").toInt(); });
    return buttons;
  };

  struct Case {
    const char* what;
    std::function<void()> showPage;
    std::function<QWidget*()> opener;
    std::function<void()> open;  // Enter on the opener unless given
    std::function<int()> rows;
    std::function<void(int row)> store;    // makes the row's value the chosen one
    std::function<void(int row)> applied;  // checks what a click on the row does
    Qt::Key choose;
  };
  auto languageCase = [&](const char* what, std::function<QPushButton*()> opener, const char* valueKey,
                          const char* stringKey, std::function<std::vector<QPushButton*>()> retitled, Qt::Key choose) {
    return Case{what,
                showLanguages,
                opener,
                nullptr,
                [languages] { return static_cast<int>(languages().size()); },
                [=, &defaults](int row) {
                  const auto item = languages()[static_cast<std::size_t>(row)];
                  defaults.setString(item->idText(), valueKey);
                  defaults.setString(item->nameText(), stringKey);
                },
                [=](int row) {
                  const auto item = languages()[static_cast<std::size_t>(row)];
                  EXPECT_EQ(stored(valueKey), item->idText());
                  EXPECT_EQ(stored(stringKey), item->nameText());
                  for (QPushButton* b : retitled()) EXPECT_EQ(b->text().toStdString(), item->nameText());
                },
                choose};
  };
  auto titleCase = [&](const char* what, std::function<QPushButton*()> opener, std::function<void()> open,
                       const char* key, Qt::Key choose) {
    return Case{what,
                showOthers,
                opener,
                open,
                [titles] { return static_cast<int>(titles().size()); },
                [=, &defaults](int row) { defaults.setString(titles()[static_cast<std::size_t>(row)], key); },
                [=](int row) {
                  const std::string title = titles()[static_cast<std::size_t>(row)];
                  EXPECT_EQ(stored(key), title);
                  EXPECT_EQ(opener()->text().toStdString(), title);  // the page shows it
                },
                choose};
  };
  using Settings = HLLanguageSettingsViewController;
  const Case cases[] = {
      languageCase(
          "dictation", [&] { return languagePage()->dictationLanguageBtn; }, settings::kDictationValue,
          settings::kDictationString,
          [&] {
            return std::vector<QPushButton*>{languagePage()->dictationLanguageBtn,
                                             languagePage()->TranslationOriginalLanguageBtn};
          },
          Qt::Key_Return),
      languageCase(
          "translation from", [&] { return languagePage()->TranslationOriginalLanguageBtn; }, settings::kDictationValue,
          settings::kDictationString, [&] { return std::vector<QPushButton*>{languagePage()->dictationLanguageBtn}; },
          Qt::Key_Space),
      languageCase(
          "translation into", [&] { return languagePage()->translationTargetLanguageBtn; },
          settings::kTranslationTargetValue, settings::kTranslationTargetString,
          [&] { return std::vector<QPushButton*>{languagePage()->translationTargetLanguageBtn}; }, Qt::Key_Enter),
      languageCase(
          "word translation from", [&] { return languagePage()->worldTranslationOriginalLanguageBtn; },
          settings::kWordOriginalTranslationValue, settings::kWordOriginalTranslationString,
          [&] { return std::vector<QPushButton*>{languagePage()->worldTranslationOriginalLanguageBtn}; },
          Qt::Key_Return),
      languageCase(
          "word translation into", [&] { return languagePage()->worldTranslationTargetLanguageBtn; },
          settings::kWordTargetTranslationValue, settings::kWordTargetTranslationString,
          [&] { return std::vector<QPushButton*>{languagePage()->worldTranslationTargetLanguageBtn}; }, Qt::Key_Space),
      titleCase(
          "search engine", [&] { return otherPage()->searchBtn; }, nullptr, settings::kSearchEngineString,
          Qt::Key_Return),
      // The language-engine row is not one of the page's rows: its button is pressed where it is.
      titleCase(
          "language engine",
          [&] {
            otherPage()->languageRowCell(4);
            return otherPage()->languageBtn;
          },
          [&] { otherPage()->languageBtn->click(); }, settings::kLanguageEngineString, Qt::Key_Space),
      {"background", [] {}, [this] { return controller->titleColorBtn; }, nullptr,
       [backgrounds] { return static_cast<int>(backgrounds().size()); },
       [&](int row) { defaults.setString("bgImage-" + std::to_string(row + 1), settings::kColorSettingBg); },
       [&](int row) {
         const std::string name = "bgImage-" + std::to_string(row + 1);
         EXPECT_EQ(stored(settings::kColorSettingBg), name);
         EXPECT_EQ(controller->bgImageView->pixmap().toImage(), appkit::imageNamed(name).toImage());
       },
       Qt::Key_Enter},
      // Last: the main window is rebuilt in the language chosen.
      {"interface language", [] {}, [this] { return controller->titleLanguageBtn; }, nullptr,
       [] { return static_cast<int>(std::size(Settings::kRows)); },
       [](int row) { HLChangeLanguage::setUserLanguage(Settings::kRows[row].code); },
       [&](int row) {
         EXPECT_EQ(HLChangeLanguage::userLanguage().value_or(""), Settings::kRows[row].code);
         EXPECT_EQ(languagePage()->viewTitleTF->text().toStdString(),
                   HLChangeLanguage::localizedString("foundation_app_languageSetting_btnTitle"));
       },
       Qt::Key_Return},
  };

  // The row with the keyboard in the picker presented, -1 when the keyboard is elsewhere; and the
  // colour drawn at the top edge of that row.
  auto current = [&]() -> std::pair<int, QColor> {
    QWidget* focus = QApplication::focusWidget();
    if (!popoverShown() || !focus || focus->window() != controller->presentedPopover()->window()) return {-1, {}};
    if (auto* list = qobject_cast<QAbstractItemView*>(focus)) {
      const QRect row = list->visualRect(list->currentIndex());
      // In sight: the row lies inside the visible part of the list.
      if (!list->viewport()->rect().contains(row)) return {-2, {}};
      const QPoint edge = list->viewport()->mapTo(list, QPoint(list->viewport()->width() / 2, row.top()));
      return {list->currentIndex().row(), list->grab().toImage().pixelColor(edge)};
    }
    if (auto* button = dynamic_cast<HLMainCustomButton*>(focus)) {
      const QImage drawn = button->grab().toImage();
      return {button->property("tag").toInt() - 1, drawn.pixelColor(drawn.width() / 2, 0)};
    }
    return {-3, {}};
  };
  const QRgb ring = keyboard_focus::ringColor().rgb();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.showPage();
    QWidget* opener = c.opener();
    auto open = [&] {
      if (!c.open) {
        tabTo(opener);
        return press(Qt::Key_Return);
      }
      c.open();
      dispatch::drainMainQueue();
      QApplication::processEvents();
    };
    // Opened and closed again: the keyboard is back on the opener.
    open();
    ASSERT_TRUE(popoverShown());
    const int rows = c.rows();
    ASSERT_GE(rows, 2);
    press(Qt::Key_Escape);
    EXPECT_FALSE(popoverShown());
    if (opener->isVisible()) EXPECT_EQ(QApplication::focusWidget(), opener);

    // The last row but one is the chosen value: the picker opens on it with the keyboard.
    const int start = rows - 2;
    c.store(start);
    open();
    ASSERT_TRUE(popoverShown());
    auto [row, mark] = current();
    EXPECT_EQ(row, start);
    EXPECT_EQ(mark.rgb(), ring);
    press(Qt::Key_Down);
    std::tie(row, mark) = current();
    EXPECT_EQ(row, start + 1);
    EXPECT_EQ(mark.rgb(), ring);

    // Space or Enter chooses it as a click on it does; the picker closes.
    press(c.choose);
    EXPECT_FALSE(popoverShown());
    c.applied(start + 1);
    if (opener->isVisible()) EXPECT_EQ(QApplication::focusWidget(), opener);
  }
}

TEST_F(KeyboardTest, HomeAndEndGoToTheEndsOfAPickersList) {
  tabTo(controller->coreLanguageSettingView()->translationTargetLanguageBtn);
  press(Qt::Key_Return);
  auto* list = qobject_cast<QAbstractItemView*>(QApplication::focusWidget());
  ASSERT_TRUE(list);
  const int rows = list->model()->rowCount();
  ASSERT_GE(rows, 3);
  press(Qt::Key_End);
  EXPECT_EQ(list->currentIndex().row(), rows - 1);
  EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(list->currentIndex())));
  press(Qt::Key_Up);
  EXPECT_EQ(list->currentIndex().row(), rows - 2);
  press(Qt::Key_Home);
  EXPECT_EQ(list->currentIndex().row(), 0);
  EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(list->currentIndex())));
  press(Qt::Key_Escape);
  EXPECT_FALSE(controller->presentedPopover()->isShown());
}

TEST_F(KeyboardTest, AnActionIsAddedTickedAndDeletedFromTheKeyboard) {
  tabTo(controller->actionBtn);
  press(Qt::Key_Space);
  HLCoreActionSettingView& page = actionPage();

  // Name, Tab to the address type and on to the target, the address, Tab to Add, Enter.
  tabTo(page.actionNameTF);
  type("weather");
  press(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), page.addressBtn);
  tabTo(page.actionDetailTF);
  type("https://weather.example.org");
  press(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), page.addActionBtn);
  press(Qt::Key_Return);
  ASSERT_EQ(storedActions().size(), 3u);
  EXPECT_FALSE(notice());

  // Space ticks the row with the focus; Delete asks, and the notice takes the keyboard.
  ASSERT_EQ(page.content.size(), 3u);
  tabTo(page.cellForRow(3)->view());
  press(Qt::Key_Space);
  EXPECT_TRUE(page.content[2]->selected);
  ASSERT_NO_FATAL_FAILURE(openNoticeFrom(page.deleteBtn, Qt::Key_Space));
  QWidget* noticeWindow = notice()->window();
  EXPECT_EQ(QApplication::focusWidget(), notice()->cancelBtn);  // a notice that deletes starts on Cancel

  // The notice's buttons are both on the Tab round; Cancel keeps the action.
  const std::vector<QWidget*> round = tabRound(noticeWindow);
  for (QWidget* button : {static_cast<QWidget*>(notice()->sureBtn), static_cast<QWidget*>(notice()->cancelBtn)}) {
    EXPECT_NE(std::find(round.begin(), round.end(), button), round.end()) << describe(button);
  }
  tabTo(notice()->cancelBtn);
  press(Qt::Key_Space);
  EXPECT_FALSE(noticeWindow->isVisible());
  EXPECT_EQ(storedActions().size(), 3u);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));  // the keyboard is back in the main window
  EXPECT_EQ(QApplication::focusWidget(), page.deleteBtn);

  // The row stays ticked; ask again, and Enter on OK deletes.
  ASSERT_EQ(page.content.size(), 3u);
  EXPECT_TRUE(page.content[2]->selected);
  ASSERT_NO_FATAL_FAILURE(openNoticeFrom(page.deleteBtn, Qt::Key_Space));
  tabTo(notice()->sureBtn);
  press(Qt::Key_Enter);
  EXPECT_FALSE(notice());
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"news", "mail"}));
  EXPECT_TRUE(QTest::qWaitForWindowActive(window));
}

TEST_F(KeyboardTest, TheDeleteNoticeStartsOnCancelAndEscapeCancelsIt) {
  tabTo(controller->actionBtn);
  press(Qt::Key_Space);
  HLCoreActionSettingView& page = actionPage();
  const std::vector<std::string> both{"news", "mail"};

  // Space on a row, Delete, Escape twice, Space: the keys that once deleted the action.
  tabTo(page.cellForRow(1)->view());
  press(Qt::Key_Space);
  ASSERT_TRUE(page.content[0]->selected);
  ASSERT_NO_FATAL_FAILURE(openNoticeFrom(page.deleteBtn, Qt::Key_Space));
  EXPECT_EQ(QApplication::focusWidget(), notice()->cancelBtn);
  press(Qt::Key_Escape);
  EXPECT_FALSE(notice()->isVisible());
  EXPECT_TRUE(page.deleteArr.empty());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  EXPECT_EQ(QApplication::focusWidget(), page.deleteBtn);
  press(Qt::Key_Escape);  // nothing to cancel: the page stays as it is
  EXPECT_EQ(visiblePages(), Names{"action"});
  EXPECT_EQ(QApplication::focusWidget(), page.deleteBtn);
  ASSERT_NO_FATAL_FAILURE(openNoticeFrom(page.deleteBtn, Qt::Key_Space));  // asks again, on Cancel
  EXPECT_EQ(QApplication::focusWidget(), notice()->cancelBtn);
  press(Qt::Key_Space);
  EXPECT_FALSE(notice()->isVisible());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  EXPECT_EQ(QApplication::focusWidget(), page.deleteBtn);

  EXPECT_EQ(storedNames(), both);  // in the store file
  EXPECT_TRUE(page.content[0]->selected);
}

TEST_F(KeyboardTest, WhenANoticeClosesTheKeyboardGoesBackWhereItWas) {
  tabTo(controller->actionBtn);
  press(Qt::Key_Space);
  HLCoreActionSettingView& page = actionPage();
  auto tickFirst = [&] {
    tabTo(page.cellForRow(1)->view());
    press(Qt::Key_Space);
  };
  auto okWith = [&](Qt::Key key) {
    return [&, key] {
      tabTo(notice()->sureBtn);
      press(key);
    };
  };
  struct Case {
    const char* what;
    std::function<void()> prepare;
    QWidget* opener;
    Qt::Key open;
    std::function<void()> close;
    std::vector<std::string> stored;
    QWidget* focus;  // where the keyboard is after
  };
  const Case cases[] = {
      // Add with empty fields: a notice that only tells.
      {"the notice of an empty entry, Escape",
       [] {},
       page.addActionBtn,
       Qt::Key_Return,
       [&] { press(Qt::Key_Escape); },
       {"news", "mail"},
       page.addActionBtn},
      {"the notice of an empty entry, OK",
       [] {},
       page.addActionBtn,
       Qt::Key_Return,
       okWith(Qt::Key_Space),
       {"news", "mail"},
       page.addActionBtn},
      {"the delete notice, OK",
       tickFirst,
       page.deleteBtn,
       Qt::Key_Space,
       okWith(Qt::Key_Return),
       {"mail"},
       page.deleteBtn},
      // The list is empty and the delete button off: the keyboard stays with the list's buttons.
      {"the delete notice of the last action, OK",
       tickFirst,
       page.deleteBtn,
       Qt::Key_Space,
       okWith(Qt::Key_Enter),
       {},
       page.reverseSelectBtn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    ASSERT_NO_FATAL_FAILURE(openNoticeFrom(c.opener, c.open));
    QPointer<QWidget> noticeWindow = notice()->window();
    c.close();
    EXPECT_TRUE(!noticeWindow || !noticeWindow->isVisible());  // OK drops the notice, Cancel closes it
    EXPECT_EQ(storedNames(), c.stored);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_EQ(QApplication::focusWidget(), c.focus) << describe(QApplication::focusWidget());
  }
  EXPECT_FALSE(page.deleteBtn->isEnabled());
}

TEST_F(KeyboardTest, TheFileDialogCanBeReadAndStartsInTheHome) {
  tabTo(controller->actionBtn);
  press(Qt::Key_Space);
  HLCoreActionSettingView& page = actionPage();
  tabTo(page.fileBtn);
  press(Qt::Key_Space);
  ASSERT_TRUE(page.selectAppBtn->isVisible());
  tabTo(page.selectAppBtn);

  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(dialog);
    seen = true;
    EXPECT_EQ(dialog->directory().absolutePath().toStdString(),
              QDir(QString::fromStdString(home.home())).absolutePath().toStdString());
    // "Look in:", "File name:", "Files of type:": their text stands out from their background.
    int labels = 0;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
      if (!label->isVisibleTo(dialog) || label->text().isEmpty()) continue;
      ++labels;
      EXPECT_GE(drawnContrast(label), 4.5) << label->text().toStdString();
    }
    EXPECT_GE(labels, 3);
    dialog->reject();
  });
  press(Qt::Key_Space);
  EXPECT_TRUE(seen);
  EXPECT_TRUE(page.actionDetailTF->text().isEmpty());  // cancelled: nothing chosen
}
