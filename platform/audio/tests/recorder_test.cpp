/*
 * Tests Recorder, which subscribes to a CaptureHub and writes what it delivers to a file at path_.
 * Each hub is fed by a file source over mic.pcm, and under the manual clock every 20 ms yields 640
 * bytes of it. Tests write the microphone file with play(), keep its bytes in source_, and compare
 * the recording with slices of them. advance() makes clock steps synchronous by waiting on a
 * reader subscribed after the recorder. Outcome gathers finish and error callbacks, which may run
 * on another thread, behind one mutex.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <optional>

#include "audio/recorder.h"
#include "audio_test_support.h"
#include "testsupport/temp_folder.h"
#include "dispatch/clock.h"

namespace audio {
namespace {

using namespace std::chrono_literals;
using namespace audio::testing;

// Remembers how recordings ended.
class Outcome {
 public:
  // Each finish appends its success flag and wakes waitForFinish.
  std::function<void(bool)> finish() {
    return [this](bool ok) {
      std::lock_guard lock(mutex_);
      finished_.push_back(ok);
      changed_.notify_all();
    };
  }
  std::function<void(const std::string&)> error() {
    return [this](const std::string& e) {
      std::lock_guard lock(mutex_);
      errors_.push_back(e);
    };
  }
  // Waits up to 10 s until at least count finishes have been seen; returns false on timeout.
  bool waitForFinish(std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return finished_.size() >= count; });
  }
  std::vector<bool> finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  std::vector<std::string> errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  // The mutex is mutable so the const getters can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> finished_;
  std::vector<std::string> errors_;
};

// A file that a hub plays, and the recording's path.
class RecorderTest : public ::testing::Test {
 protected:
  void play(const Bytes& pcm) {
    writeFile(dir_.file("mic.pcm"), pcm);
    source_ = pcm;
  }
  CaptureHub::Factory fromFile() {
    // Each call makes a new file source over mic.pcm, so whenever the hub starts a source it plays
    // from the file's beginning.
    return [this] { return makeFileSource(dir_.file("mic.pcm")); };
  }
  // Advances the clock by whole 20 ms steps and waits until the capture has delivered them. A
  // reader subscribed last sees each delivery after the recorder has, so once it has its bytes,
  // so has the recorder.
  void advance(CaptureHub& hub, std::chrono::milliseconds by) {
    Collector watcher;
    const auto token = hub.subscribe(watcher.sink());
    ASSERT_NE(token, 0u);
    clock_.advance(by);
    // For example, 100 ms is 3200 bytes, five chunks; once the watcher has them, the recorder has
    // had them too.
    ASSERT_TRUE(watcher.waitForSize(static_cast<std::size_t>(by.count()) * kBytesPerMillisecond));
    hub.unsubscribe(token);
  }

  testsupport::TempFolder dir_;
  const std::string path_ = dir_.file("olvane_mouse.pcm");
  Bytes source_;
  dispatch::ScopedManualClock clock_;
};

TEST_F(RecorderTest, RecordsWhatTheSourcePlaysAcrossAPause) {
  play(ramp(16000));
  CaptureHub hub(fromFile());
  Outcome outcome;
  std::string error;
  // Another reader keeps the source running while the recorder pauses.
  ASSERT_NE(hub.subscribe([](auto) {}), 0u);
  auto recorder = Recorder::create(path_, hub, &error);
  ASSERT_TRUE(recorder) << error;
  recorder->setFinishHandler(outcome.finish());
  // The file exists as soon as create returns, before any recording.
  EXPECT_TRUE(std::filesystem::exists(path_));
  EXPECT_FALSE(recorder->isRecording());
  ASSERT_TRUE(recorder->prepareToRecord());
  ASSERT_TRUE(recorder->record());
  EXPECT_TRUE(recorder->isRecording());
  advance(hub, 100ms);

  recorder->pause();
  EXPECT_FALSE(recorder->isRecording());
  EXPECT_EQ(readFile(path_), slice(source_, 0, 3200));  // pausing writes what came
  // While paused, the hub still plays bytes 3200 to 6400, and the recorder drops them.
  advance(hub, 100ms);
  ASSERT_TRUE(recorder->record());  // resumes, appending
  advance(hub, 60ms);
  recorder->stop();
  EXPECT_FALSE(recorder->isRecording());

  Bytes expected = slice(source_, 0, 3200);
  // The 60 ms after resuming start at byte 6400 and run 1920 bytes, to 8320.
  const Bytes resumed = slice(source_, 6400, 8320);
  expected.insert(expected.end(), resumed.begin(), resumed.end());
  EXPECT_EQ(readFile(path_), expected);
  EXPECT_EQ(outcome.finished(), std::vector<bool>{true});
  // A second stop must not call the finish handler again.
  recorder->stop();  // nothing to end
  EXPECT_EQ(outcome.finished().size(), 1u);

  // Recording again after a stop begins a new file.
  ASSERT_TRUE(recorder->record());
  advance(hub, 20ms);
  recorder->stop();
  // The new recording replaces the old file: 20 ms from byte 8320 is bytes 8320 to 8960.
  EXPECT_EQ(readFile(path_), slice(source_, 8320, 8960));
  EXPECT_TRUE(hub.isRunning());  // the other reader still reads; the recorder does not
}

TEST_F(RecorderTest, RecordsForADurationOfAudio) {
  play(ramp(16000));
  CaptureHub hub(fromFile());
  Outcome outcome;
  auto recorder = Recorder::create(path_, hub);
  ASSERT_TRUE(recorder);
  recorder->setFinishHandler(outcome.finish());
  // Zero and negative durations are refused.
  EXPECT_FALSE(recorder->recordForDuration(0));
  EXPECT_FALSE(recorder->recordForDuration(-1));
  ASSERT_TRUE(recorder->recordForDuration(0.25));  // 4000 samples: 12.5 chunks of 20 ms
  clock_.advance(1s);
  ASSERT_TRUE(outcome.waitForFinish());
  EXPECT_FALSE(recorder->isRecording());
  EXPECT_EQ(outcome.finished(), std::vector<bool>{true});
  // The duration caps the file at exactly 8000 bytes, even though the last 20 ms chunk runs past
  // it.
  EXPECT_EQ(readFile(path_), slice(source_, 0, 8000));
  // The hub stops once its only reader, the recorder, is done.
  EXPECT_FALSE(hub.isRunning());  // the recorder was the only reader
}

TEST_F(RecorderTest, StartsAfterADelayOnTheProcessClock) {
  play(ramp(16000));
  CaptureHub hub(fromFile());
  Outcome outcome;
  auto recorder = Recorder::create(path_, hub);
  ASSERT_TRUE(recorder);
  recorder->setFinishHandler(outcome.finish());
  // A negative time is refused.
  EXPECT_FALSE(recorder->recordAtTime(-0.5));

  // Cancelled before its time: nothing starts.
  ASSERT_TRUE(recorder->recordAtTime(0.5));
  // Stopping before the start time cancels it, so the hub never runs.
  recorder->stop();
  clock_.advance(1s);
  ASSERT_TRUE(recorder->prepareToRecord());  // runs after anything the clock queued
  EXPECT_FALSE(hub.isRunning());
  EXPECT_FALSE(recorder->isRecording());

  ASSERT_TRUE(recorder->recordAtTime(0.5, 0.1));
  // At 499 ms the recording has not started; the 1 ms that follows reaches the 0.5 s mark.
  clock_.advance(499ms);
  ASSERT_TRUE(recorder->prepareToRecord());
  EXPECT_FALSE(recorder->isRecording());
  clock_.advance(1ms);
  ASSERT_TRUE(recorder->prepareToRecord());
  EXPECT_TRUE(recorder->isRecording());
  EXPECT_FALSE(recorder->recordAtTime(1.0));  // already recording
  clock_.advance(200ms);
  // The 3200 bytes in the file, 100 ms, match the 0.1 passed with the start time.
  ASSERT_TRUE(outcome.waitForFinish());
  EXPECT_EQ(readFile(path_), slice(source_, 0, 3200));  // the source started with the recording
}

TEST_F(RecorderTest, MetersFollowTheSamples) {
  struct Case {
    const char* name;
    Bytes signal;
    float peak, average;
  } cases[] = {
      {"full-scale square", square(1600, 32767), 0.0f, 0.0f},
      {"half-scale square", square(1600, 16384), -6.02f, -6.02f},
      {"half-scale sine", sine(1600, 16384, 500), -6.02f, -9.03f},
      {"silence", Bytes(3200, 0), -160.0f, -160.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    play(c.signal);
    CaptureHub hub(fromFile());
    Collector watcher;
    auto recorder = Recorder::create(path_, hub);
    ASSERT_TRUE(recorder);
    recorder->setMeteringEnabled(true);
    ASSERT_TRUE(recorder->record());
    // Subscribed after the recorder, the watcher sees each delivery only after the recorder has.
    ASSERT_NE(hub.subscribe(watcher.sink()), 0u);
    clock_.advance(100ms);
    ASSERT_TRUE(watcher.waitForSize(3200));
    recorder->updateMeters();
    EXPECT_NEAR(recorder->peakPowerForChannel(0), c.peak, 0.01);
    EXPECT_NEAR(recorder->averagePowerForChannel(0), c.average, 0.01);
    // A mono recording has no channel 1, so it reads -160.
    EXPECT_EQ(recorder->peakPowerForChannel(1), -160.0f);
    recorder->updateMeters();  // no new samples: the levels hold
    EXPECT_NEAR(recorder->peakPowerForChannel(0), c.peak, 0.01);
    recorder->stop();
    // After stop, the meters drop back to -160.
    EXPECT_EQ(recorder->peakPowerForChannel(0), -160.0f);
  }

  // Metering off: the levels read silence, whatever is heard.
  play(square(1600, 32767));
  CaptureHub hub(fromFile());
  auto recorder = Recorder::create(path_, hub);
  ASSERT_TRUE(recorder->record());
  advance(hub, 100ms);
  recorder->updateMeters();
  // Metering is off unless it is turned on.
  EXPECT_FALSE(recorder->isMeteringEnabled());
  EXPECT_EQ(recorder->peakPowerForChannel(0), -160.0f);
  EXPECT_EQ(recorder->averagePowerForChannel(0), -160.0f);
}

TEST_F(RecorderTest, FileProblemsAreReported) {
  play(ramp(16000));
  CaptureHub hub(fromFile());
  std::string error;
  const std::string nowhere = dir_.file("no-such-folder/rec.pcm");
  EXPECT_EQ(Recorder::create(nowhere, hub, &error), nullptr);
  // The error names both the path and the system's reason.
  EXPECT_NE(error.find(nowhere), std::string::npos) << error;
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  EXPECT_EQ(Recorder::create("", hub, &error), nullptr);

  // A disk that fills up: the error handler hears it and the recording ends unsuccessfully.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not writable here";
  Outcome outcome;
  // /dev/full opens, but every write to it fails for lack of space.
  auto recorder = Recorder::create("/dev/full", hub, &error);
  ASSERT_TRUE(recorder) << error;
  recorder->setFinishHandler(outcome.finish());
  recorder->setErrorHandler(outcome.error());
  ASSERT_TRUE(recorder->record());
  clock_.advance(100ms);
  ASSERT_TRUE(outcome.waitForFinish());
  EXPECT_EQ(outcome.finished(), std::vector<bool>{false});
  // Exactly one error is reported, then the recording ends unsuccessfully and the hub, which had
  // no other reader, stops.
  ASSERT_EQ(outcome.errors().size(), 1u);
  EXPECT_NE(outcome.errors()[0].find("No space left"), std::string::npos) << outcome.errors()[0];
  EXPECT_FALSE(recorder->isRecording());
  EXPECT_FALSE(hub.isRunning());
}

TEST_F(RecorderTest, TheRecordingIsTheUsersAloneAndNoLinkIsFollowed) {
  play(ramp(16000));
  CaptureHub hub(fromFile());
  namespace fs = std::filesystem;
  const auto ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
  // New, and one left readable by everyone: both end up the owner's alone.
  writeFile(dir_.file("old.pcm"), Bytes{1, 2});
  fs::permissions(dir_.file("old.pcm"), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  // Both a new path and an existing world-readable file end up readable and writable by their
  // owner only.
  for (const std::string path : {path_, std::string(dir_.file("old.pcm"))}) {
    SCOPED_TRACE(path);
    auto recorder = Recorder::create(path, hub);
    ASSERT_TRUE(recorder);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, ownerOnly);
    ASSERT_TRUE(recorder->record());
    recorder->stop();
    // The permissions are checked again after prepareToRecord, once the file has been prepared
    // anew.
    ASSERT_TRUE(recorder->prepareToRecord());
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, ownerOnly);
  }
  // A symbolic link in the recording's place: nothing is made and its target is untouched.
  writeFile(dir_.file("target"), Bytes{1, 2, 3});
  fs::permissions(dir_.file("target"), fs::perms::owner_all | fs::perms::others_read);
  // linked.pcm is a link to target; create must refuse it and leave target's bytes and permissions
  // unchanged.
  fs::create_symlink(dir_.file("target"), dir_.file("linked.pcm"));
  std::string error;
  EXPECT_EQ(Recorder::create(dir_.file("linked.pcm"), hub, &error), nullptr);
  EXPECT_NE(error.find("linked.pcm"), std::string::npos) << error;
  EXPECT_EQ(readFile(dir_.file("target")), (Bytes{1, 2, 3}));
  EXPECT_EQ(fs::status(dir_.file("target")).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::others_read);
}

TEST_F(RecorderTest, DeletesOnlyAFinishedRecording) {
  play(ramp(16000));
  CaptureHub hub(fromFile());
  auto recorder = Recorder::create(path_, hub);
  ASSERT_TRUE(recorder);
  ASSERT_TRUE(recorder->record());
  // Deleting is refused while recording and while paused.
  EXPECT_FALSE(recorder->deleteRecording());
  recorder->pause();
  EXPECT_FALSE(recorder->deleteRecording());
  recorder->stop();
  EXPECT_TRUE(recorder->deleteRecording());
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_FALSE(recorder->deleteRecording());  // already gone
  // After a delete, prepareToRecord makes an empty file again.
  ASSERT_TRUE(recorder->prepareToRecord());
  EXPECT_EQ(std::filesystem::file_size(path_), 0u);
}

TEST_F(RecorderTest, DestroyingTheRecorderKeepsWhatWasCaptured) {
  play(ramp(16000));
  CaptureHub hub(fromFile());
  Outcome outcome;
  {
    auto recorder = Recorder::create(path_, hub);
    ASSERT_TRUE(recorder);
    recorder->setFinishHandler(outcome.finish());
    ASSERT_TRUE(recorder->record());
    advance(hub, 60ms);
  }
  // Dropping the recorder without stop keeps the 60 ms (1920 bytes) already delivered, but calls
  // no finish handler.
  EXPECT_EQ(readFile(path_), slice(source_, 0, 1920));
  EXPECT_TRUE(outcome.finished().empty());
}

}  // namespace
}  // namespace audio
