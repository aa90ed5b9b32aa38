// The HTTP client's properties, one row each: every read-write property reads back what its
// setter stored, and the User-Agent is built from the main bundle as requests send it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>

#include "dispatch/group.h"
#include "dispatch/main_queue.h"
#include "foundation/bundle.h"
#include "foundation/property_list.h"
#include "net/server_trust.h"
#include "net/system_info.h"
#include "netclient/content_serializers.h"
#include "netclient/http_session_manager.h"
#include "netclient/multipart.h"
#include "netclient/reachability_manager.h"
#include "test_support.h"

using namespace netclient;

namespace {

// A callback of type F that can be told apart from any other by its tag.
template <class F>
struct Tagged {
  // The number that tells stored callbacks apart; expectKept checks that it survives the trip
  // through setter and getter.
  int tag;
  template <class... A>
  typename F::result_type operator()(A&&...) const {
    return typename F::result_type();
  }
};

// The getter gives nothing until the setter stores a callback, then that very callback, and
// nothing again once an empty one is stored.
template <class F>
void expectKept(VTURLSessionManager& m, void (VTURLSessionManager::*set)(F), F (VTURLSessionManager::*get)() const,
                int tag) {
  // Member-function pointers let one function check every setter and getter pair. No callback may
  // be stored before the setter runs.
  EXPECT_FALSE((m.*get)());
  (m.*set)(Tagged<F>{tag});
  const F stored = (m.*get)();
  ASSERT_TRUE(stored);
  // target<Tagged<F>>() is non-null only when the stored callable is exactly this Tagged type, so
  // a wrapper around it or some other callback fails here. .template is needed because F is a
  // template parameter.
  ASSERT_NE(stored.template target<Tagged<F>>(), nullptr);
  EXPECT_EQ(stored.template target<Tagged<F>>()->tag, tag);
  (m.*set)(nullptr);
  EXPECT_FALSE((m.*get)());
}

// Invalidates the manager's session and waits until it says so.
void finish(VTURLSessionManager& m) {
  // Written by the callback and read by the main-loop predicate, hence atomic.
  std::atomic<bool> invalid{false};
  m.setSessionDidBecomeInvalidBlock([&](net::URLSession&, Ref<ns::Error>) {
    invalid = true;
    // Wakes the main loop so runMainLoopUntil checks the flag again at once.
    dispatch::wakeMainLoop();
  });
  // true cancels tasks still running as well as invalidating the session.
  m.invalidateSessionCancelingTasks(true);
  // Waits up to 10 s. Each row that makes a session manager ends here, so no session keeps running
  // into the next row.
  EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return invalid.load(); }, std::chrono::seconds(10)));
}

// Waits for a change that nothing announces to the main loop, looking again every few
// milliseconds, up to a generous deadline.
bool pollUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // runMainLoopUntil returns early only when woken. With nothing to wake it, each 5 ms slice ends,
  // done is checked again, and the loop continues until the 10 s deadline returns false.
  while (!dispatch::runMainLoopUntil(done, std::chrono::milliseconds(5)))
    if (std::chrono::steady_clock::now() > deadline) return false;
  return true;
}

// Points the main bundle at a folder for its life and then back.
class MainBundle {
 public:
  // Saves the current path before replacing it.
  explicit MainBundle(const std::string& path) : before_(ns::Bundle::mainBundle().bundlePath()) {
    ns::Bundle::setMainBundlePath(path);
  }
  // The destructor puts the old path back, so a failed ASSERT, which returns early from the test,
  // still restores the bundle.
  ~MainBundle() { ns::Bundle::setMainBundlePath(before_); }

 private:
  std::string before_;
};

}  // namespace

TEST(NetclientMembersTest, EachPropertyReadsBackWhatItsSetterStored) {
  // member names what the row checks and becomes its trace; check runs the row.
  struct Row {
    const char* member;
    std::function<void()> check;
  };
  const Row rows[] = {
      {"completionQueue, completionGroup: none (the main queue, the shared group) until set, then the one set",
       [] {
         auto m = VTURLSessionManager::create();
         // nullptr means none is set; the row's text says the main queue and the shared group are
         // used then.
         EXPECT_EQ(m->completionQueue(), nullptr);
         EXPECT_EQ(m->completionGroup(), nullptr);
         auto queue = std::make_shared<dispatch::SerialQueue>("test.completion");
         auto group = std::make_shared<dispatch::Group>();
         m->setCompletionQueue(queue);
         m->setCompletionGroup(group);
         EXPECT_EQ(m->completionQueue(), queue);
         EXPECT_EQ(m->completionGroup(), group);
         // Setting nullptr clears both back to none.
         m->setCompletionQueue(nullptr);
         m->setCompletionGroup(nullptr);
         EXPECT_EQ(m->completionQueue(), nullptr);
         EXPECT_EQ(m->completionGroup(), nullptr);
         finish(*m);
       }},
      {"attemptsToRecreateUploadTasksForBackgroundSessions: NO until set",
       [] {
         auto m = VTURLSessionManager::create();
         // Off by default.
         EXPECT_FALSE(m->attemptsToRecreateUploadTasksForBackgroundSessions());
         m->setAttemptsToRecreateUploadTasksForBackgroundSessions(true);
         EXPECT_TRUE(m->attemptsToRecreateUploadTasksForBackgroundSessions());
         finish(*m);
       }},
      {"the fifteen override callbacks: each getter gives the callback its setter stored",
       [] {
         auto m = VTURLSessionManager::create();
         using M = VTURLSessionManager;
         // Each call increments tag, giving the fifteen callbacks the distinct numbers 1 to 15.
         int tag = 0;
         expectKept(*m, &M::setSessionDidBecomeInvalidBlock, &M::sessionDidBecomeInvalid, ++tag);
         expectKept(*m, &M::setSessionDidReceiveAuthenticationChallengeBlock,
                    &M::sessionDidReceiveAuthenticationChallenge, ++tag);
         expectKept(*m, &M::setTaskWillPerformHTTPRedirectionBlock, &M::taskWillPerformHTTPRedirection, ++tag);
         expectKept(*m, &M::setTaskDidReceiveAuthenticationChallengeBlock, &M::taskDidReceiveAuthenticationChallenge,
                    ++tag);
         expectKept(*m, &M::setTaskNeedNewBodyStreamBlock, &M::taskNeedNewBodyStream, ++tag);
         expectKept(*m, &M::setTaskDidSendBodyDataBlock, &M::taskDidSendBodyData, ++tag);
         expectKept(*m, &M::setTaskDidCompleteBlock, &M::taskDidComplete, ++tag);
         expectKept(*m, &M::setDataTaskDidReceiveResponseBlock, &M::dataTaskDidReceiveResponse, ++tag);
         expectKept(*m, &M::setDataTaskDidBecomeDownloadTaskBlock, &M::dataTaskDidBecomeDownloadTask, ++tag);
         expectKept(*m, &M::setDataTaskDidReceiveDataBlock, &M::dataTaskDidReceiveData, ++tag);
         expectKept(*m, &M::setDataTaskWillCacheResponseBlock, &M::dataTaskWillCacheResponse, ++tag);
         expectKept(*m, &M::setDidFinishEventsForBackgroundURLSessionBlock, &M::didFinishEventsForBackgroundURLSession,
                    ++tag);
         expectKept(*m, &M::setDownloadTaskDidFinishDownloadingBlock, &M::downloadTaskDidFinishDownloading, ++tag);
         expectKept(*m, &M::setDownloadTaskDidWriteDataBlock, &M::downloadTaskDidWriteData, ++tag);
         expectKept(*m, &M::setDownloadTaskDidResumeBlock, &M::downloadTaskDidResume, ++tag);
         // 15 confirms that every callback was checked.
         EXPECT_EQ(tag, 15);
         finish(*m);
       }},
      {"networkReachabilityStatusBlock: the status callback that setReachabilityStatusChangeBlock stored",
       [] {
         // A reachability manager rather than a session manager, so the row has no session to
         // finish.
         auto m = VTNetworkReachabilityManager::manager();
         EXPECT_FALSE(m->networkReachabilityStatusBlock());
         // -5 is not a status value, so seeing it change proves the block was called.
         long heard = -5;
         m->setReachabilityStatusChangeBlock([&](long status) { heard = status; });
         // The getter returns the block stored by setReachabilityStatusChangeBlock, and calling it
         // reaches the lambda directly.
         auto block = m->networkReachabilityStatusBlock();
         ASSERT_TRUE(block);
         block(VTNetworkReachabilityStatusReachableViaWiFi);
         EXPECT_EQ(heard, VTNetworkReachabilityStatusReachableViaWiFi);
         // Setting nullptr clears the stored block.
         m->setReachabilityStatusChangeBlock(nullptr);
         EXPECT_FALSE(m->networkReachabilityStatusBlock());
       }},
      {"queryStringSerialization: the custom query callback until a style is set again",
       [] {
         auto s = VTHTTPRequestSerializer::serializer();
         // No custom block by default.
         EXPECT_FALSE(s->queryStringSerialization());
         s->setQueryStringSerializationWithBlock([](const Ref<net::URLRequest>&, const Id&,
                                                    Ref<ns::Error>*) -> std::optional<std::string> {
           return std::string("custom");
         });
         ASSERT_TRUE(s->queryStringSerialization());
         // This block ignores its arguments, so nullptr is enough for each one.
         EXPECT_EQ(s->queryStringSerialization()(nullptr, nullptr, nullptr), "custom");
         // Choosing a style drops the custom block.
         s->setQueryStringSerializationWithStyle(VTHTTPRequestQueryStringDefaultStyle);
         EXPECT_FALSE(s->queryStringSerialization());
       }},
      {"the multipart builder's request and stringEncoding: a copy of the request; the encoding of each part "
       "made after it is set",
       [] {
         auto given = net::URLRequest::withURL(ns::URL::withString("http://h/upload"));
         VTStreamingMultipartFormData form(given, kVTUTF8StringEncoding);
         ASSERT_TRUE(form.request());
         // A different pointer: the builder holds its own copy of the request.
         EXPECT_NE(form.request().get(), given.get()) << "stored as a copy";
         EXPECT_EQ(form.request()->URL()->absoluteString(), "http://h/upload");
         EXPECT_EQ(form.stringEncoding(), kVTUTF8StringEncoding);
         // Part a is made while UTF-8 is the encoding.
         form.appendPartWithFormData(ns::Data::fromString("1"), "a");
         form.setStringEncoding(kVTASCIIStringEncoding);
         EXPECT_EQ(form.stringEncoding(), kVTASCIIStringEncoding);
         form.appendPartWithFormData(ns::Data::fromString("2"), "b");
         const auto& parts = form.bodyStream()->HTTPBodyParts();
         ASSERT_EQ(parts.size(), 2u);
         // Each part keeps the encoding that was current when it was appended; changing the
         // builder's encoding does not rewrite earlier parts.
         EXPECT_EQ(parts[0]->stringEncoding, kVTUTF8StringEncoding);
         EXPECT_EQ(parts[1]->stringEncoding, kVTASCIIStringEncoding);
         auto other = net::URLRequest::withURL(ns::URL::withString("http://h/other"));
         // setRequest copies as well, and finalizing uses the request set last.
         form.setRequest(other);
         EXPECT_NE(form.request().get(), other.get());
         EXPECT_EQ(form.request()->URL()->absoluteString(), "http://h/other");
         EXPECT_EQ(form.requestByFinalizingMultipartFormData()->URL()->absoluteString(), "http://h/other");
       }},
      {"the response serializer's stringEncoding: UTF-8 until setStringEncoding",
       [] {
         auto s = VTJSONResponseSerializer::serializer();
         // UTF-8 by default.
         EXPECT_EQ(s->stringEncoding(), kVTUTF8StringEncoding);
         s->setStringEncoding(kVTISOLatin1StringEncoding);
         EXPECT_EQ(s->stringEncoding(), kVTISOLatin1StringEncoding);
       }},
      {"setResponseSerializers: the compound serializer tries the list set last",
       [] {
         auto reply = net::HTTPURLResponse::create(ns::URL::withString("http://127.0.0.1/r"), 200,
                                                   {{"Content-Type", "application/json"}});
         auto body = ns::Data::fromString(R"({"a":1})");
         auto compound = VTCompoundResponseSerializer::compoundSerializerWithResponseSerializers({});
         // With no member at all, the compound returns the body bytes.
         EXPECT_TRUE(ns::cast<ns::Data>(compound->responseObjectForResponse(reply, body, nullptr)))
             << "no serializer: the bytes";
         auto json = VTJSONResponseSerializer::serializer();
         // Replaces the whole list.
         compound->setResponseSerializers({json});
         ASSERT_EQ(compound->responseSerializers().size(), 1u);
         EXPECT_EQ(compound->responseSerializers()[0], json);
         // The JSON is now decoded into a dictionary.
         auto decoded = ns::cast<ns::Dictionary>(compound->responseObjectForResponse(reply, body, nullptr));
         ASSERT_TRUE(decoded);
         EXPECT_EQ(decoded->objectForKey("a")->description(), "1");
       }},
      {"operationQueue: the session's callbacks run on it, one at a time; a queue set takes them from the next "
       "callback on",
       [] {
         // A local HTTP peer that the session can reach.
         auto peer = nctest::startHttpPeer();
         auto m = VTHTTPSessionManager::manager();
         // A new manager already has an operation queue.
         const auto first = m->operationQueue();
         ASSERT_TRUE(first);
         auto second = std::make_shared<dispatch::SerialQueue>("test.operations");
         std::mutex mutex;
         std::vector<std::string> where;
         // inside counts the callbacks running at once; any value other than 1 after the increment
         // means two callbacks overlapped.
         std::atomic<int> inside{0};
         auto note = [&](const char* callback) {
           EXPECT_EQ(++inside, 1) << "two callbacks at once";
           // Names which of the two queues is running this callback.
           const char* queue = first->isCurrent() ? "first" : second->isCurrent() ? "second" : "elsewhere";
           {
             // where is shared with the main-loop predicate, hence the mutex.
             std::lock_guard l(mutex);
             where.push_back(std::string(callback) + " on " + queue);
           }
           --inside;
           // Wakes the main loop so the wait in get() checks again.
           dispatch::wakeMainLoop();
         };
         m->setDataTaskDidReceiveDataBlock([&](net::URLSession&, const auto&, const auto&) { note("data"); });
         m->setTaskDidCompleteBlock([&](net::URLSession&, const auto&, Ref<ns::Error>) { note("complete"); });
         // Sends one GET and waits until a "complete" entry appears after the entries that were
         // already there.
         auto get = [&] {
           const std::size_t before = where.size();
           m->GET("http://127.0.0.1:" + std::to_string(peer->port()) + "/echo", nullptr, nullptr, nullptr);
           EXPECT_TRUE(dispatch::runMainLoopUntil(
               [&] {
                 std::lock_guard l(mutex);
                 // rfind(x, 0) == 0 means the entry starts with "complete".
                 return where.size() > before && where.back().rfind("complete", 0) == 0;
               },
               std::chrono::seconds(10)));
         };
         get();
         // Switched between the two requests, so every callback of the second request should run
         // on second.
         m->setOperationQueue(second);
         EXPECT_EQ(m->operationQueue(), second);
         get();
         // nullptr is refused and the queue stays second, since the session needs one.
         m->setOperationQueue(nullptr);
         EXPECT_EQ(m->operationQueue(), second) << "a queue is needed";
         {
           std::lock_guard l(mutex);
           where.erase(std::unique(where.begin(), where.end()), where.end());  // a reply may come in pieces
           EXPECT_EQ(where, (std::vector<std::string>{"data on first", "complete on first", "data on second",
                                                      "complete on second"}));
         }
         finish(*m);
       }},
      {"operationQueue: a queue set while a callback runs takes the callbacks after it, in order and one at a "
       "time, once that callback has returned",
       [] {
         auto peer = nctest::startHttpPeer();
         auto m = VTHTTPSessionManager::manager();
         const auto first = m->operationQueue();
         auto second = std::make_shared<dispatch::SerialQueue>("test.operations");
         std::mutex mutex;
         std::vector<std::string> where;
         // bytes adds up the data lengths, so the test can check the body arrives exactly once.
         std::size_t bytes = 0;
         std::atomic<int> inside{0};
         // Set once the first callback is inside and about to block.
         std::atomic<bool> held{false};
         std::promise<void> release;
         // A shared_future lets the callback wait on the release while the test keeps the promise.
         const std::shared_future<void> released = release.get_future().share();
         auto note = [&](const char* callback, std::size_t length) {
           EXPECT_EQ(++inside, 1) << "two callbacks at once";
           const char* queue = first->isCurrent() ? "first" : second->isCurrent() ? "second" : "elsewhere";
           bool isFirst = false;
           {
             std::lock_guard l(mutex);
             // True only for the very first callback of the task.
             isFirst = where.empty();
             where.push_back(std::string(callback) + " on " + queue);
             bytes += length;
           }
           if (isFirst) {
             // Held on the first queue while the test hands the session to the second one; the
             // rest of the reply keeps arriving meanwhile.
             held = true;
             dispatch::wakeMainLoop();
             // Blocks the first queue for up to 30 s while the main loop keeps running the test.
             EXPECT_EQ(released.wait_for(std::chrono::seconds(30)), std::future_status::ready);
           }
           --inside;
           dispatch::wakeMainLoop();
         };
         m->setDataTaskDidReceiveDataBlock([&](net::URLSession&, const auto&, const Ref<ns::Data>& data) {
           note("data", data->length());
         });
         m->setTaskDidCompleteBlock([&](net::URLSession&, const auto&, Ref<ns::Error>) { note("complete", 0); });
         // The body is expected to be 400 bytes that arrive in several pieces, as the total
         // checked below requires.
         auto task = m->GET("http://127.0.0.1:" + std::to_string(peer->port()) + "/drip?n=400&chunks=4&delay=100",
                            nullptr, nullptr, nullptr);
         ASSERT_TRUE(task);
         // While the first callback is held: half the body arrives (its callbacks wait for the
         // first queue), the queue changes, the rest arrives (its callbacks wait for the second).
         const auto deadline = std::chrono::seconds(10);
         // Waits until the first data callback is held on the first queue.
         EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return held.load(); }, deadline));
         // Nothing wakes the main loop for these: the callbacks that would are held.
         EXPECT_TRUE(pollUntil([&] { return task->countOfBytesReceived() >= 200; }));
         // Hands the session to the second queue once at least 200 bytes have arrived, while their
         // callbacks still wait behind the held one.
         m->setOperationQueue(second);
         // Waits until the whole reply is in, so every later data piece and the completion are
         // pending when the hold is released.
         EXPECT_TRUE(pollUntil([&] { return task->state() == net::URLSessionTaskState::Completed; }));
         // Releases the held callback; only after it returns may the second queue run the waiting
         // ones.
         release.set_value();
         EXPECT_TRUE(dispatch::runMainLoopUntil(
             [&] {
               std::lock_guard l(mutex);
               return where.size() > 1 && where.back().rfind("complete", 0) == 0;
             },
             deadline));
         {
           std::lock_guard l(mutex);
           // Exactly 400: no piece was lost or delivered twice across the switch.
           EXPECT_EQ(bytes, 400u) << "every piece of the body, once";
           // The body comes in pieces: the one held on the first queue, then the rest on the second.
           std::vector<std::string> expected{"data on first"};
           while (expected.size() + 1 < where.size()) expected.push_back("data on second");
           // One data entry on first, then as many data entries on second as remain, then complete
           // on second. The loop above sizes expected to match where, so the number of pieces may
           // vary, and even pieces that arrived before the switch must run on second.
           expected.push_back("complete on second");
           EXPECT_EQ(where, expected);
         }
         finish(*m);
       }},
      {"baseURL: replaced, it is stored with its trailing slash and the requests built afterwards resolve "
       "below it",
       [] {
         auto m = VTHTTPSessionManager::manager();
         // No base URL by default.
         EXPECT_FALSE(m->baseURL());
         auto urlOf = [&] {
           // A relative path; the URL is read from the task's original request.
           auto task = m->dataTaskWithHTTPMethod("GET", "items?id=1", nullptr, nullptr, nullptr, nullptr, nullptr);
           return task ? task->originalRequest()->URL()->absoluteString() : std::string("(no task)");
         };
         m->setBaseURL(ns::URL::withString("http://127.0.0.1:9/api/v2"));
         // A trailing slash is added when the path lacks one, so a relative path resolves below v2
         // rather than replacing it.
         EXPECT_EQ(m->baseURL()->absoluteString(), "http://127.0.0.1:9/api/v2/");
         EXPECT_EQ(urlOf(), "http://127.0.0.1:9/api/v2/items?id=1");
         m->setBaseURL(ns::URL::withString("http://127.0.0.1:9"));
         // With no path nothing is added, and the relative path resolves from the root.
         EXPECT_EQ(m->baseURL()->absoluteString(), "http://127.0.0.1:9");
         EXPECT_EQ(urlOf(), "http://127.0.0.1:9/items?id=1");
         m->setBaseURL(nullptr);
         EXPECT_FALSE(m->baseURL());
         finish(*m);
       }},
      {"networkReachabilityStatus: -1 until a delivery or the setter; the reachable flags follow it",
       [] {
         auto m = VTNetworkReachabilityManager::manager();
         // Unknown until set, and not reachable while unknown.
         EXPECT_EQ(m->networkReachabilityStatus(), VTNetworkReachabilityStatusUnknown);
         EXPECT_FALSE(m->isReachable());
         // The setter updates the status and the flags derived from it.
         m->setNetworkReachabilityStatus(VTNetworkReachabilityStatusReachableViaWiFi);
         EXPECT_EQ(m->networkReachabilityStatus(), VTNetworkReachabilityStatusReachableViaWiFi);
         EXPECT_TRUE(m->isReachable());
         EXPECT_TRUE(m->isReachableViaWiFi());
         EXPECT_EQ(m->localizedNetworkReachabilityStatusString(), "Reachable via WiFi");
         // Not reachable clears isReachable and changes the text to match.
         m->setNetworkReachabilityStatus(VTNetworkReachabilityStatusNotReachable);
         EXPECT_FALSE(m->isReachable());
         EXPECT_EQ(m->localizedNetworkReachabilityStatusString(), "Not Reachable");
       }},
      {"pinnedPublicKeys: public-key pinning accepts a chain holding a key set, a copy pins the same keys, "
       "until the certificates derive them again",
       [] {
         // A test PKI that supplies a certificate named "good" and another named "self".
         nctest::TestPKI pki;
         const auto good = net::certificatesFromPEM(pki.pem("good"))->front();
         const auto other = net::certificatesFromPEM(pki.pem("self"))->front();
         // One trust per chain, each checked against the same host name.
         auto trust = std::make_shared<net::ServerTrust>(std::vector<net::DerCertificate>{good}, "127.0.0.1");
         auto otherTrust = std::make_shared<net::ServerTrust>(std::vector<net::DerCertificate>{other}, "127.0.0.1");
         // Public-key mode with no pinned certificates pins nothing, so the first evaluation
         // fails.
         auto policy = VTSecurityPolicy::policyWithPinningMode(VTSSLPinningModePublicKey, {});
         // Allowing invalid certificates leaves pinning as the only thing the outcome depends on.
         policy->setAllowInvalidCertificates(true);
         EXPECT_FALSE(policy->evaluateServerTrust(trust, std::nullopt));
         // Pins the leaf's public key directly.
         policy->setPinnedPublicKeys({*net::publicKeyOfCertificate(good)});
         EXPECT_EQ(policy->pinnedPublicKeys(),
                   (std::vector<std::vector<std::uint8_t>>{*net::publicKeyOfCertificate(good)}));
         EXPECT_TRUE(policy->evaluateServerTrust(trust, std::nullopt));
         {
           // What a copied session manager holds: the keys, not only the certificates they may come from.
           auto copied = ns::cast<VTSecurityPolicy>(policy->copy());
           ASSERT_TRUE(copied);
           EXPECT_EQ(copied->pinnedPublicKeys(), policy->pinnedPublicKeys());
           EXPECT_TRUE(copied->evaluateServerTrust(trust, std::nullopt)) << "the copy pins the key set";
           // The other chain's key is not pinned, so it fails.
           EXPECT_FALSE(copied->evaluateServerTrust(otherTrust, std::nullopt)) << "and only that key";
         }
         // Setting certificates derives the keys again, replacing the pinned set with the other
         // certificate's key.
         policy->setPinnedCertificates(std::vector<VTCertificateData>{other});
         EXPECT_EQ(policy->pinnedPublicKeys(),
                   (std::vector<std::vector<std::uint8_t>>{*net::publicKeyOfCertificate(other)}));
         EXPECT_FALSE(policy->evaluateServerTrust(trust, std::nullopt)) << "the leaf's key is no longer pinned";
       }},
      {"the multipart builder's boundary and bodyStream: a new boundary goes to the parts already appended and "
       "to the Content-Type; the body stream set is the one the request sends",
       [] {
         VTStreamingMultipartFormData form(net::URLRequest::withURL(ns::URL::withString("http://h/up")),
                                           kVTUTF8StringEncoding);
         // The default boundary starts with "Boundary+".
         EXPECT_EQ(form.boundary().rfind("Boundary+", 0), 0u);
         form.appendPartWithFormData(ns::Data::fromString("1"), "a");
         // Set after part a has already been appended.
         form.setBoundary("Boundary+0000000100000002");
         EXPECT_EQ(form.boundary(), "Boundary+0000000100000002");
         form.appendPartWithFormData(ns::Data::fromString("2"), "b");
         auto request = form.requestByFinalizingMultipartFormData();
         // The Content-Type carries the boundary set last.
         EXPECT_EQ(request->valueForHTTPHeaderField("Content-Type"),
                   "multipart/form-data; boundary=Boundary+0000000100000002");
         // drain reads the whole stream. Both parts use the new boundary, and a closing line
         // ending in "--" ends the body.
         const std::string body = nctest::drain(*form.bodyStream());
         EXPECT_EQ(body,
                   "--Boundary+0000000100000002\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1"
                   "\r\n--Boundary+0000000100000002\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n2"
                   "\r\n--Boundary+0000000100000002--\r\n");

         VTStreamingMultipartFormData other(net::URLRequest::withURL(ns::URL::withString("http://h/up")),
                                            kVTUTF8StringEncoding);
         // A body stream supplied from outside the builder.
         auto stream = std::make_shared<VTMultipartBodyStream>(kVTUTF8StringEncoding);
         other.setBodyStream(stream);
         EXPECT_EQ(other.bodyStream(), stream);
         // Later parts go into that stream.
         other.appendPartWithFormData(ns::Data::fromString("3"), "c");
         EXPECT_EQ(stream->HTTPBodyParts().size(), 1u);
         // The finalized request sends this very stream.
         EXPECT_EQ(other.requestByFinalizingMultipartFormData()->HTTPBodyStream(), stream);
       }},
      {"the body stream's stringEncoding and HTTPBodyParts: a copy is made with the encoding set; a replaced "
       "list is what the stream sends once opened, and what it counts",
       [] {
         VTStreamingMultipartFormData form(net::URLRequest::withURL(ns::URL::withString("http://h/up")),
                                           kVTUTF8StringEncoding);
         form.appendPartWithFormData(ns::Data::fromString("1"), "a");
         form.appendPartWithFormData(ns::Data::fromString("2"), "b");
         // A copy of the two-part list.
         const auto parts = form.bodyStream()->HTTPBodyParts();
         VTMultipartBodyStream stream(kVTUTF8StringEncoding);
         // The encoding given to the constructor.
         EXPECT_EQ(stream.stringEncoding(), kVTUTF8StringEncoding);
         stream.setStringEncoding(kVTASCIIStringEncoding);
         EXPECT_EQ(stream.stringEncoding(), kVTASCIIStringEncoding);
         // copyStream keeps the encoding that was set.
         EXPECT_EQ(ns::cast<VTMultipartBodyStream>(stream.copyStream())->stringEncoding(), kVTASCIIStringEncoding);
         // A new stream has no parts.
         EXPECT_TRUE(stream.isEmpty());
         stream.setHTTPBodyParts({parts[1]});
         ASSERT_EQ(stream.HTTPBodyParts().size(), 1u);
         EXPECT_EQ(stream.HTTPBodyParts()[0], parts[1]);
         // With one part, the stream's length is that part's length.
         EXPECT_EQ(stream.contentLength(), parts[1]->contentLength());
         const std::string b = form.boundary();
         const std::string one =
             "--" + b + "\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n2\r\n--" + b + "--\r\n";
         // Opened, it reads the list it had then; a list set meanwhile is for the next stream.
         stream.open();
         // A list set while the stream is open is not used by this read.
         stream.setHTTPBodyParts(parts);
         // The drained text holds only part b.
         EXPECT_EQ(nctest::drain(stream), one);
         // A copy takes the list set last, both parts, and its drained length matches its
         // contentLength.
         auto again = stream.copyStream();
         ASSERT_TRUE(again);
         EXPECT_EQ(nctest::drain(*again).size(), ns::cast<VTMultipartBodyStream>(again)->contentLength());
         EXPECT_EQ(ns::cast<VTMultipartBodyStream>(again)->HTTPBodyParts().size(), 2u);
       }},
      {"the body stream's inputStream, outputStream and buffer: held as set, untouched by reading, not copied",
       [] {
         VTMultipartBodyStream stream(kVTUTF8StringEncoding);
         // All three fields start empty.
         EXPECT_FALSE(stream.inputStream || stream.outputStream || stream.buffer);
         testsupport::TempFolder dir;
         stream.inputStream = net::InputStream::withData(ns::Data::fromString("held"));
         stream.outputStream = net::OutputStream::toFileAtPath(dir.file("out"), false);
         stream.buffer = ns::MutableData::create();
         stream.open();
         // With no parts there is nothing to read.
         EXPECT_EQ(nctest::drain(stream), "");
         // Reading neither opened nor used these streams.
         EXPECT_EQ(stream.inputStream->streamStatus(), net::StreamStatus::NotOpen);
         EXPECT_EQ(stream.outputStream->streamStatus(), net::StreamStatus::NotOpen);
         // Nothing was written into the buffer.
         EXPECT_EQ(stream.buffer->length(), 0u);
         auto copied = ns::cast<VTMultipartBodyStream>(stream.copyStream());
         ASSERT_TRUE(copied);
         // A copy does not carry the fields over.
         EXPECT_FALSE(copied->inputStream || copied->outputStream || copied->buffer);
         // Nothing to lend or set: a reader that asks falls back to read().
         std::uint8_t* lent = nullptr;
         // 7 is only a starting value; the check is on what getBuffer returns.
         std::size_t lentLength = 7;
         EXPECT_FALSE(stream.getBuffer(&lent, &lentLength));
         EXPECT_FALSE(stream.setProperty(ns::str("x"), "key"));
         EXPECT_EQ(stream.propertyForKey("key"), nullptr);
       }},
  };
  for (const Row& row : rows) {
    // SCOPED_TRACE labels each failure with the row's member text.
    SCOPED_TRACE(row.member);
    row.check();
  }
}

// The User-Agent: the main bundle's executable name (else its identifier), its short version
// (else its bundle version) and the system's version; a text that is not ASCII through the
// transform "Any-Latin; Latin-ASCII; [:^ASCII:] Remove".
TEST(NetclientMembersTest, TheUserAgentComesFromTheMainBundle) {
  // Appended after the name and version in every expected value.
  const std::string system = " (Linux " + net::operatingSystemVersionString() + ")";
  struct Row {
    const char* what;
    std::vector<std::pair<const char*, const char*>> info;  // none: the application's own bundle
    std::string expected;
  } rows[] = {
      {"the application's bundle, at 1.0.9", {}, "norvo/1.0.9"},
      {"an identifier and only a bundle version",
       {{"CFBundleIdentifier", "com.example.Tool"}, {"CFBundleVersion", "42"}},
       "com.example.Tool/42"},
      {"a name outside ASCII, through the transform",
       {{"CFBundleExecutable", "Nørvo 语音"}, {"CFBundleShortVersionString", "1.0.9"}, {"CFBundleVersion", "9"}},
       "Norvo yu yin/1.0.9"},
      {"Cyrillic spelled in Latin letters, a sign removed, and no version at all",
       {{"CFBundleExecutable", "Приложение ✓"}},
       "Prilozenie /(null)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::TempFolder dir;
    // With no info, the resources directory serves as the application's own bundle.
    std::string path = NORVO_RESOURCES_DIR;
    if (!row.info.empty()) {
      // Otherwise an Info.plist holding only the row's keys is written to a temp folder that
      // serves as the bundle.
      auto info = ns::MutableDictionary::create();
      for (const auto& [key, value] : row.info) info->setObject(ns::str(value), key);
      ASSERT_TRUE(ns::PropertyListSerialization::writePropertyListToFile(info, dir.file("Info.plist"),
                                                                         ns::PropertyListFormat::xml));
      path = dir.path();
    }
    // Switches the bundle for this iteration only. bundle is declared after dir, so it is restored
    // before the folder is removed.
    const MainBundle bundle(path);
    // A new serializer for each row, made after the bundle switch.
    auto request = VTHTTPRequestSerializer::serializer()->requestWithMethod("GET", "http://h/", nullptr, nullptr);
    ASSERT_TRUE(request);
    // In the last row "✓" is removed but the space before it stays, and with no version of either
    // kind the version reads "(null)".
    EXPECT_EQ(request->valueForHTTPHeaderField("User-Agent"), row.expected + system);
  }
}
