// The HTTP session manager: a URL session manager with a base URL and a request serializer, and
// one call per HTTP method that builds the request, makes the task, starts it and reports
// success or failure.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "netclient/multipart.h"
#include "netclient/request_serializer.h"
#include "netclient/url_session_manager.h"

namespace netclient {

using VTSuccessBlock = std::function<void(const Ref<net::URLSessionDataTask>& task, Id responseObject)>;
using VTHeadSuccessBlock = std::function<void(const Ref<net::URLSessionDataTask>& task)>;
using VTFailureBlock = std::function<void(const Ref<net::URLSessionDataTask>& task, Ref<ns::Error> error)>;
using VTMultipartBlock = std::function<void(VTMultipartFormData&)>;

class VTHTTPSessionManager : public VTURLSessionManager {
  NS_OBJECT_DECL(VTHTTPSessionManager)
 public:
  VTHTTPSessionManager() = default;
  // A new manager with its own session and no base URL.
  static Ref<VTHTTPSessionManager> manager();
  static Ref<VTHTTPSessionManager> create(Ref<ns::URL> baseURL = nullptr,
                                          Ref<net::URLSessionConfiguration> configuration = nullptr);

  // What relative URL strings resolve against: stored with a trailing "/" when it has a path,
  // so that they resolve below that path. Replacing it affects the requests built afterwards.
  Ref<ns::URL> baseURL() const;
  void setBaseURL(Ref<ns::URL> baseURL);
  Ref<VTHTTPRequestSerializer> requestSerializer() const;
  void setRequestSerializer(Ref<VTHTTPRequestSerializer> serializer);
  Ref<VTHTTPResponseSerializer> HTTPResponseSerializer() const;
  void setResponseSerializer(std::shared_ptr<VTURLResponseSerialization> serializer) override;

  // Each returns the task already started, or nullptr after a serialization error (then the
  // failure callback gets (nullptr, error) on the completion queue).
  Ref<net::URLSessionDataTask> GET(std::string_view URLString, Id parameters, VTSuccessBlock success,
                                   VTFailureBlock failure);
  Ref<net::URLSessionDataTask> GET(std::string_view URLString, Id parameters, VTProgressBlock downloadProgress,
                                   VTSuccessBlock success, VTFailureBlock failure);
  Ref<net::URLSessionDataTask> HEAD(std::string_view URLString, Id parameters, VTHeadSuccessBlock success,
                                    VTFailureBlock failure);
  Ref<net::URLSessionDataTask> POST(std::string_view URLString, Id parameters, VTSuccessBlock success,
                                    VTFailureBlock failure);
  Ref<net::URLSessionDataTask> POST(std::string_view URLString, Id parameters, VTProgressBlock uploadProgress,
                                    VTSuccessBlock success, VTFailureBlock failure);
  // Multipart: the block may append parts to the form; the body is streamed as it is sent.
  Ref<net::URLSessionDataTask> POST(std::string_view URLString, const Ref<ns::Dictionary>& parameters,
                                    VTMultipartBlock block, VTSuccessBlock success, VTFailureBlock failure);
  Ref<net::URLSessionDataTask> POST(std::string_view URLString, const Ref<ns::Dictionary>& parameters,
                                    VTMultipartBlock block, VTProgressBlock uploadProgress, VTSuccessBlock success,
                                    VTFailureBlock failure);
  Ref<net::URLSessionDataTask> PUT(std::string_view URLString, Id parameters, VTSuccessBlock success,
                                   VTFailureBlock failure);
  Ref<net::URLSessionDataTask> PATCH(std::string_view URLString, Id parameters, VTSuccessBlock success,
                                     VTFailureBlock failure);
  Ref<net::URLSessionDataTask> DELETE(std::string_view URLString, Id parameters, VTSuccessBlock success,
                                      VTFailureBlock failure);

  // Builds the data task without starting it.
  Ref<net::URLSessionDataTask> dataTaskWithHTTPMethod(std::string_view method, std::string_view URLString,
                                                      Id parameters, VTProgressBlock uploadProgress,
                                                      VTProgressBlock downloadProgress, VTSuccessBlock success,
                                                      VTFailureBlock failure);

  std::string description() const override;
  // Archives the base URL, the session configuration (or its identifier), both serializers and
  // the security policy; "initWithCoder:" restores them.
  void encodeWithCoder(ns::KeyedArchiver& coder) const override;
  ns::Id copy() const override;

 private:
  std::string resolve(std::string_view URLString) const;
  void failAsync(VTFailureBlock failure, Ref<ns::Error> error);

  ns::Guarded<Ref<ns::URL>> baseURL_;
  ns::Guarded<Ref<VTHTTPRequestSerializer>> requestSerializer_;
};

}  // namespace netclient
