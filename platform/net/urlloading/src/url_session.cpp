/*
 * Defines the session layer: class registrations, configuration objects, an in-memory response
 * cache, the public task controls and the session factory. A session and its tasks share one
 * URLSessionTask::Shared record. It holds the delegate, the configuration, the list of live tasks
 * and an invalidation flag, and is served by a network thread started at creation. Task methods
 * change the atomic task state on the caller's thread, then post work to the network thread, which
 * looks up transfers. Invalidation refuses new tasks under the shared mutex and posts
 * invalidateIfDone.
 */
#include "net/url_session.h"

#include "url_session_internal.h"

namespace net {

// ---- Classes ------------------------------------------------------------------------------------

const ns::Class& URLSessionConfiguration::classObject() {
  // Headers are archived as an array of two-string arrays, which keeps their order and any
  // duplicates. allowsInsecureRedirects, maximumResponseBodySize and URLCache are not archived, so
  // a decoded configuration has their defaults.
  static const ns::Class& cls =
      ns::ClassBuilder<URLSessionConfiguration>("NSURLSessionConfiguration", &ns::Object::classObject())
          .method("encodeWithCoder:",
                  [](URLSessionConfiguration& c, std::span<const ns::Id> args) -> ns::Id {
                    auto coder = ns::cast<ns::KeyedArchiver>(args[0]);
                    // A coder of another class makes encoding do nothing.
                    if (!coder) return nullptr;
                    // An empty identifier is not written, and decoding then leaves it empty.
                    if (!c.identifier.empty()) coder->encodeString(c.identifier, "identifier");
                    coder->encodeBool(c.ephemeral, "ephemeral");
                    coder->encodeDouble(c.timeoutIntervalForRequest, "timeoutIntervalForRequest");
                    coder->encodeDouble(c.timeoutIntervalForResource, "timeoutIntervalForResource");
                    std::vector<ns::Id> headers;
                    for (const auto& [name, value] : c.HTTPAdditionalHeaders)
                      headers.push_back(ns::Array::create({ns::str(name), ns::str(value)}));
                    coder->encodeObject(ns::Array::create(std::move(headers)), "HTTPAdditionalHeaders");
                    coder->encodeInt64(c.HTTPMaximumConnectionsPerHost, "HTTPMaximumConnectionsPerHost");
                    coder->encodeBool(c.HTTPShouldSetCookies, "HTTPShouldSetCookies");
                    return nullptr;
                  })
          .classMethod("initWithCoder:",
                       [](const ns::Class&, std::span<const ns::Id> args) -> ns::Id {
                         auto coder = ns::cast<ns::KeyedUnarchiver>(args[0]);
                         if (!coder) return nullptr;
                         auto c = std::make_shared<URLSessionConfiguration>();
                         if (auto id = coder->decodeString("identifier")) c->identifier = id->utf8();
                         c->ephemeral = coder->decodeBool("ephemeral");
                         // Keys missing from the archive keep the defaults of a new configuration.
                         if (coder->containsValueForKey("timeoutIntervalForRequest"))
                           c->timeoutIntervalForRequest = coder->decodeDouble("timeoutIntervalForRequest");
                         if (coder->containsValueForKey("timeoutIntervalForResource"))
                           c->timeoutIntervalForResource = coder->decodeDouble("timeoutIntervalForResource");
                         // Only arrays and strings are allowed in the header list. An entry that
                         // is not an array of exactly two strings is skipped, which is not an
                         // error.
                         auto headers = ns::cast<ns::Array>(coder->decodeObjectOfClasses(
                             {&ns::Array::classObject(), &ns::String::classObject()}, "HTTPAdditionalHeaders"));
                         if (headers) {
                           for (const auto& item : *headers) {
                             auto pair = ns::cast<ns::Array>(item);
                             auto name =
                                 pair && pair->count() == 2 ? ns::cast<ns::String>(pair->objectAtIndex(0)) : nullptr;
                             auto value =
                                 pair && pair->count() == 2 ? ns::cast<ns::String>(pair->objectAtIndex(1)) : nullptr;
                             if (name && value) c->HTTPAdditionalHeaders.emplace_back(name->utf8(), value->utf8());
                           }
                         }
                         if (coder->containsValueForKey("HTTPMaximumConnectionsPerHost"))
                           c->HTTPMaximumConnectionsPerHost =
                               static_cast<long>(coder->decodeInt64("HTTPMaximumConnectionsPerHost"));
                         if (coder->containsValueForKey("HTTPShouldSetCookies"))
                           c->HTTPShouldSetCookies = coder->decodeBool("HTTPShouldSetCookies");
                         // Any decoder error discards the partly built configuration.
                         return coder->error() ? nullptr : c;
                       })
          .build();
  return cls;
}
const ns::Class& CachedURLResponse::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<CachedURLResponse>("NSCachedURLResponse", &ns::Object::classObject()).build();
  return cls;
}
const ns::Class& URLCache::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<URLCache>("NSURLCache", &ns::Object::classObject()).abstract().build();
  return cls;
}
const ns::Class& URLAuthenticationChallenge::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<URLAuthenticationChallenge>("NSURLAuthenticationChallenge", &ns::Object::classObject()).build();
  return cls;
}
const ns::Class& URLSessionTask::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<URLSessionTask>("NSURLSessionTask", &ns::Object::classObject()).abstract().build();
  return cls;
}
const ns::Class& URLSessionDataTask::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<URLSessionDataTask>("NSURLSessionDataTask", &URLSessionTask::classObject()).abstract().build();
  return cls;
}
const ns::Class& URLSessionUploadTask::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<URLSessionUploadTask>("NSURLSessionUploadTask", &URLSessionDataTask::classObject())
          .abstract()
          .build();
  return cls;
}
const ns::Class& URLSessionDownloadTask::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<URLSessionDownloadTask>("NSURLSessionDownloadTask", &URLSessionTask::classObject())
          .abstract()
          .build();
  return cls;
}
const ns::Class& URLSession::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<URLSession>("NSURLSession", &ns::Object::classObject()).abstract().build();
  return cls;
}

ns::Ref<URLSessionConfiguration> URLSessionConfiguration::defaultSessionConfiguration() {
  return std::make_shared<URLSessionConfiguration>();
}
ns::Ref<URLSessionConfiguration> URLSessionConfiguration::ephemeralSessionConfiguration() {
  auto c = std::make_shared<URLSessionConfiguration>();
  c->ephemeral = true;
  return c;
}
ns::Ref<URLSessionConfiguration> URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(std::string id) {
  // Linux has no daemon that carries transfers across process exits: a background configuration
  // is a default one that remembers its identifier.
  auto c = std::make_shared<URLSessionConfiguration>();
  c->identifier = std::move(id);
  return c;
}
// Copies every field, including the ones that archiving leaves out.
ns::Id URLSessionConfiguration::copy() const {
  auto c = std::make_shared<URLSessionConfiguration>();
  c->identifier = identifier;
  c->ephemeral = ephemeral;
  c->timeoutIntervalForRequest = timeoutIntervalForRequest;
  c->timeoutIntervalForResource = timeoutIntervalForResource;
  c->HTTPAdditionalHeaders = HTTPAdditionalHeaders;
  c->HTTPMaximumConnectionsPerHost = HTTPMaximumConnectionsPerHost;
  c->HTTPShouldSetCookies = HTTPShouldSetCookies;
  c->allowsInsecureRedirects = allowsInsecureRedirects;
  c->maximumResponseBodySize = maximumResponseBodySize;
  c->URLCache = URLCache;
  return c;
}

// ---- Cached responses ---------------------------------------------------------------------------

ns::Ref<CachedURLResponse> CachedURLResponse::create(ns::Ref<URLResponse> response, ns::Ref<ns::Data> data,
                                                     StoragePolicy storagePolicy) {
  auto r = std::make_shared<CachedURLResponse>();
  r->response_ = std::move(response);
  // Null data becomes empty Data, so a created entry always has data. URLCache depends on this
  // when it adds up lengths.
  r->data_ = data ? std::move(data) : ns::Data::create();
  r->policy_ = storagePolicy;
  return r;
}

namespace {
// The key is only the absolute URL string, so method and headers don't tell entries apart. A
// request with no URL gives an empty key.
std::string cacheKey(const URLRequest& request) {
  return request.URL() ? request.URL()->absoluteString() : std::string();
}
}  // namespace

URLCache::URLCache(std::size_t memoryCapacity) : capacity_(memoryCapacity) {}

// A linear scan over entries in insertion order. Stores keep one entry per key, so the first match
// is the only one.
ns::Ref<CachedURLResponse> URLCache::cachedResponseForRequest(const URLRequest& request) const {
  const std::string key = cacheKey(request);
  std::lock_guard lock(mutex_);
  for (const auto& [k, v] : entries_)
    if (k == key) return v;
  return nullptr;
}

void URLCache::storeCachedResponse(const ns::Ref<CachedURLResponse>& response, const URLRequest& request) {
  if (!response || response->storagePolicy() == CachedURLResponse::StoragePolicy::NotAllowed) return;
  const std::string key = cacheKey(request);
  // A request with no URL is never stored.
  if (key.empty()) return;
  const std::size_t size = response->data()->length();
  std::lock_guard lock(mutex_);
  // Any old entry for the key is removed first, so a store replaces it and moves it to the back.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first != key) continue;
    usage_ -= it->second->data()->length();
    entries_.erase(it);
    break;
  }
  // A response larger than the whole capacity is not stored, and the old entry for its key stays
  // removed.
  if (size > capacity_) return;
  // Evicts from the front, where the oldest entries are, until the new size fits. For example,
  // with capacity 100 and usage 80 from entries of 50 then 30, storing 40 evicts the 50 and leaves
  // usage at 30 + 40 = 70.
  while (usage_ + size > capacity_ && !entries_.empty()) {
    usage_ -= entries_.front().second->data()->length();
    entries_.erase(entries_.begin());
  }
  entries_.emplace_back(key, response);
  usage_ += size;
}

// Removing a key that isn't stored does nothing.
void URLCache::removeCachedResponseForRequest(const URLRequest& request) {
  const std::string key = cacheKey(request);
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first != key) continue;
    usage_ -= it->second->data()->length();
    entries_.erase(it);
    return;
  }
}

void URLCache::removeAllCachedResponses() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  usage_ = 0;
}

std::size_t URLCache::currentMemoryUsage() const {
  std::lock_guard lock(mutex_);
  return usage_;
}

// ---- Tasks --------------------------------------------------------------------------------------

URLSessionTask::~URLSessionTask() = default;

std::string URLSessionTask::taskDescription() const { return fields_.get(&Fields::description); }
void URLSessionTask::setTaskDescription(std::string description) {
  fields_.set(&Fields::description, std::move(description));
}
ns::Ref<URLRequest> URLSessionTask::currentRequest() const { return fields_.get(&Fields::currentRequest); }
ns::Ref<URLResponse> URLSessionTask::response() const { return fields_.get(&Fields::response); }
ns::Ref<ns::Error> URLSessionTask::error() const { return fields_.get(&Fields::error); }
void URLSessionTask::setResumeSuspendHandler(StateChangeHandler handler) {
  fields_.set(&Fields::stateHandler, std::move(handler));
}

// The URL part is empty when there is no current request or it has no URL.
std::string URLSessionTask::description() const {
  auto r = currentRequest();
  return "<" + objectClass().name() + " " + std::to_string(identifier_) + " " +
         (r && r->URL() ? r->URL()->description() : std::string()) + ">";
}

void URLSessionTask::resume() {
  auto self = std::static_pointer_cast<URLSessionTask>(shared_from_this());
  // Only a suspended task starts running; the handler hears of every call on a task that was not
  // running (a cancelling or completed one too).
  URLSessionTaskState before = URLSessionTaskState::Suspended;
  // On failure, compare_exchange writes the actual state into before. The next lines use it to
  // tell an already running task, which returns, from a cancelling or completed one, which gets no
  // post and only the handler call.
  const bool changed = state_.compare_exchange_strong(before, URLSessionTaskState::Running);
  const StateChangeHandler handler = fields_.get(&Fields::stateHandler);
  if (before == URLSessionTaskState::Running) return;
  if (auto shared = changed ? session_.lock() : nullptr) {
    auto resumedAt = dispatch::now();  // idle time counts from the call, not from its delivery
    shared->post([shared, self, resumedAt] {
      // The state is checked again on the network thread, since suspend or cancel may have run
      // between the post and its delivery.
      if (self->state() != URLSessionTaskState::Running) return;
      auto it = shared->transfers.find(self.get());
      // An existing transfer was started earlier and then held by suspend. Resuming releases the
      // user hold and restarts the idle clock from the moment resume was called.
      if (it != shared->transfers.end()) {
        it->second->lastActivity = resumedAt;
        it->second->release(Transfer::Hold::User);
        return;
      }
      // started_ lets only the first resume start the transfer. body_ and resumeData_ are handed
      // over then, and body_ is cleared afterwards.
      if (!self->started_.exchange(true)) {
        shared->start(self, self->body_, self->resumeData_);
        self->body_ = nullptr;
      }
    });
  }
  // The handler runs on the caller's thread, with true for a resume.
  if (handler) handler(self, true);
}

void URLSessionTask::suspend() {
  auto self = std::static_pointer_cast<URLSessionTask>(shared_from_this());
  // Only a running task is held; the handler hears of every call on a task that was not
  // suspended (a cancelling or completed one too).
  URLSessionTaskState before = URLSessionTaskState::Running;
  // A Canceling or Completed task fails the exchange, posts nothing and only notifies the handler.
  const bool changed = state_.compare_exchange_strong(before, URLSessionTaskState::Suspended);
  const StateChangeHandler handler = fields_.get(&Fields::stateHandler);
  if (before == URLSessionTaskState::Suspended) return;
  if (auto shared = changed ? session_.lock() : nullptr) {
    shared->post([shared, self] {
      auto it = shared->transfers.find(self.get());
      // A task that never started has no transfer and needs no hold, because resume will start it
      // later. The state check skips the hold when a resume came in first.
      if (it == shared->transfers.end() || self->state() != URLSessionTaskState::Suspended) return;
      it->second->hold(Transfer::Hold::User);
    });
  }
  // The handler gets false for a suspend.
  if (handler) handler(self, false);
}

void URLSessionTask::cancel() {
  auto self = std::static_pointer_cast<URLSessionTask>(shared_from_this());
  auto state = state_.load();
  // Cancelling is a no-op once the task is cancelling or completed. Otherwise Canceling is set
  // before the post, so resume and suspend see it at once.
  if (state == URLSessionTaskState::Completed || state == URLSessionTaskState::Canceling) return;
  state_ = URLSessionTaskState::Canceling;
  // The null callback marks a plain cancel, whereas cancelByProducingResumeData always passes a
  // non-null callback.
  if (auto shared = session_.lock()) shared->post([shared, self] { shared->cancelTask(self, nullptr); });
}

void URLSessionDownloadTask::cancelByProducingResumeData(std::function<void(ns::Ref<ns::Data>)> completion) {
  auto self = std::static_pointer_cast<URLSessionTask>(shared_from_this());
  auto state = state_.load();
  // A task that has finished or is already cancelling still answers: the completion is handed to
  // deliver with null data.
  if (state == URLSessionTaskState::Completed || state == URLSessionTaskState::Canceling) {
    if (auto shared = session_.lock())
      shared->deliver([completion](URLSessionDelegate&, URLSession&) {
        if (completion) completion(nullptr);
      });
    return;
  }
  state_ = URLSessionTaskState::Canceling;
  if (auto shared = session_.lock())
    shared->post([shared, self, completion] {
      // A missing completion is replaced with a no-op, so cancelTask still receives a resume-data
      // callback rather than null.
      shared->cancelTask(
          self, completion ? completion : [](ns::Ref<ns::Data>) {});
    });
}

// ---- Sessions -----------------------------------------------------------------------------------

URLSession::URLSession() = default;

// Releases the delegate and sets both flags under the shared mutex, then wakes the network thread
// so it sees them.
URLSession::~URLSession() {
  // A session not made by sessionWithConfiguration has no shared record and nothing to stop.
  if (!shared_) return;
  std::lock_guard lock(shared_->mutex);
  shared_->delegate.reset();
  shared_->invalidating = true;
  shared_->stopping = true;
  shared_->wake();
}

ns::Ref<URLSession> URLSession::sessionWithConfiguration(ns::Ref<URLSessionConfiguration> configuration,
                                                         std::shared_ptr<URLSessionDelegate> delegate,
                                                         std::shared_ptr<dispatch::Executor> delegateQueue) {
  initCurlOnce();
  auto session = std::make_shared<URLSession>();
  // The configuration is copied, so later changes to the caller's object don't reach the session.
  // A null configuration gives the default one.
  session->configuration_ = configuration ? ns::cast<URLSessionConfiguration>(configuration->copy())
                                          : URLSessionConfiguration::defaultSessionConfiguration();
  session->delegateQueue_ = delegateQueue
                                ? std::move(delegateQueue)
                                : std::make_shared<dispatch::SerialQueue>("NSOperationQueue (URLSession delegate)");
  auto shared = std::make_shared<URLSessionTask::Shared>();
  shared->session = session;
  shared->delegateQueue = session->delegateQueue_;
  shared->config = session->configuration_;
  // A null delegate is replaced with a default URLSessionDelegate, so the shared record has a
  // delegate until the session is destroyed.
  shared->delegate = delegate ? std::move(delegate) : std::make_shared<URLSessionDelegate>();
  session->shared_ = shared;
  // The network thread is started only after every shared field is set.
  startNetworkThread(std::move(shared));
  return session;
}

template <class T>
ns::Ref<T> URLSession::makeTask(const ns::Ref<URLRequest>& request, TaskKind kind, ns::Id body) {
  // Returns null for a null request or once invalidation has begun. The flag is read under the
  // mutex, so it can't interleave with the invalidation methods setting it.
  if (!request) return nullptr;
  std::lock_guard lock(shared_->mutex);
  if (shared_->invalidating) return nullptr;
  auto task = std::make_shared<T>();
  // Identifiers come from a per-session counter read under the mutex, so they are unique within a
  // session and rise in creation order.
  task->identifier_ = shared_->nextIdentifier++;
  // A mutable request is copied into an immutable one, so later edits to the caller's request
  // don't affect the task.
  task->originalRequest_ = ns::cast<URLRequest>(request->copy());
  task->fields_.set(&URLSessionTask::Fields::currentRequest, task->originalRequest_);
  task->session_ = shared_;
  task->kind_ = kind;
  task->body_ = std::move(body);
  shared_->liveTasks.push_back(task);
  return task;
}

ns::Ref<URLSessionDataTask> URLSession::dataTaskWithRequest(const ns::Ref<URLRequest>& request) {
  return makeTask<URLSessionDataTask>(request, TaskKind::Data, nullptr);
}
ns::Ref<URLSessionUploadTask> URLSession::uploadTaskWithRequestFromFile(const ns::Ref<URLRequest>& request,
                                                                        const ns::Ref<ns::URL>& file) {
  // Only a file URL is accepted as an upload source, and it is stored as the task body.
  if (!file || !file->isFileURL()) return nullptr;
  return makeTask<URLSessionUploadTask>(request, TaskKind::Upload, file);
}
ns::Ref<URLSessionUploadTask> URLSession::uploadTaskWithRequestFromData(const ns::Ref<URLRequest>& request,
                                                                        const ns::Ref<ns::Data>& body) {
  // Null data uploads an empty body instead of failing.
  return makeTask<URLSessionUploadTask>(request, TaskKind::Upload, body ? body : ns::Data::create());
}
ns::Ref<URLSessionUploadTask> URLSession::uploadTaskWithStreamedRequest(const ns::Ref<URLRequest>& request) {
  return makeTask<URLSessionUploadTask>(request, TaskKind::Upload,
                                        request ? ns::Id(request->HTTPBodyStream()) : nullptr);
}
ns::Ref<URLSessionDownloadTask> URLSession::downloadTaskWithRequest(const ns::Ref<URLRequest>& request) {
  return makeTask<URLSessionDownloadTask>(request, TaskKind::Download, nullptr);
}
ns::Ref<URLSessionDownloadTask> URLSession::downloadTaskWithResumeData(const ns::Ref<ns::Data>& resumeData) {
  if (!resumeData) return nullptr;
  // Resume data must be a property-list dictionary with the download URL as a string and a local
  // path entry; otherwise no task is made.
  auto info = ns::cast<ns::Dictionary>(ns::PropertyListSerialization::propertyListWithData(*resumeData));
  auto url = info ? ns::cast<ns::String>(info->objectForKey("NSURLSessionDownloadURL")) : nullptr;
  if (!url || !info->objectForKey("NSURLSessionResumeInfoLocalPath")) return nullptr;
  auto task = makeTask<URLSessionDownloadTask>(URLRequest::withURL(ns::URL::withString(url->utf8())),
                                               TaskKind::Download, nullptr);
  // The resume data is kept for the first resume, which passes it to start together with the body.
  if (task) task->resumeData_ = resumeData;
  return task;
}

void URLSession::getTasksWithCompletionHandler(
    std::function<void(std::vector<ns::Ref<URLSessionDataTask>>, std::vector<ns::Ref<URLSessionUploadTask>>,
                       std::vector<ns::Ref<URLSessionDownloadTask>>)>
        completion) {
  // The list is copied under the mutex and sorted outside it, so no lock is held during the casts
  // or the callback.
  std::vector<ns::Ref<URLSessionTask>> live;
  {
    std::lock_guard lock(shared_->mutex);
    live = shared_->liveTasks;
  }
  std::vector<ns::Ref<URLSessionDataTask>> data;
  std::vector<ns::Ref<URLSessionUploadTask>> upload;
  std::vector<ns::Ref<URLSessionDownloadTask>> download;
  for (const auto& t : live) {
    // Upload is tested first, because the upload class is registered as a subclass of the data
    // task class.
    if (auto u = ns::cast<URLSessionUploadTask>(t)) upload.push_back(u);
    else if (auto d = ns::cast<URLSessionDataTask>(t)) data.push_back(d);
    else if (auto dl = ns::cast<URLSessionDownloadTask>(t)) download.push_back(dl);
  }
  // The three lists are captured by value and handed to the delegate queue with async.
  delegateQueue_->async([completion, data, upload, download] { completion(data, upload, download); });
}

void URLSession::finishTasksAndInvalidate() {
  {
    std::lock_guard lock(shared_->mutex);
    // New tasks are refused from here on. Existing tasks keep running, and invalidateIfDone on the
    // network thread decides when the session ends.
    shared_->invalidating = true;
  }
  auto shared = shared_;
  shared_->post([shared] { shared->invalidateIfDone(); });
}

void URLSession::invalidateAndCancel() {
  std::vector<ns::Ref<URLSessionTask>> live;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->invalidating = true;
    live = shared_->liveTasks;
  }
  for (auto& t : live) {
    if (t->state() == URLSessionTaskState::Suspended && !t->started_) {
      // Never started: complete it as cancelled from the network thread.
      auto shared = shared_;
      // The state is set here, before the post, so a resume racing with this call no longer finds
      // the task Suspended.
      t->state_ = URLSessionTaskState::Canceling;
      shared_->post([shared, t] { shared->cancelTask(t, nullptr); });
    } else {
      t->cancel();
    }
  }
  auto shared = shared_;
  // Posted after every cancel request above.
  shared_->post([shared] { shared->invalidateIfDone(); });
}

std::string URLSession::description() const {
  char buf[64];
  // %p prints this object's address, so two live sessions have different descriptions.
  std::snprintf(buf, sizeof buf, "<__NSURLSessionLocal: %p>", static_cast<const void*>(this));
  return buf;
}

}  // namespace net
