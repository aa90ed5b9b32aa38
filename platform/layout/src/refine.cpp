// The repair of the solution before it is read.
//
// Every pivot leaves its rounding in the tableau, and in a badly scaled system (coefficients
// from 1e-3 to 1e6 in one row) those add up until the solution misses the constraints it
// solves. The solution is put right from the constraints as they came: each one's residual at
// the current solution is taken off its constant in the tableau, which moves the solution by
// what the tableau, with its own rounding, says that change does. Since that is far nearer to
// right than wrong, a few rounds bring every residual down to the rounding of the values
// themselves (iterative refinement). A value pushed below 0 on the way is brought back by the
// dual simplex. It runs before the solution is read, once for any number of changes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "solver_impl.h"

namespace layout {

namespace {

// A residual within this much of the size of its terms is the rounding of the values themselves.
constexpr double kSettled = 1.0e-11;
constexpr int kRefineRounds = 4;
// Edits' moves between two `refine`s at most, when nothing else changes.
constexpr int kMovesBetweenRefines = 64;

}  // namespace

// `refine` and `measureColumn` run this for every check.
Solver::Impl::Evaluation Solver::Impl::evaluate(const Check& check, double start) const {
  Evaluation at{start, std::fabs(start)};
  auto add = [&](const Symbol& s, double coefficient) {
    const double term = coefficient * values[s.id()];
    at.sum += term;
    at.size += std::fabs(term);
  };
  for (auto t = check.begin; t != check.end; ++t) add(checkTerms[t].symbol, checkTerms[t].coefficient);
  add(check.marker, check.markerSign);
  if (check.other.valid()) add(check.other, check.otherSign);
  return at;
}

void Solver::Impl::refine() {
  for (int round = 0; round < kRefineRounds; ++round) {
    values.resize(nextId, 0.0);
    for (const auto& entry : rows) values[entry.basic.id()] = entry.row.constant;
    for (Check& info : checks) {
      const Evaluation at = evaluate(info, info.constant);
      info.residual = at.sum;
      info.magnitude = at.size;
    }
    for (const auto& entry : rows) values[entry.basic.id()] = 0.0;
    for (const auto& [variable, edit] : edits) {
      Check& info = checks[constraints.at(edit.constraint.id()).check];
      info.residual -= edit.constant;
      info.magnitude += std::fabs(edit.constant);
    }
    bool moved = false;
    for (const Check& info : checks) {
      if (std::fabs(info.residual) <= kSettled * info.magnitude) continue;
      moved = true;
      shift(info.marker, info.residual / info.markerSign);
    }
    if (!moved) break;
    dualOptimize(false);
  }
  refinedAt = changes;
  movesSinceRefined = 0;
  drift = 0.0;
  unrefined = false;
}

// Whether the solution needs no `refine` after the edit moved by `delta` and nothing else
// changed. With the rows' coefficients as they were at the last `refine`, the move changed only
// constants, each by its row's coefficient of the edit's marker times `delta`; the constraints
// then miss by what they missed before plus `delta` times what that column misses, and the
// rounding of the new constants. That is measured once for the column (one pass over the
// constraints, as `refine` makes) and added up over the moves; every so many moves, or when the
// sum passes what `refine` leaves, the solution is put right again.
bool Solver::Impl::settledAfter(EditInfo& edit, double delta) {
  if (edit.measuredAt != changes) {
    measureColumn(edit);
    edit.measuredAt = changes;
  }
  const double d = std::fabs(delta);
  drift += d * edit.columnError + 4.0 * std::numeric_limits<double>::epsilon() * (1.0 + d * edit.columnSize);
  return ++movesSinceRefined < kMovesBetweenRefines && drift <= kSettled;
}

// Sets the edit's `columnError` and `columnSize`: what a move of the edit by one unit does to
// every constraint, relative to the size of its terms at the last `refine`.
void Solver::Impl::measureColumn(EditInfo& edit) {
  values.resize(nextId, 0.0);
  // How each symbol moves with the edit (see `shift`).
  if (rows.find(edit.plus)) {
    values[edit.plus.id()] = -1.0;
  } else {
    for (const auto& entry : rows) values[entry.basic.id()] = entry.row.coefficient(edit.plus);
  }
  const Check* own = &checks[constraints.at(edit.constraint.id()).check];
  double error = 0.0, size = 0.0;
  for (const Check& check : checks) {
    const auto [sum, moved] = evaluate(check, &check == own ? -1.0 : 0.0);
    if (moved == 0.0) continue;
    if (check.magnitude == 0.0) {
      error = std::numeric_limits<double>::infinity();
      break;
    }
    error = std::max(error, std::fabs(sum) / check.magnitude);
    size = std::max(size, moved / check.magnitude);
  }
  values[edit.plus.id()] = 0.0;
  for (const auto& entry : rows) values[entry.basic.id()] = 0.0;
  edit.columnError = error;
  edit.columnSize = size;
}

}  // namespace layout
