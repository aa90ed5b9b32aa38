#include "PasteQueue.h"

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
  // Written at once, so the text is on the clipboard even while the paste key has to wait.
  written_ = texts_.front().text;
  if (steps_.write) steps_.write(written_);
  pasteWhenReleased();
}

void PasteQueue::handBackHeld() {
  if (held_.empty()) return;
  const std::vector<Steps::HeldBack> held = std::move(held_);
  held_.clear();
  // A single text held back last is on the clipboard already.
  if (std::string text = joined(held); text != written_) {
    written_ = std::move(text);
    if (steps_.write) steps_.write(written_);
  }
  if (steps_.heldBack) steps_.heldBack(held);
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
  steps_.afterPaste([weak](bool fetched) {
    auto self = weak.lock();
    if (!self) return;
    if (fetched) {
      self->finishHead();
    } else {
      self->holdBack(Steps::Withheld::notFetched);
    }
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
