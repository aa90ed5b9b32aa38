/*
 * Watches network reachability and reports each status on the main queue. A manager holds a
 * reachability reference, and startMonitoring both schedules a callback on it and fetches the
 * current flags once on a global queue. Both paths go through deliver, which maps the flags to a
 * status, stores it, calls the status block and posts a change notification. Callbacks hold the
 * manager only weakly, so one that outlives the manager only posts the notification. Every factory
 * builds the same routing reference, and the domain or address passed in is used only for a null
 * check.
 */
#include "netclient/reachability_manager.h"

#include <netinet/in.h>

#include "dispatch/main_queue.h"
#include "dispatch/queues.h"
#include "foundation/bundle.h"
#include "foundation/notification_center.h"

namespace netclient {

namespace {

// The routing state of the kernel, watched by one monitor while scheduled.
class RoutingReference final : public VTReachabilityReference {
 public:
  std::optional<net::ReachabilityFlags> currentFlags() override { return net::currentReachabilityFlags(); }
  // Each call builds a new monitor under the lock, replacing any earlier one, and returns whatever
  // start reports.
  bool schedule(Callback callback) override {
    std::lock_guard lock(mutex_);
    monitor_ = std::make_unique<net::ReachabilityMonitor>();
    return monitor_->start(std::move(callback));
  }
  void unschedule() override {
    // The monitor is moved out under the lock and stopped after it is released, so stop never runs
    // while mutex_ is held; a second call finds nothing and does nothing.
    std::unique_ptr<net::ReachabilityMonitor> monitor;
    {
      std::lock_guard lock(mutex_);
      monitor = std::move(monitor_);
    }
    if (monitor) monitor->stop();
  }
  // Destruction stops any monitor still scheduled.
  ~RoutingReference() override { unschedule(); }

 private:
  std::mutex mutex_;
  std::unique_ptr<net::ReachabilityMonitor> monitor_;
};

}  // namespace

std::shared_ptr<VTReachabilityReference> makeRoutingReachabilityReference() {
  return std::make_shared<RoutingReference>();
}

VTNetworkReachabilityStatus VTReachabilityStatusForFlags(net::ReachabilityFlags flags) {
  return static_cast<VTNetworkReachabilityStatus>(net::reachabilityStatusForFlags(flags));
}

// The returned English text also serves as the localization key in
// localizedNetworkReachabilityStatusString; any value outside the three cases gives "Unknown".
const char* VTStringFromNetworkReachabilityStatus(long status) {
  switch (status) {
    case VTNetworkReachabilityStatusNotReachable: return "Not Reachable";
    case VTNetworkReachabilityStatusReachableViaWWAN: return "Reachable via WWAN";
    case VTNetworkReachabilityStatusReachableViaWiFi: return "Reachable via WiFi";
    default: return "Unknown";
  }
}

// The shared manager is created on the first call under a function-local mutex, and every later
// call returns that same instance.
std::shared_ptr<VTNetworkReachabilityManager> VTNetworkReachabilityManager::sharedManager() {
  static std::mutex m;
  static std::shared_ptr<VTNetworkReachabilityManager> shared;
  std::lock_guard lock(m);
  if (!shared) shared = manager();
  return shared;
}

std::shared_ptr<VTNetworkReachabilityManager> VTNetworkReachabilityManager::manager() {
  // An IPv4 socket address with every field zero except the family.
  sockaddr_in zero{};
  zero.sin_family = AF_INET;
  return managerForAddress(reinterpret_cast<const sockaddr*>(&zero));
}

std::shared_ptr<VTNetworkReachabilityManager> VTNetworkReachabilityManager::managerForDomain(const std::string&) {
  return initWithReachability(makeRoutingReachabilityReference());
}

std::shared_ptr<VTNetworkReachabilityManager> VTNetworkReachabilityManager::managerForAddress(const sockaddr* address) {
  if (!address) return nullptr;
  return initWithReachability(makeRoutingReachabilityReference());
}

std::shared_ptr<VTNetworkReachabilityManager> VTNetworkReachabilityManager::initWithReachability(
    std::shared_ptr<VTReachabilityReference> reachability) {
  // A null reference yields a null manager rather than one that can never report.
  if (!reachability) return nullptr;
  return std::make_shared<VTNetworkReachabilityManager>(std::move(reachability));
}

VTNetworkReachabilityManager::VTNetworkReachabilityManager(std::shared_ptr<VTReachabilityReference> reachability)
    : reachability_(std::move(reachability)) {}

// Unscheduling on destruction stops new callbacks; tasks already queued find the weak pointer
// expired.
VTNetworkReachabilityManager::~VTNetworkReachabilityManager() { stopMonitoring(); }

VTNetworkReachabilityManager::StatusBlock VTNetworkReachabilityManager::networkReachabilityStatusBlock() const {
  std::lock_guard lock(blockMutex_);
  return block_;
}

void VTNetworkReachabilityManager::setReachabilityStatusChangeBlock(StatusBlock block) {
  std::lock_guard lock(blockMutex_);
  block_ = std::move(block);
}

// The status is computed on the calling thread, and the rest runs on the main queue. The block is
// copied under blockMutex_ and called after the lock is released, so a block that calls
// setReachabilityStatusChangeBlock does not deadlock on the non-recursive mutex.
void VTNetworkReachabilityManager::deliver(const std::weak_ptr<VTNetworkReachabilityManager>& weak,
                                           net::ReachabilityFlags flags) {
  const long status = VTReachabilityStatusForFlags(flags);
  dispatch::mainQueue().async([weak, status] {
    if (auto self = weak.lock()) {
      self->status_.store(status);
      StatusBlock block;
      {
        std::lock_guard lock(self->blockMutex_);
        block = self->block_;
      }
      if (block) block(status);
    }
    // The notification is posted even when the manager is gone, carrying the status as a number
    // under the status item key.
    ns::NotificationCenter::defaultCenter().postNotificationName(
        kVTNetworkingReachabilityDidChangeNotification, nullptr,
        ns::Dictionary::create({{kVTNetworkingReachabilityNotificationStatusItem, ns::Number::withLong(status)}}));
  });
}

void VTNetworkReachabilityManager::startMonitoring() {
  // Unscheduling first means a repeated start leaves only one schedule active.
  stopMonitoring();
  if (!reachability_) return;
  // weak_from_this yields a usable pointer only when the manager is owned by a shared_ptr, which
  // every factory here ensures through make_shared.
  std::weak_ptr<VTNetworkReachabilityManager> weak = weak_from_this();
  reachability_->schedule([weak](net::ReachabilityFlags flags) { deliver(weak, flags); });
  // The reference is captured by value so the initial fetch keeps it alive even if the manager is
  // destroyed first.
  auto reference = reachability_;
  dispatch::globalQueue().async([weak, reference] {
    // When no flags can be read, no initial status is delivered and only the scheduled callback
    // reports.
    if (auto flags = reference->currentFlags()) deliver(weak, *flags);
  });
}

void VTNetworkReachabilityManager::stopMonitoring() {
  if (reachability_) reachability_->unschedule();
}

// The English status text is looked up as a key in the "Veltnet" table of the main bundle.
std::string VTNetworkReachabilityManager::localizedNetworkReachabilityStatusString() const {
  return ns::Bundle::mainBundle().localizedStringForKey(
      VTStringFromNetworkReachabilityStatus(networkReachabilityStatus()), "", "Veltnet");
}

}  // namespace netclient
