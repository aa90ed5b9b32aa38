/*
 * Runs URLSession end to end against local peer processes: the test HTTP peer, a one-reply Python
 * server and nginx. Recorder is the delegate for these sessions. Under one mutex it collects each
 * task's bodies, responses, errors and event strings, and test threads block on its condition
 * variable with bounded waits. EndableSession gives each session its own serial delegate queue.
 * Ending it invalidates and cancels the session, then waits until nothing holds that queue any
 * longer. Tests that depend on time install a manual process clock and advance it, which sets off
 * the idle, total and trust-decision limits without real waiting.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <future>

#include "dispatch/dispatch.h"
#include "foundation/json.h"
#include "net/url_session.h"
#include "test_support.h"

using namespace net;

namespace {

// Records what the session reports; waits are bounded in real time.
class Recorder : public URLSessionDelegate {
 public:
  // Guards every map, events and invalidated. waitFor's predicate runs while it is held, so
  // predicates may read the maps directly.
  std::mutex mutex;
  std::condition_variable cv;
  // Keyed by task identifier. Chunks are appended in the order the delegate queue delivers them.
  std::map<unsigned long, std::string> bodies;
  // A key's presence marks completion even when the stored error is null (success), and
  // waitComplete tests only for the key.
  std::map<unsigned long, ns::Ref<ns::Error>> errors;
  std::map<unsigned long, ns::Ref<URLResponse>> responses;
  // Holds strings in the order the callbacks ran: "redirect N", "resumed at O of T" and "complete
  // ID". Tests search for these strings or count them.
  std::vector<std::string> events;
  std::map<unsigned long, std::string> downloads;
  // When set, its result replaces the proposed request. Returning a null request stops the
  // redirect.
  std::function<ns::Ref<URLRequest>(const ns::Ref<URLRequest>&)> onRedirect;
  // When unset, every challenge gets default handling.
  std::function<AuthChallengeDisposition(const ns::Ref<URLAuthenticationChallenge>&)> onChallenge;
  bool invalidated = false;

  void dataTaskDidReceiveResponse(URLSession&, const ns::Ref<URLSessionDataTask>& t, const ns::Ref<URLResponse>& r,
                                  std::function<void(ResponseDisposition)> c) override {
    std::lock_guard l(mutex);
    responses[t->taskIdentifier()] = r;
    // Each response is allowed, so every task goes on to deliver its body.
    c(ResponseDisposition::Allow);
  }
  std::function<void()> beforeData;  // runs on the delegate queue ahead of each chunk

  void dataTaskDidReceiveData(URLSession&, const ns::Ref<URLSessionDataTask>& t, const ns::Ref<ns::Data>& d) override {
    // Runs before the lock is taken, so a hook that blocks stalls the delegate queue without
    // keeping test threads from the maps.
    if (beforeData) beforeData();
    std::lock_guard l(mutex);
    bodies[t->taskIdentifier()] += d->view();
    cv.notify_all();
  }
  void taskWillPerformHTTPRedirection(URLSession&, const ns::Ref<URLSessionTask>&, const ns::Ref<HTTPURLResponse>& r,
                                      const ns::Ref<URLRequest>& next,
                                      std::function<void(ns::Ref<URLRequest>)> c) override {
    {
      std::lock_guard l(mutex);
      // The status is recorded before the decision is passed on.
      events.push_back("redirect " + std::to_string(r->statusCode()));
    }
    // Answers at once, on the delegate queue, with the hook's request or the one the session
    // proposed.
    c(onRedirect ? onRedirect(next) : next);
  }
  void didReceiveChallenge(URLSession&, const ns::Ref<URLAuthenticationChallenge>& ch, ChallengeCompletion c) override {
    auto d = onChallenge ? onChallenge(ch) : AuthChallengeDisposition::PerformDefaultHandling;
    // A credential, built from the challenge's server trust, goes with UseCredential only; every
    // other disposition passes null.
    c(d, d == AuthChallengeDisposition::UseCredential ? URLCredential::credentialForTrust(ch->serverTrust) : nullptr);
  }
  void downloadTaskDidFinishDownloadingToURL(URLSession&, const ns::Ref<URLSessionDownloadTask>& t,
                                             const ns::Ref<ns::URL>& u) override {
    std::lock_guard l(mutex);
    // Copies the downloaded file into memory, while still inside the callback, so tests can
    // compare its bytes later.
    downloads[t->taskIdentifier()] = nctest::readFile(u->path());
  }
  void downloadTaskDidResumeAtOffset(URLSession&, const ns::Ref<URLSessionDownloadTask>&, long long offset,
                                     long long total) override {
    std::lock_guard l(mutex);
    // Kept as text so tests can look for "resumed at 0 of N" to tell a restart from a true resume.
    events.push_back("resumed at " + std::to_string(offset) + " of " + std::to_string(total));
  }
  void taskDidCompleteWithError(URLSession&, const ns::Ref<URLSessionTask>& t, ns::Ref<ns::Error> e) override {
    std::lock_guard l(mutex);
    // Stored even when e is null, which marks the task as done for waitComplete.
    errors[t->taskIdentifier()] = e;
    events.push_back("complete " + std::to_string(t->taskIdentifier()));
    cv.notify_all();
  }
  void didBecomeInvalidWithError(URLSession&, ns::Ref<ns::Error>) override {
    std::lock_guard l(mutex);
    invalidated = true;
    cv.notify_all();
  }

  // Returns the predicate's last value: false if it still fails once the seconds run out, so a
  // hung session fails a test instead of blocking it.
  bool waitFor(const std::function<bool()>& done, int seconds = 30) {
    std::unique_lock l(mutex);
    return cv.wait_for(l, std::chrono::seconds(seconds), done);
  }
  bool waitComplete(const ns::Ref<URLSessionTask>& t) {
    // A task counts as complete as soon as taskDidCompleteWithError has stored an entry for it.
    return waitFor([&] { return errors.count(t->taskIdentifier()) > 0; });
  }
  long errorCode(const ns::Ref<URLSessionTask>& t) {
    std::lock_guard l(mutex);
    auto e = errors[t->taskIdentifier()];
    // 0 stands for success: a completion that stored a null error.
    return e ? static_cast<long>(e->code()) : 0;
  }
  std::string body(const ns::Ref<URLSessionTask>& t) {
    std::lock_guard l(mutex);
    return bodies[t->taskIdentifier()];
  }
};

// A session whose end a test can wait for: its network thread lets go of the delegate queue last,
// after its own OpenSSL state. A thread still ending when the process exits would leave that state
// behind, after the library's own clean-up at exit.
struct EndableSession {
  // Each live session holds this session's delegate queue, created by this wrapper.
  ns::Ref<URLSession> session;
  // Held weakly: it expires once the session's network thread and every other owner have dropped
  // the queue.
  std::weak_ptr<dispatch::Executor> queue;

  EndableSession() = default;
  // Each session gets a serial queue of its own, so delegate callbacks for one session never run
  // side by side.
  EndableSession(ns::Ref<URLSessionConfiguration> config, std::shared_ptr<Recorder> delegate) {
    auto q = std::make_shared<dispatch::SerialQueue>("test session delegate");
    queue = q;
    session = URLSession::sessionWithConfiguration(std::move(config), std::move(delegate), q);
  }
  // Lets callers use the wrapper as if it were the session pointer.
  URLSession* operator->() const { return session.get(); }
  // Cancels what runs and waits until the network thread is gone.
  void end(Recorder& recorder) {
    // Does nothing for a default-constructed wrapper or one already ended.
    if (!session) return;
    session->invalidateAndCancel();
    // Waits up to 10 s for didBecomeInvalidWithError, which runs on the delegate queue after
    // invalidateAndCancel.
    EXPECT_TRUE(recorder.waitFor([&] { return recorder.invalidated; }, 10));
    // Drops this wrapper's reference, so the queue's last owner can only be the network thread.
    session.reset();
    // Polls for up to 3000 × 10 ms = 30 s.
    for (int i = 0; i < 3000 && !queue.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(queue.expired()) << "the session's network thread ended";
  }
};

class SessionTest : public ::testing::Test {
 protected:
  // Each test gets a fresh HTTP peer on loopback, base pointing at its port, and a fresh recorder.
  void SetUp() override {
    peer = nctest::startHttpPeer();
    base = "http://127.0.0.1:" + std::to_string(peer->port());
    recorder = std::make_shared<Recorder>();
  }
  void TearDown() override {
    // The fixture holds a second reference to the session. It is dropped first, so that end leaves
    // the network thread as the only owner it waits out.
    session.reset();
    ended.end(*recorder);
  }
  ns::Ref<URLSession> makeSession(ns::Ref<URLSessionConfiguration> config = nullptr) {
    // The fixture's session and ended refer to the same session object.
    ended = EndableSession(config, recorder);
    session = ended.session;
    return session;
  }
  ns::Ref<MutableURLRequest> request(const std::string& path, const std::string& method = "GET") {
    auto r = MutableURLRequest::withURL(ns::URL::withString(base + path));
    r->setHTTPMethod(method);
    return r;
  }
  // Parses the echo peer's JSON reply to this task. The result is null when the body is not a JSON
  // object.
  ns::Ref<ns::Dictionary> echoOf(const ns::Ref<URLSessionTask>& t) {
    return ns::cast<ns::Dictionary>(ns::json::parse(recorder->body(t)));
  }
  // The echo lists headers as [name, value] pairs. Names match without regard to case and the
  // first match wins. "<absent>" stands for a missing field, so an empty value ("") stays
  // distinguishable.
  static std::string header(const ns::Ref<ns::Dictionary>& echo, const std::string& name) {
    for (const auto& pair : *ns::cast<ns::Array>(echo->objectForKey("headers"))) {
      auto a = ns::cast<ns::Array>(pair);
      if (lower(a->objectAtIndex(0)->description()) == lower(name)) return a->objectAtIndex(1)->description();
    }
    return "<absent>";
  }
  static std::string lower(std::string s) {
    // Goes through unsigned char because std::tolower needs a non-negative value for bytes above
    // 127.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  std::unique_ptr<nctest::PeerProcess> peer;
  std::string base;
  std::shared_ptr<Recorder> recorder;
  EndableSession ended;
  ns::Ref<URLSession> session;
};

}  // namespace

TEST_F(SessionTest, DataTaskSendsHeadersAndBodyAsGiven) {
  makeSession();
  auto r = request("/echo?x=1", "POST");
  // A field with an empty value must still go out, as a field with no value.
  r->setValue(std::string(""), "X-Empty");
  r->setValue(std::string("v"), "X-Value");
  r->setHTTPBody(ns::Data::fromString(std::string(70000, 'b')));
  auto task = session->dataTaskWithRequest(r);
  auto second = session->dataTaskWithRequest(r);
  // Identifiers within a session are consecutive: the second task's is the first's plus one.
  EXPECT_EQ(second->taskIdentifier(), task->taskIdentifier() + 1);
  // A new task starts suspended and sends nothing until resume.
  EXPECT_EQ(task->state(), URLSessionTaskState::Suspended);
  task->resume();
  ASSERT_TRUE(recorder->waitComplete(task));
  EXPECT_EQ(recorder->errorCode(task), 0);
  auto echo = echoOf(task);
  ASSERT_TRUE(echo) << recorder->body(task);
  EXPECT_EQ(echo->objectForKey("method")->description(), "POST");
  EXPECT_EQ(echo->objectForKey("query")->description(), "x=1");
  EXPECT_EQ(header(echo, "X-Empty"), "");
  EXPECT_EQ(header(echo, "X-Value"), "v");
  // Even a 70000-byte body goes out without an Expect header.
  EXPECT_EQ(header(echo, "Expect"), "<absent>");
  EXPECT_EQ(header(echo, "Content-Length"), "70000");
  // The echo reports the body at two characters per byte, so 70000 bytes give 140000.
  EXPECT_EQ(echo->objectForKey("body")->description().size(), 140000u);
  auto http = ns::cast<HTTPURLResponse>(task->response());
  ASSERT_TRUE(http);
  EXPECT_EQ(http->statusCode(), 200);
  EXPECT_EQ(http->MIMEType(), "application/json");
  EXPECT_EQ(task->state(), URLSessionTaskState::Completed);
  // The count received equals the bytes handed to the delegate. The count sent covers only the
  // 70000 body bytes.
  EXPECT_EQ(task->countOfBytesReceived(), static_cast<long long>(recorder->body(task).size()));
  EXPECT_EQ(task->countOfBytesSent(), 70000);
}

// A server that answers every request with the same bytes, written as given.
std::unique_ptr<nctest::PeerProcess> startCannedServer(const std::string& reply) {
  // Binds an ephemeral loopback port and prints it on one line. For each connection it reads up to
  // the blank line that ends the request head, sends the reply and closes. The reply comes in as
  // an argument, and latin-1 maps each character to one byte.
  static const char* script = R"(
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(4)
print(s.getsockname()[1], flush=True)
reply = sys.argv[1].encode("latin-1")
while True:
    c, _ = s.accept()
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = c.recv(65536)
        if not chunk:
            break
        data += chunk
    c.sendall(reply)
    c.close()
)";
  return std::make_unique<nctest::PeerProcess>(std::vector<std::string>{"/usr/bin/python3", "-c", script, reply});
}

// The head starts with an interim 100 Continue, which must be skipped for the 203 that follows.
// The MIME type and charset come out lower case, with the quotes and extra spaces gone. The two
// X-Multi lines join as "a, b c", in order, under any case of the name, and the value is trimmed
// of tab and spaces.
TEST_F(SessionTest, ResponseHeadsAreReadAsTheServerWroteThem) {
  auto canned = startCannedServer(
      "HTTP/1.1 100 Continue\r\n\r\n"
      "HTTP/1.1 203 Partial Stuff\r\n"
      "Content-Type:  Text/Plain ; Charset=\"UTF-8\"\r\n"
      "X-Multi: a\r\n"
      "x-multi:\t b c \r\n"
      "X-Empty:\r\n"
      "Content-Length: 2\r\n"
      "Connection: close\r\n"
      "\r\n"
      "ok");
  makeSession();
  auto task = session->dataTaskWithRequest(
      URLRequest::withURL(ns::URL::withString("http://127.0.0.1:" + std::to_string(canned->port()) + "/x")));
  task->resume();
  ASSERT_TRUE(recorder->waitComplete(task));
  EXPECT_EQ(recorder->errorCode(task), 0);
  EXPECT_EQ(recorder->body(task), "ok");
  auto http = ns::cast<HTTPURLResponse>(task->response());
  ASSERT_TRUE(http);
  EXPECT_EQ(http->statusCode(), 203);
  EXPECT_EQ(http->httpVersion(), "HTTP/1.1");
  EXPECT_EQ(http->MIMEType(), "text/plain");
  EXPECT_EQ(http->textEncodingName(), "utf-8");
  EXPECT_EQ(http->expectedContentLength(), 2);
  EXPECT_EQ(http->valueForHTTPHeaderField("X-MULTI"), "a, b c");
  EXPECT_EQ(http->valueForHTTPHeaderField("x-empty"), "");
  // A missing field gives nullopt, unlike X-Empty, which is present with an empty value.
  EXPECT_EQ(http->valueForHTTPHeaderField("X-Absent"), std::nullopt);
  // allHeaderFields keeps one entry per header line, in order and with the name's case as sent,
  // with only the value trimmed.
  const std::vector<HTTPURLResponse::HeaderField> expected{{"Content-Type", "Text/Plain ; Charset=\"UTF-8\""},
                                                           {"X-Multi", "a"},
                                                           {"x-multi", "b c"},
                                                           {"X-Empty", ""},
                                                           {"Content-Length", "2"},
                                                           {"Connection", "close"}};
  EXPECT_EQ(http->allHeaderFields(), expected);
}

TEST_F(SessionTest, TransportErrorsUseTheURLErrorDomain) {
  makeSession();
  // Nothing is expected to listen on port 1 of the loopback, so the connection is refused.
  auto refused = session->dataTaskWithRequest(MutableURLRequest::withURL(ns::URL::withString("http://127.0.0.1:1/")));
  refused->resume();
  ASSERT_TRUE(recorder->waitComplete(refused));
  EXPECT_EQ(recorder->errorCode(refused), kURLErrorCannotConnectToHost);
  auto unknown =
      session->dataTaskWithRequest(MutableURLRequest::withURL(ns::URL::withString("http://no-such-host.invalid/")));
  unknown->resume();
  ASSERT_TRUE(recorder->waitComplete(unknown));
  EXPECT_EQ(recorder->errorCode(unknown), kURLErrorCannotFindHost);
  // Addresses curl does not take: the same errors whatever was fetched before.
  for (int round = 0; round < 2; ++round) {
    // The two rounds run on the same session, so the second shows that the errors do not depend on
    // what the first round left behind.
    for (const auto& [url, code] : std::vector<std::pair<std::string, long>>{
             {"ftp://127.0.0.1:1/x", kURLErrorUnsupportedURL}, {"http://[v1.fe]/", kURLErrorBadURL}}) {
      auto task = session->dataTaskWithRequest(MutableURLRequest::withURL(ns::URL::withString(url)));
      task->resume();
      ASSERT_TRUE(recorder->waitComplete(task)) << url;
      EXPECT_EQ(recorder->errorCode(task), code) << url;
    }
  }
}

TEST_F(SessionTest, EachTaskReachesItsOwnAddress) {
  makeSession();
  // The same paths repeat in shifting order, so a task that picked up an earlier task's address
  // would show up as a mismatch.
  const std::vector<std::string> paths{"/echo?n=1", "/echo?n=1", "/echo/b", "/echo?n=1",
                                       "/echo?n=2", "/echo/b",   "/echo/b"};
  auto reached = [&](const ns::Ref<URLSessionTask>& task) {
    auto echo = echoOf(task);
    if (!echo) return std::string("(no echo)");
    std::string query = echo->objectForKey("query")->description();
    // A "?" is added only for a non-empty query, so "/echo/b" compares without a trailing "?".
    return echo->objectForKey("path")->description() + (query.empty() ? "" : "?" + query);
  };
  // One after the other.
  for (const auto& path : paths) {
    auto task = session->dataTaskWithRequest(request(path));
    task->resume();
    ASSERT_TRUE(recorder->waitComplete(task)) << path;
    EXPECT_EQ(reached(task), path);
  }
  // All at once: tasks to different addresses start in the same turn and run side by side.
  for (int round = 0; round < 5; ++round) {
    std::vector<ns::Ref<URLSessionTask>> tasks;
    for (const auto& path : paths) tasks.push_back(session->dataTaskWithRequest(request(path)));
    for (const auto& task : tasks) task->resume();
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      ASSERT_TRUE(recorder->waitComplete(tasks[i])) << paths[i];
      EXPECT_EQ(reached(tasks[i]), paths[i]);
    }
  }
}

TEST_F(SessionTest, RedirectsFollowTheMethodRulesAndTheDelegate) {
  makeSession();
  struct Case {
    int code;
    std::string expectMethod;
    bool bodyKept;
  } cases[] = {{301, "GET", false}, {302, "GET", false}, {303, "GET", false}, {307, "POST", true}, {308, "POST", true}};
  for (const auto& c : cases) {
    auto r = request("/redirect/" + std::to_string(c.code) + "?to=/echo", "POST");
    r->setHTTPBody(ns::Data::fromString("payload"));
    auto task = session->dataTaskWithRequest(r);
    task->resume();
    ASSERT_TRUE(recorder->waitComplete(task));
    auto echo = echoOf(task);
    ASSERT_TRUE(echo) << c.code;
    EXPECT_EQ(echo->objectForKey("method")->description(), c.expectMethod) << c.code;
    // For kept bodies, the echo's two-characters-per-byte form of the 7-byte payload. For dropped
    // ones, the empty string.
    EXPECT_EQ(echo->objectForKey("body")->description(), c.bodyKept ? "7061796c6f6164" : "") << c.code;
    // currentRequest ends on the last hop's URL, not on the redirecting one.
    EXPECT_EQ(task->currentRequest()->URL()->path(), "/echo");
  }
  // The delegate stops a redirect: the 3xx response and its body are the result.
  recorder->onRedirect = [](const ns::Ref<URLRequest>&) { return ns::Ref<URLRequest>(); };
  auto stopped = session->dataTaskWithRequest(request("/redirect/302?to=/echo"));
  stopped->resume();
  ASSERT_TRUE(recorder->waitComplete(stopped));
  EXPECT_EQ(ns::cast<HTTPURLResponse>(stopped->response())->statusCode(), 302);
  // The task's body is the 302 response's own body, as the peer sent it.
  EXPECT_EQ(recorder->body(stopped), "moved");
  // A streamed body that cannot be produced again fails the 307 instead of sending it short.
  recorder->onRedirect = nullptr;
  auto streamed = request("/redirect/307?to=/echo", "POST");
  // This stream can be read only once. The length is set by hand because a stream does not report
  // its own.
  streamed->setHTTPBodyStream(std::make_shared<DataInputStream>(ns::Data::fromString("once")));
  streamed->setValue(std::string("4"), "Content-Length");
  auto once = session->uploadTaskWithStreamedRequest(streamed);
  once->resume();
  ASSERT_TRUE(recorder->waitComplete(once));
  EXPECT_EQ(recorder->errorCode(once), kURLErrorRequestBodyStreamExhausted);
}

TEST_F(SessionTest, RedirectsToAnotherOriginDropCredentials) {
  auto other = nctest::startHttpPeer();
  const std::string port = std::to_string(peer->port());
  auto config = URLSessionConfiguration::defaultSessionConfiguration();
  // A session-level header is checked next to the request's own, so credentials added by the
  // session are dropped too.
  config->HTTPAdditionalHeaders = {{"Proxy-Authorization", "Basic c2Vzc2lvbg=="}};
  makeSession(config);
  struct Case {
    const char* what;
    int code;
    std::string to;
    bool kept;
  } cases[] = {
      {"same origin", 302, "/echo", true},
      {"same origin, absolute", 307, "http://127.0.0.1:" + port + "/echo", true},
      {"another port", 302, "http://127.0.0.1:" + std::to_string(other->port()) + "/echo", false},
      {"another port, 307", 307, "http://127.0.0.1:" + std::to_string(other->port()) + "/echo", false},
      {"another host", 301, "http://localhost:" + port + "/echo", false},
      {"another host, 308", 308, "http://localhost:" + port + "/echo", false},
  };
  for (const auto& c : cases) {
    auto r = request("/redirect/" + std::to_string(c.code) + "?to=" + c.to);
    r->setValue(std::string("Bearer secret-token"), "Authorization");
    r->setValue(std::string("sid=secret-cookie"), "Cookie");
    auto task = session->dataTaskWithRequest(r);
    task->resume();
    ASSERT_TRUE(recorder->waitComplete(task)) << c.what;
    EXPECT_EQ(recorder->errorCode(task), 0) << c.what;
    auto echo = echoOf(task);
    ASSERT_TRUE(echo) << c.what;
    EXPECT_EQ(header(echo, "Authorization"), c.kept ? "Bearer secret-token" : "<absent>") << c.what;
    EXPECT_EQ(header(echo, "Cookie"), c.kept ? "sid=secret-cookie" : "<absent>") << c.what;
    EXPECT_EQ(header(echo, "Proxy-Authorization"), c.kept ? "Basic c2Vzc2lvbg==" : "<absent>") << c.what;
  }
}

// Uses a self-signed TLS peer and a plain one. The onChallenge hook trusts the certificate so the
// handshake completes, and each round gets its own session with insecure redirects refused or
// allowed.
TEST(SessionRedirects, HTTPSToHTTPIsRefusedUnlessAllowed) {
  nctest::TestPKI pki;
  auto tls = nctest::startHttpPeer({"--tls", pki.path("self.pem"), pki.path("self.key")});
  auto plain = nctest::startHttpPeer();
  const std::string plainBase = "http://127.0.0.1:" + std::to_string(plain->port());
  // Asks the plain peer, from a session of its own, how many requests it has had, and gives -1 if
  // the reply doesn't parse. Its count carries over between rounds: the refused round must leave
  // 0, the allowed round adds one /echo.
  auto seen = [&] {
    auto recorder = std::make_shared<Recorder>();
    EndableSession session(nullptr, recorder);
    auto task = session->dataTaskWithRequest(URLRequest::withURL(ns::URL::withString(plainBase + "/seen")));
    task->resume();
    EXPECT_TRUE(recorder->waitComplete(task));
    // Ends the probe session before parsing, so its network thread is gone before seen returns.
    session.end(*recorder);
    auto doc = ns::cast<ns::Dictionary>(ns::json::parse(recorder->body(task)));
    return doc ? ns::cast<ns::Number>(doc->objectForKey("requests"))->longLongValue() : -1;
  };
  for (bool allowed : {false, true}) {
    auto config = URLSessionConfiguration::defaultSessionConfiguration();
    config->allowsInsecureRedirects = allowed;
    auto recorder = std::make_shared<Recorder>();
    recorder->onChallenge = [](const ns::Ref<URLAuthenticationChallenge>&) {
      return AuthChallengeDisposition::UseCredential;
    };
    EndableSession session(config, recorder);
    auto r = MutableURLRequest::withURL(ns::URL::withString("https://127.0.0.1:" + std::to_string(tls->port()) +
                                                            "/redirect/302?to=" + plainBase + "/echo"));
    r->setValue(std::string("Bearer secret-token"), "Authorization");
    auto task = session->dataTaskWithRequest(r);
    task->resume();
    ASSERT_TRUE(recorder->waitComplete(task)) << allowed;
    if (!allowed) {
      EXPECT_EQ(recorder->errorCode(task), kURLErrorAppTransportSecurityRequiresSecureConnection);
      // The error text names the cause, not just the code.
      EXPECT_NE(task->error()->localizedDescription().find("insecure"), std::string::npos);
      EXPECT_EQ(seen(), 0) << "nothing reached the plain server";
    } else {
      EXPECT_EQ(recorder->errorCode(task), 0);
      auto echo = ns::cast<ns::Dictionary>(ns::json::parse(recorder->body(task)));
      ASSERT_TRUE(echo);
      // The downgrade is followed, but it crosses origins (another scheme and port), so the
      // Authorization field must not reach the plain server.
      for (const auto& pair : *ns::cast<ns::Array>(echo->objectForKey("headers")))
        EXPECT_NE(ns::cast<ns::Array>(pair)->objectAtIndex(0)->description(), "Authorization")
            << "the token went out in clear";
      EXPECT_EQ(seen(), 1);
    }
    session.end(*recorder);
  }
}

TEST_F(SessionTest, ResponseBodiesStopAtTheSessionMaximum) {
  // The default limit is 64 MiB; this session lowers it to 1 MiB.
  EXPECT_EQ(URLSessionConfiguration::defaultSessionConfiguration()->maximumResponseBodySize, 64LL << 20);
  auto config = URLSessionConfiguration::defaultSessionConfiguration();
  config->maximumResponseBodySize = 1 << 20;
  makeSession(config);
  struct Case {
    const char* what;
    std::string path;
    long error;
    std::size_t atMost;
  } cases[] = {
      {"an endless chunked body", "/endless", kURLErrorDataLengthExceedsMaximum, 1u << 20},
      {"a declared length past the maximum is not read at all", "/endless?length=1048577",
       kURLErrorDataLengthExceedsMaximum, 0},
      {"a body of exactly the maximum", "/big?n=1048576", 0, 1u << 20},
  };
  for (const auto& c : cases) {
    auto task = session->dataTaskWithRequest(request(c.path));
    task->resume();
    ASSERT_TRUE(recorder->waitComplete(task)) << c.what;
    EXPECT_EQ(recorder->errorCode(task), c.error) << c.what;
    EXPECT_LE(recorder->body(task).size(), c.atMost) << c.what;
    // The error text states the limit in bytes.
    if (c.error) EXPECT_NE(task->error()->localizedDescription().find("1048576 bytes"), std::string::npos) << c.what;
    else EXPECT_EQ(recorder->body(task).size(), c.atMost) << c.what;
  }
}

// A delegate queue that falls behind holds the transfer back: the body does not pile up in
// chunks waiting for it, the wait is no idle time, and the whole body arrives once it catches up.
TEST_F(SessionTest, ADelegateThatFallsBehindHoldsTheTransferBack) {
  dispatch::ScopedManualClock clock;
  auto config = URLSessionConfiguration::defaultSessionConfiguration();
  config->timeoutIntervalForRequest = 5;
  makeSession(config);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Every chunk callback blocks the delegate queue until the promise is set. The shared_future
  // lets each copy wait on the same promise, and after set_value each wait returns at once.
  recorder->beforeData = [released] { released.wait(); };
  constexpr long long kBody = 48LL << 20;
  auto task = session->dataTaskWithRequest(request("/big?n=" + std::to_string(kBody)));
  task->resume();
  // Waits up to 400 × 25 ms = 10 s for the first MiB to arrive.
  for (int i = 0; i < 400 && task->countOfBytesReceived() < (1 << 20); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_GE(task->countOfBytesReceived(), 1 << 20) << "the body has started";
  // Time for the whole body to come in over the loopback, were nothing holding it back.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Checks that the session stops reading while its undelivered data waits for the blocked queue.
  EXPECT_LE(task->countOfBytesReceived(), 8LL << 20) << "read no further than a few MiB ahead of the delegate";
  // Advances the clock by 60 s, far past the 5-second request limit, but time spent waiting on the
  // delegate must not count.
  clock.advance(std::chrono::seconds(60));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the network thread look at its timers
  EXPECT_EQ(task->state(), URLSessionTaskState::Running) << "waiting on the delegate is not idle time";
  release.set_value();
  ASSERT_TRUE(recorder->waitComplete(task));
  EXPECT_EQ(recorder->errorCode(task), 0);
  // All 48 MiB arrive once the delegate catches up: holding back lost nothing.
  EXPECT_EQ(static_cast<long long>(recorder->body(task).size()), kBody);
}

TEST_F(SessionTest, IdleTimeOutRunsOnTheProcessClockAndSkipsSuspendedTasks) {
  dispatch::ScopedManualClock clock;
  auto config = URLSessionConfiguration::defaultSessionConfiguration();
  config->timeoutIntervalForRequest = 5;
  makeSession(config);
  auto task = session->dataTaskWithRequest(request("/stall?n=10"));
  task->resume();
  // The /stall path's first 10 bytes arrive, then nothing more comes, so from here on the transfer
  // is idle.
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->bodies[task->taskIdentifier()].size() == 10; }));
  task->suspend();
  // Sixty idle seconds pass while the task is suspended, and they must not count.
  clock.advance(std::chrono::seconds(60));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the network thread look at its timers
  EXPECT_EQ(task->state(), URLSessionTaskState::Suspended) << "a suspended task does not time out";
  task->resume();
  // The idle time counts from resume: 4 s are within the 5-second limit, and one more reaches it
  // exactly and ends the task.
  clock.advance(std::chrono::seconds(4));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(task->state(), URLSessionTaskState::Running) << "four idle seconds are within the limit";
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(recorder->waitComplete(task));
  EXPECT_EQ(recorder->errorCode(task), kURLErrorTimedOut);
}

TEST_F(SessionTest, TotalTimeOutSpansRedirectsAndEndsATrickle) {
  dispatch::ScopedManualClock clock;
  auto config = URLSessionConfiguration::defaultSessionConfiguration();
  config->timeoutIntervalForResource = 60;
  makeSession(config);
  // 50 seconds pass while the delegate decides on the redirect; then the final hop trickles a
  // byte every 200 ms, which keeps the idle time-out (60 s) away.
  recorder->onRedirect = [&clock](const ns::Ref<URLRequest>& next) {
    clock.advance(std::chrono::seconds(50));
    return next;
  };
  auto task = session->dataTaskWithRequest(request("/redirect/302?to=/trickle?n=100000"));
  task->resume();
  // Two bytes of the trickle show that the final hop is running.
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->bodies[task->taskIdentifier()].size() >= 2; }));
  EXPECT_EQ(task->state(), URLSessionTaskState::Running);
  // The clock reaches 50 + 10 = 60 s total, the resource limit, even though the trickle keeps each
  // idle gap short.
  clock.advance(std::chrono::seconds(10));
  ASSERT_TRUE(recorder->waitComplete(task));
  EXPECT_EQ(recorder->errorCode(task), kURLErrorTimedOut);
}

TEST_F(SessionTest, SuspendedTransferResumesAndCancelReportsCancelled) {
  makeSession();
  auto task = session->dataTaskWithRequest(request("/drip?n=200000&chunks=20&delay=10"));
  task->resume();
  ASSERT_TRUE(recorder->waitFor([&] { return !recorder->bodies[task->taskIdentifier()].empty(); }));
  task->suspend();
  // Suspending twice needs only one resume: suspends are not counted.
  task->suspend();
  EXPECT_EQ(task->state(), URLSessionTaskState::Suspended);
  task->resume();
  ASSERT_TRUE(recorder->waitComplete(task));
  EXPECT_EQ(recorder->errorCode(task), 0);
  // After suspend and resume, the drip's 200000 bytes arrive in full.
  EXPECT_EQ(recorder->body(task).size(), 200000u);

  auto slow = session->dataTaskWithRequest(request("/stall?n=1"));
  slow->resume();
  // A cancel straight after resume, before any data, still completes the task, with Cancelled.
  slow->cancel();
  ASSERT_TRUE(recorder->waitComplete(slow));
  EXPECT_EQ(recorder->errorCode(slow), kURLErrorCancelled);
}

TEST_F(SessionTest, ThrottledStreamPausesTheUploadWithoutSleeping) {
  dispatch::ScopedManualClock clock;
  makeSession();
  // A stream that holds its second half back until a moment on the process clock.
  class HeldBack : public InputStream {
   public:
    void open() override { status_ = StreamStatus::Open; }
    // Returning 0 while the status stays Open means "nothing yet"; only AtEnd marks the end of the
    // body.
    long read(std::uint8_t* b, std::size_t n) override {
      if (sent_ == 8) {
        status_ = StreamStatus::AtEnd;
        return 0;
      }
      if (sent_ == 4 && dispatch::now() < release) return 0;
      std::size_t k = std::min<std::size_t>(n, 4);
      std::memset(b, 'h', k);
      sent_ += static_cast<int>(k);
      return static_cast<long>(k);
    }
    bool hasBytesAvailable() const override { return status_ == StreamStatus::Open; }
    StreamStatus streamStatus() const override { return status_; }
    std::optional<std::chrono::steady_clock::time_point> availableAt() const override { return release; }
    // Starts one hour ahead of the clock as it stands when the stream is made; the test advances
    // the manual clock by that hour.
    std::chrono::steady_clock::time_point release = dispatch::now() + std::chrono::hours(1);

   private:
    int sent_ = 0;
    StreamStatus status_ = StreamStatus::NotOpen;
  };
  auto r = request("/upload", "POST");
  r->setHTTPBodyStream(std::make_shared<HeldBack>());
  r->setValue(std::string("8"), "Content-Length");
  auto task = session->uploadTaskWithStreamedRequest(r);
  task->resume();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(task->state(), URLSessionTaskState::Running) << "held back, not failed, and no idle time-out";
  clock.advance(std::chrono::hours(1));
  ASSERT_TRUE(recorder->waitComplete(task));
  EXPECT_EQ(recorder->errorCode(task), 0);
  // The upload peer reports the bytes it received, and all 8 must have come through.
  EXPECT_NE(recorder->body(task).find("\"received\": 8"), std::string::npos) << recorder->body(task);
}

TEST_F(SessionTest, InvalidHeaderFieldsNeverReachTheWire) {
  makeSession();
  auto r = request("/echo");
  // setValue rejects a value holding CR LF and stores nothing, so neither X-A nor the field after
  // the break appears.
  EXPECT_FALSE(r->setValue(std::string("a\r\nX-Injected: 1"), "X-A"));
  // The method is rejected too, and the request keeps the GET it had.
  EXPECT_FALSE(r->setHTTPMethod("GET /evil HTTP/1.1\r\n"));
  auto task = session->dataTaskWithRequest(r);
  task->resume();
  ASSERT_TRUE(recorder->waitComplete(task));
  EXPECT_EQ(header(echoOf(task), "X-Injected"), "<absent>");
  EXPECT_EQ(header(echoOf(task), "X-A"), "<absent>");
}

TEST_F(SessionTest, NoRequestAsksTheServerToContinue) {
  makeSession();
  struct Case {
    const char* method;
    std::size_t bodySize;  // 0: no body
  };
  // Bodyless requests and a 2 MiB PUT alike must go out without an Expect header.
  for (const Case& c : {Case{"GET", 0}, Case{"POST", 0}, Case{"DELETE", 0}, Case{"PUT", 2u << 20}}) {
    auto r = request("/echo", c.method);
    if (c.bodySize) r->setHTTPBody(ns::Data::fromString(std::string(c.bodySize, 'e')));
    auto task = session->dataTaskWithRequest(r);
    task->resume();
    ASSERT_TRUE(recorder->waitComplete(task)) << c.method;
    auto echo = echoOf(task);
    ASSERT_TRUE(echo) << c.method;
    EXPECT_EQ(echo->objectForKey("method")->description(), c.method);
    EXPECT_EQ(header(echo, "Expect"), "<absent>") << c.method;
    EXPECT_EQ(echo->objectForKey("body")->description().size(), 2 * c.bodySize) << c.method;
  }
}

TEST(DownloadResume, RangeAndIfRangeAgainstNginx) {
  nctest::Nginx nginx("4m");
  // Fills 8 MiB with bytes that vary by position, so a range resumed at the wrong offset shows up
  // as a mismatch.
  std::string original(8 << 20, '\0');
  for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>((i * 2654435761u) >> 13);
  nctest::writeFile(nginx.root() + "/file.bin", original);

  // Adds a progress counter: written holds the latest total the download reports, and the counter
  // notifies waiters.
  struct Progress : Recorder {
    std::atomic<long long> written{0};
    void downloadTaskDidWriteData(URLSession&, const ns::Ref<URLSessionDownloadTask>&, long long, long long total,
                                  long long) override {
      written = total;
      cv.notify_all();
    }
  };
  auto recorder = std::make_shared<Progress>();
  EndableSession session(nullptr, recorder);
  // Starts a download, lets more than 1 MiB be written, then cancels while asking for resume data.
  // It blocks until that data comes, checks that the task completed as Cancelled and returns the
  // data.
  auto cancelPartWay = [&](const std::string& url) {
    auto task = session->downloadTaskWithRequest(URLRequest::withURL(ns::URL::withString(url)));
    recorder->written = 0;
    task->resume();
    EXPECT_TRUE(recorder->waitFor([&] { return recorder->written.load() > (1 << 20); }));
    std::promise<ns::Ref<ns::Data>> resume;
    task->cancelByProducingResumeData([&](ns::Ref<ns::Data> d) { resume.set_value(d); });
    auto data = resume.get_future().get();
    EXPECT_TRUE(recorder->waitComplete(task));
    EXPECT_EQ(recorder->errorCode(task), kURLErrorCancelled);
    return data;
  };

  // Resumed with Range: the server sends the rest (206) and the file comes out whole.
  auto resumeData = cancelPartWay(nginx.url("/slow/file.bin"));
  ASSERT_TRUE(resumeData);
  auto resumed = session->downloadTaskWithResumeData(resumeData);
  ASSERT_TRUE(resumed);
  resumed->resume();
  ASSERT_TRUE(recorder->waitComplete(resumed));
  EXPECT_EQ(recorder->errorCode(resumed), 0);
  {
    std::lock_guard l(recorder->mutex);
    EXPECT_EQ(recorder->downloads[resumed->taskIdentifier()], original);
    auto it = std::find_if(recorder->events.begin(), recorder->events.end(),
                           [](const std::string& e) { return e.rfind("resumed at ", 0) == 0; });
    ASSERT_NE(it, recorder->events.end());
    // A true resume starts past 0; "resumed at 0" would mean the whole file was fetched again.
    EXPECT_NE(*it, "resumed at 0 of " + std::to_string(original.size()));
    // Clears the events so the next search for "resumed at 0" only sees the restart below.
    recorder->events.clear();
  }

  // The file changed meanwhile: If-Range fails, the server sends everything again (200).
  auto staleData = cancelPartWay(nginx.url("/slow/file.bin"));
  ASSERT_TRUE(staleData);
  std::string changed = original;
  // Flipping one bit changes the file's contents between cancel and resume.
  changed[0] ^= 1;
  nctest::writeFile(nginx.root() + "/file.bin", changed);
  auto restarted = session->downloadTaskWithResumeData(staleData);
  restarted->resume();
  ASSERT_TRUE(recorder->waitComplete(restarted));
  {
    std::lock_guard l(recorder->mutex);
    EXPECT_EQ(recorder->downloads[restarted->taskIdentifier()], changed);
    // The restart shows up as a resume at offset 0 over the full length.
    EXPECT_NE(std::find(recorder->events.begin(), recorder->events.end(),
                        "resumed at 0 of " + std::to_string(changed.size())),
              recorder->events.end());
  }

  // A large file unthrottled.
  std::string large(64 << 20, 'L');
  nctest::writeFile(nginx.root() + "/large.bin", large);
  auto big = session->downloadTaskWithRequest(URLRequest::withURL(ns::URL::withString(nginx.url("/large.bin"))));
  big->resume();
  ASSERT_TRUE(recorder->waitComplete(big));
  EXPECT_EQ(recorder->errorCode(big), 0);
  {
    std::lock_guard l(recorder->mutex);
    EXPECT_EQ(recorder->downloads[big->taskIdentifier()].size(), large.size());
  }
  session.end(*recorder);
}

// A trust decision holds only its own transfer: while the delegate withholds its answer, another
// transfer of the same session runs to its end; then the answer (or a cancel, or the 120-second
// limit on the process clock) decides the held one.
TEST(SessionTrust, AWithheldDecisionHoldsOnlyItsOwnTransfer) {
  nctest::TestPKI pki;
  auto tls = nctest::startHttpPeer({"--tls", pki.path("self.pem"), pki.path("self.key")});
  auto plain = nctest::startHttpPeer();
  // Stores the challenge and its completion without answering, so the test decides when, and
  // whether, to answer.
  struct Withholding : Recorder {
    ns::Ref<URLAuthenticationChallenge> challenge;
    ChallengeCompletion answer;
    void didReceiveChallenge(URLSession&, const ns::Ref<URLAuthenticationChallenge>& ch,
                             ChallengeCompletion c) override {
      std::lock_guard l(mutex);
      challenge = ch;
      answer = std::move(c);
      cv.notify_all();
    }
  };
  // NoAnswer relies on the 120-second limit on the process clock.
  enum class Action { Trust, DefaultHandling, Refuse, CancelTask, NoAnswer };
  struct Case {
    const char* what;
    Action action;
    long expectedError;
  } cases[] = {
      {"answer: use the credential", Action::Trust, 0},
      {"answer: the system's handling", Action::DefaultHandling, kURLErrorServerCertificateUntrusted},
      {"answer: cancel the challenge", Action::Refuse, kURLErrorCancelled},
      {"the task is cancelled meanwhile; a late answer counts for nothing", Action::CancelTask, kURLErrorCancelled},
      {"no answer within 120 seconds", Action::NoAnswer, kURLErrorCancelled},
  };
  for (const auto& c : cases) {
    // Each case gets its own manual clock, recorder and session, so no decision or timer carries
    // over between cases.
    dispatch::ScopedManualClock clock;
    auto recorder = std::make_shared<Withholding>();
    EndableSession session(nullptr, recorder);
    auto held = session->dataTaskWithRequest(
        URLRequest::withURL(ns::URL::withString("https://127.0.0.1:" + std::to_string(tls->port()) + "/echo")));
    held->resume();
    // The stored completion shows that the handshake is waiting on the delegate.
    ASSERT_TRUE(recorder->waitFor([&] { return static_cast<bool>(recorder->answer); })) << c.what;

    auto other = session->dataTaskWithRequest(URLRequest::withURL(
        ns::URL::withString("http://127.0.0.1:" + std::to_string(plain->port()) + "/drip?n=30000&chunks=3&delay=1")));
    other->resume();
    // The plain transfer must finish within 10 s while the held one is still waiting for its
    // decision.
    EXPECT_TRUE(recorder->waitFor([&] { return recorder->errors.count(other->taskIdentifier()) > 0; }, 10))
        << c.what << ": the other transfer waited for the decision";
    EXPECT_EQ(recorder->errorCode(other), 0) << c.what;
    EXPECT_EQ(recorder->body(other).size(), 30000u) << c.what;
    EXPECT_EQ(held->state(), URLSessionTaskState::Running) << c.what;

    ChallengeCompletion answer;
    ns::Ref<URLAuthenticationChallenge> challenge;
    {
      std::lock_guard l(recorder->mutex);
      answer = recorder->answer;
      challenge = recorder->challenge;
    }
    EXPECT_EQ(challenge->host, "127.0.0.1");
    switch (c.action) {
      case Action::Trust:
        answer(AuthChallengeDisposition::UseCredential, URLCredential::credentialForTrust(challenge->serverTrust));
        break;
      case Action::DefaultHandling: answer(AuthChallengeDisposition::PerformDefaultHandling, nullptr); break;
      case Action::Refuse: answer(AuthChallengeDisposition::CancelAuthenticationChallenge, nullptr); break;
      case Action::CancelTask:
        held->cancel();
        ASSERT_TRUE(recorder->waitComplete(held)) << c.what;
        // The answer comes after the task has completed, and the completion count checked below
        // must stay at one.
        answer(AuthChallengeDisposition::UseCredential, URLCredential::credentialForTrust(challenge->serverTrust));
        break;
      case Action::NoAnswer: {
        // Advances the clock by 119 s, still under the limit.
        clock.advance(std::chrono::seconds(119));
        // A transfer made after the advance ends only after the network thread has looked at its timers.
        auto probe = session->dataTaskWithRequest(
            URLRequest::withURL(ns::URL::withString("http://127.0.0.1:" + std::to_string(plain->port()) + "/echo")));
        probe->resume();
        ASSERT_TRUE(recorder->waitComplete(probe)) << c.what;
        EXPECT_EQ(held->state(), URLSessionTaskState::Running) << c.what << ": 119 seconds are within the limit";
        // This brings the wait to 120 s, which cancels the held task.
        clock.advance(std::chrono::seconds(1));
        break;
      }
    }
    ASSERT_TRUE(recorder->waitComplete(held)) << c.what;
    EXPECT_EQ(recorder->errorCode(held), c.expectedError) << c.what;
    if (c.expectedError == 0) {
      // A trusted handshake lets the request through, and the echo shows the GET.
      EXPECT_NE(recorder->body(held).find("\"method\": \"GET\""), std::string::npos) << c.what;
    }
    {
      std::lock_guard l(recorder->mutex);
      // Exactly one completion per held task in every case, including a late answer after a
      // cancel.
      EXPECT_EQ(std::count(recorder->events.begin(), recorder->events.end(),
                           "complete " + std::to_string(held->taskIdentifier())),
                1)
          << c.what;
      recorder->answer = nullptr;  // it holds on to the session
    }
    // The local copy is released too, before end waits for the session to go.
    answer = nullptr;
    session.end(*recorder);
  }
}
