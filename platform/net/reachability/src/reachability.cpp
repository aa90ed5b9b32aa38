/*
 * Keeps a model of the kernel's links and default routes, built from rtnetlink messages, and turns
 * it into reachability flags. A one-shot read dumps links and then routes on fresh sockets, with
 * up to five attempts. The monitor subscribes to link and route groups before its own initial
 * read. Its thread then applies each batch of events, reads the whole state again when a link
 * changed or events were lost, and passes the flags through a tracker so the callback sees only
 * changes. `mutex_` guards the tracker and the running flag, which callers share; `startMutex_`
 * serializes start and stop; an eventfd wakes the thread to stop.
 */
#include "net/reachability.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#ifndef RTA_NH_ID
// Used only to test for the attribute's presence; this fallback applies when the system headers do
// not define it.
#define RTA_NH_ID 30
#endif

namespace net {

// ---- flags and status ---------------------------------------------------------------------------

ReachabilityStatus reachabilityStatusForFlags(ReachabilityFlags flags) {
  // Worked cases: R|ConnectionRequired|OnTraffic gives reachable, required and automatic, with no
  // intervention, so WiFi. R|InterventionRequired without ConnectionRequired is also WiFi, because
  // `!required` already decides and intervention only counts when a connection is required.
  bool reachable = flags & kReachabilityFlagReachable;
  bool required = flags & kReachabilityFlagConnectionRequired;
  bool automatic = flags & (kReachabilityFlagConnectionOnTraffic | kReachabilityFlagConnectionOnDemand);
  bool intervention = flags & kReachabilityFlagInterventionRequired;
  if (reachable && (!required || (automatic && !intervention))) return ReachabilityStatus::reachableViaWiFi;
  return ReachabilityStatus::notReachable;
}

// ---- routing state ------------------------------------------------------------------------------

namespace {

// The attributes of a message whose fixed header has `headerSize` bytes, by type.
std::map<unsigned, std::pair<const std::uint8_t*, std::size_t>> attributes(const nlmsghdr& message,
                                                                           std::size_t headerSize) {
  // Each entry points into `message`, so it is valid only while the message buffer lives. A
  // repeated attribute type keeps its last occurrence.
  std::map<unsigned, std::pair<const std::uint8_t*, std::size_t>> found;
  // A message too short for its fixed header yields no attributes instead of a negative remaining
  // length.
  if (message.nlmsg_len < NLMSG_LENGTH(headerSize)) return found;
  auto* attr = reinterpret_cast<const rtattr*>(reinterpret_cast<const std::uint8_t*>(NLMSG_DATA(&message)) +
                                               NLMSG_ALIGN(headerSize));
  int left = static_cast<int>(message.nlmsg_len) - static_cast<int>(NLMSG_LENGTH(NLMSG_ALIGN(headerSize)));
  for (; left > 0 && RTA_OK(attr, left); attr = RTA_NEXT(attr, left)) {
    // NLA_TYPE_MASK strips the nested and byte-order bits, so such attributes are found under
    // their plain type.
    found[attr->rta_type & NLA_TYPE_MASK] = {static_cast<const std::uint8_t*>(RTA_DATA(attr)), RTA_PAYLOAD(attr)};
  }
  return found;
}

// Nothing when the attribute is missing or its payload is shorter than T. memcpy reads the value
// even when the payload is unaligned.
template <class T>
std::optional<T> scalar(const std::map<unsigned, std::pair<const std::uint8_t*, std::size_t>>& attrs, unsigned type) {
  auto it = attrs.find(type);
  if (it == attrs.end() || it->second.second < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, it->second.first, sizeof(T));
  return value;
}

}  // namespace

// Returns true if any message changed a link. Route changes never make it true.
bool RoutingState::applyBuffer(const void* data, std::size_t length) {
  bool linkChanged = false;
  auto* message = static_cast<const nlmsghdr*>(data);
  // NLMSG_OK and NLMSG_NEXT work on an unsigned count, so lengths beyond 32 bits are clamped.
  auto left = static_cast<unsigned>(std::min<std::size_t>(length, UINT32_MAX));
  for (; NLMSG_OK(message, left); message = NLMSG_NEXT(message, left)) {
    // Stops at the first DONE or ERROR; messages after it in the same buffer are not applied.
    if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) break;
    // `apply` comes first so the `||` never skips it once an earlier message has already set
    // `linkChanged`.
    linkChanged = apply(*message) || linkChanged;
  }
  return linkChanged;
}

bool RoutingState::apply(const nlmsghdr& message) {
  switch (message.nlmsg_type) {
    case RTM_NEWLINK:
    case RTM_DELLINK: return applyLink(message);
    case RTM_NEWROUTE:
    case RTM_DELROUTE: applyRoute(message); return false;
    default: return false;
  }
}

bool RoutingState::applyLink(const nlmsghdr& message) {
  if (message.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return false;
  const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&message));
  int index = info->ifi_index;
  auto it = links_.find(index);
  if (message.nlmsg_type == RTM_DELLINK) {
    // Deleting an unknown link is no change and removes no routes.
    if (it == links_.end()) return false;
    links_.erase(it);
    // Routes through a link that is gone are gone with it.
    for (auto r = routes_.begin(); r != routes_.end();) {
      r = std::find(r->links.begin(), r->links.end(), index) != r->links.end() ? routes_.erase(r) : std::next(r);
    }
    return true;
  }
  // Up means administratively up and with a working lower layer (carrier).
  Link link{(info->ifi_flags & IFF_UP) && (info->ifi_flags & IFF_RUNNING), (info->ifi_flags & IFF_LOOPBACK) != 0};
  // Reports a change only when up or loopback differs, so a NEWLINK that alters other flags or
  // attributes triggers no reread. A link with IFF_UP but without IFF_RUNNING counts as down.
  if (it != links_.end() && it->second.up == link.up && it->second.loopback == link.loopback) return false;
  links_[index] = link;
  return true;
}

// The key built here must equal the stored one for a DELROUTE to remove it: family, table,
// priority, tos, sorted links, gateway bytes and the nexthop-object mark all take part.
void RoutingState::applyRoute(const nlmsghdr& message) {
  if (message.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
  const auto* rtm = static_cast<const rtmsg*>(NLMSG_DATA(&message));
  if (rtm->rtm_dst_len != 0) return;  // only default routes matter
  if (rtm->rtm_family != AF_INET && rtm->rtm_family != AF_INET6) return;
  if (rtm->rtm_type != RTN_UNICAST) return;  // unreachable, blackhole and prohibit defaults reach nothing
  auto attrs = attributes(message, sizeof(rtmsg));
  Route route;
  route.family = rtm->rtm_family;
  // RTA_TABLE comes first because rtm_table has only eight bits; tables from 256 upward come only
  // in the attribute.
  route.table = scalar<std::uint32_t>(attrs, RTA_TABLE).value_or(rtm->rtm_table);
  if (route.table == RT_TABLE_LOCAL) return;
  route.priority = scalar<std::uint32_t>(attrs, RTA_PRIORITY).value_or(0);
  route.tos = rtm->rtm_tos;
  if (auto oif = scalar<std::int32_t>(attrs, RTA_OIF)) route.links.push_back(*oif);
  if (auto it = attrs.find(RTA_GATEWAY); it != attrs.end()) {
    route.gateway.assign(it->second.first, it->second.first + it->second.second);
  }
  if (auto it = attrs.find(RTA_MULTIPATH); it != attrs.end()) {
    const auto* hop = reinterpret_cast<const rtnexthop*>(it->second.first);
    auto left = static_cast<int>(it->second.second);
    // Each hop must hold at least its header and a declared length that fits in what is left. A
    // damaged list ends the walk early and keeps only the links read so far.
    while (left >= static_cast<int>(sizeof(rtnexthop)) && hop->rtnh_len >= sizeof(rtnexthop) && hop->rtnh_len <= left) {
      route.links.push_back(hop->rtnh_ifindex);
      left -= RTNH_ALIGN(hop->rtnh_len);
      hop = RTNH_NEXT(hop);
    }
  }
  route.nexthopObject = attrs.count(RTA_NH_ID) != 0;
  // Sorting makes the key independent of hop order: a multipath route over {3, 2} equals one over
  // {2, 3}.
  std::sort(route.links.begin(), route.links.end());

  if (message.nlmsg_type == RTM_DELROUTE) {
    routes_.erase(route);
    return;
  }
  // Replace removes every stored route with the same family, table, priority and tos, whatever its
  // links or gateway. For example, a priority-7 route via link 2 is dropped when a priority-7
  // route via link 1 replaces it.
  if (message.nlmsg_flags & NLM_F_REPLACE) {
    for (auto r = routes_.begin(); r != routes_.end();) {
      bool same =
          r->family == route.family && r->table == route.table && r->priority == route.priority && r->tos == route.tos;
      r = same ? routes_.erase(r) : std::next(r);
    }
  }
  // An equal key already stored leaves the set unchanged.
  routes_.insert(std::move(route));
}

void RoutingState::clear() {
  links_.clear();
  routes_.clear();
}

// Reachable as soon as one default route goes out through a link that is known, up and not
// loopback. A route with no links and no nexthop object never counts.
ReachabilityFlags RoutingState::flags() const {
  auto usable = [&](int index) {
    auto it = links_.find(index);
    return it != links_.end() && it->second.up && !it->second.loopback;
  };
  bool anyUsableLink = std::any_of(links_.begin(), links_.end(), [&](const auto& l) { return usable(l.first); });
  for (const auto& route : routes_) {
    // A route through a nexthop object does not name its link here: it counts while any link
    // that could carry it is up.
    if (route.nexthopObject && route.links.empty() ? anyUsableLink
                                                   : std::any_of(route.links.begin(), route.links.end(), usable)) {
      return kReachabilityFlagReachable;
    }
  }
  return 0;
}

std::optional<ReachabilityFlags> ReachabilityTracker::update(ReachabilityFlags flags) {
  // The first update always passes its flags on, since `last_` starts empty.
  if (last_ == flags) return std::nullopt;
  last_ = flags;
  return flags;
}

// ---- the kernel ---------------------------------------------------------------------------------

namespace {

// Applies to each wait for a reply datagram; a dump that stalls this long fails that attempt.
constexpr int kDumpTimeLimitMs = 5000;

// Closes on every early return; `release` hands the descriptor on without closing it.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Receives one datagram from the kernel; messages from any other sender are dropped.
// Returns the length, 0 for a datagram to ignore, -1 with errno set on failure.
ssize_t receiveFromKernel(int fd, std::vector<std::uint8_t>& buffer) {
  for (;;) {
    sockaddr_nl from{};
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Non-blocking, so callers poll first. EAGAIN reaches them as -1 with errno set.
    ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (msg.msg_flags & MSG_TRUNC) {
      // The datagram is already lost; the larger buffer only helps the next receive.
      buffer.resize(buffer.size() * 2);
      errno = ENOBUFS;  // lost: the caller reads the whole state again
      return -1;
    }
    // A nonzero sender port means a user process, not the kernel.
    if (from.nl_pid != 0) return 0;
    return n;
  }
}

// One dump request (links or routes) on its own socket, applied to `state`.
bool dump(RoutingState& state, std::uint16_t type) {
  Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (fd.get() < 0) return false;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  // Binding with port 0 lets the kernel assign one; getsockname reads it back for filtering
  // replies.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) return false;
  socklen_t len = sizeof local;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len) < 0) return false;

  struct {
    nlmsghdr header;
    union {
      ifinfomsg link;
      rtmsg route;
    } body;
  } request{};
  // The union is sized for the larger body, but only the header and the body of the requested type
  // are sent.
  std::size_t bodySize = type == RTM_GETLINK ? sizeof(ifinfomsg) : sizeof(rtmsg);
  request.header.nlmsg_len = NLMSG_LENGTH(bodySize);
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  // A fixed sequence number is enough because each dump has its own socket.
  request.header.nlmsg_seq = 1;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) <
      0) {
    return false;
  }
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    pollfd pfd{fd.get(), POLLIN, 0};
    // A timeout or poll error fails the dump.
    if (::poll(&pfd, 1, kDumpTimeLimitMs) <= 0) return false;
    ssize_t n = receiveFromKernel(fd.get(), buffer);
    if (n < 0) return false;
    auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data());
    auto left = static_cast<unsigned>(n);
    for (; NLMSG_OK(message, left); message = NLMSG_NEXT(message, left)) {
      // Skips messages that do not answer this request.
      if (message->nlmsg_seq != 1 || message->nlmsg_pid != local.nl_pid) continue;
      // The kernel marks a dump interrupted by a concurrent change; failing makes
      // `readRoutingState` start over with a fresh state.
      if (message->nlmsg_flags & NLM_F_DUMP_INTR) return false;  // changed while dumping: again
      if (message->nlmsg_type == NLMSG_DONE) return true;
      if (message->nlmsg_type == NLMSG_ERROR) return false;
      state.apply(*message);
    }
  }
}

}  // namespace

std::optional<RoutingState> readRoutingState() {
  // Each attempt starts from an empty state, so a failed dump leaves nothing half-applied. The
  // route dump runs only when the link dump succeeded.
  for (int attempt = 0; attempt < 5; ++attempt) {
    RoutingState state;
    if (dump(state, RTM_GETLINK) && dump(state, RTM_GETROUTE)) return state;
  }
  return std::nullopt;
}

std::optional<ReachabilityFlags> currentReachabilityFlags() {
  auto state = readRoutingState();
  if (!state) return std::nullopt;
  return state->flags();
}

// ---- monitor ------------------------------------------------------------------------------------

ReachabilityMonitor::~ReachabilityMonitor() { stop(); }

bool ReachabilityMonitor::start(Callback callback) {
  // Held for the whole call so a concurrent stop cannot interleave. A second start returns true
  // and ignores the new callback.
  std::lock_guard startLock(startMutex_);
  {
    std::lock_guard lock(mutex_);
    if (running_) return true;
  }
  Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  if (fd.get() < 0) return false;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) return false;
  // The larger receive buffer makes overflow less likely; its result is ignored, since overflow is
  // handled by rereading.
  int size = 1 << 20;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  // Subscribed before reading: a change in between arrives as an event and is not lost.
  auto state = readRoutingState();
  if (!state) return false;
  // Every failing step before here returns with the Fds still owning their descriptors, which
  // closes them.
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return false;
  {
    std::lock_guard lock(mutex_);
    // The tracker is seeded with the initial flags, so the first callback is a change from the
    // state `flags()` returns.
    tracker_ = ReachabilityTracker{};
    tracker_.update(state->flags());
    running_ = true;
  }
  callback_ = std::move(callback);
  socket_ = fd.release();
  wakeFd_ = wake.release();
  // The initial state moves into the thread, so `state_` is touched only there.
  thread_ = std::thread([this, initial = std::move(*state)]() mutable {
    state_ = std::move(initial);
    run();
  });
  return true;
}

void ReachabilityMonitor::run() {
  std::vector<std::uint8_t> buffer(64 * 1024);
  pollfd fds[2] = {{socket_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stop request wins even when events are pending too.
    if (fds[1].revents) return;
    bool reread = false;
    // Drains every queued datagram before computing flags, so a burst of events produces at most
    // one callback.
    for (;;) {
      ssize_t n = receiveFromKernel(socket_, buffer);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == EINTR) continue;
        reread = true;  // ENOBUFS: events were lost
        // ENOBUFS keeps draining; any other error stops draining, and both lead to a reread.
        if (errno != ENOBUFS) break;
        continue;
      }
      // A link that changed takes routes with it (IPv4 drops them without a message of their
      // own): read the state afresh rather than guess.
      if (n > 0 && state_.applyBuffer(buffer.data(), static_cast<std::size_t>(n))) reread = true;
    }
    if (reread) {
      // If the reread fails, the incrementally updated state stays in use.
      if (auto fresh = readRoutingState()) state_ = std::move(*fresh);
    }
    std::optional<ReachabilityFlags> changed;
    {
      std::lock_guard lock(mutex_);
      changed = tracker_.update(state_.flags());
    }
    // Called outside the lock, so a callback may call `flags()` or `isRunning()` without
    // deadlocking.
    if (changed && callback_) callback_(*changed);
  }
}

void ReachabilityMonitor::stop() {
  std::lock_guard startLock(startMutex_);
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
  }
  std::uint64_t one = 1;
  // The eventfd write wakes the thread's poll. The join comes before closing, so the thread never
  // polls a closed descriptor.
  [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
  thread_.join();
  ::close(socket_);
  ::close(wakeFd_);
  socket_ = wakeFd_ = -1;
  callback_ = nullptr;
  std::lock_guard lock(mutex_);
  // Cleared last, so `isRunning()` stays true until the teardown is done.
  running_ = false;
}

bool ReachabilityMonitor::isRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::optional<ReachabilityFlags> ReachabilityMonitor::flags() const {
  std::lock_guard lock(mutex_);
  return tracker_.last();
}

}  // namespace net
