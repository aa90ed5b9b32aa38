// Incremental simplex over a tableau in basic-feasible solved form.
//
// Every constraint becomes one row `0 = constant + sum(coefficient * symbol)`. Besides the
// caller's variables (unrestricted) a row may carry symbols the solver adds of its own:
//   slack  - turns an inequality into an equality (>= 0),
//   error  - measures how far a preference is missed (>= 0, weighed in the objective),
//   dummy  - marks a required equality so it can be found again on removal (always 0).
// The tableau keeps each row solved for one basic symbol; every other symbol is parametric and
// reads 0. Feasible means every restricted basic symbol has a non-negative constant; optimal
// means no parametric symbol with a negative objective coefficient can enter. Adding a
// constraint keeps the tableau feasible and then runs the primal simplex; moving an edit
// variable changes only constants and the dual simplex brings the tableau back to feasibility.
// Pivot choices go by symbol creation order (Bland's rule), so the solver cannot cycle.
// Before the solution is read, it is checked against the constraints as they came and put right
// where the rounding of the pivots moved it off them (refine.cpp). A step that fails puts the
// tableau back as it was (journal.cpp).

#include "layout/solver.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "solver_impl.h"

namespace layout {

namespace {

constexpr double kEpsilon = 1.0e-8;

bool nearZero(double v) { return std::fabs(v) < kEpsilon; }

// The rounding left in a value computed from others, relative to the largest of them (about a
// thousand units in the last place).
constexpr double kResidue = 1.0e-13;

bool finite(double v) { return std::isfinite(v); }

double clampStrength(double s) {
  if (s < 0.0) return 0.0;
  return s > strength::required ? strength::required : s;
}

}  // namespace

// ---- expressions and constraints -------------------------------------------------------------

Variable::Variable(std::string name) : data_(std::make_shared<Data>()) { data_->name = std::move(name); }

double Expression::value() const {
  double v = constant_;
  for (const auto& t : terms_) v += t.coefficient * t.variable.value();
  return v;
}

Expression& Expression::operator+=(const Expression& other) {
  terms_.insert(terms_.end(), other.terms_.begin(), other.terms_.end());
  constant_ += other.constant_;
  return *this;
}

Expression& Expression::operator-=(const Expression& other) { return *this += -other; }

Expression& Expression::operator*=(double factor) {
  for (auto& t : terms_) t.coefficient *= factor;
  constant_ *= factor;
  return *this;
}

Expression operator+(Expression a, const Expression& b) { return a += b; }
Expression operator-(Expression a, const Expression& b) { return a -= b; }
Expression operator-(Expression a) { return a *= -1.0; }
Expression operator*(Expression a, double factor) { return a *= factor; }
Expression operator*(double factor, Expression a) { return a *= factor; }
Expression operator/(Expression a, double divisor) { return a *= 1.0 / divisor; }

Constraint::Constraint(Expression expression, Relation relation, double strength)
    : data_(std::make_shared<const Data>(Data{std::move(expression), relation, strength})) {}

Constraint Constraint::withStrength(double s) const { return Constraint(expression(), relation(), s); }

Constraint operator==(const Expression& a, const Expression& b) { return Constraint(a - b, Relation::Equal); }
Constraint operator<=(const Expression& a, const Expression& b) { return Constraint(a - b, Relation::LessThanOrEqual); }
Constraint operator>=(const Expression& a, const Expression& b) {
  return Constraint(a - b, Relation::GreaterThanOrEqual);
}
Constraint operator|(const Constraint& c, double s) { return c.withStrength(s); }

// ---- solver ----------------------------------------------------------------------------------

// Drops a constraint from the maps; its check's place goes to the last one.
void Solver::Impl::forget(std::unordered_map<const void*, ConstraintInfo>::iterator found) {
  const std::size_t place = found->second.check;
  unusedTerms += checks[place].end - checks[place].begin;
  if (place + 1 != checks.size()) {
    checks[place] = checks.back();
    constraints.at(checks[place].id).check = place;
  }
  checks.pop_back();
  constraints.erase(found);
  if (unusedTerms > checkTerms.size() / 2) {
    std::vector<Cell> kept;
    kept.reserve(checkTerms.size() - unusedTerms);
    for (Check& check : checks) {
      const auto begin = static_cast<std::uint32_t>(kept.size());
      kept.insert(kept.end(), checkTerms.begin() + check.begin, checkTerms.begin() + check.end);
      check.begin = begin;
      check.end = static_cast<std::uint32_t>(kept.size());
    }
    checkTerms.swap(kept);
    unusedTerms = 0;
  }
}

Solver::Impl::Symbol Solver::Impl::symbolFor(const Variable& v) {
  auto it = variables.find(v.id());
  if (it != variables.end()) return it->second.symbol;
  Symbol s = newSymbol(Kind::External);
  variables.emplace(v.id(), VariableInfo{v, s});
  orderedVariables.push_back(VariableInfo{v, s});
  return s;
}

// The expression's terms with one term per variable, in the order the variables first appear,
// and none whose coefficient is 0. Terms that cancel must not reach the tableau one by one:
// each would be substituted on its own and leave its rounding behind, and a variable named
// only to cancel would become a symbol of the row. A sum within rounding of the terms it came
// from is 0.
const std::vector<Term>& Solver::Impl::mergedTerms(const Expression& e) {
  struct Entry {
    const void* id;
    std::size_t first;  // index of the variable's first term
    double sum, magnitude;
  };
  static thread_local std::vector<Entry> entries;
  static thread_local std::vector<Term> merged;
  entries.clear();
  merged.clear();
  const auto& terms = e.terms();
  for (std::size_t i = 0; i < terms.size(); ++i) {
    entries.push_back({terms[i].variable.id(), i, terms[i].coefficient, std::fabs(terms[i].coefficient)});
  }
  if (entries.size() > 1) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return std::less<const void*>()(a.id, b.id) || (a.id == b.id && a.first < b.first);
    });
    std::size_t out = 0;
    std::size_t count = 1;
    for (std::size_t i = 1; i <= entries.size(); ++i) {
      if (i < entries.size() && entries[i].id == entries[out].id) {
        entries[out].sum += entries[i].sum;
        entries[out].magnitude += entries[i].magnitude;
        ++count;
        continue;
      }
      const double rounding = 4.0 * static_cast<double>(count) * std::numeric_limits<double>::epsilon();
      if (std::fabs(entries[out].sum) <= rounding * entries[out].magnitude) entries[out].sum = 0.0;
      if (i < entries.size()) {
        entries[++out] = entries[i];
        count = 1;
      }
    }
    entries.resize(out + 1);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
  }
  for (const Entry& entry : entries) {
    if (entry.sum != 0.0) merged.push_back(Term{terms[entry.first].variable, entry.sum});
  }
  return merged;
}

void Solver::Impl::validate(const Constraint& c) {
  if (!finite(c.strength())) throw BadConstraintValue("constraint strength is not a finite number");
  if (!finite(c.expression().constant())) throw BadConstraintValue("constraint constant is not a finite number");
  for (const auto& t : c.expression().terms()) {
    if (!finite(t.coefficient)) throw BadConstraintValue("constraint coefficient is not a finite number");
  }
}

// The constraint's row in terms of the current parametric symbols, with its marker symbols.
Solver::Impl::Row Solver::Impl::createRow(const Constraint& c, ConstraintInfo& info, Check& check) {
  Row row;
  row.constant = c.expression().constant();
  check.id = c.id();
  check.constant = row.constant;
  const auto& terms = mergedTerms(c.expression());
  for (const auto& t : terms) {
    Symbol s = symbolFor(t.variable);
    checkTerms.push_back(Cell{s, t.coefficient});
    if (const Row* basic = rows.find(s)) row.insert(*basic, t.coefficient);
    else row.insert(s, t.coefficient);
  }
  double weight = clampStrength(c.strength());
  bool required = weight >= strength::required;
  switch (c.relation()) {
    case Relation::LessThanOrEqual:
    case Relation::GreaterThanOrEqual: {
      // expr >= 0 as `expr - slack (+ error) = 0`; expr <= 0 as `expr + slack (- error) = 0`.
      double sign = c.relation() == Relation::LessThanOrEqual ? 1.0 : -1.0;
      Symbol slack = newSymbol(Kind::Slack);
      row.insert(slack, sign);
      info.marker = slack;
      check.markerSign = sign;
      if (!required) {
        Symbol error = newSymbol(Kind::Error);
        row.insert(error, -sign);
        addToObjective(error, weight);
        info.other = error;
        check.otherSign = -sign;
      }
      break;
    }
    case Relation::Equal:
      if (required) {
        Symbol dummy = newSymbol(Kind::Dummy);
        row.insert(dummy, 1.0);
        info.marker = dummy;
        check.markerSign = 1.0;
      } else {
        // expr = plus - minus: each error side is weighed on its own.
        Symbol plus = newSymbol(Kind::Error);
        Symbol minus = newSymbol(Kind::Error);
        row.insert(plus, -1.0);
        row.insert(minus, 1.0);
        addToObjective(plus, weight);
        addToObjective(minus, weight);
        info.marker = plus;
        info.other = minus;
        check.markerSign = -1.0;
        check.otherSign = 1.0;
      }
      break;
  }
  check.marker = info.marker;
  check.other = info.other;
  if (row.constant < 0.0) row.negate();
  return row;
}

void Solver::Impl::addToObjective(const Symbol& s, double weight) {
  keepObjective();
  if (const Row* basic = rows.find(s)) objective.insert(*basic, weight);
  else objective.insert(s, weight);
}

// A symbol the new row can be solved for without breaking feasibility, if there is one.
//
// Of the caller's variables it is the one with the largest coefficient: the row is divided by
// it, and a small one would make every other coefficient large.
Solver::Impl::Symbol Solver::Impl::chooseSubject(const Row& row, const ConstraintInfo& info) {
  Symbol subject;
  double largest = 0.0;
  for (const auto& cell : row.cells) {
    if (cell.symbol.kind() == Kind::External && std::fabs(cell.coefficient) > largest) {
      largest = std::fabs(cell.coefficient);
      subject = cell.symbol;
    }
  }
  if (subject.valid()) return subject;
  for (const Symbol& s : {info.marker, info.other}) {
    if ((s.kind() == Kind::Slack || s.kind() == Kind::Error) && row.coefficient(s) < 0.0) return s;
  }
  return {};
}

bool Solver::Impl::allDummies(const Row& row) {
  for (const auto& cell : row.cells) {
    if (cell.symbol.kind() != Kind::Dummy) return false;
  }
  return true;
}

void Solver::Impl::substituteEverywhere(const Symbol& s, const Row& row) {
  for (auto& [basic, r] : rows) {
    if (!r.contains(s)) continue;
    keep(basic, r);
    r.substitute(s, row);
    if (basic.restricted() && r.constant < 0.0) infeasible.push_back(basic);
  }
  if (objective.contains(s)) {
    keepObjective();
    objective.substitute(s, row);
  }
  if (artificial) artificial->substitute(s, row);
}

void Solver::Impl::pivot(const Symbol& leaving, const Symbol& entering) {
  keep(leaving);
  Row row;
  rows.extract(leaving, row);
  row.solveFor(leaving, entering);
  substituteEverywhere(entering, row);
  put(entering, std::move(row));
}

// Primal simplex: minimise `target` keeping the tableau feasible.
//
// The symbol that enters is the one whose coefficient in the target is most negative. In a
// badly scaled system the first one in creation order may have a tiny coefficient and so a huge
// step, whose rounding then swamps every value of the tableau. Pivots that move nothing
// (degenerate ones) could cycle under that choice: after as many of them in a row as there are
// rows, the choice goes by creation order (Bland's rule, which cannot cycle) until a pivot
// moves again.
//
// Every target is bounded below (errors and the artificial symbol are never negative), so a
// symbol that could enter without bound has a negative coefficient only by rounding: it is
// taken for 0.
void Solver::Impl::optimize(Row& target) {
  std::size_t degenerate = 0;
  for (;;) {
    const bool bland = degenerate > rows.size();
    Symbol entering;
    double steepest = 0.0;
    for (const auto& cell : target.cells) {
      if (cell.symbol.kind() == Kind::Dummy || cell.coefficient >= steepest) continue;
      entering = cell.symbol;
      if (bland) break;
      steepest = cell.coefficient;
    }
    if (!entering.valid()) return;
    Symbol leaving;
    double best = std::numeric_limits<double>::infinity();
    for (const auto& [basic, r] : rows) {
      if (!basic.restricted()) continue;
      double c = r.coefficient(entering);
      double ratio;
      if (basic.kind() == Kind::Dummy) {
        // A basic dummy belongs to a required equality that was redundant when it
        // came: it is held at 0, so any move of the entering symbol that changes it
        // ends here (a degenerate pivot takes the dummy out of the basis).
        if (c == 0.0) continue;
        ratio = std::fabs(r.constant / c);
      } else {
        if (c >= 0.0) continue;
        ratio = -r.constant / c;
      }
      if (ratio < best) {
        best = ratio;
        leaving = basic;
      }
    }
    if (!leaving.valid()) {
      if (&target == &objective) keepObjective();
      target.remove(entering);
      continue;
    }
    degenerate = best == 0.0 ? degenerate + 1 : 0;
    pivot(leaving, entering);
  }
}

// Dual simplex: bring back feasibility after constants moved, keeping the objective optimal.
// Unless `strict`, a row that no symbol can bring back is left as it is (what is below 0 is
// then rounding).
void Solver::Impl::dualOptimize(bool strict) {
  while (!infeasible.empty()) {
    Symbol leaving = infeasible.back();
    infeasible.pop_back();
    const Row* row = rows.find(leaving);
    if (!row || row->constant >= -kEpsilon) continue;
    Symbol entering;
    double best = std::numeric_limits<double>::infinity();
    for (const auto& cell : row->cells) {
      if (cell.symbol.kind() == Kind::Dummy || cell.coefficient <= 0.0) continue;
      double ratio = objective.coefficient(cell.symbol) / cell.coefficient;
      if (ratio < best) {
        best = ratio;
        entering = cell.symbol;
      }
    }
    if (!entering.valid()) {
      if (!strict) continue;
      throw std::logic_error("layout solver: dual simplex found no entering symbol");
    }
    pivot(leaving, entering);
  }
}

// No symbol of the row can simply be made basic: add an artificial variable for the row,
// minimise it, and accept the row when it can reach 0.
bool Solver::Impl::addWithArtificial(const Row& row, const Check& check) {
  Symbol art = newSymbol(Kind::Slack);
  put(art, Row(row));
  artificial = row;
  optimize(*artificial);
  // What is left is taken for 0 when it is within the rounding of the values it came from (the
  // constraint's own terms where it started and where it ended), or below what any layout can
  // tell apart. The rest of the tableau is no measure: a value far larger elsewhere would let a
  // constraint that cannot hold in.
  double scale = std::fabs(row.constant);
  double reached = std::fabs(check.constant);
  for (auto t = check.begin; t != check.end; ++t) {
    if (const Row* basic = rows.find(checkTerms[t].symbol))
      reached += std::fabs(checkTerms[t].coefficient * basic->constant);
  }
  scale = std::max(scale, reached);
  bool success = nearZero(artificial->constant) || std::fabs(artificial->constant) <= kResidue * scale;
  artificial.reset();
  if (!success) return false;

  Row r;
  keep(art);
  if (rows.extract(art, r)) {
    if (!r.cells.empty()) {
      Symbol entering;
      for (const auto& cell : r.cells) {
        if (cell.symbol.kind() == Kind::Slack || cell.symbol.kind() == Kind::Error) {
          entering = cell.symbol;
          break;
        }
      }
      if (!entering.valid()) entering = r.cells.begin()->symbol;
      r.solveFor(art, entering);
      substituteEverywhere(entering, r);
      put(entering, std::move(r));
    }
  }
  for (auto& [basic, r] : rows) {
    if (!r.contains(art)) continue;
    keep(basic, r);
    r.remove(art);
  }
  if (objective.contains(art)) {
    keepObjective();
    objective.remove(art);
  }
  return true;
}

// The row to pivot a parametric marker into, so the row can be dropped with the constraint.
Solver::Impl::Symbol Solver::Impl::markerLeavingRow(const Symbol& marker) const {
  Symbol first, second, third, dummy;
  double r1 = std::numeric_limits<double>::infinity();
  double r2 = r1;
  double r0 = r1;
  for (const auto& [basic, r] : rows) {
    double c = r.coefficient(marker);
    if (c == 0.0) continue;
    if (basic.kind() == Kind::Dummy) {
      // A required equality that was redundant with the one going: it takes its place.
      // Its dummy is held at 0, so this pivot moves no value; any other row would let
      // the dummy move off 0 and the equality go.
      double ratio = std::fabs(r.constant / c);
      if (ratio < r0) {
        r0 = ratio;
        dummy = basic;
      }
    } else if (!basic.restricted()) {
      if (!third.valid()) third = basic;
    } else if (c < 0.0) {
      double ratio = -r.constant / c;
      if (ratio < r1) {
        r1 = ratio;
        first = basic;
      }
    } else {
      double ratio = r.constant / c;
      if (ratio < r2) {
        r2 = ratio;
        second = basic;
      }
    }
  }
  if (dummy.valid()) return dummy;
  if (first.valid()) return first;
  if (second.valid()) return second;
  return third;
}

void Solver::Impl::removeErrorEffect(const Symbol& s, double weight) {
  if (s.kind() != Kind::Error) return;
  keepObjective();
  if (const Row* basic = rows.find(s)) objective.insert(*basic, -weight);
  else objective.insert(s, -weight);
}

// Adds the constraint's row; on failure the tableau may be left half changed.
void Solver::Impl::addRow(const Constraint& c) {
  const std::size_t termsBefore = checkTerms.size();
  try {
    addRow(c, termsBefore);
  } catch (...) {
    checkTerms.resize(termsBefore);
    throw;
  }
}
void Solver::Impl::addRow(const Constraint& c, std::size_t termsBegin) {
  ConstraintInfo info{c, {}, {}, checks.size()};
  Check check;
  Row row = createRow(c, info, check);
  check.begin = static_cast<std::uint32_t>(termsBegin);
  check.end = static_cast<std::uint32_t>(checkTerms.size());
  Symbol subject = chooseSubject(row, info);
  if (!subject.valid() && allDummies(row)) {
    if (!nearZero(row.constant)) throw UnsatisfiableConstraint("required constraint cannot be satisfied");
    subject = info.marker;
  }
  if (subject.valid()) {
    row.solveFor(subject);
    substituteEverywhere(subject, row);
    put(subject, std::move(row));
  } else if (!addWithArtificial(row, check)) {
    throw UnsatisfiableConstraint("required constraint cannot be satisfied");
  }
  infeasible.clear();
  optimize(objective);
  if (checks.size() == checks.capacity()) checks.reserve(2 * checks.size() + 16);
  constraints.emplace(c.id(), std::move(info));
  checks.push_back(check);  // cannot fail: there is room
  unrefined = true;
}

// Drops the constraint's row; on failure the tableau may be left half changed.
void Solver::Impl::removeRow(const Constraint& c) {
  auto found = constraints.find(c.id());
  ConstraintInfo info = std::move(found->second);
  forget(found);
  double weight = clampStrength(c.strength());
  removeErrorEffect(info.marker, weight);
  removeErrorEffect(info.other, weight);

  keep(info.marker);
  if (!rows.erase(info.marker)) {
    // A marker in no row means the constraint's row cancelled out when it was added: there
    // is nothing of it left to drop.
    Symbol leaving = markerLeavingRow(info.marker);
    if (!leaving.valid()) {
      infeasible.clear();
      optimize(objective);
      unrefined = true;
      return;
    }
    Row row;
    keep(leaving);
    rows.extract(leaving, row);
    row.solveFor(leaving, info.marker);
    substituteEverywhere(info.marker, row);
  }
  infeasible.clear();
  optimize(objective);
  unrefined = true;
}

// Adding is a transaction: a constraint refused, or any failure on the way (memory, a numerical
// one inside the simplex), leaves the tableau as it was. Removing is one too, but its failure
// ends without the constraint: the tableau is rebuilt from the constraints that stay, so the
// solver stays usable.
void Solver::Impl::add(const Constraint& c) {
  if (constraints.count(c.id())) throw DuplicateConstraint("constraint is already in the solver");
  validate(c);
  begin();
  try {
    addRow(c);
  } catch (...) {
    auto found = constraints.find(c.id());
    if (found != constraints.end()) forget(found);
    rollback();
    throw;
  }
  commit();
  order.push_back(c);
}

void Solver::Impl::remove(const Constraint& c) {
  if (!constraints.count(c.id())) throw UnknownConstraint("constraint is not in the solver");
  try {
    removeRow(c);
  } catch (...) {
    rebuildWithout(c.id());
    return;
  }
  order.erase(std::find_if(order.begin(), order.end(), [&c](const Constraint& o) { return o.id() == c.id(); }));
}

// Moves an edit's value; on a failure the value and the tableau stay as they were.
void Solver::Impl::suggest(EditInfo& info, double value) {
  const double old = info.constant;
  begin();
  try {
    const std::uint64_t before = changes;
    const double delta = value - info.constant;
    shiftEdit(info, value);
    dualOptimize();
    if (changes != before || refinedAt != before || !settledAfter(info, delta)) unrefined = true;
  } catch (...) {
    rollback();
    info.constant = old;
    throw;
  }
  commit();
}

void Solver::Impl::shiftEdit(EditInfo& info, double value) {
  double delta = value - info.constant;
  info.constant = value;
  // The edit row reads `v - value = plus - minus`: moving the value shifts `plus` by delta.
  shift(info.plus, delta);
}

// Moves the constants as the marker `marker` moving by `delta` would: the tableau then solves
// its constraint with a constant `delta` times its marker's coefficient larger.
void Solver::Impl::shift(const Symbol& marker, double delta) {
  if (Row* markerRow = rows.find(marker)) {
    keepConstant(marker, *markerRow);
    markerRow->constant -= delta;
    if (marker.restricted() && markerRow->constant < 0.0) infeasible.push_back(marker);
  } else {
    for (auto& [basic, r] : rows) {
      double c = r.coefficient(marker);
      if (c == 0.0) continue;
      keepConstant(basic, r);
      r.constant += c * delta;
      if (basic.restricted() && r.constant < 0.0) infeasible.push_back(basic);
    }
  }
}

// A fresh tableau from the constraints added so far but `skip`, in their order, with the edit
// variables at their suggested values. One that now fails on its own is left out too.
void Solver::Impl::rebuildWithout(const void* skip) {
  std::vector<Constraint> keep;
  for (const auto& c : order)
    if (c.id() != skip) keep.push_back(c);
  std::vector<std::pair<const void*, EditInfo>> oldEdits(edits.begin(), edits.end());
  for (;;) {
    constraints.clear();
    checks.clear();
    checkTerms.clear();
    unusedTerms = 0;
    edits.clear();
    variables.clear();
    orderedVariables.clear();
    rows = Rows();
    infeasible.clear();
    objective = Row();
    artificial.reset();
    order.clear();
    auto failing = keep.end();
    for (auto it = keep.begin(); it != keep.end() && failing == keep.end(); ++it) {
      try {
        addRow(*it);
        order.push_back(*it);
      } catch (...) {
        failing = it;
      }
    }
    if (failing == keep.end()) break;
    keep.erase(failing);
  }
  for (const auto& [variable, old] : oldEdits) {
    auto found = constraints.find(old.constraint.id());
    if (found == constraints.end()) continue;
    EditInfo& edit =
        edits.emplace(variable, EditInfo{old.constraint, found->second.marker, found->second.other, 0.0}).first->second;
    try {
      suggest(edit, old.constant);
    } catch (...) {
      // Left where it was made: the value cannot be reached in this tableau.
    }
  }
}

Solver::Solver() : impl_(std::make_unique<Impl>()) {}
Solver::~Solver() = default;

void Solver::addConstraint(const Constraint& constraint) { impl_->add(constraint); }
void Solver::removeConstraint(const Constraint& constraint) { impl_->remove(constraint); }
bool Solver::hasConstraint(const Constraint& constraint) const { return impl_->constraints.count(constraint.id()) > 0; }

void Solver::addEditVariable(const Variable& variable, double s) {
  if (impl_->edits.count(variable.id())) throw DuplicateEditVariable("variable is already being edited");
  if (!finite(s)) throw BadConstraintValue("edit strength is not a finite number");
  if (clampStrength(s) >= strength::required) throw BadConstraintValue("an edit variable cannot be required");
  Constraint c(Expression(variable), Relation::Equal, s);
  impl_->add(c);
  const auto& info = impl_->constraints.at(c.id());
  impl_->edits.emplace(variable.id(), Impl::EditInfo{c, info.marker, info.other, 0.0});
}

void Solver::removeEditVariable(const Variable& variable) {
  auto it = impl_->edits.find(variable.id());
  if (it == impl_->edits.end()) throw UnknownEditVariable("variable is not being edited");
  const Constraint constraint = it->second.constraint;
  impl_->remove(constraint);
  impl_->edits.erase(variable.id());
}

bool Solver::hasEditVariable(const Variable& variable) const { return impl_->edits.count(variable.id()) > 0; }

void Solver::suggestValue(const Variable& variable, double value) {
  auto it = impl_->edits.find(variable.id());
  if (it == impl_->edits.end()) throw UnknownEditVariable("variable is not being edited");
  if (!finite(value)) throw BadConstraintValue("suggested value is not a finite number");
  impl_->suggest(it->second, value);
}

void Solver::updateVariables() {
  if (impl_->unrefined) impl_->refine();
  // Both lists are in symbol order: one walk through the rows serves every variable.
  auto row = impl_->rows.begin();
  const auto rowsEnd = impl_->rows.end();
  for (auto& info : impl_->orderedVariables) {
    while (row != rowsEnd && row->basic < info.symbol) ++row;
    double v = row != rowsEnd && row->basic == info.symbol ? row->row.constant : 0.0;
    info.variable.setValue(v == 0.0 ? 0.0 : v);  // no negative zero
  }
}

void Solver::reset() { impl_ = std::make_unique<Impl>(); }

}  // namespace layout
