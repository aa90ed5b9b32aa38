// The command-line client against the stand-ins: its lines and its exit status.
#include <gtest/gtest.h>
#include <poll.h>

#include "standin.h"

using voicetest::StandIn;

namespace {

struct ToolRun {
  int status = -1;
  std::string out;
};

// Runs the tool; `out` is its standard output, with its standard error when asked.
ToolRun runTool(std::vector<std::string> args, bool withErrors = false) {
  args.insert(args.begin(), SPEECH_SESSION);
  ToolRun run;
  pid_t pid = -1;
  const int out = voicetest::spawnWithOutput(args, pid, withErrors);
  if (out < 0) return run;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out, buf, sizeof buf)) > 0) run.out.append(buf, static_cast<std::size_t>(n));
  ::close(out);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The tool running, its standard output read as it comes.
class RunningTool {
 public:
  explicit RunningTool(std::vector<std::string> args) {
    args.insert(args.begin(), SPEECH_SESSION);
    out_ = voicetest::spawnWithOutput(args, pid_);
  }
  ~RunningTool() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;

  // Reads until `text` has been printed; false at the end of the output or after `timeout`.
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.find(text) == std::string::npos) {
      if (!readSome(deadline)) return false;
    }
    return true;
  }
  // Reads to the end of the output (at most `timeout`), then waits for the exit: the status, or
  // -1 when the tool had to be stopped.
  int finish(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (readSome(deadline)) {
    }
    if (!eof_) return -1;  // the destructor stops it
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string out;

 private:
  bool readSome(std::chrono::steady_clock::time_point deadline) {
    if (out_ < 0 || eof_) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{out_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    out.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  bool eof_ = false;
};

// One second of a 440 Hz-ish square wave, raw PCM.
std::string writeRaw(const voicetest::fs::path& path) {
  std::string pcm;
  for (int i = 0; i < 16000; ++i) {
    const std::int16_t v = (i / 18) % 2 ? 8000 : -8000;
    pcm.push_back(static_cast<char>(v & 0xff));
    pcm.push_back(static_cast<char>((v >> 8) & 0xff));
  }
  std::ofstream(path, std::ios::binary) << pcm;
  return path.string();
}

// The tool stops the recording once the file's length has passed; on a loaded machine the capture
// may not have handed over the last chunks by then, and a recording cut at a whole frame has no
// short end frame. The service then takes this many seconds without audio for the end.
const std::string kEndIdle = "3";

class SpeechSessionToolTest : public ::testing::Test {
 protected:
  voicetest::PrivateHome home;
  std::string file = writeRaw(home.path() / "hello.pcm");
};

}  // namespace

TEST_F(SpeechSessionToolTest, PrintsPartialsTheFinalAndTheCloseAndExitsZero) {
  StandIn speech("speech_ws.py", {"--end-idle", kEndIdle});
  StandIn address("speech_address.py", {"--addresses", speech.address()});
  const ToolRun run = runTool({"--address-url", address.url(), "--ws-scheme", "ws", file});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("partial: hello\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("final: hello world.\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("closed: 1000"), std::string::npos) << run.out;
  EXPECT_LT(run.out.find("partial: hello\n"), run.out.find("final: hello world.\n"));
}

TEST_F(SpeechSessionToolTest, ExitStatusTellsEachWayASessionEnds) {
  struct Case {
    std::vector<std::string> speechArgs;
    std::string addressMode;
    int status;
    std::string says;
    std::vector<std::string> toolArgs = {};  // before the file
  };
  const std::string emptyScript = (home.path() / "empty.json").string();
  std::ofstream(emptyScript) << R"({"partials": [""], "final": "", "every": 2})";
  const std::string nulScript = (home.path() / "nul.json").string();
  std::ofstream(nulScript) << R"({"partials": ["trước\u0000sau"], "final": "trước\u0000sau.", "every": 2})";
  using namespace std::string_literals;
  const Case cases[] = {
      {{"--mode", "refuse"}, "normal", 2, "error: the service refused the authentication (code 8001)"},
      {{"--mode", "error-code"}, "normal", 3, "error: the service reported code 10005"},
      // The tool's own line, in English, whatever the failed request answered.
      {{}, "http-error", 4, "error: no usable speech service address came from http://127.0.0.1:"},
      // A service that never answers, and one that answers only with empty texts: the session
      // ends without any text.
      {{"--mode", "silence"}, "normal", 5, "error: no reply after the audio ended"},
      // Partial texts, then silence after the audio: no final result, and no network failure.
      {{"--mode", "stall-after-end"}, "normal", 1, "error: no reply after the audio ended"},
      {{"--script", emptyScript}, "normal", 5, "error: the session ended without any text"},
      // A transcript holding a NUL is written whole, each line with its end.
      {{"--script", nulScript}, "normal", 0, "partial: trước\0sau\nfinal: trước\0sau.\n"s},
      // A bad command line: the usage, after what was wrong.
      {{}, "normal", 64, "speech-session: unknown option: --bogus\nusage: speech-session ", {"--bogus"}},
      {{}, "normal", 64, "speech-session: --ws-scheme takes ws or wss\nusage: ", {"--ws-scheme", "ftp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.says);
    auto args = c.speechArgs;
    args.insert(args.end(), {"--end-idle", "30"});
    StandIn speech("speech_ws.py", args);
    StandIn address("speech_address.py", {"--addresses", speech.address(), "--mode", c.addressMode});
    std::vector<std::string> toolArgs = {"--address-url", address.url()};
    toolArgs.insert(toolArgs.end(), c.toolArgs.begin(), c.toolArgs.end());
    toolArgs.push_back(file);
    const ToolRun run = runTool(toolArgs, c.status == 64);
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    if (c.status == 1) EXPECT_NE(run.out.find("partial: hello\n"), std::string::npos) << run.out;
    if (c.status == 5) {
      // Any partial or final line it printed is empty.
      std::istringstream lines(run.out);
      for (std::string l; std::getline(lines, l);) {
        EXPECT_TRUE(l.rfind("partial:", 0) != 0 || l == "partial: ") << l;
        EXPECT_TRUE(l.rfind("final:", 0) != 0 || l == "final: ") << l;
      }
    }
  }
  EXPECT_EQ(runTool({(home.path() / "missing.wav").string()}).status, 66);
}

// An --address-url the setting would not take is a wrong command line: the usage and 64, before
// any request; a password in it is not repeated.
TEST_F(SpeechSessionToolTest, AnAddressTheSettingWouldNotTakeIsAUsageErrorBeforeAnyRequest) {
  const auto requests = home.path() / "requests.jsonl";
  StandIn address("speech_address.py", {"--addresses", "127.0.0.1:1", "--record", requests.string()});
  const std::vector<std::string> refused = {"http://",
                                            "https://",
                                            "http:///websocket",
                                            "ftp://" + address.address(),
                                            "http://alice:secret@" + address.address(),
                                            address.url() + "/?a=b",
                                            address.url() + "#a",
                                            address.address()};
  for (const std::string& bad : refused) {
    SCOPED_TRACE(bad);
    const ToolRun run = runTool({"--address-url", bad, file}, true);
    EXPECT_EQ(run.status, 64) << run.out;
    EXPECT_EQ(run.out.rfind("speech-session: --address-url takes an http or https address", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\nusage: speech-session "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("error:"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("secret"), std::string::npos) << run.out;
  }
  EXPECT_FALSE(voicetest::fs::exists(requests) && voicetest::fs::file_size(requests) > 0);
}

TEST_F(SpeechSessionToolTest, WaitsForTheEndOfTheConnectionThatCarriedTheFinal) {
  // Two and a half seconds of audio (the last frame a short one); the service closes the first
  // connection after three frames, the tool connects again and gets the final reply on the
  // second one.
  std::string pcm = voicetest::readFile(file);
  std::ofstream(home.path() / "long.pcm", std::ios::binary) << pcm << pcm << pcm.substr(0, pcm.size() / 2);
  StandIn speech("speech_ws.py", {"--mode", "close-mid", "--close-after", "3", "--end-idle", "30"});
  StandIn address("speech_address.py", {"--addresses", speech.address()});
  const ToolRun run = runTool({"--address-url", address.url(), (home.path() / "long.pcm").string()});
  EXPECT_EQ(run.status, 0) << run.out;
  const auto first = run.out.find("closed: 1001");
  const auto restarted = run.out.find("restarted\n");
  const auto final = run.out.find("final: hello world.\n");
  const auto last = run.out.find("closed: 1000");
  ASSERT_NE(first, std::string::npos) << run.out;
  ASSERT_NE(final, std::string::npos) << run.out;
  ASSERT_NE(last, std::string::npos) << "the tool left before the connection of the final closed:\n" << run.out;
  EXPECT_LT(first, restarted);
  EXPECT_LT(restarted, final);
  EXPECT_LT(final, last);
}

TEST_F(SpeechSessionToolTest, ReachesAWssServiceWhoseAuthorityIsTrustedOnlyThroughTheExtraAuthorities) {
  // The service's certificate is signed by a certificate authority made for this test, which the
  // system does not know: the session gets through only with that authority's file in
  // "HLHttpExtraCAFile", and without it fails the certificate check.
  const auto certs = home.path() / "certs";
  StandIn speech("speech_ws.py", {"--tls", "--cert-dir", certs.string(), "--end-idle", "30"});
  StandIn address("speech_address.py", {"--addresses", speech.address()});
  const ToolRun trusted = runTool({"--address-url", address.url(), "--ws-scheme", "wss", "-HLHttpExtraCAFile",
                                   (certs / "ca.pem").string(), file});
  EXPECT_EQ(trusted.status, 0) << trusted.out;
  EXPECT_NE(trusted.out.find("final: hello world.\n"), std::string::npos) << trusted.out;
  EXPECT_NE(trusted.out.find("closed: 1000"), std::string::npos) << trusted.out;

  const ToolRun untrusted = runTool({"--address-url", address.url(), "--ws-scheme", "wss", file});
  EXPECT_EQ(untrusted.status, 4) << untrusted.out;
  EXPECT_NE(untrusted.out.find("error: "), std::string::npos) << untrusted.out;
  EXPECT_EQ(untrusted.out.find("final: "), std::string::npos) << untrusted.out;
}

// The service answers the end of the audio with a partial reply only ("alpha bravo"), and closes
// the connection (1000) some seconds later without a final one. The session goes on on a new
// connection: the final text it brings is printed whole and the tool exits 0; a next connection
// whose opening handshake never ends fails the session within the end guard. The tool never ends
// with the partial as its text.
TEST_F(SpeechSessionToolTest, ACloseAfterALatePartialEndsWithTheNextConnectionsFinalOrAFailure) {
  using namespace std::chrono_literals;
  const std::string script = (home.path() / "late.json").string();
  std::ofstream(script) << R"({"partials": ["alpha"], "finals": ["alpha bravo", "alpha bravo charlie delta."],)"
                        << R"( "final": "alpha bravo charlie delta.", "every": 5})";
  struct Case {
    std::string next;
    // Seconds between the late partial and the close, and the address service's delay: a close
    // after the quiet timer's first tick, and a next connection that is not open at its second.
    std::chrono::milliseconds closeAfter;
    std::string addressDelay;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {"answer", 4300ms, "3", 0, "final: alpha bravo charlie delta.\n"},
      {"hang", 0ms, "0", 4, "error: the speech service did not open a connection in time\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("next connection: " + c.next);
    const auto dropFile = home.path() / ("drop-" + c.next);
    StandIn speech("speech_ws.py",
                   {"--mode", "drop", "--drop-at", "after-partial", "--close-with", "1000", "--drop-when",
                    dropFile.string(), "--next", c.next, "--script", script, "--end-idle", kEndIdle});
    StandIn address("speech_address.py",
                    {"--addresses", speech.address(), "--mode", "slow", "--delay", c.addressDelay});
    RunningTool tool({"--address-url", address.url(), file});
    ASSERT_TRUE(tool.waitFor("partial: alpha bravo\n", 60s)) << tool.out;
    std::this_thread::sleep_for(c.closeAfter);
    std::ofstream(dropFile) << "now";
    ASSERT_TRUE(tool.waitFor("closed: 1000", 30s)) << tool.out;
    const auto closed = std::chrono::steady_clock::now();
    const int status = tool.finish(90s);
    const auto ended = std::chrono::steady_clock::now() - closed;
    EXPECT_EQ(status, c.status) << tool.out;
    EXPECT_NE(tool.out.find(c.says), std::string::npos) << tool.out;
    EXPECT_EQ(tool.out.find("final: alpha bravo\n"), std::string::npos) << tool.out;
    if (c.status == 0) {
      // The new connection recognised the recording anew: its text replaces the partial.
      EXPECT_LT(tool.out.find("restarted\n"), tool.out.find(c.says)) << tool.out;
    } else {
      EXPECT_EQ(tool.out.find("final: "), std::string::npos) << tool.out;
      // The end guard's 6 s from the close, with room for a loaded machine; the connect time-out
      // (60 s) is far past it.
      EXPECT_LT(ended, 30s) << tool.out;
    }
  }
}
