// Three small requests to the maker's endpoints: the speech-service address list, the product
// version data and the country code by IP location. Each answers once, on the main queue, with
// (status, result): 0 and the result on success; otherwise a failure text or error.
#pragma once

#include <functional>
#include <string>

#include "datarecord/DataRecord.h"

class HLCountriesCodeParam : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLCountriesCodeParam)
 public:
  ns::Ref<ns::String> sysVer, sys, ver;
};

class HLCountriesCodeBodyResult : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLCountriesCodeBodyResult)
 public:
  ns::Ref<ns::String> countryCode;
  float lat = 0, lon = 0;
};

class HLCountriesCodeResult : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLCountriesCodeResult)
 public:
  ns::Ref<HLCountriesCodeBodyResult> body;
  long long code = 0;
  ns::Ref<ns::String> msg;
};

class HLCommonExecutor {
 public:
  using Callback = std::function<void(int status, ns::Id result)>;
  // The status of an answer that carries its result, and of one that carries a failure instead.
  static constexpr int kSucceeded = 0;
  static constexpr int kFailed = 1;

  // GET <speech address base>/websocket. (0, array of address texts split at ",", untrimmed);
  // (0, none) when the body is not UTF-8; (1, "无数据返回") without a body; (1, "请求失败")
  // when the request failed.
  static void getPLWebsocketURLWithCallBack(Callback callBack);
  // POST to `endpoint`. (0, parsed JSON reply) or (1, "请求失败").
  static void getVersionDataWithEndpoint(const std::string& endpoint, Callback callBack);
  // POST <IP-location base>/kelo-biz-app/ips/getIpInfo with the record's fields.
  // (0, HLCountriesCodeResult); (1, mapping error) when the reply is not one; (2, request error).
  static void getCountriesCodeWithEndpoint(const ns::Ref<HLCountriesCodeParam>& param, Callback callBack);
};
