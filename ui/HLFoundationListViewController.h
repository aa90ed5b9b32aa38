// The menu of the status-bar icon: a five-row list in the icon's popover, from which the user
// opens the about window, the settings, the version window, the help page, or quits.
#pragma once

#include <QLabel>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HLCoreAboutWindowController.h"
#include "HLCoreHelpWindowController.h"
#include "HLCoreVersionWindowController.h"
#include "appkit/nib.h"
#include "foundation/notification_center.h"

// One row's view, loaded from "HLFoundationListCell".
class HLFoundationListCell : public appkit::ViewController {
 public:
  HLFoundationListCell() : appkit::ViewController("HLFoundationListCell") { outlet("titleLab", &titleLab); }
  QLabel* titleLab = nullptr;

 protected:
  void viewDidLoad() override;
};

// Draws a row's selection as a filled, outlined rectangle inset by one point, when the list
// shows selections at all (this list does not).
class HLFoundationTableRowView : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class HLFoundationListViewController : public appkit::ViewController {
 public:
  HLFoundationListViewController();
  ~HLFoundationListViewController() override;

  QTableWidget* listTableview = nullptr;
  std::vector<std::string> dataArray;
  std::unique_ptr<HLCoreAboutWindowController> aboutwindow;
  std::unique_ptr<HLCoreVersionWindowController> versionwindow;
  std::unique_ptr<HLCoreHelpWindowController> helpwindow;
  // The product-update request the version window is handed (the application binds it to its
  // service); without one the window asks nothing.
  HLCoreVersionWindowController::VersionRequest getVersionData;

  void getData();
  // "HLChangeLanguageChange": the rows take the titles of the new language.
  void languageChange(const ns::Notification& notification);
  int numberOfRowsInTableView() const { return static_cast<int>(dataArray.size()); }
  // A click on a row: runs the row's effect, then closes; no row stays selected.
  bool shouldSelectRow(int row);
  void showCoreAboutWindow();
  void showCoreVersionWindow();
  void showCoreHelpWindow();
  void close();

  // How row 4 ends the application (its normal end, exit status 0); tests replace it.
  std::function<void()> quit;

 protected:
  void viewDidLoad() override;

 private:
  void initialize();
  std::vector<std::unique_ptr<HLFoundationListCell>> cells_;
};
