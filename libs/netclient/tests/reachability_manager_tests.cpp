#include "netclient/reachability_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <vector>

#include "dispatch/dispatch.h"
#include "foundation/bundle.h"
#include "foundation/file_manager.h"
#include "foundation/notification_center.h"
#include "testsupport/temp_folder.h"

using namespace netclient;

namespace {

// Flags fed by the test, as the platform would report them.
class FakeReference final : public VTReachabilityReference {
 public:
  std::optional<net::ReachabilityFlags> current;
  std::optional<net::ReachabilityFlags> currentFlags() override { return current; }
  bool schedule(Callback callback) override {
    std::lock_guard lock(mutex);
    this->callback = std::move(callback);
    ++schedules;
    return true;
  }
  void unschedule() override {
    std::lock_guard lock(mutex);
    callback = nullptr;
  }
  void change(net::ReachabilityFlags flags) {
    Callback c;
    {
      std::lock_guard lock(mutex);
      c = callback;
    }
    if (c) c(flags);
  }
  std::mutex mutex;
  Callback callback;
  int schedules = 0;
};

struct Recorder {
  std::vector<std::string> events;  // "block 2", "note 2"
  int token = 0;
  Recorder() {
    ns::NotificationCenter::defaultCenter().addObserver(
        &token, std::string(kVTNetworkingReachabilityDidChangeNotification), nullptr,
        [this](const ns::Notification& n) {
          auto status =
              ns::cast<ns::Number>(n.userInfo()->objectForKey(kVTNetworkingReachabilityNotificationStatusItem));
          events.push_back("note " + std::to_string(status ? status->longValue() : 99));
        });
  }
  ~Recorder() { ns::NotificationCenter::defaultCenter().removeObserver(&token); }
  bool waitFor(std::size_t n) {
    return dispatch::runMainLoopUntil([&] { return events.size() >= n; }, std::chrono::seconds(10));
  }
};

}  // namespace

TEST(VTNetworkReachabilityManagerTest, FlagsToStatus) {
  using namespace net;
  struct Row {
    ReachabilityFlags flags;
    long status;
  };
  const Row rows[] = {
      {0, 0},
      {kReachabilityFlagReachable, 2},
      {kReachabilityFlagReachable | kReachabilityFlagConnectionRequired, 0},
      {kReachabilityFlagReachable | kReachabilityFlagConnectionRequired | kReachabilityFlagConnectionOnDemand, 2},
      {kReachabilityFlagReachable | kReachabilityFlagConnectionRequired | kReachabilityFlagConnectionOnTraffic, 2},
      {kReachabilityFlagReachable | kReachabilityFlagConnectionRequired | kReachabilityFlagConnectionOnDemand |
           kReachabilityFlagInterventionRequired,
       0},
      {kReachabilityFlagReachable | kReachabilityFlagIsWWAN, 2},
      {kReachabilityFlagConnectionRequired | kReachabilityFlagConnectionOnTraffic, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.flags);
    EXPECT_EQ(VTReachabilityStatusForFlags(row.flags), row.status);
  }
}

TEST(VTNetworkReachabilityManagerTest, StartDeliversTheCurrentStatusThenEveryChangeOnTheMainQueue) {
  auto reference = std::make_shared<FakeReference>();
  reference->current = net::kReachabilityFlagReachable;
  auto manager = VTNetworkReachabilityManager::initWithReachability(reference);
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager->networkReachabilityStatus(), -1);
  EXPECT_FALSE(manager->isReachable());
  Recorder recorder;
  bool onMain = true;
  manager->setReachabilityStatusChangeBlock([&](long status) {
    onMain = onMain && dispatch::isMainThread();
    // The property is set before the callback runs.
    EXPECT_EQ(manager->networkReachabilityStatus(), status);
    recorder.events.push_back("block " + std::to_string(status));
  });
  manager->startMonitoring();
  ASSERT_TRUE(recorder.waitFor(2));
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"block 2", "note 2"}));
  EXPECT_TRUE(manager->isReachableViaWiFi());

  reference->change(0);  // from the platform's thread or any other
  std::thread([&] { reference->change(net::kReachabilityFlagReachable); }).join();
  ASSERT_TRUE(recorder.waitFor(6));
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"block 2", "note 2", "block 0", "note 0", "block 2", "note 2"}));
  EXPECT_TRUE(onMain);

  manager->stopMonitoring();
  reference->change(0);
  dispatch::drainMainQueue();
  EXPECT_EQ(recorder.events.size(), 6u);

  // Starting twice first stops: one schedule live at a time; each start reports the current
  // status once (nothing is left in flight for the next test).
  manager->startMonitoring();
  manager->startMonitoring();
  EXPECT_EQ(reference->schedules, 3);
  ASSERT_TRUE(recorder.waitFor(10));
  EXPECT_EQ(recorder.events.back(), "note 2");
}

TEST(VTNetworkReachabilityManagerTest, UnreadableFlagsDeliverNothingUntilAChange) {
  auto reference = std::make_shared<FakeReference>();
  auto manager = VTNetworkReachabilityManager::initWithReachability(reference);
  Recorder recorder;
  int calls = 0;
  manager->setReachabilityStatusChangeBlock([&](long) { ++calls; });
  manager->startMonitoring();
  dispatch::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(manager->networkReachabilityStatus(), -1);
  reference->change(0);
  ASSERT_TRUE(recorder.waitFor(1));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(manager->networkReachabilityStatus(), 0);
}

TEST(VTNetworkReachabilityManagerTest, AManagerGoneBeforeDeliveryStillPostsTheNotification) {
  auto reference = std::make_shared<FakeReference>();
  auto manager = VTNetworkReachabilityManager::initWithReachability(reference);
  int calls = 0;
  manager->setReachabilityStatusChangeBlock([&](long) { ++calls; });
  manager->startMonitoring();
  auto callback = reference->callback;  // the platform still holds it
  manager.reset();
  Recorder recorder;
  callback(net::kReachabilityFlagReachable);
  ASSERT_TRUE(recorder.waitFor(1));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(recorder.events, std::vector<std::string>{"note 2"});
}

TEST(VTNetworkReachabilityManagerTest, StatusTextsComeFromTheVeltnetTable) {
  std::string templ = testsupport::temporaryPattern("norvo-vt-XXXXXX");
  ASSERT_TRUE(::mkdtemp(templ.data()));
  const std::string dir = templ;
  std::ofstream(dir + "/Veltnet.strings") << "\"Not Reachable\" = \"Keine Verbindung\";";
  ns::Bundle::setMainBundlePath(dir);
  auto reference = std::make_shared<FakeReference>();
  reference->current = 0;
  auto manager = VTNetworkReachabilityManager::initWithReachability(reference);
  EXPECT_EQ(manager->localizedNetworkReachabilityStatusString(), "Unknown");
  manager->startMonitoring();
  dispatch::runMainLoopUntil([&] { return manager->networkReachabilityStatus() == 0; }, std::chrono::seconds(10));
  EXPECT_EQ(manager->localizedNetworkReachabilityStatusString(), "Keine Verbindung");
  EXPECT_FALSE(VTNetworkReachabilityManager::initWithReachability(nullptr));
  EXPECT_FALSE(VTNetworkReachabilityManager::managerForAddress(nullptr));
  EXPECT_TRUE(VTNetworkReachabilityManager::sharedManager());
  EXPECT_EQ(VTNetworkReachabilityManager::sharedManager(), VTNetworkReachabilityManager::sharedManager());
  ns::FileManager::defaultManager().removeItemAtPath(dir);
}
