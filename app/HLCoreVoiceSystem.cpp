// The voice pipeline's edges on this machine: the file recorder and the audio pump of the voice
// services, the maker's translation, the action store, the desktop's clipboard and opener, and
// the application entries of the applications folder.
#include <memory>

#include "ActionTargets.h"
#include "HLAudioRecorder.h"
#include "HLCoreVoiceServices.h"
#include "HLPLAudioManager.h"
#include "appkit/pasteboard.h"
#include "appkit/workspace.h"
#include "store/TVK_ModelSqlite.h"

HLCoreVoiceServices HLCoreVoiceServices::system() {
  HLCoreVoiceServices s;
  s.startRecorder = [](const std::string& path) { return HLAudioRecorder::initWithContentsOfURL(path); };
  s.setIsAllBack = [](bool isAllBack) { HLPLAudioManager::pl_PLAudioManager().setIsAllBack(isAllBack); };
  s.startPump = [](const ns::Ref<HLPLWebSocketAuthenticationParam>& param, SessionCallback callBack) {
    HLPLAudioManager::pl_PLAudioManager().start(param, std::move(callBack));
  };
  s.stopPump = [] { HLPLAudioManager::pl_PLAudioManager().stop(); };
  s.translate = [](const ns::Ref<HLPLTranslationParam>& param, TranslationCallback callBack) {
    HLPLTranslationExecutor::getMachineTranslationWithParam(param, std::move(callBack));
  };
  s.queryActions = [] {
    std::vector<ns::Ref<HLActionModel>> actions;
    for (const auto& row : TVK_ModelSqlite::query(HLActionModel::classObject())) {
      if (auto action = ns::cast<HLActionModel>(row)) actions.push_back(action);
    }
    return actions;
  };
  // The text goes on the clipboard; the paste key is posted by the paste policy, which takes
  // this step over where keys can be synthesized.
  s.insertText = [](const Insertion& insertion) {
    appkit::Pasteboard::general()->setString(insertion.text, appkit::kPasteboardTypeString);
  };
  s.openURL = [](const std::string& url) { return appkit::Workspace::shared().openURL(url); };
  s.openURLReporting = [](const std::string& url, HLCoreVoiceServices::Opened done) {
    appkit::Workspace::shared().openURL(url, std::move(done));
  };
  s.openFile = [](const std::string& path, HLCoreVoiceServices::Opened done) {
    appkit::Workspace::shared().openFile(path, std::move(done));
  };
  s.openWithDefaultApplication = [](const std::string& target, const std::string& mimeType,
                                    HLCoreVoiceServices::Opened done) {
    appkit::Workspace::shared().openWithDefaultApplication(target, mimeType, std::move(done));
  };
  // An application is named by its entry's Name (what the user says; of two with that name, the
  // later in the folder's listing, as the assistant chose it), or by its entry's id (what an
  // application action stores; the action page offers the sub-folders' entries too).
  s.launchApplication = [](const std::string& name) {
    if (name.empty()) return false;
    const std::string folder = action_targets::applicationsFolder();
    const auto listed = action_targets::applicationEntriesInListingOrder(folder);
    for (auto entry = listed.rbegin(); entry != listed.rend(); ++entry) {
      if (entry->name == name) return appkit::Workspace::shared().launchApplication(entry->path);
    }
    for (const auto& entry : action_targets::applicationEntries(folder)) {
      if (entry.id == name) return appkit::Workspace::shared().launchApplication(entry.path);
    }
    return false;
  };
  // The applications folder itself, in its listing order.
  s.applicationNames = [] {
    std::vector<std::string> names;
    for (const auto& entry : action_targets::applicationEntriesInListingOrder(action_targets::applicationsFolder())) {
      names.push_back(entry.name);
    }
    return names;
  };
  s.connectVendorDictation = [](const ns::Ref<HLDictationWebSocketParam>& param) {
    auto manager = HLWebSocketManager::webSocketManager();
    manager->setAllBackWithAllBack(false);
    manager->connectWithDictationParam(param);
  };
  s.sendVendorDictation = [](std::vector<std::uint8_t> data, VendorCallback callBack) {
    auto manager = HLWebSocketManager::webSocketManager();
    manager->setAllBackWithAllBack(false);
    manager->sendMessage(std::move(data), std::move(callBack));
  };
  s.vendorTranslate = [](const ns::Ref<HLMachineTranslationParam>& param, VendorCallback callBack) {
    HLMachineTranslationRequest::getMachineTranslationWithParam(param, std::move(callBack));
  };
  s.askAssistant = [](const std::string& dataType, const std::string& scene, std::vector<std::uint8_t> audio,
                      VendorCallback callBack) {
    HLAIUIRequest::getAIUIWithAIUIWithDataType(dataType, scene, std::move(audio), std::move(callBack));
  };
  return s;
}
