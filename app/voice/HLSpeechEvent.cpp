/*
 * Turns one (status, object) callback of the speech session into an Event. decode tries, in order,
 * a single reply, an array of replies and the restart text, reading each reply through segmentOf;
 * anything it does not match becomes Failed.
 */
#include "HLSpeechEvent.h"

#include "HLCoreVoiceControllerParts.h"
#include "HLPLWebSocketManager.h"
#include "HLPLWebSocketRecords.h"
#include "foundation/values.h"

namespace speech_event {

namespace {

Segment segmentOf(const HLPLWebSocketSendDataResult& reply) {
  const auto content = reply.contentResult();
  Segment segment;
  if (content->transcript) segment.transcript = content->transcript->utf8();
  // isFinal is read as content text, then as an integer; only exactly 1 marks the segment final.
  segment.isFinal = voicecore::integerValue(voicecore::contentText(content->isFinal)) == 1;
  segment.confidence = content->confidence ? content->confidence->floatValue() : 0;
  return segment;
}

}  // namespace

Event decode(bool status, const ns::Id& object) {
  if (status) {
    if (auto reply = ns::cast<HLPLWebSocketSendDataResult>(object)) return Partial{segmentOf(*reply)};
    if (auto list = ns::cast<ns::Array>(object)) {
      Final final;
      // Elements that are not replies are skipped, so an array holding none still yields a Final
      // with no replies.
      for (std::size_t i = 0; i < list->count(); ++i) {
        if (auto element = ns::cast<HLPLWebSocketSendDataResult>(list->objectAtIndex(i)))
          final.replies.push_back(segmentOf(*element));
      }
      return final;
    }
    if (auto text = ns::cast<ns::String>(object); text && text->utf8() == speech::kSessionRestarted) return Restarted{};
  } else if (auto text = ns::cast<ns::String>(object); text && text->utf8() == "completed") {
    return Completed{};
  }
  return Failed{object};
}

}  // namespace speech_event
