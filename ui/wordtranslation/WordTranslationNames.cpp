/*
 * Shared helpers: a one-time registration of the custom button classes with the interface loader,
 * and placing a view's widget as the whole content of a window.
 */
#include "WordTranslationNames.h"

#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>

#include <mutex>

#include "HLCoreCustomButton.h"
#include "HLCustomButton.h"
#include "appkit/nib.h"

namespace wordtranslation {

void registerViewClasses() {
  static std::once_flag once;
  // call_once registers the classes once, however many windows are made, even when called from
  // several threads.
  std::call_once(once, [] {
    HLCustomButton::registerViewClass();
    appkit::registerViewClass<HLCoreCustomButton>("HLCoreCustomButton");
  });
}

void fillWindow(QWidget* window, QWidget* content) {
  content->setAutoFillBackground(true);
  QPalette palette = content->palette();
  palette.setColor(QPalette::Window, Qt::white);
  content->setPalette(palette);
  // The layout is parented to the window, which installs it there; adding the content reparents it
  // to the window. Zero margins make it fill the window.
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content);
}

}  // namespace wordtranslation
