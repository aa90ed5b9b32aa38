/*
 * Keeps one session's text in two optional strings. joined adds final transcripts to resultsave_;
 * partial and finish store what is shown in displaysave_. handedOn returns the shown text and
 * clears both. finish first picks one reply by confidence, then finishedText adds an end mark and
 * maybe a blank.
 */
#include "HLSpeechSessionText.h"

#include <algorithm>
#include <array>

namespace {
const std::array<const char*, 8> kEndMarks = {".", "?", "？", "。", ",", "!", "，", "！"};
}  // namespace

void HLSpeechSessionText::clear() {
  resultsave_.reset();
  displaysave_.reset();
}

bool HLSpeechSessionText::endsWithEndMark(const std::string& text) {
  return std::any_of(kEndMarks.begin(), kEndMarks.end(), [&](const char* mark) { return text.ends_with(mark); });
}

bool HLSpeechSessionText::withoutTrailingBlank(const std::string& value) {
  return value == "2" || value == "19" || value == "18";
}

bool HLSpeechSessionText::isEmpty(const Text& text) {
  return !text || text->empty() || text->find(' ') != std::string::npos;
}

std::string HLSpeechSessionText::finishedText(std::string text, const std::string& dictationValue) {
  if (!endsWithEndMark(text)) text += ".";
  // For example, "hi" in dictation "64" becomes "hi. " and in "2" stays "hi.". "hello world" holds
  // a blank, so it counts as empty and becomes "hello world.".
  if (!withoutTrailingBlank(dictationValue) && !isEmpty(text)) text += " ";
  return text;
}

HLSpeechSessionText::Text HLSpeechSessionText::joined(const speech_event::Segment& reply) {
  if (!reply.transcript) return std::nullopt;
  // A non-final reply is shown after the joined finals but not kept. With resultsave_ "one " and
  // transcript "tw", the text "one tw" is shown and resultsave_ stays "one ".
  if (!reply.isFinal) return resultsave_.value_or("") + *reply.transcript;
  resultsave_ = resultsave_.value_or("") + *reply.transcript;
  return resultsave_;
}

const HLSpeechSessionText::Text& HLSpeechSessionText::partial(const speech_event::Segment& reply) {
  if (auto shown = joined(reply)) {
    // The end mark of a final segment is only shown: the next segment joins `resultsave_` without it.
    if (reply.isFinal && !endsWithEndMark(*shown)) *shown += ".";
    displaysave_ = std::move(shown);
  }
  return displaysave_;
}

HLSpeechSessionText::Text HLSpeechSessionText::finish(const std::vector<speech_event::Segment>& replies,
                                                      const std::string& dictationValue) {
  // The reply of highest confidence (the later of equals) finishes the text.
  const speech_event::Segment* best = nullptr;
  // Because of >=, among confidences 0.8, 0.9 and 0.9 the third reply wins. An empty list, or a
  // best reply without a transcript, leaves displaysave_ as last shown.
  for (const auto& reply : replies)
    if (!best || reply.confidence >= best->confidence) best = &reply;
  if (best) {
    if (auto shown = joined(*best)) displaysave_ = std::move(shown);
  }
  Text text = handedOn();
  if (text) text = finishedText(*text, dictationValue);
  return text;
}

HLSpeechSessionText::Text HLSpeechSessionText::finishAsShown() { return handedOn(); }

HLSpeechSessionText::Text HLSpeechSessionText::handedOn() {
  // A text of nothing is a session without text, not a "." to paste.
  Text text = displaysave_ && !displaysave_->empty() ? displaysave_ : std::nullopt;
  clear();
  return text;
}
