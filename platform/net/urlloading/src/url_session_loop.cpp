// The session's network thread: its loop, the trust bridge and the delegate's answers.
#include "net/url_session.h"

#include "url_session_internal.h"

#include <condition_variable>
#include <cstdlib>

namespace net {

// Messages posted after `stopping` is set are dropped. The wake is sent only while the loop is
// between `polling = true` and `polling = false`. At any other time the loop still reads
// `messages` under this lock before it waits.
void URLSessionTask::Shared::post(std::function<void()> message) {
  std::lock_guard lock(mutex);
  if (stopping) return;
  messages.push_back(std::move(message));
  // A thread that is not blocked sees the message before it blocks (it checks under this lock).
  if (polling) wake();
}

namespace {
// The session whose network thread is the calling thread.
thread_local const URLSessionTask::Shared* tNetworkThreadOf = nullptr;
}  // namespace

// On the session's own network thread the call is parked in `outbox` and sent with the rest of the
// turn by `flush`, so it keeps its order with jobs from `toDelegateQueue`. From any other thread
// it goes to the delegate queue at once, and the captured `self` keeps the session alive until it
// runs.
void URLSessionTask::Shared::deliver(std::function<void(URLSessionDelegate&, URLSession&)> f) {
  if (tNetworkThreadOf == this) {
    outbox.push_back({std::move(f), nullptr});
    return;
  }
  auto self = shared_from_this();
  delegateQueue->async([self, f = std::move(f)] { self->callDelegate(f); });
}

void URLSessionTask::Shared::toDelegateQueue(std::function<void()> job) {
  if (tNetworkThreadOf == this) outbox.push_back({nullptr, std::move(job)});
  else delegateQueue->async(std::move(job));
}

// The whole outbox goes out as one job, so the delegate sees the calls and jobs of a turn in the
// order they were made.
void URLSessionTask::Shared::flush() {
  if (outbox.empty()) return;
  auto self = shared_from_this();
  delegateQueue->async([self, pending = std::move(outbox)] {
    for (const auto& p : pending) {
      if (p.call) self->callDelegate(p.call);
      else p.job();
    }
  });
  // The moved-from vector is reset explicitly, because its state after a move is unspecified.
  outbox = {};
}

namespace {

// Registry of live network threads, keyed by a number that rises with each start. It holds weak
// pointers, so it never keeps a session alive by itself.
struct NetworkThreads {
  std::mutex mutex;
  std::condition_variable ended;
  std::uint64_t next = 0;
  std::map<std::uint64_t, std::weak_ptr<URLSessionTask::Shared>> running;
  // The process the threads run in: a child made by fork has none of them.
  pid_t process = ::getpid();
};

// Never destroyed: the exit handler and threads ending late still find it.
NetworkThreads& networkThreads() {
  // The registry is allocated on the heap and intentionally never freed.
  static auto* threads = new NetworkThreads;
  return *threads;
}

// This is the exit handler. It marks every live session as stopping, wakes its thread, then waits
// up to 5 seconds for all threads to leave the registry. `wait_for` drops the lock while it waits,
// so ending threads can erase themselves.
void stopNetworkThreads() {
  auto& threads = networkThreads();
  std::unique_lock lock(threads.mutex);
  // In a forked child the recorded pid differs from the current one. There are no threads to stop,
  // and the inherited entries are ignored.
  if (threads.process != ::getpid()) return;
  for (auto& [number, weak] : threads.running) {
    if (auto shared = weak.lock()) {
      std::lock_guard sessionLock(shared->mutex);
      shared->stopping = true;
      shared->wake();
    }
  }
  threads.ended.wait_for(lock, std::chrono::seconds(5), [&] { return threads.running.empty(); });
}

}  // namespace

void stopNetworkThreadsAtExit() { std::atexit(stopNetworkThreads); }

// The session is registered before its thread starts, so an exit handler running at any point
// afterwards can find it and stop it.
void startNetworkThread(std::shared_ptr<URLSessionTask::Shared> shared) {
  auto& threads = networkThreads();
  std::uint64_t number = 0;
  {
    std::lock_guard lock(threads.mutex);
    number = ++threads.next;
    threads.running.emplace(number, shared);
  }
  std::thread([shared = std::move(shared), number]() mutable {
    shared->run();
    // The thread drops its reference before it leaves the registry. If this was the last
    // reference, the session is destroyed here, before an exit handler waiting on `ended` can
    // return.
    shared.reset();
    auto& threads = networkThreads();
    std::lock_guard lock(threads.mutex);
    threads.running.erase(number);
    threads.ended.notify_all();
  }).detach();
}

// Marking this thread as the session's own makes `deliver` and `toDelegateQueue` batch into
// `outbox` instead of dispatching at once.
void URLSessionTask::Shared::run() {
  tNetworkThreadOf = this;
  initCurlOnce();
  // All easy handles of the session share one cookie store and one DNS cache through this share
  // handle.
  share = curl_share_init();
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  {
    // `multi` is only assigned and cleared while holding the session mutex.
    std::lock_guard lock(mutex);
    multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, config->HTTPMaximumConnectionsPerHost);
  }
  // The messages of one turn; it and `messages` trade their storage turn by turn.
  std::vector<std::function<void()>> batch;
  // Each turn does the same steps in order: run the queued messages, drive curl, forward trust
  // requests, finish completed transfers, check timers, flush the delegate calls, then wait.
  for (;;) {
    batch.clear();
    {
      std::lock_guard lock(mutex);
      batch.swap(messages);
      // The loop ends only when stopping is set and no messages are left, so messages queued
      // before the stop still run.
      if (stopping && batch.empty()) break;
    }
    for (auto& m : batch) m();
    int running = 0;
    curl_multi_perform(multi, &running);
    // During `curl_multi_perform`, `onVerify` may have parked a handshake and queued its task in
    // `trustRequests`.
    if (!trustRequests.empty()) askForTrust();
    while (true) {
      int left = 0;
      CURLMsg* msg = curl_multi_info_read(multi, &left);
      if (!msg) break;
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      // `CURLINFO_PRIVATE` returns the `Transfer` that `configure` stored with `CURLOPT_PRIVATE`.
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
      CURLcode rc = msg->data.result;
      if (t) finishTransfer(*t, rc);
    }
    checkTimers();
    flush();
    // Wait for sockets, a message, or the next timer. While transfers run, at most 20 ms, so that
    // a manual process clock moved by a test is noticed promptly; an idle session sleeps until a
    // message comes.
    long curlTimeout = -1;
    curl_multi_timeout(multi, &curlTimeout);
    // Example: with transfers running and curl asking for 5 ms, the wait is 5 ms. With no
    // transfers and no curl timeout (-1), the wait is one hour.
    int waitMs = transfers.empty() ? 60 * 60 * 1000 : 20;
    if (curlTimeout >= 0 && curlTimeout < waitMs) waitMs = static_cast<int>(curlTimeout);
    {
      std::lock_guard lock(mutex);
      // Pending messages or a stop request make the poll return immediately. Setting `polling`
      // under the same lock means a `post` arriving after this check is sure to wake the poll.
      if (!messages.empty() || stopping) waitMs = 0;
      polling = true;
    }
    curl_waitfd woken{wakeFd, CURL_WAIT_POLLIN, 0};
    curl_multi_poll(multi, &woken, wakeFd >= 0 ? 1 : 0, waitMs, nullptr);
    if (woken.revents != 0) {
      std::uint64_t count = 0;
      // One 8-byte count is read from `wakeFd`, retrying on EINTR, so the next poll does not
      // return at once on an old wake.
      while (::read(wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
      }
    }
    {
      std::lock_guard lock(mutex);
      polling = false;
    }
  }
  // Handshakes parked for a trust decision end first (refused), so that their jobs finish.
  bool parked = false;
  // Refusing each parked handshake lets one more `curl_multi_perform` resume its job and end it.
  // Only after that are the handles removed.
  for (auto& [task, t] : transfers) {
    if (t->phase != Transfer::Phase::AwaitingTrust) continue;
    t->refuseTrust();
    parked = true;
  }
  if (parked) {
    int running = 0;
    curl_multi_perform(multi, &running);
  }
  // Clearing `transfers` destroys every `Transfer`. Idle handles are then freed and the last
  // outbox is flushed.
  for (auto& [task, t] : transfers) curl_multi_remove_handle(multi, t->easy);
  transfers.clear();
  for (CURL* e : idleHandles) curl_easy_cleanup(e);
  idleHandles.clear();
  if (parsedURL) curl_url_cleanup(parsedURL);
  parsedURL = nullptr;
  flush();
  {
    std::lock_guard lock(mutex);
    curl_multi_cleanup(multi);
    multi = nullptr;
  }
  curl_share_cleanup(share);
  // This thread's OpenSSL state (the pool of handshake jobs among it) goes now, before the thread
  // lets go of the session: a process that ends meanwhile finds nothing of it left.
  OPENSSL_thread_stop();
}

void URLSessionTask::Shared::askForTrust() {
  // The pending list is moved out, then cleared, because a moved-from vector's contents are
  // unspecified.
  auto requests = std::move(trustRequests);
  trustRequests.clear();
  auto self = shared_from_this();
  for (const auto& task : requests) {
    auto it = transfers.find(task.get());
    // Tasks that ended, or are no longer waiting on trust, are skipped.
    if (it == transfers.end() || it->second->phase != Transfer::Phase::AwaitingTrust) continue;
    Transfer& t = *it->second;
    // Each challenge gets a new serial. An answer carrying an older serial is ignored by the check
    // further down.
    t.trustChallenge = ++nextChallenge;
    t.trustAskedAt = dispatch::now();
    auto url = t.request->URL();
    std::string host = url && url->host() ? *url->host() : std::string();
    auto trust = std::make_shared<ServerTrust>(t.trustChain, host);
    auto challenge = std::make_shared<URLAuthenticationChallenge>();
    challenge->authenticationMethod = kAuthenticationMethodServerTrust;
    challenge->host = host;
    // A URL without an explicit port is reported as port 443.
    challenge->port = url && url->port() ? *url->port() : 443;
    challenge->serverTrust = trust;
    unsigned long serial = t.trustChallenge;
    deliver([self, task, challenge, trust, serial](URLSessionDelegate& d, URLSession& s) {
      // The once-flag makes only the delegate's first answer count; any later calls do nothing.
      auto once = std::make_shared<std::once_flag>();
      d.taskDidReceiveChallenge(s, task, challenge,
                                [self, task, trust, serial, once](AuthChallengeDisposition disposition,
                                                                  ns::Ref<URLCredential> credential) {
                                  std::call_once(*once, [&] {
                                    // The answer is posted back to the network thread, because
                                    // `transfers` is only touched there.
                                    self->post([self, task, trust, serial, disposition, credential] {
                                      auto it = self->transfers.find(task.get());
                                      if (it == self->transfers.end()) return;
                                      Transfer& t = *it->second;
                                      if (t.phase != Transfer::Phase::AwaitingTrust || t.trustChallenge != serial)
                                        return;
                                      self->answerTrust(t, disposition, credential, trust);
                                    });
                                  });
                                });
    });
  }
}

void URLSessionTask::Shared::answerTrust(Transfer& t, AuthChallengeDisposition disposition,
                                         const ns::Ref<URLCredential>& credential, const ns::Ref<ServerTrust>& trust) {
  bool accept = false;
  switch (disposition) {
    case AuthChallengeDisposition::UseCredential:
      // A credential is accepted only if it carries the very `ServerTrust` object that was offered
      // with this challenge.
      accept = credential && trust && credential->serverTrust() == trust;
      if (!accept) t.failure = urlError(kURLErrorCancelled, "cancelled", t.request);
      break;
    case AuthChallengeDisposition::PerformDefaultHandling:
    case AuthChallengeDisposition::RejectProtectionSpace: {
      // Default handling evaluates the chain again against the host. Example: an expired leaf
      // gives `kURLErrorServerCertificateHasBadDate` instead of the generic untrusted error.
      TrustResult r = ServerTrust(t.trustChain, trust ? trust->host() : std::string()).evaluate();
      accept = r.trusted();
      if (!accept) {
        long code = kURLErrorServerCertificateUntrusted;
        if (r.verifyError == X509_V_ERR_CERT_HAS_EXPIRED) code = kURLErrorServerCertificateHasBadDate;
        else if (r.verifyError == X509_V_ERR_CERT_NOT_YET_VALID) code = kURLErrorServerCertificateNotYetValid;
        t.failure = urlError(code, "The certificate for this server is invalid. " + r.description, t.request);
      }
      break;
    }
    case AuthChallengeDisposition::CancelAuthenticationChallenge:
      t.failure = urlError(kURLErrorCancelled, "cancelled", t.request);
      break;
  }
  t.settleTrust(accept);
  t.touch();  // the handshake goes on with the next turn
}

void URLSessionTask::Shared::deliverResponse(Transfer& t) {
  auto response = t.response;
  long long expected = response->expectedContentLength();
  t.task->expectedReceive_ = expected;
  t.task->fields_.set(&URLSessionTask::Fields::response, response);
  if (t.task->kind_ == TaskKind::Download) {
    t.phase = Transfer::Phase::Body;
    if (t.resuming) {
      long long offset = 0;
      // On a resumed download, 206 means the server continues the file. Example: with 1000 bytes
      // already on disk and a Content-Length of 500, the offset is 1000 and the total is 1500.
      if (t.status == 206) {
        offset = t.fileOffset;
      } else {  // the server sent the whole resource again: start the file over
        // Any other status resends the whole resource, so the file is emptied and the offset is
        // reset to 0.
        if (ftruncate(t.fd, 0) != 0)
          t.failure = urlError(kURLErrorCannotWriteToFile, "The file could not be written.", t.request);
        lseek(t.fd, 0, SEEK_SET);
        t.fileOffset = 0;
      }
      long long total = expected >= 0 ? expected + offset : kURLSessionTransferSizeUnknown;
      auto task = std::static_pointer_cast<URLSessionDownloadTask>(t.task);
      deliver([task, offset, total](URLSessionDelegate& d, URLSession& s) {
        d.downloadTaskDidResumeAtOffset(s, task, offset, total);
      });
    }
    // The ETag is preferred over Last-Modified as the validator for a later If-Range.
    if (auto etag = response->valueForHTTPHeaderField("ETag")) t.validator = *etag;
    else if (auto lm = response->valueForHTTPHeaderField("Last-Modified")) t.validator = *lm;
    return;
  }
  // Without the delegate's say the response is allowed and the body flows on at once.
  if (!delegateResponds(kSelectorDidReceiveResponse)) {
    t.phase = Transfer::Phase::Body;
    return;
  }
  // Data tasks whose delegate handles responses wait in this phase until the disposition arrives.
  t.phase = Transfer::Phase::AwaitingDisposition;  // onWrite holds the body back meanwhile
  auto task = std::static_pointer_cast<URLSessionDataTask>(t.task);
  auto self = shared_from_this();
  deliver([task, response, self](URLSessionDelegate& d, URLSession& s) {
    auto once = std::make_shared<std::once_flag>();
    d.dataTaskDidReceiveResponse(s, task, response, [task, self, once](ResponseDisposition disposition) {
      std::call_once(*once, [&] {
        ns::Ref<URLSessionTask> t = task;
        self->post([self, t, disposition] { self->applyDisposition(t, disposition); });
      });
    });
  });
}

// The delegate is copied under the lock and queried outside it. After invalidation the delegate is
// reset, so the answer is false.
bool URLSessionTask::Shared::delegateResponds(std::string_view selector) {
  std::shared_ptr<URLSessionDelegate> d;
  {
    std::lock_guard lock(mutex);
    d = delegate;
  }
  return d && d->respondsToSelector(selector);
}

void URLSessionTask::Shared::applyDisposition(const ns::Ref<URLSessionTask>& task, ResponseDisposition disposition) {
  auto it = transfers.find(task.get());
  if (it == transfers.end()) return;  // ended meanwhile
  Transfer& t = *it->second;
  // `finishTransfer` uses `FinishedAwaitingDisposition` when the whole body arrived before the
  // delegate answered.
  const bool finished = t.phase == Transfer::Phase::FinishedAwaitingDisposition;
  if (!finished && t.phase != Transfer::Phase::AwaitingDisposition) return;
  t.touch();
  if (disposition == ResponseDisposition::Cancel) {
    URLSessionTaskState state = task->state();
    // A task already completed is left alone. Otherwise it is marked Canceling before `cancelTask`
    // completes it.
    if (state == URLSessionTaskState::Completed) return;
    task->state_ = URLSessionTaskState::Canceling;
    cancelTask(task, nullptr);
    return;
  }
  // BecomeDownload takes effect only for data tasks. For any other task kind it continues like
  // allow.
  if (disposition == ResponseDisposition::BecomeDownload && task->kind_ == TaskKind::Data) becomeDownload(t);
  if (t.failure) {  // the download could not be set up
    // A finished transfer was already removed from the multi handle by `finishTransfer`.
    if (!finished) curl_multi_remove_handle(multi, t.easy);
    complete(t.task, t.failure, &t);
    return;
  }
  if (finished) {
    complete(t.task, nullptr, &t);
    return;
  }
  t.phase = Transfer::Phase::Body;
  // Body flow resumes unless another hold, such as a user suspension, still applies.
  t.applyPauses();
}

// `fetch_sub` returns the count before this subtraction. The resume message is posted only on the
// delivery that takes the count from at least `kUndeliveredBodyResume` to below it. Example: with
// a mark of M, before = M + 100 and bytes = 200 ends at M − 100 and posts once.
void URLSessionTask::Shared::bodyDelivered(const ns::Ref<URLSessionTask>& task, long long bytes) {
  const long long before = task->undelivered_.fetch_sub(bytes);
  // The transfer paused at the limit, well above the mark: it passes the mark after that pause.
  if (before >= kUndeliveredBodyResume && before - bytes < kUndeliveredBodyResume)
    post([self = shared_from_this(), task] { self->resumeAfterBacklog(task); });
}

void URLSessionTask::Shared::resumeAfterBacklog(const ns::Ref<URLSessionTask>& task) {
  auto it = transfers.find(task.get());
  // Nothing happens unless the transfer still exists and is still held for backlog.
  if (it == transfers.end() || !it->second->held(Transfer::Hold::Backlog)) return;
  Transfer& t = *it->second;
  t.touch();
  t.release(Transfer::Hold::Backlog);  // a suspended transfer reads again when it is resumed
}

void URLSessionTask::Shared::offerToCache(Transfer& t) {
  auto cache = config->URLCache;
  auto http = asHTTP(t.response);
  // Only status-200 responses are offered to the cache, and only when a cache is configured.
  if (!cache || !http || http->statusCode() != 200) return;
  auto noStore = [](const std::optional<std::string>& v) {
    // The "no-store" check is case-insensitive, and either the response's or the request's
    // Cache-Control can block storing.
    return v && ns::ascii::lowered(*v).find("no-store") != std::string::npos;
  };
  if (noStore(http->valueForHTTPHeaderField("Cache-Control")) ||
      noStore(t.request->valueForHTTPHeaderField("Cache-Control")))
    return;
  // The collected body is moved into the proposed entry, and the buffer is released.
  auto proposed = CachedURLResponse::create(t.response, ns::Data::create(std::move(t.cacheBody)));
  t.cacheBody = {};
  ns::Ref<URLRequest> request = t.task->originalRequest();
  if (!delegateResponds(kSelectorWillCacheResponse)) {
    cache->storeCachedResponse(proposed, *request);
    return;
  }
  auto task = std::static_pointer_cast<URLSessionDataTask>(t.task);
  deliver([task, proposed, cache, request](URLSessionDelegate& d, URLSession& s) {
    auto once = std::make_shared<std::once_flag>();
    // A null choice from the delegate means nothing is stored.
    d.dataTaskWillCacheResponse(s, task, proposed, [cache, request, once](ns::Ref<CachedURLResponse> chosen) {
      std::call_once(*once, [&] {
        if (chosen) cache->storeCachedResponse(chosen, *request);
      });
    });
  });
}

void URLSessionTask::Shared::becomeDownload(Transfer& t) {
  auto dataTask = std::static_pointer_cast<URLSessionDataTask>(t.task);
  auto download = std::make_shared<URLSessionDownloadTask>();
  {
    std::lock_guard lock(mutex);
    // The download task takes the next task identifier and is added to `liveTasks` under the same
    // lock.
    download->identifier_ = nextIdentifier++;
    download->originalRequest_ = dataTask->originalRequest_;
    // The download task carries on the data task's request, response and description.
    URLSessionTask::Fields carried;
    dataTask->fields_.with([&](const URLSessionTask::Fields& f) {
      carried.currentRequest = f.currentRequest;
      carried.response = f.response;
      carried.description = f.description;
    });
    download->fields_.set(std::move(carried));
    download->session_ = dataTask->session_;
    download->kind_ = TaskKind::Download;
    download->started_ = true;
    download->state_ = dataTask->state();
    download->expectedReceive_ = dataTask->expectedReceive_.load();
    download->received_ = dataTask->received_.load();
    liveTasks.push_back(download);
  }
  std::string templ = ns::temporaryDirectory() + "/NorvoDownload_XXXXXX.tmp";
  // The 4 passed to `mkstemps` is the length of the ".tmp" suffix kept after the random part.
  t.fd = mkstemps(templ.data(), 4);
  // A failed create only records `t.failure`, which `applyDisposition` checks right after this
  // call returns.
  if (t.fd < 0) t.failure = urlError(kURLErrorCannotCreateFile, "The file could not be created.", t.request);
  else t.tempPath = templ;
  if (auto etag = t.response ? t.response->valueForHTTPHeaderField("ETag") : std::nullopt) t.validator = *etag;
  else if (auto lm = t.response ? t.response->valueForHTTPHeaderField("Last-Modified") : std::nullopt)
    t.validator = *lm;
  t.caching = false;
  t.cacheBody = {};

  // The transfer moves to the download task; the data task ends without further calls.
  auto it = transfers.find(dataTask.get());
  auto owned = std::move(it->second);
  transfers.erase(it);
  owned->task = download;
  transfers[download.get()] = std::move(owned);
  // Marking the data task Completed makes any later `complete` call for it return early.
  dataTask->state_ = URLSessionTaskState::Completed;
  deliver([dataTask, download](URLSessionDelegate& d, URLSession& s) {
    d.dataTaskDidBecomeDownloadTask(s, dataTask, download);
  });
  // Removing the data task from `liveTasks` may let a pending invalidation finish.
  taskEnded(dataTask);
}

}  // namespace net
