/*
 * Integration tests drive the HTTP session manager against a helper HTTP peer process and wait for
 * results by spinning the main loop. The ManagerTest fixture starts a peer and a default manager
 * per test, and in TearDown invalidates the session and waits for the invalid callback. run()
 * starts a request whose success and failure blocks fill an Outcome, and spins the main loop until
 * done is set. The TLS suite starts its certificate-specific peers once for all its tests, and the
 * memory and security-policy tests build what they need themselves. The cases cover base URLs,
 * archiving and copying, response dispositions, cache hooks, serializers, progress and
 * notifications, multipart bodies, downloads, memory ceilings and trust decisions.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "dispatch/dispatch.h"
#include "foundation/json.h"
#include "foundation/notification_center.h"
#include "netclient/http_session_manager.h"
#include "test_support.h"
#include "foundation/scoped_log.h"
#include "testsupport/resident_memory.h"
#include "testsupport/scoped_observer.h"

using namespace netclient;

namespace {

// Spins the main loop until done returns true or the given number of seconds pass, and returns
// what dispatch::runMainLoopUntil reports.
bool runMainUntil(const std::function<bool()>& done, int seconds = 30) {
  return dispatch::runMainLoopUntil(done, std::chrono::seconds(seconds));
}

// A task leaves the manager's table on the session's own queue, which may come just after the
// completion ran on the main queue: look again every few milliseconds for a while.
bool eventually(const std::function<bool()>& condition) {
  // The deadline is checked only after the condition has failed, so a condition that is already
  // true returns at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Each pass runs the main loop for at most 2 ms, so main-queue work keeps going between checks
    // of the condition.
    dispatch::runMainLoopUntil(condition, std::chrono::milliseconds(2));
  }
  return true;
}

// Filled by the blocks from onSuccess and onFailure; task, object and error are written before
// done, and run() waits on done alone.
struct Outcome {
  bool done = false;
  ns::Id object;
  ns::Ref<ns::Error> error;
  ns::Ref<net::URLSessionDataTask> task;
};

// The returned block holds o by reference, so o must stay alive until the manager calls it; the
// tests keep it on their stack while they wait.
VTSuccessBlock onSuccess(Outcome& o) {
  return [&o](const ns::Ref<net::URLSessionDataTask>& t, ns::Id obj) {
    o.task = t;
    o.object = obj;
    o.done = true;
  };
}
VTFailureBlock onFailure(Outcome& o) {
  return [&o](const ns::Ref<net::URLSessionDataTask>& t, ns::Ref<ns::Error> e) {
    o.task = t;
    o.error = e;
    o.done = true;
  };
}

// The echo reply lists its headers as an array of [name, value] pairs, and names are compared
// ignoring case. "<no echo>" means the reply was not a dictionary and "<absent>" that no pair
// matched, so an empty string stays a real header value.
std::string headerOf(const ns::Id& echo, const std::string& name) {
  auto d = ns::cast<ns::Dictionary>(echo);
  if (!d) return "<no echo>";
  for (const auto& pair : *ns::cast<ns::Array>(d->objectForKey("headers"))) {
    auto a = ns::cast<ns::Array>(pair);
    std::string n = a->objectAtIndex(0)->description();
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return a->objectAtIndex(1)->description();
  }
  return "<absent>";
}

class ManagerTest : public ::testing::Test {
 protected:
  // Each test gets a fresh peer on its own port and a fresh manager with the default serializers.
  void SetUp() override {
    peer = nctest::startHttpPeer();
    base = "http://127.0.0.1:" + std::to_string(peer->port());
    manager = VTHTTPSessionManager::manager();
  }
  // The invalid block is installed before the invalidation so its call cannot be missed.
  // Outstanding tasks are then cancelled, and TearDown waits up to 10 seconds, so no session
  // callback of this test is still pending when the fixture's members go away.
  void TearDown() override {
    std::atomic<bool> invalid{false};
    manager->setSessionDidBecomeInvalidBlock([&](net::URLSession&, ns::Ref<ns::Error>) {
      invalid = true;
      // Wakes the main loop so runMainUntil looks at the flag again instead of waiting for other
      // main-loop work.
      dispatch::wakeMainLoop();
    });
    manager->invalidateSessionCancelingTasks(true);
    EXPECT_TRUE(runMainUntil([&] { return invalid.load(); }, 10));
  }
  // start receives the Outcome it must pass to onSuccess and onFailure; a timeout is only reported
  // by EXPECT_TRUE, and the outcome is then returned with done still false.
  Outcome run(const std::function<void(Outcome&)>& start) {
    Outcome o;
    start(o);
    EXPECT_TRUE(runMainUntil([&] { return o.done; }));
    return o;
  }

  std::unique_ptr<nctest::PeerProcess> peer;
  std::string base;
  ns::Ref<VTHTTPSessionManager> manager;
};

}  // namespace

// A default manager has no base URL, an HTTP request serializer and a JSON response serializer.
TEST_F(ManagerTest, DefaultsAndBaseURL) {
  EXPECT_FALSE(manager->baseURL());
  EXPECT_TRUE(ns::cast<VTHTTPRequestSerializer>(manager->requestSerializer()));
  EXPECT_TRUE(std::dynamic_pointer_cast<VTJSONResponseSerializer>(manager->responseSerializer()));
  auto withBase = VTHTTPSessionManager::create(ns::URL::withString(base + "/api"));
  // The stored base URL gains a trailing slash, so "echo" below resolves to /api/echo instead of
  // replacing the last path segment.
  EXPECT_EQ(withBase->baseURL()->absoluteString(), base + "/api/");
  auto o = run([&](Outcome& o) { withBase->GET("echo", nullptr, onSuccess(o), onFailure(o)); });
  ASSERT_FALSE(o.error) << o.error->description();
  EXPECT_EQ(ns::cast<ns::Dictionary>(o.object)->objectForKey("path")->description(), "/api/echo");
  // This second manager is not the fixture's, so TearDown does not invalidate it; that is done
  // here.
  withBase->invalidateSessionCancelingTasks(true);
}

// The slash goes at the end of the path, ahead of any query or fragment; a path already ending in
// a slash is left alone, and a URL with no path gets no slash.
TEST(HTTPSessionManagerBase, TheSlashGoesOnThePathBeforeAQueryOrFragment) {
  const struct {
    const char* given;
    const char* stored;
  } cases[] = {
      {"http://h/api", "http://h/api/"},
      {"http://h/api?x=1", "http://h/api/?x=1"},
      {"http://h/api#top", "http://h/api/#top"},
      {"http://h/api?x=1#top", "http://h/api/?x=1#top"},
      {"http://h/api/?x=1", "http://h/api/?x=1"},
      {"http://h?x=1", "http://h?x=1"},
      {"http://h", "http://h"},
  };
  // One manager is reused, and each setBaseURL replaces the previous base URL.
  auto m = VTHTTPSessionManager::manager();
  for (const auto& c : cases) {
    m->setBaseURL(ns::URL::withString(c.given));
    EXPECT_EQ(m->baseURL()->absoluteString(), c.stored) << c.given;
  }
  m->invalidateSessionCancelingTasks(true);
}

TEST(HTTPSessionManagerBase, DescriptionsAreWhole) {
  // A 300-character path that must appear in full in the description.
  const std::string longBase = "http://127.0.0.1:9/" + std::string(300, 'p') + "/";
  auto m = VTHTTPSessionManager::create(ns::URL::withString(longBase));
  const std::string text = m->description();
  // rfind with position 0 can only match at the start, so a result of 0 means the text begins with
  // the class name, the task description, the whole base URL and the session.
  EXPECT_EQ(text.rfind("<VTHTTPSessionManager: " + m->taskDescriptionForSessionTasks() + ", baseURL: " + longBase +
                           ", session: ",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find(", operationQueue: "), std::string::npos) << text;
  EXPECT_EQ(text.back(), '>') << text;
  m->invalidateSessionCancelingTasks(true);
}

// The original is configured on every archived part: a session timeout and extra headers (one of
// them empty), a JSON request serializer with sorted keys, an HTTP response serializer limited to
// application/json, and public-key pinning.
TEST_F(ManagerTest, ArchivedManagerComesBackWorking) {
  auto configuration = net::URLSessionConfiguration::defaultSessionConfiguration();
  configuration->timeoutIntervalForRequest = 12;
  configuration->HTTPAdditionalHeaders = {{"X-Session", "s1"}, {"X-Empty", ""}};
  auto original = VTHTTPSessionManager::create(ns::URL::withString(base + "/api"), configuration);
  auto request = VTJSONRequestSerializer::serializerWithWritingOptions(ns::json::SortedKeys);
  request->setValueForHTTPHeaderField(std::string("r1"), "X-Request");
  original->setRequestSerializer(request);
  auto response = VTHTTPResponseSerializer::serializer();
  response->setAcceptableContentTypes(VTHTTPResponseSerializer::ContentTypes{"application/json"});
  original->setResponseSerializer(response);
  auto policy = VTSecurityPolicy::policyWithPinningMode(VTSSLPinningModePublicKey);
  original->setSecurityPolicy(policy);

  // Allowing the base class admits the subclass that was archived, and nothing else.
  auto back = nctest::archiveRoundTrip<VTHTTPSessionManager>(original, VTURLSessionManager::classObject());
  ASSERT_TRUE(back);
  // The unarchived manager is a separate object, and it is invalidated on its own at the end.
  EXPECT_NE(back.get(), original.get());
  EXPECT_EQ(back->baseURL()->absoluteString(), base + "/api/");
  // The session configuration comes back with its timeout and both extra headers.
  EXPECT_EQ(back->sessionConfiguration()->timeoutIntervalForRequest, 12);
  EXPECT_EQ(back->sessionConfiguration()->HTTPAdditionalHeaders, configuration->HTTPAdditionalHeaders);
  auto backRequest = ns::cast<VTJSONRequestSerializer>(back->requestSerializer());
  ASSERT_TRUE(backRequest);
  EXPECT_EQ(backRequest->writingOptions(), ns::json::SortedKeys);
  // The response serializer comes back as the plain HTTP class, not as the JSON one, with the same
  // accepted types.
  auto backResponse = ns::cast<VTHTTPResponseSerializer>(back->HTTPResponseSerializer());
  ASSERT_TRUE(backResponse);
  EXPECT_FALSE(ns::cast<VTJSONResponseSerializer>(backResponse));
  EXPECT_EQ(backResponse->acceptableContentTypes(), response->acceptableContentTypes());
  EXPECT_EQ(back->securityPolicy()->SSLPinningMode(), VTSSLPinningModePublicKey);
  ns::Ref<ns::Error> refused;
  // Allowing only the security policy class does not admit a manager at the root, so unarchiving
  // returns nothing and fills refused.
  auto data = ns::archivedDataWithRootObject(original);
  ASSERT_TRUE(data);
  EXPECT_FALSE(ns::unarchivedObjectOfClasses({&VTSecurityPolicy::classObject()}, *data, &refused));
  EXPECT_TRUE(refused);

  // The copy sends what the original would: relative path, headers of both kinds, JSON body.
  auto o = run([&](Outcome& o) {
    back->POST("echo", ns::Dictionary::create({{"b", ns::num(2)}}), onSuccess(o), onFailure(o));
  });
  ASSERT_FALSE(o.error) << o.error->description();
  auto echo = ns::cast<ns::Data>(o.object);
  ASSERT_TRUE(echo) << "the archived serializer hands back the bytes";
  // The HTTP response serializer hands back raw bytes, so the echo is parsed as JSON here.
  auto doc = ns::cast<ns::Dictionary>(
      ns::json::parse(std::string_view(reinterpret_cast<const char*>(echo->bytes().data()), echo->length())));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->objectForKey("path")->description(), "/api/echo");
  EXPECT_EQ(headerOf(doc, "X-Request"), "r1");
  EXPECT_EQ(headerOf(doc, "X-Session"), "s1");
  // The configuration's header with an empty value is still sent, and it arrives empty.
  EXPECT_EQ(headerOf(doc, "X-Empty"), "");
  EXPECT_EQ(doc->objectForKey("body")->description(), "7b2262223a327d");  // {"b":2}
  back->invalidateSessionCancelingTasks(true);
  original->invalidateSessionCancelingTasks(true);

  // The plain URL session manager archives its configuration alone.
  auto plain = VTURLSessionManager::create(configuration);
  auto plainBack = nctest::archiveRoundTrip<VTURLSessionManager>(plain, VTURLSessionManager::classObject());
  ASSERT_TRUE(plainBack);
  // Archived through the base class, it does not come back as an HTTP manager.
  EXPECT_FALSE(ns::cast<VTHTTPSessionManager>(plainBack));
  EXPECT_EQ(plainBack->sessionConfiguration()->timeoutIntervalForRequest, 12);
  plain->invalidateSessionCancelingTasks(true);
  plainBack->invalidateSessionCancelingTasks(true);
}

// The manager starts with the shared reachability manager, takes another one as given, and does
// not start it.
TEST_F(ManagerTest, ReachabilityManagerIsTheSharedOneAndIsOnlyHeld) {
  EXPECT_EQ(manager->reachabilityManager(), VTNetworkReachabilityManager::sharedManager());
  auto own = VTNetworkReachabilityManager::manager();
  manager->setReachabilityManager(own);
  EXPECT_EQ(manager->reachabilityManager(), own);
  EXPECT_EQ(own->networkReachabilityStatus(), VTNetworkReachabilityStatusUnknown) << "never started by the manager";
}

// The response disposition decides what becomes of a data task's body: delivered, cancelled, or
// carried on by a download task that receives the same transfer.
TEST_F(ManagerTest, ResponseDispositionAllowsCancelsOrTurnsIntoADownload) {
  testsupport::TempFolder dir;
  struct Case {
    net::ResponseDisposition disposition;
    const char* what;
  } cases[] = {{net::ResponseDisposition::Allow, "allow"},
               {net::ResponseDisposition::Cancel, "cancel"},
               {net::ResponseDisposition::BecomeDownload, "download"}};
  const std::string body(100000, 'd');  // what /drip sends
  // The same manager serves all three cases, and every block below is installed anew for each
  // case, replacing the previous case's block.
  for (const auto& c : cases) {
    // asked is atomic because the response block writes it while the test reads it; the captured
    // tasks are read only after run() has returned.
    std::atomic<int> asked{0};
    // Returns the case's disposition for the one response the request gets.
    manager->setDataTaskDidReceiveResponseBlock([&](net::URLSession&, const auto&, const auto&) {
      ++asked;
      return c.disposition;
    });
    ns::Ref<net::URLSessionDataTask> fromTask;
    ns::Ref<net::URLSessionDownloadTask> toTask;
    std::vector<ns::Ref<net::URLSessionTask>> downloadsDuring;
    // Runs only for BecomeDownload; downloadTasks() is read inside it to see which tasks the
    // manager tracks at the moment of the switch.
    manager->setDataTaskDidBecomeDownloadTaskBlock([&](net::URLSession&, const auto& from, const auto& to) {
      fromTask = from;
      toTask = to;
      downloadsDuring = manager->downloadTasks();
    });
    // Each case has its own file in the temporary folder, so a case cannot find another's output.
    const std::string destination = dir.file(std::string(c.what) + ".bin");
    manager->setDownloadTaskDidFinishDownloadingBlock([&](net::URLSession&, const auto&, const auto&) {
      return ns::URL::fileURLWithPath(destination);
    });
    // With the HTTP serializer, Allow delivers the raw bytes, whose length is checked against
    // body.
    manager->setResponseSerializer(VTHTTPResponseSerializer::serializer());
    auto o = run([&](Outcome& o) {
      manager->GET(base + "/drip?n=" + std::to_string(body.size()) + "&chunks=4&delay=5", nullptr, onSuccess(o),
                   onFailure(o));
    });
    EXPECT_EQ(asked.load(), 1) << c.what;
    switch (c.disposition) {
      case net::ResponseDisposition::Allow: {
        ASSERT_FALSE(o.error) << o.error->description();
        auto bytes = ns::cast<ns::Data>(o.object);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->length(), body.size());
        EXPECT_FALSE(toTask);
        break;
      }
      case net::ResponseDisposition::Cancel:
        ASSERT_TRUE(o.error);
        // Cancel ends the task through the failure block with the cancelled code.
        EXPECT_EQ(o.error->code(), net::kURLErrorCancelled);
        break;
      case net::ResponseDisposition::BecomeDownload: {
        ASSERT_TRUE(toTask);
        ASSERT_FALSE(o.error) << o.error->description();
        EXPECT_EQ(fromTask, o.task) << "the caller's task is the data task";
        EXPECT_NE(toTask->taskIdentifier(), fromTask->taskIdentifier());
        // Both the data task and the download it became end in the Completed state.
        EXPECT_EQ(fromTask->state(), net::URLSessionTaskState::Completed);
        EXPECT_EQ(toTask->state(), net::URLSessionTaskState::Completed);
        // The new download task carries the manager's task description, like the tasks the manager
        // creates itself.
        EXPECT_EQ(toTask->taskDescription(), manager->taskDescriptionForSessionTasks());
        ASSERT_EQ(downloadsDuring.size(), 1u) << "the task delegate moved to the download task";
        EXPECT_EQ(downloadsDuring[0], toTask);
        auto url = ns::cast<ns::URL>(o.object);
        ASSERT_TRUE(url) << "the reply is the file the download went to";
        // The success object is the file URL returned by the finishing block, and the file holds
        // the whole body, all 'd' bytes.
        EXPECT_EQ(url->path(), destination);
        std::ifstream in(destination, std::ios::binary);
        std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(got.size(), body.size());
        EXPECT_EQ(got.find_first_not_of('d'), std::string::npos);
        break;
      }
    }
  }
  // All three tasks, the download included, must leave the manager's table in the end.
  EXPECT_TRUE(eventually([&] { return manager->tasks().empty(); }));
}

TEST_F(ManagerTest, RepliesAreOfferedToTheCacheThroughTheHook) {
  // A cache of 1 << 20 bytes, 1 MiB, set on this manager's configuration.
  auto cache = std::make_shared<net::URLCache>(1 << 20);
  auto configuration = net::URLSessionConfiguration::defaultSessionConfiguration();
  configuration->URLCache = cache;
  // This manager has no base URL, so full URLs are passed; it is invalidated at the end since the
  // fixture handles only its own manager.
  auto m = VTHTTPSessionManager::create(nullptr, configuration);
  // Returns a request for the same URL so that bodyOf can look up what the cache stored for it.
  auto get = [&](const std::string& path) {
    auto o = run([&](Outcome& o) { m->GET(base + path, nullptr, onSuccess(o), onFailure(o)); });
    EXPECT_FALSE(o.error) << path;
    return net::URLRequest::withURL(ns::URL::withString(base + path));
  };
  auto bodyOf = [&](const ns::Ref<net::URLRequest>& r) {
    auto cached = cache->cachedResponseForRequest(*r);
    return cached ? std::string(cached->data()->bytes().begin(), cached->data()->bytes().end()) : std::string("<none>");
  };
  // No hook: the proposed reply is stored as received.
  auto plain = get("/status/200?type=application/json&body=%7B%22n%22:1%7D");
  EXPECT_EQ(bodyOf(plain), R"({"n":1})");
  // The hook may replace what is stored, or store nothing; error statuses are never offered.
  int offered = 0;
  m->setDataTaskWillCacheResponseBlock(
      [&](net::URLSession&, const auto&,
          const ns::Ref<net::CachedURLResponse>& proposed) -> ns::Ref<net::CachedURLResponse> {
        ++offered;
        auto text = std::string(proposed->data()->bytes().begin(), proposed->data()->bytes().end());
        // Returning null stores nothing for this reply.
        if (text.find("skip") != std::string::npos) return nullptr;
        // Keeps the proposed response's metadata but stores "replaced" as its body.
        return net::CachedURLResponse::create(proposed->response(), ns::Data::fromString("replaced"));
      });
  auto replaced = get("/status/200?type=application/json&body=%7B%22n%22:2%7D");
  auto skipped = get("/status/200?type=application/json&body=%5B%22skip%22%5D");
  Outcome missing = run([&](Outcome& o) {
    m->GET(base + "/status/404?type=application/json&body=%7B%7D", nullptr, onSuccess(o), onFailure(o));
  });
  // The 404 fails, and the count below shows it was never offered to the hook.
  EXPECT_TRUE(missing.error);
  // A reply larger than the whole cache is not even kept for it, so never offered.
  run([&](Outcome& o) { m->GET(base + "/big?n=2097152", nullptr, onSuccess(o), onFailure(o)); });
  // 2097152 bytes is 2 MiB, twice the 1 MiB cache, so only the replaced and skipped replies
  // reached the hook.
  EXPECT_EQ(offered, 2);
  EXPECT_EQ(bodyOf(replaced), "replaced");
  EXPECT_EQ(bodyOf(skipped), "<none>");
  EXPECT_EQ(
      bodyOf(net::URLRequest::withURL(ns::URL::withString(base + "/status/404?type=application/json&body=%7B%7D"))),
      "<none>");
  m->invalidateSessionCancelingTasks(true);
}

// The JSON request serializer sends the dictionary as the body with Content-Type application/json,
// and the default User-Agent names Linux.
TEST_F(ManagerTest, RequestsAndRepliesThroughTheSerializers) {
  manager->setRequestSerializer(VTJSONRequestSerializer::serializer());
  auto o = run([&](Outcome& o) {
    manager->POST(base + "/echo", ns::Dictionary::create({{"a", ns::num(1)}}), onSuccess(o), onFailure(o));
  });
  ASSERT_FALSE(o.error);
  auto echo = ns::cast<ns::Dictionary>(o.object);
  EXPECT_EQ(echo->objectForKey("body")->description(), "7b2261223a317d");  // {"a":1}
  EXPECT_EQ(headerOf(echo, "Content-Type"), "application/json");
  EXPECT_NE(headerOf(echo, "User-Agent").find("Linux"), std::string::npos);
  // By the time the success block runs, the task is already in the Completed state.
  EXPECT_EQ(o.task->state(), net::URLSessionTaskState::Completed);

  auto get = run([&](Outcome& o) {
    // GET parameters go into the query, with the space percent-encoded as %20.
    manager->GET(base + "/echo", ns::Dictionary::create({{"q", ns::str("a b")}}), onSuccess(o), onFailure(o));
  });
  EXPECT_EQ(ns::cast<ns::Dictionary>(get.object)->objectForKey("query")->description(), "q=a%20b");

  // One row per reply shape: failure says whether the failure block ran, code is checked only
  // then, and object says whether the outcome carried an object.
  struct Case {
    std::string path;
    bool failure;
    long code;
    bool object;
  } cases[] = {
      {"/status/200?type=application/json&body=%7B%22k%22:1%7D", false, 0, true},
      {"/status/404?type=application/json&body=%7B%22k%22:1%7D", true, -1011, false},
      {"/status/200?type=text/xml&body=%3Ca/%3E", true, -1016, false},
      {"/nocontent", false, 0, false},
      {"/status/200?type=application/json&body=%7B", true, 3840, false},
  };
  for (const auto& c : cases) {
    auto r = run([&](Outcome& o) { manager->GET(base + c.path, nullptr, onSuccess(o), onFailure(o)); });
    EXPECT_EQ(static_cast<bool>(r.error), c.failure) << c.path;
    if (r.error) {
      EXPECT_EQ(r.error->code(), c.code) << c.path;
    }
    EXPECT_EQ(static_cast<bool>(r.object), c.object) << c.path;
  }

  // The deepest JSON the foundation reads is 512; deeper replies fail instead of recursing.
  auto deep = run([&](Outcome& o) { manager->GET(base + "/deep?depth=100000", nullptr, onSuccess(o), onFailure(o)); });
  ASSERT_TRUE(deep.error);
  EXPECT_EQ(deep.error->code(), 3840);

  // HEAD: success with the task alone.
  bool headDone = false;
  // The HEAD success block receives only the task; both blocks set headDone, so the wait ends
  // either way and only completion is checked.
  manager->HEAD(
      base + "/echo", nullptr, [&](const ns::Ref<net::URLSessionDataTask>&) { headDone = true; },
      [&](const auto&, ns::Ref<ns::Error>) { headDone = true; });
  EXPECT_TRUE(runMainUntil([&] { return headDone; }));
}

// A slow /drip reply is requested with the HTTP serializer, and the manager switches to JSON while
// the delayed chunks are still being sent. A 1000-byte Data object as the result shows the HTTP
// serializer still decoded it.
TEST_F(ManagerTest, SerializerIsCapturedWhenTheTaskIsMade) {
  manager->setResponseSerializer(VTHTTPResponseSerializer::serializer());
  Outcome first;
  manager->GET(base + "/drip?n=1000&chunks=4&delay=100", nullptr, onSuccess(first), onFailure(first));
  // A switch right after the request must not decide how its reply is decoded.
  manager->setResponseSerializer(VTJSONResponseSerializer::serializer());
  ASSERT_TRUE(runMainUntil([&] { return first.done; }));
  ASSERT_FALSE(first.error) << first.error->description();
  auto bytes = ns::cast<ns::Data>(first.object);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->length(), 1000u);
}

TEST_F(ManagerTest, ProgressCompletionNotificationAndTaskLists) {
  std::vector<double> fractions;
  std::atomic<int> completions{0};
  ns::Ref<net::URLSessionDataTask> task;
  // The observer compares against task, which is assigned only when GET returns. The notice is
  // expected on the main thread, and that thread is in this function until runMainUntil spins the
  // loop, so task is set before the observer can run.
  const testsupport::ScopedObserver observer(
      std::string(kVTNetworkingTaskDidCompleteNotification), [&](const ns::Notification& n) {
        if (n.object() != task) return;
        EXPECT_TRUE(dispatch::isMainThread());
        EXPECT_TRUE(n.userInfo()->objectForKey(kVTNetworkingTaskDidCompleteResponseSerializerKey));
        EXPECT_TRUE(n.userInfo()->objectForKey(kVTNetworkingTaskDidCompleteResponseDataKey));
        ++completions;
      });
  manager->setResponseSerializer(VTHTTPResponseSerializer::serializer());
  Outcome o;
  // Guards fractions, which the progress block fills while the test later reads it.
  std::mutex m;
  task = manager->GET(
      base + "/drip?n=100000&chunks=10&delay=20", nullptr,
      [&](const ns::Ref<net::Progress>& p) {
        std::lock_guard l(m);
        fractions.push_back(p->fractionCompleted());
      },
      onSuccess(o), onFailure(o));
  ASSERT_TRUE(task);
  // While running, the task is listed both among all tasks and among the data tasks.
  EXPECT_EQ(manager->tasks().size(), 1u);
  EXPECT_EQ(manager->dataTasks().size(), 1u);
  EXPECT_EQ(task->taskDescription(), manager->taskDescriptionForSessionTasks());
  // Waits for both the success block and the notice, which arrive separately.
  ASSERT_TRUE(runMainUntil([&] { return o.done && completions.load() == 1; }));
  EXPECT_TRUE(eventually([&] { return manager->tasks().empty(); }));
  {
    std::lock_guard l(m);
    // At least two progress reports, in nondecreasing order, ending at exactly 1.0.
    ASSERT_GE(fractions.size(), 2u);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
  }
}

// Two managers run tasks while one observer sees every notification; only resume and suspend
// notices are kept, tagged with the task description, which differs between the managers.
TEST_F(ManagerTest, ResumeAndSuspendNotificationsOnlyForOwnTasks) {
  auto other = VTHTTPSessionManager::manager();
  std::vector<std::string> seen;
  testsupport::ScopedObserver observer(std::nullopt, [&](const ns::Notification& n) {
    if (n.name() == kVTNetworkingTaskDidResumeNotification || n.name() == kVTNetworkingTaskDidSuspendNotification)
      seen.push_back(n.name() + " " + ns::cast<net::URLSessionTask>(n.object())->taskDescription());
  });
  auto task = manager->dataTaskWithRequest(net::URLRequest::withURL(ns::URL::withString(base + "/stall?n=1")), nullptr);
  task->resume();
  task->resume();  // already running: no notification
  task->suspend();
  task->suspend();  // already suspended: no notification
  auto theirs = other->dataTaskWithRequest(net::URLRequest::withURL(ns::URL::withString(base + "/stall?n=1")), nullptr);
  theirs->resume();
  // Waits up to 2 seconds for the three expected notices without checking the result; the counts
  // below tell what arrived.
  runMainUntil([&] { return seen.size() >= 3; }, 2);
  std::string mine = manager->taskDescriptionForSessionTasks(), others = other->taskDescriptionForSessionTasks();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), std::string(kVTNetworkingTaskDidResumeNotification) + " " + mine), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), std::string(kVTNetworkingTaskDidSuspendNotification) + " " + mine), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), std::string(kVTNetworkingTaskDidResumeNotification) + " " + others),
            1);
  // The observer is removed before the cancel and the other manager's invalidation, so their
  // notices cannot reach seen after the checks.
  observer.remove();
  task->cancel();
  other->invalidateSessionCancelingTasks(true);
}

// resume and suspend announce themselves whenever the task was not running (resume) or not
// suspended (suspend): also while it is cancelling and after it has completed.
TEST_F(ManagerTest, ResumeAndSuspendOfACancelledTaskStillAnnounceThemselves) {
  std::vector<std::string> seen;
  auto task = manager->dataTaskWithRequest(net::URLRequest::withURL(ns::URL::withString(base + "/stall?n=1")), nullptr);
  testsupport::ScopedObserver observer(std::nullopt, [&](const ns::Notification& n) {
    if (n.object() != task) return;
    if (n.name() == kVTNSURLSessionTaskDidResumeNotification) seen.push_back("resume");
    if (n.name() == kVTNSURLSessionTaskDidSuspendNotification) seen.push_back("suspend");
  });
  // Traced: resume of a new task announces; after cancel, resume and suspend of the cancelling
  // task both announce; once completed, resume and suspend announce again, giving the five entries
  // expected below.
  task->resume();
  task->cancel();
  task->resume();
  task->suspend();
  // The Completed state is reached on the session's queue, so it is polled.
  EXPECT_TRUE(eventually([&] { return task->state() == net::URLSessionTaskState::Completed; }));
  task->resume();
  task->suspend();
  EXPECT_EQ(seen, (std::vector<std::string>{"resume", "resume", "suspend", "resume", "suspend"}));
  observer.remove();
}

// Where completions run, what the completion notice carries, what a request that cannot be built
// reports, and the total that upload progress reports when the platform does not know it.
TEST_F(ManagerTest, CompletionQueueNoticeFailuresAndUploadTotals) {
  struct Case {
    const char* what;
    std::function<void()> check;
  };
  // The cases share the fixture's manager and run in order; each sets back what it changed (the
  // completion queue, the hooks), so the next case starts from the defaults.
  const Case cases[] = {
      {"the completion runs on the completion queue set, its notice on the main queue",
       [&] {
         // Success and failure both record whether they run on this queue, and either one ends the
         // wait, since only the queue is checked.
         auto queue = std::make_shared<dispatch::SerialQueue>("completion queue of the test");
         manager->setCompletionQueue(queue);
         std::atomic<bool> onQueue{false}, noticeOnMain{false}, done{false};
         ns::Ref<net::URLSessionDataTask> task;
         const testsupport::ScopedObserver observer(std::string(kVTNetworkingTaskDidCompleteNotification),
                                                    [&](const ns::Notification& n) {
                                                      if (n.object() != task) return;
                                                      noticeOnMain = dispatch::isMainThread();
                                                      done = true;
                                                    });
         task = manager->GET(
             base + "/echo", nullptr, [&](const auto&, ns::Id) { onQueue = queue->isCurrent(); },
             [&](const auto&, ns::Ref<ns::Error>) { onQueue = queue->isCurrent(); });
         EXPECT_TRUE(runMainUntil([&] { return done.load(); }));
         EXPECT_TRUE(onQueue.load());
         EXPECT_TRUE(noticeOnMain.load());
         // Clears the completion queue so the later cases complete on the default one.
         manager->setCompletionQueue(nullptr);
       }},
      {"a transport error: the notice carries the error and no reply",
       [&] {
         ns::Ref<net::URLSessionDataTask> task;
         ns::Ref<ns::Dictionary> info;
         const testsupport::ScopedObserver observer(std::string(kVTNetworkingTaskDidCompleteNotification),
                                                    [&](const ns::Notification& n) {
                                                      if (n.object() == task) info = n.userInfo();
                                                    });
         Outcome o;
         // Cancelling right after the task is made ends it with a transport error instead of a
         // reply.
         task = manager->GET(base + "/stall?n=1", nullptr, onSuccess(o), onFailure(o));
         task->cancel();
         ASSERT_TRUE(runMainUntil([&] { return o.done && info; }));
         ASSERT_TRUE(o.error);
         auto error = ns::cast<ns::Error>(info->objectForKey(kVTNetworkingTaskDidCompleteErrorKey));
         ASSERT_TRUE(error);
         EXPECT_EQ(error->code(), net::kURLErrorCancelled);
         // A failed transfer leaves no serialized response in the notice.
         EXPECT_FALSE(info->objectForKey(kVTNetworkingTaskDidCompleteSerializedResponseKey));
         // The finished tasks leave the manager's table on the session's queue.
         EXPECT_TRUE(eventually([&] { return manager->tasks().empty(); }));
       }},
      {"a request that cannot be serialized: failure with no task, nothing sent",
       [&] {
         int failures = 0;
         Outcome o;
         // An array as GET parameters cannot be serialized by the default request serializer. The
         // failure block must run exactly once, with a null task, and the manager must hold no
         // task.
         auto task = manager->GET(base + "/echo", ns::Array::create({ns::num(1)}), onSuccess(o),
                                  [&](const ns::Ref<net::URLSessionDataTask>& t, ns::Ref<ns::Error> e) {
                                    ++failures;
                                    onFailure(o)(t, e);
                                  });
         EXPECT_FALSE(task);
         EXPECT_TRUE(runMainUntil([&] { return o.done; }));
         EXPECT_EQ(failures, 1);
         EXPECT_FALSE(o.task);
         ASSERT_TRUE(o.error);
         EXPECT_EQ(o.error->domain(), kVTURLRequestSerializationErrorDomain);
         EXPECT_TRUE(manager->tasks().empty());
       }},
      {"an upload the platform cannot size reports the original request's Content-Length",
       [&] {
         // The first leg is sized by its Content-Length. The redirect drops that header and the
         // second leg's body is longer, sent chunked: the platform reports its total as unknown.
         auto request = net::MutableURLRequest::withURL(ns::URL::withString(base + "/redirect/307?to=/upload"));
         request->setHTTPMethod("POST");
         request->setHTTPBodyStream(net::InputStream::withData(ns::Data::fromString(std::string(1000, 'a'))));
         // The first leg sends exactly 1000 bytes, so its Content-Length is set by hand.
         request->setValue(std::string("1000"), "Content-Length");
         // Removing Content-Length from the redirected request leaves the second leg with no
         // declared size.
         manager->setTaskWillPerformHTTPRedirectionBlock([](net::URLSession&, const auto&, const auto&,
                                                            const ns::Ref<net::URLRequest>& proposed) {
           auto next = proposed->mutableRequest();
           next->setValue(std::nullopt, "Content-Length");
           return ns::Ref<net::URLRequest>(next);
         });
         // The redirected request gets a fresh stream of 3000 'b' bytes, longer than the 1000
         // declared at first.
         manager->setTaskNeedNewBodyStreamBlock([](net::URLSession&, const auto&) {
           return net::InputStream::withData(ns::Data::fromString(std::string(3000, 'b')));
         });
         std::mutex m;
         std::vector<std::pair<long long, long long>> reports;  // (total sent, total expected)
         manager->setTaskDidSendBodyDataBlock([&](net::URLSession&, const auto&, long long, long long sent,
                                                  long long expected) {
           std::lock_guard l(m);
           reports.emplace_back(sent, expected);
         });
         Outcome o;
         auto task = manager->uploadTaskWithStreamedRequest(request, nullptr,
                                                            [&o](ns::Ref<net::URLResponse>, ns::Id object, auto e) {
                                                              o.object = object;
                                                              o.error = e;
                                                              o.done = true;
                                                            });
         task->resume();
         ASSERT_TRUE(runMainUntil([&] { return o.done; }));
         // The hooks are cleared before the assertions, so an early ASSERT return cannot leave
         // them installed on the manager.
         manager->setTaskWillPerformHTTPRedirectionBlock(nullptr);
         manager->setTaskNeedNewBodyStreamBlock(nullptr);
         manager->setTaskDidSendBodyDataBlock(nullptr);
         ASSERT_FALSE(o.error) << o.error->description();
         auto reply = ns::cast<ns::Dictionary>(o.object);
         ASSERT_TRUE(reply);
         // The peer received the 3000-byte second body.
         EXPECT_EQ(reply->objectForKey("received")->description(), "3000");
         std::lock_guard l(m);
         ASSERT_FALSE(reports.empty());
         EXPECT_GT(reports.back().first, 1000) << "the second leg reported its progress";
         // Every report, including those of the 3000-byte leg, gives 1000 as the expected total.
         for (const auto& [sent, expected] : reports) EXPECT_EQ(expected, 1000) << "after " << sent << " bytes";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.check();
  }
}

// A manager whose request serializer was taken away builds no request: every call fails through
// its failure callback with no task, and a copy of it has no serializer either.
TEST_F(ManagerTest, WithoutARequestSerializerEveryRequestFails) {
  manager->setRequestSerializer(nullptr);
  // The copy is made after the serializer was removed, so it starts without one too.
  auto copied = ns::cast<VTHTTPSessionManager>(manager->copy());
  ASSERT_TRUE(copied);
  EXPECT_FALSE(copied->requestSerializer());
  using Call = std::function<ns::Ref<net::URLSessionDataTask>(VTHTTPSessionManager&, Outcome&)>;
  const std::string url = base + "/echo";
  // One entry per request method, the multipart POST with an empty form block. HEAD's success
  // block only sets done, so a wrongful success would show as a missing error.
  const std::pair<const char*, Call> calls[] = {
      {"GET", [&](auto& m, auto& o) { return m.GET(url, nullptr, onSuccess(o), onFailure(o)); }},
      {"HEAD",
       [&](auto& m, auto& o) {
         return m.HEAD(
             url, nullptr, [&o](const auto&) { o.done = true; }, onFailure(o));
       }},
      {"POST", [&](auto& m, auto& o) { return m.POST(url, nullptr, onSuccess(o), onFailure(o)); }},
      {"multipart POST",
       [&](auto& m, auto& o) {
         return m.POST(
             url, nullptr, [](VTMultipartFormData&) {}, onSuccess(o), onFailure(o));
       }},
      {"PUT", [&](auto& m, auto& o) { return m.PUT(url, nullptr, onSuccess(o), onFailure(o)); }},
      {"PATCH", [&](auto& m, auto& o) { return m.PATCH(url, nullptr, onSuccess(o), onFailure(o)); }},
      {"DELETE", [&](auto& m, auto& o) { return m.DELETE(url, nullptr, onSuccess(o), onFailure(o)); }},
  };
  // Both the manager and its copy must fail every call: no task returned, the failure block run
  // with a null task and a request-serialization error, and nothing left in the table.
  for (const auto& m : {manager, copied}) {
    for (const auto& [what, call] : calls) {
      SCOPED_TRACE(what);
      Outcome o;
      EXPECT_FALSE(call(*m, o));
      ASSERT_TRUE(runMainUntil([&] { return o.done; }));
      EXPECT_FALSE(o.task);
      ASSERT_TRUE(o.error);
      EXPECT_EQ(o.error->domain(), kVTURLRequestSerializationErrorDomain);
    }
    EXPECT_TRUE(m->tasks().empty());
  }
  // The copy is not the fixture's manager, so it is invalidated here.
  copied->invalidateSessionCancelingTasks(true);
  // The peer heard none of them.
  auto seen = run([&](Outcome& o) {
    manager->setRequestSerializer(VTHTTPRequestSerializer::serializer());
    manager->GET(base + "/seen", nullptr, onSuccess(o), onFailure(o));
  });
  ASSERT_TRUE(ns::cast<ns::Dictionary>(seen.object));
  EXPECT_EQ(ns::cast<ns::Dictionary>(seen.object)->objectForKey("requests")->description(), "0");
}

TEST_F(ManagerTest, MultipartUploadIsParsedBackByPython) {
  testsupport::TempFolder dir;
  std::string file(300000, '\0');
  // i * 31 + 7 wraps modulo 256 when cast to char, and since 31 is odd every byte value appears in
  // each run of 256 bytes, NUL, CR and LF among them.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 31 + 7);
  nctest::writeFile(dir.file("voice.wav"), file);
  std::vector<double> sent;
  auto o = run([&](Outcome& o) {
    manager->POST(
        base + "/multipart", ns::Dictionary::create({{"lang", ns::str("vi")}, {"n", ns::num(3)}}),
        [&](VTMultipartFormData& form) {
          ns::Ref<ns::Error> e;
          EXPECT_TRUE(form.appendPartWithFileURL(ns::URL::fileURLWithPath(dir.file("voice.wav")), "audio", &e));
          // The quote, CR and LF in the filename are expected back percent-encoded as %22 and
          // %0D%0A instead of reaching the part's header raw.
          form.appendPartWithFileData(ns::Data::fromString("{}"), "meta", "m\"e\r\nta.json", "application/json");
        },
        [&](const ns::Ref<net::Progress>& p) { sent.push_back(static_cast<double>(p->completedUnitCount())); },
        onSuccess(o), onFailure(o));
  });
  ASSERT_FALSE(o.error) << o.error->description();
  auto reply = ns::cast<ns::Dictionary>(o.object);
  ASSERT_TRUE(reply);
  // The declared Content-Length matches the bytes the peer received, and the peer must report no
  // defects.
  EXPECT_EQ(reply->objectForKey("content_length")->description(), reply->objectForKey("received")->description());
  EXPECT_EQ(ns::cast<ns::Array>(reply->objectForKey("defects"))->count(), 0u);
  auto parts = ns::cast<ns::Array>(reply->objectForKey("parts"));
  ASSERT_EQ(parts->count(), 4u);
  auto part = [&](std::size_t i, const char* k) {
    return ns::cast<ns::Dictionary>(parts->objectAtIndex(i))->objectForKey(k)->description();
  };
  EXPECT_EQ(part(0, "name"), "lang");
  EXPECT_EQ(part(1, "name"), "n");
  EXPECT_EQ(part(2, "name"), "audio");
  EXPECT_EQ(part(2, "filename"), "voice.wav");
  EXPECT_EQ(part(2, "size"), "300000");
  EXPECT_EQ(part(3, "filename"), "m%22e%0D%0Ata.json");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(static_cast<long long>(sent.back()), std::stoll(reply->objectForKey("received")->description()));
}

// A MIME type with a line break would add header lines (or a body) of its own to the part: file,
// stream and data parts refuse it, and only the good parts reach the server.
TEST_F(ManagerTest, MultipartMimeTypesWithLineBreaksAreRefused) {
  testsupport::TempFolder dir;
  nctest::writeFile(dir.file("a.txt"), "file");
  // The last type holds an embedded NUL: the explicit length of 12 keeps the "X" after the '\0',
  // where a plain literal would end.
  const std::string injected[] = {"text/plain\r\nX-Injected: 1", "text/plain\n\nsmuggled", "text/plain\rX: 1",
                                  std::string("text/plain\0X", 12)};
  for (const auto& mime : injected) {
    std::vector<bool> appended;
    ns::Ref<ns::Error> fileError;
    auto o = run([&](Outcome& o) {
      manager->POST(
          base + "/multipart", nullptr,
          [&](VTMultipartFormData& form) {
            // The file, stream and data variants each get the bad type, and only the last part,
            // with text/plain, may be appended; only the file variant has an error out-parameter,
            // and it must be set.
            appended.push_back(form.appendPartWithFileURL(ns::URL::fileURLWithPath(dir.file("a.txt")), "f", "a.txt",
                                                          mime, &fileError));
            appended.push_back(form.appendPartWithInputStream(net::InputStream::withData(ns::Data::fromString("strm")),
                                                              "s", "s.bin", 4, mime));
            appended.push_back(form.appendPartWithFileData(ns::Data::fromString("data"), "d", "d.bin", mime));
            appended.push_back(form.appendPartWithFileData(ns::Data::fromString("good"), "g", "g.txt", "text/plain"));
          },
          onSuccess(o), onFailure(o));
    });
    EXPECT_EQ(appended, (std::vector<bool>{false, false, false, true}));
    ASSERT_TRUE(fileError);
    EXPECT_EQ(fileError->domain(), kVTURLRequestSerializationErrorDomain);
    // The request itself still succeeds, carrying just the one good part.
    ASSERT_FALSE(o.error) << o.error->description();
    auto reply = ns::cast<ns::Dictionary>(o.object);
    ASSERT_TRUE(reply);
    EXPECT_EQ(ns::cast<ns::Array>(reply->objectForKey("defects"))->count(), 0u) << reply->description();
    auto parts = ns::cast<ns::Array>(reply->objectForKey("parts"));
    ASSERT_EQ(parts->count(), 1u) << reply->description();
    auto part = ns::cast<ns::Dictionary>(parts->objectAtIndex(0));
    EXPECT_EQ(part->objectForKey("name")->description(), "g");
    EXPECT_EQ(part->objectForKey("content_type")->description(), "text/plain");
  }
}

// Three downloads run at once on the manager, each moved to its own target: a free path, a path
// under folders that do not exist, and a file that is already there.
TEST_F(ManagerTest, DownloadMovesToTheDestinationAndReportsAFailedMove) {
  testsupport::TempFolder dir;
  Outcome ok, bad, taken;
  auto startDownload = [&](const std::string& target, Outcome& o) {
    auto task = manager->downloadTaskWithRequest(
        net::URLRequest::withURL(ns::URL::withString(base + "/drip?n=5000&chunks=2&delay=1")), nullptr,
        [target](const ns::Ref<ns::URL>&, const ns::Ref<net::URLResponse>&) {
          // target is captured by value because the destination block is called long after
          // startDownload has returned.
          return ns::URL::fileURLWithPath(target);
        },
        [&o](ns::Ref<net::URLResponse>, ns::Id object, ns::Ref<ns::Error> e) {
          o.object = object;
          o.error = e;
          o.done = true;
        });
    task->resume();
  };
  // This file must keep its content "mine" after its download fails.
  nctest::writeFile(dir.file("taken.bin"), "mine");
  startDownload(dir.file("got.bin"), ok);
  startDownload(dir.file("no/such/dir/got.bin"), bad);
  startDownload(dir.file("taken.bin"), taken);
  // All three must complete, each through its own completion block.
  ASSERT_TRUE(runMainUntil([&] { return ok.done && bad.done && taken.done; }));
  EXPECT_FALSE(ok.error);
  EXPECT_EQ(nctest::readFile(dir.file("got.bin")), std::string(5000, 'd'));
  ASSERT_TRUE(ns::cast<ns::URL>(ok.object));
  EXPECT_TRUE(bad.error) << "a download that could not be moved is not a success";
  EXPECT_TRUE(taken.error) << "a file already at the destination is not replaced";
  EXPECT_EQ(nctest::readFile(dir.file("taken.bin")), "mine");
}

// ---- TLS ----------------------------------------------------------------------------------------

class TLSTest : public ::testing::Test {
 protected:
  // One test PKI and five TLS peers, each serving the PEM and key of the same name, are made once
  // and shared by every test of the suite. TearDownTestSuite stops the peers before deleting the
  // PKI whose files they use.
  static void SetUpTestSuite() {
    pki = new nctest::TestPKI();
    for (const char* name : {"good", "wrong", "expired", "self", "bypass"})
      peers[name] = nctest::startHttpPeer({"--tls", pki->path(std::string(name) + ".pem"),
                                           pki->path(std::string(name) + ".key")});
  }
  static void TearDownTestSuite() {
    peers.clear();
    delete pki;
  }
  // The first certificate of the named PEM as DER, or an empty vector when the PEM holds none.
  static std::vector<std::uint8_t> der(const std::string& name) {
    auto certs = net::certificatesFromPEM(pki->pem(name));
    return certs && !certs->empty() ? certs->front() : std::vector<std::uint8_t>{};
  }
  // Runs one GET against the named server under `policy`; true on success.
  static std::pair<bool, long> get(const std::string& server, const ns::Ref<VTSecurityPolicy>& policy) {
    auto m = VTHTTPSessionManager::manager();
    m->setSecurityPolicy(policy);
    Outcome o;
    m->GET("https://127.0.0.1:" + std::to_string(peers[server]->port()) + "/echo", nullptr, onSuccess(o), onFailure(o));
    EXPECT_TRUE(runMainUntil([&] { return o.done; }));
    // Each call uses its own manager and invalidates it before returning.
    m->invalidateSessionCancelingTasks(true);
    // The second value is the error code on failure and 0 on success.
    return {!o.error, o.error ? static_cast<long>(o.error->code()) : 0};
  }
  static inline nctest::TestPKI* pki = nullptr;
  static inline std::map<std::string, std::unique_ptr<nctest::PeerProcess>> peers;
};

// Peak resident memory while a manager receives a body: an endless one ends at the session's
// maximum, and a large valid one is held once (reserved from its declared length, moved into the
// reply), not copied on the way.
TEST(ManagerMemory, EndlessBodyEndsAtTheMaximumAndALargeBodyIsHeldOnce) {
  // A peer of its own, since this test has no fixture.
  auto peer = nctest::startHttpPeer();
  const std::string base = "http://127.0.0.1:" + std::to_string(peer->port());
  // 100,000,000 bytes, below the 128 MiB maximum (134,217,728 bytes) set for that case.
  constexpr long long kLarge = 100'000'000;
  struct Case {
    const char* what;
    std::string path;
    long long maximum;
    long error;
    // Growth of the resident peak over the resident size at the start. A body of unknown length
    // grows by doubling: its last step holds half the maximum and the maximum at once (1.5x).
    long long peakBound;
  } cases[] = {
      {"an endless body, the default maximum", "/endless", 64LL << 20, net::kURLErrorDataLengthExceedsMaximum,
       5 * (32LL << 20)},
      {"a large valid body", "/big?n=" + std::to_string(kLarge), 128LL << 20, 0, kLarge * 3 / 2},
  };
  // For the endless body the bound is 5 × 32 MiB = 160 MiB, above the 1.5 × 64 MiB = 96 MiB that
  // doubling reaches; for the large body it is 1.5 × 100,000,000 = 150,000,000 bytes.
  for (const auto& c : cases) {
    auto config = net::URLSessionConfiguration::defaultSessionConfiguration();
    // The default maximum is 64 MiB, and each case then sets its own.
    EXPECT_EQ(config->maximumResponseBodySize, 64LL << 20);
    config->maximumResponseBodySize = c.maximum;
    auto manager = VTHTTPSessionManager::create(nullptr, config);
    manager->setResponseSerializer(VTHTTPResponseSerializer::serializer());
    Outcome o;
    // The peak is reset before the baseline is read, so growth counts only this case.
    testsupport::resetPeakResidentSize();
    const auto before = static_cast<long long>(testsupport::statusKiB("VmRSS"));
    manager->GET(base + c.path, nullptr, onSuccess(o), onFailure(o));
    ASSERT_TRUE(runMainUntil([&] { return o.done; }, 120)) << c.what;
    // VmHWM and VmRSS are read in KiB, so the difference times 1024 gives bytes.
    const long long growth = (static_cast<long long>(testsupport::statusKiB("VmHWM")) - before) * 1024;
    std::printf("%s: peak grew by %lld MiB\n", c.what, growth >> 20);
    // The bound is checked only where the resident sizes reflect use; the printout appears either
    // way.
    if (testsupport::kResidentSizeTellsUse) EXPECT_LT(growth, c.peakBound) << c.what;
    if (c.error) {
      ASSERT_TRUE(o.error) << c.what;
      EXPECT_EQ(o.error->code(), c.error) << c.what;
    } else {
      EXPECT_FALSE(o.error) << c.what;
      auto body = ns::cast<ns::Data>(o.object);
      ASSERT_TRUE(body) << c.what;
      EXPECT_EQ(static_cast<long long>(body->length()), kLarge) << c.what;
    }
    // Drops the outcome and the reply it holds, up to 100,000,000 bytes, before the teardown and
    // the next case's baseline.
    o = Outcome();
    // As in the fixture's TearDown, waits for the session to become invalid before the next case
    // starts or the peer goes away.
    std::atomic<bool> invalid{false};
    manager->setSessionDidBecomeInvalidBlock([&](net::URLSession&, ns::Ref<ns::Error>) {
      invalid = true;
      dispatch::wakeMainLoop();
    });
    manager->invalidateSessionCancelingTasks(true);
    EXPECT_TRUE(runMainUntil([&] { return invalid.load(); }, 10));
  }
}

// Each row runs one GET against a named server under a policy built by one of the helpers below;
// accepted says whether the request must succeed.
TEST_F(TLSTest, PolicyTable) {
  // The default policy, also trusting the suite's "ca" certificate as an anchor.
  auto withCA = [] {
    auto p = VTSecurityPolicy::defaultPolicy();
    p->setAdditionalAnchorCertificates({der("ca")});
    return p;
  };
  // Pins the named certificates in the given mode, with invalid certificates allowed or refused.
  auto pinned = [](VTSSLPinningMode mode, std::vector<std::string> names, bool allowInvalid) {
    std::vector<VTCertificateData> certs;
    for (auto& n : names) certs.push_back(der(n));
    auto p = VTSecurityPolicy::policyWithPinningMode(mode, certs);
    p->setAllowInvalidCertificates(allowInvalid);
    return p;
  };
  // Key pinning whose keys were set apart from the certificates pinned.
  auto keysApart = [](std::vector<std::string> names, const std::string& keyOf) {
    std::vector<VTCertificateData> certs;
    for (auto& n : names) certs.push_back(der(n));
    auto p = VTSecurityPolicy::policyWithPinningMode(VTSSLPinningModePublicKey, certs);
    p->setAllowInvalidCertificates(true);
    // Replaces the keys derived from the pinned certificates with the key of keyOf's certificate
    // alone.
    p->setPinnedPublicKeys({*net::publicKeyOfCertificate(der(keyOf))});
    return p;
  };
  // Accepts invalid certificates and skips the host check.
  auto anyCertificate = [] {
    auto p = VTSecurityPolicy::defaultPolicy();
    p->setAllowInvalidCertificates(true);
    p->setValidatesDomainName(false);
    return p;
  };
  // Accepts invalid certificates but still checks the host; with nothing pinned, the good server
  // is refused.
  auto selfSignedWithDomain = [] {
    auto p = VTSecurityPolicy::defaultPolicy();
    p->setAllowInvalidCertificates(true);
    return p;
  };
  struct Case {
    const char* what;
    const char* server;
    ns::Ref<VTSecurityPolicy> policy;
    bool accepted;
  } cases[] = {
      {"valid chain to a configured authority", "good", withCA(), true},
      {"valid chain, authority unknown", "good", VTSecurityPolicy::defaultPolicy(), false},
      {"wrong host", "wrong", withCA(), false},
      {"expired", "expired", withCA(), false},
      {"self-signed", "self", VTSecurityPolicy::defaultPolicy(), false},
      {"the original any-certificate setting", "self", anyCertificate(), true},
      {"invalid allowed with domain check and no pins", "good", selfSignedWithDomain(), false},
      {"certificate pin: the authority", "good", pinned(VTSSLPinningModeCertificate, {"ca"}, true), true},
      {"certificate pin: the leaf", "self", pinned(VTSSLPinningModeCertificate, {"self"}, true), true},
      {"certificate pin: another certificate", "self", pinned(VTSSLPinningModeCertificate, {"ca"}, true), false},
      {"key pin: the leaf", "good", pinned(VTSSLPinningModePublicKey, {"good"}, true), true},
      {"key pin: the authority", "good", pinned(VTSSLPinningModePublicKey, {"ca"}, true), true},
      {"key pin: none pinned", "good", pinned(VTSSLPinningModePublicKey, {}, true), false},
      {"key pin: the authority's certificate pinned, its key not", "good", keysApart({"ca"}, "self"), false},
      {"key pin: the authority's certificate and key pinned", "good", keysApart({"ca"}, "ca"), true},
      {"key pin: an expired leaf, invalid certificates allowed", "expired",
       pinned(VTSSLPinningModePublicKey, {"expired"}, true), true},
      {"key pin: an expired leaf, invalid certificates refused", "expired",
       pinned(VTSSLPinningModePublicKey, {"expired"}, false), false},
      {"key pin: the leaf for another host, invalid certificates allowed", "wrong",
       pinned(VTSSLPinningModePublicKey, {"wrong"}, true), false},
      {"bypass: pinned authority appended to a foreign chain (key)", "bypass",
       pinned(VTSSLPinningModePublicKey, {"ca"}, true), false},
      {"bypass: pinned authority appended to a foreign chain (certificate)", "bypass",
       pinned(VTSSLPinningModeCertificate, {"ca"}, true), false},
  };
  for (const auto& c : cases) {
    auto [ok, code] = get(c.server, c.policy);
    EXPECT_EQ(ok, c.accepted) << c.what << " (error " << code << ")";
    // Every refusal must end the task with the cancelled code.
    if (!c.accepted) EXPECT_EQ(code, net::kURLErrorCancelled) << c.what;
  }
}

// A manager without a security policy, and a copy of it, trust no server: the challenge is
// cancelled.
TEST_F(TLSTest, NoPolicyTrustsNoServer) {
  auto m = VTHTTPSessionManager::manager();
  m->setSecurityPolicy(nullptr);
  // The copy is made after the policy was removed, and it must trust no server either.
  auto copied = ns::cast<VTHTTPSessionManager>(m->copy());
  ASSERT_TRUE(copied);
  EXPECT_FALSE(copied->securityPolicy());
  for (const auto& manager : {m, copied}) {
    Outcome o;
    manager->GET("https://127.0.0.1:" + std::to_string(peers["good"]->port()) + "/echo", nullptr, onSuccess(o),
                 onFailure(o));
    ASSERT_TRUE(runMainUntil([&] { return o.done; }));
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->code(), net::kURLErrorCancelled);
    manager->invalidateSessionCancelingTasks(true);
  }
}

TEST_F(TLSTest, DefaultHandlingWithoutPolicyUsesSystemTrust) {
  // A bare session: the platform's own handling refuses the self-signed server with -1202.
  auto m = VTHTTPSessionManager::manager();
  // The block defers to the platform's own handling, which refuses the self-signed server with the
  // untrusted-certificate code.
  m->setTaskDidReceiveAuthenticationChallengeBlock([](net::URLSession&, const auto&, const auto&,
                                                      ns::Ref<net::URLCredential>*) {
    return net::AuthChallengeDisposition::PerformDefaultHandling;
  });
  Outcome o;
  m->GET("https://127.0.0.1:" + std::to_string(peers["self"]->port()) + "/echo", nullptr, onSuccess(o), onFailure(o));
  ASSERT_TRUE(runMainUntil([&] { return o.done; }));
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->code(), net::kURLErrorServerCertificateUntrusted);
  m->invalidateSessionCancelingTasks(true);
}

// A session-level challenge block decides server trust, whatever the policy would say, and
// ahead of a task-level block; without it the task-level block decides.
TEST_F(TLSTest, SessionLevelChallengeBlockDecidesServerTrust) {
  auto withCA = [] {
    auto p = VTSecurityPolicy::defaultPolicy();
    p->setAdditionalAnchorCertificates({der("ca")});
    return p;
  };
  using D = net::AuthChallengeDisposition;
  struct Case {
    const char* what;
    const char* server;
    std::optional<D> sessionBlock;  // nullopt: none installed
    std::optional<D> taskBlock;
    long expectedError;  // 0: success
  } cases[] = {
      {"session block accepts what the policy refuses", "self", D::UseCredential, std::nullopt, 0},
      {"session block refuses what the policy accepts", "good", D::CancelAuthenticationChallenge, std::nullopt,
       net::kURLErrorCancelled},
      {"session block asks for the system's handling", "self", D::PerformDefaultHandling, std::nullopt,
       net::kURLErrorServerCertificateUntrusted},
      {"session block ahead of the task block", "self", D::UseCredential, D::CancelAuthenticationChallenge, 0},
      {"task block alone", "good", std::nullopt, D::CancelAuthenticationChallenge, net::kURLErrorCancelled},
      {"no block: the policy", "good", std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // A fresh manager per row, all with the CA-anchored policy, so only the installed blocks
    // change the outcome.
    auto m = VTHTTPSessionManager::manager();
    m->setSecurityPolicy(withCA());
    std::atomic<int> sessionAsked{0}, taskAsked{0};
    std::string host;
    std::size_t chainLength = 0;
    // When present, the session block records the host and chain length it was shown; for
    // UseCredential it supplies a credential made from the challenge's server trust.
    if (c.sessionBlock)
      m->setSessionDidReceiveAuthenticationChallengeBlock(
          [&, d = *c.sessionBlock](net::URLSession&, const ns::Ref<net::URLAuthenticationChallenge>& ch,
                                   ns::Ref<net::URLCredential>* credential) {
            ++sessionAsked;
            host = ch->host;
            chainLength = ch->serverTrust->certificateChain().size();
            if (d == D::UseCredential) *credential = net::URLCredential::credentialForTrust(ch->serverTrust);
            return d;
          });
    if (c.taskBlock)
      m->setTaskDidReceiveAuthenticationChallengeBlock([&, d = *c.taskBlock](net::URLSession&, const auto&, const auto&,
                                                                             ns::Ref<net::URLCredential>*) {
        ++taskAsked;
        return d;
      });
    Outcome o;
    m->GET("https://127.0.0.1:" + std::to_string(peers[c.server]->port()) + "/echo", nullptr, onSuccess(o),
           onFailure(o));
    ASSERT_TRUE(runMainUntil([&] { return o.done; })) << c.what;
    EXPECT_EQ(o.error ? static_cast<long>(o.error->code()) : 0, c.expectedError) << c.what;
    EXPECT_EQ(sessionAsked.load(), c.sessionBlock ? 1 : 0) << c.what;
    // The task block is asked only when no session block is installed.
    EXPECT_EQ(taskAsked.load(), c.taskBlock && !c.sessionBlock ? 1 : 0) << c.what;
    if (c.sessionBlock) {
      EXPECT_EQ(host, "127.0.0.1") << c.what;
      EXPECT_GE(chainLength, 1u) << c.what;
    }
    m->invalidateSessionCancelingTasks(true);
  }
}

// Invalid certificates allowed with names validated and nothing pinned: refused, with the
// reason in the log, whenever a domain is asked about; with no domain there is no name to
// validate, and the invalid certificate is allowed.
TEST(SecurityPolicy, TheDomainRuleAppliesOnlyWhenADomainIsGiven) {
  nctest::TestPKI pki;
  // A trust object holding the self-signed chain for host 127.0.0.1.
  auto trust = std::make_shared<net::ServerTrust>(*net::certificatesFromPEM(pki.pem("self")), "127.0.0.1");
  // The exact log line expected each time the domain rule refuses.
  const std::string reason = "In order to validate a domain name for self signed certificates, you MUST use pinning.";
  struct Case {
    std::optional<std::string> domain;
    bool accepted;
  } cases[] = {{std::string("127.0.0.1"), false}, {std::nullopt, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain.value_or("no domain"));
    for (VTSSLPinningMode mode : {VTSSLPinningModeNone, VTSSLPinningModeCertificate, VTSSLPinningModePublicKey}) {
      auto p = VTSecurityPolicy::policyWithPinningMode(mode, {});
      p->setAllowInvalidCertificates(true);
      // In key mode the leaf's own key is pinned, so only the domain rule can refuse.
      if (mode == VTSSLPinningModePublicKey)
        p->setPinnedPublicKeys({*net::publicKeyOfCertificate(trust->certificateChain()[0])});
      std::vector<std::string> lines;
      bool answer;
      {
        // The sink collects log lines only while this inner block is open.
        ns::log::ScopedSink sink([&](const ns::log::Entry& e) { lines.push_back(e.text); });
        answer = p->evaluateServerTrust(trust, c.domain);
      }
      // With no domain: mode 0 allows the invalid certificate, the key mode finds the leaf's key
      // pinned, and the certificate mode has no certificate to anchor at.
      const bool expected = c.accepted && mode != VTSSLPinningModeCertificate;
      EXPECT_EQ(answer, expected) << "mode " << mode;
      // The reason is logged exactly once per evaluation with a domain, in every mode, and never
      // without one.
      EXPECT_EQ(std::count(lines.begin(), lines.end(), reason), c.domain ? 1 : 0) << "mode " << mode;
    }
  }
}

// In certificate mode the pinned keys follow the pinned certificates: one key for the ca
// certificate, none after the certificates are cleared.
TEST(SecurityPolicy, PinsAndArchiving) {
  nctest::TestPKI pki;
  auto ca = net::certificatesFromPEM(pki.pem("ca"))->front();
  auto p = VTSecurityPolicy::policyWithPinningMode(VTSSLPinningModeCertificate, {ca});
  EXPECT_EQ(p->pinnedPublicKeys().size(), 1u);
  p->setPinnedCertificates(std::nullopt);
  EXPECT_TRUE(p->pinnedPublicKeys().empty());
  p->setPinnedCertificates(std::vector<VTCertificateData>{ca});
  p->setValidatesDomainName(false);
  p->setAdditionalAnchorCertificates({ca});
  // The round trip keeps the mode, the keys, the domain flag, allowInvalidCertificates (never set
  // here, so false) and the anchors.
  auto back = nctest::archiveRoundTrip<VTSecurityPolicy>(p, VTSecurityPolicy::classObject());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->SSLPinningMode(), VTSSLPinningModeCertificate);
  EXPECT_EQ(back->pinnedPublicKeys(), p->pinnedPublicKeys());
  EXPECT_FALSE(back->validatesDomainName());
  EXPECT_FALSE(back->allowInvalidCertificates());
  EXPECT_EQ(back->additionalAnchorCertificates(), p->additionalAnchorCertificates());
  // ".cer" files of a folder, DER or PEM.
  testsupport::TempFolder dir;
  // a.cer holds PEM and b.cer DER of the same certificate, while c.txt is skipped for its
  // extension, so exactly two certificates come back, both equal to ca.
  nctest::writeFile(dir.file("a.cer"), pki.pem("ca"));
  nctest::writeFile(dir.file("b.cer"), std::string(ca.begin(), ca.end()));
  nctest::writeFile(dir.file("c.txt"), pki.pem("ca"));
  auto certs = VTSecurityPolicy::certificatesInBundle(dir.path());
  ASSERT_EQ(certs.size(), 2u);
  EXPECT_EQ(certs[0], ca);
  EXPECT_EQ(certs[1], ca);
}
