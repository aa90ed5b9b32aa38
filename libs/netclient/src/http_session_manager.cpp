/*
 * Issues HTTP requests through a URL session manager. A URL string is resolved against the base
 * URL, and the request serializer builds the request. A data task or a streamed upload task is
 * then made with a completion that routes to the success or the failure block, and the task is
 * started. When no request can be built, the failure block runs later on the completion queue, or
 * on the main queue when none is set, and the call returns nullptr. The base URL, serializers,
 * security policy and session configuration can be archived, decoded through the initWithCoder:
 * class method, and copied.
 */
#include "netclient/http_session_manager.h"

#include <algorithm>

#include "dispatch/main_queue.h"
#include "netclient/localized.h"

namespace netclient {

namespace {

using TaskHolder = std::shared_ptr<std::weak_ptr<net::URLSessionDataTask>>;

// Hands a finished task to `failure` when it failed and to `success` otherwise; `holder` is
// pointed at the task once it exists.
VTCompletionHandler routeOutcome(const TaskHolder& holder, VTSuccessBlock success, VTFailureBlock failure) {
  // The completion is made before the task exists, so it cannot capture the task. It captures the
  // shared holder instead, which the caller fills once the task is made. The holder keeps only a
  // weak reference, so the completion does not keep the task alive, and t is null if the task is
  // already gone.
  return [holder, success = std::move(success), failure = std::move(failure)](Ref<net::URLResponse>, Id object,
                                                                              Ref<ns::Error> e) {
    auto t = holder->lock();
    // Any error means failure, whatever object came back; the response itself is not passed to
    // either block.
    if (e) {
      if (failure) failure(t, e);
    } else if (success) {
      success(t, object);
    }
  };
}

// What a request call hands its failure callback when the manager has no request serializer
// (it was set to none): no request can be built, so no task is made.
Ref<ns::Error> noSerializerError() {
  auto info = ns::MutableDictionary::create();
  info->setObject(ns::str(VTLocalizedString("The session manager has no request serializer.")),
                  ns::kLocalizedFailureReasonErrorKey);
  return ns::Error::create(kVTURLRequestSerializationErrorDomain, net::kURLErrorBadURL, info);
}

}  // namespace

const ns::Class& VTHTTPSessionManager::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<VTHTTPSessionManager>("VTHTTPSessionManager", &VTURLSessionManager::classObject())
          .abstract()
          .classMethod(
              "initWithCoder:",
              [](const ns::Class&, std::span<const Id> args) -> Id {
                // The first argument must be a keyed unarchiver; anything else gives nullptr.
                auto coder = args.empty() ? nullptr : ns::cast<ns::KeyedUnarchiver>(args[0]);
                if (!coder) return nullptr;
                auto baseURL = ns::cast<ns::URL>(coder->decodeObjectOfClass(ns::URL::classObject(), "baseURL"));
                auto configuration = ns::cast<net::URLSessionConfiguration>(
                    coder->decodeObjectOfClass(net::URLSessionConfiguration::classObject(), "sessionConfiguration"));
                // A configuration archived only by its identifier comes back as a background
                // configuration with that identifier. encodeWithCoder writes this form for
                // configurations that cannot archive themselves.
                if (!configuration) {
                  if (auto identifier = coder->decodeString("identifier"))
                    configuration =
                        net::URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(identifier->utf8());
                }
                auto request = ns::cast<VTHTTPRequestSerializer>(
                    coder->decodeObjectOfClass(VTHTTPRequestSerializer::classObject(), "requestSerializer"));
                auto response = ns::cast<VTHTTPResponseSerializer>(
                    coder->decodeObjectOfClass(VTHTTPResponseSerializer::classObject(), "responseSerializer"));
                auto policy = ns::cast<VTSecurityPolicy>(coder->decodeObjectOfClass(VTSecurityPolicy::classObject(),
                                                                                    "securityPolicy"));
                // Checked once, after every decode, so an error in any key refuses the whole
                // manager.
                if (coder->error()) return nullptr;
                auto m = VTHTTPSessionManager::create(baseURL, configuration);
                // Pieces missing from the archive keep the defaults that create() installs.
                if (request) m->setRequestSerializer(request);
                if (response) m->setResponseSerializer(response);
                if (policy) m->setSecurityPolicy(policy);
                return m;
              })
          .build();
  return cls;
}

Ref<VTHTTPSessionManager> VTHTTPSessionManager::manager() { return create(nullptr, nullptr); }

Ref<VTHTTPSessionManager> VTHTTPSessionManager::create(Ref<ns::URL> baseURL,
                                                       Ref<net::URLSessionConfiguration> configuration) {
  // The session is set up from the configuration first. The serializers installed afterwards are
  // the defaults: an HTTP request serializer and a JSON response serializer.
  auto m = std::make_shared<VTHTTPSessionManager>();
  m->setUp(std::move(configuration));
  m->setBaseURL(std::move(baseURL));
  m->requestSerializer_.set(VTHTTPRequestSerializer::serializer());
  m->VTURLSessionManager::setResponseSerializer(VTJSONResponseSerializer::serializer());
  return m;
}

Ref<ns::URL> VTHTTPSessionManager::baseURL() const { return baseURL_.get(); }
void VTHTTPSessionManager::setBaseURL(Ref<ns::URL> baseURL) {
  if (baseURL) {
    // A path that does not end in "/" gets one, before any query or fragment, so that relative
    // URL strings resolve below it.
    std::string text = baseURL->absoluteString();
    const std::string path = baseURL->percentEncodedPath();
    if (!path.empty() && path.back() != '/' && text.back() != '/') {
      // find_first_of gives npos when there is no query or fragment, and min turns that into the
      // end of the string.
      text.insert(std::min(text.find_first_of("?#"), text.size()), "/");
      baseURL = ns::URL::withString(text);
    }
  }
  baseURL_.set(std::move(baseURL));
}

Ref<VTHTTPRequestSerializer> VTHTTPSessionManager::requestSerializer() const { return requestSerializer_.get(); }
void VTHTTPSessionManager::setRequestSerializer(Ref<VTHTTPRequestSerializer> serializer) {
  requestSerializer_.set(std::move(serializer));
}
Ref<VTHTTPResponseSerializer> VTHTTPSessionManager::HTTPResponseSerializer() const {
  // nullptr when the response serializer is not an HTTP response serializer.
  return std::dynamic_pointer_cast<VTHTTPResponseSerializer>(responseSerializer());
}
void VTHTTPSessionManager::setResponseSerializer(std::shared_ptr<VTURLResponseSerialization> serializer) {
  VTURLSessionManager::setResponseSerializer(std::move(serializer));
}

std::string VTHTTPSessionManager::resolve(std::string_view URLString) const {
  const Ref<ns::URL> base = baseURL();
  if (!base) return std::string(URLString);
  auto url = ns::URL::withString(URLString, base);
  return url ? url->absoluteString() : std::string(URLString);
}

// Always asynchronous, even when the error is known at once, so the caller gets the nullptr return
// before the failure block runs. The block's task argument is nullptr because no task was made.
void VTHTTPSessionManager::failAsync(VTFailureBlock failure, Ref<ns::Error> error) {
  if (!failure) return;
  auto queue = completionQueue();
  dispatch::Executor& target = queue ? *queue : dispatch::mainQueue();
  target.async([failure, error, queue] { failure(nullptr, error); });
}

Ref<net::URLSessionDataTask> VTHTTPSessionManager::dataTaskWithHTTPMethod(
    std::string_view method, std::string_view URLString, Id parameters, VTProgressBlock uploadProgress,
    VTProgressBlock downloadProgress, VTSuccessBlock success, VTFailureBlock failure) {
  const Ref<VTHTTPRequestSerializer> serializer = requestSerializer();
  if (!serializer) {
    failAsync(std::move(failure), noSerializerError());
    return nullptr;
  }
  Ref<ns::Error> error;
  auto request = serializer->requestWithMethod(method, resolve(URLString), parameters, &error);
  if (error || !request) {
    failAsync(std::move(failure), error);
    return nullptr;
  }
  // Filled only after dataTaskWithRequest returns; see routeOutcome.
  auto holder = std::make_shared<std::weak_ptr<net::URLSessionDataTask>>();
  auto task = dataTaskWithRequest(request, std::move(uploadProgress), std::move(downloadProgress),
                                  routeOutcome(holder, std::move(success), std::move(failure)));
  *holder = task;
  // The task is returned unstarted; the HTTP-verb methods start it through started(), which lets
  // nullptr through untouched.
  return task;
}

namespace {

Ref<net::URLSessionDataTask> started(Ref<net::URLSessionDataTask> task) {
  if (task) task->resume();
  return task;
}

}  // namespace

Ref<net::URLSessionDataTask> VTHTTPSessionManager::GET(std::string_view u, Id p, VTSuccessBlock s, VTFailureBlock f) {
  return GET(u, std::move(p), nullptr, std::move(s), std::move(f));
}
Ref<net::URLSessionDataTask> VTHTTPSessionManager::GET(std::string_view u, Id p, VTProgressBlock dp, VTSuccessBlock s,
                                                       VTFailureBlock f) {
  // GET reports download progress only.
  return started(dataTaskWithHTTPMethod("GET", u, std::move(p), nullptr, std::move(dp), std::move(s), std::move(f)));
}
Ref<net::URLSessionDataTask> VTHTTPSessionManager::HEAD(std::string_view u, Id p, VTHeadSuccessBlock s,
                                                        VTFailureBlock f) {
  // The success block gets only the task, and the decoded object is dropped.
  VTSuccessBlock taskOnly = [s = std::move(s)](const Ref<net::URLSessionDataTask>& t, Id) {
    if (s) s(t);
  };
  return started(dataTaskWithHTTPMethod("HEAD", u, std::move(p), nullptr, nullptr, std::move(taskOnly), std::move(f)));
}
Ref<net::URLSessionDataTask> VTHTTPSessionManager::POST(std::string_view u, Id p, VTSuccessBlock s, VTFailureBlock f) {
  return POST(u, std::move(p), VTProgressBlock(), std::move(s), std::move(f));
}
Ref<net::URLSessionDataTask> VTHTTPSessionManager::POST(std::string_view u, Id p, VTProgressBlock up, VTSuccessBlock s,
                                                        VTFailureBlock f) {
  // POST reports upload progress only; PUT, PATCH and DELETE below report none.
  return started(dataTaskWithHTTPMethod("POST", u, std::move(p), std::move(up), nullptr, std::move(s), std::move(f)));
}
Ref<net::URLSessionDataTask> VTHTTPSessionManager::PUT(std::string_view u, Id p, VTSuccessBlock s, VTFailureBlock f) {
  return started(dataTaskWithHTTPMethod("PUT", u, std::move(p), nullptr, nullptr, std::move(s), std::move(f)));
}
Ref<net::URLSessionDataTask> VTHTTPSessionManager::PATCH(std::string_view u, Id p, VTSuccessBlock s, VTFailureBlock f) {
  return started(dataTaskWithHTTPMethod("PATCH", u, std::move(p), nullptr, nullptr, std::move(s), std::move(f)));
}
Ref<net::URLSessionDataTask> VTHTTPSessionManager::DELETE(std::string_view u, Id p, VTSuccessBlock s,
                                                          VTFailureBlock f) {
  return started(dataTaskWithHTTPMethod("DELETE", u, std::move(p), nullptr, nullptr, std::move(s), std::move(f)));
}

Ref<net::URLSessionDataTask> VTHTTPSessionManager::POST(std::string_view URLString,
                                                        const Ref<ns::Dictionary>& parameters, VTMultipartBlock block,
                                                        VTSuccessBlock success, VTFailureBlock failure) {
  return POST(URLString, parameters, std::move(block), VTProgressBlock(), std::move(success), std::move(failure));
}

Ref<net::URLSessionDataTask> VTHTTPSessionManager::POST(std::string_view URLString,
                                                        const Ref<ns::Dictionary>& parameters, VTMultipartBlock block,
                                                        VTProgressBlock uploadProgress, VTSuccessBlock success,
                                                        VTFailureBlock failure) {
  const Ref<VTHTTPRequestSerializer> serializer = requestSerializer();
  if (!serializer) {
    failAsync(std::move(failure), noSerializerError());
    return nullptr;
  }
  Ref<ns::Error> error;
  // The multipart form is built by the request serializer with block passed along, and it is sent
  // as a streamed upload task that reports no download progress.
  auto request = serializer->multipartFormRequestWithMethod("POST", resolve(URLString), parameters, block, &error);
  if (error || !request) {
    failAsync(std::move(failure), error);
    return nullptr;
  }
  auto holder = std::make_shared<std::weak_ptr<net::URLSessionDataTask>>();
  auto task = uploadTaskWithStreamedRequest(request, std::move(uploadProgress),
                                            routeOutcome(holder, std::move(success), std::move(failure)));
  // A null task returns nullptr without starting anything. Otherwise the holder is filled before
  // resume(), so the completion can find the task.
  if (!task) return nullptr;
  *holder = task;
  task->resume();
  return task;
}

// With no base URL set, the middle part reads "baseURL: (null)".
std::string VTHTTPSessionManager::description() const {
  const Ref<ns::URL> base = baseURL();
  return "<" + objectClass().name() + ": " + taskDescriptionForSessionTasks() +
         ", baseURL: " + (base ? base->description() : "(null)") + ", session: " + descriptionParts() + ">";
}

void VTHTTPSessionManager::encodeWithCoder(ns::KeyedArchiver& coder) const {
  VTURLSessionManager::encodeWithCoder(coder);
  coder.encodeObject(baseURL(), "baseURL");
  // The live session's configuration is preferred; the stored one is used when there is no
  // session.
  auto configuration = session() ? session()->configuration() : sessionConfiguration();
  if (configuration->objectClass().instancesRespondTo("encodeWithCoder:"))
    coder.encodeObject(configuration, "sessionConfiguration");
  else coder.encodeString(configuration->identifier, "identifier");
  coder.encodeObject(requestSerializer(), "requestSerializer");
  // Only an HTTP response serializer is archived. Any other kind gives nullptr here, and decoding
  // then keeps the JSON default.
  coder.encodeObject(HTTPResponseSerializer(), "responseSerializer");
  coder.encodeObject(securityPolicy(), "securityPolicy");
}

ns::Id VTHTTPSessionManager::copy() const {
  // The copy gets its own copies of the configuration, request serializer, response serializer and
  // security policy, so changing them on one manager does not touch the other.
  auto m = create(baseURL(), ns::cast<net::URLSessionConfiguration>(sessionConfiguration()->copy()));
  const Ref<VTHTTPRequestSerializer> serializer = requestSerializer();
  // A missing request serializer stays missing in the copy rather than falling back to the
  // default.
  m->setRequestSerializer(serializer ? ns::cast<VTHTTPRequestSerializer>(serializer->copy()) : nullptr);
  // A response serializer that is not an HTTP one is not copied; the copy keeps the JSON default
  // from create().
  if (auto r = HTTPResponseSerializer()) m->setResponseSerializer(ns::cast<VTHTTPResponseSerializer>(r->copy()));
  const Ref<VTSecurityPolicy> policy = securityPolicy();
  m->setSecurityPolicy(policy ? ns::cast<VTSecurityPolicy>(policy->copy()) : nullptr);
  return m;
}

}  // namespace netclient
