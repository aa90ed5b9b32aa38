#include "audio/capture.h"

#include <algorithm>

namespace audio {

namespace {

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

CaptureSource::~CaptureSource() = default;

CaptureHub::CaptureHub(Factory factory) : factory_(std::move(factory)) {}

CaptureHub::~CaptureHub() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return state_ == State::idle || state_ == State::running; });
  for (auto& reader : readers_) reader->removed = true;
  readers_.clear();
  if (state_ != State::running) return;
  state_ = State::stopping;
  lock.unlock();
  source_->stop();
}

bool CaptureHub::onDeliveryThread() const { return delivering_ && deliveryThread_ == std::this_thread::get_id(); }

CaptureHub::Token CaptureHub::subscribe(Sink sink, std::string* error) { return add(std::move(sink), error, false); }

CaptureHub::Token CaptureHub::subscribeFromStart(Sink sink, std::string* error) {
  return add(std::move(sink), error, true);
}

CaptureHub::Token CaptureHub::add(Sink sink, std::string* error, bool fromStart) {
  if (!sink) {
    setError(error, "audio capture: no sink given");
    return 0;
  }
  std::unique_lock lock(mutex_);
  if (onDeliveryThread()) {
    // The source is delivering, so it runs, unless it is being stopped: it cannot be started
    // again or waited for from its own capture thread.
    if (state_ == State::stopping || state_ == State::idle) {
      setError(error, "audio capture: the source is stopping");
      return 0;
    }
    const Token token = nextToken_++;
    auto reader = std::make_shared<Reader>(token, std::move(sink));
    readers_.push_back(reader);
    if (fromStart && startBacklogComplete_ && !startBacklog_.empty()) {
      // The delivery under way is in the backlog already and no other can start before it ends.
      const std::vector<std::uint8_t> backlog = startBacklog_;
      lock.unlock();
      reader->sink(backlog);
    }
    return token;
  }
  // A reader that asks for the backlog waits for a delivery under way to end: the backlog then
  // holds every byte delivered, and the next delivery waits until it has been handed over.
  auto settled = [&] {
    if (state_ != State::idle && state_ != State::running) return false;
    return !(fromStart && state_ == State::running && delivering_);
  };
  changed_.wait(lock, settled);
  const Token token = nextToken_++;
  // Added before the source starts, so the first bytes captured reach it.
  auto reader = std::make_shared<Reader>(token, std::move(sink));
  readers_.push_back(reader);
  if (state_ == State::running) {
    if (!fromStart || !startBacklogComplete_ || startBacklog_.empty()) return token;
    const std::vector<std::uint8_t> backlog = startBacklog_;
    delivering_ = true;
    handingOver_ = true;
    ++delivery_;
    deliveryThread_ = std::this_thread::get_id();
    lock.unlock();
    reader->sink(backlog);
    lock.lock();
    delivering_ = false;
    handingOver_ = false;
    deliveryThread_ = {};
    changed_.notify_all();
    if (stopAfterHandOver_) {
      stopAfterHandOver_ = false;
      if (readers_.empty()) stopSource(lock);
    }
    return token;
  }

  startBacklog_.clear();
  startBacklogComplete_ = true;
  state_ = State::starting;
  const bool haveSource = source_ != nullptr;
  lock.unlock();
  std::unique_ptr<CaptureSource> made;
  if (!haveSource && factory_) made = factory_();
  lock.lock();
  if (made) source_ = std::move(made);
  CaptureSource* source = source_.get();
  lock.unlock();

  std::string reason;
  bool started = false;
  if (!source) {
    reason = "audio capture: no capture source is available";
  } else {
    started = source->start([this](std::span<const std::uint8_t> pcm) { deliver(pcm); }, &reason);
    if (!started && reason.empty()) reason = "audio capture: the " + source->backendName() + " source did not start";
  }

  lock.lock();
  if (started) {
    state_ = State::running;
  } else {
    state_ = State::idle;
    std::erase_if(readers_, [&](const std::shared_ptr<Reader>& r) { return r->token == token; });
    setError(error, std::move(reason));
  }
  changed_.notify_all();
  return started ? token : 0;
}

void CaptureHub::unsubscribe(Token token) {
  std::unique_lock lock(mutex_);
  auto it = std::find_if(readers_.begin(), readers_.end(),
                         [&](const std::shared_ptr<Reader>& r) { return r->token == token; });
  if (it == readers_.end()) return;
  (*it)->removed = true;
  readers_.erase(it);
  const bool inSink = onDeliveryThread();
  if (!inSink && delivering_) {
    // A delivery under way may have been about to call this reader: wait until it is over.
    const std::uint64_t current = delivery_;
    changed_.wait(lock, [&] { return !delivering_ || delivery_ != current; });
  }
  if (!readers_.empty()) return;
  if (inSink && handingOver_) {
    // The source's next delivery waits for this hand-over to end: stopping the source here would
    // wait for that delivery. The hand-over stops it when it ends.
    stopAfterHandOver_ = true;
    return;
  }
  stopSource(lock);
}

void CaptureHub::stopSource(std::unique_lock<std::mutex>& lock) {
  if (state_ != State::running) return;
  state_ = State::stopping;
  CaptureSource* source = source_.get();
  lock.unlock();
  source->stop();
  lock.lock();
  state_ = State::idle;
  std::vector<std::uint8_t>().swap(startBacklog_);
  changed_.notify_all();
}

bool CaptureHub::isRunning() const {
  std::lock_guard lock(mutex_);
  return state_ == State::running;
}

CaptureSource::OpenedDevice CaptureHub::openedDevice() const {
  std::lock_guard lock(mutex_);
  return source_ ? source_->openedDevice() : CaptureSource::OpenedDevice{};
}

std::string CaptureHub::backendName() const {
  std::lock_guard lock(mutex_);
  return source_ ? source_->backendName() : std::string();
}

void CaptureHub::deliver(std::span<const std::uint8_t> pcm) {
  std::vector<std::shared_ptr<Reader>> readers;
  {
    std::unique_lock lock(mutex_);
    // A reader being handed the backlog gets it before this delivery.
    changed_.wait(lock, [&] { return !delivering_; });
    if (startBacklogComplete_) {
      if (startBacklog_.size() + pcm.size() <= kStartBacklogLimit) {
        startBacklog_.insert(startBacklog_.end(), pcm.begin(), pcm.end());
      } else {
        startBacklogComplete_ = false;
        std::vector<std::uint8_t>().swap(startBacklog_);
      }
    }
    readers = readers_;
    delivering_ = true;
    ++delivery_;
    deliveryThread_ = std::this_thread::get_id();
  }
  struct EndDelivery {
    CaptureHub& hub;
    ~EndDelivery() {
      {
        std::lock_guard lock(hub.mutex_);
        hub.delivering_ = false;
        hub.deliveryThread_ = {};
      }
      hub.changed_.notify_all();
    }
  } end{*this};
  for (const auto& reader : readers) {
    {
      std::lock_guard lock(mutex_);
      if (reader->removed) continue;
    }
    reader->sink(pcm);
  }
}

}  // namespace audio
