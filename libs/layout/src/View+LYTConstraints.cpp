/*
 * Keeps a builder key and the set of installed constraints for each view, in one process-wide map
 * keyed by view address and guarded by a mutex. Every public call locks, then finds the view
 * through stateFor, which also sweeps out entries whose views have expired. Holders of discarded
 * values are declared before the lock, so they are destroyed only after the mutex is released.
 */
#include "View+LYTConstraints.h"

#include <map>
#include <mutex>

#include "LYTViewConstraint.h"

namespace {

// What the builder keeps per view, beside the view itself. Entries of views that are gone are
// dropped the next time the table is touched.
struct ViewState {
  std::weak_ptr<layout::View> view;
  std::unordered_set<std::shared_ptr<LYTViewConstraint>> installed;
  LYTObject key;
};

std::mutex tableMutex;
// A function-local static, so the map is built on first use.
std::map<const layout::View*, ViewState>& table() {
  static std::map<const layout::View*, ViewState> states;
  return states;
}

// Caller holds tableMutex. Dropped entries are handed back so they are destroyed unlocked.
ViewState& stateFor(const std::shared_ptr<layout::View>& view, std::vector<ViewState>& dropped) {
  auto& states = table();
  for (auto it = states.begin(); it != states.end();) {
    if (it->second.view.expired() && it->first != view.get()) {
      dropped.push_back(std::move(it->second));
      it = states.erase(it);
    } else {
      ++it;
    }
  }
  ViewState& state = states[view.get()];
  // Also true for a fresh entry, whose weak pointer is empty; that case drops an empty state.
  if (state.view.lock() != view) {  // a new view at the address of one that is gone
    dropped.push_back(std::move(state));
    state = ViewState{};
    state.view = view;
  }
  return state;
}

}  // namespace

std::unordered_set<std::shared_ptr<LYTViewConstraint>> lyt_installedConstraints(
    const std::shared_ptr<layout::View>& view) {
  if (!view) return {};
  std::vector<ViewState> dropped;
  std::lock_guard lock(tableMutex);
  // Returns a copy, so callers can iterate it without holding the lock.
  return stateFor(view, dropped).installed;
}

void lyt_addInstalledConstraint(const std::shared_ptr<layout::View>& view,
                                std::shared_ptr<LYTViewConstraint> constraint) {
  if (!view) return;
  std::vector<ViewState> dropped;
  std::lock_guard lock(tableMutex);
  stateFor(view, dropped).installed.insert(std::move(constraint));
}

void lyt_removeInstalledConstraint(const std::shared_ptr<layout::View>& view, const LYTViewConstraint* constraint) {
  if (!view) return;
  std::vector<ViewState> dropped;
  std::shared_ptr<LYTViewConstraint> removed;  // released after the lock
  std::lock_guard lock(tableMutex);
  auto& installed = stateFor(view, dropped).installed;
  // Matches by raw pointer; a constraint not in the set leaves the set unchanged.
  for (auto it = installed.begin(); it != installed.end(); ++it) {
    if (it->get() == constraint) {
      removed = *it;
      installed.erase(it);
      break;
    }
  }
}

std::shared_ptr<layout::View> lyt_closestCommonSuperview(const std::shared_ptr<layout::View>& view,
                                                         const std::shared_ptr<layout::View>& other) {
  if (!view || !other) return nullptr;
  // Views count as their own ancestors. The ancestors of other are tried nearest first, each
  // against the whole chain of view, so the first match is the closest shared one. Cost is the
  // product of the two depths.
  for (auto outer = other; outer; outer = outer->superview()) {
    for (auto inner = view; inner; inner = inner->superview()) {
      if (inner == outer) return inner;
    }
  }
  return nullptr;
}

LYTObject lyt_key(const std::shared_ptr<layout::View>& view) {
  if (!view) return {};
  std::vector<ViewState> dropped;
  std::lock_guard lock(tableMutex);
  return stateFor(view, dropped).key;
}

void setLyt_key(const std::shared_ptr<layout::View>& view, LYTObject key) {
  if (!view) return;
  std::vector<ViewState> dropped;
  LYTObject old;
  std::lock_guard lock(tableMutex);
  LYTObject& slot = stateFor(view, dropped).key;
  // The previous key moves into old, which is declared before the lock, so it is destroyed only
  // after unlocking.
  old = std::move(slot);
  slot = std::move(key);
}
