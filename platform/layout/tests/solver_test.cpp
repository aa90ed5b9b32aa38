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

#include "exact_lp.h"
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

TEST(LayoutSolver, ARefusedConstraintLeavesTheSolverAsItWas) {
  // Two solvers take the same system and edits; one of them is also offered required
  // constraints that contradict it (one with a variable it has never seen). Every refusal must
  // leave no trace: both keep giving the same values, bit for bit, through later edits.
  Variable left("left"), width("width"), right("right"), gap("gap"), stranger("stranger");
  auto build = [&](Solver& s) {
    s.addConstraint(right == left + width);
    s.addConstraint(left >= 0);
    s.addConstraint(gap >= 4);
    s.addConstraint(right + gap <= 300);
    s.addConstraint((left == 10) | strength::defaultLow);
    s.addConstraint((gap == 8) | 300);
    s.addEditVariable(width, strength::defaultHigh);
    s.suggestValue(width, 100);
  };
  Solver plain, offered;
  build(plain);
  build(offered);
  stranger.setValue(42);
  // The last one names a variable only to cancel it.
  const std::vector<Constraint> contradictions = {right + gap >= 310, left <= -1, gap + stranger - stranger <= 3};
  for (const Constraint& c : contradictions) {
    EXPECT_THROW(offered.addConstraint(c), UnsatisfiableConstraint);
    EXPECT_FALSE(offered.hasConstraint(c));
  }
  for (double suggested : {100.0, 250.0, 400.0, 30.0}) {
    plain.suggestValue(width, suggested);
    offered.suggestValue(width, suggested);
    for (const Variable& v : {left, width, right, gap}) {
      const double expected = solved(plain, v);
      EXPECT_EQ(solved(offered, v), expected) << v.name() << " at width " << suggested;
    }
    EXPECT_EQ(stranger.value(), 42) << "a variable of a refused constraint was given a value";
  }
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
    if (!offer(relation, constant, std::move(terms), weight)) throw UnsatisfiableConstraint("refused");
  }

  // Like `add`, but a refusal is an answer (false): the constraint is kept aside with the
  // constraints that were in the solver when it came.
  bool offer(Relation relation, double constant, std::vector<std::pair<double, std::string>> terms,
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
    const Constraint constraint(expr, relation, weight);
    try {
      solver_.addConstraint(constraint);
    } catch (const UnsatisfiableConstraint&) {
      script_ << "# refused: " << line.str() << '\n';
      std::vector<Constraint> before;
      for (const auto& entry : added_) {
        if (!entry.removed) before.push_back(entry.constraint);
      }
      refused_.push_back({constraint, std::move(before)});
      return false;
    }
    script_ << line.str() << '\n';
    added_.push_back({constraint, false});
    return true;
  }

  // One statement as the oracle reads it: `c <relation> <strength> <constant> [<coefficient> <name>]...`.
  void add(const std::string& statement) {
    std::istringstream words(statement);
    std::string c, rel, weight;
    double constant = 0, coefficient = 0;
    words >> c >> rel >> weight >> constant;
    std::vector<std::pair<double, std::string>> terms;
    for (std::string name; words >> coefficient >> name;) terms.emplace_back(coefficient, name);
    const Relation relation = rel == "=="   ? Relation::Equal
                              : rel == "<=" ? Relation::LessThanOrEqual
                                            : Relation::GreaterThanOrEqual;
    add(relation, constant, terms, weight == "required" ? strength::required : std::stod(weight));
  }

  bool removed(std::size_t index) const { return added_.at(index).removed; }
  std::string script() const { return script_.str(); }

  // Against an exact LP: every refused constraint could not hold with those in the solver when it
  // came, at values up to `reach` from 0 (a system that can hold only with values far beyond any
  // layout's, reached through coefficients of 1e-3 and 1e6 in a row, is past what floating point
  // carries); every required constraint in the solver holds, to the rounding of its coefficients
  // times the values the solution reaches; and the weighted error of the preferences (and edits)
  // is no less than the least the required constraints allow, which it could only be by missing
  // one of them.
  void expectAgreesWithExactLp(double reach) {
    std::vector<exact::LinearConstraint> box;
    for (std::size_t i = 0; i < vars_.size(); ++i) {
      box.push_back({{{i, 1.0}}, -reach, exact::Sense::AtMost, 0});
      box.push_back({{{i, 1.0}}, reach, exact::Sense::AtLeast, 0});
    }
    for (const auto& refusal : refused_) {
      std::vector<exact::LinearConstraint> system = box;
      for (const Constraint& c : refusal.before) {
        if (c.isRequired()) system.push_back(exactConstraint(c));
      }
      system.push_back(exactConstraint(refusal.constraint));
      EXPECT_FALSE(exact::leastError(vars_.size(), system).has_value())
          << "refused a constraint that can hold with those before it\n"
          << script_.str();
    }
    solver_.updateVariables();
    std::map<std::string, double> ours;
    double largest = 1;
    for (const auto& [name, v] : vars_) {
      ours[name] = v.value();
      largest = std::max(largest, std::fabs(v.value()));
    }
    double errorScale = 0;
    // The rounding of a solver in doubles that went through values this large.
    constexpr double kRounding = 1e-8;
    const double error = weightedError(ours, true, nullptr, largest, &errorScale, kRounding);
    std::vector<exact::LinearConstraint> system;
    for (const auto& entry : added_) {
      if (!entry.removed) system.push_back(exactConstraint(entry.constraint));
    }
    for (const auto& [name, edit] : edits_) {
      system.push_back({{{index(name), 1.0}}, -edit.second, exact::Sense::Equal, edit.first});
    }
    // None when a required constraint accepted within rounding cannot hold exactly: the check of
    // the required constraints above is then the measure.
    if (const auto least = exact::leastError(vars_.size(), system)) {
      EXPECT_GE(error, least->get_d() - kRounding * errorScale) << script_.str();
    }
  }

  void expectRequiredHold() {
    solver_.updateVariables();
    std::map<std::string, double> ours;
    for (const auto& [name, v] : vars_) ours[name] = v.value();
    weightedError(ours, true);
  }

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
    if (theirsHoldRequired) {
      EXPECT_NEAR(e1, e2, 1e-6 * (1 + std::fabs(e2))) << script_.str();
    }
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

  // `reach`, when given, is how far from 0 the solution's values go: a solver in floating point
  // holds a constraint only to the rounding of its coefficients times the values it passed
  // through, and `*errorScale` then gets the rounding the weighted error is known to.
  double weightedError(const std::map<std::string, double>& values, bool checkRequired, bool* holdRequired = nullptr,
                       double reach = 0, double* errorScale = nullptr, double tolerance = 1e-9) {
    double total = 0;
    if (errorScale) *errorScale = 0;
    for (const auto& entry : added_) {
      if (entry.removed) continue;
      const Constraint& c = entry.constraint;
      double v = c.expression().constant();
      double scale = 1 + std::fabs(v);
      for (const auto& t : c.expression().terms()) {
        v += t.coefficient * values.at(t.variable.name());
        scale += std::fabs(t.coefficient) * std::max(reach, std::fabs(values.at(t.variable.name())));
      }
      if (errorScale && !c.isRequired()) *errorScale += scale * c.strength();
      double miss = c.relation() == Relation::Equal                ? std::fabs(v)
                    : c.relation() == Relation::GreaterThanOrEqual ? std::max(0.0, -v)
                                                                   : std::max(0.0, v);
      if (c.isRequired()) {
        if (checkRequired) {
          EXPECT_NEAR(miss, 0, tolerance * scale) << "required constraint " << (&entry - added_.data())
                                                  << " (counting from 0) missed at" << describe(values) << "\n"
                                                  << script_.str();
        }
        if (holdRequired && miss > tolerance * scale) *holdRequired = false;
      } else {
        total += miss * c.strength();
      }
    }
    for (const auto& [name, edit] : edits_) {
      total += std::fabs(values.at(name) - edit.second) * edit.first;
      if (errorScale)
        *errorScale += (1 + std::fabs(edit.second) + std::max(reach, std::fabs(values.at(name)))) * edit.first;
    }
    return total;
  }

  static std::string describe(const std::map<std::string, double>& values) {
    std::ostringstream text;
    text.precision(17);
    for (const auto& [name, value] : values) text << ' ' << name << '=' << value;
    return text.str();
  }

  std::size_t index(const std::string& name) const {
    return static_cast<std::size_t>(std::distance(vars_.begin(), vars_.find(name)));
  }

  exact::LinearConstraint exactConstraint(const Constraint& c) const {
    exact::LinearConstraint out;
    for (const auto& t : c.expression().terms()) out.terms.emplace_back(index(t.variable.name()), t.coefficient);
    out.constant = c.expression().constant();
    out.sense = c.relation() == Relation::Equal                ? exact::Sense::Equal
                : c.relation() == Relation::GreaterThanOrEqual ? exact::Sense::AtLeast
                                                               : exact::Sense::AtMost;
    out.weight = c.isRequired() ? 0.0 : c.strength();
    return out;
  }

  struct Added {
    Constraint constraint;
    bool removed;
  };
  struct Refusal {
    Constraint constraint;
    std::vector<Constraint> before;  // in the solver when it came
  };
  std::vector<Refusal> refused_;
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

TEST(LayoutSolverOracle, TermsThatCancelLeaveEveryRequiredConstraintMet) {
  // A variable named twice in one constraint with opposite coefficients, a coefficient of 0, and
  // coefficients from 1e-3 to 1e2: the solution must still meet every required constraint.
  TwinSystem sys;
  for (const char* statement : {
           "c >= required 0 1 v4",
           "c == 999 -59 -0.1 v0 2 v4 -1 v2",
           "c <= required -196 0.001 v2 100 v3",
           "c >= required 96 0.3333333333333333 v3 -1 v2 0.5 v3 100 v1",
           "c <= required 0 1 v1",
           "c == 999 426.0355336070377 0 v4 -2 v3 0.3333333333333333 v2 10 v0",
           "c >= required 0 -1 v4 0.001 v3 1.0 v4",
           "c >= required 0 -0.5 v3 10 v1",
       }) {
    sys.add(statement);
  }
  sys.expectRequiredHold();
  sys.expectSameOptimumAsOracle();
}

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

TEST(LayoutSolverExact, GeneratedSystemsAgreeWithAnExactLp) {
  // Systems as a careless caller writes them: a variable named twice (the second time to cancel
  // the first, or with another coefficient), coefficients of 0, coefficients from 1e-3 to 1e6
  // (round ones and arbitrary ones), required constraints that may contradict each other,
  // preferences at assorted strengths, removals, and an edit that moves.
  const double round[] = {1, 2, 10, 100, 1e3, 1e6, 0.5, 0.1, 1.0 / 3, 1e-3};
  for (unsigned seed = 1; seed <= 2000; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto uniform = [&rng](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    auto coefficient = [&] {
      const double magnitude = pick(0, 1) ? round[pick(0, 9)] : std::pow(10.0, uniform(-3, 6));
      return pick(0, 1) ? magnitude : -magnitude;
    };
    auto name = [](int i) { return "v" + std::to_string(i); };
    TwinSystem sys;
    try {
      const int n = 5;
      std::size_t added = 0;
      for (int k = pick(6, 12); k > 0; --k) {
        std::vector<std::pair<double, std::string>> terms;
        for (int j = pick(1, 3); j > 0; --j) {
          const std::string v = name(pick(0, n - 1));
          const double c = coefficient();
          terms.emplace_back(c, v);
          const int twist = pick(0, 7);
          if (twist <= 1) terms.emplace_back(-c, v);
          if (twist == 2) terms.emplace_back(coefficient(), v);
          if (twist == 3) terms.emplace_back(0.0, name(pick(0, n - 1)));
        }
        std::shuffle(terms.begin(), terms.end(), rng);
        const int kind = pick(0, 2);
        const Relation relation = kind == 0   ? Relation::Equal
                                  : kind == 1 ? Relation::LessThanOrEqual
                                              : Relation::GreaterThanOrEqual;
        const bool required = pick(0, 2) != 0;
        const double constant = pick(0, 3) == 0 ? 0.0 : uniform(-500, 500);
        const double weight = required ? strength::required : pick(0, 1) ? 999.0 : pick(1, 999);
        if (sys.offer(relation, constant, terms, weight)) ++added;
        if (added > 0 && pick(0, 5) == 0) {
          const auto index = static_cast<std::size_t>(pick(0, static_cast<int>(added) - 1));
          if (!sys.removed(index)) sys.remove(index);
        }
      }
      sys.expectAgreesWithExactLp(1e7);
      const std::string edited = name(pick(0, n - 1));
      sys.edit(edited, pick(1, 999));
      sys.suggest(edited, uniform(-500, 500));
      sys.expectAgreesWithExactLp(1e7);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << sys.script();
    }
  }
}

}  // namespace
