/*
 * Wraps one URL session and turns its delegate callbacks into per-task progress, received data and
 * a single completion call. Each task made through the manager gets a TaskDelegate in a table
 * keyed by task identifier. SessionDelegate looks that delegate up on every session callback, and
 * the session delivers these callbacks through DelegateQueue onto the manager's operation queue,
 * one at a time. On completion the body goes to the response serializer on a shared concurrent
 * queue; the caller's handler then runs on the completion queue inside a dispatch group, followed
 * by a notification on the main queue. Managers must be made through create(), since setUp needs
 * shared ownership.
 */
#include "netclient/url_session_manager.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <thread>

#include "dispatch/main_queue.h"
#include "foundation/notification_center.h"

namespace netclient {

dispatch::ConcurrentQueue& VTURLSessionManagerProcessingQueue() {
  // Allocated once and never deleted, so it stays usable until the process ends; it has at least
  // two threads even when hardware_concurrency reports 0 or 1.
  static auto* queue = new dispatch::ConcurrentQueue("com.veltrane.networking.session.manager.processing",
                                                     std::max(2u, std::thread::hardware_concurrency()));
  return *queue;
}

namespace {

dispatch::Group& processWideCompletionGroup() {
  // The group used when no completion group is set, shared by all managers and never deleted.
  static auto* group = new dispatch::Group();
  return *group;
}

// Moves a file, across file systems too. As with the platform's file manager, a move never
// replaces what is already at the destination: that fails with EEXIST.
Ref<ns::Error> moveFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  int err = 0;
  // The no-replace rename moves atomically, and fails with EEXIST when the destination exists.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return nullptr;
  err = errno;
  if (err == EINVAL) {
    // A file system without the no-replace rename.
    struct stat st {};
    // An existing destination, even a dangling symlink (lstat does not follow it), counts as
    // taken.
    if (::lstat(to.c_str(), &st) == 0) err = EEXIST;
    else if (::rename(from.c_str(), to.c_str()) == 0) return nullptr;
    else err = errno;
  }
  // Across file systems the file is copied, refusing an existing destination, and the source is
  // then removed; the move counts as done once the copy succeeds.
  if (err == EXDEV) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, ec);
    if (!ec) {
      std::filesystem::remove(from, ec);
      return nullptr;
    }
  } else {
    // Any other errno becomes the error; for a failed copy, ec already holds the copy's error.
    ec = std::error_code(err, std::generic_category());
  }
  auto info = ns::MutableDictionary::create();
  info->setObject(ns::str("The file couldn't be moved: " + ec.message()), ns::kLocalizedDescriptionKey);
  info->setObject(ns::str(from), "NSSourceFilePathErrorKey");
  info->setObject(ns::str(to), "NSDestinationFilePath");
  // The error carries the error number as its code and both paths in its user info.
  return ns::Error::create("NSPOSIXErrorDomain", ec.value(), info);
}

}  // namespace

// The session's delegate queue. The session keeps the queue it was made with, so this one stays
// and hands each callback on to the manager's operation queue of the moment. It runs them one at a
// time itself: the next is handed on only when the one before has run, so a change of operation
// queue neither reorders callbacks nor lets two run at once.
class VTURLSessionManager::DelegateQueue final : public dispatch::Executor,
                                                 public std::enable_shared_from_this<DelegateQueue> {
 public:
  // target must not be null, since handOn posts to it directly.
  explicit DelegateQueue(std::shared_ptr<dispatch::SerialQueue> target) : target_(std::move(target)) {}
  ~DelegateQueue() override { retire(); }

  void async(dispatch::Task task) override {
    std::shared_ptr<dispatch::SerialQueue> target;
    {
      std::lock_guard l(mutex_);
      // Only the call that finds the queue idle hands a run on; later tasks wait in pending_ for
      // the running chain. The post itself happens outside the lock.
      pending_.push_back(std::move(task));
      if (handedOn_) return;
      handedOn_ = true;
      target = target_;
    }
    handOn(target);
  }
  // True while one of this queue's tasks runs on the calling thread.
  bool isCurrent() const override { return tRunning == this; }

  std::shared_ptr<dispatch::SerialQueue> target() const {
    std::lock_guard l(mutex_);
    return target_;
  }
  // A new target is used from the next hand-on; a run already posted to the old target still runs
  // there, so tasks keep their order.
  void setTarget(std::shared_ptr<dispatch::SerialQueue> target) {
    std::lock_guard l(mutex_);
    target_ = std::move(target);
  }

 private:
  void handOn(const std::shared_ptr<dispatch::SerialQueue>& target) {
    // The posted run holds a strong reference, keeping the queue alive until it has run.
    target->async([self = shared_from_this()] { self->runNext(); });
  }
  void runNext() {
    dispatch::Task task;
    {
      std::lock_guard l(mutex_);
      // pending_ is never empty here: a run is posted only after a push, and handedOn_ stays set
      // until the queue is drained.
      task = std::move(pending_.front());
      pending_.pop_front();
    }
    // The previous value is restored, so a task run from inside another queue's task leaves
    // isCurrent right for the outer one afterwards.
    const DelegateQueue* outer = tRunning;
    tRunning = this;
    task();
    tRunning = outer;
    std::shared_ptr<dispatch::SerialQueue> target;
    {
      std::lock_guard l(mutex_);
      // Checking emptiness and clearing handedOn_ under one lock means a concurrent async either
      // sees the flag still set and only enqueues, leaving this run to continue the chain, or sees
      // it cleared and hands on itself.
      if (pending_.empty()) {
        handedOn_ = false;
        return;
      }
      target = target_;
    }
    // Each task goes back through the target queue, one post per task, so other work on that queue
    // can interleave and a target change applies between tasks.
    handOn(target);
  }

  // The DelegateQueue whose task the current thread is running, or null.
  static inline thread_local const DelegateQueue* tRunning = nullptr;
  mutable std::mutex mutex_;
  std::shared_ptr<dispatch::SerialQueue> target_;  // guarded by mutex_
  std::deque<dispatch::Task> pending_;             // guarded by mutex_
  bool handedOn_ = false;                          // guarded by mutex_: a runNext is on its way
};

// The manager's optional blocks, one per session event; an empty block means the default handling.
// The table sits behind a shared pointer in settings_ and is read and written under its lock.
struct VTURLSessionManager::Callbacks {
  VTURLSessionDidBecomeInvalidBlock sessionDidBecomeInvalid;
  VTURLSessionDidReceiveAuthenticationChallengeBlock sessionDidReceiveAuthenticationChallenge;
  VTURLSessionTaskWillPerformHTTPRedirectionBlock taskWillPerformHTTPRedirection;
  VTURLSessionTaskDidReceiveAuthenticationChallengeBlock taskDidReceiveAuthenticationChallenge;
  VTURLSessionTaskNeedNewBodyStreamBlock taskNeedNewBodyStream;
  VTURLSessionTaskDidSendBodyDataBlock taskDidSendBodyData;
  VTURLSessionTaskDidCompleteBlock taskDidComplete;
  VTURLSessionDataTaskDidReceiveResponseBlock dataTaskDidReceiveResponse;
  VTURLSessionDataTaskDidBecomeDownloadTaskBlock dataTaskDidBecomeDownloadTask;
  VTURLSessionDataTaskDidReceiveDataBlock dataTaskDidReceiveData;
  VTURLSessionDataTaskWillCacheResponseBlock dataTaskWillCacheResponse;
  VTURLSessionDidFinishEventsForBackgroundURLSessionBlock didFinishEventsForBackgroundURLSession;
  VTURLSessionDownloadTaskDidFinishDownloadingBlock downloadTaskDidFinishDownloading;
  VTURLSessionDownloadTaskDidWriteDataBlock downloadTaskDidWriteData;
  VTURLSessionDownloadTaskDidResumeBlock downloadTaskDidResume;
};

// One per task: received bytes, progress, the caller's callbacks and the serializer that will
// decode the reply (taken when the task was made, so a later switch cannot change it).
struct VTURLSessionManager::TaskDelegate {
  // Weak, so a delegate left in the table does not keep the manager alive.
  std::weak_ptr<ns::Object> manager;
  Ref<net::URLSessionTask> task;
  // Guards task, mutableData, downloadFileURL and moveError, which the delegate callbacks,
  // completion and the table writer all touch.
  std::mutex mutex;
  // Set to null by complete(); data arriving after that is dropped.
  Ref<ns::MutableData> mutableData = ns::MutableData::create();
  // A total of -1 stands for an unknown size until the task or a callback reports one.
  Ref<net::Progress> uploadProgress = net::Progress::discreteProgressWithTotalUnitCount(-1);
  Ref<net::Progress> downloadProgress = net::Progress::discreteProgressWithTotalUnitCount(-1);
  Ref<ns::URL> downloadFileURL;
  Ref<ns::Error> moveError;
  VTDestinationBlock destination;
  VTProgressBlock uploadProgressBlock, downloadProgressBlock;
  VTCompletionHandler completionHandler;
  std::shared_ptr<VTURLResponseSerialization> serializer;
  Id notificationToken;

  // The progress block runs synchronously on the calling queue.
  void updateUpload(long long sent, long long expected) {
    uploadProgress->setTotalUnitCount(expected);
    uploadProgress->setCompletedUnitCount(sent);
    if (uploadProgressBlock) uploadProgressBlock(uploadProgress);
  }
  void updateDownload(long long received, long long expected) {
    downloadProgress->setTotalUnitCount(expected);
    downloadProgress->setCompletedUnitCount(received);
    if (downloadProgressBlock) downloadProgressBlock(downloadProgress);
  }
};

// The session's delegate: forwards to the manager it belongs to.
class VTURLSessionManager::SessionDelegate : public net::URLSessionDelegate {
 public:
  // Holds the manager strongly until the session becomes invalid.
  explicit SessionDelegate(Ref<VTURLSessionManager> m) : m_(std::move(m)) {}

  // The optional operations take part only while their callback is set, so the session applies
  // its own default (without a round trip to this queue) otherwise.
  bool respondsToSelector(std::string_view selector) const override {
    return m_->settings_.with([&](const Settings& settings) {
      const auto& cb = *settings.callbacks;
      if (selector == net::kSelectorWillPerformHTTPRedirection)
        return static_cast<bool>(cb.taskWillPerformHTTPRedirection);
      if (selector == net::kSelectorDidReceiveResponse) return static_cast<bool>(cb.dataTaskDidReceiveResponse);
      if (selector == net::kSelectorWillCacheResponse) return static_cast<bool>(cb.dataTaskWillCacheResponse);
      if (selector == net::kSelectorDidFinishEventsForBackgroundSession)
        return static_cast<bool>(cb.didFinishEventsForBackgroundURLSession);
      // Every other selector is answered, so the bookkeeping callbacks are never skipped.
      return true;
    });
  }

  void dataTaskDidBecomeDownloadTask(net::URLSession& s, const Ref<net::URLSessionDataTask>& dataTask,
                                     const Ref<net::URLSessionDownloadTask>& downloadTask) override {
    // The task delegate (received bytes, callbacks, serializer) moves to the download task.
    if (auto d = m_->delegateForTask(*dataTask)) {
      // The data task's entry and its notification observers are removed first; setDelegateForTask
      // then points the progress handlers and observers at the download task.
      m_->removeDelegateForTask(*dataTask);
      m_->setDelegateForTask(d, downloadTask);
    }
    if (auto cb = callback(&Callbacks::dataTaskDidBecomeDownloadTask)) cb(s, dataTask, downloadTask);
  }

  void dataTaskWillCacheResponse(net::URLSession& s, const Ref<net::URLSessionDataTask>& task,
                                 const Ref<net::CachedURLResponse>& proposed,
                                 std::function<void(Ref<net::CachedURLResponse>)> completion) override {
    auto cb = callback(&Callbacks::dataTaskWillCacheResponse);
    // Without a block the proposed response is cached unchanged.
    completion(cb ? cb(s, task, proposed) : proposed);
  }

  void didBecomeInvalidWithError(net::URLSession& s, Ref<ns::Error> e) override {
    if (auto cb = callback(&Callbacks::sessionDidBecomeInvalid)) cb(s, e);
    // Posted after the block, with the session itself as the notification's object.
    ns::NotificationCenter::defaultCenter().postNotificationName(kVTURLSessionDidInvalidateNotification, s.self());
    m_.reset();  // the session lets its delegate go
  }

  // The manager's security policy judges a server's trust; with no policy set, none is trusted.
  bool policyTrusts(const net::URLAuthenticationChallenge& ch) const {
    const Ref<VTSecurityPolicy> policy = m_->securityPolicy();
    // ch.host is passed as the domain, so domain validation checks the challenged host.
    return policy && policy->evaluateServerTrust(ch.serverTrust, ch.host);
  }

  void didReceiveChallenge(net::URLSession& s, const Ref<net::URLAuthenticationChallenge>& ch,
                           net::ChallengeCompletion completion) override {
    auto cb = callback(&Callbacks::sessionDidReceiveAuthenticationChallenge);
    Ref<net::URLCredential> credential;
    net::AuthChallengeDisposition d = net::AuthChallengeDisposition::PerformDefaultHandling;
    if (cb) {
      // A session-level block decides every challenge and fills in the credential itself.
      d = cb(s, ch, &credential);
    } else if (ch->authenticationMethod == net::kAuthenticationMethodServerTrust) {
      if (policyTrusts(*ch)) {
        credential = net::URLCredential::credentialForTrust(ch->serverTrust);
        // A trusted server whose trust yields no credential falls back to the session's default
        // handling.
        d = credential ? net::AuthChallengeDisposition::UseCredential
                       : net::AuthChallengeDisposition::PerformDefaultHandling;
      } else {
        d = net::AuthChallengeDisposition::CancelAuthenticationChallenge;
      }
    }
    // Challenges other than server trust, when no block is installed, get default handling with no
    // credential.
    completion(d, credential);
  }

  // The session asks about every challenge through its task. Server trust concerns the whole
  // session: an installed session-level block decides it, and so does the session-level handling
  // when no block of either level is installed; the task-level block decides only what the
  // session-level block leaves to it.
  void taskDidReceiveChallenge(net::URLSession& s, const Ref<net::URLSessionTask>& task,
                               const Ref<net::URLAuthenticationChallenge>& ch,
                               net::ChallengeCompletion completion) override {
    auto cb = callback(&Callbacks::taskDidReceiveAuthenticationChallenge);
    if (ch->authenticationMethod == net::kAuthenticationMethodServerTrust &&
        (callback(&Callbacks::sessionDidReceiveAuthenticationChallenge) || !cb)) {
      didReceiveChallenge(s, ch, std::move(completion));
      return;
    }
    Ref<net::URLCredential> credential;
    net::AuthChallengeDisposition d = net::AuthChallengeDisposition::PerformDefaultHandling;
    if (cb) {
      // Reached for non-server-trust challenges, and for server trust when only a task-level block
      // is installed.
      d = cb(s, task, ch, &credential);
    } else if (ch->authenticationMethod == net::kAuthenticationMethodServerTrust) {
      if (policyTrusts(*ch)) {
        d = net::AuthChallengeDisposition::UseCredential;
        credential = net::URLCredential::credentialForTrust(ch->serverTrust);
      } else {
        d = net::AuthChallengeDisposition::CancelAuthenticationChallenge;
      }
    }
    completion(d, credential);
  }

  void taskWillPerformHTTPRedirection(net::URLSession& s, const Ref<net::URLSessionTask>& task,
                                      const Ref<net::HTTPURLResponse>& r, const Ref<net::URLRequest>& next,
                                      std::function<void(Ref<net::URLRequest>)> completion) override {
    auto cb = callback(&Callbacks::taskWillPerformHTTPRedirection);
    // Without a block the redirect is followed as proposed.
    completion(cb ? cb(s, task, r, next) : next);
  }

  void taskNeedNewBodyStream(net::URLSession& s, const Ref<net::URLSessionTask>& task,
                             std::function<void(Ref<net::InputStream>)> completion) override {
    auto cb = callback(&Callbacks::taskNeedNewBodyStream);
    Ref<net::InputStream> stream;
    if (cb) stream = cb(s, task);
    else if (task->originalRequest() && task->originalRequest()->HTTPBodyStream())
      stream = task->originalRequest()->HTTPBodyStream()->copyStream();  // nullptr for a stream read once only
    completion(stream);
  }

  void taskDidSendBodyData(net::URLSession& s, const Ref<net::URLSessionTask>& task, long long sent, long long total,
                           long long expected) override {
    // When the session does not know the upload size, the request's Content-Length header stands
    // in: "1024" gives 1024, and a non-numeric value gives 0.
    if (expected == net::kURLSessionTransferSizeUnknown && task->originalRequest())
      if (auto cl = task->originalRequest()->valueForHTTPHeaderField("Content-Length"))
        expected = std::atoll(cl->c_str());
    // Progress uses the running total sent, not this chunk's size.
    if (auto d = m_->delegateForTask(*task)) d->updateUpload(total, expected);
    if (auto cb = callback(&Callbacks::taskDidSendBodyData)) cb(s, task, sent, total, expected);
  }

  void taskDidCompleteWithError(net::URLSession& s, const Ref<net::URLSessionTask>& task,
                                Ref<ns::Error> error) override {
    // The completion reads the delegate's data before the entry is removed; the removal also ends
    // the notification reposts for the task.
    if (auto d = m_->delegateForTask(*task)) {
      m_->complete(d, task, error);
      m_->removeDelegateForTask(*task);
    }
    // The manager-wide block runs for every task of the session, whether or not a delegate was
    // found here.
    if (auto cb = callback(&Callbacks::taskDidComplete)) cb(s, task, error);
  }

  void dataTaskDidReceiveResponse(net::URLSession& s, const Ref<net::URLSessionDataTask>& task,
                                  const Ref<net::URLResponse>& r,
                                  std::function<void(net::ResponseDisposition)> c) override {
    auto cb = callback(&Callbacks::dataTaskDidReceiveResponse);
    // Without a block the response is allowed.
    c(cb ? cb(s, task, r) : net::ResponseDisposition::Allow);
  }

  void dataTaskDidReceiveData(net::URLSession& s, const Ref<net::URLSessionDataTask>& task,
                              const Ref<ns::Data>& data) override {
    if (auto d = m_->delegateForTask(*task)) {
      {
        std::lock_guard l(d->mutex);
        if (d->mutableData) {
          // The declared length (bounded by the session's maximum) is room enough: the body is
          // never moved while it grows.
          auto& bytes = d->mutableData->mutableBytes();
          const long long expected = task->countOfBytesExpectedToReceive();
          if (bytes.empty() && expected > 0)
            bytes.reserve(static_cast<std::size_t>(std::min(expected, s.configuration()->maximumResponseBodySize)));
          d->mutableData->append(data->bytes());
        }
      }
      // Download progress reads the task's own counters, not the chunk length.
      d->updateDownload(task->countOfBytesReceived(), task->countOfBytesExpectedToReceive());
    }
    if (auto cb = callback(&Callbacks::dataTaskDidReceiveData)) cb(s, task, data);
  }

  void downloadTaskDidFinishDownloadingToURL(net::URLSession& s, const Ref<net::URLSessionDownloadTask>& task,
                                             const Ref<ns::URL>& location) override {
    auto d = m_->delegateForTask(*task);
    auto cb = callback(&Callbacks::downloadTaskDidFinishDownloading);
    Ref<ns::URL> target;
    // The manager-wide block is asked first; the task's destination block is asked only when that
    // returns null.
    if (cb) target = cb(s, task, location);
    if (!target && d) {
      std::lock_guard l(d->mutex);
      // Any earlier target is cleared, so a task whose destination returns null reports no file.
      d->downloadFileURL = nullptr;
      if (d->destination) target = d->destination(location, task->response());
    }
    // With no target the file is not moved, and completion gets no file URL.
    if (!target) return;
    if (d) {
      std::lock_guard l(d->mutex);
      // The target is recorded before the move, so completion reports it even when the move fails,
      // with the move error.
      d->downloadFileURL = target;
    }
    if (auto error = moveFile(location->path(), target->path())) {
      if (d) {
        std::lock_guard l(d->mutex);
        d->moveError = error;
      }
      // The failure notification carries the task and the move error's user info, both paths
      // included.
      ns::NotificationCenter::defaultCenter().postNotificationName(
          kVTURLSessionDownloadTaskDidFailToMoveFileNotification, task, error->userInfo());
    }
  }

  void downloadTaskDidWriteData(net::URLSession& s, const Ref<net::URLSessionDownloadTask>& task, long long written,
                                long long total, long long expected) override {
    // Progress uses the total written so far.
    if (auto d = m_->delegateForTask(*task)) d->updateDownload(total, expected);
    if (auto cb = callback(&Callbacks::downloadTaskDidWriteData)) cb(s, task, written, total, expected);
  }

  void downloadTaskDidResumeAtOffset(net::URLSession& s, const Ref<net::URLSessionDownloadTask>& task, long long offset,
                                     long long expected) override {
    // Resuming sets the progress to the resume offset.
    if (auto d = m_->delegateForTask(*task)) d->updateDownload(offset, expected);
    if (auto cb = callback(&Callbacks::downloadTaskDidResume)) cb(s, task, offset, expected);
  }

 private:
  // One callback, without copying the others.
  template <class F>
  F callback(F Callbacks::*field) {
    // Only this one std::function is copied under the settings lock; it is called after with()
    // returns.
    return m_->settings_.with([&](const Settings& settings) { return (*settings.callbacks).*field; });
  }
  Ref<VTURLSessionManager> m_;
};

// ---- Construction -------------------------------------------------------------------------------

const ns::Class& VTURLSessionManager::classObject() {
  // Marked abstract; archiving goes through the two methods registered here.
  static const ns::Class& cls =
      ns::ClassBuilder<VTURLSessionManager>("VTURLSessionManager", &ns::Object::classObject())
          .abstract()
          .method("encodeWithCoder:",
                  [](VTURLSessionManager& self, std::span<const Id> args) -> Id {
                    // A missing argument, or one that is not an archiver, encodes nothing.
                    if (auto coder = args.empty() ? nullptr : ns::cast<ns::KeyedArchiver>(args[0]))
                      self.encodeWithCoder(*coder);
                    return nullptr;
                  })
          .classMethod("initWithCoder:",
                       [](const ns::Class&, std::span<const Id> args) -> Id {
                         auto coder = args.empty() ? nullptr : ns::cast<ns::KeyedUnarchiver>(args[0]);
                         if (!coder) return nullptr;
                         // Only the session configuration is restored. A null configuration gives
                         // the default one through create(); a decoding error gives null.
                         auto configuration = ns::cast<net::URLSessionConfiguration>(coder->decodeObjectOfClass(
                             net::URLSessionConfiguration::classObject(), "sessionConfiguration"));
                         if (coder->error()) return nullptr;
                         return VTURLSessionManager::create(configuration);
                       })
          .build();
  return cls;
}

// The callback table exists before setUp, so respondsToSelector and the accessors always find one.
VTURLSessionManager::VTURLSessionManager() { settings_.set(&Settings::callbacks, std::make_shared<Callbacks>()); }

VTURLSessionManager::~VTURLSessionManager() = default;

Ref<VTURLSessionManager> VTURLSessionManager::create(Ref<net::URLSessionConfiguration> configuration) {
  auto m = std::make_shared<VTURLSessionManager>();
  // setUp calls shared_from_this, so the manager must already be owned by a shared_ptr here.
  m->setUp(std::move(configuration));
  return m;
}

void VTURLSessionManager::setUp(Ref<net::URLSessionConfiguration> configuration) {
  configuration_ = configuration ? configuration : net::URLSessionConfiguration::defaultSessionConfiguration();
  delegateQueue_ =
      std::make_shared<DelegateQueue>(std::make_shared<dispatch::SerialQueue>("VTURLSessionManager operation queue"));
  char address[32];
  // The manager's address as text, stamped on every task so notifications can be traced back to
  // this manager's tasks.
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  taskDescription_ = address;
  settings_.with([](Settings& settings) {
    // Defaults: JSON replies, the default security policy and the shared reachability manager.
    settings.responseSerializer = VTJSONResponseSerializer::serializer();
    settings.securityPolicy = VTSecurityPolicy::defaultPolicy();
    settings.reachabilityManager = VTNetworkReachabilityManager::sharedManager();
  });
  auto self = std::static_pointer_cast<VTURLSessionManager>(shared_from_this());
  // The session delegate keeps the manager alive, and the manager holds the session.
  session_ = net::URLSession::sessionWithConfiguration(configuration_, std::make_shared<SessionDelegate>(self),
                                                       delegateQueue_);
}

std::shared_ptr<dispatch::SerialQueue> VTURLSessionManager::operationQueue() const {
  return delegateQueue_ ? delegateQueue_->target() : nullptr;
}
void VTURLSessionManager::setOperationQueue(std::shared_ptr<dispatch::SerialQueue> queue) {
  // A null queue is ignored, so the delegate queue always has a target.
  if (delegateQueue_ && queue) delegateQueue_->setTarget(std::move(queue));
}

std::shared_ptr<VTURLResponseSerialization> VTURLSessionManager::responseSerializer() const {
  return settings_.get(&Settings::responseSerializer);
}
void VTURLSessionManager::setResponseSerializer(std::shared_ptr<VTURLResponseSerialization> serializer) {
  settings_.set(&Settings::responseSerializer, std::move(serializer));
}
Ref<VTSecurityPolicy> VTURLSessionManager::securityPolicy() const { return settings_.get(&Settings::securityPolicy); }
void VTURLSessionManager::setSecurityPolicy(Ref<VTSecurityPolicy> policy) {
  settings_.set(&Settings::securityPolicy, std::move(policy));
}
std::shared_ptr<VTNetworkReachabilityManager> VTURLSessionManager::reachabilityManager() const {
  return settings_.get(&Settings::reachabilityManager);
}
void VTURLSessionManager::setReachabilityManager(std::shared_ptr<VTNetworkReachabilityManager> manager) {
  settings_.set(&Settings::reachabilityManager, std::move(manager));
}
void VTURLSessionManager::setCompletionQueue(std::shared_ptr<dispatch::Executor> queue) {
  settings_.set(&Settings::completionQueue, std::move(queue));
}
void VTURLSessionManager::setCompletionGroup(std::shared_ptr<dispatch::Group> group) {
  settings_.set(&Settings::completionGroup, std::move(group));
}
std::shared_ptr<dispatch::Executor> VTURLSessionManager::completionQueue() const {
  return settings_.get(&Settings::completionQueue);
}
std::shared_ptr<dispatch::Group> VTURLSessionManager::completionGroup() const {
  return settings_.get(&Settings::completionGroup);
}

// Each use defines a getter that copies the block and a setter that moves one in, both under the
// settings lock.
#define VT_ACCESSORS(Setter, field)                                                            \
  decltype(VTURLSessionManager::Callbacks::field) VTURLSessionManager::field() const {         \
    return settings_.with([](const Settings& settings) { return settings.callbacks->field; }); \
  }                                                                                            \
  void VTURLSessionManager::Setter(decltype(Callbacks::field) b) {                             \
    settings_.with([&](Settings& settings) { settings.callbacks->field = std::move(b); });     \
  }
VT_ACCESSORS(setSessionDidBecomeInvalidBlock, sessionDidBecomeInvalid)
VT_ACCESSORS(setSessionDidReceiveAuthenticationChallengeBlock, sessionDidReceiveAuthenticationChallenge)
VT_ACCESSORS(setTaskWillPerformHTTPRedirectionBlock, taskWillPerformHTTPRedirection)
VT_ACCESSORS(setTaskDidReceiveAuthenticationChallengeBlock, taskDidReceiveAuthenticationChallenge)
VT_ACCESSORS(setTaskNeedNewBodyStreamBlock, taskNeedNewBodyStream)
VT_ACCESSORS(setTaskDidSendBodyDataBlock, taskDidSendBodyData)
VT_ACCESSORS(setTaskDidCompleteBlock, taskDidComplete)
VT_ACCESSORS(setDataTaskDidReceiveResponseBlock, dataTaskDidReceiveResponse)
VT_ACCESSORS(setDataTaskDidBecomeDownloadTaskBlock, dataTaskDidBecomeDownloadTask)
VT_ACCESSORS(setDataTaskDidReceiveDataBlock, dataTaskDidReceiveData)
VT_ACCESSORS(setDataTaskWillCacheResponseBlock, dataTaskWillCacheResponse)
VT_ACCESSORS(setDidFinishEventsForBackgroundURLSessionBlock, didFinishEventsForBackgroundURLSession)
VT_ACCESSORS(setDownloadTaskDidFinishDownloadingBlock, downloadTaskDidFinishDownloading)
VT_ACCESSORS(setDownloadTaskDidWriteDataBlock, downloadTaskDidWriteData)
VT_ACCESSORS(setDownloadTaskDidResumeBlock, downloadTaskDidResume)
#undef VT_ACCESSORS

std::string VTURLSessionManager::description() const {
  return "<" + objectClass().name() + ": " + taskDescription_ + ", session: " + descriptionParts() + ">";
}

std::string VTURLSessionManager::descriptionParts() const {
  const auto queue = operationQueue();
  // "(null)" stands in for a missing session or operation queue.
  return (session_ ? session_->description() : "(null)") + ", operationQueue: " + (queue ? queue->label() : "(null)");
}

void VTURLSessionManager::encodeWithCoder(ns::KeyedArchiver& coder) const {
  // Only the configuration is archived, taken from the live session when there is one.
  coder.encodeObject(session_ ? session_->configuration() : configuration_, "sessionConfiguration");
}

ns::Id VTURLSessionManager::copy() const {
  // A new manager with a copy of the configuration; its serializer, policy, queues and blocks
  // start at their defaults.
  return create(
      ns::cast<net::URLSessionConfiguration>((session_ ? session_->configuration() : configuration_)->copy()));
}

// ---- The delegate table -------------------------------------------------------------------------

std::shared_ptr<VTURLSessionManager::TaskDelegate> VTURLSessionManager::addDelegate(
    const Ref<net::URLSessionTask>& task, VTCompletionHandler completion) {
  auto d = std::make_shared<TaskDelegate>();
  d->manager = weak_from_this();
  d->completionHandler = std::move(completion);
  // The serializer is taken now, so a later setResponseSerializer affects only tasks made after
  // it.
  d->serializer = responseSerializer();
  setDelegateForTask(d, task);
  return d;
}

void VTURLSessionManager::setDelegateForTask(const std::shared_ptr<TaskDelegate>& d,
                                             const Ref<net::URLSessionTask>& task) {
  // The task's description is overwritten with the manager's tag, which the repost filter below
  // relies on.
  task->setTaskDescription(taskDescription_);

  // Progress: cancelling or pausing either progress acts on the task (held weakly).
  std::weak_ptr<net::URLSessionTask> weakTask = task;
  for (auto& p : {d->uploadProgress, d->downloadProgress}) {
    p->setCancellable(true);
    p->setPausable(true);
    p->setCancellationHandler([weakTask] {
      if (auto t = weakTask.lock()) t->cancel();
    });
    p->setPausingHandler([weakTask] {
      if (auto t = weakTask.lock()) t->suspend();
    });
    p->setResumingHandler([weakTask] {
      if (auto t = weakTask.lock()) t->resume();
    });
  }
  // The starting totals come from the task; the session's callbacks update them later.
  d->uploadProgress->setTotalUnitCount(task->countOfBytesExpectedToSend());
  d->downloadProgress->setTotalUnitCount(task->countOfBytesExpectedToReceive());

  // resume()/suspend() announce themselves; this manager re-posts for its own tasks on the main queue.
  task->setResumeSuspendHandler([](const Ref<net::URLSessionTask>& t, bool resumed) {
    ns::NotificationCenter::defaultCenter().postNotificationName(
        resumed ? kVTNSURLSessionTaskDidResumeNotification : kVTNSURLSessionTaskDidSuspendNotification, t);
  });
  std::string mine = taskDescription_;
  // Registered for both internal names, and turns each into its public counterpart.
  auto repost = [mine](const ns::Notification& n) {
    auto t = ns::cast<net::URLSessionTask>(n.object());
    // Tasks of other managers post under the same names but carry a different description, so they
    // are ignored here.
    if (!t || t->taskDescription() != mine) return;
    std::string name = n.name() == kVTNSURLSessionTaskDidResumeNotification ? kVTNetworkingTaskDidResumeNotification
                                                                            : kVTNetworkingTaskDidSuspendNotification;
    // The public notification is posted asynchronously on the main queue, whatever thread resumed
    // or suspended the task.
    dispatch::mainQueue().async([name, t] { ns::NotificationCenter::defaultCenter().postNotificationName(name, t); });
  };
  // The lock order is lock_ first, then the delegate's mutex.
  std::lock_guard l(lock_);
  {
    std::lock_guard dl(d->mutex);
    d->task = task;
  }
  // A second registration under the same identifier replaces the earlier delegate in the table.
  taskDelegates_[task->taskIdentifier()] = d;
  auto& center = ns::NotificationCenter::defaultCenter();
  // Both observers are owned by d.get(), so removeDelegateForTask removes them with one call.
  center.addObserver(d.get(), std::string(kVTNSURLSessionTaskDidResumeNotification), task, repost);
  center.addObserver(d.get(), std::string(kVTNSURLSessionTaskDidSuspendNotification), task, repost);
}

std::shared_ptr<VTURLSessionManager::TaskDelegate> VTURLSessionManager::delegateForTask(
    const net::URLSessionTask& task) const {
  std::lock_guard l(lock_);
  auto it = taskDelegates_.find(task.taskIdentifier());
  // The shared pointer keeps the delegate alive for the caller even if it is removed from the
  // table meanwhile.
  return it == taskDelegates_.end() ? nullptr : it->second;
}

void VTURLSessionManager::removeDelegateForTask(const net::URLSessionTask& task) {
  std::lock_guard l(lock_);
  auto it = taskDelegates_.find(task.taskIdentifier());
  // Removing an unknown task does nothing.
  if (it == taskDelegates_.end()) return;
  ns::NotificationCenter::defaultCenter().removeObserver(it->second.get());
  taskDelegates_.erase(it);
}

std::vector<Ref<net::URLSessionTask>> VTURLSessionManager::registeredTasks(int kind) const {
  std::vector<Ref<net::URLSessionTask>> data, upload, download;
  {
    std::lock_guard l(lock_);
    for (const auto& [id, d] : taskDelegates_) {
      // Upload is tested before data, so a task that casts to both counts as an upload; anything
      // that is neither counts as a download.
      if (ns::cast<net::URLSessionUploadTask>(d->task)) upload.push_back(d->task);
      else if (ns::cast<net::URLSessionDataTask>(d->task)) data.push_back(d->task);
      else download.push_back(d->task);
    }
  }
  // kind 0, 1 and 2 select data, upload and download tasks. Any other value returns all of them:
  // data tasks first, then uploads, then downloads.
  if (kind == 0) return data;
  if (kind == 1) return upload;
  if (kind == 2) return download;
  data.insert(data.end(), upload.begin(), upload.end());
  data.insert(data.end(), download.begin(), download.end());
  return data;
}

std::vector<Ref<net::URLSessionTask>> VTURLSessionManager::tasks() const { return registeredTasks(-1); }
std::vector<Ref<net::URLSessionTask>> VTURLSessionManager::dataTasks() const { return registeredTasks(0); }
std::vector<Ref<net::URLSessionTask>> VTURLSessionManager::uploadTasks() const { return registeredTasks(1); }
std::vector<Ref<net::URLSessionTask>> VTURLSessionManager::downloadTasks() const { return registeredTasks(2); }

Ref<net::Progress> VTURLSessionManager::uploadProgressForTask(const Ref<net::URLSessionTask>& task) const {
  // Null for a null or unregistered task.
  auto d = task ? delegateForTask(*task) : nullptr;
  return d ? d->uploadProgress : nullptr;
}
Ref<net::Progress> VTURLSessionManager::downloadProgressForTask(const Ref<net::URLSessionTask>& task) const {
  auto d = task ? delegateForTask(*task) : nullptr;
  return d ? d->downloadProgress : nullptr;
}

// ---- Tasks --------------------------------------------------------------------------------------

Ref<net::URLSessionDataTask> VTURLSessionManager::dataTaskWithRequest(const Ref<net::URLRequest>& request,
                                                                      VTCompletionHandler completion) {
  return dataTaskWithRequest(request, nullptr, nullptr, std::move(completion));
}

Ref<net::URLSessionDataTask> VTURLSessionManager::dataTaskWithRequest(const Ref<net::URLRequest>& request,
                                                                      VTProgressBlock uploadProgress,
                                                                      VTProgressBlock downloadProgress,
                                                                      VTCompletionHandler completion) {
  auto task = session_->dataTaskWithRequest(request);
  // When the session makes no task, no delegate is added and null is returned.
  if (!task) return nullptr;
  auto d = addDelegate(task, std::move(completion));
  d->uploadProgressBlock = std::move(uploadProgress);
  d->downloadProgressBlock = std::move(downloadProgress);
  return task;
}

Ref<net::URLSessionUploadTask> VTURLSessionManager::uploadTaskWithRequestFromFile(const Ref<net::URLRequest>& request,
                                                                                  const Ref<ns::URL>& file,
                                                                                  VTProgressBlock progress,
                                                                                  VTCompletionHandler completion) {
  auto task = session_->uploadTaskWithRequestFromFile(request, file);
  // Only with recreateUploads_ set and a configuration that has an identifier: up to three further
  // attempts, four in all.
  for (int attempt = 0; !task && recreateUploads_ && !configuration_->identifier.empty() && attempt < 3; ++attempt)
    task = session_->uploadTaskWithRequestFromFile(request, file);
  if (!task) return nullptr;
  addDelegate(task, std::move(completion))->uploadProgressBlock = std::move(progress);
  return task;
}

Ref<net::URLSessionUploadTask> VTURLSessionManager::uploadTaskWithRequestFromData(const Ref<net::URLRequest>& request,
                                                                                  const Ref<ns::Data>& body,
                                                                                  VTProgressBlock progress,
                                                                                  VTCompletionHandler completion) {
  auto task = session_->uploadTaskWithRequestFromData(request, body);
  if (!task) return nullptr;
  addDelegate(task, std::move(completion))->uploadProgressBlock = std::move(progress);
  return task;
}

Ref<net::URLSessionUploadTask> VTURLSessionManager::uploadTaskWithStreamedRequest(const Ref<net::URLRequest>& request,
                                                                                  VTProgressBlock progress,
                                                                                  VTCompletionHandler completion) {
  auto task = session_->uploadTaskWithStreamedRequest(request);
  if (!task) return nullptr;
  addDelegate(task, std::move(completion))->uploadProgressBlock = std::move(progress);
  return task;
}

Ref<net::URLSessionDownloadTask> VTURLSessionManager::downloadTaskWithRequest(const Ref<net::URLRequest>& request,
                                                                              VTProgressBlock progress,
                                                                              VTDestinationBlock destination,
                                                                              VTCompletionHandler completion) {
  auto task = session_->downloadTaskWithRequest(request);
  if (!task) return nullptr;
  auto d = addDelegate(task, std::move(completion));
  d->downloadProgressBlock = std::move(progress);
  d->destination = std::move(destination);
  return task;
}

Ref<net::URLSessionDownloadTask> VTURLSessionManager::downloadTaskWithResumeData(const Ref<ns::Data>& resumeData,
                                                                                 VTProgressBlock progress,
                                                                                 VTDestinationBlock destination,
                                                                                 VTCompletionHandler completion) {
  auto task = session_->downloadTaskWithResumeData(resumeData);
  if (!task) return nullptr;
  auto d = addDelegate(task, std::move(completion));
  d->downloadProgressBlock = std::move(progress);
  d->destination = std::move(destination);
  return task;
}

void VTURLSessionManager::invalidateSessionCancelingTasks(bool cancelPendingTasks) {
  auto session = session_;
  // Runs later on the main queue with its own copy of the session pointer, so it still works if
  // the manager goes away first.
  dispatch::mainQueue().async([session, cancelPendingTasks] {
    if (cancelPendingTasks) session->invalidateAndCancel();
    else session->finishTasksAndInvalidate();
  });
}

// ---- Completion ---------------------------------------------------------------------------------

void VTURLSessionManager::complete(const std::shared_ptr<TaskDelegate>& d, const Ref<net::URLSessionTask>& task,
                                   Ref<ns::Error> error) {
  auto userInfo = ns::MutableDictionary::create();
  auto serializer = d->serializer;
  // The serializer goes into the user info only when it is also an ns::Object.
  if (auto object = std::dynamic_pointer_cast<ns::Object>(serializer))
    userInfo->setObject(object, kVTNetworkingTaskDidCompleteResponseSerializerKey);
  Ref<ns::Data> data;
  Ref<ns::URL> fileURL;
  Ref<ns::Error> moveError;
  {
    std::lock_guard l(d->mutex);
    // The received body moves into the reply: one copy of it, not two.
    if (d->mutableData) data = ns::Data::create(std::move(d->mutableData->mutableBytes()));
    // Nulling the buffer makes any data arriving later be dropped.
    d->mutableData = nullptr;
    fileURL = d->downloadFileURL;
    moveError = d->moveError;
  }
  // A moved download reports its file, not the body.
  if (fileURL) userInfo->setObject(fileURL, kVTNetworkingTaskDidCompleteAssetPathKey);
  else if (data) userInfo->setObject(data, kVTNetworkingTaskDidCompleteResponseDataKey);
  // A download that could not be moved to its destination failed.
  if (!error && moveError) error = moveError;
  auto response = task->response();
  // Named copies, not a structured binding: the completion captures them.
  const auto owners = settings_.with([](const Settings& settings) {
    return std::pair(settings.completionQueue, settings.completionGroup);
  });
  const auto queueOwner = owners.first;
  const auto groupOwner = owners.second;
  // The defaults are the main queue and the process-wide group.
  dispatch::Executor* queue = queueOwner ? queueOwner.get() : &dispatch::mainQueue();
  dispatch::Group* group = groupOwner ? groupOwner.get() : &processWideCompletionGroup();
  // queueOwner and groupOwner are captured to keep the queue and group alive while the raw
  // pointers are used.
  auto finish = [d, task, response, userInfo, queue, group, queueOwner, groupOwner](Id object, Ref<ns::Error> e) {
    if (object) userInfo->setObject(object, kVTNetworkingTaskDidCompleteSerializedResponseKey);
    if (e) userInfo->setObject(e, kVTNetworkingTaskDidCompleteErrorKey);
    // The handler runs first; the completion notification follows, posted later on the main queue
    // with the same user info.
    group->async(*queue, [d, task, response, userInfo, object, e] {
      if (d->completionHandler) d->completionHandler(response, object, e);
      dispatch::mainQueue().async([task, userInfo] {
        ns::NotificationCenter::defaultCenter().postNotificationName(kVTNetworkingTaskDidCompleteNotification, task,
                                                                     userInfo);
      });
    });
  };
  // A transport or move error skips the serializer entirely, and the handler gets a null object.
  if (error) {
    finish(nullptr, error);
    return;
  }
  bool moved = static_cast<bool>(fileURL);
  VTURLSessionManagerProcessingQueue().async([serializer, response, data, fileURL, moved, finish] {
    Ref<ns::Error> serializationError;
    // A missing body is passed to the serializer as empty data; without a serializer the raw body
    // is the result.
    Id object = serializer ? serializer->responseObjectForResponse(response, data ? data : ns::Data::create(),
                                                                   &serializationError)
                           : Id(data);
    // For a moved download the file URL replaces whatever the serializer returned, but the
    // serializer's error is still reported.
    if (moved) object = fileURL;
    finish(object, serializationError);
  });
}

}  // namespace netclient
