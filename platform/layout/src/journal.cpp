// The undo log of a step: what an add or an edit's move changed, kept as it goes (see the hooks
// in solver_impl.h) and put back when the step fails.

#include "solver_impl.h"

namespace layout {

void Solver::Impl::begin() {
  journal.on = true;
  ++journal.step;
  journal.variables = orderedVariables.size();
}

void Solver::Impl::commit() {
  journal.on = false;
  journal.rows.clear();
  journal.cells.clear();
  journal.objective.reset();
  journal.constants.clear();
}

// Puts back every row, the objective and the constants as they were at `begin`, and forgets
// the variables met since. A row kept more than once (made, moved and made again) gets its
// earliest state, since the entries are undone last to first.
void Solver::Impl::rollback() {
  for (auto it = journal.rows.rbegin(); it != journal.rows.rend(); ++it) {
    if (!it->present) {
      rows.erase(it->basic);
      continue;
    }
    Row r;
    r.cells.assign(journal.cells.begin() + static_cast<std::ptrdiff_t>(it->begin),
                   journal.cells.begin() + static_cast<std::ptrdiff_t>(it->end));
    r.constant = it->constant;
    r.mask = it->mask;
    rows.emplace(it->basic, std::move(r));
  }
  // Constants were only kept for rows not yet kept whole, so these come after.
  for (auto it = journal.constants.rbegin(); it != journal.constants.rend(); ++it) {
    if (Row* r = rows.find(it->first)) r->constant = it->second;
  }
  if (journal.objective) objective = std::move(*journal.objective);
  while (orderedVariables.size() > journal.variables) {
    variables.erase(orderedVariables.back().variable.id());
    orderedVariables.pop_back();
  }
  infeasible.clear();
  artificial.reset();
  ++changes;
  commit();
}

}  // namespace layout
