/*
 * Tracks how many units of work are done and whether the work has been cancelled or paused, and
 * registers the type under the NSProgress class name. Every getter and setter goes through state_,
 * which holds a single State record. The fraction and the description read total and completed in
 * one access, so they see a consistent pair. Cancel, pause and resume each change their flag only
 * when the State allows it, then call the matching handler taken from the same record.
 */
#include "net/progress.h"

namespace net {

const ns::Class& Progress::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<Progress>("NSProgress", &ns::Object::classObject()).build();
  return cls;
}

ns::Ref<Progress> Progress::discreteProgressWithTotalUnitCount(long long total) {
  auto p = std::make_shared<Progress>();
  p->setTotalUnitCount(total);
  return p;
}

long long Progress::totalUnitCount() const { return state_.get(&State::total); }
void Progress::setTotalUnitCount(long long v) { state_.set(&State::total, v); }
long long Progress::completedUnitCount() const { return state_.get(&State::completed); }
void Progress::setCompletedUnitCount(long long v) { state_.set(&State::completed, v); }
// A total of zero or less gives 0.0 instead of dividing. For example, completed 3 of total 4 gives
// 0.75, and completed 5 of total 0 gives 0.0.
double Progress::fractionCompleted() const {
  return state_.with([](const State& s) {
    return s.total > 0 ? static_cast<double>(s.completed) / static_cast<double>(s.total) : 0.0;
  });
}
bool Progress::isCancellable() const { return state_.get(&State::cancellable); }
void Progress::setCancellable(bool v) { state_.set(&State::cancellable, v); }
bool Progress::isPausable() const { return state_.get(&State::pausable); }
void Progress::setPausable(bool v) { state_.set(&State::pausable, v); }
bool Progress::isCancelled() const { return state_.get(&State::cancelled); }
bool Progress::isPaused() const { return state_.get(&State::paused); }
void Progress::setCancellationHandler(std::function<void()> h) { state_.set(&State::onCancel, std::move(h)); }
void Progress::setPausingHandler(std::function<void()> h) { state_.set(&State::onPause, std::move(h)); }
void Progress::setResumingHandler(std::function<void()> h) { state_.set(&State::onResume, std::move(h)); }

// Each request changes the state under the lock and runs its handler outside it.
void Progress::cancel() {
  auto handler = state_.with([](State& s) -> std::function<void()> {
    // A second cancel, or a cancel on a progress not marked cancellable, changes nothing and runs
    // no handler. Since nothing here clears cancelled, onCancel runs at most once.
    if (!s.cancellable || s.cancelled) return nullptr;
    s.cancelled = true;
    return s.onCancel;
  });
  if (handler) handler();
}
void Progress::pause() {
  auto handler = state_.with([](State& s) -> std::function<void()> {
    if (!s.pausable || s.paused) return nullptr;
    s.paused = true;
    return s.onPause;
  });
  if (handler) handler();
}
void Progress::resume() {
  auto handler = state_.with([](State& s) -> std::function<void()> {
    // Resume checks no pausable flag because it only undoes a pause. A progress that was never
    // paused returns without calling onResume.
    if (!s.paused) return nullptr;
    s.paused = false;
    return s.onResume;
  });
  if (handler) handler();
}

// Uses the same zero-total rule as fractionCompleted. std::to_string prints the fraction with six
// decimals, so a half-done progress shows 0.500000.
std::string Progress::description() const {
  return state_.with([](const State& s) {
    return "<NSProgress> Fraction completed: " +
           std::to_string(s.total > 0 ? double(s.completed) / double(s.total) : 0.0) +
           " / Completed: " + std::to_string(s.completed) + " of " + std::to_string(s.total);
  });
}

}  // namespace net
