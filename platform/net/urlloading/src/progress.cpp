#include "net/progress.h"

namespace net {

const ns::Class& Progress::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<Progress>("NSProgress", &ns::Object::classObject()).build();
  return cls;
}

ns::Ref<Progress> Progress::discreteProgressWithTotalUnitCount(long long total) {
  auto p = std::make_shared<Progress>();
  p->total_ = total;
  return p;
}

long long Progress::totalUnitCount() const {
  std::lock_guard l(mutex_);
  return total_;
}
void Progress::setTotalUnitCount(long long v) {
  std::lock_guard l(mutex_);
  total_ = v;
}
long long Progress::completedUnitCount() const {
  std::lock_guard l(mutex_);
  return completed_;
}
void Progress::setCompletedUnitCount(long long v) {
  std::lock_guard l(mutex_);
  completed_ = v;
}
double Progress::fractionCompleted() const {
  std::lock_guard l(mutex_);
  return total_ > 0 ? static_cast<double>(completed_) / static_cast<double>(total_) : 0.0;
}
bool Progress::isCancellable() const {
  std::lock_guard l(mutex_);
  return cancellable_;
}
void Progress::setCancellable(bool v) {
  std::lock_guard l(mutex_);
  cancellable_ = v;
}
bool Progress::isPausable() const {
  std::lock_guard l(mutex_);
  return pausable_;
}
void Progress::setPausable(bool v) {
  std::lock_guard l(mutex_);
  pausable_ = v;
}
bool Progress::isCancelled() const {
  std::lock_guard l(mutex_);
  return cancelled_;
}
bool Progress::isPaused() const {
  std::lock_guard l(mutex_);
  return paused_;
}
void Progress::setCancellationHandler(std::function<void()> h) {
  std::lock_guard l(mutex_);
  onCancel_ = std::move(h);
}
void Progress::setPausingHandler(std::function<void()> h) {
  std::lock_guard l(mutex_);
  onPause_ = std::move(h);
}
void Progress::setResumingHandler(std::function<void()> h) {
  std::lock_guard l(mutex_);
  onResume_ = std::move(h);
}

void Progress::cancel() {
  std::function<void()> h;
  {
    std::lock_guard l(mutex_);
    if (!cancellable_ || cancelled_) return;
    cancelled_ = true;
    h = onCancel_;
  }
  if (h) h();
}
void Progress::pause() {
  std::function<void()> h;
  {
    std::lock_guard l(mutex_);
    if (!pausable_ || paused_) return;
    paused_ = true;
    h = onPause_;
  }
  if (h) h();
}
void Progress::resume() {
  std::function<void()> h;
  {
    std::lock_guard l(mutex_);
    if (!paused_) return;
    paused_ = false;
    h = onResume_;
  }
  if (h) h();
}

std::string Progress::description() const {
  std::lock_guard l(mutex_);
  return "<NSProgress> Fraction completed: " + std::to_string(total_ > 0 ? double(completed_) / double(total_) : 0.0) +
         " / Completed: " + std::to_string(completed_) + " of " + std::to_string(total_);
}

}  // namespace net
