// The layout engine beside kiwisolver (Debian's python3-kiwisolver: its C++ core behind Python)
// on the same constraints: a row of n views (10, 100, 1,000) spread evenly with fixed gaps across
// a superview, each with its top, a preferred height and a height bound.
//   - solve: a new solver takes every constraint and solves;
//   - re-solve after an edit: the superview's width is an edit variable, and each operation
//     suggests a new width (within 97 points of the first) and solves again from the current
//     tableau.
// Both sides take the constraints from the same statements, made before the clock starts, and
// run each figure until half a second has passed. Every figure is printed as wall time and CPU
// time of the whole process per operation, for both sides. The sums of the solutions are compared
// so that both sides are seen to solve the same thing.
//
// When NORVO_BENCH_TABLE names a file, one line per figure is appended to it:
// figure, ours, anchor (kiwisolver), unit, target (on ours / anchor).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "layout/solver.h"

extern char** environ;

namespace {

constexpr double kMinimumSeconds = 0.5;

struct System {
  std::string statements;  // the constraints, and in edit mode the edit variable
  std::string editName;
  double editStrength = 0.0;
  double editValue = 0.0;
};

// The statements of a row of n views: v<i>.l, .w, .t, .h, and the superview's S.l, .t, .w, .h.
System row(int n, bool edit) {
  std::ostringstream out;
  out.precision(17);
  const double width = 40.0 * n;
  out << "c == required 0 1 S.l\n";
  out << "c == required 0 1 S.t\n";
  out << "c == required -100 1 S.h\n";
  System s;
  if (edit) {
    s.editName = "S.w";
    s.editStrength = 999;
    s.editValue = width;
  } else {
    out << "c == 999 " << -width << " 1 S.w\n";
  }
  for (int i = 0; i < n; ++i) {
    const std::string v = "v" + std::to_string(i);
    const std::string p = "v" + std::to_string(i - 1);
    if (i == 0) {
      out << "c == required -5 1 " << v << ".l -1 S.l\n";  // v.l == S.l + 5
    } else {
      out << "c == required 0 1 " << v << ".w -1 " << p << ".w\n";                     // v.w == p.w
      out << "c == required -10 1 " << v << ".l -1 " << p << ".l -1 " << p << ".w\n";  // v.l == p.r + 10
    }
    if (i == n - 1) out << "c == required 5 1 " << v << ".l 1 " << v << ".w -1 S.l -1 S.w\n";  // v.r == S.r - 5
    out << "c >= required -1 1 " << v << ".w\n";                                               // v.w >= 1
    out << "c == required -10 1 " << v << ".t -1 S.t\n";                                       // v.t == S.t + 10
    out << "c == 750 -20 1 " << v << ".h\n";                                                   // v.h == 20, high
    out << "c <= required 20 1 " << v << ".h -1 S.h\n";                                        // v.h <= S.h - 20
  }
  if (edit) out << "edit " << s.editName << ' ' << s.editStrength << ' ' << s.editValue << '\n';
  s.statements = out.str();
  return s;
}

struct Parsed {
  std::vector<layout::Constraint> constraints;
  std::map<std::string, layout::Variable> variables;
};

Parsed parse(const std::string& statements) {
  Parsed p;
  std::istringstream in(statements);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind, relation, strength;
    double constant = 0;
    words >> kind;
    if (kind != "c") continue;
    words >> relation >> strength >> constant;
    layout::Expression e(constant);
    double coefficient = 0;
    std::string name;
    while (words >> coefficient >> name) {
      auto [it, added] = p.variables.try_emplace(name, layout::Variable(name));
      e += layout::Expression(layout::Term{it->second, coefficient});
    }
    const layout::Relation r = relation == "<="   ? layout::Relation::LessThanOrEqual
                               : relation == ">=" ? layout::Relation::GreaterThanOrEqual
                                                  : layout::Relation::Equal;
    p.constraints.emplace_back(e, r, strength == "required" ? layout::strength::required : std::stod(strength));
  }
  return p;
}

double processCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double wallNow() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct Figure {
  long ops = 0;
  double wall = 0;  // seconds
  double cpu = 0;
  double sum = 0;  // of every variable's value after the last operation
  double wallPerOp() const { return wall / static_cast<double>(ops); }
  double cpuPerOp() const { return cpu / static_cast<double>(ops); }
};

Figure ours(const System& system, bool edit) {
  Parsed p = parse(system.statements);
  Figure f;
  const double wall0 = wallNow(), cpu0 = processCpu();
  if (!edit) {
    do {
      layout::Solver solver;
      for (const auto& c : p.constraints) solver.addConstraint(c);
      solver.updateVariables();
      ++f.ops;
    } while (f.ops < 3 || wallNow() - wall0 < kMinimumSeconds);
    f.wall = wallNow() - wall0;
    f.cpu = processCpu() - cpu0;
  } else {
    layout::Solver solver;
    for (const auto& c : p.constraints) solver.addConstraint(c);
    const layout::Variable& moved = p.variables.at(system.editName);
    solver.addEditVariable(moved, system.editStrength);
    // The first move, from 0 to the starting width, is not a re-solve of a small edit.
    solver.suggestValue(moved, system.editValue);
    solver.updateVariables();
    const double editWall0 = wallNow(), editCpu0 = processCpu();
    do {
      solver.suggestValue(moved, system.editValue + static_cast<double>(f.ops % 97));
      solver.updateVariables();
      ++f.ops;
    } while (f.ops < 3 || wallNow() - editWall0 < kMinimumSeconds);
    f.wall = wallNow() - editWall0;
    f.cpu = processCpu() - editCpu0;
    // The same last value on both sides, whatever the number of operations.
    solver.suggestValue(moved, system.editValue + 50);
    solver.updateVariables();
  }
  for (const auto& [name, v] : p.variables) f.sum += v.value();
  return f;
}

bool kiwi(const System& system, bool edit, Figure& f) {
  char path[] = "/tmp/bench-layout-XXXXXX";
  char outPath[] = "/tmp/bench-layout-out-XXXXXX";
  int in = mkstemp(path);
  int out = mkstemp(outPath);
  if (in < 0 || out < 0) return false;
  if (write(in, system.statements.data(), system.statements.size()) != static_cast<ssize_t>(system.statements.size())) {
    return false;
  }
  close(in);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  char python[] = "/usr/bin/python3";
  std::string script = NORVO_BENCH_LAYOUT_PY, mode = edit ? "edit" : "solve", seconds = std::to_string(kMinimumSeconds);
  char* argv[] = {python, script.data(), path, mode.data(), seconds.data(), nullptr};
  pid_t pid = 0;
  int status = 1;
  if (posix_spawn(&pid, python, &actions, nullptr, argv, environ) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out);
  std::ifstream result(outPath);
  const bool ok =
      WIFEXITED(status) && WEXITSTATUS(status) == 0 && (result >> f.ops >> f.wall >> f.cpu >> f.sum) && f.ops > 0;
  unlink(path);
  unlink(outPath);
  return ok;
}

void tableLine(const std::string& figure, double oursValue, double anchor, const char* unit, const char* target) {
  const char* path = std::getenv("NORVO_BENCH_TABLE");
  if (!path || !*path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\t%.6g\t%.6g\t%s\t%s\n", figure.c_str(), oursValue, anchor, unit, target);
    std::fclose(f);
  }
}

}  // namespace

int main() {
  int status = 0;
  std::printf("%-36s %14s %14s %14s %14s %8s\n", "figure (per operation)", "ours wall us", "ours CPU us",
              "kiwi wall us", "kiwi CPU us", "ratio");
  for (int n : {10, 100, 1000}) {
    for (bool edit : {false, true}) {
      const System system = row(n, edit);
      const Figure mine = ours(system, edit);
      Figure theirs;
      const std::string name =
          std::string(edit ? "layout re-solve after an edit, " : "layout solve, ") + std::to_string(n) + " views";
      if (!kiwi(system, edit, theirs)) {
        std::fprintf(stderr, "%s: kiwisolver side failed\n", name.c_str());
        status = 1;
        continue;
      }
      if (std::fabs(mine.sum - theirs.sum) > 1e-6 * (1 + std::fabs(theirs.sum))) {
        std::fprintf(stderr, "%s: the solutions differ (sum %.17g here, %.17g with kiwisolver)\n", name.c_str(),
                     mine.sum, theirs.sum);
        status = 1;
      }
      std::printf("%-36s %14.2f %14.2f %14.2f %14.2f %8.2f\n", name.c_str(), mine.wallPerOp() * 1e6,
                  mine.cpuPerOp() * 1e6, theirs.wallPerOp() * 1e6, theirs.cpuPerOp() * 1e6,
                  mine.wallPerOp() / theirs.wallPerOp());
      tableLine(name + " wall", mine.wallPerOp() * 1e6, theirs.wallPerOp() * 1e6, "us/op", "<=1.0");
      tableLine(name + " CPU", mine.cpuPerOp() * 1e6, theirs.cpuPerOp() * 1e6, "us/op", "<=1.0");
    }
  }
  return status;
}
