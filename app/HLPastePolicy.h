// How the voice functions' texts reach the application the user dictated into: each text goes
// through the paste queue, which writes it to the desktop's clipboard and posts the paste key in
// its turn. The policy gives the queue its steps on this desktop:
//
//   - the paste key goes out only once the clipboard (read back from the compositor or the X
//     server where there is one) holds the text just written: a refused write would paste
//     whatever the user copied before;
//   - nor while a window of the application's own would take it, nor into a window other than
//     the one that had the keyboard focus at the release of the text's key;
//   - the next text waits until the application the key went to has fetched its text;
//   - the failure window, titled by the function of the text's press, tells the user of a text
//     that was not pasted, and of the texts held back and left on the clipboard.
//
// Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PasteQueue.h"
#include "VoiceKeys.h"

class HLCorePopupWindows;
struct HLCoreVoiceServices;
namespace input {
class KeySynthesizer;
}

class HLPastePolicy : public std::enable_shared_from_this<HLPastePolicy> {
 public:
  // Pastes with `synthesizer`'s paste key; tells the user through `popups`. `mainWindow` is the
  // application's main window, whose text fields are a place the user may dictate into.
  static std::shared_ptr<HLPastePolicy> create(std::shared_ptr<input::KeySynthesizer> synthesizer,
                                               std::weak_ptr<HLCorePopupWindows> popups, QWidget* mainWindow);

  // Routes the voice functions' insertion through the queue: their clipboard write and paste key
  // become one queued text. `mode` gives the function of the session running now, which is the
  // session that made the text.
  void attach(HLCoreVoiceServices& services, std::function<voice::VoiceMode()> mode);

  const PasteQueue& queue() const { return *queue_; }

  // As the application quits: puts every text held back or waiting on the clipboard, one a line
  // (unless the user copied since), and says how many were not pasted (the texts themselves at
  // debug level only).
  void tellWaitingAtQuit() const;

  // The first words of `text`, by which the user finds it among others: at most three words and
  // sixteen characters (a text without blanks, such as Chinese or Japanese, is cut by its
  // characters), "…" where it goes on.
  static std::string firstWords(const std::string& text);

 private:
  HLPastePolicy(std::shared_ptr<input::KeySynthesizer> synthesizer, std::weak_ptr<HLCorePopupWindows> popups,
                QWidget* mainWindow);
  PasteQueue::Steps steps(std::function<void(const std::string&)> write);
  // The failure window of a text that was not pasted, titled by the function of its press;
  // `texts`, when given, name the texts themselves.
  void showFailure(voice::VoiceMode mode, const std::string& detail, const std::vector<std::string>& texts = {}) const;
  void showHeldBack(const std::vector<PasteQueue::Steps::HeldBack>& held, bool onClipboard) const;

  std::shared_ptr<input::KeySynthesizer> synthesizer_;
  std::weak_ptr<HLCorePopupWindows> popups_;
  QPointer<QWidget> mainWindow_;
  std::shared_ptr<PasteQueue> queue_;
  // What the running session's insertion put on the clipboard, queued by its paste.
  std::string written_;
  // The window that had the focus at the release of the running session's key.
  std::optional<std::uint64_t> released_;
};
