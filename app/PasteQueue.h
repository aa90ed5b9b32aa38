// The texts waiting to be pasted into the focused application, one after the other.
//
// The clipboard holds one text at a time, and the paste key inserts whatever it holds when the
// focused application fetches it, so a text's clipboard write and its paste key go as one step:
// the next text is written only once the application the previous paste key went to has fetched
// its text, or will not fetch it any more; a busy application is waited for however long it
// takes, or it would insert the next text for the previous key, and that text again for its own.
// A paste key that went out without its text being fetched is told to the user. The paste key
// waits while one of the mouse's keys is held down: under X11 the key capture then receives every
// key itself, and a paste key posted meanwhile would never reach the focused application. It
// goes out once the keys are released, however long they are held, and texts that arrive
// meanwhile follow it in their order. Each text belongs to the window that had the keyboard focus
// when it was dictated: when another window has the focus by the time its paste key would go out,
// no key goes out (it would paste into a place the user did not dictate into).
//
// A text that gets no paste key, or whose paste was never fetched, is held back: the texts after
// it still need the clipboard for their own pastes, so it is put back there once the queue has
// pasted what it could. The clipboard then holds every text held back on the way, in their order,
// one a line, and the user is told which they are. They go back only while the clipboard still
// holds what the queue last wrote: a text the user copied or cut meanwhile stays, and the user is
// told the texts themselves instead.
//
// A text given up (its application did not fetch it in its time) may still be read late: until its
// window has read it (or will not), no further paste key goes into that window (into any window,
// where windows cannot be told apart), and the texts for it are held back with it, unwritten, so
// that the late read gets the given-up text. A text read late counts as pasted: it is no longer
// named as held back.
//
// Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VoiceKeys.h"
#include "appkit/paste_desktop.h"
#include "dispatch/delayed.h"

class PasteQueue : public std::enable_shared_from_this<PasteQueue> {
 public:
  // One text, with the function of the press that made it (its failure window is titled by it).
  struct Text {
    std::string text;
    voice::VoiceMode mode = voice::VoiceMode::dictation;
    // The window that had the keyboard focus when it was dictated, where that can be seen.
    std::optional<std::uint64_t> window;
  };

  // Why a text on the clipboard was not pasted: its window no longer has the focus, a window of
  // the application's own has it, the paste key could not be posted, or the application the key
  // went to never fetched the text; or it waits for a read: its window has not read the text
  // given up before it.
  enum class Withheld { focusMoved, ownWindow, keyNotPosted, notFetched, waitsForRead };
  struct HeldBack {
    Text text;
    Withheld why;
  };

  // Who is told what became of the texts (the user, through the failure window and the log).
  class Listener {
   public:
    virtual ~Listener() = default;
    // The clipboard did not take `text`: it gets no paste key. It is not held back: it never was
    // there to keep.
    virtual void clipboardRefused(const Text& text) = 0;
    // A text is held back (said as it happens; the user is told by `heldBack`).
    virtual void notPasted(const Text& text, Withheld why) = 0;
    // The queue has pasted what it could, and `texts` were held back on the way, in their order;
    // the clipboard holds them now (see `joined`) unless `onClipboard` is false (the user's own
    // copy stays there). Called again when a text read late leaves fewer of them (none: nothing
    // is held back any more).
    virtual void heldBack(const std::vector<HeldBack>& texts, bool onClipboard) = 0;
  };

  // What the clipboard holds once the queue is done with `texts` held back: each text on a line
  // of its own, in their order, so that each can be told apart and found.
  static std::string joined(const std::vector<HeldBack>& texts);

  // How often a held key is looked at again.
  static constexpr std::chrono::milliseconds kKeyCheckInterval{20};

  // The queue pastes into `desktop` and tells `listener`; both outlive it.
  static std::shared_ptr<PasteQueue> create(appkit::PasteDesktop& desktop, Listener& listener);

  // Queues one text; it is written and pasted after the texts queued before it.
  void insert(Text text);

  // Texts not pasted yet, the one in progress first.
  const std::deque<Text>& waiting() const { return texts_; }
  std::size_t pending() const { return texts_.size(); }

  // As the application quits: every text held back and not yet handed back, and every text
  // waiting, in their order, goes on the clipboard, one a line (while the clipboard still holds
  // what the queue last wrote). Returns them, and whether the clipboard holds them now.
  struct AtQuit {
    std::vector<Text> texts;
    bool onClipboard = false;
  };
  AtQuit handBackAtQuit();

 private:
  PasteQueue(appkit::PasteDesktop& desktop, Listener& listener) : desktop_(desktop), listener_(listener) {}
  void startNext();
  void pasteWhenReleased();
  void postUnlessHeld();
  void holdBack(Withheld why);
  void finishHead();
  void handBackHeld();
  void reported(const Text& text, const appkit::PasteReport& report, bool first);
  void readLate(const std::string& givenUp, const std::string& got);
  bool waitsForRead(const Text& text) const;

  appkit::PasteDesktop& desktop_;
  Listener& listener_;
  std::deque<Text> texts_;      // the front one is in progress while busy_
  std::vector<HeldBack> held_;  // held back since the queue was last idle, in order
  std::vector<HeldBack> told_;  // held back and told, as the user was last told
  std::string written_;         // what the queue last put on the clipboard
  // The text given up whose window may still read it late, and its window.
  struct Unread {
    std::string text;
    std::optional<std::uint64_t> window;
  };
  std::optional<Unread> unread_;
  bool busy_ = false;
  bool waiting_ = false;  // the head's paste key waits for a release (said once in the log)
};
