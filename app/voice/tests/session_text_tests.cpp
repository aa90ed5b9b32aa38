// The text of a voice session: speech events in, the text shown and the text handed on out.
#include <gtest/gtest.h>

#include "HLSpeechSessionText.h"

namespace {

using speech_event::Segment;

Segment partialOf(const char* text) { return {text, false, 0.9f}; }
Segment segmentOf(const char* text, float confidence = 0.9f) { return {text, true, confidence}; }

}  // namespace

TEST(SpeechSessionTextTest, TheFinishedTextEndsWithAMarkAndABlankWhereTheLanguageHasThem) {
  struct Case {
    const char* text;
    const char* dictationValue;
    const char* finished;
  };
  const Case cases[] = {
      // Each of the eight end marks stays as it is; any other end gets ".".
      {"xin", "64", "xin. "},
      {"xin.", "64", "xin. "},
      {"xin?", "64", "xin? "},
      {"xin？", "64", "xin？ "},
      {"xin。", "64", "xin。 "},
      {"xin,", "64", "xin, "},
      {"xin!", "64", "xin! "},
      {"xin，", "64", "xin， "},
      {"xin！", "64", "xin！ "},
      {"xin:", "64", "xin:. "},
      // Languages written without blanks get none, nor does a text of more than one word.
      {"你好", "2", "你好."},
      {"你好", "19", "你好."},
      {"你好", "18", "你好."},
      {"hello", "3", "hello. "},
      {"hello world", "3", "hello world."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + c.dictationValue);
    EXPECT_EQ(HLSpeechSessionText::finishedText(c.text, c.dictationValue), c.finished);
  }
}

TEST(SpeechSessionTextTest, EventsBecomeTheShownAndTheHandedOnText) {
  // A step: a partial reply ('p'), a final segment ('s'), a connection made again ('r'); then the
  // end: the final replies, or the end without one (no replies given).
  struct Step {
    char kind;
    const char* text;
    const char* shown;  // after the step
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::optional<std::vector<Segment>> finals;
    std::optional<std::string> handedOn;
  };
  const Case cases[] = {
      {"final segments join without the end mark shown after them",
       {{'s', "alpha", "alpha."}, {'p', " bra", "alpha bra"}, {'s', " bravo", "alpha bravo."}},
       std::vector<Segment>{segmentOf(" charlie")},
       "alpha bravo charlie."},
      {"the best final reply finishes the text, the later of equals",
       {{'p', "hello", "hello"}},
       std::vector<Segment>{segmentOf("hello world", 0.7f), segmentOf("hello word", 0.7f)},
       "hello word."},
      {"a connection made again replaces the segments, and the shown text stays until its reply",
       {{'s', "alpha bravo,", "alpha bravo,"}, {'r', nullptr, "alpha bravo,"}, {'s', "alpha bravo,", "alpha bravo,"}},
       std::vector<Segment>{segmentOf(" charlie delta.")},
       "alpha bravo, charlie delta."},
      {"a reply without a transcript changes nothing",
       {{'p', "xin", "xin"}, {'p', nullptr, "xin"}},
       std::vector<Segment>{{std::nullopt, true, 0.9f}},
       "xin. "},
      {"an empty text is no text", {{'p', "", ""}}, std::vector<Segment>{}, std::nullopt},
      {"the end without a final reply hands on the text as shown",
       {{'p', "xin chao", "xin chao"}},
       std::nullopt,
       "xin chao"},
      {"no reply at all", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HLSpeechSessionText text;
    for (const auto& step : c.steps) {
      const std::optional<std::string> transcript = step.text ? std::optional<std::string>(step.text) : std::nullopt;
      if (step.kind == 'r') {
        text.restart();
      } else {
        text.partial({transcript, step.kind == 's', 0.9f});
      }
      EXPECT_EQ(text.displaysave(), std::optional<std::string>(step.shown));
    }
    const auto handedOn = c.finals ? text.finish(*c.finals, "64") : text.finishAsShown();
    EXPECT_EQ(handedOn, c.handedOn);
    EXPECT_FALSE(text.displaysave());
    EXPECT_FALSE(text.resultsave());
  }
}
