#pragma once
// The solver's state, shared by the simplex (solver.cpp), the undo log of a step (journal.cpp) and
// the repair of the solution before it is read (refine.cpp).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "layout/solver.h"
#include "tableau.h"

namespace layout {

struct Solver::Impl {
  using Kind = detail::Kind;
  using Symbol = detail::Symbol;
  using Cell = detail::Cell;
  using Row = detail::Row;
  using Rows = detail::Rows;

  // A constraint as it came, for `refine`: `constant + terms + markerSign * marker + otherSign *
  // other = 0`, with the caller's variables merged.
  struct Check {
    const void* id = nullptr;  // the constraint's
    double constant = 0.0;
    Symbol marker, other;
    double markerSign = 0.0, otherSign = 0.0;
    std::uint32_t begin = 0, end = 0;  // its terms in `checkTerms`
    // What `refine` found: how far the solution misses the equation, and the size of its terms.
    double residual = 0.0, magnitude = 0.0;
  };
  struct ConstraintInfo {
    Constraint constraint;
    Symbol marker;
    Symbol other;
    std::size_t check = 0;  // its place in `checks`
  };
  struct EditInfo {
    Constraint constraint;
    Symbol plus;
    Symbol minus;
    double constant = 0.0;
    // How far a move of one unit takes the solution off the constraints, and how far it moves
    // their terms, each relative to the size of their terms (see `settledAfter`), as measured
    // when the rows' coefficients were as `measuredAt` says.
    double columnError = 0.0, columnSize = 0.0;
    std::uint64_t measuredAt = ~std::uint64_t{0};
  };
  struct VariableInfo {
    Variable variable;
    Symbol symbol;
  };

  std::unordered_map<const void*, ConstraintInfo> constraints;
  std::vector<Check> checks;  // one per constraint, in no order
  std::vector<Cell> checkTerms;
  std::size_t unusedTerms = 0;  // in `checkTerms`, of checks that are gone
  std::unordered_map<const void*, EditInfo> edits;
  std::unordered_map<const void*, VariableInfo> variables;
  // The same variables in symbol order (the order they were met), for updating them in one
  // pass beside the rows.
  std::vector<VariableInfo> orderedVariables;
  // The constraints in the order they were added (edits' own included), to rebuild from.
  std::vector<Constraint> order;
  Rows rows;
  std::vector<Symbol> infeasible;
  Row objective;
  std::optional<Row> artificial;
  std::uint64_t nextId = 1;
  // The value of every symbol by number while `refine` works, else all 0.
  std::vector<double> values;
  // Counts the changes of the rows' coefficients (those of their constants are not counted), and
  // what it was when `refine` last ran; what edits moved since, and the rounding that added.
  std::uint64_t changes = 0;
  std::uint64_t refinedAt = ~std::uint64_t{0};
  int movesSinceRefined = 0;
  double drift = 0.0;
  // Whether the solution may need `refine` before it is read.
  bool unrefined = false;

  // ---- the undo log (journal.cpp) ----

  // What the step under way (an add or an edit's move) changed, so that a failure can put it
  // back: the first state of every row it touched (none for a row it made), of the objective, and
  // the constants an edit moved. Only what the step touches is kept, so a success costs about
  // what the step did anyway. A row kept in this step carries the step's number, and is not
  // kept again.
  struct Journal {
    struct Kept {
      Symbol basic;
      bool present;  // false: there was no row for `basic`
      double constant;
      std::uint64_t mask;
      std::size_t begin, end;  // its cells in `cells`
    };
    bool on = false;
    std::uint64_t step = 0;
    std::vector<Kept> rows;
    std::vector<Cell> cells;  // of every kept row, one after the other
    std::optional<Row> objective;
    std::vector<std::pair<Symbol, double>> constants;
    std::size_t variables = 0;  // how many variables were known before
  } journal;

  // A step starts with `begin` and ends with `commit`, or with `rollback` on a failure.
  void begin();
  void commit();
  void rollback();

  // What the simplex calls before it changes what a failure must put back. These run for every
  // row a step touches, so they are defined here, where the simplex can inline them.

  // Called before the row of `basic` is changed or dropped, or made.
  void keep(const Symbol& basic) {
    ++changes;
    if (!journal.on) return;
    if (Row* r = rows.find(basic)) keep(basic, *r);
    else journal.rows.push_back({basic, false, 0.0, 0, 0, 0});
  }
  // The same for `r`, the row of `basic`.
  void keep(const Symbol& basic, Row& r) {
    ++changes;
    if (!journal.on || r.kept == journal.step) return;
    r.kept = journal.step;
    const std::size_t start = journal.cells.size();
    journal.cells.insert(journal.cells.end(), r.cells.begin(), r.cells.end());
    journal.rows.push_back({basic, true, r.constant, r.mask, start, journal.cells.size()});
  }
  // Makes `row` the row of `basic`.
  void put(const Symbol& basic, Row&& row) {
    keep(basic);
    row.kept = journal.step;
    rows.emplace(basic, std::move(row));
  }
  void keepObjective() {
    if (journal.on && !journal.objective) journal.objective = objective;
  }
  // Called before only the constant of `row`, the row of `basic`, moves.
  void keepConstant(const Symbol& basic, const Row& row) {
    if (journal.on && row.kept != journal.step) journal.constants.emplace_back(basic, row.constant);
  }

  // ---- the simplex (solver.cpp) ----

  void forget(std::unordered_map<const void*, ConstraintInfo>::iterator found);
  Symbol newSymbol(Kind kind) { return Symbol{nextId++, kind}; }
  Symbol symbolFor(const Variable& v);
  static const std::vector<Term>& mergedTerms(const Expression& e);
  static void validate(const Constraint& c);
  Row createRow(const Constraint& c, ConstraintInfo& info, Check& check);
  void addToObjective(const Symbol& s, double weight);
  static Symbol chooseSubject(const Row& row, const ConstraintInfo& info);
  static bool allDummies(const Row& row);
  void substituteEverywhere(const Symbol& s, const Row& row);
  void pivot(const Symbol& leaving, const Symbol& entering);
  void optimize(Row& target);
  void dualOptimize(bool strict = true);
  bool addWithArtificial(const Row& row, const Check& check);
  Symbol markerLeavingRow(const Symbol& marker) const;
  void removeErrorEffect(const Symbol& s, double weight);
  void addRow(const Constraint& c);
  void addRow(const Constraint& c, std::size_t termsBegin);
  void removeRow(const Constraint& c);
  void add(const Constraint& c);
  void remove(const Constraint& c);
  void suggest(EditInfo& info, double value);
  void shiftEdit(EditInfo& info, double value);
  void shift(const Symbol& marker, double delta);
  void rebuildWithout(const void* skip);

  // ---- the repair of the solution (refine.cpp) ----

  void refine();
  bool settledAfter(EditInfo& edit, double delta);
  void measureColumn(EditInfo& edit);
  // A check's equation at the symbols' `values`, from `start` on: its sum, and the sum of the
  // sizes of its parts.
  struct Evaluation {
    double sum, size;
  };
  Evaluation evaluate(const Check& check, double start) const;
};

}  // namespace layout
