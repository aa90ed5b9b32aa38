// The URL session manager: owns one URL session and is its only delegate. It makes data, upload
// and download tasks, keeps one task delegate per task (received bytes, progress, callbacks),
// decodes each finished task's reply with the response serializer captured when the task was
// made, hands the result to the completion callback on the completion queue, and posts task and
// session notifications. Server trust is decided by the security policy.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/group.h"
#include "dispatch/queues.h"
#include "foundation/guarded.h"
#include "foundation/values.h"
#include "net/progress.h"
#include "net/url_session.h"
#include "foundation/archiver.h"
#include "netclient/reachability_manager.h"
#include "netclient/response_serializer.h"
#include "netclient/security_policy.h"

namespace netclient {

using ns::Id;
using ns::Ref;

// Notifications.
inline constexpr const char* kVTNetworkingTaskDidResumeNotification = "com.veltrane.networking.task.resume";
inline constexpr const char* kVTNetworkingTaskDidSuspendNotification = "com.veltrane.networking.task.suspend";
inline constexpr const char* kVTNetworkingTaskDidCompleteNotification = "com.veltrane.networking.task.complete";
inline constexpr const char* kVTURLSessionDidInvalidateNotification = "com.veltrane.networking.session.invalidate";
inline constexpr const char* kVTURLSessionDownloadTaskDidFailToMoveFileNotification =
    "com.veltrane.networking.session.download.file-manager-error";
inline constexpr const char* kVTNSURLSessionTaskDidResumeNotification =
    "com.veltrane.networking.nsurlsessiontask.resume";
inline constexpr const char* kVTNSURLSessionTaskDidSuspendNotification =
    "com.veltrane.networking.nsurlsessiontask.suspend";
// Keys of the completion notification's user info.
inline constexpr const char* kVTNetworkingTaskDidCompleteResponseSerializerKey =
    "com.veltrane.networking.task.complete.responseserializer";
inline constexpr const char* kVTNetworkingTaskDidCompleteAssetPathKey =
    "com.veltrane.networking.task.complete.assetpath";
inline constexpr const char* kVTNetworkingTaskDidCompleteResponseDataKey =
    "com.veltrane.networking.complete.finish.responsedata";
inline constexpr const char* kVTNetworkingTaskDidCompleteSerializedResponseKey =
    "com.veltrane.networking.task.complete.serializedresponse";
inline constexpr const char* kVTNetworkingTaskDidCompleteErrorKey = "com.veltrane.networking.task.complete.error";

using VTCompletionHandler =
    std::function<void(Ref<net::URLResponse> response, Id responseObject, Ref<ns::Error> error)>;
using VTProgressBlock = std::function<void(const Ref<net::Progress>&)>;
using VTDestinationBlock =
    std::function<Ref<ns::URL>(const Ref<ns::URL>& temporaryURL, const Ref<net::URLResponse>& response)>;

// The override callbacks of a manager.
using VTURLSessionDidBecomeInvalidBlock = std::function<void(net::URLSession&, Ref<ns::Error>)>;
using VTURLSessionDidReceiveAuthenticationChallengeBlock =
    std::function<net::AuthChallengeDisposition(net::URLSession&, const Ref<net::URLAuthenticationChallenge>&,
                                                Ref<net::URLCredential>*)>;
using VTURLSessionTaskWillPerformHTTPRedirectionBlock =
    std::function<Ref<net::URLRequest>(net::URLSession&, const Ref<net::URLSessionTask>&,
                                       const Ref<net::HTTPURLResponse>&, const Ref<net::URLRequest>&)>;
using VTURLSessionTaskDidReceiveAuthenticationChallengeBlock =
    std::function<net::AuthChallengeDisposition(net::URLSession&, const Ref<net::URLSessionTask>&,
                                                const Ref<net::URLAuthenticationChallenge>&, Ref<net::URLCredential>*)>;
using VTURLSessionTaskNeedNewBodyStreamBlock =
    std::function<Ref<net::InputStream>(net::URLSession&, const Ref<net::URLSessionTask>&)>;
using VTURLSessionTaskDidSendBodyDataBlock =
    std::function<void(net::URLSession&, const Ref<net::URLSessionTask>&, long long, long long, long long)>;
using VTURLSessionTaskDidCompleteBlock =
    std::function<void(net::URLSession&, const Ref<net::URLSessionTask>&, Ref<ns::Error>)>;
using VTURLSessionDataTaskDidReceiveResponseBlock =
    std::function<net::ResponseDisposition(net::URLSession&, const Ref<net::URLSessionDataTask>&,
                                           const Ref<net::URLResponse>&)>;
using VTURLSessionDataTaskDidBecomeDownloadTaskBlock =
    std::function<void(net::URLSession&, const Ref<net::URLSessionDataTask>&, const Ref<net::URLSessionDownloadTask>&)>;
using VTURLSessionDataTaskDidReceiveDataBlock =
    std::function<void(net::URLSession&, const Ref<net::URLSessionDataTask>&, const Ref<ns::Data>&)>;
using VTURLSessionDataTaskWillCacheResponseBlock =
    std::function<Ref<net::CachedURLResponse>(net::URLSession&, const Ref<net::URLSessionDataTask>&,
                                              const Ref<net::CachedURLResponse>&)>;
using VTURLSessionDidFinishEventsForBackgroundURLSessionBlock = std::function<void(net::URLSession&)>;
using VTURLSessionDownloadTaskDidFinishDownloadingBlock =
    std::function<Ref<ns::URL>(net::URLSession&, const Ref<net::URLSessionDownloadTask>&, const Ref<ns::URL>&)>;
using VTURLSessionDownloadTaskDidWriteDataBlock =
    std::function<void(net::URLSession&, const Ref<net::URLSessionDownloadTask>&, long long, long long, long long)>;
using VTURLSessionDownloadTaskDidResumeBlock =
    std::function<void(net::URLSession&, const Ref<net::URLSessionDownloadTask>&, long long, long long)>;

// The process-wide queue on which replies are decoded.
dispatch::ConcurrentQueue& VTURLSessionManagerProcessingQueue();

class VTURLSessionManager : public ns::Object {
  NS_OBJECT_DECL(VTURLSessionManager)
 public:
  // Use create(): the manager must be owned by a shared pointer before its session exists.
  VTURLSessionManager();
  ~VTURLSessionManager() override;
  static Ref<VTURLSessionManager> create(Ref<net::URLSessionConfiguration> configuration = nullptr);

  // The session and its configuration are the manager's for its whole life.
  const Ref<net::URLSession>& session() const { return session_; }
  const Ref<net::URLSessionConfiguration>& sessionConfiguration() const { return configuration_; }
  // Where the session's callbacks run, one at a time and in the order the session made them. A
  // queue set replaces it from the next callback on, which still waits for the one under way on
  // the queue before; nullptr is ignored, since the callbacks need a queue.
  std::shared_ptr<dispatch::SerialQueue> operationQueue() const;
  void setOperationQueue(std::shared_ptr<dispatch::SerialQueue> queue);

  std::shared_ptr<VTURLResponseSerialization> responseSerializer() const;
  virtual void setResponseSerializer(std::shared_ptr<VTURLResponseSerialization> serializer);
  Ref<VTSecurityPolicy> securityPolicy() const;
  void setSecurityPolicy(Ref<VTSecurityPolicy> policy);
  // The shared reachability manager unless set; held only, never started here.
  std::shared_ptr<VTNetworkReachabilityManager> reachabilityManager() const;
  void setReachabilityManager(std::shared_ptr<VTNetworkReachabilityManager> manager);
  // Where completion callbacks run, and the group they run in; as set (nullptr, the default:
  // the main queue / the process-wide group).
  std::shared_ptr<dispatch::Executor> completionQueue() const;
  void setCompletionQueue(std::shared_ptr<dispatch::Executor> queue);
  std::shared_ptr<dispatch::Group> completionGroup() const;
  void setCompletionGroup(std::shared_ptr<dispatch::Group> group);
  // Whether a file upload task that a background session failed to make is tried again (NO).
  bool attemptsToRecreateUploadTasksForBackgroundSessions() const { return recreateUploads_; }
  void setAttemptsToRecreateUploadTasksForBackgroundSessions(bool v) { recreateUploads_ = v; }

  // "%p" of this manager; the description of every task it makes.
  const std::string& taskDescriptionForSessionTasks() const { return taskDescription_; }

  // The manager's own unfinished tasks, from its registry (never waits for the session).
  std::vector<Ref<net::URLSessionTask>> tasks() const;
  std::vector<Ref<net::URLSessionTask>> dataTasks() const;
  std::vector<Ref<net::URLSessionTask>> uploadTasks() const;
  std::vector<Ref<net::URLSessionTask>> downloadTasks() const;

  // Tasks come back suspended; the caller resumes them.
  Ref<net::URLSessionDataTask> dataTaskWithRequest(const Ref<net::URLRequest>& request, VTCompletionHandler completion);
  Ref<net::URLSessionDataTask> dataTaskWithRequest(const Ref<net::URLRequest>& request, VTProgressBlock uploadProgress,
                                                   VTProgressBlock downloadProgress, VTCompletionHandler completion);
  Ref<net::URLSessionUploadTask> uploadTaskWithRequestFromFile(const Ref<net::URLRequest>& request,
                                                               const Ref<ns::URL>& file, VTProgressBlock progress,
                                                               VTCompletionHandler completion);
  Ref<net::URLSessionUploadTask> uploadTaskWithRequestFromData(const Ref<net::URLRequest>& request,
                                                               const Ref<ns::Data>& body, VTProgressBlock progress,
                                                               VTCompletionHandler completion);
  Ref<net::URLSessionUploadTask> uploadTaskWithStreamedRequest(const Ref<net::URLRequest>& request,
                                                               VTProgressBlock progress,
                                                               VTCompletionHandler completion);
  Ref<net::URLSessionDownloadTask> downloadTaskWithRequest(const Ref<net::URLRequest>& request,
                                                           VTProgressBlock progress, VTDestinationBlock destination,
                                                           VTCompletionHandler completion);
  Ref<net::URLSessionDownloadTask> downloadTaskWithResumeData(const Ref<ns::Data>& resumeData, VTProgressBlock progress,
                                                              VTDestinationBlock destination,
                                                              VTCompletionHandler completion);

  Ref<net::Progress> uploadProgressForTask(const Ref<net::URLSessionTask>& task) const;
  Ref<net::Progress> downloadProgressForTask(const Ref<net::URLSessionTask>& task) const;

  // On the main queue: cancel every task and invalidate, or let them finish first.
  void invalidateSessionCancelingTasks(bool cancelPendingTasks);

  // Override callbacks: each property holds its callback (empty: none); the setter stores it.
  VTURLSessionDidBecomeInvalidBlock sessionDidBecomeInvalid() const;
  void setSessionDidBecomeInvalidBlock(VTURLSessionDidBecomeInvalidBlock b);
  VTURLSessionDidReceiveAuthenticationChallengeBlock sessionDidReceiveAuthenticationChallenge() const;
  void setSessionDidReceiveAuthenticationChallengeBlock(VTURLSessionDidReceiveAuthenticationChallengeBlock b);
  VTURLSessionTaskWillPerformHTTPRedirectionBlock taskWillPerformHTTPRedirection() const;
  void setTaskWillPerformHTTPRedirectionBlock(VTURLSessionTaskWillPerformHTTPRedirectionBlock b);
  VTURLSessionTaskDidReceiveAuthenticationChallengeBlock taskDidReceiveAuthenticationChallenge() const;
  void setTaskDidReceiveAuthenticationChallengeBlock(VTURLSessionTaskDidReceiveAuthenticationChallengeBlock b);
  VTURLSessionTaskNeedNewBodyStreamBlock taskNeedNewBodyStream() const;
  void setTaskNeedNewBodyStreamBlock(VTURLSessionTaskNeedNewBodyStreamBlock b);
  VTURLSessionTaskDidSendBodyDataBlock taskDidSendBodyData() const;
  void setTaskDidSendBodyDataBlock(VTURLSessionTaskDidSendBodyDataBlock b);
  VTURLSessionTaskDidCompleteBlock taskDidComplete() const;
  void setTaskDidCompleteBlock(VTURLSessionTaskDidCompleteBlock b);
  VTURLSessionDataTaskDidReceiveResponseBlock dataTaskDidReceiveResponse() const;
  void setDataTaskDidReceiveResponseBlock(VTURLSessionDataTaskDidReceiveResponseBlock b);
  VTURLSessionDataTaskDidBecomeDownloadTaskBlock dataTaskDidBecomeDownloadTask() const;
  void setDataTaskDidBecomeDownloadTaskBlock(VTURLSessionDataTaskDidBecomeDownloadTaskBlock b);
  VTURLSessionDataTaskDidReceiveDataBlock dataTaskDidReceiveData() const;
  void setDataTaskDidReceiveDataBlock(VTURLSessionDataTaskDidReceiveDataBlock b);
  // The reply to store in the session configuration's cache (nullptr: none); without this
  // callback the proposed reply is stored.
  VTURLSessionDataTaskWillCacheResponseBlock dataTaskWillCacheResponse() const;
  void setDataTaskWillCacheResponseBlock(VTURLSessionDataTaskWillCacheResponseBlock b);
  // Stored for completeness: Linux has no background transfer daemon, so no session here ever
  // finishes background events and this is never called.
  VTURLSessionDidFinishEventsForBackgroundURLSessionBlock didFinishEventsForBackgroundURLSession() const;
  void setDidFinishEventsForBackgroundURLSessionBlock(VTURLSessionDidFinishEventsForBackgroundURLSessionBlock b);
  VTURLSessionDownloadTaskDidFinishDownloadingBlock downloadTaskDidFinishDownloading() const;
  void setDownloadTaskDidFinishDownloadingBlock(VTURLSessionDownloadTaskDidFinishDownloadingBlock b);
  VTURLSessionDownloadTaskDidWriteDataBlock downloadTaskDidWriteData() const;
  void setDownloadTaskDidWriteDataBlock(VTURLSessionDownloadTaskDidWriteDataBlock b);
  VTURLSessionDownloadTaskDidResumeBlock downloadTaskDidResume() const;
  void setDownloadTaskDidResumeBlock(VTURLSessionDownloadTaskDidResumeBlock b);

  std::string description() const override;

  // Keyed archiving (the class's "encodeWithCoder:" and "initWithCoder:"): the session's
  // configuration only.
  static bool supportsSecureCoding() { return true; }
  virtual void encodeWithCoder(ns::KeyedArchiver& coder) const;
  // A new manager of the same class from the session's configuration; serializers, policy,
  // queues and callbacks are not carried over.
  ns::Id copy() const override;

 protected:
  void setUp(Ref<net::URLSessionConfiguration> configuration);
  // "<session>, operationQueue: <label>", the tail both descriptions share.
  std::string descriptionParts() const;

 private:
  class SessionDelegate;
  class DelegateQueue;
  struct TaskDelegate;
  friend class SessionDelegate;
  friend struct TaskDelegate;

  std::shared_ptr<TaskDelegate> addDelegate(const Ref<net::URLSessionTask>& task, VTCompletionHandler completion);
  // Registers `d` for `task` (its description, progress set-up, resume/suspend observers).
  void setDelegateForTask(const std::shared_ptr<TaskDelegate>& d, const Ref<net::URLSessionTask>& task);
  std::shared_ptr<TaskDelegate> delegateForTask(const net::URLSessionTask& task) const;
  void removeDelegateForTask(const net::URLSessionTask& task);
  std::vector<Ref<net::URLSessionTask>> registeredTasks(int kind) const;
  void complete(const std::shared_ptr<TaskDelegate>& d, const Ref<net::URLSessionTask>& task, Ref<ns::Error> error);

  Ref<net::URLSessionConfiguration> configuration_;
  std::shared_ptr<DelegateQueue> delegateQueue_;  // the session's: the operation queue's stand-in
  Ref<net::URLSession> session_;
  std::string taskDescription_;
  bool recreateUploads_ = false;

  struct Callbacks;
  // What callers may read and replace from any thread while the session runs.
  struct Settings {
    std::shared_ptr<VTURLResponseSerialization> responseSerializer;
    Ref<VTSecurityPolicy> securityPolicy;
    std::shared_ptr<VTNetworkReachabilityManager> reachabilityManager;
    std::shared_ptr<dispatch::Executor> completionQueue;
    std::shared_ptr<dispatch::Group> completionGroup;
    std::shared_ptr<Callbacks> callbacks;  // never empty
  };
  ns::Guarded<Settings> settings_;

  // "com.veltrane.networking.session.manager.lock": the task-delegate table.
  mutable std::mutex lock_;
  std::map<unsigned long, std::shared_ptr<TaskDelegate>> taskDelegates_;
};

}  // namespace netclient
