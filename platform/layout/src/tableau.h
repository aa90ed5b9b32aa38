#pragma once
// The tableau's parts: symbols, rows in sorted sparse form and the rows by basic symbol.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace layout::detail {

// What is left of a sum is taken for 0 when it is within rounding of the terms it came from: a
// fixed tolerance would drop true coefficients of systems whose coefficients are small (1e-3
// times 1e-3 and less) and keep the rounding residue of large ones.
inline constexpr double kRelativeEpsilon = 1.0e-11;

inline bool cancelled(double sum, double a, double b) {
  return std::fabs(sum) <= kRelativeEpsilon * std::max(std::fabs(a), std::fabs(b));
}

enum class Kind : std::uint64_t { Invalid, External, Slack, Error, Dummy };

// A symbol packs its creation number and its kind into one word; symbols order by creation.
class Symbol {
 public:
  Symbol() = default;
  Symbol(std::uint64_t id, Kind kind) : key_(id << 3 | static_cast<std::uint64_t>(kind)) {}
  Kind kind() const { return static_cast<Kind>(key_ & 7); }
  std::uint64_t key() const { return key_; }
  std::uint64_t id() const { return key_ >> 3; }
  bool valid() const { return kind() != Kind::Invalid; }
  bool restricted() const { return kind() != Kind::External && kind() != Kind::Invalid; }
  // One bit of 64 for the symbol, to rule rows out quickly when looking for it.
  std::uint64_t bit() const { return std::uint64_t{1} << ((key_ >> 3) & 63); }
  bool operator<(const Symbol& o) const { return key_ < o.key_; }
  bool operator==(const Symbol& o) const { return key_ == o.key_; }

 private:
  std::uint64_t key_ = 0;
};

struct Cell {
  Symbol symbol;
  double coefficient;
};

// A row's cells, sorted by symbol, and a mask with the bit of every symbol in them (a bit may be
// set for a symbol that is gone; a clear bit means the symbol is surely absent).
struct Row {
  std::vector<Cell> cells;
  double constant = 0.0;
  std::uint64_t mask = 0;
  std::uint64_t kept = 0;  // the last step that kept this row's first state (see Journal)

  std::vector<Cell>::const_iterator find(const Symbol& s) const {
    auto it = std::lower_bound(cells.begin(), cells.end(), s,
                               [](const Cell& c, const Symbol& key) { return c.symbol < key; });
    return it != cells.end() && it->symbol == s ? it : cells.end();
  }
  bool contains(const Symbol& s) const { return (mask & s.bit()) != 0 && find(s) != cells.end(); }
  double coefficient(const Symbol& s) const {
    if ((mask & s.bit()) == 0) return 0.0;
    auto it = find(s);
    return it == cells.end() ? 0.0 : it->coefficient;
  }
  void insert(const Symbol& s, double c) {
    auto it = std::lower_bound(cells.begin(), cells.end(), s,
                               [](const Cell& cell, const Symbol& key) { return cell.symbol < key; });
    if (it != cells.end() && it->symbol == s) {
      const double before = it->coefficient;
      it->coefficient += c;
      if (it->coefficient == 0.0 || cancelled(it->coefficient, before, c)) cells.erase(it);
    } else if (c != 0.0) {
      cells.insert(it, Cell{s, c});
      mask |= s.bit();
    }
  }
  // Adds `c` times the other row: one merge of the two sorted lists.
  void insert(const Row& other, double c) {
    constant += other.constant * c;
    static thread_local std::vector<Cell> merged;
    merged.clear();
    merged.reserve(cells.size() + other.cells.size());
    std::uint64_t bits = 0;
    auto push = [&](const Symbol& s, double v, double a, double b) {
      if (v == 0.0 || cancelled(v, a, b)) return;
      merged.push_back(Cell{s, v});
      bits |= s.bit();
    };
    auto a = cells.begin();
    auto b = other.cells.begin();
    while (a != cells.end() && b != other.cells.end()) {
      if (a->symbol < b->symbol) {
        merged.push_back(*a);
        bits |= a->symbol.bit();
        ++a;
      } else if (b->symbol < a->symbol) {
        push(b->symbol, b->coefficient * c, 0.0, 0.0);
        ++b;
      } else {
        push(a->symbol, a->coefficient + b->coefficient * c, a->coefficient, b->coefficient * c);
        ++a;
        ++b;
      }
    }
    for (; a != cells.end(); ++a) {
      merged.push_back(*a);
      bits |= a->symbol.bit();
    }
    for (; b != other.cells.end(); ++b) push(b->symbol, b->coefficient * c, 0.0, 0.0);
    cells.swap(merged);
    mask = bits;
  }
  void remove(const Symbol& s) {
    if ((mask & s.bit()) == 0) return;
    auto it = find(s);
    if (it != cells.end()) cells.erase(it);
  }
  void negate() {
    constant = -constant;
    for (auto& cell : cells) cell.coefficient = -cell.coefficient;
  }
  // `0 = constant + c*s + rest` becomes `s = -(constant + rest) / c`.
  void solveFor(const Symbol& s) {
    auto it = find(s);
    double factor = -1.0 / it->coefficient;
    cells.erase(it);
    constant *= factor;
    for (auto& cell : cells) cell.coefficient *= factor;
  }
  // This row reads `basic = ...`; re-solve it for `entering` instead.
  void solveFor(const Symbol& basic, const Symbol& entering) {
    insert(basic, -1.0);
    solveFor(entering);
  }
  // True when the symbol was there.
  bool substitute(const Symbol& s, const Row& row) {
    if ((mask & s.bit()) == 0) return false;
    auto it = find(s);
    if (it == cells.end()) return false;
    double c = it->coefficient;
    cells.erase(it);
    insert(row, c);
    return true;
  }
};

// The rows of the tableau by basic symbol, in symbol order, in one array.
class Rows {
 public:
  struct Entry {
    Symbol basic;
    Row row;
  };
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  std::size_t size() const { return entries_.size(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  Row* find(const Symbol& s) {
    auto it = lower(s);
    return it != entries_.end() && it->basic == s ? &it->row : nullptr;
  }
  void emplace(const Symbol& s, Row&& row) {
    auto it = lower(s);
    if (it != entries_.end() && it->basic == s) it->row = std::move(row);
    else entries_.insert(it, Entry{s, std::move(row)});
  }
  // Takes the row out; false when there is none.
  bool extract(const Symbol& s, Row& out) {
    auto it = lower(s);
    if (it == entries_.end() || !(it->basic == s)) return false;
    out = std::move(it->row);
    entries_.erase(it);
    return true;
  }
  bool erase(const Symbol& s) {
    Row dropped;
    return extract(s, dropped);
  }

 private:
  iterator lower(const Symbol& s) {
    return std::lower_bound(entries_.begin(), entries_.end(), s,
                            [](const Entry& e, const Symbol& key) { return e.basic < key; });
  }
  std::vector<Entry> entries_;
};

}  // namespace layout::detail
