// The action page of the main window: the user binds a phrase (the action's name) to a web
// address, an application or a file, sees the stored actions in a list, ticks them and deletes
// the ticked ones after a confirmation. The actions are HLActionModel rows of the local store;
// this page is their only writer.
//
// The page sets itself up (texts, looks, the chosen type back to web address, the list reloaded
// from the store, fonts for the interface language) each time it is shown and when it is
// reloaded; drawing changes nothing.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ActionTargets.h"
#include "HLActionModel.h"
#include "HLCoreActionCell.h"
#include "HLCoreActionHeaderCell.h"
#include "HLCoreDeleteTipsWindowController.h"
#include "appkit/nib.h"
#include "foundation/notification_center.h"
#include "foundation/struct_values.h"

class HLCoreActionSettingView : public appkit::ViewController {
 public:
  HLCoreActionSettingView();
  ~HLCoreActionSettingView() override;

  // ---- Outlets --------------------------------------------------------------------------------
  QLabel* viewTitleTF = nullptr;
  QLabel* viewDetailTF = nullptr;
  QWidget* actionBgView = nullptr;
  QWidget* actionListBgView = nullptr;
  QLabel* actionNameStringTF = nullptr;
  QLineEdit* actionNameTF = nullptr;
  QLabel* actionDetailStringTF = nullptr;
  QLabel* actionTypeStringTF = nullptr;
  QPushButton* addressBtn = nullptr;
  QPushButton* applicationBtn = nullptr;
  QPushButton* fileBtn = nullptr;
  QPushButton* allSelectBtn = nullptr;
  QPushButton* reverseSelectBtn = nullptr;
  QPushButton* deleteBtn = nullptr;
  QLabel* noActionTipsTF = nullptr;
  QLabel* actionListNameTF = nullptr;
  QTableWidget* actionTableView = nullptr;
  QPushButton* addActionBtn = nullptr;
  QPushButton* selectAppBtn = nullptr;
  QLineEdit* actionDetailTF = nullptr;

  // ---- State ----------------------------------------------------------------------------------
  // 0 web address, 1 application, 2 file.
  long long actionType = HLActionModel::TypeURL;
  // The list shown, in store order.
  std::vector<ns::Ref<HLActionModel>> content;
  // The pending deletion, built by the delete button: the actions that stay and those to delete.
  // Only the delete confirmation's OK deletes them; Cancel or any other notice clears them.
  std::vector<ns::Ref<HLActionModel>> dataArr;
  std::vector<ns::Ref<HLActionModel>> deleteArr;
  // The notice window currently held.
  std::unique_ptr<HLCoreDeleteTipsWindowController> coreDeleteTipsWindowController;

  // ---- Entry points ---------------------------------------------------------------------------
  // Sets the page up again (after the interface language changed, or when the owner wants the
  // page fresh): texts, looks, type, list, fonts.
  void reloadActionView();
  // Reloads the list from the store (the delete button's look is left as it is).
  void reloadData();

  // ---- Actions of the interface file ----------------------------------------------------------
  void addressBtnClick(QWidget* sender = nullptr);
  void applicationBtnClick(QWidget* sender = nullptr);
  void fileBtnClick(QWidget* sender = nullptr);
  void selectAppBtnClick(QWidget* sender = nullptr);
  void addActionBtnClick(QWidget* sender = nullptr);
  void addActionBtnCancel(QWidget* sender = nullptr);
  void allSelectBtnClick(QWidget* sender = nullptr);
  void reverseBtnClick(QWidget* sender = nullptr);
  void deleteActionBtnClick(QWidget* sender = nullptr);
  // The title colours the three list buttons return to (white), 0.2 s after their click.
  void allSelectBtnCancel(QWidget* sender = nullptr);
  void reverseSelectBtnCancel(QWidget* sender = nullptr);
  void deleteBtnCancel(QWidget* sender = nullptr);

  // ---- Text delegates -------------------------------------------------------------------------
  // A change typed in the name field: the field keeps its text trimmed of special characters at
  // both ends.
  void controlTextDidChange(const ns::Notification& notification);
  // Every change is allowed.
  bool textViewShouldChangeTextInRange(QPlainTextEdit* textView, ns::Range affectedCharRange,
                                       const QString& replacementString);
  void textViewDidChangeSelection(const ns::Notification& notification);

  // ---- Table ----------------------------------------------------------------------------------
  int numberOfRowsInTableView() const { return static_cast<int>(content.size()) + 1; }
  int heightOfRow(int row) const { return row == 0 ? 30 : 80; }
  // A click on row `row`: row r ≥ 1 toggles the tick of content[r − 1]. Never selects.
  bool shouldSelectRow(int row);
  // The view of a row (row 0 the header); nullptr beyond the list.
  QWidget* viewForRow(int row) const;
  HLCoreActionCell* cellForRow(int row) const;

  // ---- Bookmarks of file actions --------------------------------------------------------------
  // The path record of an existing file; nullptr (logged) when there is none.
  static ns::Ref<ns::Data> bookmarkFromURL(const ns::URL& url);
  // The file URL of a path record; nullptr when the data is not one.
  static ns::Ref<ns::URL> urlFromBookmark(const ns::Data& bookmark);

  // ---- Name trimming --------------------------------------------------------------------------
  // The characters that cannot stand at either end of a name.
  static const std::u16string& specialCharacters();
  static QString trimmedName(const QString& name);

  // ---- The choosers (tests replace them) ------------------------------------------------------
  // Picks an application among the entries of the applications folder; the entry's id.
  std::function<std::optional<std::string>(const std::vector<action_targets::ApplicationEntry>&)> chooseApplication;
  // Picks a file or a folder; its absolute path.
  std::function<std::optional<std::string>()> chooseFile;

 protected:
  void viewDidLoad() override;

 private:
  void setUp();
  void initialize();
  void dataSource();
  void applyFonts();
  void reloadTable();
  void chooseType(long long type, QPushButton* pressed);
  void addAction();
  // A notice whose OK only closes it; showing it drops any pending deletion.
  void showTipsViewWithText(const std::string& text);
  // The delete confirmation: OK deletes the pending actions.
  void showDeleteConfirmation(const std::string& text);
  HLCoreDeleteTipsWindowController& openNotice(const std::string& text);
  void confirmDeletion(std::uint64_t notice);
  bool deleteWithModel(const HLActionModel& action);
  // From the main queue, after the event that asked for it: closes and drops the notice with
  // serial number `notice` if it is still the one held, then runs `then`.
  void closeNoticeLater(std::uint64_t notice, std::function<void()> then = nullptr);
  void clearPendingDeletion();
  // Gives the keyboard back to the page's window, on the control where it was when the notice
  // opened (or the closest one that still takes it).
  void returnKeyboard();
  void setBtnTitleColor(const QColor& color, QPushButton* btn);
  // Runs `reset` `milliseconds` from now, unless the page or the button is gone by then.
  void resetTitleColorLater(QPushButton* btn, int milliseconds, void (HLCoreActionSettingView::*reset)(QWidget*));

  // The application chosen with the browse button: the target field shows its name, an action
  // stores its id. Any other text in the field drops the choice.
  struct ChosenApplication {
    std::string id;
    QString name;
  } chosenApplication_;

  std::unique_ptr<HLCoreActionHeaderCell> headerCell_;
  std::vector<std::unique_ptr<HLCoreActionCell>> actionCells_;
  std::uint64_t noticeSerial_ = 0;    // serial number of the notice held
  QPointer<QWidget> keyboardOpener_;  // where the keyboard was in the page's window when it opened
  // Event hooks and the context of every signal connection: gone with the page.
  std::unique_ptr<QObject> showWatcher_;
  std::unique_ptr<QObject> rowClickFilter_;
  std::unique_ptr<QObject> context_;
  // Lets delayed work find out whether the page still exists.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
