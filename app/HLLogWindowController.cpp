/*
 * Replaces the log window's text with the whole log file, but only when the log holds text.
 */
#include "HLLogWindowController.h"

#include "HLCoreLogManager.h"

void HLLogWindowController::reloadWithText(const std::string&) {
  window();
  auto log = HLCoreLogManager::getLog();
  if (!log || log->empty()) return;
  logtextView->setPlainText(QString::fromStdString(*log));
}
