#include "layout/solver.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/temp_folder.h"

extern char** environ;

namespace {

using layout::BadConstraintValue;
using layout::Constraint;
using layout::Relation;
using layout::Solver;
using layout::UnsatisfiableConstraint;
using layout::Variable;
namespace strength = layout::strength;

double solved(Solver& s, const Variable& v) {
  s.updateVariables();
  return v.value();
}

TEST(LayoutSolver, RequiredEqualitiesAndRedundancy) {
  Solver s;
  Variable x("x"), y("y");
  s.addConstraint(x + y == 10);
  s.addConstraint(x - y == 2);
  EXPECT_DOUBLE_EQ(solved(s, x), 6);
  EXPECT_DOUBLE_EQ(solved(s, y), 4);

  // A consequence of what is there is accepted; a contradiction is refused and changes nothing.
  Constraint implied = 2 * x + 2 * y == 20;
  s.addConstraint(implied);
  EXPECT_THROW(s.addConstraint(x + y == 11), UnsatisfiableConstraint);
  EXPECT_DOUBLE_EQ(solved(s, x), 6);
  s.removeConstraint(implied);
  EXPECT_DOUBLE_EQ(solved(s, y), 4);
}

TEST(LayoutSolver, UnknownAndDuplicateConstraints) {
  Solver s;
  Variable x("x");
  Constraint c = x == 1;
  s.addConstraint(c);
  EXPECT_THROW(s.addConstraint(c), layout::DuplicateConstraint);
  EXPECT_THROW(s.removeConstraint(x == 1), layout::UnknownConstraint);
  s.removeConstraint(c);
  EXPECT_FALSE(s.hasConstraint(c));
}

TEST(LayoutSolver, RequiredInequalitiesThatConflictAreRefused) {
  Solver s;
  Variable x("x");
  s.addConstraint(x >= 10);
  EXPECT_THROW(s.addConstraint(x <= 5), UnsatisfiableConstraint);
  EXPECT_DOUBLE_EQ(solved(s, x), 10);
  // The refused constraint left nothing behind: a looser bound and a preference still work.
  Constraint upper = x <= 15;
  s.addConstraint(upper);
  s.addConstraint((x == 40) | strength::defaultLow);
  EXPECT_DOUBLE_EQ(solved(s, x), 15);
  s.removeConstraint(upper);
  EXPECT_DOUBLE_EQ(solved(s, x), 40);
}

TEST(LayoutSolver, InequalitiesBoundPreferences) {
  struct Case {
    double lower, upper, preferred, expected;
  };
  for (const Case& c : {Case{10, 20, 50, 20}, Case{10, 20, -5, 10}, Case{10, 20, 12.5, 12.5}}) {
    Solver s;
    Variable x("x");
    s.addConstraint(x >= c.lower);
    s.addConstraint(x <= c.upper);
    s.addConstraint((x == c.preferred) | strength::defaultLow);
    EXPECT_DOUBLE_EQ(solved(s, x), c.expected) << "preferred " << c.preferred;
  }
}

TEST(LayoutSolver, StrengthsDecideConflicts) {
  Solver s;
  Variable width("width");
  Constraint strong = (width == 100) | strength::defaultHigh;
  Constraint weak = (width == 0) | strength::defaultLow;
  Constraint medium = (width >= 60) | 501;
  s.addConstraint(weak);
  s.addConstraint(strong);
  EXPECT_DOUBLE_EQ(solved(s, width), 100);
  s.removeConstraint(strong);
  EXPECT_DOUBLE_EQ(solved(s, width), 0);
  s.addConstraint(medium);
  EXPECT_DOUBLE_EQ(solved(s, width), 60);
  // A required bound beats every preference.
  s.addConstraint(width <= 30);
  EXPECT_DOUBLE_EQ(solved(s, width), 30);
}

TEST(LayoutSolver, EditsResolveFromTheCurrentSolution) {
  Solver s;
  Variable left("left"), width("width"), right("right");
  s.addConstraint(right == left + width);
  s.addConstraint(left == 10);
  s.addConstraint(right <= 200);
  s.addConstraint(width >= 20);
  s.addEditVariable(width, strength::defaultHigh);
  EXPECT_THROW(s.addEditVariable(width, 100), layout::DuplicateEditVariable);

  struct Step {
    double suggested, width, right;
  };
  for (const Step& step : {Step{50, 50, 60}, Step{300, 190, 200}, Step{5, 20, 30}, Step{120, 120, 130}}) {
    s.suggestValue(width, step.suggested);
    EXPECT_DOUBLE_EQ(solved(s, width), step.width) << "suggested " << step.suggested;
    EXPECT_DOUBLE_EQ(right.value(), step.right);
  }
  s.removeEditVariable(width);
  EXPECT_THROW(s.suggestValue(width, 1), layout::UnknownEditVariable);
  EXPECT_THROW(s.addEditVariable(width, strength::required), BadConstraintValue);
}

TEST(LayoutSolver, NonFiniteValuesAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Solver s;
  Variable x("x");
  s.addConstraint(x == 5);
  for (const Constraint& bad : {Constraint(x * nan, Relation::Equal), Constraint(x + inf, Relation::Equal),
                                Constraint(x - 1, Relation::Equal, nan)}) {
    EXPECT_THROW(s.addConstraint(bad), BadConstraintValue);
    EXPECT_FALSE(s.hasConstraint(bad));
  }
  s.addEditVariable(Variable("y"), 100);
  EXPECT_DOUBLE_EQ(solved(s, x), 5);
}

// ---- the same systems solved by kiwisolver ---------------------------------------------------

// Builds a system in this solver and, statement by statement, the oracle's input text.
class TwinSystem {
 public:
  Variable& var(const std::string& name) {
    auto it = vars_.find(name);
    if (it == vars_.end()) it = vars_.emplace(name, Variable(name)).first;
    return it->second;
  }

  void add(Relation relation, double constant, std::vector<std::pair<double, std::string>> terms,
           double weight = strength::required) {
    std::ostringstream line;
    line.precision(17);
    const char* rel = relation == Relation::Equal ? "==" : relation == Relation::LessThanOrEqual ? "<=" : ">=";
    line << "c " << rel << ' ';
    if (weight >= strength::required) line << "required";
    else line << weight;
    line << ' ' << constant;
    layout::Expression expr(constant);
    for (const auto& [coefficient, name] : terms) {
      expr += coefficient * layout::Expression(var(name));
      line << ' ' << coefficient << ' ' << name;
    }
    script_ << line.str() << '\n';
    added_.push_back({Constraint(expr, relation, weight), false});
    solver_.addConstraint(added_.back().constraint);
  }

  bool removed(std::size_t index) const { return added_.at(index).removed; }

  void remove(std::size_t index) {
    script_ << "remove " << index << '\n';
    solver_.removeConstraint(added_.at(index).constraint);
    added_[index].removed = true;
  }

  void edit(const std::string& name, double weight) {
    script_ << "edit " << name << ' ' << weight << '\n';
    solver_.addEditVariable(var(name), weight);
    edits_[name] = {weight, 0.0};
  }

  void suggest(const std::string& name, double value) {
    script_ << "suggest " << name << ' ' << value << '\n';
    solver_.suggestValue(var(name), value);
    edits_[name].second = value;
  }

  // Where the optimum is not unique the two solvers may pick different points: compare what
  // both must agree on, that every required constraint holds and the weighted error is minimal.
  void expectSameOptimumAsOracle() {
    solver_.updateVariables();
    std::map<std::string, double> ours;
    for (const auto& [name, v] : vars_) ours[name] = v.value();
    std::map<std::string, double> theirs = runOracle();
    bool theirsHoldRequired = true;
    const double e1 = weightedError(ours, true), e2 = weightedError(theirs, false, &theirsHoldRequired);
    // Kiwisolver itself lets a required equality go after some removals of ill-conditioned
    // systems (a redundant one it keeps in a dummy row): its error is then no measure.
    if (theirsHoldRequired) EXPECT_NEAR(e1, e2, 1e-6 * (1 + std::fabs(e2))) << script_.str();
  }

  void expectSameAsOracle() {
    solver_.updateVariables();
    std::map<std::string, double> theirs = runOracle();
    ASSERT_EQ(theirs.size(), vars_.size()) << script_.str();
    for (const auto& [name, v] : vars_) {
      ASSERT_TRUE(theirs.count(name)) << name;
      EXPECT_NEAR(v.value(), theirs[name], 1e-6) << name << "\n" << script_.str();
    }
  }

 private:
  std::map<std::string, double> runOracle() {
    std::string path = testsupport::temporaryPattern("layout-oracle-XXXXXX");
    int in = mkstemp(path.data());
    EXPECT_GE(in, 0);
    std::string text = script_.str();
    EXPECT_EQ(write(in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    lseek(in, 0, SEEK_SET);
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char python[] = "/usr/bin/python3";
    char script[] = NORVO_KIWI_ORACLE;
    char* argv[] = {python, script, nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, python, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(in);
    unlink(path.c_str());
    EXPECT_EQ(rc, 0);
    std::string output;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) output.append(buf, n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "kiwisolver oracle failed";
    std::map<std::string, double> values;
    std::istringstream lines(output);
    std::string name;
    double value = 0;
    while (lines >> name >> value) values[name] = value;
    return values;
  }

  double weightedError(const std::map<std::string, double>& values, bool checkRequired, bool* holdRequired = nullptr) {
    double total = 0;
    for (const auto& entry : added_) {
      if (entry.removed) continue;
      const Constraint& c = entry.constraint;
      double v = c.expression().constant();
      double scale = 1 + std::fabs(v);
      for (const auto& t : c.expression().terms()) {
        v += t.coefficient * values.at(t.variable.name());
        scale += std::fabs(t.coefficient * values.at(t.variable.name()));
      }
      double miss = c.relation() == Relation::Equal                ? std::fabs(v)
                    : c.relation() == Relation::GreaterThanOrEqual ? std::max(0.0, -v)
                                                                   : std::max(0.0, v);
      if (c.isRequired()) {
        if (checkRequired) {
          EXPECT_NEAR(miss, 0, 1e-9 * scale) << "required constraint missed\n" << script_.str();
        }
        if (holdRequired && miss > 1e-9 * scale) *holdRequired = false;
      } else {
        total += miss * c.strength();
      }
    }
    for (const auto& [name, edit] : edits_) total += std::fabs(values.at(name) - edit.second) * edit.first;
    return total;
  }

  struct Added {
    Constraint constraint;
    bool removed;
  };
  Solver solver_;
  std::vector<Added> added_;
  std::map<std::string, std::pair<double, double>> edits_;  // strength, suggested value
  std::map<std::string, Variable> vars_;
  std::ostringstream script_;
};

// Views as left/width/right along one axis inside a superview S whose width is edited.
void addViews(TwinSystem& sys, int n) {
  sys.add(Relation::Equal, -20, {{1, "S.left"}});
  sys.add(Relation::Equal, 0, {{1, "S.right"}, {-1, "S.left"}, {-1, "S.width"}});
  for (int i = 0; i < n; ++i) {
    std::string v = "v" + std::to_string(i);
    sys.add(Relation::Equal, 0, {{1, v + ".right"}, {-1, v + ".left"}, {-1, v + ".width"}});
    sys.add(Relation::GreaterThanOrEqual, 0, {{1, v + ".width"}});
  }
}

struct Distribution {
  int views;
  double lead, tail, spacing;  // spacing < 0: fixed item length -spacing instead
};

TEST(LayoutSolverOracle, EvenDistributionMatchesKiwi) {
  const std::vector<Distribution> cases = {
      {3, 5, 5, 10}, {4, 0, 0, 8}, {5, 10, 20, 4}, {3, 10, 20, -40}, {4, 0, 12, -30}, {5, 7, 3, -20},
  };
  for (const Distribution& d : cases) {
    SCOPED_TRACE("views " + std::to_string(d.views) + " spacing " + std::to_string(d.spacing));
    TwinSystem sys;
    addViews(sys, d.views);
    // The superview wants 300 but a stronger preference caps it at 280.
    sys.edit("S.width", 500);
    sys.add(Relation::LessThanOrEqual, -280, {{1, "S.width"}}, strength::defaultHigh);
    const int n = d.views;
    for (int i = 0; i < n; ++i) {
      std::string v = "v" + std::to_string(i), prev = "v" + std::to_string(i - 1);
      if (i == 0) sys.add(Relation::Equal, -d.lead, {{1, v + ".left"}, {-1, "S.left"}});
      if (i == n - 1) sys.add(Relation::Equal, d.tail, {{1, v + ".right"}, {-1, "S.right"}});
      if (d.spacing >= 0) {
        if (i > 0) {
          sys.add(Relation::Equal, 0, {{1, v + ".width"}, {-1, prev + ".width"}});
          sys.add(Relation::Equal, -d.spacing, {{1, v + ".left"}, {-1, prev + ".right"}});
        }
      } else {
        double length = -d.spacing;
        sys.add(Relation::Equal, -length, {{1, v + ".width"}});
        if (i > 0 && i < n - 1) {
          double f = static_cast<double>(i) / (n - 1);
          double constant = (1 - f) * (length + d.lead) - i * d.tail / (n - 1);
          sys.add(Relation::Equal, -constant, {{1, v + ".right"}, {-f, "S.right"}});
        }
        // A weak wish for wider views loses to the fixed length.
        sys.add(Relation::GreaterThanOrEqual, -(length + 15), {{1, v + ".width"}}, strength::defaultLow);
      }
    }
    for (double width : {300.0, 260.0, 150.0, 400.0}) {
      sys.suggest("S.width", width);
      sys.expectSameAsOracle();
    }
  }
}

TEST(LayoutSolverOracle, CompetingPreferencesMatchKiwi) {
  // A row of views that prefer different widths at different strengths inside a bounded row.
  TwinSystem sys;
  addViews(sys, 4);
  sys.edit("S.width", 400);
  for (int i = 0; i < 4; ++i) {
    std::string v = "v" + std::to_string(i);
    sys.add(Relation::Equal, -(40.0 + 25 * i), {{1, v + ".width"}}, 100.0 + 200 * i);
    sys.add(Relation::GreaterThanOrEqual, -(30.0 + 5 * i), {{1, v + ".width"}}, strength::required);
    if (i == 0) sys.add(Relation::Equal, 0, {{1, v + ".left"}, {-1, "S.left"}});
    else sys.add(Relation::Equal, -6, {{1, v + ".left"}, {-1, "v" + std::to_string(i - 1) + ".right"}});
  }
  sys.add(Relation::LessThanOrEqual, 0, {{1, "v3.right"}, {-1, "S.right"}});
  for (double width : {300.0, 200.0, 180.0, 500.0}) {
    sys.suggest("S.width", width);
    sys.expectSameAsOracle();
  }
}

TEST(LayoutSolverOracle, MixedSystemsWithRemovalsReachTheSameOptimum) {
  // Required constraints all hold at a hidden point, so none is refused; preferences pull
  // elsewhere at assorted strengths; some constraints go again and an edit moves. Coefficients
  // are small integers, or spread from 1e-3 to 100 (ill-conditioned).
  struct Row {
    unsigned seed;
    bool spread;
  };
  std::vector<Row> rows;
  for (unsigned seed = 1; seed <= 12; ++seed) rows.push_back({seed, false});
  for (unsigned seed = 30; seed <= 40; ++seed) rows.push_back({seed, true});
  for (const auto& [seed, spread] : rows) {
    SCOPED_TRACE("seed " + std::to_string(seed) + (spread ? ", coefficients 1e-3 to 100" : ""));
    std::mt19937 rng(seed);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto spreadCoefficient = [&rng] {
      const double magnitude = std::pow(10.0, std::uniform_real_distribution<double>(-3, 2)(rng));
      return std::uniform_int_distribution<int>(0, 1)(rng) ? magnitude : -magnitude;
    };
    TwinSystem sys;
    const int n = 5;
    std::vector<double> hidden;
    for (int i = 0; i < n; ++i) hidden.push_back(pick(0, 100));
    auto name = [](int i) { return "x" + std::to_string(i); };
    for (int i = 0; i < n; ++i) {
      sys.add(Relation::GreaterThanOrEqual, 0, {{1, name(i)}});
      sys.add(Relation::LessThanOrEqual, -200, {{1, name(i)}});
    }
    sys.edit(name(0), 300);
    std::size_t count = 2 * n;
    for (int k = 0; k < 14; ++k) {
      std::vector<std::pair<double, std::string>> terms;
      double atHidden = 0;
      for (int j = 0; j < 1 + pick(0, 2); ++j) {
        int i = pick(0, n - 1);
        double coefficient = pick(-3, 3);
        if (coefficient == 0) coefficient = 1;
        if (spread) coefficient = spreadCoefficient();
        terms.emplace_back(coefficient, name(i));
        atHidden += coefficient * hidden[i];
      }
      const int kind = pick(0, 2);
      const Relation relation = kind == 0   ? Relation::Equal
                                : kind == 1 ? Relation::LessThanOrEqual
                                            : Relation::GreaterThanOrEqual;
      const bool required = pick(0, 3) == 0;
      double constant = -atHidden;
      if (required && relation == Relation::LessThanOrEqual) constant -= pick(0, 10);
      if (required && relation == Relation::GreaterThanOrEqual) constant += pick(0, 10);
      if (!required) constant += pick(-40, 40);
      sys.add(relation, constant, terms, required ? strength::required : pick(1, 999));
      ++count;
      if (pick(0, 3) == 0) {
        auto index = static_cast<std::size_t>(pick(2 * n, static_cast<int>(count) - 1));
        if (!sys.removed(index)) sys.remove(index);
      }
    }
    sys.expectSameOptimumAsOracle();
    sys.suggest(name(0), pick(0, 150));
    sys.expectSameOptimumAsOracle();
  }
}

}  // namespace
