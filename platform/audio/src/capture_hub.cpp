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

bool CaptureHub::onDeliveryThread() const {
  return delivering_ && deliveryThread_ == std::this_thread::get_id();
}

CaptureHub::Token CaptureHub::subscribe(Sink sink, std::string* error) {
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
    readers_.push_back(std::make_shared<Reader>(token, std::move(sink)));
    return token;
  }
  changed_.wait(lock, [&] { return state_ == State::idle || state_ == State::running; });
  const Token token = nextToken_++;
  // Added before the source starts, so the first bytes captured reach it.
  readers_.push_back(std::make_shared<Reader>(token, std::move(sink)));
  if (state_ == State::running) return token;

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
  if (!readers_.empty() || state_ != State::running) return;
  state_ = State::stopping;
  CaptureSource* source = source_.get();
  lock.unlock();
  source->stop();
  lock.lock();
  state_ = State::idle;
  changed_.notify_all();
}

bool CaptureHub::isRunning() const {
  std::lock_guard lock(mutex_);
  return state_ == State::running;
}

std::string CaptureHub::backendName() const {
  std::lock_guard lock(mutex_);
  return source_ ? source_->backendName() : std::string();
}

void CaptureHub::deliver(std::span<const std::uint8_t> pcm) {
  std::vector<std::shared_ptr<Reader>> readers;
  {
    std::lock_guard lock(mutex_);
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
