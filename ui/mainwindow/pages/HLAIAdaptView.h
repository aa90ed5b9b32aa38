// The main window's page of adapted applications: the applications of the applications folder
// with their icons and names, and a sentence stating how many there are. Its button re-reads the
// folder and opens a message window with the count. It lists exactly the applications the voice
// assistant knows by name, by the names it knows them by (action_targets::
// applicationEntriesInListingOrder): no entry that is hidden from lists, no link, no sub-folder.
#pragma once

#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <memory>
#include <string>
#include <vector>

#include "ActionTargets.h"
#include "HLAppAdaptWindowController.h"
#include "HLPopoverPresenter.h"

// One row of the page, loaded from "HLAIAdaptCell".
class HLAIAdaptCell : public appkit::ViewController {
 public:
  HLAIAdaptCell();
  QLabel* appIconImgView = nullptr;
  QLabel* appNameTF = nullptr;

 protected:
  void viewDidLoad() override;
};

class HLAIAdaptView : public appkit::ViewController {
 public:
  HLAIAdaptView();
  ~HLAIAdaptView() override;

  // The folder's applications, in the order the file system returns them.
  std::vector<action_targets::ApplicationEntry> dataArray;
  QLabel* viewTitleTF = nullptr;
  QLabel* viewDetailTitleTF = nullptr;
  QPushButton* updateBtn = nullptr;
  std::unique_ptr<HLAppAdaptWindowController> numWindow;
  QLabel* appNumberTF = nullptr;
  QTableWidget* appListTableView = nullptr;
  QWidget* adaptScro = nullptr;

  // Presents the page's pickers; held weakly (the presenter outlives its pages).
  HLPopoverPresenter* target() const { return target_; }
  void setTarget(HLPopoverPresenter* target) { target_ = target; }

  // Re-reads the folder, reloads the table and the count sentence. Runs when the page is shown.
  void getData();
  // The button's action: re-reads the folder and opens the message window with the count.
  void adaptAppNumberClick(QWidget* sender);
  int numberOfRowsInTableView() const { return static_cast<int>(dataArray.size()); }
  static constexpr int heightOfRow() { return 50; }

  // The icon a row shows: the entry's Icon (a file, or a name in the icon theme), or a
  // placeholder.
  static QIcon appIcon(const action_targets::ApplicationEntry& entry);

  // The count sentence for `n` in `language`, as rich text with the count in its colour. The
  // title and unit are plain text; `countStart`/`countLength` give the count's place in the
  // plain sentence.
  struct CountSentence {
    QString plain;
    int countStart = 0;
    int countLength = 0;
    QString richText() const;
  };
  static CountSentence countSentence(const std::string& language, long n, const QString& title, const QString& unit);

 protected:
  void viewDidLoad() override;

 private:
  void initialize();
  HLPopoverPresenter* target_ = nullptr;
  std::vector<std::unique_ptr<HLAIAdaptCell>> cells_;
  std::unique_ptr<QObject> showWatcher_;
};
