// Test support: the word-translation views' translation services bound to the real clients, as
// the application binds them, so that the views' tests ask the stand-ins on 127.0.0.1.
#pragma once

#include "HLMachineTranslationRequest.h"
#include "HLPLTranslationExecutor.h"
#include "WordTranslationServices.h"

namespace wordtranslationtest {

// Translation services for the view tests, bound to the same service clients the application uses.
// Maker requests carry the client description "osx" and the two language ids. Vendor requests
// carry the two language codes. Replies are reduced to a MakerAnswer, or to an optional vendor
// translation, and done is called once from each client's callback. services() pairs the two in
// the field order of Translators: maker, then vendor.
inline wordtranslation::MakerTranslator makerService() {
  return [](const std::string& text, long long sourceTid, long long targetTid,
            std::function<void(const wordtranslation::MakerAnswer&)> done) {
    HLPLTranslationExecutor::getMachineTranslationWithParam(
        HLPLTranslationParam::make(text, sourceTid, targetTid, "osx"), [done](int status, const ns::Id& object) {
          wordtranslation::MakerAnswer answer;
          auto result = ns::cast<HLPLTranslationResult>(object);
          // Only the status and the reply type decide failed. A well-typed reply with status 0 is
          // not failed even when its code is not 8000; the caller judges by the code.
          answer.failed = status != 0 || !result;
          if (result) {
            answer.code = result->code;
            // The text stays empty unless both the body and its translatedText exist, so a missing
            // text differs from an empty one.
            if (result->body && result->body->translatedText)
              answer.translatedText = result->body->translatedText->utf8();
          }
          done(answer);
        });
  };
}

inline wordtranslation::VendorTranslator vendorService() {
  return [](const std::string& text, const std::string& from, const std::string& to,
            std::function<void(const std::optional<std::string>&)> done) {
    HLMachineTranslationRequest::getMachineTranslationWithParam(
        HLMachineTranslationParam::make(text, from, to), [done](int status, const ns::Id& object) {
          std::optional<std::string> translation;
          // The translation is set only with status 0 and every link from data to dst present;
          // otherwise done gets none.
          if (auto result = ns::cast<HLMachineTranslationResult>(object);
              status == 0 && result && result->data && result->data->result && result->data->result->trans_result &&
              result->data->result->trans_result->dst) {
            translation = result->data->result->trans_result->dst->utf8();
          }
          done(translation);
        });
  };
}

// The order follows the fields of Translators: maker first, then vendor.
inline wordtranslation::Translators services() { return {makerService(), vendorService()}; }

}  // namespace wordtranslationtest
