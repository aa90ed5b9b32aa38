// What the voice pipeline takes from the rest of the system and from the machine: the file
// recorder, the audio pump with the speech session, the text translation, the stored actions,
// the insertion of a text (the pasteboard with the paste key) with the release of the press's
// key, and the desktop's opener; beside them the outside vendor's dictation, translation and
// assistant. `system()` gives the real ones; tests hand in fakes at the machine's edge.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HLActionModel.h"
#include "HLAIUIRequest.h"
#include "HLAudioRecorder.h"
#include "HLMachineTranslationRequest.h"
#include "HLPLTranslationExecutor.h"
#include "HLPLWebSocketManager.h"
#include "HLWebSocketManager.h"
#include "VoiceKeys.h"

struct HLCoreVoiceServices {
  using SessionCallback = HLPLWebSocketManager::SessionCallback;
  using TranslationCallback = HLPLTranslationExecutor::Callback;

  // A file recorder recording the microphone into `path` (nullptr when the file cannot be made).
  std::function<std::unique_ptr<HLAudioRecorder>(const std::string& path)> startRecorder;
  // The audio pump: the delivery mode of its result handler, a speech session started with the
  // authentication record, and the end of capturing.
  std::function<void(bool isAllBack)> setIsAllBack;
  std::function<void(const ns::Ref<HLPLWebSocketAuthenticationParam>&, SessionCallback)> startPump;
  std::function<void()> stopPump;
  // The maker's text translation.
  std::function<void(const ns::Ref<HLPLTranslationParam>&, TranslationCallback)> translate;
  // Every stored user action, in store order.
  std::function<std::vector<ns::Ref<HLActionModel>>()> queryActions;
  // A text to insert into the application the user dictated into, with the function of the
  // press that made it; `beforeRelease`: it came in while that press's key was still held down.
  struct Insertion {
    std::string text;
    voice::VoiceMode mode = voice::VoiceMode::dictation;
    bool beforeRelease = false;
  };
  // Inserts the text: puts it on the general pasteboard and posts the paste key (Ctrl+V, as one
  // press-release pair) to the focused application.
  std::function<void(const Insertion&)> insertText;
  // The key of the running press was released: its recording stops. A text the press inserts
  // after this belongs to the window that has the keyboard focus now.
  std::function<void()> keyReleased;
  // The desktop: open a web address, launch an application by name (false on failure).
  std::function<bool(const std::string& url)> openURL;
  std::function<bool(const std::string& name)> launchApplication;
  // The desktop opening an action's target, telling on the main queue whether it opened it: a
  // web address or an existing file with the desktop's handler, and either with the desktop's
  // default application for a MIME type.
  using Opened = std::function<void(bool opened)>;
  std::function<void(const std::string& url, Opened)> openURLReporting;
  std::function<void(const std::string& path, Opened)> openFile;
  std::function<void(const std::string& target, const std::string& mimeType, Opened)> openWithDefaultApplication;
  // The names of the installed applications, in listing order.
  std::function<std::vector<std::string>()> applicationNames;

  // The outside vendor (status, object callbacks as its clients give them).
  using VendorCallback = std::function<void(int status, const ns::Id& object)>;
  // Streaming dictation: a signed connection for a recording; the recording sent in chunks.
  std::function<void(const ns::Ref<HLDictationWebSocketParam>&)> connectVendorDictation;
  std::function<void(std::vector<std::uint8_t>, VendorCallback)> sendVendorDictation;
  std::function<void(const ns::Ref<HLMachineTranslationParam>&, VendorCallback)> vendorTranslate;
  // The assistant: data type, scene, the recorded audio.
  std::function<void(const std::string&, const std::string&, std::vector<std::uint8_t>, VendorCallback)> askAssistant;

  static HLCoreVoiceServices system();
};
