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

void PasteQueue::startNext() {
  if (texts_.empty()) {
    busy_ = false;
    return;
  }
  busy_ = true;
  // Written at once, so the text is on the clipboard even while the paste key has to wait.
  if (steps_.write) steps_.write(texts_.front().text);
  pasteWhenReleased();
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
  const Text& text = texts_.front();
  if (text.window && steps_.focusedWindow) {
    if (const auto now = steps_.focusedWindow(); now && *now != *text.window) {
      if (steps_.notPasted) steps_.notPasted(text, Steps::Withheld::focusMoved);
      finishHead();
      return;
    }
  }
  const bool posted = steps_.post && steps_.post(text.text);
  if (!posted && steps_.post && steps_.notPasted) steps_.notPasted(text, Steps::Withheld::keyNotPosted);
  if (!posted || !steps_.afterPaste) {
    finishHead();
    return;
  }
  // The next text may replace this one on the clipboard only once the paste took it and its reads
  // are over, or it never will.
  std::weak_ptr<PasteQueue> weak = weak_from_this();
  steps_.afterPaste([weak](bool fetched) {
    auto self = weak.lock();
    if (!self) return;
    if (!fetched && self->steps_.notFetched && !self->texts_.empty()) self->steps_.notFetched(self->texts_.front());
    self->finishHead();
  });
}

void PasteQueue::finishHead() {
  if (!texts_.empty()) texts_.pop_front();
  startNext();
}
