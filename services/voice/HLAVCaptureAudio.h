// HLAVCaptureAudio: records the microphone into one growing in-memory buffer of 16 kHz mono
// 16-bit PCM for the current voice session, and writes each finished recording to
// "testAudio.pcm" in the Documents folder.
//
// Audio arrives on the capture thread ("Audio Capture Queue") while the pump reads on the main
// queue; both go through one lock around the buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/capture.h"

class HLAVCaptureAudio {
 public:
  // Reads the shared capture hub (the microphone chosen by the settings).
  HLAVCaptureAudio();
  explicit HLAVCaptureAudio(std::shared_ptr<audio::CaptureHub> hub);
  ~HLAVCaptureAudio();
  HLAVCaptureAudio(const HLAVCaptureAudio&) = delete;
  HLAVCaptureAudio& operator=(const HLAVCaptureAudio&) = delete;

  // The process-wide capture hub, made on first use from "NorvoAudioBackend" ("pulseaudio",
  // "alsa" or "file") and "NorvoAudioFile".
  static std::shared_ptr<audio::CaptureHub> sharedHub();
  // A process-wide capture of the shared hub, made on first use; the voice functions make their
  // own captures and do not use it.
  static HLAVCaptureAudio& CaptureAudioManager();

  // Begins a new buffer and starts capturing into it; when the hub's source is already running
  // (another reader of this session started it), the buffer begins with what it captured since
  // it started. A source that cannot be opened is written to the system log; the session then
  // runs with an empty buffer.
  void start();
  // Stops capturing (no audio arrives after this returns) and writes the buffer to the dump file.
  void stop();

  // A copy of the buffer.
  std::vector<std::uint8_t> bufferData() const;
  std::size_t bufferLength() const;
  // A copy of bytes [from, to) of the buffer, clamped to what it holds.
  std::vector<std::uint8_t> bufferRange(std::size_t from, std::size_t to) const;

  // "<Documents>/testAudio.pcm".
  static std::string dumpFilePath();

 private:
  std::shared_ptr<audio::CaptureHub> hub_;
  audio::CaptureHub::Token token_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> bufferDataCache;  // guarded by mutex_
};
