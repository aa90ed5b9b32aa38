// VTNetworkReachabilityManager: watches whether the network (or one host or address) can be
// reached, and reports each new status to one status callback and as a notification, always on
// the main queue.
//
// The platform's reachability reference is a VTReachabilityReference; on Linux the routing
// state read from rtnetlink stands for every target (a host name is not resolved, an address is
// reachable when a default route of any family goes out through an up, non-loopback link).
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/reachability.hpp"

namespace netclient {

enum VTNetworkReachabilityStatus : long {
  VTNetworkReachabilityStatusUnknown = -1,
  VTNetworkReachabilityStatusNotReachable = 0,
  VTNetworkReachabilityStatusReachableViaWWAN = 1,
  VTNetworkReachabilityStatusReachableViaWiFi = 2,
};

inline constexpr const char* kVTNetworkingReachabilityDidChangeNotification =
    "com.veltrane.networking.reachability.change";
inline constexpr const char* kVTNetworkingReachabilityNotificationStatusItem =
    "VeltnetReachabilityNotificationStatusItem";

// A source of reachability flags: the platform's reachability reference.
class VTReachabilityReference {
 public:
  using Callback = std::function<void(net::ReachabilityFlags)>;
  virtual ~VTReachabilityReference() = default;
  // Reads the current flags; nothing when they cannot be read.
  virtual std::optional<net::ReachabilityFlags> currentFlags() = 0;
  // Calls `callback` (on any thread) whenever the flags change, until unschedule().
  virtual bool schedule(Callback callback) = 0;
  // The callback is not called after this returns.
  virtual void unschedule() = 0;
};

// The kernel's routing state (rtnetlink).
std::shared_ptr<VTReachabilityReference> makeRoutingReachabilityReference();

// Status for flags: reachable, and either no connection required or an automatic connection
// (on traffic or on demand) without intervention: WiFi (2); everything else 0.
VTNetworkReachabilityStatus VTReachabilityStatusForFlags(net::ReachabilityFlags flags);

// The English key of a status ("Unknown", "Not Reachable", "Reachable via WWAN",
// "Reachable via WiFi").
const char* VTStringFromNetworkReachabilityStatus(long status);

class VTNetworkReachabilityManager : public std::enable_shared_from_this<VTNetworkReachabilityManager> {
 public:
  using StatusBlock = std::function<void(long status)>;

  // One process-wide manager for the network in general, made on first use.
  static std::shared_ptr<VTNetworkReachabilityManager> sharedManager();
  // A manager for the IPv4 zero address (the network in general).
  static std::shared_ptr<VTNetworkReachabilityManager> manager();
  static std::shared_ptr<VTNetworkReachabilityManager> managerForDomain(const std::string& domain);
  // nullptr for a null address.
  static std::shared_ptr<VTNetworkReachabilityManager> managerForAddress(const sockaddr* address);
  // nullptr without a reference.
  static std::shared_ptr<VTNetworkReachabilityManager> initWithReachability(
      std::shared_ptr<VTReachabilityReference> reachability);

  explicit VTNetworkReachabilityManager(std::shared_ptr<VTReachabilityReference> reachability);
  ~VTNetworkReachabilityManager();

  // The last status delivered; -1 until the first delivery. Set by hand, it stands until the
  // next delivery; the three reachable flags follow it.
  long networkReachabilityStatus() const { return status_.load(); }
  void setNetworkReachabilityStatus(long status) { status_.store(status); }
  bool isReachable() const { return isReachableViaWWAN() || isReachableViaWiFi(); }
  bool isReachableViaWWAN() const { return networkReachabilityStatus() == VTNetworkReachabilityStatusReachableViaWWAN; }
  bool isReachableViaWiFi() const { return networkReachabilityStatus() == VTNetworkReachabilityStatusReachableViaWiFi; }
  const std::shared_ptr<VTReachabilityReference>& networkReachability() const { return reachability_; }

  // The status callback (called on the main queue); an empty function removes it.
  StatusBlock networkReachabilityStatusBlock() const;
  void setReachabilityStatusChangeBlock(StatusBlock block);

  // Delivers the current status once (read off the main thread) and then every change, each on
  // the main queue: the status property, then the callback, then the notification. Starting
  // again restarts.
  void startMonitoring();
  void stopMonitoring();

  // The status text from the main bundle's string table "Veltnet" (the key when it has none).
  std::string localizedNetworkReachabilityStatusString() const;

 private:
  // Turns flags into a status and hands it to the main queue. `weak` is the manager; once it is
  // gone the notification is still posted but nothing else happens.
  static void deliver(const std::weak_ptr<VTNetworkReachabilityManager>& weak, net::ReachabilityFlags flags);

  std::shared_ptr<VTReachabilityReference> reachability_;
  std::atomic<long> status_{VTNetworkReachabilityStatusUnknown};
  mutable std::mutex blockMutex_;
  StatusBlock block_;
};

}  // namespace netclient
