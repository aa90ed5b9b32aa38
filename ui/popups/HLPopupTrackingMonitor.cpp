/*
 * Keeps one process-wide list of handlers, each under a fresh id, and calls every one of them when
 * a tracking view reports the pointer entering or leaving it. addMonitor appends an entry and
 * returns a Token holding its id. The Token erases that entry when it is removed, assigned over or
 * destroyed.
 */
#include "HLPopupTrackingMonitor.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "foundation/log.h"

namespace {

struct Entry {
  std::uint64_t id;
  HLPopupTrackingMonitor::Handler handler;
};

// A function-local static, so the list exists on first use whatever the order of static
// initialisation.
std::vector<Entry>& monitors() {
  static std::vector<Entry> list;
  return list;
}

// Starts at 1 because a Token id of 0 means "no monitor"; each call to addMonitor takes the next
// value.
std::uint64_t nextId = 1;

bool installed(std::uint64_t id) {
  const auto& list = monitors();
  return std::any_of(list.begin(), list.end(), [id](const Entry& e) { return e.id == id; });
}

}  // namespace

HLPopupTrackingMonitor::Token& HLPopupTrackingMonitor::Token::operator=(Token&& other) noexcept {
  if (this != &other) {
    // Drops the monitor this token held before taking the other's, so the old entry is not left in
    // the list without an owner.
    remove();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void HLPopupTrackingMonitor::Token::remove() {
  if (id_ == 0) return;
  auto& list = monitors();
  list.erase(std::remove_if(list.begin(), list.end(), [this](const Entry& e) { return e.id == id_; }), list.end());
  id_ = 0;
}

HLPopupTrackingMonitor::Token HLPopupTrackingMonitor::addMonitor(Handler handler) {
  const std::uint64_t id = nextId++;
  monitors().push_back({id, std::move(handler)});
  return Token(id);
}

std::size_t HLPopupTrackingMonitor::monitorCount() { return monitors().size(); }

void HLPopupTrackingMonitor::post(bool entered) {
  // Handlers may close pop-ups and so remove monitors: work on a copy, skip the removed ones.
  const std::vector<Entry> snapshot = monitors();
  for (const Entry& e : snapshot) {
    if (installed(e.id)) e.handler(entered);
  }
}

HLPopupTrackingView::HLPopupTrackingView(QWidget* parent, std::string logLine)
    : QWidget(parent), logLine_(std::move(logLine)) {}

void HLPopupTrackingView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!inWindow_) {
    inWindow_ = true;
    ns::systemLog(logLine_);
  }
}

void HLPopupTrackingView::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  HLPopupTrackingMonitor::postEntered();
}

void HLPopupTrackingView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  HLPopupTrackingMonitor::postExited();
}
