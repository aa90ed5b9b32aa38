// HLHttpManager: the service clients' one door to HTTP. Class-level GET and POST over one
// shared HTTP session manager, a JSON POST over one JSON manager reused for every call, a POST
// of a ready body whose outcome is the reply's "code", a multipart upload, switches of the
// shared manager's serializers, and the list of tasks it started.
//
// Server certificates are verified (chain and host); the user default "HLHttpExtraCAFile" may
// name a PEM file (of at most 1 MiB) of further certificate authorities for private or test
// servers. Every request, of every kind, applies the setting as it is when the request is made.
//
// Besides the request's idle time-out, every request is bounded by a total time (user default
// "HLHttpRequestTotalTimeout", seconds from 1 to 3600, 60 when unset), and every reply body by a
// size (user default "HLHttpMaximumResponseBodySize", bytes from 4 KiB to 1 GiB, 64 MiB when
// unset); both are read when a manager is made, on first use. A wrong value of any of them is
// logged and the default is used.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "foundation/setting_values.h"
#include "net/extra_authorities.hpp"
#include "netclient/http_session_manager.h"

class HLFileUploadParam : public ns::Object {
  NS_OBJECT_DECL(HLFileUploadParam)
 public:
  ns::Ref<ns::Data> fileData;
  std::string name;
  std::string fileMime;
  std::string fileName;
  // 1 "image/jpeg", 2 "video/mp4", 3 "audio/wav", anything else "application/octet-stream".
  static std::string loadMimeType(unsigned long kind);
};

class HLHttpManager {
 public:
  using Success = std::function<void(ns::Id responseObject)>;
  // Receives an ns::Error, or for POSTBODY the reply object whose "code" is not 0.
  using Failure = std::function<void(ns::Id errorOrReply)>;
  using Progress = std::function<void(const ns::Ref<net::Progress>&)>;

  static inline constexpr const char* kExtraCAFileDefaultsKey = net::kExtraAuthoritiesDefaultsKey;
  static inline constexpr const char* kTotalTimeoutDefaultsKey = "HLHttpRequestTotalTimeout";
  static inline constexpr const char* kMaximumBodySizeDefaultsKey = "HLHttpMaximumResponseBodySize";
  // The rules of these three settings (the application checks them all at start).
  static std::span<const ns::setting::Rule> settingRules();

  static ns::Ref<net::URLSessionDataTask> GET(const std::string& url, const ns::Ref<ns::Dictionary>& parameters,
                                              Success success, Failure failure);
  static ns::Ref<net::URLSessionDataTask> POST(const std::string& url, const ns::Ref<ns::Dictionary>& parameters,
                                               Success success, Failure failure);
  static ns::Ref<net::URLSessionDataTask> pl_POST(const std::string& url, const ns::Ref<ns::Dictionary>& parameters,
                                                  Success success, Failure failure);
  static ns::Ref<net::URLSessionDataTask> POSTBODY(const std::string& url, const ns::Ref<ns::Data>& paramdata,
                                                   const ns::Ref<ns::Dictionary>& header, Success success,
                                                   Failure failure);
  static ns::Ref<net::URLSessionDataTask> uploadFileWithURL(const std::string& url,
                                                            const ns::Ref<ns::Dictionary>& parameters,
                                                            const std::vector<ns::Ref<HLFileUploadParam>>& files,
                                                            Progress progress, Success success, Failure failure);

  // 1: plain (form encoding / raw bytes); anything else: JSON.
  static void setRequestSerializer(unsigned long kind);
  static void setResponseSerializer(unsigned long kind);
  static void setRequestTimeoutInterval(double seconds);
  // Sets a property of the shared manager's request serializer by name (key-value setting).
  static void setRequestSerializerWithKey(const std::string& key, const ns::Id& value);
  static std::vector<ns::Ref<net::URLSessionDataTask>> allSessionTask();

  // The certificate authorities (DER) that "HLHttpExtraCAFile" names now; empty when none (the
  // network layer's net::extraAuthorities).
  static std::vector<std::vector<std::uint8_t>> extraAnchorCertificates();

  // The shared manager (made and configured on first use).
  static ns::Ref<netclient::VTHTTPSessionManager> sharedManager();
};
