/*
 * Binds the two translator types to the service clients. Each returns a lambda that builds the
 * request parameter, sends it, and reduces the reply object to what the views read, calling done
 * once from the client's callback. clientTranslators pairs the two in the field order of
 * Translators: maker, then vendor.
 */
#include "WordTranslationClients.h"

#include "HLMachineTranslationRequest.h"
#include "HLPLTranslationExecutor.h"

namespace wordtranslation {

MakerTranslator makerClient() {
  return [](const std::string& text, long long sourceTid, long long targetTid,
            std::function<void(const MakerAnswer&)> done) {
    HLPLTranslationExecutor::getMachineTranslationWithParam(
        HLPLTranslationParam::make(text, sourceTid, targetTid, "osx"), [done](int status, const ns::Id& object) {
          MakerAnswer answer;
          auto result = ns::cast<HLPLTranslationResult>(object);
          // failed covers only the status and the reply type. When a reply is an
          // HLPLTranslationResult, its code and text are copied even if the status is nonzero, and
          // a reply with status 0 but a code other than 8000 keeps failed false.
          answer.failed = status != 0 || !result;
          if (result) {
            answer.code = result->code;
            if (result->body && result->body->translatedText)
              answer.translatedText = result->body->translatedText->utf8();
          }
          done(answer);
        });
  };
}

VendorTranslator vendorClient() {
  return [](const std::string& text, const std::string& from, const std::string& to,
            std::function<void(const std::optional<std::string>&)> done) {
    // An empty common part (the request adds the application id), the two languages, and the
    // text in Base64.
    HLMachineTranslationRequest::getMachineTranslationWithParam(
        HLMachineTranslationParam::make(text, from, to), [done](int status, const ns::Id& object) {
          std::optional<std::string> translation;
          // A nonzero status, a reply of another type, or any missing link from data down to dst
          // leaves the translation empty; nothing partial is passed on.
          if (auto result = ns::cast<HLMachineTranslationResult>(object);
              status == 0 && result && result->data && result->data->result && result->data->result->trans_result &&
              result->data->result->trans_result->dst) {
            translation = result->data->result->trans_result->dst->utf8();
          }
          done(translation);
        });
  };
}

Translators clientTranslators() { return {makerClient(), vendorClient()}; }

}  // namespace wordtranslation
