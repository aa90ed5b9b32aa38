// The HTTP client's properties, one row each: every read-write property reads back what its
// setter stored, and the User-Agent is built from the main bundle as requests send it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "dispatch/group.h"
#include "dispatch/main_queue.h"
#include "foundation/bundle.h"
#include "foundation/property_list.h"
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
  EXPECT_FALSE((m.*get)());
  (m.*set)(Tagged<F>{tag});
  const F stored = (m.*get)();
  ASSERT_TRUE(stored);
  ASSERT_NE(stored.template target<Tagged<F>>(), nullptr);
  EXPECT_EQ(stored.template target<Tagged<F>>()->tag, tag);
  (m.*set)(nullptr);
  EXPECT_FALSE((m.*get)());
}

// Invalidates the manager's session and waits until it says so.
void finish(VTURLSessionManager& m) {
  std::atomic<bool> invalid{false};
  m.setSessionDidBecomeInvalidBlock([&](net::URLSession&, Ref<ns::Error>) {
    invalid = true;
    dispatch::wakeMainLoop();
  });
  m.invalidateSessionCancelingTasks(true);
  EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return invalid.load(); }, std::chrono::seconds(10)));
}

// Points the main bundle at a folder for its life and then back.
class MainBundle {
 public:
  explicit MainBundle(const std::string& path) : before_(ns::Bundle::mainBundle().bundlePath()) {
    ns::Bundle::setMainBundlePath(path);
  }
  ~MainBundle() { ns::Bundle::setMainBundlePath(before_); }

 private:
  std::string before_;
};

}  // namespace

TEST(NetclientMembersTest, EachPropertyReadsBackWhatItsSetterStored) {
  struct Row {
    const char* member;
    std::function<void()> check;
  };
  const Row rows[] = {
      {"completionQueue, completionGroup: none (the main queue, the shared group) until set, then the one set",
       [] {
         auto m = VTURLSessionManager::create();
         EXPECT_EQ(m->completionQueue(), nullptr);
         EXPECT_EQ(m->completionGroup(), nullptr);
         auto queue = std::make_shared<dispatch::SerialQueue>("test.completion");
         auto group = std::make_shared<dispatch::Group>();
         m->setCompletionQueue(queue);
         m->setCompletionGroup(group);
         EXPECT_EQ(m->completionQueue(), queue);
         EXPECT_EQ(m->completionGroup(), group);
         m->setCompletionQueue(nullptr);
         m->setCompletionGroup(nullptr);
         EXPECT_EQ(m->completionQueue(), nullptr);
         EXPECT_EQ(m->completionGroup(), nullptr);
         finish(*m);
       }},
      {"attemptsToRecreateUploadTasksForBackgroundSessions: NO until set",
       [] {
         auto m = VTURLSessionManager::create();
         EXPECT_FALSE(m->attemptsToRecreateUploadTasksForBackgroundSessions());
         m->setAttemptsToRecreateUploadTasksForBackgroundSessions(true);
         EXPECT_TRUE(m->attemptsToRecreateUploadTasksForBackgroundSessions());
         finish(*m);
       }},
      {"the fifteen override callbacks: each getter gives the callback its setter stored",
       [] {
         auto m = VTURLSessionManager::create();
         using M = VTURLSessionManager;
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
         EXPECT_EQ(tag, 15);
         finish(*m);
       }},
      {"networkReachabilityStatusBlock: the status callback that setReachabilityStatusChangeBlock stored",
       [] {
         auto m = VTNetworkReachabilityManager::manager();
         EXPECT_FALSE(m->networkReachabilityStatusBlock());
         long heard = -5;
         m->setReachabilityStatusChangeBlock([&](long status) { heard = status; });
         auto block = m->networkReachabilityStatusBlock();
         ASSERT_TRUE(block);
         block(VTNetworkReachabilityStatusReachableViaWiFi);
         EXPECT_EQ(heard, VTNetworkReachabilityStatusReachableViaWiFi);
         m->setReachabilityStatusChangeBlock(nullptr);
         EXPECT_FALSE(m->networkReachabilityStatusBlock());
       }},
      {"queryStringSerialization: the custom query callback until a style is set again",
       [] {
         auto s = VTHTTPRequestSerializer::serializer();
         EXPECT_FALSE(s->queryStringSerialization());
         s->setQueryStringSerializationWithBlock([](const Ref<net::URLRequest>&, const Id&,
                                                    Ref<ns::Error>*) -> std::optional<std::string> {
           return std::string("custom");
         });
         ASSERT_TRUE(s->queryStringSerialization());
         EXPECT_EQ(s->queryStringSerialization()(nullptr, nullptr, nullptr), "custom");
         s->setQueryStringSerializationWithStyle(VTHTTPRequestQueryStringDefaultStyle);
         EXPECT_FALSE(s->queryStringSerialization());
       }},
      {"the multipart builder's request and stringEncoding: a copy of the request; the encoding of each part "
       "made after it is set",
       [] {
         auto given = net::URLRequest::withURL(ns::URL::withString("http://h/upload"));
         VTStreamingMultipartFormData form(given, kVTUTF8StringEncoding);
         ASSERT_TRUE(form.request());
         EXPECT_NE(form.request().get(), given.get()) << "stored as a copy";
         EXPECT_EQ(form.request()->URL()->absoluteString(), "http://h/upload");
         EXPECT_EQ(form.stringEncoding(), kVTUTF8StringEncoding);
         form.appendPartWithFormData(ns::Data::fromString("1"), "a");
         form.setStringEncoding(kVTASCIIStringEncoding);
         EXPECT_EQ(form.stringEncoding(), kVTASCIIStringEncoding);
         form.appendPartWithFormData(ns::Data::fromString("2"), "b");
         const auto& parts = form.bodyStream()->HTTPBodyParts();
         ASSERT_EQ(parts.size(), 2u);
         EXPECT_EQ(parts[0]->stringEncoding, kVTUTF8StringEncoding);
         EXPECT_EQ(parts[1]->stringEncoding, kVTASCIIStringEncoding);
         auto other = net::URLRequest::withURL(ns::URL::withString("http://h/other"));
         form.setRequest(other);
         EXPECT_NE(form.request().get(), other.get());
         EXPECT_EQ(form.request()->URL()->absoluteString(), "http://h/other");
         EXPECT_EQ(form.requestByFinalizingMultipartFormData()->URL()->absoluteString(), "http://h/other");
       }},
      {"the response serializer's stringEncoding: UTF-8 until setStringEncoding",
       [] {
         auto s = VTJSONResponseSerializer::serializer();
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
         EXPECT_TRUE(ns::cast<ns::Data>(compound->responseObjectForResponse(reply, body, nullptr)))
             << "no serializer: the bytes";
         auto json = VTJSONResponseSerializer::serializer();
         compound->setResponseSerializers({json});
         ASSERT_EQ(compound->responseSerializers().size(), 1u);
         EXPECT_EQ(compound->responseSerializers()[0], json);
         auto decoded = ns::cast<ns::Dictionary>(compound->responseObjectForResponse(reply, body, nullptr));
         ASSERT_TRUE(decoded);
         EXPECT_EQ(decoded->objectForKey("a")->description(), "1");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.member);
    row.check();
  }
}

// The User-Agent: the main bundle's executable name (else its identifier), its short version
// (else its bundle version) and the system's version; a text that is not ASCII through the
// transform "Any-Latin; Latin-ASCII; [:^ASCII:] Remove".
TEST(NetclientMembersTest, TheUserAgentComesFromTheMainBundle) {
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
    std::string path = NORVO_RESOURCES_DIR;
    if (!row.info.empty()) {
      auto info = ns::MutableDictionary::create();
      for (const auto& [key, value] : row.info) info->setObject(ns::str(value), key);
      ASSERT_TRUE(ns::PropertyListSerialization::writePropertyListToFile(info, dir.file("Info.plist"),
                                                                         ns::PropertyListFormat::xml));
      path = dir.path();
    }
    const MainBundle bundle(path);
    auto request = VTHTTPRequestSerializer::serializer()->requestWithMethod("GET", "http://h/", nullptr, nullptr);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->valueForHTTPHeaderField("User-Agent"), row.expected + system);
  }
}
