#pragma once
// The layout engine: an incremental simplex solver for linear equalities and inequalities with
// strengths. Strengths use the platform's priority scale: 1000 is required, anything below is a
// preference whose error is weighed by its strength in the objective. Required constraints that
// cannot all hold are refused when added; preferences are met as far as their weights allow.
//
// Edit variables let a caller move a value (a window being resized, a frame being dragged) and
// re-solve from the current tableau instead of starting again.

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace layout {

namespace strength {
inline constexpr double required = 1000.0;
inline constexpr double defaultHigh = 750.0;
inline constexpr double defaultLow = 250.0;
}  // namespace strength

// A value the solver decides. Copies share the same value; identity is the shared state.
class Variable {
 public:
  explicit Variable(std::string name = {});
  const std::string& name() const { return data_->name; }
  double value() const { return data_->value; }
  void setValue(double v) { data_->value = v; }
  // Identity (`x == y` builds a constraint, so variables compare by id).
  const void* id() const { return data_.get(); }

 private:
  struct Data {
    std::string name;
    double value = 0.0;
  };
  std::shared_ptr<Data> data_;
};

struct Term {
  Variable variable;
  double coefficient = 1.0;
};

// A linear expression: sum of terms plus a constant.
class Expression {
 public:
  Expression() = default;
  Expression(double constant) : constant_(constant) {}  // NOLINT: numbers read as expressions
  Expression(const Variable& v) : terms_{{v, 1.0}} {}   // NOLINT
  Expression(Term t) : terms_{std::move(t)} {}          // NOLINT
  Expression(std::vector<Term> terms, double constant) : terms_(std::move(terms)), constant_(constant) {}

  const std::vector<Term>& terms() const { return terms_; }
  double constant() const { return constant_; }
  double value() const;

  Expression& operator+=(const Expression& other);
  Expression& operator-=(const Expression& other);
  Expression& operator*=(double factor);

 private:
  std::vector<Term> terms_;
  double constant_ = 0.0;
};

Expression operator+(Expression a, const Expression& b);
Expression operator-(Expression a, const Expression& b);
Expression operator-(Expression a);
Expression operator*(Expression a, double factor);
Expression operator*(double factor, Expression a);
Expression operator/(Expression a, double divisor);

enum class Relation : int { LessThanOrEqual = -1, Equal = 0, GreaterThanOrEqual = 1 };

// `expression relation 0` at a strength. Copies are the same constraint (identity is shared).
class Constraint {
 public:
  Constraint(Expression expression, Relation relation, double strength = strength::required);
  // The same relation at another strength: a new, distinct constraint.
  Constraint withStrength(double strength) const;

  const Expression& expression() const { return data_->expression; }
  Relation relation() const { return data_->relation; }
  double strength() const { return data_->strength; }
  bool isRequired() const { return data_->strength >= strength::required; }
  bool operator==(const Constraint& other) const { return data_ == other.data_; }
  const void* id() const { return data_.get(); }

 private:
  struct Data {
    Expression expression;
    Relation relation;
    double strength;
  };
  std::shared_ptr<const Data> data_;
};

Constraint operator==(const Expression& a, const Expression& b);
Constraint operator<=(const Expression& a, const Expression& b);
Constraint operator>=(const Expression& a, const Expression& b);
// `x == 10 | 250`: the constraint at strength 250.
Constraint operator|(const Constraint& c, double strength);

// Failures of the solver. The solver is unchanged after any of them.
struct UnsatisfiableConstraint : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct DuplicateConstraint : std::logic_error {
  using std::logic_error::logic_error;
};
struct UnknownConstraint : std::logic_error {
  using std::logic_error::logic_error;
};
struct DuplicateEditVariable : std::logic_error {
  using std::logic_error::logic_error;
};
struct UnknownEditVariable : std::logic_error {
  using std::logic_error::logic_error;
};
// A strength or coefficient that is not a finite number, or a required edit variable.
struct BadConstraintValue : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

class Solver {
 public:
  Solver();
  ~Solver();
  Solver(const Solver&) = delete;
  Solver& operator=(const Solver&) = delete;

  void addConstraint(const Constraint& constraint);
  void removeConstraint(const Constraint& constraint);
  bool hasConstraint(const Constraint& constraint) const;

  // An edit variable is held at its suggested value with the given (non-required) strength.
  void addEditVariable(const Variable& variable, double strength);
  void removeEditVariable(const Variable& variable);
  bool hasEditVariable(const Variable& variable) const;
  void suggestValue(const Variable& variable, double value);

  // Copies the current solution into every variable the solver knows.
  void updateVariables();
  void reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace layout
