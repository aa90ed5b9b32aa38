#include "net/url_session.h"


#include <curl/curl.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <openssl/async.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "dispatch/clock.h"
#include "dispatch/queues.h"
#include "foundation/archiver.h"
#include "foundation/file_manager.h"
#include "foundation/property_list.h"
#include "net/http_message.hpp"
#include "foundation/ascii.h"

namespace net {

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = ns::ascii::toLower(c);
  return s;
}

// Without surrounding blanks (and without the line end at the back).
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
  return s.substr(b);
}

dispatch::Duration seconds(double s) {
  if (s > 1e9) s = 1e9;
  return std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(s));
}

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

ns::Ref<ns::Error> urlError(long code, const std::string& text, const ns::Ref<URLRequest>& request,
                            ns::Ref<ns::Error> underlying = nullptr) {
  auto info = ns::MutableDictionary::create();
  info->setObject(ns::str(text), ns::kLocalizedDescriptionKey);
  if (request && request->URL()) {
    info->setObject(request->URL(), kURLErrorFailingURLErrorKey);
    info->setObject(ns::str(request->URL()->absoluteString()), kURLErrorFailingURLStringErrorKey);
  }
  if (underlying) info->setObject(underlying, ns::kUnderlyingErrorKey);
  return ns::Error::create(kURLErrorDomain, code, info);
}

struct CurlErrorInfo {
  long code;
  const char* text;
};

CurlErrorInfo mapCurlError(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {kURLErrorCannotFindHost, "A server with the specified hostname could not be found."};
    case CURLE_COULDNT_CONNECT:
      return {kURLErrorCannotConnectToHost, "Could not connect to the server."};
    case CURLE_OPERATION_TIMEDOUT:
      return {kURLErrorTimedOut, "The request timed out."};
    case CURLE_UNSUPPORTED_PROTOCOL:
      return {kURLErrorUnsupportedURL, "unsupported URL"};
    case CURLE_URL_MALFORMAT:
      return {kURLErrorBadURL, "bad URL"};
    case CURLE_TOO_MANY_REDIRECTS:
      return {kURLErrorHTTPTooManyRedirects, "too many HTTP redirects"};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
      return {kURLErrorSecureConnectionFailed, "An SSL error has occurred and a secure connection to the server cannot be made."};
    case CURLE_PEER_FAILED_VERIFICATION:
      return {kURLErrorServerCertificateUntrusted, "The certificate for this server is invalid."};
    case CURLE_SEND_FAIL_REWIND:
      return {kURLErrorRequestBodyStreamExhausted, "The request body stream was exhausted."};
    case CURLE_WRITE_ERROR:
      return {kURLErrorCannotWriteToFile, "The file could not be written."};
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return {kURLErrorCannotParseResponse, "cannot parse response"};
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    default:
      return {kURLErrorNetworkConnectionLost, "The network connection was lost."};
  }
}

ns::Ref<HTTPURLResponse> asHTTP(const ns::Ref<URLResponse>& r) { return ns::cast<HTTPURLResponse>(r); }

// Credentials that belong to one origin only.
bool isCredentialField(std::string_view name) {
  return fieldNameEquals(name, "authorization") || fieldNameEquals(name, "cookie") ||
         fieldNameEquals(name, "proxy-authorization");
}

bool isSecureScheme(const ns::Ref<ns::URL>& url) { return url && fieldNameEquals(url->scheme().value_or(""), "https"); }

// Scheme, host and port (the scheme's default when none is written) are the same.
bool sameOrigin(const ns::Ref<ns::URL>& a, const ns::Ref<ns::URL>& b) {
  if (!a || !b) return false;
  if (a == b) return true;
  const std::string sa = a->scheme().value_or(""), sb = b->scheme().value_or("");
  if (!fieldNameEquals(sa, sb)) return false;
  const int defaultPort = fieldNameEquals(sa, "https") ? 443 : 80;
  return a->port().value_or(defaultPort) == b->port().value_or(defaultPort) &&
         fieldNameEquals(a->host().value_or(""), b->host().value_or(""));
}

}  // namespace

// ---- Classes ------------------------------------------------------------------------------------

const ns::Class& URLSessionConfiguration::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<URLSessionConfiguration>("NSURLSessionConfiguration", &ns::Object::classObject())
          .method("encodeWithCoder:",
                  [](URLSessionConfiguration& c, std::span<const ns::Id> args) -> ns::Id {
                    auto coder = ns::cast<ns::KeyedArchiver>(args[0]);
                    if (!coder) return nullptr;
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
                         if (coder->containsValueForKey("timeoutIntervalForRequest"))
                           c->timeoutIntervalForRequest = coder->decodeDouble("timeoutIntervalForRequest");
                         if (coder->containsValueForKey("timeoutIntervalForResource"))
                           c->timeoutIntervalForResource = coder->decodeDouble("timeoutIntervalForResource");
                         auto headers = ns::cast<ns::Array>(coder->decodeObjectOfClasses(
                             {&ns::Array::classObject(), &ns::String::classObject()}, "HTTPAdditionalHeaders"));
                         if (headers) {
                           for (const auto& item : *headers) {
                             auto pair = ns::cast<ns::Array>(item);
                             auto name = pair && pair->count() == 2 ? ns::cast<ns::String>(pair->objectAtIndex(0)) : nullptr;
                             auto value = pair && pair->count() == 2 ? ns::cast<ns::String>(pair->objectAtIndex(1)) : nullptr;
                             if (name && value) c->HTTPAdditionalHeaders.emplace_back(name->utf8(), value->utf8());
                           }
                         }
                         if (coder->containsValueForKey("HTTPMaximumConnectionsPerHost"))
                           c->HTTPMaximumConnectionsPerHost = static_cast<long>(coder->decodeInt64("HTTPMaximumConnectionsPerHost"));
                         if (coder->containsValueForKey("HTTPShouldSetCookies"))
                           c->HTTPShouldSetCookies = coder->decodeBool("HTTPShouldSetCookies");
                         return coder->error() ? nullptr : c;
                       })
          .build();
  return cls;
}
const ns::Class& CachedURLResponse::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<CachedURLResponse>("NSCachedURLResponse", &ns::Object::classObject()).build();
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
      ns::ClassBuilder<URLSessionUploadTask>("NSURLSessionUploadTask", &URLSessionDataTask::classObject()).abstract().build();
  return cls;
}
const ns::Class& URLSessionDownloadTask::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<URLSessionDownloadTask>("NSURLSessionDownloadTask", &URLSessionTask::classObject()).abstract().build();
  return cls;
}
const ns::Class& URLSession::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<URLSession>("NSURLSession", &ns::Object::classObject()).abstract().build();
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
  r->data_ = data ? std::move(data) : ns::Data::create();
  r->policy_ = storagePolicy;
  return r;
}

namespace {
std::string cacheKey(const URLRequest& request) { return request.URL() ? request.URL()->absoluteString() : std::string(); }
}  // namespace

URLCache::URLCache(std::size_t memoryCapacity) : capacity_(memoryCapacity) {}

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
  if (key.empty()) return;
  const std::size_t size = response->data()->length();
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first != key) continue;
    usage_ -= it->second->data()->length();
    entries_.erase(it);
    break;
  }
  if (size > capacity_) return;
  while (usage_ + size > capacity_ && !entries_.empty()) {
    usage_ -= entries_.front().second->data()->length();
    entries_.erase(entries_.begin());
  }
  entries_.emplace_back(key, response);
  usage_ += size;
}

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

// ---- The session's shared state and network thread ----------------------------------------------

struct Transfer;

struct URLSessionTask::Shared : std::enable_shared_from_this<URLSessionTask::Shared> {
  std::weak_ptr<ns::Object> session;
  std::shared_ptr<dispatch::Executor> delegateQueue;
  ns::Ref<URLSessionConfiguration> config;

  std::mutex mutex;  // guards the fields below
  std::shared_ptr<URLSessionDelegate> delegate;
  std::vector<std::function<void()>> messages;
  std::vector<ns::Ref<URLSessionTask>> liveTasks;
  bool invalidating = false;
  bool invalidated = false;
  bool stopping = false;
  bool polling = false;  // the network thread is blocked in curl_multi_poll
  CURLM* multi = nullptr;
  // Wakes the network thread out of its poll: one counter write, one read.
  const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  ~Shared() {
    if (wakeFd >= 0) ::close(wakeFd);
  }
  // Called with `mutex` held.
  void wake() const {
    if (wakeFd < 0) {
      if (multi) curl_multi_wakeup(multi);
      return;
    }
    const std::uint64_t one = 1;
    while (::write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  std::atomic<unsigned long> nextIdentifier{1};

  // Network thread only.
  CURLSH* share = nullptr;
  std::map<URLSessionTask*, std::unique_ptr<Transfer>> transfers;
  // Easy handles of finished transfers, reset, for the next ones (setting one up from scratch
  // costs several times more than a reset). Connections live in the multi handle either way.
  std::vector<CURL*> idleHandles;

  CURL* takeHandle() {
    if (idleHandles.empty()) return curl_easy_init();
    CURL* e = idleHandles.back();
    idleHandles.pop_back();
    return e;
  }
  void recycle(CURL* e) {
    if (idleHandles.size() >= 8) {
      curl_easy_cleanup(e);
      return;
    }
    // curl_easy_reset keeps the list of cookie files that CURLOPT_COOKIEFILE appended to; clear
    // it so a reused handle does not grow (and leak) it. Cookies themselves live in the share.
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, static_cast<char*>(nullptr));
    curl_easy_reset(e);
    idleHandles.push_back(e);
  }

  // The address of the latest transfer, parsed once for curl: transfers to the same address (the
  // common case) hand curl a copy of the parsed form instead of the text it would parse again.
  // Each transfer owns its copy, since curl keeps reading it while the transfer runs.
  std::string parsedURLText;
  CURLU* parsedURL = nullptr;
  CURLU* parsedFor(const std::string& text) {
    if (parsedURL && text == parsedURLText) return parsedURL;
    CURLU* u = curl_url();
    if (u && curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
      curl_url_cleanup(u);
      u = nullptr;
    }
    if (!u) return nullptr;  // curl reports what is wrong with the text when it reads it itself
    if (parsedURL) curl_url_cleanup(parsedURL);
    parsedURL = u;
    parsedURLText = text;
    return parsedURL;
  }

  // Transfers whose TLS handshake parked for a trust decision during this turn.
  std::vector<ns::Ref<URLSessionTask>> trustRequests;
  unsigned long nextChallenge = 0;

  // Delegate calls and jobs made on the network thread during one turn of its loop; they go to
  // the delegate queue as one job when the turn ends (one wake-up of that queue, not one per call).
  // An entry is a delegate call when `call` is set, else the job `job`.
  struct Pending {
    std::function<void(URLSessionDelegate&, URLSession&)> call;
    std::function<void()> job;
  };
  std::vector<Pending> outbox;
  // Calls `f` with the delegate and the session, when both are still there (delegate queue).
  void callDelegate(const std::function<void(URLSessionDelegate&, URLSession&)>& f) {
    std::shared_ptr<URLSessionDelegate> d;
    {
      std::lock_guard lock(mutex);
      d = delegate;
    }
    auto s = sessionRef();
    if (d && s) f(*d, *s);
  }

  void post(std::function<void()> message);
  void run();
  // Calls `f` with the delegate and the session on the delegate queue, in call order.
  void deliver(std::function<void(URLSessionDelegate&, URLSession&)> f);
  // Runs `job` on the delegate queue after everything delivered before it.
  void toDelegateQueue(std::function<void()> job);
  // Hands the network thread's pending delegate calls to the delegate queue.
  void flush();
  ns::Ref<URLSession> sessionRef() { return std::static_pointer_cast<URLSession>(session.lock()); }

  void start(const ns::Ref<URLSessionTask>& task, ns::Id body, ns::Ref<ns::Data> resumeData);
  bool configure(Transfer& t);
  void finishTransfer(Transfer& t, CURLcode rc);
  void complete(const ns::Ref<URLSessionTask>& task, ns::Ref<ns::Error> error, Transfer* t);
  void cancelTask(const ns::Ref<URLSessionTask>& task, std::function<void(ns::Ref<ns::Data>)> resumeData);
  // Hands the resume data of a cancelled download (nullptr when there is none) to `callback`.
  void deliverResumeData(const ns::Ref<URLSessionTask>& task, std::function<void(ns::Ref<ns::Data>)> callback);
  void checkTimers();
  // Server trust (network thread): hands the chains of the handshakes that just parked to the
  // delegate; records the delegate's answer for the handshake to pick up.
  void askForTrust();
  void answerTrust(Transfer& t, AuthChallengeDisposition disposition, const ns::Ref<URLCredential>& credential,
                   const ns::Ref<ServerTrust>& trust);
  // Whether the delegate takes part in an optional operation (network thread).
  bool delegateResponds(std::string_view selector);
  // The delegate's answer to a response of a data task (network thread).
  void applyDisposition(const ns::Ref<URLSessionTask>& task, ResponseDisposition disposition);
  // Turns the data task's transfer into a download task's (network thread).
  void becomeDownload(Transfer& t);
  // Offers a finished data task's reply to the delegate, then stores what it gives back.
  void offerToCache(Transfer& t);
  void taskEnded(const ns::Ref<URLSessionTask>& task);
  void invalidateIfDone();
  void deliverResponse(Transfer& t);
};

struct Transfer {
  ns::Ref<URLSessionTask> task;
  URLSessionTask::Shared* shared = nullptr;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  CURLU* url = nullptr;  // this transfer's own parsed address: curl reads it while the transfer runs
  ns::Ref<URLRequest> request;  // immutable: a changed field makes a new one
  ns::Ref<InputStream> body;
  long long bodySize = -1;
  long long bodySent = 0;
  // Response being read.
  long status = 0;
  std::string version;
  std::vector<HTTPURLResponse::HeaderField> headers;
  bool headersDone = false;
  bool redirecting = false;
  std::string redirectBody;
  ns::Ref<HTTPURLResponse> response;
  // Downloads.
  int fd = -1;
  std::string tempPath;
  long long fileOffset = 0;
  std::string validator;  // ETag or Last-Modified of the resource, for If-Range
  bool resuming = false;
  // Pauses and timers.
  bool userPaused = false;
  bool readPaused = false;
  std::optional<dispatch::TimePoint> readWakeAt;
  dispatch::TimePoint lastActivity;
  dispatch::TimePoint startedAt;
  ns::Ref<ns::Error> failure;
  int redirects = 0;
  bool waitingForDecision = false;
  // Server trust. The TLS handshake runs as an OpenSSL async job: when the server's chain comes
  // it parks there (Asking) until the delegate's answer is in (Decided), while the network
  // thread goes on driving every other transfer; curl resumes the job on each turn.
  enum class Trust { None, Asking, Decided };
  Trust trust = Trust::None;
  std::vector<DerCertificate> trustChain;  // as presented, leaf first
  bool trustAccepted = false;
  unsigned long trustChallenge = 0;  // the challenge whose answer counts
  dispatch::TimePoint trustAskedAt;
  // A cancel that came while the handshake was parked: what wants the resume data afterwards.
  std::function<void(ns::Ref<ns::Data>)> resumeDataAfterCancel;
  // The delegate is deciding what becomes of a data task's response: the body waits (curl holds
  // it), and a transfer that ends meanwhile completes once the answer is in.
  bool awaitingDisposition = false;
  bool finishedWhileAwaiting = false;
  // A GET reply of a data task kept for the configuration's cache.
  bool caching = false;
  std::vector<std::uint8_t> cacheBody;

  ~Transfer() {
    if (easy) shared->recycle(easy);  // detached from the multi handle by now
    if (headerList) curl_slist_free_all(headerList);
    if (url) curl_url_cleanup(url);
    if (fd >= 0) ::close(fd);
  }
  void touch() { lastActivity = dispatch::now(); }
};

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

void URLSessionTask::Shared::flush() {
  if (outbox.empty()) return;
  auto self = shared_from_this();
  delegateQueue->async([self, pending = std::move(outbox)] {
    for (const auto& p : pending) {
      if (p.call) self->callDelegate(p.call);
      else p.job();
    }
  });
  outbox = {};
}

void URLSessionTask::Shared::run() {
  tNetworkThreadOf = this;
  initCurlOnce();
  share = curl_share_init();
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  {
    std::lock_guard lock(mutex);
    multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, config->HTTPMaximumConnectionsPerHost);
  }
  // The messages of one turn; it and `messages` trade their storage turn by turn.
  std::vector<std::function<void()>> batch;
  for (;;) {
    batch.clear();
    {
      std::lock_guard lock(mutex);
      batch.swap(messages);
      if (stopping && batch.empty()) break;
    }
    for (auto& m : batch) m();
    int running = 0;
    curl_multi_perform(multi, &running);
    if (!trustRequests.empty()) askForTrust();
    while (true) {
      int left = 0;
      CURLMsg* msg = curl_multi_info_read(multi, &left);
      if (!msg) break;
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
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
    int waitMs = transfers.empty() ? 60 * 60 * 1000 : 20;
    if (curlTimeout >= 0 && curlTimeout < waitMs) waitMs = static_cast<int>(curlTimeout);
    {
      std::lock_guard lock(mutex);
      if (!messages.empty() || stopping) waitMs = 0;
      polling = true;
    }
    curl_waitfd woken{wakeFd, CURL_WAIT_POLLIN, 0};
    curl_multi_poll(multi, &woken, wakeFd >= 0 ? 1 : 0, waitMs, nullptr);
    if (woken.revents != 0) {
      std::uint64_t count = 0;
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
  for (auto& [task, t] : transfers) {
    if (t->trust != Transfer::Trust::Asking) continue;
    t->trust = Transfer::Trust::Decided;
    t->trustAccepted = false;
    parked = true;
  }
  if (parked) {
    int running = 0;
    curl_multi_perform(multi, &running);
  }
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
}

// ---- libcurl callbacks --------------------------------------------------------------------------

namespace {

ns::Ref<ns::Error> tooLarge(const Transfer& t, long long limit) {
  return urlError(kURLErrorDataLengthExceedsMaximum,
                  "The response body exceeds the maximum size of " + std::to_string(limit) + " bytes.", t.request);
}

// The status code of a status line: the number after the blanks, 0 when there is none.
long statusCodeOf(std::string_view rest) {
  const auto at = rest.find_first_not_of(" \t\v\f\r\n");
  if (at == std::string_view::npos) return 0;
  long value = 0;
  std::from_chars(rest.data() + at, rest.data() + rest.size(), value);
  return value;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  const std::string_view line(data, n);
  t.touch();
  if (line.starts_with("HTTP/")) {
    t.headers.clear();
    t.headers.reserve(16);
    t.headersDone = false;
    auto sp = line.find(' ');
    t.version = trim(line.substr(0, sp));
    t.status = sp == std::string_view::npos ? 0 : statusCodeOf(line.substr(sp + 1));
    return n;
  }
  const std::string_view text = trim(line);
  if (text.empty()) {
    if (t.status >= 100 && t.status < 200) return n;  // interim response
    t.headersDone = true;
    // The fields move into the response.
    t.response = HTTPURLResponse::create(t.request->URL(), t.status, std::move(t.headers), t.version);
    t.headers.clear();
    static const long redirectCodes[] = {301, 302, 303, 307, 308};
    bool isRedirect = std::find(std::begin(redirectCodes), std::end(redirectCodes), t.status) != std::end(redirectCodes);
    if (isRedirect && t.response->valueForHTTPHeaderField("Location")) {
      t.redirecting = true;
      return n;
    }
    const long long limit = t.shared->config->maximumResponseBodySize;
    if (t.task->kind_ != 2 && t.request->HTTPMethod() != "HEAD" && t.response->expectedContentLength() > limit) {
      t.failure = tooLarge(t, limit);  // declared too large: not a byte of it is read
      return 0;
    }
    t.shared->deliverResponse(t);
    return n;
  }
  if (t.headersDone) return n;  // a trailer: the response already has its fields
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return n;
  t.headers.emplace_back(trim(text.substr(0, colon)), trim(text.substr(colon + 1)));
  return n;
}

std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t.touch();
  if (t.redirecting) {
    if (t.redirectBody.size() < (1u << 20)) t.redirectBody.append(data, std::min<std::size_t>(n, (1u << 20) - t.redirectBody.size()));
    return n;
  }
  if (t.awaitingDisposition) return CURL_WRITEFUNC_PAUSE;  // delivered again once unpaused
  if (t.task->kind_ != 2) {
    const long long limit = t.shared->config->maximumResponseBodySize;
    if (t.task->received_.load() + static_cast<long long>(n) > limit) {
      t.failure = tooLarge(t, limit);
      return 0;
    }
  }
  t.task->received_ += static_cast<long long>(n);
  if (t.task->kind_ == 2) {
    std::size_t done = 0;
    while (done < n) {
      ssize_t w = ::write(t.fd, data + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        t.failure = urlError(kURLErrorCannotWriteToFile, "The file could not be written.", t.request);
        return 0;
      }
      done += static_cast<std::size_t>(w);
    }
    long long written = static_cast<long long>(n);
    long long total = t.task->received_.load() + t.fileOffset;
    long long expected = t.task->expectedReceive_.load();
    if (expected >= 0) expected += t.fileOffset;
    auto task = std::static_pointer_cast<URLSessionDownloadTask>(t.task);
    t.shared->deliver([task, written, total, expected](URLSessionDelegate& d, URLSession& s) {
      d.downloadTaskDidWriteData(s, task, written, total, expected);
    });
    return n;
  }
  if (t.caching) {
    // A body the cache could never hold is not kept for it.
    if (t.cacheBody.size() + n > t.shared->config->URLCache->memoryCapacity()) {
      t.caching = false;
      t.cacheBody = {};
    } else {
      t.cacheBody.insert(t.cacheBody.end(), data, data + n);
    }
  }
  auto bytes = ns::Data::create(std::vector<std::uint8_t>(data, data + n));
  auto task = std::static_pointer_cast<URLSessionDataTask>(t.task);
  t.shared->deliver([task, bytes](URLSessionDelegate& d, URLSession& s) { d.dataTaskDidReceiveData(s, task, bytes); });
  return n;
}

std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.body) return 0;
  auto status = t.body->streamStatus();
  if (status == StreamStatus::AtEnd) return 0;
  if (status == StreamStatus::Error) {
    t.failure = urlError(kURLErrorRequestBodyStreamExhausted, "The request body stream failed.", t.request, t.body->streamError());
    return CURL_READFUNC_ABORT;
  }
  long n = t.body->read(reinterpret_cast<std::uint8_t*>(buffer), size * count);
  if (n < 0) {
    t.failure = urlError(kURLErrorRequestBodyStreamExhausted, "The request body stream failed.", t.request, t.body->streamError());
    return CURL_READFUNC_ABORT;
  }
  if (n == 0) {
    if (t.body->streamStatus() == StreamStatus::AtEnd) {
      if (t.bodySize >= 0 && t.bodySent < t.bodySize) {
        t.failure = urlError(kURLErrorRequestBodyStreamExhausted, "The request body stream ended early.", t.request);
        return CURL_READFUNC_ABORT;
      }
      return 0;
    }
    // Nothing now (a throttled stream): pause the upload instead of waiting on this thread.
    auto at = t.body->availableAt();
    t.readWakeAt = at ? *at : dispatch::now() + std::chrono::milliseconds(2);
    t.readPaused = true;
    return CURL_READFUNC_PAUSE;
  }
  t.bodySent += n;
  t.touch();
  return static_cast<std::size_t>(n);
}

int onSeek(void* user, curl_off_t offset, int origin) {
  auto& t = *static_cast<Transfer*>(user);
  if (offset != 0 || origin != SEEK_SET || !t.body) return CURL_SEEKFUNC_CANTSEEK;
  auto again = t.body->copyStream();
  if (!again) return CURL_SEEKFUNC_CANTSEEK;  // a caller's stream cannot be sent twice
  t.body = again;
  t.body->open();
  t.bodySent = 0;
  return CURL_SEEKFUNC_OK;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
  auto& t = *static_cast<Transfer*>(user);
  long long before = t.task->sent_.load();
  if (ulnow > before) {
    t.task->sent_ = ulnow;
    long long delta = ulnow - before, now = ulnow;
    long long expected = t.bodySize >= 0 ? t.bodySize : (ultotal > 0 ? ultotal : kURLSessionTransferSizeUnknown);
    auto task = t.task;
    t.shared->deliver([task, delta, now, expected](URLSessionDelegate& d, URLSession& s) {
      d.taskDidSendBodyData(s, task, delta, now, expected);
    });
  }
  return 0;
}

std::vector<DerCertificate> presentedChain(X509_STORE_CTX* ctx) {
  std::vector<DerCertificate> out;
  auto der = [](X509* x) {
    unsigned char* p = nullptr;
    int n = i2d_X509(x, &p);
    DerCertificate d;
    if (n > 0) d.assign(p, p + n);
    OPENSSL_free(p);
    return d;
  };
  X509* leaf = X509_STORE_CTX_get0_cert(ctx);
  if (leaf) out.push_back(der(leaf));
  if (STACK_OF(X509)* rest = X509_STORE_CTX_get0_untrusted(ctx)) {
    for (int i = 0; i < sk_X509_num(rest); ++i) {
      X509* x = sk_X509_value(rest, i);
      if (leaf && X509_cmp(x, leaf) == 0) continue;
      out.push_back(der(x));
    }
  }
  return out;
}

// Runs inside the handshake. The first time a chain comes, the handshake parks here (the async
// job pauses and SSL_connect returns to curl) until the network thread has the delegate's answer;
// curl resumes the job on each turn of the loop. Nothing here blocks the thread.
int onVerify(X509_STORE_CTX* ctx, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto chain = presentedChain(ctx);
  if (t.trust == Transfer::Trust::Decided && chain == t.trustChain) {
    // The same chain again for this transfer (curl connected anew): the same answer.
  } else if (ASYNC_get_current_job() == nullptr) {
    // Outside a job the answer could only be awaited by stopping the whole session: refused.
    t.trust = Transfer::Trust::Decided;
    t.trustAccepted = false;
    t.failure = urlError(kURLErrorCancelled, "cancelled", t.request);
  } else {
    t.trustChain = std::move(chain);
    t.trust = Transfer::Trust::Asking;
    t.shared->trustRequests.push_back(t.task);
    while (t.trust == Transfer::Trust::Asking) {
      if (!ASYNC_pause_job()) {
        t.trust = Transfer::Trust::Decided;
        t.trustAccepted = false;
        t.failure = urlError(kURLErrorCancelled, "cancelled", t.request);
      }
    }
  }
  // The rest of the connection needs no job.
  if (ssl) SSL_clear_mode(ssl, SSL_MODE_ASYNC);
  X509_STORE_CTX_set_error(ctx, t.trustAccepted ? X509_V_OK : X509_V_ERR_APPLICATION_VERIFICATION);
  return t.trustAccepted ? 1 : 0;
}

CURLcode onSSLContext(CURL*, void* sslctx, void* user) {
  // curl's own chain and host checks give way to ours on this context only. The handshake runs
  // as an async job so that it can wait for a trust decision without holding the thread (glibc
  // always offers the jobs; without them every server is refused). No renegotiation: the chain
  // is verified in the first handshake, while the transfer that opened the connection is there.
  auto* ctx = static_cast<SSL_CTX*>(sslctx);
  SSL_CTX_set_cert_verify_callback(ctx, onVerify, user);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  if (ASYNC_is_capable()) SSL_CTX_set_mode(ctx, SSL_MODE_ASYNC);
  return CURLE_OK;
}

}  // namespace

void URLSessionTask::Shared::askForTrust() {
  auto requests = std::move(trustRequests);
  trustRequests.clear();
  auto self = shared_from_this();
  for (const auto& task : requests) {
    auto it = transfers.find(task.get());
    if (it == transfers.end() || it->second->trust != Transfer::Trust::Asking) continue;
    Transfer& t = *it->second;
    t.trustChallenge = ++nextChallenge;
    t.trustAskedAt = dispatch::now();
    auto url = t.request->URL();
    std::string host = url && url->host() ? *url->host() : std::string();
    auto trust = std::make_shared<ServerTrust>(t.trustChain, host);
    auto challenge = std::make_shared<URLAuthenticationChallenge>();
    challenge->authenticationMethod = kAuthenticationMethodServerTrust;
    challenge->host = host;
    challenge->port = url && url->port() ? *url->port() : 443;
    challenge->serverTrust = trust;
    unsigned long serial = t.trustChallenge;
    deliver([self, task, challenge, trust, serial](URLSessionDelegate& d, URLSession& s) {
      auto once = std::make_shared<std::once_flag>();
      d.taskDidReceiveChallenge(s, task, challenge,
                                [self, task, trust, serial, once](AuthChallengeDisposition disposition, ns::Ref<URLCredential> credential) {
                                  std::call_once(*once, [&] {
                                    self->post([self, task, trust, serial, disposition, credential] {
                                      auto it = self->transfers.find(task.get());
                                      if (it == self->transfers.end()) return;
                                      Transfer& t = *it->second;
                                      if (t.trust != Transfer::Trust::Asking || t.trustChallenge != serial) return;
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
      accept = credential && trust && credential->serverTrust() == trust;
      if (!accept) t.failure = urlError(kURLErrorCancelled, "cancelled", t.request);
      break;
    case AuthChallengeDisposition::PerformDefaultHandling:
    case AuthChallengeDisposition::RejectProtectionSpace: {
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
  t.trustAccepted = accept;
  t.trust = Transfer::Trust::Decided;
  t.touch();  // the handshake goes on with the next turn
}

void URLSessionTask::Shared::deliverResponse(Transfer& t) {
  auto response = t.response;
  long long expected = response->expectedContentLength();
  t.task->expectedReceive_ = expected;
  {
    std::lock_guard lock(t.task->mutex_);
    t.task->response_ = response;
  }
  if (t.task->kind_ == 2) {
    if (t.resuming) {
      long long offset = 0;
      if (t.status == 206) {
        offset = t.fileOffset;
      } else {  // the server sent the whole resource again: start the file over
        if (ftruncate(t.fd, 0) != 0) t.failure = urlError(kURLErrorCannotWriteToFile, "The file could not be written.", t.request);
        lseek(t.fd, 0, SEEK_SET);
        t.fileOffset = 0;
      }
      long long total = expected >= 0 ? expected + offset : kURLSessionTransferSizeUnknown;
      auto task = std::static_pointer_cast<URLSessionDownloadTask>(t.task);
      deliver([task, offset, total](URLSessionDelegate& d, URLSession& s) { d.downloadTaskDidResumeAtOffset(s, task, offset, total); });
    }
    if (auto etag = response->valueForHTTPHeaderField("ETag")) t.validator = *etag;
    else if (auto lm = response->valueForHTTPHeaderField("Last-Modified")) t.validator = *lm;
    return;
  }
  // Without the delegate's say the response is allowed and the body flows on at once.
  if (!delegateResponds(kSelectorDidReceiveResponse)) return;
  t.awaitingDisposition = true;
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
  if (it == transfers.end() || !it->second->awaitingDisposition) return;  // ended meanwhile
  Transfer& t = *it->second;
  t.awaitingDisposition = false;
  t.touch();
  if (disposition == ResponseDisposition::Cancel) {
    URLSessionTaskState state = task->state();
    if (state == URLSessionTaskState::Completed) return;
    task->state_ = URLSessionTaskState::Canceling;
    cancelTask(task, nullptr);
    return;
  }
  if (disposition == ResponseDisposition::BecomeDownload && task->kind_ == 0) becomeDownload(t);
  if (t.failure) {  // the download could not be set up
    if (!t.finishedWhileAwaiting) curl_multi_remove_handle(multi, t.easy);
    complete(t.task, t.failure, &t);
    return;
  }
  if (t.finishedWhileAwaiting) {
    complete(t.task, nullptr, &t);
    return;
  }
  if (!t.userPaused) curl_easy_pause(t.easy, t.readPaused ? CURLPAUSE_RECV_CONT : CURLPAUSE_CONT);
}

void URLSessionTask::Shared::offerToCache(Transfer& t) {
  auto cache = config->URLCache;
  auto http = asHTTP(t.response);
  if (!cache || !http || http->statusCode() != 200) return;
  auto noStore = [](const std::optional<std::string>& v) { return v && lower(*v).find("no-store") != std::string::npos; };
  if (noStore(http->valueForHTTPHeaderField("Cache-Control")) || noStore(t.request->valueForHTTPHeaderField("Cache-Control")))
    return;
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
    download->identifier_ = nextIdentifier++;
    download->originalRequest_ = dataTask->originalRequest_;
    {
      std::lock_guard taskLock(dataTask->mutex_);
      download->currentRequest_ = dataTask->currentRequest_;
      download->response_ = dataTask->response_;
      download->description_ = dataTask->description_;
    }
    download->session_ = dataTask->session_;
    download->kind_ = 2;
    download->started_ = true;
    download->state_ = dataTask->state();
    download->expectedReceive_ = dataTask->expectedReceive_.load();
    download->received_ = dataTask->received_.load();
    liveTasks.push_back(download);
  }
  std::string templ = ns::temporaryDirectory() + "/NorvoDownload_XXXXXX.tmp";
  t.fd = mkstemps(templ.data(), 4);
  if (t.fd < 0) t.failure = urlError(kURLErrorCannotCreateFile, "The file could not be created.", t.request);
  else t.tempPath = templ;
  if (auto etag = t.response ? t.response->valueForHTTPHeaderField("ETag") : std::nullopt) t.validator = *etag;
  else if (auto lm = t.response ? t.response->valueForHTTPHeaderField("Last-Modified") : std::nullopt) t.validator = *lm;
  t.caching = false;
  t.cacheBody = {};

  // The transfer moves to the download task; the data task ends without further calls.
  auto it = transfers.find(dataTask.get());
  auto owned = std::move(it->second);
  transfers.erase(it);
  owned->task = download;
  transfers[download.get()] = std::move(owned);
  dataTask->state_ = URLSessionTaskState::Completed;
  deliver([dataTask, download](URLSessionDelegate& d, URLSession& s) { d.dataTaskDidBecomeDownloadTask(s, dataTask, download); });
  taskEnded(dataTask);
}

// ---- Starting, finishing and cancelling transfers (network thread) ------------------------------

bool URLSessionTask::Shared::configure(Transfer& t) {
  CURL* e = t.easy;
  auto& r = *t.request;
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  const std::string url = r.URL()->absoluteString();
  CURLU* own = nullptr;
  if (CURLU* parsed = parsedFor(url)) own = curl_url_dup(parsed);
  if (own) curl_easy_setopt(e, CURLOPT_CURLU, own);
  else curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  if (t.url) curl_url_cleanup(t.url);
  t.url = own;
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_SHARE, share);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  if (r.HTTPShouldHandleCookies() && config->HTTPShouldSetCookies) curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
  // TLS: verification through the delegate and the trust layer; no session resumption.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, onSSLContext);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  t.caching = config->URLCache && t.task->kind_ == 0 && r.HTTPMethod() == "GET";

  const std::string method = r.HTTPMethod();
  std::optional<long long> declaredLength;
  if (auto cl = r.valueForHTTPHeaderField("Content-Length")) {
    try {
      declaredLength = std::stoll(*cl);
    } catch (...) {
    }
  }
  if (t.body) {
    t.body->open();
    t.bodySize = declaredLength.value_or(-1);
    if (auto d = ns::cast<DataInputStream>(t.body); d && !declaredLength) t.bodySize = -1;
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(e, CURLOPT_READDATA, &t);
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, onSeek);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.bodySize));
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    t.task->expectedSend_ = t.bodySize;
  } else if (method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "POST" || method == "PUT" || method == "PATCH") {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    }
  }

  // Header fields: the request's, then the session's additional ones it lacks. An empty value
  // is sent as an empty field ("Name;" in curl's syntax). No "Expect: 100-continue".
  std::vector<std::pair<std::string, std::string>> fields = r.allHTTPHeaderFields();
  // The session's own credentials go to the origin the task started with only.
  auto original = t.task->originalRequest();
  const bool foreign = !sameOrigin(r.URL(), original ? original->URL() : nullptr);
  for (const auto& [n, v] : config->HTTPAdditionalHeaders)
    if (!r.valueForHTTPHeaderField(n) && !(foreign && isCredentialField(n))) fields.emplace_back(n, v);
  if (t.resuming && t.fileOffset > 0) {
    fields.emplace_back("Range", "bytes=" + std::to_string(t.fileOffset) + "-");
    if (!t.validator.empty()) fields.emplace_back("If-Range", t.validator);
  }
  bool hasExpect = false;
  for (const auto& [name, value] : fields) {
    if (!isValidHeaderFieldName(name) || !isValidHeaderFieldValue(value)) {
      t.failure = urlError(kURLErrorBadURL, "A header field of the request is invalid.", t.request);
      return false;
    }
    if (t.body && fieldNameEquals(name, "content-length")) continue;  // curl sends the length it is given
    if (fieldNameEquals(name, "expect")) hasExpect = true;
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t.headerList = curl_slist_append(t.headerList, line.c_str());
  }
  // curl adds "Expect: 100-continue" to requests with a body only.
  if (!hasExpect && t.body) t.headerList = curl_slist_append(t.headerList, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);
  return true;
}

void URLSessionTask::Shared::start(const ns::Ref<URLSessionTask>& task, ns::Id body, ns::Ref<ns::Data> resumeData) {
  auto t = std::make_unique<Transfer>();
  t->task = task;
  t->shared = this;
  // A snapshot: an immutable request is shared as it is, a mutable one (a redirect's choice) copied.
  t->request = ns::cast<URLRequest>(task->currentRequest()->copy());
  auto setLength = [&t](long long length) {
    if (t->request->valueForHTTPHeaderField("Content-Length")) return;
    auto changed = t->request->mutableRequest();
    changed->setValue(std::to_string(length), "Content-Length");
    t->request = changed;
  };
  t->startedAt = dispatch::now();
  t->touch();
  if (!t->request->URL() || !t->request->URL()->scheme()) {
    complete(task, urlError(kURLErrorBadURL, "unsupported URL", t->request), nullptr);
    return;
  }
  if (auto data = ns::cast<ns::Data>(body)) {
    t->body = InputStream::withData(data);
    setLength(static_cast<long long>(data->length()));
  } else if (auto url = ns::cast<ns::URL>(body)) {
    t->body = InputStream::withURL(url);
    struct stat st {};
    if (!t->body || ::stat(url->path().c_str(), &st) != 0) {
      complete(task, urlError(kURLErrorFileDoesNotExist, "The file does not exist.", t->request), nullptr);
      return;
    }
    setLength(static_cast<long long>(st.st_size));
  } else if (auto stream = ns::cast<InputStream>(body)) {
    t->body = stream;
  } else if (t->request->HTTPBody()) {
    t->body = InputStream::withData(t->request->HTTPBody());
    setLength(static_cast<long long>(t->request->HTTPBody()->length()));
  } else if (t->request->HTTPBodyStream()) {
    t->body = t->request->HTTPBodyStream();
  }
  if (task->kind_ == 2) {
    if (resumeData) {
      auto info = ns::cast<ns::Dictionary>(ns::PropertyListSerialization::propertyListWithData(*resumeData));
      auto path = info ? ns::cast<ns::String>(info->objectForKey("NSURLSessionResumeInfoLocalPath")) : nullptr;
      auto validator = info ? ns::cast<ns::String>(info->objectForKey("NSURLSessionResumeEntityTag")) : nullptr;
      if (path) {
        t->tempPath = path->utf8();
        t->fd = ::open(t->tempPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (t->fd >= 0) {
          t->fileOffset = lseek(t->fd, 0, SEEK_END);
          t->resuming = true;
          if (validator) t->validator = validator->utf8();
        }
      }
      if (t->fd < 0) {
        complete(task, urlError(kURLErrorCannotResumeDownload, "The download cannot be resumed.", t->request), nullptr);
        return;
      }
    } else {
      std::string templ = ns::temporaryDirectory() + "/NorvoDownload_XXXXXX.tmp";
      t->fd = mkstemps(templ.data(), 4);
      if (t->fd < 0) {
        complete(task, urlError(kURLErrorCannotCreateFile, "The file could not be created.", t->request), nullptr);
        return;
      }
      t->tempPath = templ;
    }
  }
  t->easy = takeHandle();
  if (!configure(*t)) {
    auto failure = t->failure;
    complete(task, failure, t.get());
    return;
  }
  curl_multi_add_handle(multi, t->easy);
  transfers[task.get()] = std::move(t);
}

void URLSessionTask::Shared::finishTransfer(Transfer& t, CURLcode rc) {
  auto task = t.task;
  curl_multi_remove_handle(multi, t.easy);
  if (t.awaitingDisposition && rc == CURLE_OK && !t.failure && !t.redirecting) {
    t.finishedWhileAwaiting = true;  // completes when the delegate has decided
    return;
  }
  if (t.failure) {
    auto afterCancel = std::move(t.resumeDataAfterCancel);
    complete(task, t.failure, &t);
    if (afterCancel) deliverResumeData(task, std::move(afterCancel));
    return;
  }
  if (rc != CURLE_OK) {
    auto info = mapCurlError(rc);
    complete(task, urlError(info.code, info.text, t.request), &t);
    return;
  }
  if (t.redirecting) {
    // Build the next request and let the delegate have its say.
    auto location = t.response->valueForHTTPHeaderField("Location");
    auto next = ns::URL::withString(*location, t.request->URL());
    auto proposed = t.request->mutableRequest();
    proposed->setURL(next ? next->absoluteURL() : nullptr);
    bool toGet = t.status == 303 || ((t.status == 301 || t.status == 302) && t.request->HTTPMethod() == "POST");
    if (toGet) {
      proposed->setHTTPMethod(t.request->HTTPMethod() == "HEAD" ? "HEAD" : "GET");
      proposed->setHTTPBody(nullptr);
      proposed->setHTTPBodyStream(nullptr);
      proposed->setValue(std::nullopt, "Content-Length");
      proposed->setValue(std::nullopt, "Content-Type");
    }
    if (!sameOrigin(t.request->URL(), proposed->URL())) {
      // Credentials never follow a redirect to another origin.
      for (const auto& [name, value] : t.request->allHTTPHeaderFields())
        if (isCredentialField(name)) proposed->setValue(std::nullopt, name);
    }
    const bool fromSecure = isSecureScheme(t.request->URL());
    const bool insecureAllowed = config->allowsInsecureRedirects;
    auto response = t.response;
    auto self = shared_from_this();
    t.waitingForDecision = true;
    std::string redirectBody = t.redirectBody;
    bool needsBody = !toGet && (t.request->HTTPBodyStream() || ns::cast<InputStream>(t.body));
    std::function<void(ns::Ref<URLRequest>)> decide = [self, task, response, needsBody, redirectBody, fromSecure,
                                                       insecureAllowed](ns::Ref<URLRequest> chosen) {
        auto follow = [self, task, response, redirectBody, fromSecure, insecureAllowed](ns::Ref<URLRequest> request,
                                                                                         ns::Ref<InputStream> body, bool bodyMissing) {
          self->post([self, task, response, request, body, bodyMissing, redirectBody, fromSecure, insecureAllowed] {
            auto it = self->transfers.find(task.get());
            if (it == self->transfers.end()) return;
            std::unique_ptr<Transfer> old = std::move(it->second);
            self->transfers.erase(it);
            if (!request) {
              // The redirect response is the final one.
              old->redirecting = false;
              self->deliverResponse(*old);
              if (!redirectBody.empty() && task->kind_ != 2) {
                auto bytes = ns::Data::fromString(redirectBody);
                auto dt = std::static_pointer_cast<URLSessionDataTask>(task);
                self->deliver([dt, bytes](URLSessionDelegate& d2, URLSession& s2) { d2.dataTaskDidReceiveData(s2, dt, bytes); });
              }
              self->complete(task, nullptr, old.get());
              return;
            }
            if (fromSecure && !insecureAllowed && request->URL() && fieldNameEquals(request->URL()->scheme().value_or(""), "http")) {
              self->complete(task,
                             urlError(kURLErrorAppTransportSecurityRequiresSecureConnection,
                                      "A redirect from a secure (https) address to an insecure (http) one was refused.", request),
                             old.get());
              return;
            }
            if (bodyMissing) {
              self->complete(task, urlError(kURLErrorRequestBodyStreamExhausted, "The request body stream was exhausted.", request),
                             old.get());
              return;
            }
            if (old->redirects + 1 > 16) {
              self->complete(task, urlError(kURLErrorHTTPTooManyRedirects, "too many HTTP redirects", request), old.get());
              return;
            }
            {
              std::lock_guard lock(task->mutex_);
              task->currentRequest_ = request;
            }
            int redirects = old->redirects + 1;
            const dispatch::TimePoint startedAt = old->startedAt;  // the total time spans every hop
            std::string tempPath = old->tempPath;
            if (old->fd >= 0) {
              ::close(old->fd);
              old->fd = -1;
            }
            if (!tempPath.empty()) ::unlink(tempPath.c_str());
            old.reset();
            self->start(task, body ? ns::Id(body) : ns::Id(), nullptr);
            auto again = self->transfers.find(task.get());
            if (again != self->transfers.end()) {
              again->second->redirects = redirects;
              again->second->startedAt = startedAt;
            }
          });
        };
        if (!chosen) {
          follow(nullptr, nullptr, false);
          return;
        }
        if (needsBody && !chosen->HTTPBody()) {
          // The body must be sent again: ask for a fresh stream.
          self->deliver([task, follow, chosen](URLSessionDelegate& d2, URLSession& s2) {
            d2.taskNeedNewBodyStream(s2, task, [follow, chosen](ns::Ref<InputStream> stream) { follow(chosen, stream, !stream); });
          });
          return;
        }
        follow(chosen, nullptr, false);
    };
    // A delegate without a say on redirects gets the proposed request followed directly.
    if (!delegateResponds(kSelectorWillPerformHTTPRedirection)) {
      decide(proposed);
      return;
    }
    deliver([task, response, proposed, decide](URLSessionDelegate& d, URLSession& s) {
      d.taskWillPerformHTTPRedirection(s, task, response, proposed, decide);
    });
    return;
  }
  complete(task, nullptr, &t);
}

void URLSessionTask::Shared::complete(const ns::Ref<URLSessionTask>& task, ns::Ref<ns::Error> error, Transfer* t) {
  if (task->state() == URLSessionTaskState::Completed) return;
  ns::Ref<ns::Data> resumeData;
  std::string downloadPath;
  if (t && task->kind_ == 2) {
    if (t->fd >= 0) {
      ::close(t->fd);
      t->fd = -1;
    }
    if (error && !t->tempPath.empty()) {
      // Keep what was received for a later resume.
      auto info = ns::MutableDictionary::create();
      info->setObject(ns::str(t->request->URL() ? t->request->URL()->absoluteString() : ""), "NSURLSessionDownloadURL");
      info->setObject(ns::str(t->tempPath), "NSURLSessionResumeInfoLocalPath");
      info->setObject(ns::num(t->fileOffset + task->received_.load()), "NSURLSessionResumeBytesReceived");
      if (!t->validator.empty()) info->setObject(ns::str(t->validator), "NSURLSessionResumeEntityTag");
      resumeData = ns::PropertyListSerialization::dataWithPropertyList(info, ns::PropertyListFormat::xml);
      if (resumeData) {
        auto userInfo = ns::MutableDictionary::create();
        for (const auto& [k, v] : error->userInfo()->entries()) userInfo->setObject(v, k);
        userInfo->setObject(resumeData, kURLSessionDownloadTaskResumeData);
        error = ns::Error::create(error->domain(), error->code(), userInfo);
      }
    } else if (!error) {
      downloadPath = t->tempPath;
    }
  }
  {
    std::lock_guard lock(task->mutex_);
    task->error_ = error;
  }
  task->state_ = URLSessionTaskState::Completed;
  if (t && t->caching && !error) offerToCache(*t);  // before the completion, while `t` lives
  if (t) {
    auto it = transfers.find(task.get());
    if (it != transfers.end() && it->second.get() == t) {
      auto keep = std::move(it->second);
      transfers.erase(it);
    }
  }
  if (!downloadPath.empty()) {
    auto dt = std::static_pointer_cast<URLSessionDownloadTask>(task);
    deliver([dt, downloadPath](URLSessionDelegate& d, URLSession& s) {
      d.downloadTaskDidFinishDownloadingToURL(s, dt, ns::URL::fileURLWithPath(downloadPath));
      ::unlink(downloadPath.c_str());
    });
  }
  deliver([task, error](URLSessionDelegate& d, URLSession& s) { d.taskDidCompleteWithError(s, task, error); });
  taskEnded(task);
}

void URLSessionTask::Shared::taskEnded(const ns::Ref<URLSessionTask>& task) {
  {
    std::lock_guard lock(mutex);
    liveTasks.erase(std::remove(liveTasks.begin(), liveTasks.end(), task), liveTasks.end());
  }
  invalidateIfDone();
}

void URLSessionTask::Shared::invalidateIfDone() {
  {
    std::lock_guard lock(mutex);
    if (!invalidating || invalidated || !liveTasks.empty()) return;
    invalidated = true;
  }
  auto self = shared_from_this();
  deliver([](URLSessionDelegate& d, URLSession& s) { d.didBecomeInvalidWithError(s, nullptr); });
  toDelegateQueue([self] {
    std::lock_guard lock(self->mutex);
    self->delegate.reset();
    self->stopping = true;
    self->wake();
  });
}

void URLSessionTask::Shared::cancelTask(const ns::Ref<URLSessionTask>& task, std::function<void(ns::Ref<ns::Data>)> resumeCallback) {
  auto it = transfers.find(task.get());
  Transfer* t = it == transfers.end() ? nullptr : it->second.get();
  auto request = task->currentRequest();
  if (t && t->trust == Transfer::Trust::Asking) {
    // The handshake is parked in its job: refuse it, and the transfer ends (cancelled) when curl
    // resumes the job on the next turn.
    t->failure = urlError(kURLErrorCancelled, "cancelled", request);
    t->trustAccepted = false;
    t->trust = Transfer::Trust::Decided;
    t->resumeDataAfterCancel = std::move(resumeCallback);
    return;
  }
  if (t) curl_multi_remove_handle(multi, t->easy);
  complete(task, urlError(kURLErrorCancelled, "cancelled", request), t);
  if (resumeCallback) deliverResumeData(task, std::move(resumeCallback));
}

void URLSessionTask::Shared::deliverResumeData(const ns::Ref<URLSessionTask>& task, std::function<void(ns::Ref<ns::Data>)> callback) {
  auto error = task->error();
  auto data = error && error->userInfo() ? ns::cast<ns::Data>(error->userInfo()->objectForKey(kURLSessionDownloadTaskResumeData)) : nullptr;
  deliver([callback = std::move(callback), data](URLSessionDelegate&, URLSession&) { callback(data); });
}

void URLSessionTask::Shared::checkTimers() {
  auto now = dispatch::now();
  std::vector<std::pair<ns::Ref<URLSessionTask>, ns::Ref<ns::Error>>> timedOut;
  for (auto& [key, t] : transfers) {
    if (t->trust == Transfer::Trust::Asking) {
      // A trust decision gets 120 seconds; no answer cancels the challenge.
      if (t->trustChallenge != 0 && now - t->trustAskedAt >= std::chrono::seconds(120)) {
        t->failure = urlError(kURLErrorCancelled, "cancelled", t->request);
        t->trustAccepted = false;
        t->trust = Transfer::Trust::Decided;
      }
      continue;
    }
    if (t->waitingForDecision || t->awaitingDisposition) continue;
    if (t->readPaused && t->readWakeAt && now >= *t->readWakeAt && !t->userPaused) {
      t->readPaused = false;
      t->readWakeAt.reset();
      t->touch();
      curl_easy_pause(t->easy, CURLPAUSE_CONT);
    }
    if (t->userPaused || t->readPaused) continue;
    double idle = std::min(config->timeoutIntervalForRequest, t->request->timeoutInterval() > 0 ? t->request->timeoutInterval()
                                                                                                : config->timeoutIntervalForRequest);
    if (now - t->lastActivity >= seconds(idle) || now - t->startedAt >= seconds(config->timeoutIntervalForResource))
      timedOut.emplace_back(t->task, urlError(kURLErrorTimedOut, "The request timed out.", t->request));
  }
  for (auto& [task, error] : timedOut) {
    auto it = transfers.find(task.get());
    if (it == transfers.end()) continue;
    curl_multi_remove_handle(multi, it->second->easy);
    complete(task, error, it->second.get());
  }
}

// ---- Tasks --------------------------------------------------------------------------------------

URLSessionTask::~URLSessionTask() = default;

std::string URLSessionTask::taskDescription() const {
  std::lock_guard lock(mutex_);
  return description_;
}
void URLSessionTask::setTaskDescription(std::string description) {
  std::lock_guard lock(mutex_);
  description_ = std::move(description);
}
ns::Ref<URLRequest> URLSessionTask::currentRequest() const {
  std::lock_guard lock(mutex_);
  return currentRequest_;
}
ns::Ref<URLResponse> URLSessionTask::response() const {
  std::lock_guard lock(mutex_);
  return response_;
}
ns::Ref<ns::Error> URLSessionTask::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}
void URLSessionTask::setResumeSuspendHandler(StateChangeHandler handler) {
  std::lock_guard lock(mutex_);
  stateHandler_ = std::move(handler);
}

std::string URLSessionTask::description() const {
  auto r = currentRequest();
  return "<" + objectClass().name() + " " + std::to_string(identifier_) + " " +
         (r && r->URL() ? r->URL()->absoluteString() : std::string()) + ">";
}

void URLSessionTask::resume() {
  auto self = std::static_pointer_cast<URLSessionTask>(shared_from_this());
  URLSessionTaskState before = URLSessionTaskState::Suspended;
  bool changed = state_.compare_exchange_strong(before, URLSessionTaskState::Running);
  StateChangeHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = stateHandler_;
  }
  if (!changed) return;
  if (auto shared = session_.lock()) {
    auto resumedAt = dispatch::now();  // idle time counts from the call, not from its delivery
    shared->post([shared, self, resumedAt] {
      if (self->state() != URLSessionTaskState::Running) return;
      auto it = shared->transfers.find(self.get());
      if (it != shared->transfers.end()) {
        auto& t = *it->second;
        t.userPaused = false;
        t.lastActivity = resumedAt;
        curl_easy_pause(t.easy, t.readPaused ? CURLPAUSE_RECV_CONT : CURLPAUSE_CONT);
        return;
      }
      if (!self->started_.exchange(true)) {
        shared->start(self, self->body_, self->resumeData_);
        self->body_ = nullptr;
      }
    });
  }
  if (handler) handler(self, true);
}

void URLSessionTask::suspend() {
  auto self = std::static_pointer_cast<URLSessionTask>(shared_from_this());
  URLSessionTaskState before = URLSessionTaskState::Running;
  bool changed = state_.compare_exchange_strong(before, URLSessionTaskState::Suspended);
  StateChangeHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = stateHandler_;
  }
  if (!changed) return;
  if (auto shared = session_.lock()) {
    shared->post([shared, self] {
      auto it = shared->transfers.find(self.get());
      if (it == shared->transfers.end() || self->state() != URLSessionTaskState::Suspended) return;
      it->second->userPaused = true;
      curl_easy_pause(it->second->easy, CURLPAUSE_ALL);
    });
  }
  if (handler) handler(self, false);
}

void URLSessionTask::cancel() {
  auto self = std::static_pointer_cast<URLSessionTask>(shared_from_this());
  auto state = state_.load();
  if (state == URLSessionTaskState::Completed || state == URLSessionTaskState::Canceling) return;
  state_ = URLSessionTaskState::Canceling;
  if (auto shared = session_.lock()) shared->post([shared, self] { shared->cancelTask(self, nullptr); });
}

void URLSessionDownloadTask::cancelByProducingResumeData(std::function<void(ns::Ref<ns::Data>)> completion) {
  auto self = std::static_pointer_cast<URLSessionTask>(shared_from_this());
  auto state = state_.load();
  if (state == URLSessionTaskState::Completed || state == URLSessionTaskState::Canceling) {
    if (auto shared = session_.lock())
      shared->deliver([completion](URLSessionDelegate&, URLSession&) { if (completion) completion(nullptr); });
    return;
  }
  state_ = URLSessionTaskState::Canceling;
  if (auto shared = session_.lock())
    shared->post([shared, self, completion] {
      shared->cancelTask(self, completion ? completion : [](ns::Ref<ns::Data>) {});
    });
}

// ---- Sessions -----------------------------------------------------------------------------------

URLSession::URLSession() = default;

URLSession::~URLSession() {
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
  session->configuration_ = configuration ? ns::cast<URLSessionConfiguration>(configuration->copy())
                                          : URLSessionConfiguration::defaultSessionConfiguration();
  session->delegateQueue_ = delegateQueue ? std::move(delegateQueue)
                                          : std::make_shared<dispatch::SerialQueue>("NSOperationQueue (URLSession delegate)");
  auto shared = std::make_shared<URLSessionTask::Shared>();
  shared->session = session;
  shared->delegateQueue = session->delegateQueue_;
  shared->config = session->configuration_;
  shared->delegate = delegate ? std::move(delegate) : std::make_shared<URLSessionDelegate>();
  session->shared_ = shared;
  std::thread([shared] { shared->run(); }).detach();
  return session;
}

template <class T>
ns::Ref<T> URLSession::makeTask(const ns::Ref<URLRequest>& request, int kind, ns::Id body) {
  if (!request) return nullptr;
  std::lock_guard lock(shared_->mutex);
  if (shared_->invalidating) return nullptr;
  auto task = std::make_shared<T>();
  task->identifier_ = shared_->nextIdentifier++;
  task->originalRequest_ = ns::cast<URLRequest>(request->copy());
  task->currentRequest_ = task->originalRequest_;
  task->session_ = shared_;
  task->kind_ = kind;
  task->body_ = std::move(body);
  shared_->liveTasks.push_back(task);
  return task;
}

ns::Ref<URLSessionDataTask> URLSession::dataTaskWithRequest(const ns::Ref<URLRequest>& request) {
  return makeTask<URLSessionDataTask>(request, 0, nullptr);
}
ns::Ref<URLSessionUploadTask> URLSession::uploadTaskWithRequestFromFile(const ns::Ref<URLRequest>& request,
                                                                       const ns::Ref<ns::URL>& file) {
  if (!file || !file->isFileURL()) return nullptr;
  return makeTask<URLSessionUploadTask>(request, 1, file);
}
ns::Ref<URLSessionUploadTask> URLSession::uploadTaskWithRequestFromData(const ns::Ref<URLRequest>& request,
                                                                       const ns::Ref<ns::Data>& body) {
  return makeTask<URLSessionUploadTask>(request, 1, body ? body : ns::Data::create());
}
ns::Ref<URLSessionUploadTask> URLSession::uploadTaskWithStreamedRequest(const ns::Ref<URLRequest>& request) {
  return makeTask<URLSessionUploadTask>(request, 1, request ? ns::Id(request->HTTPBodyStream()) : nullptr);
}
ns::Ref<URLSessionDownloadTask> URLSession::downloadTaskWithRequest(const ns::Ref<URLRequest>& request) {
  return makeTask<URLSessionDownloadTask>(request, 2, nullptr);
}
ns::Ref<URLSessionDownloadTask> URLSession::downloadTaskWithResumeData(const ns::Ref<ns::Data>& resumeData) {
  if (!resumeData) return nullptr;
  auto info = ns::cast<ns::Dictionary>(ns::PropertyListSerialization::propertyListWithData(*resumeData));
  auto url = info ? ns::cast<ns::String>(info->objectForKey("NSURLSessionDownloadURL")) : nullptr;
  if (!url || !info->objectForKey("NSURLSessionResumeInfoLocalPath")) return nullptr;
  auto task = makeTask<URLSessionDownloadTask>(URLRequest::withURL(ns::URL::withString(url->utf8())), 2, nullptr);
  if (task) task->resumeData_ = resumeData;
  return task;
}

void URLSession::getTasksWithCompletionHandler(
    std::function<void(std::vector<ns::Ref<URLSessionDataTask>>, std::vector<ns::Ref<URLSessionUploadTask>>,
                       std::vector<ns::Ref<URLSessionDownloadTask>>)>
        completion) {
  std::vector<ns::Ref<URLSessionTask>> live;
  {
    std::lock_guard lock(shared_->mutex);
    live = shared_->liveTasks;
  }
  std::vector<ns::Ref<URLSessionDataTask>> data;
  std::vector<ns::Ref<URLSessionUploadTask>> upload;
  std::vector<ns::Ref<URLSessionDownloadTask>> download;
  for (const auto& t : live) {
    if (auto u = ns::cast<URLSessionUploadTask>(t)) upload.push_back(u);
    else if (auto d = ns::cast<URLSessionDataTask>(t)) data.push_back(d);
    else if (auto dl = ns::cast<URLSessionDownloadTask>(t)) download.push_back(dl);
  }
  delegateQueue_->async([completion, data, upload, download] { completion(data, upload, download); });
}

void URLSession::finishTasksAndInvalidate() {
  {
    std::lock_guard lock(shared_->mutex);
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
      t->state_ = URLSessionTaskState::Canceling;
      shared_->post([shared, t] { shared->cancelTask(t, nullptr); });
    } else {
      t->cancel();
    }
  }
  auto shared = shared_;
  shared_->post([shared] { shared->invalidateIfDone(); });
}

std::string URLSession::description() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "<__NSURLSessionLocal: %p>", static_cast<const void*>(this));
  return buf;
}

}  // namespace net
