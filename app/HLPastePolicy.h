// How the voice functions' texts reach the application the user dictated into: each text goes
// through the paste queue, which writes it to the desktop's clipboard and posts the paste key in
// its turn. The policy queues each text for its window, hands the queue the desktop, and tells
// the user what became of the texts:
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

#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HLCoreVoiceServices.h"
#include "PasteQueue.h"
#include "VoiceKeys.h"
#include "appkit/paste_desktop.h"

class HLCorePopupWindows;
namespace input {
class KeySynthesizer;
}

class HLPastePolicy : public std::enable_shared_from_this<HLPastePolicy>, public PasteQueue::Listener {
 public:
  // Pastes into `desktop`; tells the user through `popups`.
  static std::shared_ptr<HLPastePolicy> create(std::shared_ptr<appkit::PasteDesktop> desktop,
                                               std::weak_ptr<HLCorePopupWindows> popups);
  // This desktop, with `synthesizer`'s paste key. `mainWindow` is the application's main window,
  // whose text fields are a place the user may dictate into.
  static std::shared_ptr<appkit::PasteDesktop> desktop(std::shared_ptr<input::KeySynthesizer> synthesizer,
                                                       QWidget* mainWindow);

  // Takes over the voice functions' insertion: each text they insert is queued, and the release
  // of a press's key is noted.
  void attach(HLCoreVoiceServices& services);

  // Queues a text, for the window that had the keyboard focus at the release of its press's key
  // (or, for a text in before the release, the one that has it now).
  void insertText(const HLCoreVoiceServices::Insertion& insertion);
  // The key of the running press was released: the window focused now is where its texts go.
  void keyReleased();

  const PasteQueue& queue() const { return *queue_; }

  // As the application quits: puts every text held back or waiting on the clipboard, one a line
  // (unless the user copied since), and says how many were not pasted (the texts themselves at
  // debug level only).
  void tellWaitingAtQuit() const;

  // The first words of `text`, by which the user finds it among others: at most three words and
  // sixteen characters (a text without blanks, such as Chinese or Japanese, is cut by its
  // characters), "…" where it goes on.
  static std::string firstWords(const std::string& text);

  // What the queue tells: the user hears of it through the log and the failure windows.
  void clipboardRefused(const PasteQueue::Text& text) override;
  void notPasted(const PasteQueue::Text& text, PasteQueue::Withheld why) override;
  void heldBack(const std::vector<PasteQueue::HeldBack>& held, bool onClipboard) override;

 private:
  HLPastePolicy(std::shared_ptr<appkit::PasteDesktop> desktop, std::weak_ptr<HLCorePopupWindows> popups);
  // The failure window of a text that was not pasted, titled by the function of its press;
  // `texts`, when given, name the texts themselves.
  void showFailure(voice::VoiceMode mode, const std::string& detail, const std::vector<std::string>& texts = {}) const;
  void showHeldBack(const std::vector<PasteQueue::HeldBack>& held, bool onClipboard);

  std::shared_ptr<appkit::PasteDesktop> desktop_;
  std::weak_ptr<HLCorePopupWindows> popups_;
  std::shared_ptr<PasteQueue> queue_;
  // The window that had the focus at the last release of a press's key.
  std::optional<std::uint64_t> released_;
  // The texts of the queue's last list of texts held back.
  std::vector<std::string> told_;
  // Texts of earlier rounds the window of whole texts still shows, and its title and line.
  std::vector<std::string> earlier_;
  std::string wholeTitle_, wholeDetail_;
};
