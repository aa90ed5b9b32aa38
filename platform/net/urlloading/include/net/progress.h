// Progress of a piece of work: unit counts, the fraction done, and cancel/pause/resume requests
// forwarded to handlers. Thread-safe; handlers run on the thread that makes the request.
#pragma once

#include <functional>
#include "foundation/guarded.h"
#include "foundation/values.h"

namespace net {

class Progress : public ns::Object {
  NS_OBJECT_DECL(Progress)
 public:
  // A progress with no parent and the given total (-1: unknown).
  static ns::Ref<Progress> discreteProgressWithTotalUnitCount(long long total);

  long long totalUnitCount() const;
  void setTotalUnitCount(long long v);
  long long completedUnitCount() const;
  void setCompletedUnitCount(long long v);
  // completed / total, 0 when the total is unknown or 0.
  double fractionCompleted() const;

  bool isCancellable() const;
  void setCancellable(bool v);
  bool isPausable() const;
  void setPausable(bool v);
  bool isCancelled() const;
  bool isPaused() const;
  void setCancellationHandler(std::function<void()> h);
  void setPausingHandler(std::function<void()> h);
  void setResumingHandler(std::function<void()> h);
  void cancel();
  void pause();
  void resume();

  std::string description() const override;

 private:
  struct State {
    long long total = -1;
    long long completed = 0;
    bool cancellable = true, pausable = false, cancelled = false, paused = false;
    std::function<void()> onCancel, onPause, onResume;
  };
  ns::Guarded<State> state_;
};

}  // namespace net
