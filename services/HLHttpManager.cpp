#include "HLHttpManager.h"

#include <cstdlib>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>

#include "dispatch/dispatch.h"
#include "foundation/file_manager.h"
#include "foundation/log.h"
#include "foundation/setting_values.h"
#include "net/extra_authorities.hpp"
#include "net/url_error.h"
#include "foundation/ascii.h"

using namespace netclient;

namespace {

struct State {
  std::mutex mutex;  // guards everything below
  std::vector<ns::Ref<net::URLSessionDataTask>> tasks;
};

// Never destroyed, like the managers below: replies complete on the sessions' threads, which may
// still run while the process exits.
State& state() {
  static State* s = new State();
  return *s;
}

const VTHTTPResponseSerializer::ContentTypes& sixContentTypes() {
  static const VTHTTPResponseSerializer::ContentTypes types{"application/x-www-form-urlencoded; charset=UTF-8",
                                                            "text/json",
                                                            "text/javascript",
                                                            "application/json",
                                                            "text/html",
                                                            "text/plain"};
  return types;
}

std::string describe(const ns::Id& v) { return v ? v->description() : "(null)"; }

std::string format(std::string text, std::initializer_list<std::string> args) {
  for (const auto& a : args) {
    auto p = text.find("%@");
    if (p == std::string::npos) break;
    text.replace(p, 2, a);
  }
  return text;
}

void logFile(const std::string& line) { ns::log::writeFile(ns::log::Category::Http, ns::log::Level::Info, line); }

void track(const ns::Ref<net::URLSessionDataTask>& task) {
  if (!task) return;
  std::lock_guard l(state().mutex);
  state().tasks.push_back(task);
}

void untrack(const ns::Ref<net::URLSessionDataTask>& task) {
  auto& tasks = state().tasks;
  std::lock_guard l(state().mutex);
  tasks.erase(std::remove(tasks.begin(), tasks.end(), task), tasks.end());
}

std::string urlOf(const ns::Ref<net::URLSessionDataTask>& task) {
  if (!task) return "(null)";
  auto r = task->response();
  if (r && r->URL()) return r->URL()->description();
  auto q = task->currentRequest();
  return q && q->URL() ? q->URL()->description() : "(null)";
}

// A reply as a log line shows it: this door cannot tell which replies carry what the user said or
// had translated (a transcription, a translation, the user's location), so every reply is written
// out only at debug level ($NORVO_DEBUG); otherwise the line gives its length.
std::string shownReply(const ns::Id& object) {
  const std::string described = describe(object);
  if (!object) return described;
  return ns::log::userText(described, "(a reply of " + std::to_string(described.size()) + " characters)");
}

// An error as a log line shows it: its domain, code and description; what it carries beside them
// (the failing reply's body among them) only at debug level.
std::string shownError(const ns::Ref<ns::Error>& error) {
  if (!error) return describe(error);
  return ns::log::userText(error->description(), "Error Domain=" + error->domain() +
                                                     " Code=" + std::to_string(error->code()) + " \"" +
                                                     error->localizedDescription() + "\"");
}

// The success handler of a tracked request: writes the console line (`consoleFormat` takes the
// task's address, when `namesURL`, and then the reply) and, with a `fileTag`, a log file line; stops
// tracking the task and hands the reply on.
VTSuccessBlock replied(std::string consoleFormat, bool namesURL, std::string fileTag, HLHttpManager::Success success) {
  return [consoleFormat = std::move(consoleFormat), namesURL, fileTag = std::move(fileTag),
          success = std::move(success)](const ns::Ref<net::URLSessionDataTask>& t, ns::Id object) {
    const std::string shown = shownReply(object);
    ns::systemLog(namesURL ? format(consoleFormat, {urlOf(t), shown}) : format(consoleFormat, {shown}));
    if (!fileTag.empty()) logFile(format(fileTag + "---%@---responseObject-%@----", {urlOf(t), shown}));
    untrack(t);
    if (success) success(object);
  };
}

// The failure handler of a tracked request: logs the error (also to the log file with a `fileTag`),
// stops tracking the task and hands the error on.
VTFailureBlock failed(std::string fileTag, HLHttpManager::Failure failure) {
  return [fileTag = std::move(fileTag), failure = std::move(failure)](const ns::Ref<net::URLSessionDataTask>& t,
                                                                      ns::Ref<ns::Error> error) {
    const std::string shown = shownError(error);
    ns::systemLog(format("error = %@", {shown}));
    if (!fileTag.empty()) logFile(format(fileTag + "---%@---error-%@----", {urlOf(t), shown}));
    untrack(t);
    if (failure) failure(error);
  };
}

using ns::setting::Kind;

constexpr ns::setting::Rule kRules[] = {
    net::kExtraAuthoritiesRule,
    {.key = HLHttpManager::kTotalTimeoutDefaultsKey,
     .kind = Kind::number,
     .fallback = "60",
     .minimum = 1,
     .maximum = 3600},
    {.key = HLHttpManager::kMaximumBodySizeDefaultsKey,
     .kind = Kind::number,
     .fallback = "67108864",
     .minimum = 4096,
     .maximum = 1 << 30,
     .whole = true},
};

// Server certificates are verified (chain and host), with the configured extra authorities.
ns::Ref<VTSecurityPolicy> verifyingPolicy(std::vector<VTCertificateData> anchors) {
  auto policy = VTSecurityPolicy::defaultPolicy();
  policy->setAdditionalAnchorCertificates(std::move(anchors));
  return policy;
}

// Every request consults the setting as it is then: a manager whose policy trusts other
// authorities gets a fresh policy first.
void applyCurrentPolicy(VTHTTPSessionManager& m) {
  auto anchors = net::extraAuthorities();
  auto policy = m.securityPolicy();
  if (policy && policy->additionalAnchorCertificates() == anchors) return;
  m.setSecurityPolicy(verifyingPolicy(std::move(anchors)));
}

// The session settings of this class's managers: a total time-out besides the idle one, and a
// bound on reply bodies, each from its user default when that is a positive number.
ns::Ref<net::URLSessionConfiguration> sessionConfiguration() {
  auto config = net::URLSessionConfiguration::defaultSessionConfiguration();
  config->timeoutIntervalForResource = ns::setting::number(kRules, HLHttpManager::kTotalTimeoutDefaultsKey);
  config->maximumResponseBodySize = static_cast<decltype(config->maximumResponseBodySize)>(
      ns::setting::number(kRules, HLHttpManager::kMaximumBodySizeDefaultsKey));
  return config;
}

void configureShared(VTHTTPSessionManager& m) {
  m.setRequestSerializer(VTJSONRequestSerializer::serializer());
  m.setResponseSerializer(VTJSONResponseSerializer::serializer());
  m.requestSerializer()->setTimeoutInterval(30);
  m.HTTPResponseSerializer()->setAcceptableContentTypes(sixContentTypes());
  m.setSecurityPolicy(verifyingPolicy(net::extraAuthorities()));
}

ns::Ref<VTHTTPSessionManager> jsonManager() {
  // One manager with the same settings serves every JSON POST (a session per call would leak).
  static const auto* manager = new ns::Ref<VTHTTPSessionManager>([] {
    auto m = VTHTTPSessionManager::create(nullptr, sessionConfiguration());
    auto s = VTJSONRequestSerializer::serializer();
    s->setValueForHTTPHeaderField(std::string("application/json"), "Accept");
    s->setValueForHTTPHeaderField(std::string("application/json;charset=utf-8"), "Content-Type");
    s->setTimeoutInterval(30);
    s->setCachePolicy(net::kURLRequestReloadIgnoringLocalCacheData);
    m->setRequestSerializer(s);
    m->setSecurityPolicy(verifyingPolicy(net::extraAuthorities()));
    return m;
  }());
  return *manager;
}

// The integer value of a reply's "code", or nullopt when it is not a whole number.
std::optional<long long> numericCode(const ns::Id& code) {
  if (auto n = ns::cast<ns::Number>(code)) {
    if (n->isFloatingPoint() && n->doubleValue() != static_cast<double>(n->longLongValue())) return std::nullopt;
    return n->longLongValue();
  }
  if (auto s = ns::cast<ns::String>(code)) {
    const std::string& t = s->utf8();
    std::size_t i = (t.size() > 1 && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    if (i == t.size() ||
        !std::all_of(t.begin() + static_cast<long>(i), t.end(), [](char c) { return ns::ascii::isDigit(c); }))
      return std::nullopt;
    try {
      return std::stoll(t);
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

ns::Ref<ns::Error> replyError(const std::string& text) {
  return ns::Error::withDescription(net::kURLErrorDomain, net::kURLErrorCannotParseResponse, text);
}

}  // namespace

const ns::Class& HLFileUploadParam::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<HLFileUploadParam>("HLFileUploadParam", &ns::Object::classObject()).build();
  return cls;
}

std::string HLFileUploadParam::loadMimeType(unsigned long kind) {
  switch (kind) {
    case 1: return "image/jpeg";
    case 2: return "video/mp4";
    case 3: return "audio/wav";
    default: return "application/octet-stream";
  }
}

ns::Ref<VTHTTPSessionManager> HLHttpManager::sharedManager() {
  static const auto* manager = new ns::Ref<VTHTTPSessionManager>([] {
    auto m = VTHTTPSessionManager::create(nullptr, sessionConfiguration());
    configureShared(*m);
    return m;
  }());
  return *manager;
}

std::vector<std::vector<std::uint8_t>> HLHttpManager::extraAnchorCertificates() { return net::extraAuthorities(); }

std::span<const ns::setting::Rule> HLHttpManager::settingRules() { return kRules; }

std::vector<ns::Ref<net::URLSessionDataTask>> HLHttpManager::allSessionTask() {
  std::lock_guard l(state().mutex);
  return state().tasks;
}

void HLHttpManager::setRequestSerializer(unsigned long kind) {
  auto m = sharedManager();
  if (kind == 1) m->setRequestSerializer(VTHTTPRequestSerializer::serializer());
  else m->setRequestSerializer(VTJSONRequestSerializer::serializer());
}

void HLHttpManager::setResponseSerializer(unsigned long kind) {
  auto m = sharedManager();
  if (kind == 1) m->setResponseSerializer(VTHTTPResponseSerializer::serializer());
  else m->setResponseSerializer(VTJSONResponseSerializer::serializer());
}

void HLHttpManager::setRequestTimeoutInterval(double seconds) {
  sharedManager()->requestSerializer()->setTimeoutInterval(seconds);
}

void HLHttpManager::setRequestSerializerWithKey(const std::string& key, const ns::Id& value) {
  // Any property the serializer declares (the JSON one's writing options too), by name.
  if (auto error = sharedManager()->requestSerializer()->setValueForKey(value, key))
    ns::systemLog("HLHttpManager: serializer property " + key + " not set: " + error->localizedDescription());
}

ns::Ref<net::URLSessionDataTask> HLHttpManager::GET(const std::string& url, const ns::Ref<ns::Dictionary>& parameters,
                                                    Success success, Failure failure) {
  auto m = sharedManager();
  applyCurrentPolicy(*m);
  auto task = m->GET(
      url, parameters, [](const ns::Ref<net::Progress>&) {},
      replied("-url333-%@----responseObject = %@", true, "", std::move(success)), failed("", std::move(failure)));
  track(task);
  return task;
}

ns::Ref<net::URLSessionDataTask> HLHttpManager::POST(const std::string& url, const ns::Ref<ns::Dictionary>& parameters,
                                                     Success success, Failure failure) {
  auto m = sharedManager();
  applyCurrentPolicy(*m);
  auto task = m->POST(url, parameters, VTProgressBlock([](const ns::Ref<net::Progress>&) {}),
                      replied("---url222-%@---responseObject = %@", true, "", std::move(success)),
                      failed("POST", std::move(failure)));
  track(task);
  return task;
}

ns::Ref<net::URLSessionDataTask> HLHttpManager::pl_POST(const std::string& url,
                                                        const ns::Ref<ns::Dictionary>& parameters, Success success,
                                                        Failure failure) {
  auto m = jsonManager();
  applyCurrentPolicy(*m);
  auto task =
      m->POST(url, parameters, replied("---url111-%@---responseObject = %@", true, "pl_POST", std::move(success)),
              failed("pl_POST", std::move(failure)));
  track(task);
  return task;
}

ns::Ref<net::URLSessionDataTask> HLHttpManager::POSTBODY(const std::string& url, const ns::Ref<ns::Data>& paramdata,
                                                         const ns::Ref<ns::Dictionary>& header, Success success,
                                                         Failure failure) {
  ns::Ref<ns::Error> error;
  auto request = VTJSONRequestSerializer::serializer()->requestWithMethod("POST", url, nullptr, &error);
  if (request && header) {
    for (const auto& [k, v] : header->entries()) {
      if (!request->setValue(v ? std::optional<std::string>(v->description()) : std::nullopt, k->description())) {
        error = ns::Error::withDescription(kVTURLRequestSerializationErrorDomain, net::kURLErrorBadURL,
                                           "Invalid header field: " + k->description());
        break;
      }
    }
  }
  if (error || !request) {
    if (failure) dispatch::mainQueue().async([failure, error] { failure(error); });
    return nullptr;
  }
  request->setHTTPBody(paramdata);

  auto m = sharedManager();
  configureShared(*m);
  auto holder = std::make_shared<ns::Ref<net::URLSessionDataTask>>();
  auto task = m->dataTaskWithRequest(request, [holder, success, failure](ns::Ref<net::URLResponse> response,
                                                                         ns::Id object, ns::Ref<ns::Error> e) {
    auto t = *holder;
    holder->reset();
    const std::string shown = shownReply(object);
    ns::systemLog(format("POSTBODY responseObject = %@ error = %@", {shown, shownError(e)}));
    logFile(format("POSTBODY---%@---responseObject-%@---error-%@---",
                   {response && response->URL() ? response->URL()->description() : "(null)", shown, shownError(e)}));
    untrack(t);
    if (!object) {
      if (failure) failure(e);
      return;
    }
    auto reply = ns::cast<ns::Dictionary>(object);
    if (!reply) {
      if (failure) failure(e ? e : replyError("The reply is not a key-value object."));
      return;
    }
    auto code = reply->objectForKey("code");
    if (!code || ns::isNull(code)) {
      // Without "code" only a successful status counts as success.
      if (e) {
        if (failure) failure(e);
      } else if (success) {
        success(reply);
      }
      return;
    }
    auto value = numericCode(code);
    if (value && *value == 0) {
      if (success) success(reply);
    } else if (failure) {
      failure(reply);
    }
  });
  *holder = task;
  if (task) {
    track(task);
    task->resume();
  }
  return task;
}

ns::Ref<net::URLSessionDataTask> HLHttpManager::uploadFileWithURL(const std::string& url,
                                                                  const ns::Ref<ns::Dictionary>& parameters,
                                                                  const std::vector<ns::Ref<HLFileUploadParam>>& files,
                                                                  Progress progress, Success success, Failure failure) {
  auto m = sharedManager();
  applyCurrentPolicy(*m);
  auto task = m->POST(
      url, parameters,
      [files](VTMultipartFormData& form) {
        for (const auto& f : files)
          if (f) form.appendPartWithFileData(f->fileData, f->name, f->fileName, f->fileMime);
      },
      [progress](const ns::Ref<net::Progress>& p) {
        if (progress) dispatch::sync(dispatch::mainQueue(), [&] { progress(p); });
      },
      replied("responseObject = %@", false, "", std::move(success)), failed("", std::move(failure)));
  track(task);
  return task;
}
