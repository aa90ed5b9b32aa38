// What every benchmark program shares: timing a side (ours or the anchor) by wall time and by the
// CPU time of the whole process (every thread), running the two sides in alternating batches, or
// each in a process of its own, and reporting figures.
//
// Figures are printed, and when NORVO_BENCH_TABLE names a file one line per figure is appended to
// it (scripts/run-bench collects them into the final table):
//
//   figure <TAB> ours <TAB> anchor <TAB> unit <TAB> target
//
// `ours` and `anchor` are numbers in `unit`. `target` compares the ratio ours/anchor ("<=1.2",
// ">=0.95") or is "-" for none; for an absolute bound the anchor is "-" and the target bounds ours
// in the unit ("<=16").
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

namespace benchreport {

// CPU time (user + system) of every thread of this process so far, in seconds.
inline double processCPUSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Peak resident memory of this process so far, in MiB.
inline double peakRSSMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Wall and process CPU time spent on one side, and how many operations it did.
struct Side {
  double wall = 0;  // seconds
  double cpu = 0;   // seconds
  double ops = 0;

  double wallPerOp() const { return ops > 0 ? wall / ops : 0; }
  double cpuPerOp() const { return ops > 0 ? cpu / ops : 0; }
};

// Runs `batch` (which does `ops` operations) and charges its wall and CPU time to `side`.
template <class F>
void measure(Side& side, double ops, F&& batch) {
  const double c0 = processCPUSeconds(), w0 = wallSeconds();
  batch();
  const double w1 = wallSeconds(), c1 = processCPUSeconds();
  side.wall += w1 - w0;
  side.cpu += c1 - c0;
  side.ops += ops;
}

// Runs `rounds` batches of each side, alternating, the order flipping from round to round, so
// that both sides meet the same state of a shared machine.
template <class A, class B>
void interleave(int rounds, double opsPerBatch, Side& ours, A&& oursBatch, Side& anchor, B&& anchorBatch) {
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      measure(ours, opsPerBatch, oursBatch);
      measure(anchor, opsPerBatch, anchorBatch);
    } else {
      measure(anchor, opsPerBatch, anchorBatch);
      measure(ours, opsPerBatch, oursBatch);
    }
  }
}

// Runs `work` in a child process of its own (a fresh heap, nothing left behind by the other side).
// `work(side)` prepares what it needs, times the operations with `measure(side, ...)` and returns
// false on failure; the side it measured comes back to the caller. The second form also brings
// back samples the child took (latencies, say): `work(side, samples)`.
// Forking is sound only while this process has one thread: a child would inherit the state of
// threads it does not have (a lock held by one of them, say). Such a run fails and says so.
template <class F>
std::optional<Side> inOwnProcess(F&& work, std::vector<double>* samples = nullptr) {
  std::size_t threads = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++threads;
  }
  if (threads != 1) {
    std::fprintf(stderr, "a run in a process of its own must start before this process starts a thread\n");
    return std::nullopt;
  }
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    close(fds[0]);
    Side side;
    std::vector<double> taken;
    bool ok;
    if constexpr (std::is_invocable_v<F&, Side&, std::vector<double>&>) ok = work(side, taken);
    else ok = work(side);
    double head[5] = {ok ? 1.0 : 0.0, side.wall, side.cpu, side.ops, static_cast<double>(taken.size())};
    bool written = write(fds[1], head, sizeof head) == static_cast<ssize_t>(sizeof head);
    const char* p = reinterpret_cast<const char*>(taken.data());
    std::size_t left = taken.size() * sizeof(double);
    while (written && left > 0) {
      const ssize_t n = write(fds[1], p, left);
      if (n <= 0) written = false;
      else p += n, left -= static_cast<std::size_t>(n);
    }
    std::fflush(nullptr);
    _exit(written ? 0 : 1);
  }
  close(fds[1]);
  auto readAll = [&](void* into, std::size_t size) {
    char* p = static_cast<char*>(into);
    while (size > 0) {
      const ssize_t n = ::read(fds[0], p, size);
      if (n <= 0) return false;
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  };
  double in[5] = {0, 0, 0, 0, 0};
  bool read = readAll(in, sizeof in);
  std::vector<double> taken(read ? static_cast<std::size_t>(in[4]) : 0);
  if (read && !taken.empty()) read = readAll(taken.data(), taken.size() * sizeof(double));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!read || in[0] != 1.0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  if (samples) samples->insert(samples->end(), taken.begin(), taken.end());
  Side side;
  side.wall = in[1];
  side.cpu = in[2];
  side.ops = in[3];
  return side;
}

// Adds a run that came back from `inOwnProcess` to `into`; false when the run failed.
inline bool accumulate(Side& into, const std::optional<Side>& run) {
  if (!run) return false;
  into.wall += run->wall;
  into.cpu += run->cpu;
  into.ops += run->ops;
  return true;
}

// The median of some runs of one side, wall time and CPU time each on their own.
inline Side median(std::vector<Side> runs) {
  Side m;
  if (runs.empty()) return m;
  auto mid = [&](auto key) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(r.ops > 0 ? key(r) / r.ops : 0);
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  m.ops = 1;
  m.wall = mid([](const Side& r) { return r.wall; });
  m.cpu = mid([](const Side& r) { return r.cpu; });
  return m;
}

inline std::string number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// Whether `value` meets `target` ("<=x", ">=x", "<x", ">x"); true for "-".
inline bool meets(double value, const std::string& target) {
  if (target.empty() || target == "-") return true;
  const bool le = target.rfind("<=", 0) == 0, ge = target.rfind(">=", 0) == 0;
  const bool lt = !le && target[0] == '<', gt = !ge && target[0] == '>';
  const double bound = std::atof(target.c_str() + (le || ge ? 2 : (lt || gt ? 1 : 0)));
  if (le) return value <= bound;
  if (ge) return value >= bound;
  if (lt) return value < bound;
  if (gt) return value > bound;
  return true;
}

inline const char* verdict(double value, const std::string& target) {
  if (target == "-" || target.empty()) return "-";
  return meets(value, target) ? "met" : "MISSED";
}

// One figure against the anchor; `target` applies to ours/anchor.
inline void report(const std::string& figure, double ours, double anchor, const std::string& unit,
                   const std::string& target) {
  const double ratio = anchor != 0 ? ours / anchor : NAN;
  std::printf("%-44s ours %10.4g %-8s anchor %10.4g   ratio %6.3f   target %-6s %s\n", figure.c_str(), ours,
              unit.c_str(), anchor, ratio, target.c_str(), verdict(ratio, target));
  std::fflush(stdout);
  if (const char* path = std::getenv("NORVO_BENCH_TABLE"); path && *path) {
    std::ofstream(path, std::ios::app) << figure << '\t' << number(ours) << '\t' << number(anchor) << '\t' << unit
                                       << '\t' << target << '\n';
  }
}

// One figure with no anchor; `target` bounds the value itself ("<=16"), or is "-".
inline void reportAbsolute(const std::string& figure, double ours, const std::string& unit, const std::string& target) {
  std::printf("%-44s ours %10.4g %-8s %38s target %-6s %s\n", figure.c_str(), ours, unit.c_str(), "", target.c_str(),
              verdict(ours, target));
  std::fflush(stdout);
  if (const char* path = std::getenv("NORVO_BENCH_TABLE"); path && *path) {
    std::ofstream(path, std::ios::app) << figure << '\t' << number(ours) << "\t-\t" << unit << '\t' << target << '\n';
  }
}

// The usual pair of figures for a side-by-side comparison: wall and process CPU time per
// operation, in microseconds.
inline void reportSides(const std::string& figure, const Side& ours, const Side& anchor, const std::string& wallTarget,
                        const std::string& cpuTarget) {
  report(figure + " wall", ours.wallPerOp() * 1e6, anchor.wallPerOp() * 1e6, "us/op", wallTarget);
  report(figure + " CPU", ours.cpuPerOp() * 1e6, anchor.cpuPerOp() * 1e6, "us/op", cpuTarget);
}

}  // namespace benchreport
