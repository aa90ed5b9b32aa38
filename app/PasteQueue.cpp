#include "PasteQueue.h"

#include <algorithm>
#include <utility>

#include "dispatch/main_queue.h"
#include "foundation/log.h"

std::shared_ptr<PasteQueue> PasteQueue::create(appkit::PasteDesktop& desktop, Listener& listener) {
  return std::shared_ptr<PasteQueue>(new PasteQueue(desktop, listener));
}

void PasteQueue::insert(Text text) {
  texts_.push_back(std::move(text));
  if (!busy_) startNext();
}

std::string PasteQueue::joined(const std::vector<HeldBack>& texts) {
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
    holdBack(Withheld::waitsForRead);
    return;
  }
  // Written at once, so the text is on the clipboard even while the paste key has to wait.
  written_ = texts_.front().text;
  desktop_.write(written_);
  pasteWhenReleased();
}

bool PasteQueue::waitsForRead(const Text& text) const {
  return unread_ && (!text.window || !unread_->window || *text.window == *unread_->window);
}

void PasteQueue::handBackHeld() {
  if (held_.empty()) return;
  std::vector<HeldBack> held = std::move(held_);
  held_.clear();
  // While a text given up may still be read, the texts handed back with it stay with it.
  if (unread_ && !told_.empty()) held.insert(held.begin(), told_.begin(), told_.end());
  // A single text held back last is on the clipboard already. The others go there only over what
  // the queue wrote itself: a text the user copied or cut meanwhile is theirs, and stays.
  bool onClipboard = true;
  if (std::string text = joined(held); text != written_) {
    if (desktop_.holdsWritten()) {
      written_ = std::move(text);
      desktop_.write(written_);
    } else {
      onClipboard = false;
    }
  } else if (!desktop_.holdsWritten()) {
    onClipboard = false;
  }
  told_ = held;
  listener_.heldBack(held, onClipboard);
}

PasteQueue::AtQuit PasteQueue::handBackAtQuit() {
  std::vector<HeldBack> all = held_;
  for (const Text& text : texts_) all.push_back({text, Withheld::keyNotPosted});
  AtQuit quit;
  for (const auto& held : all) quit.texts.push_back(held.text);
  if (all.empty()) return quit;
  std::string text = joined(all);
  if (text != written_ && desktop_.holdsWritten()) {
    written_ = text;
    desktop_.write(written_);
  }
  quit.onClipboard = text == written_ && desktop_.holdsWritten();
  return quit;
}

void PasteQueue::reported(const Text& text, const appkit::PasteReport& report, bool first) {
  using appkit::PasteOutcome;
  if (first) {
    if (report.outcome == PasteOutcome::fetched) {
      finishHead();
    } else {
      // It may still read the text late: its window takes no further key until then.
      unread_ = Unread{text.text, text.window};
      holdBack(Withheld::notFetched);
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
  auto isGivenUp = [&](const HeldBack& h) { return h.why == Withheld::notFetched && h.text.text == givenUp; };
  // Not handed back yet: it is simply no longer held back.
  if (auto it = std::find_if(held_.begin(), held_.end(), isGivenUp); it != held_.end()) {
    if (got == givenUp) held_.erase(it);
    return;
  }
  // Handed back already: the reader got the given-up text alone, or every text handed back.
  std::vector<HeldBack> left = told_;
  if (!told_.empty() && got == joined(told_)) {
    left.clear();
  } else if (auto it = std::find_if(left.begin(), left.end(), isGivenUp); it != left.end() && got == givenUp) {
    left.erase(it);
  } else {
    return;
  }
  told_ = left;
  listener_.heldBack(told_, desktop_.holdsWritten());
}

void PasteQueue::pasteWhenReleased() {
  if (desktop_.keyHeld()) {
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
  std::weak_ptr<PasteQueue> weak = weak_from_this();
  desktop_.confirm(texts_.front().text, [weak](bool go) {
    auto self = weak.lock();
    if (!self) return;
    if (go) {
      self->postUnlessHeld();
    } else {
      if (!self->texts_.empty()) self->listener_.clipboardRefused(self->texts_.front());
      self->finishHead();
    }
  });
}

void PasteQueue::postUnlessHeld() {
  // A key pressed while the text was confirmed would take the paste key itself: wait for its
  // release, and confirm again then (the desktop may have changed meanwhile).
  if (desktop_.keyHeld()) {
    pasteWhenReleased();
    return;
  }
  // Nor does it go out while a window of the application's own would take it: that is asked once
  // the mouse's keys are released, not when the text was queued.
  if (desktop_.ownWindowTakesThePaste()) {
    holdBack(Withheld::ownWindow);
    return;
  }
  const Text& text = texts_.front();
  if (text.window) {
    if (const auto now = desktop_.focusedWindow(); now && *now != *text.window) {
      holdBack(Withheld::focusMoved);
      return;
    }
  }
  // What the paste key inserts (at debug level: the user's words).
  ns::debugLog("paste: " + text.text);
  if (!desktop_.postPasteKey()) {
    holdBack(Withheld::keyNotPosted);
    return;
  }
  // The next text may replace this one on the clipboard only once the paste took it and its reads
  // are over, or it never will.
  std::weak_ptr<PasteQueue> weak = weak_from_this();
  auto first = std::make_shared<bool>(true);
  desktop_.watchPaste([weak, text, first](const appkit::PasteReport& report) {
    auto self = weak.lock();
    if (!self) return;
    const bool isFirst = std::exchange(*first, false);
    self->reported(text, report, isFirst);
  });
}

void PasteQueue::holdBack(Withheld why) {
  if (texts_.empty()) return;
  listener_.notPasted(texts_.front(), why);
  held_.push_back({std::move(texts_.front()), why});
  texts_.pop_front();
  startNext();
}

void PasteQueue::finishHead() {
  if (!texts_.empty()) texts_.pop_front();
  startNext();
}
