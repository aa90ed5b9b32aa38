// Internal to the URL session: what its pieces (session loop, transfers, public API) share.
#pragma once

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
#include <optional>
#include <thread>

#include "dispatch/clock.h"
#include "dispatch/queues.h"
#include "foundation/archiver.h"
#include "foundation/ascii.h"
#include "foundation/file_manager.h"
#include "foundation/property_list.h"
#include "net/http_message.hpp"

namespace net {

// ---- Helpers ----------------------------------------------------------------------------------

// Without surrounding blanks and line ends.
inline std::string_view trim(std::string_view s) { return ns::ascii::trimmed(s, " \t\r\n"); }

inline dispatch::Duration seconds(double s) {
  if (s > 1e9) s = 1e9;
  return std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(s));
}

// The network threads of the process's sessions. The process's end stops them and waits for
// them (a few seconds at most) before the TLS library tears its state down: a thread still in a
// transfer, or one that has just ended, would otherwise race with that tear-down.
void stopNetworkThreadsAtExit();
void startNetworkThread(std::shared_ptr<URLSessionTask::Shared> shared);

inline void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Registered after the TLS library registered its own clean-up, so it runs before it.
    stopNetworkThreadsAtExit();
  });
}

inline ns::Ref<ns::Error> urlError(long code, const std::string& text, const ns::Ref<URLRequest>& request,
                                   ns::Ref<ns::Error> underlying = nullptr) {
  auto info = ns::MutableDictionary::create();
  info->setObject(ns::str(text), ns::kLocalizedDescriptionKey);
  if (request && request->URL()) {
    info->setObject(request->URL(), kURLErrorFailingURLErrorKey);
    // The address as errors are shown and logged: without user info.
    info->setObject(ns::str(request->URL()->description()), kURLErrorFailingURLStringErrorKey);
  }
  if (underlying) info->setObject(underlying, ns::kUnderlyingErrorKey);
  return ns::Error::create(kURLErrorDomain, code, info);
}

struct CurlErrorInfo {
  long code;
  const char* text;
};

inline CurlErrorInfo mapCurlError(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {kURLErrorCannotFindHost, "A server with the specified hostname could not be found."};
    case CURLE_COULDNT_CONNECT: return {kURLErrorCannotConnectToHost, "Could not connect to the server."};
    case CURLE_OPERATION_TIMEDOUT: return {kURLErrorTimedOut, "The request timed out."};
    case CURLE_UNSUPPORTED_PROTOCOL: return {kURLErrorUnsupportedURL, "unsupported URL"};
    case CURLE_URL_MALFORMAT: return {kURLErrorBadURL, "bad URL"};
    case CURLE_TOO_MANY_REDIRECTS: return {kURLErrorHTTPTooManyRedirects, "too many HTTP redirects"};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
      return {kURLErrorSecureConnectionFailed,
              "An SSL error has occurred and a secure connection to the server cannot be made."};
    case CURLE_PEER_FAILED_VERIFICATION:
      return {kURLErrorServerCertificateUntrusted, "The certificate for this server is invalid."};
    case CURLE_SEND_FAIL_REWIND: return {kURLErrorRequestBodyStreamExhausted, "The request body stream was exhausted."};
    case CURLE_WRITE_ERROR: return {kURLErrorCannotWriteToFile, "The file could not be written."};
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING: return {kURLErrorCannotParseResponse, "cannot parse response"};
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    default: return {kURLErrorNetworkConnectionLost, "The network connection was lost."};
  }
}

inline ns::Ref<HTTPURLResponse> asHTTP(const ns::Ref<URLResponse>& r) { return ns::cast<HTTPURLResponse>(r); }

// Credentials that belong to one origin only.
inline bool isCredentialField(std::string_view name) {
  return fieldNameEquals(name, "authorization") || fieldNameEquals(name, "cookie") ||
         fieldNameEquals(name, "proxy-authorization");
}

inline bool isSecureScheme(const ns::Ref<ns::URL>& url) {
  return url && fieldNameEquals(url->scheme().value_or(""), "https");
}

// Scheme, host and port (the scheme's default when none is written) are the same.
inline bool sameOrigin(const ns::Ref<ns::URL>& a, const ns::Ref<ns::URL>& b) {
  if (!a || !b) return false;
  if (a == b) return true;
  const std::string sa = a->scheme().value_or(""), sb = b->scheme().value_or("");
  if (!fieldNameEquals(sa, sb)) return false;
  const int defaultPort = fieldNameEquals(sa, "https") ? 443 : 80;
  return a->port().value_or(defaultPort) == b->port().value_or(defaultPort) &&
         fieldNameEquals(a->host().value_or(""), b->host().value_or(""));
}

// ---- The session's shared state and a transfer --------------------------------------------------

struct Transfer;
using TaskKind = URLSessionTask::TaskKind;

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
  // A redirect's response came in whole: the proposed next request goes to the delegate, whose
  // choice (none: the redirect response is the final one) is then followed (network thread).
  void redirect(Transfer& t);
  // `freshBody`: the stream asked of the delegate for a body that goes again (none given when it
  // had none to give), or nullopt when none was asked for.
  void followRedirect(const ns::Ref<URLSessionTask>& task, const ns::Ref<URLRequest>& chosen,
                      std::optional<ns::Ref<InputStream>> freshBody);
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
  // A data task's chunk of body went through the delegate queue (delegate queue).
  void bodyDelivered(const ns::Ref<URLSessionTask>& task, long long bytes);
  // Lets a transfer held back for its delegate queue read again (network thread).
  void resumeAfterBacklog(const ns::Ref<URLSessionTask>& task);
};

// A data task's body waiting on the delegate queue: past the limit its transfer stops reading
// until the queue is down to the resume mark, so a delegate that falls behind holds the network
// back instead of a second copy of the body.
inline constexpr long long kUndeliveredBodyLimit = 4LL << 20;
inline constexpr long long kUndeliveredBodyResume = kUndeliveredBodyLimit / 2;

// One task's exchange with the server, as the network thread drives it through curl.
//
// Its phase says where the exchange stands. Only the network thread moves it (curl's callbacks
// run there too):
//
//   Request ── the server's chain comes ──▶ AwaitingTrust
//    │   ◀──────── the delegate's answer ──────┘
//    │ the response's head
//    ├── a redirect (with a Location) ──▶ Redirect ── curl done ──▶ AwaitingRedirect
//    ├── the delegate decides on it ──▶ AwaitingDisposition ── allowed ──▶ Body
//    │                                   │ curl done (no body to hold)
//    │                                   ▼
//    │                                  FinishedAwaitingDisposition
//    └── otherwise ─────────────────────────────────────────────────▶ Body
//
// - Request: the request goes out and the response's head comes in (interim responses too).
// - AwaitingTrust: the TLS handshake is parked in its OpenSSL async job until the delegate has
//   answered the server-trust challenge (see onVerify); the answer is kept in `trust`.
// - AwaitingDisposition: a data task's response is with the delegate; curl holds its body.
// - Body: the body goes to the delegate, or to the file of a download.
// - Redirect: the redirect's own body is kept, for when the delegate makes it the final response.
// - AwaitingRedirect, FinishedAwaitingDisposition: curl is done and the handle is out of the
//   multi handle; the delegate's answer completes the task or starts the next hop's transfer.
//
// A status line starts a head again (Request), whatever came before it. Every phase ends, with the
// transfer, in `complete` (curl done, a failure, a cancel or a time-out); a redirect that is
// followed ends this transfer and starts a new one, in Request.
//
// Beside its phase the transfer may be held back, for any of three reasons at once (`Hold`).
// Whether curl may read the response and send the request body follows from the phase and the
// holds alone (`mayRead`, `maySend`): every pause and resume goes through `applyPauses`, and
// curl's callbacks pause with their return value when `mayRead` says no.
struct Transfer {
  enum class Phase : std::uint8_t {
    Request,
    AwaitingTrust,
    AwaitingDisposition,
    Body,
    Redirect,
    AwaitingRedirect,
    FinishedAwaitingDisposition,
  };
  enum class Hold : std::uint8_t {
    User = 1 << 0,             // the task is suspended: nothing moves
    ThrottledUpload = 1 << 1,  // the body stream has nothing yet: nothing is sent until `uploadWakeAt`
    Backlog = 1 << 2,          // the delegate queue is behind with the body: nothing is read (see onWrite)
  };
  // The answer on the server's chain (`trustChain`), once there is one: the same chain presented
  // again (curl connected anew) gets the same answer.
  enum class Trust : std::uint8_t { Undecided, Accepted, Refused };

  ns::Ref<URLSessionTask> task;
  URLSessionTask::Shared* shared = nullptr;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  CURLU* url = nullptr;         // this transfer's own parsed address: curl reads it while the transfer runs
  ns::Ref<URLRequest> request;  // immutable: a changed field makes a new one
  ns::Ref<InputStream> body;
  long long bodySize = -1;
  long long bodySent = 0;
  Phase phase = Phase::Request;
  // Response being read.
  long status = 0;
  std::string version;
  std::vector<HTTPURLResponse::HeaderField> headers;
  std::string redirectBody;
  ns::Ref<HTTPURLResponse> response;
  // Downloads.
  int fd = -1;
  std::string tempPath;
  long long fileOffset = 0;
  std::string validator;  // ETag or Last-Modified of the resource, for If-Range
  bool resuming = false;
  // Holds and timers.
  std::uint8_t holds = 0;              // the `Hold`s in force
  dispatch::TimePoint uploadWakeAt{};  // while ThrottledUpload holds
  dispatch::TimePoint lastActivity;
  dispatch::TimePoint startedAt;
  ns::Ref<ns::Error> failure;
  int redirects = 0;
  // Server trust. The TLS handshake runs as an OpenSSL async job: when the server's chain comes
  // it parks there (AwaitingTrust) until the delegate's answer is in, while the network thread
  // goes on driving every other transfer; curl resumes the job on each turn.
  Trust trust = Trust::Undecided;
  std::vector<DerCertificate> trustChain;  // as presented, leaf first
  unsigned long trustChallenge = 0;        // the challenge whose answer counts
  dispatch::TimePoint trustAskedAt;
  // A cancel that came while the handshake was parked: what wants the resume data afterwards.
  std::function<void(ns::Ref<ns::Data>)> resumeDataAfterCancel;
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

  // From one of curl's callbacks, beside the return value that pauses its direction.
  void holdInCallback(Hold why) { holds |= static_cast<std::uint8_t>(why); }
  bool held(Hold why) const { return (holds & static_cast<std::uint8_t>(why)) != 0; }
  // The response may be read from the connection (and handed to onWrite).
  bool mayRead() const { return !held(Hold::User) && !held(Hold::Backlog) && phase != Phase::AwaitingDisposition; }
  // The request body may be read from its stream and sent.
  bool maySend() const { return !held(Hold::User) && !held(Hold::ThrottledUpload); }
  // Curl is done with the transfer: its handle is out of the multi handle, nothing moves any more.
  bool curlDone() const { return phase == Phase::AwaitingRedirect || phase == Phase::FinishedAwaitingDisposition; }
  // The delegate has the next word (the trust challenge has a time limit of its own).
  bool awaitingDelegate() const { return phase == Phase::AwaitingDisposition || curlDone(); }

  // Network thread, outside curl's callbacks: puts curl's pauses in line with `mayRead` and
  // `maySend`. A callback pauses its own direction by its return value instead, and notes why with
  // `holdInCallback`.
  void applyPauses() const {
    if (curlDone()) return;
    curl_easy_pause(easy, (mayRead() ? 0 : CURLPAUSE_RECV) | (maySend() ? 0 : CURLPAUSE_SEND));
  }
  void hold(Hold why) {
    holdInCallback(why);
    applyPauses();
  }
  void release(Hold why) {
    holds &= static_cast<std::uint8_t>(~static_cast<std::uint8_t>(why));
    applyPauses();
  }

  // The delegate's answer on the server's chain: a handshake parked for it goes on.
  void settleTrust(bool accepted) {
    trust = accepted ? Trust::Accepted : Trust::Refused;
    if (phase == Phase::AwaitingTrust) phase = Phase::Request;
  }
  // The handshake fails as cancelled: no answer in time, a cancel while it waited for one, or no
  // way to wait for one.
  void refuseTrust() {
    failure = urlError(kURLErrorCancelled, "cancelled", request);
    settleTrust(false);
  }
};

}  // namespace net
