#include "PasteQueue.h"

#include <algorithm>
#include <utility>

#include "dispatch/main_queue.h"
#include "foundation/log.h"

std::shared_ptr<PasteQueue> PasteQueue::create(Steps steps) {
  return std::shared_ptr<PasteQueue>(new PasteQueue(std::move(steps)));
}

void PasteQueue::insert(Text text) {
  texts_.push_back(std::move(text));
  if (!busy_) startNext();
}

std::string PasteQueue::joined(const std::vector<Steps::HeldBack>& texts) {
  std::string text;
  for (const auto& held : texts) text += (text.empty() ? "" : "\n") + held.text.text;
  return text;
}

void PasteQueue::startNext() {
  if (texts_.empty()) {
    busy_ = false;
    handBackHeld();
    return;
  }
  busy_ = true;
  // Its window has yet to read the text given up before it: held back with it, unwritten, so
  // that a late read still gets the text given up.
  if (waitsForRead(texts_.front())) {
    holdBack(Steps::Withheld::waitsForRead);
    return;
  }
  // Written at once, so the text is on the clipboard even while the paste key has to wait.
  written_ = texts_.front().text;
  if (steps_.write) steps_.write(written_);
  pasteWhenReleased();
}

bool PasteQueue::waitsForRead(const Text& text) const {
  return unread_ && (!text.window || !unread_->window || *text.window == *unread_->window);
}

void PasteQueue::handBackHeld() {
  if (held_.empty()) return;
  std::vector<Steps::HeldBack> held = std::move(held_);
  held_.clear();
  // While a text given up may still be read, the texts handed back with it stay with it.
  if (unread_ && !told_.empty()) held.insert(held.begin(), told_.begin(), told_.end());
  // A single text held back last is on the clipboard already. The others go there only over what
  // the queue wrote itself: a text the user copied or cut meanwhile is theirs, and stays.
  bool onClipboard = true;
  if (std::string text = joined(held); text != written_) {
    if (!steps_.holdsWritten || steps_.holdsWritten()) {
      written_ = std::move(text);
      if (steps_.write) steps_.write(written_);
    } else {
      onClipboard = false;
    }
  } else if (steps_.holdsWritten && !steps_.holdsWritten()) {
    onClipboard = false;
  }
  told_ = held;
  if (steps_.heldBack) steps_.heldBack(held, onClipboard);
}

std::vector<PasteQueue::Text> PasteQueue::handBackAtQuit() {
  std::vector<Steps::HeldBack> all = held_;
  for (const Text& text : texts_) all.push_back({text, Steps::Withheld::keyNotPosted});
  std::vector<Text> texts;
  for (const auto& held : all) texts.push_back(held.text);
  if (all.empty()) return texts;
  if (std::string text = joined(all); text != written_ && (!steps_.holdsWritten || steps_.holdsWritten())) {
    written_ = std::move(text);
    if (steps_.write) steps_.write(written_);
  }
  return texts;
}

void PasteQueue::reported(const Text& text, const appkit::PasteReport& report, bool first) {
  using appkit::PasteOutcome;
  if (first) {
    if (report.outcome == PasteOutcome::fetched) {
      finishHead();
    } else {
      // It may still read the text late: its window takes no further key until then.
      unread_ = Unread{text.text, text.window};
      holdBack(Steps::Withheld::notFetched);
    }
    return;
  }
  if (!unread_ || unread_->text != text.text) return;
  if (report.outcome == PasteOutcome::readLate) {
    readLate(text.text, report.text);
  } else {
    unread_.reset();
  }
}

void PasteQueue::readLate(const std::string& givenUp, const std::string& got) {
  unread_.reset();
  ns::systemLog("the application read a text given up, late: it was pasted");
  auto isGivenUp = [&](const Steps::HeldBack& h) {
    return h.why == Steps::Withheld::notFetched && h.text.text == givenUp;
  };
  // Not handed back yet: it is simply no longer held back.
  if (auto it = std::find_if(held_.begin(), held_.end(), isGivenUp); it != held_.end()) {
    if (got == givenUp) held_.erase(it);
    return;
  }
  // Handed back already: the reader got the given-up text alone, or every text handed back.
  std::vector<Steps::HeldBack> left = told_;
  if (!told_.empty() && got == joined(told_)) {
    left.clear();
  } else if (auto it = std::find_if(left.begin(), left.end(), isGivenUp); it != left.end() && got == givenUp) {
    left.erase(it);
  } else {
    return;
  }
  told_ = left;
  if (steps_.heldBack) steps_.heldBack(told_, steps_.holdsWritten ? steps_.holdsWritten() : true);
}

void PasteQueue::pasteWhenReleased() {
  if (steps_.keyHeld && steps_.keyHeld()) {
    if (!waiting_) ns::systemLog("the paste key waits for the release of the mouse's keys");
    waiting_ = true;
    // Looked at again a moment later, until the keys are released.
    std::weak_ptr<PasteQueue> weak = weak_from_this();
    dispatch::asyncAfter(dispatch::mainQueue(), kKeyCheckInterval, [weak] {
      if (auto self = weak.lock()) self->pasteWhenReleased();
    });
    return;
  }
  waiting_ = false;
  if (!steps_.confirm) {
    postUnlessHeld();
    return;
  }
  std::weak_ptr<PasteQueue> weak = weak_from_this();
  steps_.confirm(texts_.front(), [weak](bool go) {
    auto self = weak.lock();
    if (!self) return;
    if (go) {
      self->postUnlessHeld();
    } else {
      self->finishHead();
    }
  });
}

void PasteQueue::postUnlessHeld() {
  // A key pressed while the text was confirmed would take the paste key itself: wait for its
  // release, and confirm again then (the desktop may have changed meanwhile).
  if (steps_.keyHeld && steps_.keyHeld()) {
    pasteWhenReleased();
    return;
  }
  // Nor does it go out while a window of the application's own would take it: that is asked once
  // the mouse's keys are released, not when the text was queued.
  if (steps_.ownWindowFocused && steps_.ownWindowFocused()) {
    holdBack(Steps::Withheld::ownWindow);
    return;
  }
  const Text& text = texts_.front();
  if (text.window && steps_.focusedWindow) {
    if (const auto now = steps_.focusedWindow(); now && *now != *text.window) {
      holdBack(Steps::Withheld::focusMoved);
      return;
    }
  }
  if (!steps_.post) {
    finishHead();
    return;
  }
  if (!steps_.post(text.text)) {
    holdBack(Steps::Withheld::keyNotPosted);
    return;
  }
  if (!steps_.afterPaste) {
    finishHead();
    return;
  }
  // The next text may replace this one on the clipboard only once the paste took it and its reads
  // are over, or it never will.
  std::weak_ptr<PasteQueue> weak = weak_from_this();
  auto first = std::make_shared<bool>(true);
  steps_.afterPaste([weak, text, first](const appkit::PasteReport& report) {
    auto self = weak.lock();
    if (!self) return;
    const bool isFirst = std::exchange(*first, false);
    self->reported(text, report, isFirst);
  });
}

void PasteQueue::holdBack(Steps::Withheld why) {
  if (texts_.empty()) return;
  if (steps_.notPasted) steps_.notPasted(texts_.front(), why);
  held_.push_back({std::move(texts_.front()), why});
  texts_.pop_front();
  startNext();
}

void PasteQueue::finishHead() {
  if (!texts_.empty()) texts_.pop_front();
  startNext();
}
