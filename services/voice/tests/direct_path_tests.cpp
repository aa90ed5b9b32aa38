// The second voice path end to end, in one run: a D-Bus session of its own with gnome-keyring
// (with-keyring.sh) and a private PulseAudio daemon whose microphone is a pipe.
//   - the keychain's device id is the same in two other processes and in this one, and
//     `secret-tool` sees the keychain's items and the keychain sees secret-tool's;
//   - the direct capture hears a known tone, and ffprobe reads its recording file as 16 kHz mono
//     big-endian 16-bit PCM holding the same samples;
//   - the simple speech client streams that recording to the speech stand-in with the device id
//     and receives the transcript.
#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <poll.h>

#include "HLKeychainTool.h"
#include "HLMacAudioController.h"
#include "HLPLSockline.h"
#include "QuivKeychain.h"
#include "ServiceSettings.h"
#include "foundation/json.h"
#include "pulse_server.h"
#include "run_program.h"
#include "standin.h"

using namespace std::chrono_literals;
using keychaintest::runProgram;
using voicetest::StandIn;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kFrame = 3840;

// 440 Hz, little-endian as the pipe source takes it; a whole number of the capture's 20 ms reads.
Bytes toneLittleEndian() {
  Bytes out;
  const std::size_t samples = 60 * audio::kDirectFramesPerRead;  // 1.2 s
  for (std::size_t i = 0; i < samples; ++i) {
    const auto v = static_cast<std::uint16_t>(
        static_cast<std::int16_t>(std::lround(11000 * std::sin(2 * M_PI * 440 * i / 16000.0))));
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}

Bytes swapBytes(Bytes pcm) {
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) std::swap(pcm[i], pcm[i + 1]);
  return pcm;
}

bool contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

class Receiver : public HLMacAudioControllerDelegate {
 public:
  void processBuffer(const HLAudioBuffer& buffer) override {
    std::lock_guard lock(mutex_);
    bytes_.insert(bytes_.end(), buffer.mData.begin(), buffer.mData.end());
  }
  Bytes bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  mutable std::mutex mutex_;
  Bytes bytes_;
};

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

TEST(DirectPathTest, DeviceIdCaptureRecordingFileAndTranscriptInOneRun) {
  voicetest::PrivateHome home;
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);

  // ---- The device id: one for every process, in an item secret-tool sees -------------------
  const auto one = runProgram({NORVO_PRINT_DEVICE_ID});
  const auto two = runProgram({NORVO_PRINT_DEVICE_ID});
  ASSERT_EQ(one.status, 0);
  ASSERT_EQ(two.status, 0);
  const std::string deviceId = firstLine(one.output);
  EXPECT_EQ(deviceId.size(), 36u) << one.output;
  EXPECT_EQ(firstLine(two.output), deviceId);
  auto mine = HLKeychainTool::getDeviceIDInKeychain();
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->utf8(), deviceId);
  const auto seen = runProgram({"secret-tool", "lookup", "service", HLKeychainTool::kDeviceIdService, "account",
                                HLKeychainTool::kDeviceIdService});
  ASSERT_EQ(seen.status, 0);
  EXPECT_EQ(seen.output.rfind("bplist00", 0), 0u);  // the keyed archive of the text
  EXPECT_NE(seen.output.find(deviceId), std::string::npos);
  ASSERT_TRUE(HLKeychainTool::savePassword("from the wrapper", "norvo.direct"));
  EXPECT_EQ(runProgram({"secret-tool", "lookup", "service", "norvo.direct", "account", "mouse_keyAccount"}).output,
            "from the wrapper");
  ASSERT_EQ(runProgram({"secret-tool", "store", "--label=by hand", "xdg:schema", sys::kSecretSchemaName, "service",
                        "norvo.direct", "account", "hand"},
                       "from secret-tool")
                .status,
            0);
  EXPECT_EQ(HLKeychainTool::getPasswordWithService("norvo.direct", "hand"), "from secret-tool");

  // ---- The direct capture hears the tone and records it -------------------------------------
  sys::testing::PulseServer pulse;
  const std::string fifo = (pulse.folder() / "mic.fifo").string();
  std::string why;
  ASSERT_TRUE(pulse.start(
      {"module-pipe-source source_name=testpipe file=" + fifo + " format=s16le rate=16000 channels=1"}, &why))
      << why;
  ns::UserDefaults::standardUserDefaults().setBool(true, HLMacAudioController::kWriteRecordingKey);
  auto receiver = std::make_shared<Receiver>();
  HLMacAudioController controller(audio::makePulseDirectCapture(pulse.address(), "testpipe"));
  controller.setDelegate(receiver);
  ASSERT_EQ(controller.start(), 0);
  const Bytes tone = toneLittleEndian();
  const Bytes toneBigEndian = swapBytes(tone);
  {
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    std::size_t done = 0;
    while (done < tone.size()) {
      const ssize_t n = ::write(writer, tone.data() + done, tone.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
    ASSERT_TRUE(voicetest::waitWithoutMainQueue([&] { return contains(receiver->bytes(), toneBigEndian); }, 15s))
        << "the tone did not arrive; " << receiver->bytes().size() << " bytes captured";
    controller.stop();
    ::close(writer);
  }
  const Bytes captured = receiver->bytes();

  const std::string path = HLMacAudioController::recordFilePath();
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  const auto probe = runProgram({"ffprobe", "-v", "error", "-show_streams", "-of", "json", path});
  ASSERT_EQ(probe.status, 0) << probe.output;
  auto streams = ns::cast<ns::Array>(ns::cast<ns::Dictionary>(ns::json::parse(probe.output))->objectForKey("streams"));
  ASSERT_TRUE(streams && streams->count() == 1) << probe.output;
  auto stream = ns::cast<ns::Dictionary>(streams->objectAtIndex(0));
  EXPECT_EQ(ns::cast<ns::String>(stream->objectForKey("codec_name"))->utf8(), "pcm_s16be");
  EXPECT_EQ(ns::cast<ns::String>(stream->objectForKey("sample_rate"))->utf8(), "16000");
  EXPECT_EQ(ns::cast<ns::Number>(stream->objectForKey("channels"))->longLongValue(), 1);
  // ffmpeg's decoding of the file, sample for sample, is what the delegate was handed.
  const auto decoded = runProgram({"ffmpeg", "-v", "error", "-i", path, "-f", "s16be", "-c:a", "pcm_s16be", "-"});
  ASSERT_EQ(decoded.status, 0);
  EXPECT_TRUE(Bytes(decoded.output.begin(), decoded.output.end()) == captured)
      << decoded.output.size() << " bytes decoded, " << captured.size() << " captured";

  // ---- The simple speech client streams the recording with the device id --------------------
  const auto script = home.path() / "script.json";
  std::ofstream(script) << R"({"partials":["a la"],"final":"A la.","every":4})";
  const auto recordDir = home.path() / "speech-record";
  // A recording of whole frames ends, for the service, after a short quiet time.
  StandIn speech("speech_ws.py", {"--record", recordDir.string(), "--script", script.string(), "--end-idle", "0.3"});
  StandIn address("speech_address.py", {"--addresses", speech.address()});
  auto& defaults = ns::UserDefaults::standardUserDefaults();
  defaults.setString(address.url(), speech::settings::kSpeechAddressBaseURL);
  defaults.setString("gxxlcurf_zcc_Fiwf", speech::settings::kServiceAppKey);
  defaults.setString("4d56a3e60bd53f9f8a03c3c7b60c69b8b2e4958ce9b66b34db8194b3a3e19b9f",
                     speech::settings::kServiceSigningSecret);
  defaults.setString(deviceId, speech::settings::kMouseSerialNumber);

  dispatch::ScopedManualClock clock;
  auto client = HLPLSockline::create();
  std::string transcript;
  bool finished = false;
  client->setPl_SocklineCallback([&](long long status, const ns::Id& object) {
    auto result = ns::cast<HLPLWebSocketSendDataResult>(object);
    if (status != 0 || !result) return;
    auto content = result->contentResult();
    if (content->isCompleted()) {
      finished = true;
      transcript = content->transcript ? content->transcript->utf8() : "";
    }
  });
  client->connectWithDictationParam(HLPLWebSocketAuthenticationParam::make("3", "1008"));
  ASSERT_TRUE(voicetest::waitFor([&] { return client->isOpen(); }, 15s));
  // The service takes little-endian samples; the recording's are big-endian.
  const Bytes audio = swapBytes(captured);
  voicetest::sendAsFrames(*client, audio, kFrame);
  ASSERT_TRUE(voicetest::waitFor([&] { return finished; }, 15s)) << "no transcript";
  EXPECT_EQ(transcript, "A la.");

  ns::Ref<ns::Dictionary> summary;
  ASSERT_TRUE(voicetest::waitFor(
      [&] {
        summary = voicetest::readJson(recordDir / "summary.json");
        auto conns = summary ? ns::cast<ns::Array>(summary->objectForKey("conns")) : nullptr;
        auto c = conns && conns->count() > 0 ? ns::cast<ns::Dictionary>(conns->objectAtIndex(0)) : nullptr;
        auto bytes = c ? ns::cast<ns::Number>(c->objectForKey("audio_bytes")) : nullptr;
        return bytes && bytes->longLongValue() == static_cast<long long>(audio.size());
      },
      15s));
  auto conn = ns::cast<ns::Dictionary>(ns::cast<ns::Array>(summary->objectForKey("conns"))->objectAtIndex(0));
  auto auth = ns::cast<ns::Dictionary>(conn->objectForKey("auth"));
  EXPECT_EQ(ns::cast<ns::String>(auth->objectForKey("verdict"))->utf8(), "ok");
  EXPECT_EQ(ns::cast<ns::String>(auth->objectForKey("deviceId"))->utf8(), deviceId);
  EXPECT_EQ(ns::cast<ns::Number>(summary->objectForKey("violations"))->longLongValue(), 0)
      << voicetest::readFile(recordDir / "summary.json");
  const Bytes heard = voicetest::readBytes(recordDir / "conn-1.pcm");
  EXPECT_TRUE(heard == audio);
  EXPECT_TRUE(contains(heard, tone));
  unsetenv("XDG_DATA_HOME");
}
