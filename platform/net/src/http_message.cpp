/*
 * Builds HTTP/1.1 request heads and parses response heads. Header fields are kept in order, and
 * names are compared without regard to ASCII case. An accumulator gathers raw bytes up to a size
 * limit until the blank line ending the head arrives. The caller then gives the collected block to
 * `HttpResponseHeader::parse`.
 */
#include "net/http_message.hpp"

#include <algorithm>
#include <cstring>

#include "foundation/ascii.h"

namespace net {

namespace {

bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // OR-ing 0x20 folds upper case into lower case: 'A' (0x41) becomes 'a' (0x61). '@' (0x40)
  // becomes '`' (0x60) and '[' (0x5B) becomes '{' (0x7B), so both fall outside 'a'..'z'.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

// Accepts one to three ASCII digits, so the value is at most 999 and cannot overflow. `out` is
// written only on success.
bool parseDigits(std::string_view s, int& out) {
  if (s.empty() || s.size() > 3) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace

bool fieldNameEquals(std::string_view a, std::string_view b) { return ns::ascii::equalsIgnoringCase(a, b); }

bool isValidFieldName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

bool isValidFieldValue(std::string_view value) {
  // The explicit length keeps the NUL in the set; a plain literal would end at it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Only the first field matching case-insensitively is replaced, and it keeps its position. Later
// duplicates added with `add` stay as they are.
void HttpHeaderFields::set(std::string name, std::string value) {
  for (auto& f : fields_) {
    if (fieldNameEquals(f.first, name)) {
      f.second = std::move(value);
      return;
    }
  }
  fields_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaderFields::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

// Removes every field with the name and keeps the others in order. Returns whether any was
// removed.
bool HttpHeaderFields::remove(std::string_view name) {
  auto it =
      std::remove_if(fields_.begin(), fields_.end(), [&](const Field& f) { return fieldNameEquals(f.first, name); });
  bool removed = it != fields_.end();
  fields_.erase(it, fields_.end());
  return removed;
}

// With duplicate names, the first one wins.
const std::string* HttpHeaderFields::get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (fieldNameEquals(f.first, name)) return &f.second;
  }
  return nullptr;
}

HttpRequest::HttpRequest(std::string method, std::string target)
    : method_(std::move(method)), target_(std::move(target)) {}

std::optional<std::string> HttpRequest::serialize() const {
  if (!isValidFieldName(method_)) return std::nullopt;
  if (target_.empty()) return std::nullopt;
  for (unsigned char c : target_) {
    // Spaces, control bytes and DEL would break the request line.
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  std::string out;
  // The 16 spare bytes cover " HTTP/1.1\r\n" plus the space and the final blank line (14). Each
  // field adds ": " and "\r\n" (4).
  std::size_t size = method_.size() + target_.size() + 16;
  for (const auto& f : headers_.fields()) size += f.first.size() + f.second.size() + 4;
  out.reserve(size);
  out.append(method_).append(" ").append(target_).append(" HTTP/1.1\r\n");
  for (const auto& [name, value] : headers_.fields()) {
    // One invalid field makes the whole request unserialisable.
    if (!isValidFieldName(name) || !isValidFieldValue(value)) return std::nullopt;
    out.append(name).append(": ").append(value).append("\r\n");
  }
  out.append("\r\n");
  return out;
}

std::optional<HttpResponseHeader> HttpResponseHeader::parse(std::string_view block) {
  // Split into lines; a line ends with LF, an optional CR before it is dropped.
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < block.size()) {
    std::size_t nl = block.find('\n', pos);
    std::string_view line = nl == std::string_view::npos ? block.substr(pos) : block.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = nl == std::string_view::npos ? block.size() : nl + 1;
    if (line.empty()) break;  // the empty line ends the header
    lines.push_back(line);
  }
  if (lines.empty()) return std::nullopt;

  HttpResponseHeader h;
  std::string_view status = lines[0];
  // "HTTP/1.1 200" is exactly 12 characters, the shortest status line accepted.
  if (status.size() < 12 || status.substr(0, 5) != "HTTP/") return std::nullopt;
  std::string_view version = status.substr(5, 3);
  if (version[1] != '.' || version[0] < '0' || version[0] > '9' || version[2] < '0' || version[2] > '9') {
    return std::nullopt;
  }
  h.versionMajor = version[0] - '0';
  h.versionMinor = version[2] - '0';
  if (status[8] != ' ') return std::nullopt;
  // Codes from 100 to 999 pass.
  if (!parseDigits(status.substr(9, 3), h.statusCode) || h.statusCode < 100) return std::nullopt;
  // "HTTP/1.1 200 OK" yields the reason "OK"; anything after the code must begin with a space.
  if (status.size() > 12) {
    if (status[12] != ' ') return std::nullopt;
    h.reasonPhrase = std::string(status.substr(13));
  }
  std::vector<HttpHeaderFields::Field> fields;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // `front()` cannot fail here, because empty lines stopped the split.
    if (line.front() == ' ' || line.front() == '\t') {
      // Obsolete line folding: continues the previous field's value.
      if (fields.empty()) return std::nullopt;
      std::string& last = fields.back().second;
      std::string_view more = ns::ascii::trimmed(line);
      if (more.find('\0') != std::string_view::npos) return std::nullopt;  // as in any value
      if (!more.empty()) {
        // Continuations are joined with one space: "a" then "  b" gives "a b".
        if (!last.empty()) last.push_back(' ');
        last.append(more);
      }
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view name = line.substr(0, colon);
    if (!isValidFieldName(name)) return std::nullopt;
    std::string_view value = ns::ascii::trimmed(line.substr(colon + 1));
    if (value.find('\0') != std::string_view::npos) return std::nullopt;
    fields.emplace_back(std::string(name), std::string(value));
  }
  for (auto& f : fields) h.headers.add(std::move(f.first), std::move(f.second));
  return h;
}

// Takes at most the room left below `max_`. Once the result is Complete or TooLarge, later calls
// consume nothing until `reset`.
HttpHeaderAccumulator::Status HttpHeaderAccumulator::feed(const std::uint8_t* data, std::size_t size,
                                                          std::size_t& consumed) {
  consumed = 0;
  if (status_ != Status::NeedMore) return status_;
  std::size_t room = max_ - buffer_.size();
  std::size_t take = std::min(size, room);
  std::size_t old = buffer_.size();
  buffer_.append(reinterpret_cast<const char*>(data), take);
  // The terminator may straddle the previous chunk: look back three bytes.
  std::size_t from = old >= 3 ? old - 3 : 0;
  std::size_t end = std::string_view(buffer_).find("\r\n\r\n", from);
  if (end != std::string_view::npos) {
    end += 4;
    // Only this chunk's bytes up to the terminator count as consumed; the rest belongs to the
    // body, and the buffer is trimmed to match.
    consumed = end - old;
    buffer_.resize(end);
    status_ = Status::Complete;
    return status_;
  }
  consumed = take;
  // The buffer filled without a terminator.
  if (buffer_.size() >= max_) status_ = Status::TooLarge;
  return status_;
}

void HttpHeaderAccumulator::reset() {
  buffer_.clear();
  status_ = Status::NeedMore;
}

}  // namespace net
