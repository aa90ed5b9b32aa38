/*
 * Paints a plain white background and turns each tab action into a call of the optional stored
 * callback with that tab's ModuleType, ignoring the sender.
 */
#include "HLMainHeaderCustomView.h"

#include <QPaintEvent>
#include <QPainter>
#include <mutex>

#include "appkit/nib.h"

HLMainHeaderCustomView::HLMainHeaderCustomView(QWidget* parent) : QWidget(parent) {}

void HLMainHeaderCustomView::registerViewClass() {
  static std::once_flag once;
  // Registration runs at most once however often this is called.
  std::call_once(once, [] { appkit::registerViewClass<HLMainHeaderCustomView>("HLMainHeaderCustomView"); });
}

void HLMainHeaderCustomView::appBtnClick(QWidget*) { report(app); }
void HLMainHeaderCustomView::languageBtnClick(QWidget*) { report(language); }
void HLMainHeaderCustomView::actionBtnClick(QWidget*) { report(action); }
void HLMainHeaderCustomView::otherBtnClick(QWidget*) { report(other); }

void HLMainHeaderCustomView::report(long type) {
  // With no callback set, a tab click does nothing.
  if (moduleTypeBlock_) moduleTypeBlock_(type);
}

void HLMainHeaderCustomView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.fillRect(event->rect(), Qt::white);
}
