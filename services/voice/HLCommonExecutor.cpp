/*
 * Registers the field mappings of the three records and sends the three requests through
 * `HLHttpManager`, turning each reply or failure into one (status, result) call. Each request sets
 * the manager's response serializer just before it is sent, because that setting is shared by all
 * requests.
 */
#include "HLCommonExecutor.h"

#include "HLHttpManager.h"
#include "ServiceSettings.h"
#include "foundation/values.h"

using datarecord::recordClass;

const ns::Class& HLCountriesCodeParam::classObject() {
  using T = HLCountriesCodeParam;
  // Built once on first call through a function-local static; the three text fields are stored as
  // copies.
  static const ns::Class& c = recordClass<T>("HLCountriesCodeParam")
                                  .property("sysVer", &T::sysVer, {.copy = true})
                                  .property("sys", &T::sys, {.copy = true})
                                  .property("ver", &T::ver, {.copy = true})
                                  .build();
  return c;
}

const ns::Class& HLCountriesCodeBodyResult::classObject() {
  using T = HLCountriesCodeBodyResult;
  static const ns::Class& c = recordClass<T>("HLCountriesCodeBodyResult")
                                  .property("countryCode", &T::countryCode)
                                  .property("lat", &T::lat)
                                  .property("lon", &T::lon)
                                  .build();
  return c;
}

const ns::Class& HLCountriesCodeResult::classObject() {
  using T = HLCountriesCodeResult;
  static const ns::Class& c = recordClass<T>("HLCountriesCodeResult")
                                  .property("body", &T::body)
                                  .property("code", &T::code)
                                  .property("msg", &T::msg, {.copy = true})
                                  .build();
  return c;
}

void HLCommonExecutor::getPLWebsocketURLWithCallBack(Callback callBack) {
  // Set to 1 for this GET, whose reply is then read as raw `ns::Data`; the POSTs below set 0.
  HLHttpManager::setResponseSerializer(1);
  HLHttpManager::GET(
      speech::settings::endpoint(speech::settings::kSpeechAddressBaseURL, "/websocket"), nullptr,
      [callBack](ns::Id reply) {
        auto data = ns::cast<ns::Data>(reply);
        if (!data || data->length() == 0) {
          callBack(1, ns::str("无数据返回"));
          return;
        }
        // A body that is not valid UTF-8 still reports status 0, but with no result.
        if (!ns::isValidUTF8(data->view())) {
          callBack(0, nullptr);
          return;
        }
        auto list = ns::MutableArray::create();
        std::string part;
        // Splits at every comma and keeps empty parts: "a,,b," gives "a", "", "b", "".
        for (char c : data->view()) {
          if (c == ',') {
            list->addObject(ns::str(part));
            part.clear();
          } else {
            part.push_back(c);
          }
        }
        // The last part is always added, so a body with no comma gives a one-element list.
        list->addObject(ns::str(part));
        callBack(0, list);
      },
      [callBack](ns::Id) { callBack(1, ns::str("请求失败")); });
}

void HLCommonExecutor::getVersionDataWithEndpoint(const std::string& endpoint, Callback callBack) {
  HLHttpManager::setResponseSerializer(0);
  HLHttpManager::POST(
      endpoint, nullptr, [callBack](ns::Id reply) { callBack(0, reply); },
      [callBack](ns::Id) { callBack(1, ns::str("请求失败")); });
}

void HLCommonExecutor::getCountriesCodeWithEndpoint(const ns::Ref<HLCountriesCodeParam>& param, Callback callBack) {
  // Called first so both record mappings exist before `initWithDictionary` maps the reply.
  HLCountriesCodeResult::classObject();
  HLCountriesCodeBodyResult::classObject();
  HLHttpManager::setResponseSerializer(0);
  HLHttpManager::POST(
      speech::settings::endpoint(speech::settings::kIpLocationBaseURL, "/kelo-biz-app/ips/getIpInfo"),
      param ? param->toDictionary() : nullptr,
      [callBack](ns::Id reply) {
        ns::Ref<ns::Error> error;
        auto result = datarecord::DataRecord::initWithDictionary<HLCountriesCodeResult>(reply, &error);
        // A reply that cannot be mapped gives status 1 with the mapping error, not status 0.
        if (result) {
          callBack(0, result);
        } else {
          callBack(1, error);
        }
      },
      [callBack](ns::Id error) { callBack(2, error); });
}
