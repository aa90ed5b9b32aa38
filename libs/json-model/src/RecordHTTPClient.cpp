/*
 * Sends HTTP requests and turns their replies into JSON objects. Process-wide settings (headers,
 * text encoding, cache policy, time-out, content type) sit behind one guard and are copied once
 * per request. requestDataFromURL builds the request from that copy and starts it on one URL
 * session that lives for the whole process, whose delegate gathers each task's body by task
 * identifier. When a task completes, finishDataRequest runs on a background queue and turns
 * failures and non-2xx statuses into errors. JSONFromURLWithString then parses the body and posts
 * the object and error to the main queue; the get and post overloads only fix the method and pick
 * parameters or a body.
 */
#include "datarecord/RecordHTTPClient.h"

#include "record_http_internal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "dispatch/main_queue.h"
#include "dispatch/queues.h"
#include "foundation/guarded.h"
#include "foundation/json.h"
#include "foundation/percent_encoding.h"
#include "net/url_error.h"
#include "net/url_request.h"
#include "net/url_response.h"
#include "net/url_session.h"

namespace datarecord {

using ns::Id;
using ns::Ref;

namespace {

// ---- Settings -----------------------------------------------------------------------------------

struct Settings {
  std::vector<std::pair<std::string, std::string>> headers;  // in the order first set
  unsigned long encoding = kRecordUTF8StringEncoding;
  unsigned long cachePolicy = net::kURLRequestReloadIgnoringLocalCacheData;
  int timeout = 60;
  // The automatic value means the type is guessed from the body; any other value is sent as it is.
  std::string contentType = kRecordHTTPClientContentTypeAutomatic;
};

ns::Guarded<Settings>& settings() {
  static ns::Guarded<Settings> s;
  return s;
}

// ---- Transport ----------------------------------------------------------------------------------

// One URL session for every request of the client. The delegate gathers each task's body and
// hands the finished reply to the task's handler.
class Loader final : public net::URLSessionDelegate {
 public:
  using Finish = std::function<void(Ref<net::URLResponse>, Ref<ns::Data>, Ref<ns::Error>)>;

  static Loader& shared() {
    static Loader* loader = new Loader;  // lives as long as the process: requests may be in flight at exit
    return *loader;
  }

  // When no task can be made, `finish` runs at once on the caller's thread with an unknown URL
  // error.
  void start(const Ref<net::URLRequest>& request, Finish finish) {
    auto task = session_->dataTaskWithRequest(request);
    if (!task) {
      finish(nullptr, nullptr, ns::Error::create(net::kURLErrorDomain, net::kURLErrorUnknown));
      return;
    }
    {
      std::lock_guard lock(mutex_);
      pending_[task->taskIdentifier()] = Pending{ns::MutableData::create(), std::move(finish)};
    }
    // Resumed only after the pending entry is stored, so the data and completion callbacks for
    // this task always find it.
    task->resume();
  }

  bool respondsToSelector(std::string_view) const override { return false; }

  void dataTaskDidReceiveData(net::URLSession&, const Ref<net::URLSessionDataTask>& task,
                              const Ref<ns::Data>& data) override {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(task->taskIdentifier());
    // Data for a task that is not pending is dropped; otherwise chunks are appended in the order
    // they arrive.
    if (it != pending_.end()) it->second.body->append(data->bytes());
  }

  void taskDidCompleteWithError(net::URLSession&, const Ref<net::URLSessionTask>& task, Ref<ns::Error> error) override {
    Pending p;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(task->taskIdentifier());
      // The entry is taken out under the lock, so each task's finish runs at most once.
      if (it == pending_.end()) return;
      p = std::move(it->second);
      pending_.erase(it);
    }
    Ref<net::URLResponse> response = task->response();
    Ref<ns::Data> body = p.body;
    // Each reply is finished on a background queue, away from the session's delegate queue.
    dispatch::globalQueue().async([finish = std::move(p.finish), response, body, error] {
      finish(response, body, error);
    });
  }

 private:
  // Holds the body collected so far and the handler that receives it when the task completes.
  struct Pending {
    Ref<ns::MutableData> body;
    Finish finish;
  };

  Loader() {
    auto configuration = net::URLSessionConfiguration::defaultSessionConfiguration();
    // The request's own time-out decides.
    configuration->timeoutIntervalForRequest = 7 * 24 * 3600;
    // The session holds the delegate without owning it: this Loader lives as long as the process.
    session_ = net::URLSession::sessionWithConfiguration(configuration, std::shared_ptr<Loader>(this, [](Loader*) {}));
  }

  Ref<net::URLSession> session_;
  std::mutex mutex_;
  // Keyed by task identifier; an entry lives from start until its task completes.
  std::map<unsigned long, Pending> pending_;
};

// Copies domain, code and user info into a DataRecordError so the response and body can be
// attached later; `e` must not be null.
Ref<DataRecordError> remade(const Ref<ns::Error>& e) {
  return std::make_shared<DataRecordError>(e->domain(), e->code(), e->userInfo());
}

// The bytes as UTF-8 text, read in a platform string encoding; nullopt when they are not valid.
std::optional<std::string> decodeText(std::string_view bytes, unsigned long encoding) {
  switch (encoding) {
    case kRecordASCIIStringEncoding:
      // Any byte of 0x80 or above makes the whole text invalid.
      if (std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return std::nullopt;
      return std::string(bytes);
    case kRecordUTF8StringEncoding:
      if (!ns::isValidUTF8(bytes)) return std::nullopt;
      return std::string(bytes);
    case kRecordISOLatin1StringEncoding: {
      std::string out;
      out.reserve(bytes.size());
      for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
          out += static_cast<char>(c);
        } else {
          // A Latin-1 byte equals its code point, so each high byte becomes two UTF-8 bytes: 0xE9
          // gives 0xC3 0xA9.
          out += static_cast<char>(0xC0 | (c >> 6));
          out += static_cast<char>(0x80 | (c & 0x3F));
        }
      }
      return out;
    }
    // Any other encoding is not decoded at all.
    default: return std::nullopt;
  }
}

// Strings give their UTF-8 text, other objects their description, and null gives an empty string.
std::string keyText(const Id& key) {
  if (auto s = ns::cast<ns::String>(key)) return s->utf8();
  return key ? key->description() : std::string();
}

}  // namespace

// ---- Settings -----------------------------------------------------------------------------------

Ref<ns::Dictionary> RecordHTTPClient::requestHeaders() {
  std::vector<std::pair<Id, Id>> entries;
  // Builds a new dictionary, so later header changes do not alter what the caller already holds.
  for (const auto& [k, v] : settings().get(&Settings::headers)) entries.emplace_back(ns::str(k), ns::str(v));
  return ns::Dictionary::create(std::move(entries));
}

// A nullopt value removes the field, an existing field keeps its place and takes the new value,
// and a new field goes at the end. Field names are compared exactly, case included.
void RecordHTTPClient::setRequestHeader(std::string_view field, std::optional<std::string> value) {
  settings().with([&](Settings& s) {
    auto it = std::find_if(s.headers.begin(), s.headers.end(), [&](const auto& h) { return h.first == field; });
    if (!value) {
      if (it != s.headers.end()) s.headers.erase(it);
    } else if (it != s.headers.end()) {
      it->second = std::move(*value);
    } else {
      s.headers.emplace_back(std::string(field), std::move(*value));
    }
  });
}

// Each request copies the settings once when it starts, so changes reach only requests started
// afterwards.
void RecordHTTPClient::setDefaultTextEncoding(unsigned long encoding) { settings().set(&Settings::encoding, encoding); }
unsigned long RecordHTTPClient::defaultTextEncoding() { return settings().get(&Settings::encoding); }
void RecordHTTPClient::setCachingPolicy(unsigned long policy) { settings().set(&Settings::cachePolicy, policy); }
unsigned long RecordHTTPClient::cachingPolicy() { return settings().get(&Settings::cachePolicy); }
void RecordHTTPClient::setTimeoutInSeconds(int seconds) { settings().set(&Settings::timeout, seconds); }
int RecordHTTPClient::timeoutInSeconds() { return settings().get(&Settings::timeout); }
void RecordHTTPClient::setRequestContentType(std::string contentType) {
  settings().set(&Settings::contentType, std::move(contentType));
}
std::string RecordHTTPClient::requestContentType() { return settings().get(&Settings::contentType); }

// ---- Helpers ------------------------------------------------------------------------------------

std::string RecordHTTPClient::contentTypeForRequestString(std::string_view body) {
  std::string type = requestContentType();
  // Only an automatic setting with a non-empty body is guessed: text wrapped in {} or [] is JSON
  // and anything else is form data, so "a=1&b=2" gives "application/x-www-form-urlencoded;
  // charset=utf-8". Otherwise the setting is kept as it is and only the charset is appended.
  if (!body.empty() && type == kRecordHTTPClientContentTypeAutomatic) {
    const char first = body.front(), last = body.back();
    type = (first == '{' && last == '}') || (first == '[' && last == ']') ? "application/json"
                                                                          : "application/x-www-form-urlencoded";
  }
  return type + "; charset=utf-8";
}

std::string RecordHTTPClient::urlEncode(std::string_view text) { return ns::percentEncoded(text); }

std::string RecordHTTPClient::urlEncode(const Id& value) {
  // Numbers are encoded through their string value, and everything else through keyText.
  if (auto n = ns::cast<ns::Number>(value)) return urlEncode(n->stringValue());
  return urlEncode(keyText(value));
}

std::string RecordHTTPClient::parameterString(const Ref<ns::Dictionary>& params) {
  // A null dictionary gives an empty string.
  if (!params) return {};
  std::vector<std::pair<std::string, Id>> entries;
  for (const auto& [k, v] : params->entries()) entries.emplace_back(keyText(k), v);
  // Sorting by key makes the output independent of the dictionary's order, so {"b":2,"a":1} gives
  // "a=1&b=2"; the stable sort keeps distinct keys with the same text in entry order.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : entries) {
    if (!out.empty()) out += '&';
    // Keys are encoded like values: a key holding "&" or "=" must not add a parameter.
    out += urlEncode(k) + "=" + urlEncode(v);
  }
  return out;
}

// ---- Transport ----------------------------------------------------------------------------------

void RecordHTTPClient::requestDataFromURL(const Ref<ns::URL>& url, std::string_view method, const Ref<ns::Data>& body,
                                          const Ref<ns::Dictionary>& headers, RecordDataHandler handler) {
  // A missing handler becomes a no-op, so every later path can call it unconditionally.
  if (!handler) handler = [](Ref<ns::Data>, Ref<ns::Error>) {};
  // A request that cannot be made fails without reaching the network, like a connection error.
  auto refuse = [&handler](const Ref<ns::Error>& e) {
    // Refused requests answer on a background queue, as finished ones do, and never call the
    // handler synchronously.
    dispatch::globalQueue().async([handler, e] { handler(nullptr, remade(e)); });
  };
  if (!url) {
    refuse(ns::Error::withDescription(net::kURLErrorDomain, net::kURLErrorBadURL, "unsupported URL"));
    return;
  }
  // One snapshot of the settings for the whole request.
  const Settings s = settings().get();
  const std::string& contentType = s.contentType;
  const auto& shared = s.headers;
  const unsigned long cachePolicy = s.cachePolicy;
  const int timeout = s.timeout;

  auto request = net::MutableURLRequest::withURL(url);
  request->setCachePolicy(cachePolicy);
  request->setTimeoutInterval(timeout);
  if (!request->setHTTPMethod(std::string(method))) {
    // Not a method token (a blank, a line break): sending it as GET would report someone else's
    // success.
    auto info = ns::MutableDictionary::create();
    info->setObject(ns::str("Invalid HTTP method"), ns::kLocalizedDescriptionKey);
    info->setObject(ns::str("Invalid HTTP method"), ns::kLocalizedFailureReasonErrorKey);
    refuse(ns::Error::create(net::kURLErrorDomain, net::kURLErrorBadURL, info));
    return;
  }
  // An explicit content type is set even when there is no body; the guessed one only when a body
  // is present.
  if (contentType != kRecordHTTPClientContentTypeAutomatic) request->setValue(contentType, "Content-type");
  else if (body)
    // A body that is not UTF-8 text counts as an empty text.
    request->setValue(contentTypeForRequestString(ns::isValidUTF8(body->view()) ? body->view() : std::string_view()),
                      "Content-type");
  // Shared headers are set first and the per-call headers after them; non-string keys or values
  // are set by their description.
  for (const auto& [k, v] : shared) request->setValue(v, k);
  if (headers)
    for (const auto& [k, v] : headers->entries()) request->setValue(keyText(v), keyText(k));
  if (body) {
    request->setHTTPBody(body);
    // Content-Length is the body's byte count.
    request->setValue(std::to_string(body->length()), "Content-Length");
  }

  // The finish runs on a background queue once the task completes.
  Loader::shared().start(request,
                         [url, handler](Ref<net::URLResponse> response, Ref<ns::Data> data, Ref<ns::Error> failure) {
                           finishDataRequest(url, std::move(response), std::move(data), std::move(failure), handler);
                         });
}

// Turns a finished task into the handler's data and error. A transport failure is remade as a
// DataRecordError; otherwise a missing HTTP response or a status outside 200–299 becomes a
// bad-response error, so 404 fails and 204 passes.
void finishDataRequest(const Ref<ns::URL>& url, Ref<net::URLResponse> response, Ref<ns::Data> data,
                       const Ref<ns::Error>& failure, const RecordDataHandler& handler) {
  Ref<DataRecordError> error;
  if (failure) {
    error = remade(failure);
    // A cancelled authentication is the server's refusal of the credentials: its status is 401.
    if (failure->code() == net::kURLErrorUserCancelledAuthentication)
      response = net::HTTPURLResponse::create(url, 401, {}, "HTTP/1.1");
  } else {
    auto http = ns::cast<net::HTTPURLResponse>(response);
    // A response that is not HTTP counts as status 0 and fails.
    const long status = http ? http->statusCode() : 0;
    if (status < 200 || status > 299) error = DataRecordError::errorBadResponse();
  }
  // A copy of the response is attached so callers can read its status from the error.
  if (error && response) error->setHttpResponse(response->copy());
  // An empty body becomes null, so a 2xx reply with nothing in it reaches JSONFromURLWithString as
  // no data and fails as a bad response.
  if (data && data->length() == 0) data = nullptr;
  handler(std::move(data), std::move(error));
}

// Parameters become the query for GET and a form-encoded body for POST; for any other method they
// are not sent.
void RecordHTTPClient::requestDataFromURL(const Ref<ns::URL>& url, std::string_view method,
                                          const Ref<ns::Dictionary>& params, const Ref<ns::Dictionary>& headers,
                                          RecordDataHandler handler) {
  Ref<ns::URL> target = url;
  Ref<ns::Data> body;
  // An empty dictionary adds nothing, leaving the URL unchanged and the body null.
  if (params && params->count() > 0) {
    const std::string query = parameterString(params);
    if (method == "GET") {
      // The parameters join the query, before any fragment: after one they would never be sent.
      if (url) target = ns::URL::withString(net::URLStringAddingQuery(*url, query));
    } else if (method == "POST") {
      body = ns::Data::fromString(query);
    }
  }
  requestDataFromURL(target, method, body, headers, std::move(handler));
}

// ---- JSON ---------------------------------------------------------------------------------------

void RecordHTTPClient::JSONFromURLWithString(std::string_view urlString, std::string_view method,
                                             const Ref<ns::Dictionary>& params, const Ref<ns::Data>& bodyData,
                                             const Ref<ns::Dictionary>& headers, RecordJSONCompletion completion) {
  // An unparseable string gives a null URL, which requestDataFromURL refuses with a bad-URL error.
  auto url = ns::URL::withString(urlString);
  RecordDataHandler handler = [completion = std::move(completion)](Ref<ns::Data> data, Ref<ns::Error> error) {
    Id object;
    // A successful reply with no body counts as a bad response.
    if (!data && !error) error = DataRecordError::errorBadResponse();
    if (error) {
      // On failure the body is still parsed and its parse errors are ignored, so callers get a
      // server's error object beside the error.
      if (data) object = ns::json::parse(*data);
      // The raw body is attached when the error is a DataRecordError.
      if (auto e = ns::cast<DataRecordError>(error)) e->setResponseData(data);
    } else {
      Ref<ns::Error> parseError;
      object = ns::json::parse(*data, 0, &parseError);
      // A body that does not parse gives a null object and the parser's error.
      if (!object) error = parseError;
    }
    // The completion always runs on the main queue, whatever thread finished the request.
    if (completion) dispatch::mainQueue().async([completion, object, error] { completion(object, error); });
  };
  // When a body is given, the parameters are ignored entirely.
  if (bodyData) requestDataFromURL(url, method, bodyData, headers, std::move(handler));
  else requestDataFromURL(url, method, params, headers, std::move(handler));
}

void RecordHTTPClient::JSONFromURLWithString(std::string_view urlString, std::string_view method,
                                             const Ref<ns::Dictionary>& params,
                                             const std::optional<std::string>& bodyString,
                                             const Ref<ns::Dictionary>& headers, RecordJSONCompletion completion) {
  // The string is sent as its bytes; nullopt means no body.
  const Ref<ns::Data> body = bodyString ? ns::Data::fromString(*bodyString) : nullptr;
  JSONFromURLWithString(urlString, method, params, body, headers, std::move(completion));
}

void RecordHTTPClient::JSONFromURLWithString(std::string_view urlString, std::string_view method,
                                             const Ref<ns::Dictionary>& params,
                                             const std::optional<std::string>& bodyString,
                                             RecordJSONCompletion completion) {
  JSONFromURLWithString(urlString, method, params, bodyString, Ref<ns::Dictionary>(), std::move(completion));
}

void RecordHTTPClient::getJSONFromURLWithString(std::string_view urlString, RecordJSONCompletion completion) {
  JSONFromURLWithString(urlString, "GET", nullptr, std::nullopt, std::move(completion));
}

void RecordHTTPClient::getJSONFromURLWithString(std::string_view urlString, const Ref<ns::Dictionary>& params,
                                                RecordJSONCompletion completion) {
  JSONFromURLWithString(urlString, "GET", params, std::nullopt, std::move(completion));
}

void RecordHTTPClient::postJSONFromURLWithString(std::string_view urlString, const Ref<ns::Dictionary>& params,
                                                 RecordJSONCompletion completion) {
  JSONFromURLWithString(urlString, "POST", params, std::nullopt, std::move(completion));
}

void RecordHTTPClient::postJSONFromURLWithString(std::string_view urlString,
                                                 const std::optional<std::string>& bodyString,
                                                 RecordJSONCompletion completion) {
  JSONFromURLWithString(urlString, "POST", nullptr, bodyString, std::move(completion));
}

void RecordHTTPClient::postJSONFromURLWithString(std::string_view urlString, const Ref<ns::Data>& bodyData,
                                                 RecordJSONCompletion completion) {
  std::optional<std::string> text;
  // The data is decoded with the default text encoding into UTF-8 text. Bytes that do not decode,
  // or an unsupported encoding, give nullopt and the post goes out with no body; Latin-1 data is
  // re-encoded, so the bytes sent can differ from `bodyData`.
  if (bodyData) text = decodeText(bodyData->view(), defaultTextEncoding());
  postJSONFromURLWithString(urlString, text, std::move(completion));
}

}  // namespace datarecord
