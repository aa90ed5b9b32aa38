// The URL loading system: sessions with configurations, and data, upload and download tasks.
//
// Each session drives one libcurl multi handle on its own network thread; resume, suspend and
// cancel are messages to that thread. Delegate callbacks run on the session's delegate queue (a
// serial queue of the session's own unless one is given), one at a time and in order per task.
// TLS server trust is decided through the delegate's challenge callback and the trust layer;
// curl's own certificate and host checks give way to ours only inside the TLS context callback
// that installs our verification, and TLS sessions are never resumed from a cache. While the
// delegate decides (up to 120 seconds on the process clock), only that transfer's handshake
// waits: the network thread keeps driving the session's other transfers.
//
// Time-outs run on the process clock (dispatch::now()): a task fails with -1001 when no byte
// moved for `timeoutIntervalForRequest` seconds while it was running (idle), or when it has run
// for `timeoutIntervalForResource` seconds in all, redirects included, however steadily bytes
// trickle in.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/executor.h"
#include "foundation/guarded.h"
#include "foundation/values.h"
#include "net/input_stream.h"
#include "net/server_trust.h"
#include "net/url_error.h"
#include "net/url_request.h"
#include "net/url_response.h"

namespace net {

class URLSession;
class URLSessionTask;
class URLSessionDataTask;
class URLSessionDownloadTask;

// A response with its body, as a URL cache keeps it.
class CachedURLResponse : public ns::Object {
  NS_OBJECT_DECL(CachedURLResponse)
 public:
  enum class StoragePolicy : long { Allowed = 0, AllowedInMemoryOnly = 1, NotAllowed = 2 };
  CachedURLResponse() = default;
  static ns::Ref<CachedURLResponse> create(ns::Ref<URLResponse> response, ns::Ref<ns::Data> data,
                                           StoragePolicy storagePolicy = StoragePolicy::Allowed);
  const ns::Ref<URLResponse>& response() const { return response_; }
  const ns::Ref<ns::Data>& data() const { return data_; }
  StoragePolicy storagePolicy() const { return policy_; }

 private:
  ns::Ref<URLResponse> response_;
  ns::Ref<ns::Data> data_;
  StoragePolicy policy_ = StoragePolicy::Allowed;
};

// An in-memory store of responses keyed by request URL, bounded by the bytes of the bodies it
// holds (the oldest entries go first). A session whose configuration has one offers each
// successful GET reply of its data tasks to its delegate and stores what the delegate gives
// back. Loading itself never answers from the cache: nothing in this system asks for cached
// loads.
class URLCache : public ns::Object {
  NS_OBJECT_DECL(URLCache)
 public:
  explicit URLCache(std::size_t memoryCapacity = 4 << 20);
  ns::Ref<CachedURLResponse> cachedResponseForRequest(const URLRequest& request) const;
  // Not stored when the policy forbids it or the body alone exceeds the capacity.
  void storeCachedResponse(const ns::Ref<CachedURLResponse>& response, const URLRequest& request);
  void removeCachedResponseForRequest(const URLRequest& request);
  void removeAllCachedResponses();
  std::size_t memoryCapacity() const { return capacity_; }
  std::size_t currentMemoryUsage() const;

 private:
  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::size_t usage_ = 0;
  std::vector<std::pair<std::string, ns::Ref<CachedURLResponse>>> entries_;  // oldest first
};

class URLSessionConfiguration : public ns::Object {
  NS_OBJECT_DECL(URLSessionConfiguration)
 public:
  static ns::Ref<URLSessionConfiguration> defaultSessionConfiguration();
  static ns::Ref<URLSessionConfiguration> ephemeralSessionConfiguration();
  static ns::Ref<URLSessionConfiguration> backgroundSessionConfigurationWithIdentifier(std::string identifier);

  std::string identifier;  // background sessions only
  bool ephemeral = false;
  // Idle time-out of a request, seconds; a request's own longer time-out does not extend it.
  double timeoutIntervalForRequest = 60;
  // Total time-out of a task, seconds.
  double timeoutIntervalForResource = 7 * 24 * 3600;
  std::vector<std::pair<std::string, std::string>> HTTPAdditionalHeaders;
  long HTTPMaximumConnectionsPerHost = 6;
  bool HTTPShouldSetCookies = true;
  // Whether a redirect may lead from https to plain http; when not, such a redirect fails the
  // task (-1022). Either way, a redirect to another origin (scheme, host or port) drops the
  // request's credentials: "Authorization", "Cookie" and "Proxy-Authorization".
  bool allowsInsecureRedirects = false;
  // The largest response body, in bytes, that a data task takes: a declared length or a body
  // that grows past it fails the task (-1103). Downloads go to a file and are not bounded.
  long long maximumResponseBodySize = 64LL << 20;
  // Where replies are offered for caching; none by default (shared when the configuration is
  // copied, as the platform shares its cache object).
  ns::Ref<net::URLCache> URLCache;

  ns::Id copy() const override;
  // Keyed archiving ("encodeWithCoder:" / "initWithCoder:" in the class's method tables): the
  // identifier, the time-outs, the additional header fields and the connection and cookie
  // settings. The cache object is not archived.
};

enum class URLSessionTaskState : long { Running = 0, Suspended = 1, Canceling = 2, Completed = 3 };
enum class AuthChallengeDisposition : long {
  UseCredential = 0,
  PerformDefaultHandling = 1,
  CancelAuthenticationChallenge = 2,
  RejectProtectionSpace = 3,
};
enum class ResponseDisposition : long { Cancel = 0, Allow = 1, BecomeDownload = 2 };

inline constexpr const char* kAuthenticationMethodServerTrust = "NSURLAuthenticationMethodServerTrust";
inline constexpr long long kURLSessionTransferSizeUnknown = -1;

class URLAuthenticationChallenge : public ns::Object {
  NS_OBJECT_DECL(URLAuthenticationChallenge)
 public:
  std::string authenticationMethod;
  std::string host;
  int port = 0;
  ns::Ref<ServerTrust> serverTrust;
};

using ChallengeCompletion = std::function<void(AuthChallengeDisposition, ns::Ref<URLCredential>)>;

// Optional delegate operations, named by their platform selectors (see respondsToSelector).
inline constexpr std::string_view kSelectorWillPerformHTTPRedirection =
    "URLSession:task:willPerformHTTPRedirection:newRequest:completionHandler:";
inline constexpr std::string_view kSelectorDidReceiveResponse =
    "URLSession:dataTask:didReceiveResponse:completionHandler:";
inline constexpr std::string_view kSelectorWillCacheResponse =
    "URLSession:dataTask:willCacheResponse:completionHandler:";
inline constexpr std::string_view kSelectorDidFinishEventsForBackgroundSession =
    "URLSessionDidFinishEventsForBackgroundURLSession:";

// Every operation has a default: follow redirects, default challenge handling (system trust and
// host), allow responses, no new body stream, cache what is proposed.
class URLSessionDelegate {
 public:
  virtual ~URLSessionDelegate() = default;
  // Whether the delegate takes part in one of the optional operations above; when it does not,
  // the session applies its own default without asking (and without waiting for an answer).
  // Asked on the session's network thread.
  virtual bool respondsToSelector(std::string_view /*selector*/) const { return true; }
  virtual void didBecomeInvalidWithError(URLSession&, ns::Ref<ns::Error>) {}
  virtual void didReceiveChallenge(URLSession&, const ns::Ref<URLAuthenticationChallenge>&,
                                   ChallengeCompletion completion) {
    completion(AuthChallengeDisposition::PerformDefaultHandling, nullptr);
  }
  virtual void taskWillPerformHTTPRedirection(URLSession&, const ns::Ref<URLSessionTask>&,
                                              const ns::Ref<HTTPURLResponse>&, const ns::Ref<URLRequest>& newRequest,
                                              std::function<void(ns::Ref<URLRequest>)> completion) {
    completion(newRequest);
  }
  // Task-level challenge; by default the session-level one answers.
  virtual void taskDidReceiveChallenge(URLSession& session, const ns::Ref<URLSessionTask>&,
                                       const ns::Ref<URLAuthenticationChallenge>& challenge,
                                       ChallengeCompletion completion) {
    didReceiveChallenge(session, challenge, std::move(completion));
  }
  // A fresh body stream for a task whose body must be sent again; nullptr fails the task.
  virtual void taskNeedNewBodyStream(URLSession&, const ns::Ref<URLSessionTask>&,
                                     std::function<void(ns::Ref<InputStream>)> completion) {
    completion(nullptr);
  }
  virtual void taskDidSendBodyData(URLSession&, const ns::Ref<URLSessionTask>&, long long /*bytesSent*/,
                                   long long /*totalBytesSent*/, long long /*totalBytesExpectedToSend*/) {}
  virtual void taskDidCompleteWithError(URLSession&, const ns::Ref<URLSessionTask>&, ns::Ref<ns::Error>) {}
  virtual void dataTaskDidReceiveResponse(URLSession&, const ns::Ref<URLSessionDataTask>&, const ns::Ref<URLResponse>&,
                                          std::function<void(ResponseDisposition)> completion) {
    completion(ResponseDisposition::Allow);
  }
  // After a response disposition of BecomeDownload: the data task is over (it gets no further
  // calls) and the download task carries on with the same transfer.
  virtual void dataTaskDidBecomeDownloadTask(URLSession&, const ns::Ref<URLSessionDataTask>&,
                                             const ns::Ref<URLSessionDownloadTask>&) {}
  virtual void dataTaskDidReceiveData(URLSession&, const ns::Ref<URLSessionDataTask>&, const ns::Ref<ns::Data>&) {}
  // The reply about to be stored in the configuration's cache; the completion gets what to store
  // (nullptr: nothing). Comes before the task's completion.
  virtual void dataTaskWillCacheResponse(URLSession&, const ns::Ref<URLSessionDataTask>&,
                                         const ns::Ref<CachedURLResponse>& proposedResponse,
                                         std::function<void(ns::Ref<CachedURLResponse>)> completion) {
    completion(proposedResponse);
  }
  // The file at `location` is removed when this returns: move it away to keep it.
  virtual void downloadTaskDidFinishDownloadingToURL(URLSession&, const ns::Ref<URLSessionDownloadTask>&,
                                                     const ns::Ref<ns::URL>& /*location*/) {}
  virtual void downloadTaskDidWriteData(URLSession&, const ns::Ref<URLSessionDownloadTask>&, long long /*bytesWritten*/,
                                        long long /*totalBytesWritten*/, long long /*totalBytesExpectedToWrite*/) {}
  virtual void downloadTaskDidResumeAtOffset(URLSession&, const ns::Ref<URLSessionDownloadTask>&,
                                             long long /*fileOffset*/, long long /*expectedTotalBytes*/) {}
};

class URLSessionTask : public ns::Object {
  NS_OBJECT_DECL(URLSessionTask)
 public:
  ~URLSessionTask() override;
  unsigned long taskIdentifier() const { return identifier_; }
  std::string taskDescription() const;
  void setTaskDescription(std::string description);
  URLSessionTaskState state() const { return state_.load(); }
  const ns::Ref<URLRequest>& originalRequest() const { return originalRequest_; }
  ns::Ref<URLRequest> currentRequest() const;
  ns::Ref<URLResponse> response() const;
  ns::Ref<ns::Error> error() const;

  long long countOfBytesReceived() const { return received_.load(); }
  long long countOfBytesSent() const { return sent_.load(); }
  long long countOfBytesExpectedToReceive() const { return expectedReceive_.load(); }
  long long countOfBytesExpectedToSend() const { return expectedSend_.load(); }

  // Messages to the session's network thread; they return at once.
  void resume();
  void suspend();
  void cancel();

  // Called after resume() on a task that was not running, and after suspend() on a task that
  // was not suspended, on the caller's thread (the owner's instrumentation).
  using StateChangeHandler = std::function<void(const ns::Ref<URLSessionTask>& task, bool resumed)>;
  void setResumeSuspendHandler(StateChangeHandler handler);

  std::string description() const override;

 public:
  // Internal: the task's state as the session's network thread keeps it.
  struct Shared;
  URLSessionTask() = default;

  unsigned long identifier_ = 0;
  ns::Ref<URLRequest> originalRequest_;
  std::weak_ptr<Shared> session_;
  // What the network thread writes while callers on any thread read it.
  struct Fields {
    std::string description;
    ns::Ref<URLRequest> currentRequest;
    ns::Ref<URLResponse> response;
    ns::Ref<ns::Error> error;
    StateChangeHandler stateHandler;
  };
  ns::Guarded<Fields> fields_;
  std::atomic<URLSessionTaskState> state_{URLSessionTaskState::Suspended};
  std::atomic<long long> received_{0}, sent_{0}, expectedReceive_{kURLSessionTransferSizeUnknown},
      expectedSend_{kURLSessionTransferSizeUnknown};
  // Bytes of the body handed to the delegate queue and not yet given to the delegate.
  std::atomic<long long> undelivered_{0};
  // The task's class, for the network thread: a download task's body goes to a file, the others'
  // to the delegate.
  enum class TaskKind : std::uint8_t { Data, Upload, Download };
  TaskKind kind_ = TaskKind::Data;
  std::atomic<bool> started_{false};
  ns::Id body_;  // handed to the network thread at the first resume
  ns::Ref<ns::Data> resumeData_;
};

class URLSessionDataTask : public URLSessionTask {
  NS_OBJECT_DECL(URLSessionDataTask)
};

class URLSessionUploadTask : public URLSessionDataTask {
  NS_OBJECT_DECL(URLSessionUploadTask)
};

class URLSessionDownloadTask : public URLSessionTask {
  NS_OBJECT_DECL(URLSessionDownloadTask)
 public:
  // Cancels the task; `completion` receives resume data (nullptr when the download cannot be
  // resumed), on the delegate queue.
  void cancelByProducingResumeData(std::function<void(ns::Ref<ns::Data>)> completion);
};

class URLSession : public ns::Object {
  NS_OBJECT_DECL(URLSession)
 public:
  // The session keeps `delegate` until it is invalidated. `delegateQueue` must be serial; when
  // null the session makes its own.
  static ns::Ref<URLSession> sessionWithConfiguration(ns::Ref<URLSessionConfiguration> configuration,
                                                      std::shared_ptr<URLSessionDelegate> delegate,
                                                      std::shared_ptr<dispatch::Executor> delegateQueue = nullptr);
  URLSession();
  ~URLSession() override;

  const ns::Ref<URLSessionConfiguration>& configuration() const { return configuration_; }
  dispatch::Executor& delegateQueue() const { return *delegateQueue_; }

  // Tasks are made suspended; nullptr once the session is invalidated.
  ns::Ref<URLSessionDataTask> dataTaskWithRequest(const ns::Ref<URLRequest>& request);
  ns::Ref<URLSessionUploadTask> uploadTaskWithRequestFromFile(const ns::Ref<URLRequest>& request,
                                                              const ns::Ref<ns::URL>& file);
  ns::Ref<URLSessionUploadTask> uploadTaskWithRequestFromData(const ns::Ref<URLRequest>& request,
                                                              const ns::Ref<ns::Data>& body);
  // The body comes from the request's body stream.
  ns::Ref<URLSessionUploadTask> uploadTaskWithStreamedRequest(const ns::Ref<URLRequest>& request);
  ns::Ref<URLSessionDownloadTask> downloadTaskWithRequest(const ns::Ref<URLRequest>& request);
  // nullptr when the resume data is not ours or is malformed.
  ns::Ref<URLSessionDownloadTask> downloadTaskWithResumeData(const ns::Ref<ns::Data>& resumeData);

  // The tasks not yet completed, answered on the delegate queue.
  void getTasksWithCompletionHandler(
      std::function<void(std::vector<ns::Ref<URLSessionDataTask>>, std::vector<ns::Ref<URLSessionUploadTask>>,
                         std::vector<ns::Ref<URLSessionDownloadTask>>)>
          completion);

  void finishTasksAndInvalidate();
  void invalidateAndCancel();

  std::string description() const override;

 private:
  friend class URLSessionTask;
  friend class URLSessionDownloadTask;
  template <class T>
  ns::Ref<T> makeTask(const ns::Ref<URLRequest>& request, URLSessionTask::TaskKind kind, ns::Id body);

  ns::Ref<URLSessionConfiguration> configuration_;
  std::shared_ptr<dispatch::Executor> delegateQueue_;
  std::shared_ptr<URLSessionTask::Shared> shared_;
};

}  // namespace net
