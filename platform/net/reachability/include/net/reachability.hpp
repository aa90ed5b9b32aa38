// Network reachability from the kernel's routing state (rtnetlink). The network in general (the
// zero address) is reachable when a default route, IPv4 or IPv6, goes out through a link that is
// up and is not the loopback link. A monitor watches links and routes and calls back only when
// the flags change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

struct nlmsghdr;

namespace net {

// Reachability flags, numbered as the desktop's reachability service numbers them. Linux has no
// connection-on-demand or cellular links in this sense: only kReachable is ever set here.
enum ReachabilityFlag : std::uint32_t {
  kReachabilityFlagTransientConnection = 1u << 0,
  kReachabilityFlagReachable = 1u << 1,
  kReachabilityFlagConnectionRequired = 1u << 2,
  kReachabilityFlagConnectionOnTraffic = 1u << 3,
  kReachabilityFlagInterventionRequired = 1u << 4,
  kReachabilityFlagConnectionOnDemand = 1u << 5,
  kReachabilityFlagIsLocalAddress = 1u << 16,
  kReachabilityFlagIsDirect = 1u << 17,
  kReachabilityFlagIsWWAN = 1u << 18,
};
using ReachabilityFlags = std::uint32_t;

enum class ReachabilityStatus : int {
  unknown = -1,
  notReachable = 0,
  reachableViaWWAN = 1,
  reachableViaWiFi = 2,
};

// Reachable, and either no connection is required or one comes up by itself (on traffic or on
// demand) without the user stepping in: via WiFi. Everything else: not reachable. Never WWAN or
// unknown.
ReachabilityStatus reachabilityStatusForFlags(ReachabilityFlags flags);

// The links and default routes of the routing state, kept from rtnetlink messages.
class RoutingState {
 public:
  // Applies every message in a buffer as read from a NETLINK_ROUTE socket. Returns true when a
  // link appeared, went, or changed its up or loopback state.
  bool applyBuffer(const void* data, std::size_t length);
  bool apply(const nlmsghdr& message);
  void clear();

  ReachabilityFlags flags() const;

 private:
  struct Link {
    bool up = false;
    bool loopback = false;
  };
  struct Route {
    int family = 0;
    std::uint32_t table = 0;
    std::uint32_t priority = 0;
    int tos = 0;
    std::vector<int> links;  // output links (several for a multipath route)
    std::vector<std::uint8_t> gateway;
    bool nexthopObject = false;  // the route names a nexthop object instead of a link
    auto key() const { return std::tie(family, table, priority, tos, links, gateway, nexthopObject); }
    bool operator<(const Route& other) const { return key() < other.key(); }
  };
  bool applyLink(const nlmsghdr& message);
  void applyRoute(const nlmsghdr& message);

  std::map<int, Link> links_;
  std::set<Route> routes_;
};

// Passes on flags only when they differ from the last ones passed on.
class ReachabilityTracker {
 public:
  std::optional<ReachabilityFlags> update(ReachabilityFlags flags);
  std::optional<ReachabilityFlags> last() const { return last_; }

 private:
  std::optional<ReachabilityFlags> last_;
};

// Reads links and routes once from the kernel; nothing when rtnetlink cannot be used.
std::optional<RoutingState> readRoutingState();
std::optional<ReachabilityFlags> currentReachabilityFlags();

class ReachabilityMonitor {
 public:
  using Callback = std::function<void(ReachabilityFlags)>;

  ReachabilityMonitor() = default;
  ~ReachabilityMonitor();
  ReachabilityMonitor(const ReachabilityMonitor&) = delete;
  ReachabilityMonitor& operator=(const ReachabilityMonitor&) = delete;

  // Subscribes to link and route changes, reads the current state and starts the monitor's
  // thread. The callback runs on that thread, only when the flags change from the state read
  // here (read that with flags()). A second start() on a running monitor changes nothing.
  // False when rtnetlink cannot be used.
  bool start(Callback callback);
  // The callback is not called after stop() returns.
  void stop();
  bool isRunning() const;

  // The last flags read; nothing before start().
  std::optional<ReachabilityFlags> flags() const;

 private:
  void run();

  Callback callback_;
  std::thread thread_;
  int socket_ = -1;
  int wakeFd_ = -1;
  mutable std::mutex mutex_;  // guards tracker_ and running_
  ReachabilityTracker tracker_;
  bool running_ = false;
  RoutingState state_;  // the monitor thread's own
  std::mutex startMutex_;
};

}  // namespace net
