#pragma once
// Records what a capture hub hears into a file: raw 16 kHz mono 16-bit little-endian PCM with no
// header, with peak and average level meters computed from the samples. The recorder reads the
// hub like any other reader; it never changes the device or its input volume.
//
// Every operation is thread-safe. Work happens on the recorder's own serial queue: the file is
// written there, in batches, so a slow disk never holds up the capture thread. The finish and
// error handlers are called on that queue; the recorder may be used from inside them, but must
// not be destroyed there. The hub must outlive the recorder.

#include <functional>
#include <memory>
#include <string>

#include "audio/capture.h"

namespace audio {

class Recorder {
 public:
  // Creates (or empties) the file at `path`, readable and writable by its owner only: nullptr,
  // with the reason in `*error` (when given), when it cannot be made or a symbolic link stands
  // in its place. The recorder does not record until told to.
  static std::unique_ptr<Recorder> create(std::string path, CaptureHub& hub, std::string* error = nullptr);
  // Ends a recording under way without calling the finish handler; what was captured is written.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Makes sure the file exists and is open: after stop() or deleteRecording() it is created
  // again, empty. False when it cannot be made.
  bool prepareToRecord();
  // Starts recording, or resumes after pause() by appending. False when the file cannot be
  // made or the hub's source cannot be started.
  bool record();
  // Like record(), and stops by itself once `seconds` of audio (counted in samples, from this
  // call) are in the file, calling the finish handler. False also for a duration that is not
  // positive.
  bool recordForDuration(double seconds);
  // Starts recording after `delaySeconds` on the process clock (0: at once, on the recorder's
  // queue). False when the delay is negative, a recording is under way or the file cannot be
  // made. A start that fails when its time comes is reported to the error handler. stop(),
  // pause() and deleteRecording() cancel a start still waiting.
  bool recordAtTime(double delaySeconds);
  // Both of the above: starts after the delay and records for `duration` seconds.
  bool recordAtTime(double delaySeconds, double duration);
  // Stops reading the hub and writes what came so far; the file stays open for record().
  void pause();
  // Ends the recording: stops reading, writes everything captured, closes the file and calls the
  // finish handler with true (false when a write failed). Does nothing when there is no
  // recording (never started, or already stopped).
  void stop();
  // True while samples are being recorded (not while paused or waiting for a delayed start).
  bool isRecording() const;
  // Removes the file; false while recording or paused, or when it cannot be removed.
  bool deleteRecording();

  // Metering is off by default; while off, the levels read -160 dB.
  void setMeteringEnabled(bool enabled);
  bool isMeteringEnabled() const;
  // Takes the levels of the samples recorded since the previous call. When none came, the levels
  // stay as they were; pausing or stopping resets them to -160.
  void updateMeters();
  // Peak level in dB relative to full scale (0 at most, -160 for silence). Channel 0 is the only
  // channel; any other reads -160.
  float peakPowerForChannel(int channel) const;
  // RMS level in dB relative to full scale (a full-scale square wave reads 0), -160 for silence.
  float averagePowerForChannel(int channel) const;

  // Told when a recording ends (stop(), the end of a duration, or a write failure): true when
  // every sample reached the file.
  void setFinishHandler(std::function<void(bool successfully)> handler);
  // Told when writing the file fails during recording; the recording then ends.
  void setErrorHandler(std::function<void(const std::string& error)> handler);

 private:
  struct Impl;
  explicit Recorder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace audio
