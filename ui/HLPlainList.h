// A table shown as a plain list: one column across the whole width, no headers, grid, focus ring,
// selection look or editing, and no horizontal scroll bar. The list itself takes no focus: Tab
// goes through the controls in its rows one by one, then on past the list (a picker's list takes
// it as a whole, see keyboard_focus::makeChoosable). Each list adds what is its own (row heights,
// delegates, colours, vertical scrolling).
#pragma once

#include <QAbstractItemView>
#include <QHeaderView>
#include <QTableWidget>

inline void setUpPlainList(QTableWidget* table) {
  table->setColumnCount(1);
  table->horizontalHeader()->hide();
  table->horizontalHeader()->setStretchLastSection(true);
  table->verticalHeader()->hide();
  table->setShowGrid(false);
  table->setFocusPolicy(Qt::NoFocus);
  table->setTabKeyNavigation(false);
  table->setSelectionMode(QAbstractItemView::NoSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// The list's own layer, black at half opacity: it shows wherever the rows leave the list bare.
inline void setHalfBlackLayer(QTableWidget* table) {
  table->setStyleSheet("QTableWidget { background-color: rgba(0, 0, 0, 128); border: none; }");
}
