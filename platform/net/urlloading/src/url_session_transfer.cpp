// Transfers on the network thread: libcurl callbacks, starting, finishing and cancelling.
#include "net/url_session.h"

#include "url_redirect.h"
#include "url_session_internal.h"

namespace net {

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
    t.phase = Transfer::Phase::Request;
    auto sp = line.find(' ');
    t.version = trim(line.substr(0, sp));
    t.status = sp == std::string_view::npos ? 0 : statusCodeOf(line.substr(sp + 1));
    return n;
  }
  if (t.phase != Transfer::Phase::Request) return n;  // a trailer: the response already has its fields
  const std::string_view text = trim(line);
  if (text.empty()) {
    if (t.status >= 100 && t.status < 200) return n;  // interim response
    // The fields move into the response.
    t.response = HTTPURLResponse::create(t.request->URL(), t.status, std::move(t.headers), t.version);
    t.headers.clear();
    static const long redirectCodes[] = {301, 302, 303, 307, 308};
    bool isRedirect =
        std::find(std::begin(redirectCodes), std::end(redirectCodes), t.status) != std::end(redirectCodes);
    if (isRedirect && t.response->valueForHTTPHeaderField("Location")) {
      t.phase = Transfer::Phase::Redirect;
      return n;
    }
    const long long limit = t.shared->config->maximumResponseBodySize;
    if (t.task->kind_ != TaskKind::Download && t.request->HTTPMethod() != "HEAD" &&
        t.response->expectedContentLength() > limit) {
      t.failure = tooLarge(t, limit);  // declared too large: not a byte of it is read
      return 0;
    }
    t.shared->deliverResponse(t);
    return n;
  }
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return n;
  t.headers.emplace_back(trim(text.substr(0, colon)), trim(text.substr(colon + 1)));
  return n;
}

std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t.touch();
  if (t.phase == Transfer::Phase::Redirect) {
    if (t.redirectBody.size() < (1u << 20))
      t.redirectBody.append(data, std::min<std::size_t>(n, (1u << 20) - t.redirectBody.size()));
    return n;
  }
  // Pausing here pauses curl's reading as `applyPauses` would; curl keeps this chunk and hands it
  // over again once `mayRead` lets it.
  if (!t.mayRead()) return CURL_WRITEFUNC_PAUSE;
  const bool toFile = t.task->kind_ == TaskKind::Download;
  if (!toFile && t.task->undelivered_.load() >= kUndeliveredBodyLimit) {
    t.holdInCallback(Transfer::Hold::Backlog);  // until the delegate queue has caught up
    return CURL_WRITEFUNC_PAUSE;
  }
  if (!toFile) {
    const long long limit = t.shared->config->maximumResponseBodySize;
    if (t.task->received_.load() + static_cast<long long>(n) > limit) {
      t.failure = tooLarge(t, limit);
      return 0;
    }
  }
  t.task->received_ += static_cast<long long>(n);
  if (toFile) {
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
  t.task->undelivered_ += static_cast<long long>(n);
  // A job rather than a delegate call: the count comes down even when the delegate is gone.
  t.shared->toDelegateQueue([shared = t.shared->shared_from_this(), task, bytes] {
    shared->callDelegate([&](URLSessionDelegate& d, URLSession& s) { d.dataTaskDidReceiveData(s, task, bytes); });
    shared->bodyDelivered(task, static_cast<long long>(bytes->length()));
  });
  return n;
}

std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.body) return 0;
  auto status = t.body->streamStatus();
  if (status == StreamStatus::AtEnd) return 0;
  if (status == StreamStatus::Error) {
    t.failure = urlError(kURLErrorRequestBodyStreamExhausted, "The request body stream failed.", t.request,
                         t.body->streamError());
    return CURL_READFUNC_ABORT;
  }
  long n = t.body->read(reinterpret_cast<std::uint8_t*>(buffer), size * count);
  if (n < 0) {
    t.failure = urlError(kURLErrorRequestBodyStreamExhausted, "The request body stream failed.", t.request,
                         t.body->streamError());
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
    // Nothing now (a throttled stream): pause the upload instead of waiting on this thread. Like
    // `applyPauses`, this pauses curl's sending; checkTimers lets it go on.
    auto at = t.body->availableAt();
    t.uploadWakeAt = at ? *at : dispatch::now() + std::chrono::milliseconds(2);
    t.holdInCallback(Transfer::Hold::ThrottledUpload);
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
  if (t.trust != Transfer::Trust::Undecided && chain == t.trustChain) {
    // The same chain again for this transfer (curl connected anew): the same answer.
  } else if (ASYNC_get_current_job() == nullptr) {
    // Outside a job the answer could only be awaited by stopping the whole session: refused.
    t.refuseTrust();
  } else {
    t.trustChain = std::move(chain);
    t.phase = Transfer::Phase::AwaitingTrust;
    t.shared->trustRequests.push_back(t.task);
    while (t.phase == Transfer::Phase::AwaitingTrust) {
      if (!ASYNC_pause_job()) t.refuseTrust();
    }
  }
  // The rest of the connection needs no job.
  if (ssl) SSL_clear_mode(ssl, SSL_MODE_ASYNC);
  const bool accepted = t.trust == Transfer::Trust::Accepted;
  X509_STORE_CTX_set_error(ctx, accepted ? X509_V_OK : X509_V_ERR_APPLICATION_VERIFICATION);
  return accepted ? 1 : 0;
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
  t.caching = config->URLCache && t.task->kind_ == TaskKind::Data && r.HTTPMethod() == "GET";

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
  if (task->kind_ == TaskKind::Download) {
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
  if (t.phase == Transfer::Phase::AwaitingDisposition && rc == CURLE_OK && !t.failure) {
    t.phase = Transfer::Phase::FinishedAwaitingDisposition;  // completes when the delegate has decided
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
  if (t.phase == Transfer::Phase::Redirect) {
    redirect(t);
    return;
  }
  complete(task, nullptr, &t);
}

void URLSessionTask::Shared::redirect(Transfer& t) {
  auto task = t.task;
  const RedirectProposal proposal = proposeRedirect(*t.request, *t.response);
  t.phase = Transfer::Phase::AwaitingRedirect;
  // A body that goes again comes from a fresh stream, unless the chosen request carries its bytes.
  const bool needsBody = proposal.keepsBody && (t.request->HTTPBodyStream() || ns::cast<InputStream>(t.body));
  auto self = shared_from_this();
  std::function<void(ns::Ref<URLRequest>)> decide = [self, task, needsBody](ns::Ref<URLRequest> chosen) {
    if (chosen && needsBody && !chosen->HTTPBody()) {
      self->deliver([self, task, chosen](URLSessionDelegate& d, URLSession& s) {
        d.taskNeedNewBodyStream(s, task, [self, task, chosen](ns::Ref<InputStream> stream) {
          self->post([self, task, chosen, stream] { self->followRedirect(task, chosen, stream); });
        });
      });
      return;
    }
    self->post([self, task, chosen] { self->followRedirect(task, chosen, std::nullopt); });
  };
  // A delegate without a say on redirects gets the proposed request followed directly.
  if (!delegateResponds(kSelectorWillPerformHTTPRedirection)) {
    decide(proposal.request);
    return;
  }
  deliver([task, response = t.response, proposed = proposal.request, decide](URLSessionDelegate& d, URLSession& s) {
    d.taskWillPerformHTTPRedirection(s, task, response, proposed, decide);
  });
}

void URLSessionTask::Shared::followRedirect(const ns::Ref<URLSessionTask>& task, const ns::Ref<URLRequest>& chosen,
                                            std::optional<ns::Ref<InputStream>> freshBody) {
  auto it = transfers.find(task.get());
  if (it == transfers.end()) return;
  std::unique_ptr<Transfer> old = std::move(it->second);
  transfers.erase(it);
  if (!chosen) {
    // The redirect response is the final one.
    deliverResponse(*old);
    if (!old->redirectBody.empty() && task->kind_ != TaskKind::Download) {
      auto bytes = ns::Data::fromString(old->redirectBody);
      auto dt = std::static_pointer_cast<URLSessionDataTask>(task);
      deliver([dt, bytes](URLSessionDelegate& d, URLSession& s) { d.dataTaskDidReceiveData(s, dt, bytes); });
    }
    complete(task, nullptr, old.get());
    return;
  }
  const bool bodyMissing = freshBody && !*freshBody;
  if (auto refusal = refuseRedirect(*old->request, *chosen, *config, old->redirects, bodyMissing)) {
    complete(task, urlError(refusal->code, refusal->text, chosen), old.get());
    return;
  }
  task->fields_.set(&URLSessionTask::Fields::currentRequest, chosen);
  const int redirects = old->redirects + 1;
  const dispatch::TimePoint startedAt = old->startedAt;  // the total time spans every hop
  if (old->fd >= 0) {
    ::close(old->fd);
    old->fd = -1;
  }
  if (!old->tempPath.empty()) ::unlink(old->tempPath.c_str());
  old.reset();
  start(task, freshBody && *freshBody ? ns::Id(*freshBody) : ns::Id(), nullptr);
  auto again = transfers.find(task.get());
  if (again != transfers.end()) {
    again->second->redirects = redirects;
    again->second->startedAt = startedAt;
  }
}

void URLSessionTask::Shared::complete(const ns::Ref<URLSessionTask>& task, ns::Ref<ns::Error> error, Transfer* t) {
  if (task->state() == URLSessionTaskState::Completed) return;
  ns::Ref<ns::Data> resumeData;
  std::string downloadPath;
  if (t && task->kind_ == TaskKind::Download) {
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
  task->fields_.set(&URLSessionTask::Fields::error, error);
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

void URLSessionTask::Shared::cancelTask(const ns::Ref<URLSessionTask>& task,
                                        std::function<void(ns::Ref<ns::Data>)> resumeCallback) {
  auto it = transfers.find(task.get());
  Transfer* t = it == transfers.end() ? nullptr : it->second.get();
  auto request = task->currentRequest();
  if (t && t->phase == Transfer::Phase::AwaitingTrust) {
    // The handshake is parked in its job: refuse it, and the transfer ends (cancelled) when curl
    // resumes the job on the next turn.
    t->refuseTrust();
    t->resumeDataAfterCancel = std::move(resumeCallback);
    return;
  }
  if (t) curl_multi_remove_handle(multi, t->easy);
  complete(task, urlError(kURLErrorCancelled, "cancelled", request), t);
  if (resumeCallback) deliverResumeData(task, std::move(resumeCallback));
}

void URLSessionTask::Shared::deliverResumeData(const ns::Ref<URLSessionTask>& task,
                                               std::function<void(ns::Ref<ns::Data>)> callback) {
  auto error = task->error();
  auto data = error && error->userInfo()
                  ? ns::cast<ns::Data>(error->userInfo()->objectForKey(kURLSessionDownloadTaskResumeData))
                  : nullptr;
  deliver([callback = std::move(callback), data](URLSessionDelegate&, URLSession&) { callback(data); });
}

void URLSessionTask::Shared::checkTimers() {
  auto now = dispatch::now();
  std::vector<std::pair<ns::Ref<URLSessionTask>, ns::Ref<ns::Error>>> timedOut;
  for (auto& [key, t] : transfers) {
    if (t->phase == Transfer::Phase::AwaitingTrust) {
      // A trust decision gets 120 seconds; no answer cancels the challenge.
      if (t->trustChallenge != 0 && now - t->trustAskedAt >= std::chrono::seconds(120)) t->refuseTrust();
      continue;
    }
    if (t->awaitingDelegate()) continue;
    if (t->held(Transfer::Hold::ThrottledUpload) && now >= t->uploadWakeAt) {
      t->touch();
      t->release(Transfer::Hold::ThrottledUpload);
    }
    // Held back by the user, the body stream or the delegate queue, not by the server: no idle
    // time runs (it restarts on resume).
    if (t->holds != 0) continue;
    double idle =
        std::min(config->timeoutIntervalForRequest,
                 t->request->timeoutInterval() > 0 ? t->request->timeoutInterval() : config->timeoutIntervalForRequest);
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

}  // namespace net
