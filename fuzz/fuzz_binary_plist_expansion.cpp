// Binary property lists whose objects share each other: the input describes a graph of arrays
// and integers, written here as a well-formed binary file with one-byte references. The reader
// expands shared objects into copies, so what it accepts must stay within the file's length
// (plus a small slack) in nodes, and a file whose expansion is within its length, acyclic and
// not too deep must be read, with exactly the expanded shape.
//
// Input: the first byte gives the number of objects (1..64); then per object a byte whose low bit
// makes it an integer (the byte's value) or an array, whose next byte gives its number of
// references (0..14) and the bytes after that the objects it holds (modulo the count).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/property_list.h"

namespace {

constexpr std::uint64_t kSlack = 64;
constexpr int kMaxDepth = 512;

void require(bool condition) {
  if (!condition) std::abort();
}

struct Node {
  bool array = false;
  std::uint8_t value = 0;
  std::vector<std::uint8_t> refs;
};

std::string write(const std::vector<Node>& objects) {
  std::string out = "bplist00";
  std::vector<std::size_t> offsets;
  for (const auto& o : objects) {
    offsets.push_back(out.size());
    if (o.array) {
      out += static_cast<char>(0xA0 | o.refs.size());
      for (auto r : o.refs) out += static_cast<char>(r);
    } else {
      out += static_cast<char>(0x10);  // one-byte integer
      out += static_cast<char>(o.value);
    }
  }
  const std::size_t tableAt = out.size();
  for (auto at : offsets) {
    out += static_cast<char>(at >> 8);
    out += static_cast<char>(at & 0xFF);
  }
  out += std::string(6, '\0');
  out += static_cast<char>(2);  // offset size
  out += static_cast<char>(1);  // reference size
  auto be8 = [&out](std::uint64_t v) {
    for (int k = 7; k >= 0; --k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
  };
  be8(objects.size());
  be8(0);  // top object
  be8(tableAt);
  return out;
}

// Nodes of the expanded tree from `index` (saturating at `cap + 1`), whether a cycle is reachable
// and how deep the containers nest.
struct Shape {
  std::uint64_t nodes = 0;
  bool cycle = false;
  int depth = 0;
};

Shape shape(const std::vector<Node>& objects, std::size_t index, std::vector<int>& state, std::vector<Shape>& memo,
            std::uint64_t cap) {
  if (state[index] == 2) return memo[index];
  if (state[index] == 1) return {0, true, 0};
  const Node& o = objects[index];
  Shape s{1, false, o.array ? 1 : 0};
  if (o.array) {
    state[index] = 1;
    for (auto r : o.refs) {
      Shape c = shape(objects, r, state, memo, cap);
      s.cycle = s.cycle || c.cycle;
      s.nodes = std::min(cap + 1, s.nodes + c.nodes);
      s.depth = std::max(s.depth, c.depth + 1);
    }
  }
  state[index] = 2;
  memo[index] = s;
  return s;
}

std::uint64_t countNodes(const ns::Id& value, std::uint64_t cap) {
  std::uint64_t nodes = 0;
  std::vector<ns::Id> pending{value};
  while (!pending.empty() && nodes <= cap) {
    ns::Id v = pending.back();
    pending.pop_back();
    ++nodes;
    if (auto a = ns::cast<ns::Array>(v))
      for (const auto& item : *a) pending.push_back(item);
  }
  return nodes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ns;
  if (size < 1) return 0;
  std::size_t at = 0;
  const std::size_t count = data[at++] % 64 + 1;
  std::vector<Node> objects(count);
  for (auto& o : objects) {
    const std::uint8_t kind = at < size ? data[at++] : 1;
    o.array = (kind & 1) == 0;
    o.value = kind >> 1;
    if (!o.array) continue;
    const std::size_t refs = at < size ? data[at++] % 15 : 0;
    for (std::size_t k = 0; k < refs; ++k) o.refs.push_back(at < size ? data[at++] % count : 0);
  }
  const std::string bytes = write(objects);
  const std::uint64_t cap = bytes.size() + kSlack;
  std::vector<int> state(count, 0);
  std::vector<Shape> memo(count);
  const Shape expected = shape(objects, 0, state, memo, cap);

  auto input = Data::fromString(bytes);
  Ref<Error> error;
  Id value = PropertyListSerialization::propertyListWithData(*input, nullptr, &error);
  if (!value) {
    require(error && error->code() == kPropertyListReadCorruptError);
    // Refused: a cycle, nesting too deep or an expansion beyond the length only.
    require(expected.cycle || expected.depth > kMaxDepth || expected.nodes > bytes.size());
    return 0;
  }
  require(!expected.cycle && expected.nodes <= cap);
  require(countNodes(value, cap) == expected.nodes);
  return 0;
}
