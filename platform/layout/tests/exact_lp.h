#pragma once
// A small dense simplex in exact rational arithmetic (GMP), as a judge of the layout solver that
// shares none of its code or its rounding: whether a set of linear constraints can all hold, and
// the least weighted error of the preferences when they do. Every double it is given is taken
// at its exact binary value, so terms that cancel cancel exactly.

#include <gmpxx.h>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace exact {

enum class Sense { Equal, AtLeast, AtMost };  // `expression sense 0`

struct LinearConstraint {
  std::vector<std::pair<std::size_t, double>> terms;  // variable index, coefficient (repeats allowed)
  double constant = 0;
  Sense sense = Sense::Equal;
  double weight = 0;  // 0: required; above: a preference whose error costs `weight` per unit
};

namespace detail {

// Minimises over a tableau in canonical form: `rows[i]` reads basic[i] + sum(a[i][j] x_j) = rhs
// (the last entry), `cost` holds the reduced costs and, last, minus the objective's value.
class Tableau {
 public:
  std::vector<std::vector<mpq_class>> rows;
  std::vector<mpq_class> cost;
  std::vector<std::size_t> basic;

  std::size_t columns() const { return cost.size() - 1; }

  void pivot(std::size_t r, std::size_t c) {
    std::vector<mpq_class>& row = rows[r];
    const mpq_class p = row[c];
    for (auto& v : row) {
      if (sgn(v) != 0) v /= p;
    }
    auto eliminate = [&](std::vector<mpq_class>& other) {
      if (sgn(other[c]) == 0) return;
      const mpq_class f = other[c];
      for (std::size_t k = 0; k < row.size(); ++k) {
        if (sgn(row[k]) != 0) other[k] -= f * row[k];
      }
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i != r) eliminate(rows[i]);
    }
    eliminate(cost);
    basic[r] = c;
  }

  // Sets the cost of every column (nothing for the rest) and prices out the basic ones.
  void setCost(const std::vector<mpq_class>& c) {
    cost.assign(columns() + 1, mpq_class(0));
    for (std::size_t j = 0; j < c.size(); ++j) cost[j] = c[j];
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const mpq_class cb = basic[i] < c.size() ? c[basic[i]] : mpq_class(0);
      if (sgn(cb) == 0) continue;
      for (std::size_t k = 0; k < rows[i].size(); ++k) cost[k] -= cb * rows[i][k];
    }
  }

  // Primal simplex with Bland's rule over the columns below `limit`; false when unbounded.
  bool minimise(std::size_t limit) {
    const std::size_t rhs = columns();
    for (;;) {
      std::size_t entering = limit;
      for (std::size_t j = 0; j < limit; ++j) {
        if (sgn(cost[j]) < 0) {
          entering = j;
          break;
        }
      }
      if (entering == limit) return true;
      std::size_t leaving = rows.size();
      mpq_class best;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (sgn(rows[i][entering]) <= 0) continue;
        mpq_class ratio = rows[i][rhs] / rows[i][entering];
        if (leaving == rows.size() || ratio < best || (ratio == best && basic[i] < basic[leaving])) {
          best = ratio;
          leaving = i;
        }
      }
      if (leaving == rows.size()) return false;
      pivot(leaving, entering);
    }
  }
};

}  // namespace detail

// The least total weighted error of the preferences with every required constraint held, or
// nothing when the required constraints cannot all hold.
inline std::optional<mpq_class> leastError(std::size_t variables, const std::vector<LinearConstraint>& constraints) {
  // Columns: each variable as the difference of two non-negative ones, then per constraint its
  // slack and error columns, then one artificial column per row.
  std::size_t columns = 2 * variables;
  std::vector<std::vector<std::pair<std::size_t, int>>> extra(constraints.size());  // column, sign
  std::vector<mpq_class> weights;
  auto add = [&](std::size_t i, int sign, double weight) {
    extra[i].emplace_back(columns++, sign);
    weights.push_back(mpq_class(weight));
  };
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    const LinearConstraint& c = constraints[i];
    const bool required = c.weight == 0;
    switch (c.sense) {
      case Sense::Equal:
        if (!required) {
          add(i, -1, c.weight);  // expression = plus - minus
          add(i, 1, c.weight);
        }
        break;
      case Sense::AtLeast:  // expression - slack (+ error) = 0
        add(i, -1, 0);
        if (!required) add(i, 1, c.weight);
        break;
      case Sense::AtMost:  // expression + slack (- error) = 0
        add(i, 1, 0);
        if (!required) add(i, -1, c.weight);
        break;
    }
  }
  const std::size_t real = columns;
  const std::size_t m = constraints.size();
  detail::Tableau t;
  t.rows.assign(m, std::vector<mpq_class>(real + m + 1, mpq_class(0)));
  t.basic.resize(m);
  for (std::size_t i = 0; i < m; ++i) {
    auto& row = t.rows[i];
    for (const auto& [v, coefficient] : constraints[i].terms) {
      row[2 * v] += mpq_class(coefficient);
      row[2 * v + 1] -= mpq_class(coefficient);
    }
    for (const auto& [column, sign] : extra[i]) row[column] = sign;
    row[real + m] = -mpq_class(constraints[i].constant);
    if (sgn(row[real + m]) < 0) {
      for (auto& v : row) v = -v;
    }
    row[real + i] = 1;
    t.basic[i] = real + i;
  }
  t.cost.assign(real + m + 1, mpq_class(0));

  // Phase one: drive the artificial columns to 0.
  std::vector<mpq_class> phaseOne(real + m, mpq_class(0));
  for (std::size_t i = 0; i < m; ++i) phaseOne[real + i] = 1;
  t.setCost(phaseOne);
  t.minimise(real + m);
  if (sgn(t.cost[real + m]) != 0) return std::nullopt;
  // An artificial column still basic (at 0) leaves for any real column of its row; a row with
  // none is redundant and goes.
  for (std::size_t i = 0; i < t.rows.size();) {
    if (t.basic[i] < real) {
      ++i;
      continue;
    }
    std::size_t j = 0;
    while (j < real && sgn(t.rows[i][j]) == 0) ++j;
    if (j < real) {
      t.pivot(i, j);
      ++i;
    } else {
      t.rows.erase(t.rows.begin() + static_cast<std::ptrdiff_t>(i));
      t.basic.erase(t.basic.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

  // Phase two: the weighted error, artificial columns barred.
  std::vector<mpq_class> phaseTwo(real, mpq_class(0));
  for (std::size_t k = 0; k < weights.size(); ++k) phaseTwo[2 * variables + k] = weights[k];
  t.setCost(phaseTwo);
  if (!t.minimise(real)) return std::nullopt;  // cannot happen: the error is bounded below by 0
  return mpq_class(-t.cost[real + m]);
}

}  // namespace exact
