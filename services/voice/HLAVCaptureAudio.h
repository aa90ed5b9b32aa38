// HLAVCaptureAudio: records the microphone into one growing in-memory buffer of 16 kHz mono
// 16-bit PCM for the current voice session, and writes each finished recording to
// "testAudio.pcm" in the Documents folder.
//
// The microphone (`audioDevice`) is the process's shared capture hub. While the capture session
// (`session`) runs, from `start` to `stop`, it holds an input from the microphone (`audioInput`, a
// subscription) whose chunks the output (`audioOutput`) hands to the serial queue "Audio Capture
// Queue" (`audioQueue`); there `captureOutput` appends each one to the buffer, the one place the
// buffer grows. The pump reads the buffer on the main queue; both sides go through one lock
// around it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "audio/capture.h"
#include "dispatch/queues.h"

class HLAVCaptureAudio {
 public:
  // The capture session: joins an input from the microphone to the output while it runs.
  class Session {
   public:
    explicit Session(HLAVCaptureAudio& capture) : capture_(capture) {}
    // Opens an input from the microphone (its capture so far first, see `start`); one that cannot
    // be opened is written to the system log and the session does not run. Does nothing while
    // running.
    void startRunning();
    // Closes the input; returns once every chunk it delivered is in the buffer.
    void stopRunning();
    bool isRunning() const;

   private:
    HLAVCaptureAudio& capture_;
  };

  // One delivered chunk of the capture format, as the output hands it to the queue.
  using SampleBuffer = std::vector<std::uint8_t>;
  static constexpr const char* kAudioQueueLabel = "Audio Capture Queue";

  // init: the shared capture hub (the microphone chosen by the settings).
  HLAVCaptureAudio();
  explicit HLAVCaptureAudio(std::shared_ptr<audio::CaptureHub> hub);
  ~HLAVCaptureAudio();
  HLAVCaptureAudio(const HLAVCaptureAudio&) = delete;
  HLAVCaptureAudio& operator=(const HLAVCaptureAudio&) = delete;

  // initAVCapture: a capture of the shared hub, set up as init sets it up.
  static std::shared_ptr<HLAVCaptureAudio> initAVCapture();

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

  // On `audioQueue`: appends the chunk to the buffer when it comes from `audioOutput`.
  // `connection` is the output's connection it came through.
  void captureOutput(const audio::Sink* output, const SampleBuffer& sampleBuffer, std::uint64_t connection);
  // The chunk's bytes, copied.
  static std::vector<std::uint8_t> convertAudioSmapleBufferToPcmData(std::span<const std::uint8_t> sampleBuffer);

  Session& session() { return session_; }
  const Session& session() const { return session_; }
  // The microphone: the capture hub this object was made with, kept for its life.
  const std::shared_ptr<audio::CaptureHub>& audioDevice() const { return audioDevice_; }
  // The input from the microphone while capturing: the hub's subscription token; 0 before the
  // first start, after a stop, and when the microphone could not be opened.
  audio::CaptureHub::Token audioInput() const;
  // The output: hands each chunk the input delivers to `captureOutput` on `audioQueue`.
  const audio::Sink& audioOutput() const { return audioOutput_; }
  dispatch::SerialQueue& audioQueue() const { return *audioQueue_; }
  // The output's connection: numbered anew by each start, 0 before the first.
  std::uint64_t audioConnection() const;

  // "<Documents>/testAudio.pcm".
  static std::string dumpFilePath();

 private:
  // Makes the queue and the output (the input is made by each start: the microphone is opened
  // only while a session records).
  void initAVcaptureSession();
  Session session_{*this};
  std::shared_ptr<audio::CaptureHub> audioDevice_;
  audio::Sink audioOutput_;
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> bufferDataCache;  // guarded by mutex_
  audio::CaptureHub::Token audioInput_ = 0;   // guarded by mutex_
  std::uint64_t audioConnection_ = 0;         // guarded by mutex_
  // Last: destroyed first, after letting the chunks already queued reach the buffer.
  std::unique_ptr<dispatch::SerialQueue> audioQueue_;
};
