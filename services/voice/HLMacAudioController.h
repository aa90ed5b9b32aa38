// HLMacAudioController: a second microphone capture, straight from the sound system (PulseAudio,
// else ALSA) at 16 kHz, 16-bit, mono, big-endian PCM. Each captured buffer is copied into
// `tempBuffer` (or replaced by bytes of 255 while muted) and handed to the delegate. When the
// setting "NorvoWriteDirectRecording" is on, what is captured is also written to "Record.aiff" in
// the application's own data folder, for debugging; by default nothing is written.
//
// Threads: buffers arrive on the capture thread, where `processAudio` and the delegate run;
// `start`, `stop` and `microphoneInput` are called from the owner's thread. `tempBuffer`, the
// mute flag and `tempData` are shared between them under one lock. The recording file is
// written on a serial queue of its own and closed only after the capture thread has stopped.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio/aiff_writer.h"
#include "audio/direct_capture.h"
#include "ServiceSettings.h"
#include "dispatch/queues.h"

// One buffer of audio: its channel count, byte size and bytes.
struct HLAudioBuffer {
  std::uint32_t mNumberChannels = 0;
  std::uint32_t mDataByteSize = 0;
  std::vector<std::uint8_t> mData;
};
// A list of buffers, as one delivery is described.
using HLAudioBufferList = std::vector<HLAudioBuffer>;

class HLMacAudioControllerDelegate {
 public:
  virtual ~HLMacAudioControllerDelegate() = default;
  // On the capture thread: a copy of `tempBuffer` as it was just filled.
  virtual void processBuffer(const HLAudioBuffer& buffer) = 0;
};

class HLMacAudioController;

// Prints "Status not 0! <status>" and a line feed to standard output for a failing step (any
// status but 0).
void checkStatus(int status);
// The unit's input callback: hands one delivery of captured PCM to the controller `inRefCon`
// (its buffer, its delegate, the recording file). Runs on the capture thread; reports success.
int micInputCallback(void* inRefCon, std::span<const std::uint8_t> pcm);
// The unit's render callback: copies the controller's `tempData` into each buffer of `ioData`,
// as many bytes as the shorter of the two, and reports success. Output is off, so nothing calls
// it during capture.
int micRenderCallback(void* inRefCon, HLAudioBufferList* ioData);

class HLMacAudioController {
 public:
  // The setting that asks for the recording file (a boolean, off unless set).
  static constexpr const char* kWriteRecordingKey = speech::settings::kWriteDirectRecording;
  static constexpr const char* kRecordFileName = "Record.aiff";

  // Captures from the machine's sound system (PulseAudio when a server answers, else ALSA).
  HLMacAudioController();
  explicit HLMacAudioController(std::unique_ptr<audio::DirectCapture> capture);
  ~HLMacAudioController();  // stops
  HLMacAudioController(const HLMacAudioController&) = delete;
  HLMacAudioController& operator=(const HLMacAudioController&) = delete;

  // Statuses: 0 success, -1 failure (printed through checkStatus).
  int start();
  // Returns once capture has stopped and the recording file (if any) is complete and closed.
  int stop();

  // Input on (true) or muted (false: buffers of 255). The capture stream itself has no input
  // switch on Linux, so muting is what turns it off; true when there is a capture to switch.
  bool microphoneInput(bool on);

  // Handles one delivery: copies the first buffer into `tempBuffer` (resized when its size
  // changed), or fills it with 255 while muted, and hands it to the delegate when not empty.
  void processAudio(const HLAudioBufferList& list);
  // A copy of `tempBuffer`'s bytes (its own size; `length` is not used).
  std::vector<std::uint8_t> audioDataPCMLen(std::size_t length) const;
  // `tempData` = a copy of the first buffer's bytes, which it returns. Logs the byte count only.
  std::vector<std::uint8_t> convertAudioBufferListToData(const HLAudioBufferList& list);

  // Device queries. A device is named by its id, the ALSA device or PulseAudio source the capture
  // opens ("default": the system's default input; audioUnit()->deviceName() is the controller's).
  // deviceName: the name the sound system gives that device once opened (before that, the id);
  // bufferSize: the frames it hands over per delivery. The capture knows its own device only:
  // another id gives "" and 0.
  std::string deviceName(const std::string& deviceId) const;
  std::uint32_t bufferSize(const std::string& deviceId) const;

  // The capture that stands for the audio unit: nullptr when none could be made.
  audio::DirectCapture* audioUnit() const { return audioUnit_.get(); }

  std::shared_ptr<HLMacAudioControllerDelegate> delegate() const;
  void setDelegate(std::weak_ptr<HLMacAudioControllerDelegate> delegate);
  bool mute() const;
  void setMute(bool mute);
  // Kept for callers; the capture does not use them.
  std::uint32_t sampleRate() const;
  void setSampleRate(std::uint32_t sampleRate);
  double bufferLen() const;
  void setBufferLen(double bufferLen);
  // What the render callback plays.
  std::vector<std::uint8_t> tempData() const;
  void setTempData(std::vector<std::uint8_t> tempData);

  // "<application data folder>/Record.aiff": $XDG_DATA_HOME (or ~/.local/share) / the
  // application's identifier.
  static std::string recordFilePath();

 private:
  friend int micInputCallback(void* inRefCon, std::span<const std::uint8_t> pcm);
  // Owner's thread, with no capture running: completes and closes the recording file, if asked for.
  void closeRecording();
  // A field shared with the capture thread, read or replaced under the lock.
  template <class T>
  T locked(const T& field) const {
    std::lock_guard lock(mutex_);
    return field;
  }
  template <class T>
  void store(T& field, T value) {
    std::lock_guard lock(mutex_);
    field = std::move(value);
  }

  std::unique_ptr<audio::DirectCapture> audioUnit_;
  mutable std::mutex mutex_;
  HLAudioBuffer tempBuffer_;                              // guarded by mutex_
  bool mute_ = false;                                     // guarded by mutex_
  std::vector<std::uint8_t> tempData_;                    // guarded by mutex_
  std::weak_ptr<HLMacAudioControllerDelegate> delegate_;  // guarded by mutex_
  std::uint32_t sampleRate_ = 16000;                      // guarded by mutex_
  double bufferLen_ = 0;                                  // guarded by mutex_

  // The recording file: opened on the capture thread's first delivery after start (when the
  // setting asks), written and closed on `fileQueue_` only.
  bool writeRecording_ = false;              // set by start() before the capture thread runs
  bool fileOpen_ = false;                    // capture thread only (between start and stop)
  std::unique_ptr<audio::AiffWriter> file_;  // fileQueue_ only
  std::unique_ptr<dispatch::SerialQueue> fileQueue_;
  bool running_ = false;  // owner's thread
};
