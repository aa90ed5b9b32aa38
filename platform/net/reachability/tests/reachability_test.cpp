/*
 * Tests the mapping from flags to status, the routing model fed with hand-built rtnetlink
 * messages, a one-shot read checked against /proc and /sys, and a live monitor in a private
 * network namespace. The model tests pair RoutingState with ReachabilityTracker as the monitor
 * does and record each delivered change, so the expected sequences show exactly when a callback
 * would fire. The namespace test runs in a forked child that changes real links and routes through
 * the ip tool and reports its outcome by exit code.
 */
#include "net/reachability.hpp"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// Passed to posix_spawn so `ip` runs with this process's environment.
extern char** environ;

// Routes below are written with designated initializers that leave the rest at its defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace net {
namespace {

constexpr ReachabilityFlags R = kReachabilityFlagReachable;

// Covers each branch of the status rule. For example, R|required|onDemand|intervention is not
// reachable, while R|intervention alone is reachable via WiFi, because intervention counts only
// when a connection is required.
TEST(ReachabilityStatus, FromFlags) {
  struct Case {
    ReachabilityFlags flags;
    ReachabilityStatus status;
  };
  using S = ReachabilityStatus;
  const ReachabilityFlags required = kReachabilityFlagConnectionRequired;
  const ReachabilityFlags onTraffic = kReachabilityFlagConnectionOnTraffic;
  const ReachabilityFlags onDemand = kReachabilityFlagConnectionOnDemand;
  const ReachabilityFlags intervention = kReachabilityFlagInterventionRequired;
  const Case cases[] = {
      {0, S::notReachable},
      {R, S::reachableViaWiFi},
      {R | required, S::notReachable},
      {R | required | onTraffic, S::reachableViaWiFi},
      {R | required | onDemand, S::reachableViaWiFi},
      {R | required | onDemand | intervention, S::notReachable},
      {R | required | onTraffic | intervention, S::notReachable},
      {R | intervention, S::reachableViaWiFi},
      {R | kReachabilityFlagIsWWAN, S::reachableViaWiFi},  // never WWAN
      {R | kReachabilityFlagIsDirect | kReachabilityFlagIsLocalAddress, S::reachableViaWiFi},
      {required | onTraffic, S::notReachable},
      {kReachabilityFlagTransientConnection | kReachabilityFlagIsDirect, S::notReachable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reachabilityStatusForFlags(c.flags), c.status) << std::hex << c.flags;
  }
}

// Builds rtnetlink messages as the kernel sends them.
class Messages {
 public:
  // applyLink reads only the index and flags; the name attribute makes the message look like the
  // kernel's.
  Messages& link(std::uint16_t type, int index, unsigned flags, const char* name) {
    ifinfomsg info{};
    info.ifi_family = AF_UNSPEC;
    info.ifi_index = index;
    info.ifi_flags = flags;
    begin(type, 0, &info, sizeof info);
    attr(IFLA_IFNAME, name, std::strlen(name) + 1);
    return end();
  }
  // The defaults describe an IPv4 unicast default route in the main table, with no priority and no
  // output link.
  struct Route {
    int family = AF_INET;
    int oif = 0;
    std::uint32_t priority = 0;
    std::uint8_t dstLen = 0;
    std::uint8_t type = RTN_UNICAST;
    std::uint32_t table = RT_TABLE_MAIN;
    std::uint16_t flags = 0;
    std::vector<int> multipath;
  };
  Messages& route(std::uint16_t type, const Route& r) {
    rtmsg rtm{};
    rtm.rtm_family = static_cast<std::uint8_t>(r.family);
    rtm.rtm_dst_len = r.dstLen;
    // As the kernel does, a table of 256 or more appears only in RTA_TABLE, while the header says
    // unspecified.
    rtm.rtm_table = static_cast<std::uint8_t>(r.table < 256 ? r.table : RT_TABLE_UNSPEC);
    rtm.rtm_type = r.type;
    rtm.rtm_protocol = RTPROT_BOOT;
    rtm.rtm_scope = RT_SCOPE_UNIVERSE;
    begin(type, r.flags, &rtm, sizeof rtm);
    attr(RTA_TABLE, &r.table, sizeof r.table);
    if (r.priority) attr(RTA_PRIORITY, &r.priority, sizeof r.priority);
    if (r.oif) attr(RTA_OIF, &r.oif, sizeof r.oif);
    // Every route gets the same gateway bytes, so a delete built from the same fields matches its
    // add exactly.
    std::uint8_t gateway[16] = {10, 0, 0, 1};
    attr(RTA_GATEWAY, gateway, r.family == AF_INET ? 4 : 16);
    if (!r.multipath.empty()) {
      std::vector<std::uint8_t> hops;
      for (int index : r.multipath) {
        rtnexthop hop{};
        hop.rtnh_len = sizeof hop;
        hop.rtnh_ifindex = index;
        auto* p = reinterpret_cast<const std::uint8_t*>(&hop);
        // Each hop is a bare header with no nested attributes, padded to the hop alignment.
        hops.insert(hops.end(), p, p + RTNH_ALIGN(sizeof hop));
      }
      attr(RTA_MULTIPATH, hops.data(), hops.size());
    }
    return end();
  }
  const std::vector<std::uint8_t>& bytes() const { return data_; }

 private:
  // nlmsg_len stays 0 here and is filled in by `end`; sequence and port stay 0, which applyBuffer
  // does not check.
  void begin(std::uint16_t type, std::uint16_t flags, const void* header, std::size_t size) {
    start_ = data_.size();
    nlmsghdr h{};
    h.nlmsg_type = type;
    h.nlmsg_flags = flags;
    append(&h, sizeof h);
    append(header, size);
    pad();
  }
  void attr(std::uint16_t type, const void* payload, std::size_t size) {
    rtattr a{};
    a.rta_type = type;
    // rta_len excludes the padding that `pad` adds afterwards.
    a.rta_len = static_cast<std::uint16_t>(RTA_LENGTH(size));
    append(&a, sizeof a);
    append(payload, size);
    pad();
  }
  Messages& end() {
    auto len = static_cast<std::uint32_t>(data_.size() - start_);
    // nlmsg_len is the header's first field, so the total length, padding included, is written at
    // the message's start.
    std::memcpy(data_.data() + start_, &len, sizeof len);
    return *this;
  }
  void append(const void* p, std::size_t n) {
    auto* b = static_cast<const std::uint8_t*>(p);
    data_.insert(data_.end(), b, b + n);
  }
  void pad() { data_.resize(NLMSG_ALIGN(data_.size())); }

  std::vector<std::uint8_t> data_;
  std::size_t start_ = 0;
};

// Both flags are needed for applyLink to count a link as up.
constexpr unsigned kUp = IFF_UP | IFF_RUNNING;

// Trace: eth0 without carrier gives 0; carrier gives R; the repeat gives nothing. Adding the IPv6
// route and deleting the IPv4 one keep R; deleting the IPv6 one gives 0. Routes via loopback,
// unreachable, local-table or non-default change nothing. Multipath via eth0 gives R; losing
// carrier gives 0; wlan0 up gives R. Deleting wlan0 drops the multipath route, giving 0, and it
// stays 0 when links return. The priority-7 route gives R; its replacement via loopback gives 0.
TEST(RoutingState, DeliversOncePerChangeOfTheFlags) {
  RoutingState state;
  ReachabilityTracker tracker;
  std::vector<ReachabilityFlags> delivered;
  auto feed = [&](const Messages& m) {
    state.applyBuffer(m.bytes().data(), m.bytes().size());
    if (auto flags = tracker.update(state.flags())) delivered.push_back(*flags);
  };
  using Route = Messages::Route;

  // Start: loopback up, eth0 (2) down with its default route, wlan0 (3) down.
  feed(Messages()
           .link(RTM_NEWLINK, 1, kUp | IFF_LOOPBACK, "lo")
           .link(RTM_NEWLINK, 2, IFF_UP, "eth0")
           .link(RTM_NEWLINK, 3, 0, "wlan0")
           .route(RTM_NEWROUTE, Route{.oif = 2}));
  // The tracker's first update always delivers, matching the monitor's seed from its initial read.
  ASSERT_EQ(delivered, std::vector<ReachabilityFlags>{0});  // the state read at start
  delivered.clear();

  feed(Messages().link(RTM_NEWLINK, 2, kUp, "eth0"));  // carrier: reachable
  feed(Messages().link(RTM_NEWLINK, 2, kUp, "eth0"));  // same again
  feed(Messages().route(RTM_NEWROUTE, Route{.family = AF_INET6, .oif = 2, .priority = 1024}));
  // The delete repeats the add's fields, so its key matches the stored route.
  feed(Messages().route(RTM_DELROUTE, Route{.oif = 2}));                                        // IPv6 still there
  feed(Messages().route(RTM_DELROUTE, Route{.family = AF_INET6, .oif = 2, .priority = 1024}));  // gone
  feed(Messages().route(RTM_NEWROUTE, Route{.oif = 1}));                                        // via loopback only
  feed(Messages().route(RTM_NEWROUTE, Route{.oif = 2, .type = RTN_UNREACHABLE}));               // reaches nothing
  feed(Messages().route(RTM_NEWROUTE, Route{.oif = 2, .table = RT_TABLE_LOCAL}));
  feed(Messages().route(RTM_NEWROUTE, Route{.oif = 2, .dstLen = 24}));              // not a default route
  feed(Messages().route(RTM_NEWROUTE, Route{.priority = 5, .multipath = {3, 2}}));  // multipath via eth0
  feed(Messages().link(RTM_NEWLINK, 2, IFF_UP, "eth0"));                            // carrier lost
  feed(Messages().link(RTM_NEWLINK, 3, kUp, "wlan0"));                              // other path up
  feed(Messages().link(RTM_DELLINK, 3, kUp, "wlan0"));                              // unplugged
  feed(Messages().link(RTM_NEWLINK, 3, kUp, "wlan0"));                              // back, route gone
  feed(Messages().link(RTM_NEWLINK, 2, kUp, "eth0"));
  feed(Messages().route(RTM_NEWROUTE, Route{.oif = 2, .priority = 7}));  // one more route
  // Replaced by a route through the loopback link.
  feed(Messages().route(RTM_NEWROUTE, Route{.oif = 1, .priority = 7, .flags = NLM_F_REPLACE}));

  EXPECT_EQ(delivered, (std::vector<ReachabilityFlags>{R, 0, R, 0, R, 0, R, 0}));
}

// Every prefix length and every single flipped byte is parsed once each; the test expects no
// outcome from these, only that parsing finishes.
TEST(RoutingState, TruncatedOrDamagedMessagesAreIgnoredSafely) {
  Messages m;
  m.link(RTM_NEWLINK, 2, kUp, "eth0").route(RTM_NEWROUTE, Messages::Route{.oif = 2, .multipath = {2, 3}});
  auto bytes = m.bytes();
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    RoutingState state;
    state.applyBuffer(bytes.data(), cut);
    // A damaged length field inside must not lead the parser out of the buffer either.
    auto damaged = bytes;
    damaged[cut] ^= 0xFF;
    RoutingState other;
    other.applyBuffer(damaged.data(), damaged.size());
  }
  RoutingState whole;
  whole.applyBuffer(bytes.data(), bytes.size());
  // The route's links are {2, 2, 3} and eth0 is up, so the flags are R.
  EXPECT_EQ(whole.flags(), R);
}

// ---- the real kernel ----------------------------------------------------------------------------

std::string readText(const std::filesystem::path& path) {
  // Only the first line; a missing file gives an empty string.
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

// An independent reading of the same question from /proc and /sys.
bool reachableByProc() {
  // Mirrors the model's rule for a link: up, with an operational state of up or unknown, and not
  // loopback.
  auto usable = [](const std::string& name) {
    if (name.empty() || name == "lo") return false;
    std::filesystem::path dir = std::filesystem::path("/sys/class/net") / name;
    unsigned long flags = std::stoul(readText(dir / "flags"), nullptr, 16);
    std::string oper = readText(dir / "operstate");
    return (flags & IFF_UP) && !(flags & IFF_LOOPBACK) && (oper == "up" || oper == "unknown");
  };
  std::ifstream v4("/proc/net/route");
  std::string line;
  // The IPv4 table has a heading line; the IPv6 one below has none.
  std::getline(v4, line);  // heading
  while (std::getline(v4, line)) {
    std::istringstream f(line);
    std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
    f >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask;
    // A default IPv4 route has an all-zero destination and mask.
    if (dest == "00000000" && mask == "00000000" && (std::stoul(flags, nullptr, 16) & 0x1) && usable(iface)) {
      return true;
    }
  }
  std::ifstream v6("/proc/net/ipv6_route");
  while (std::getline(v6, line)) {
    std::istringstream f(line);
    std::string dest, prefix, src, srcPrefix, next, metric, refcnt, use, flags, iface;
    f >> dest >> prefix >> src >> srcPrefix >> next >> metric >> refcnt >> use >> flags >> iface;
    unsigned long bits = std::stoul(flags, nullptr, 16);
    // A default IPv6 route has 32 zero hex digits as destination and prefix length 00.
    if (dest == std::string(32, '0') && prefix == "00" && (bits & 0x1) && !(bits & 0x200) && usable(iface)) {
      return true;
    }
  }
  return false;
}

TEST(Reachability, ReadsTheCurrentStateOfThisMachine) {
  auto flags = currentReachabilityFlags();
  ASSERT_TRUE(flags.has_value());
  // Both readings must agree on whether the machine is reachable.
  EXPECT_EQ(*flags == R, reachableByProc());
  ReachabilityMonitor monitor;
  ASSERT_TRUE(monitor.start([](ReachabilityFlags) {}));
  EXPECT_TRUE(monitor.start([](ReachabilityFlags) {}));  // started once
  // Assumes nothing changed between the two reads.
  EXPECT_EQ(monitor.flags(), flags);
  monitor.stop();
  EXPECT_FALSE(monitor.isRunning());
}

std::string findIp() {
  // The first executable in these usual places; an empty result makes the namespace test skip.
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

// Runs `ip` with the given arguments; true on success.
bool ip(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  // The pointers refer into `args`, which lives until the call returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Success only for a normal exit with status 0.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// In a network namespace of its own (a child process), real links and routes change under a
// running monitor. The child reports through its exit code: 0 passed, 77 could not set up.
int monitorInNamespace(const std::string& ipProgram) {
  // Only the calling process moves to the new namespace, where the loopback link is the only one
  // and is down.
  if (::unshare(CLONE_NEWNET) != 0) return 77;
  if (!ip(ipProgram, {"link", "set", "lo", "up"})) return 77;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<ReachabilityFlags> delivered;
  ReachabilityMonitor monitor;
  if (!monitor.start([&](ReachabilityFlags f) {
        std::lock_guard lock(mutex);
        delivered.push_back(f);
        cv.notify_all();
      })) {
    return 10;
  }
  // The loopback link is up but there is no default route, so the initial flags are 0.
  if (monitor.flags() != ReachabilityFlags{0}) return 11;
  auto waitFor = [&](std::size_t count) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return delivered.size() >= count; });
  };
  // Changes that leave the flags as they are deliver nothing; the next delivery shows it.
  if (!ip(ipProgram, {"route", "add", "default", "dev", "lo"})) return 12;
  if (!ip(ipProgram, {"link", "add", "v0", "type", "veth", "peer", "name", "v1"})) return 77;
  if (!ip(ipProgram, {"link", "set", "v1", "up"})) return 13;
  if (!ip(ipProgram, {"link", "set", "v0", "up"})) return 14;
  if (!ip(ipProgram, {"addr", "add", "10.200.0.1/24", "dev", "v0"})) return 15;
  // The first usable default route: the monitor must deliver R.
  if (!ip(ipProgram, {"route", "add", "default", "via", "10.200.0.2", "dev", "v0", "metric", "50"})) return 16;
  if (!waitFor(1)) return 20;
  // The link goes down, so its route no longer counts: 0.
  if (!ip(ipProgram, {"link", "set", "v0", "down"})) return 17;
  if (!waitFor(2)) return 21;
  // Its IPv4 route went with the link: up again, nothing is reachable yet. A monitor that still
  // counted the old route would report it here and then miss the removal below.
  if (!ip(ipProgram, {"link", "set", "v0", "up"})) return 18;
  std::vector<std::string> family = {"-6"};
  std::string gateway = "fd00:200::2";
  // nodad makes the address usable at once, without duplicate address detection.
  if (!ip(ipProgram, {"-6", "addr", "add", "fd00:200::1/64", "dev", "v0", "nodad"})) {
    family = {"-4"};  // no IPv6 here
    gateway = "10.200.0.2";
  }
  auto route = [&](const char* verb) {
    std::vector<std::string> args = family;
    for (const char* a : {"route", verb, "default", "via"}) args.push_back(a);
    args.push_back(gateway);
    args.push_back("dev");
    args.push_back("v0");
    return ip(ipProgram, args);
  };
  if (!route("add")) return 19;
  if (!waitFor(3)) return 22;
  if (!route("del")) return 23;
  if (!waitFor(4)) return 24;
  // After stop no callback runs, so `delivered` is final.
  monitor.stop();
  std::lock_guard lock(mutex);
  // Exactly four deliveries in this order; any extra callback fails here.
  return delivered == std::vector<ReachabilityFlags>{R, 0, R, 0} ? 0 : 30;
}

TEST(ReachabilityMonitor, CallsBackOnlyWhenRealLinksAndRoutesChangeTheFlags) {
  std::string program = findIp();
  if (program.empty()) GTEST_SKIP() << "ip (iproute2) is not installed";
  // The child alone changes namespace and leaves through _exit, skipping the test framework's
  // teardown in the copy.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(monitorInNamespace(program));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 77 marks a setup this machine cannot provide; any other nonzero code names the step that
  // failed.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace with veth links here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "step that failed: see monitorInNamespace";
}

}  // namespace
}  // namespace net
