// URLs as RFC 3986 references: parsing with validation, relative resolution (section 5.2),
// recomposition, and the decoded components.
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "foundation/percent_encoding.h"
#include "foundation/values.h"

namespace ns {

// Stores each URL as the exact text it was created from plus an optional base, and derives every
// component on demand. splitReference slices a reference into scheme, authority with user info,
// host and port, path, query and fragment, checking characters against the kClasses table when
// asked; Parts holds owned copies of those slices. A URL with a base is resolved on each query by
// absoluteParts, which walks the base chain through resolve, removeDotSegments and mergePaths, and
// recompose turns the result back into text. User, password, host and path are decoded; scheme,
// query and fragment come back as written.
struct URL::Parts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;  // as written, without "//"
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // Authority components (valid only when authority is present).
  std::optional<std::string> userinfo;
  // Held apart from authority so resolve can copy a base's split components without splitting
  // again; only hostFrom strips the brackets.
  std::string host;  // as written, brackets included for IP literals
  std::optional<std::string> port;

  static std::optional<Parts> parse(std::string_view text);
  std::string recompose() const;
};

namespace {

constexpr bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Character classes of the reference grammar, one table look-up per character.
enum CharClass : unsigned char {
  // Bits, so a component's allowed set is one mask; bytes 128-255 keep class zero and must
  // therefore be percent-escaped.
  kUnreservedOrSubDelim = 1,
  kColon = 2,
  kAt = 4,
  kSlash = 8,
  kQuestion = 16,
};
// ':' and '@' are allowed inside path segments and '/' between them; query and fragment further
// accept '?'.
constexpr unsigned char kPchar = kColon | kAt | kSlash;   // path characters besides the common ones
constexpr unsigned char kQueryChar = kPchar | kQuestion;  // query and fragment characters

// Built at compile time; sub-delimiters share the unreserved bit because every component that
// admits one admits the other.
constexpr std::array<unsigned char, 256> makeClasses() {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    if (isUnreserved(ch)) t[c] = kUnreservedOrSubDelim;
  }
  for (unsigned char c : std::string_view("!$&'()*+,;=")) t[c] = kUnreservedOrSubDelim;
  t[':'] = kColon;
  t['@'] = kAt;
  t['/'] = kSlash;
  t['?'] = kQuestion;
  return t;
}
constexpr std::array<unsigned char, 256> kClasses = makeClasses();

// Every character is unreserved, a sub-delimiter, of one of the classes in `extra`, or a valid
// percent escape.
bool validComponent(std::string_view s, unsigned char extra) {
  // A '%' needs two hex digits after it within s, so "a%4" fails while "a%41" passes; the loop
  // then skips both digits.
  const unsigned char allowed = kUnreservedOrSubDelim | extra;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (kClasses[c] & allowed) continue;
    if (c != '%' || i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

bool validIPLiteral(std::string_view inner) {
  if (inner.empty()) return false;
  // IPvFuture is 'v', at least one hex digit, '.', then at least one unreserved, sub-delimiter or
  // ':' character; dot < 2 rejects a missing version digit.
  if (inner[0] == 'v' || inner[0] == 'V') {  // IPvFuture
    std::size_t dot = inner.find('.');
    if (dot == std::string_view::npos || dot < 2 || dot + 1 >= inner.size()) return false;
    for (std::size_t i = 1; i < dot; ++i)
      if (!isHex(inner[i])) return false;
    return validComponent(inner.substr(dot + 1), kColon);
  }
  std::string addr(inner);
  unsigned char buf[16];
  return inet_pton(AF_INET6, addr.c_str(), buf) == 1;
}

}  // namespace

// Escapes byte by byte with upper-case hex: a space becomes "%20" and '%' becomes "%25" unless
// alsoKept lists it, so decoding returns the input.
std::string percentEncoded(std::string_view text, std::string_view alsoKept) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(ch) || alsoKept.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

namespace {

// Lenient: a '%' without two hex digits after it is copied as it is, and decoded bytes may be
// anything, including NUL or invalid UTF-8.
std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // (c | 0x20) folds 'A'-'F' to lower case; only hex digits reach this lambda.
  auto hex = [](char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2])) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view in) {
  // Segments move from in to out one at a time. Example: "/a/b/c/./../../g" builds "/a/b/c", drops
  // "/.", removes "/c" then "/b" for the two "/..", and ends as "/a/g".
  std::string out;
  while (!in.empty()) {
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./") {
      in.remove_prefix(2);
    } else if (in.substr(0, 3) == "/./") {
      // Only two characters go, so what remains still starts with the next segment's slash.
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.substr(0, 4) == "/../" || in == "/..") {
      if (in == "/..") in = "/";
      else in.remove_prefix(3);
      // A ".." removes the last output segment with its slash; at the root there is nothing to
      // remove, so "/../x" gives "/x".
      std::size_t slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // Otherwise the first segment, with its leading slash, moves to out unchanged.
      std::size_t start = in[0] == '/' ? 1 : 0;
      std::size_t next = in.find('/', start);
      if (next == std::string_view::npos) next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

// RFC 3986 section 5.2.3.
std::string mergePaths(const URL::Parts& base, const std::string& refPath) {
  // A base with an authority and an empty path acts as "/". Otherwise the base's last segment is
  // replaced: base "/x/y" with "z" gives "/x/z"; a base path without a slash gives the reference
  // alone.
  if (base.authority && base.path.empty()) return "/" + refPath;
  std::size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return refPath;
  return base.path.substr(0, slash + 1) + refPath;
}

}  // namespace

namespace {

// A reference's components as slices of its text.
struct RefView {
  // Views into the text given to splitReference, valid only while that text lives; ownComponents
  // therefore splits the URL's own text_.
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
  std::optional<std::string_view> userinfo;
  std::string_view host;
  std::optional<std::string_view> port;
};

// Splits a reference into its components; nullopt when it is malformed. With `validate` false the
// characters of the components are not checked (for text that was checked when it was accepted).
std::optional<RefView> splitReference(std::string_view text, bool validate) {
  RefView p;
  std::string_view rest = text;
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  if (!rest.empty() && isAlpha(rest[0])) {
    // A scheme is recognised only when these characters run straight into ':'; otherwise there is
    // none and the colon rule at the end applies.
    std::size_t i = 1;
    while (i < rest.size() &&
           (isAlpha(rest[i]) || isDigit(rest[i]) || rest[i] == '+' || rest[i] == '-' || rest[i] == '.'))
      ++i;
    if (i < rest.size() && rest[i] == ':') {
      p.scheme = rest.substr(0, i);
      rest.remove_prefix(i + 1);
    }
  }
  // The fragment starts at the first '#', and the query at the first '?' before it, so a '?'
  // inside a fragment stays there.
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    p.fragment = rest.substr(hash + 1);
    if (validate && !validComponent(*p.fragment, kQueryChar)) return std::nullopt;
    rest = rest.substr(0, hash);
  }
  std::size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    p.query = rest.substr(q + 1);
    if (validate && !validComponent(*p.query, kQueryChar)) return std::nullopt;
    rest = rest.substr(0, q);
  }
  // The authority runs to the next '/'; query and fragment are already cut off.
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    std::size_t end = rest.find('/');
    if (end == std::string_view::npos) end = rest.size();
    std::string_view auth = rest.substr(0, end);
    p.authority = auth;
    rest.remove_prefix(end);

    // User info ends at the first '@'; when checking, a second '@' would remain in the host and be
    // refused there.
    std::size_t at = auth.find('@');
    if (at != std::string_view::npos) {
      p.userinfo = auth.substr(0, at);
      if (validate && !validComponent(*p.userinfo, kColon)) return std::nullopt;
      auth.remove_prefix(at + 1);
    }
    std::string_view hostPort = auth;
    std::size_t portColon = std::string_view::npos;
    // An IP literal holds colons, so its port colon must directly follow ']'; for other hosts it
    // is the last ':'.
    if (!hostPort.empty() && hostPort[0] == '[') {
      std::size_t close = hostPort.find(']');
      if (close == std::string_view::npos || (validate && !validIPLiteral(hostPort.substr(1, close - 1))))
        return std::nullopt;
      if (close + 1 < hostPort.size()) {
        if (hostPort[close + 1] != ':') return std::nullopt;
        portColon = close + 1;
      }
    } else {
      portColon = hostPort.rfind(':');
    }
    // At most five digits and at most 65535; an empty port, as in "//h:", is accepted and kept as
    // an empty string.
    if (portColon != std::string_view::npos) {
      std::string_view port = hostPort.substr(portColon + 1);
      if (port.size() > 5) return std::nullopt;
      long value = 0;
      for (char c : port) {
        if (!isDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
      }
      if (value > 65535) return std::nullopt;
      p.port = port;
      hostPort = hostPort.substr(0, portColon);
    }
    p.host = hostPort;
    // A bracketed host was checked by validIPLiteral; any other host, even an empty one, may hold
    // only unreserved, sub-delimiter or escaped characters.
    if (validate && (p.host.empty() || p.host[0] != '['))
      if (!validComponent(p.host, 0)) return std::nullopt;
    if (!rest.empty() && rest[0] != '/') return std::nullopt;
  }
  p.path = rest;
  if (validate && !validComponent(p.path, kPchar)) return std::nullopt;
  if (!p.scheme && !p.authority) {
    // A relative-path reference may not have a colon in its first segment.
    std::size_t slash = p.path.find('/');
    // Example: "1a:b" has no scheme because it begins with a digit, and is refused; "/a:b" passes
    // because its first segment is empty.
    if (p.path.substr(0, slash).find(':') != std::string_view::npos) return std::nullopt;
  }
  return p;
}

// Keeps absence distinct from an empty component, so "x?" keeps an empty query.
std::optional<std::string> owned(const std::optional<std::string_view>& v) {
  return v ? std::optional<std::string>(std::in_place, *v) : std::nullopt;
}

URL::Parts partsOf(const RefView& v) {
  URL::Parts p;
  p.scheme = owned(v.scheme);
  p.authority = owned(v.authority);
  p.path = std::string(v.path);
  p.query = owned(v.query);
  p.fragment = owned(v.fragment);
  p.userinfo = owned(v.userinfo);
  p.host = std::string(v.host);
  p.port = owned(v.port);
  return p;
}

}  // namespace

std::optional<URL::Parts> URL::Parts::parse(std::string_view text) {
  auto v = splitReference(text, true);
  if (!v) return std::nullopt;
  return partsOf(*v);
}

std::string URL::Parts::recompose() const {
  std::string out;
  // A present but empty component keeps its delimiter, so an empty query still writes "?".
  if (scheme) out += *scheme + ":";
  if (authority) out += "//" + *authority;
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

namespace {

// RFC 3986 section 5.2.2 (strict: a reference with a scheme is never treated as relative).
URL::Parts resolve(const URL::Parts& base, const URL::Parts& ref) {
  URL::Parts t;
  if (ref.scheme) {
    // A reference with its own scheme ignores the base entirely, apart from losing its dot
    // segments.
    t = ref;
    t.path = removeDotSegments(ref.path);
    return t;
  }
  if (ref.authority) {
    t = ref;
    t.path = removeDotSegments(ref.path);
  } else {
    // The base's split components come along, so host(), port() and user() report the base's.
    t.authority = base.authority;
    t.userinfo = base.userinfo;
    t.host = base.host;
    t.port = base.port;
    if (ref.path.empty()) {
      t.path = base.path;
      t.query = ref.query ? ref.query : base.query;
    } else {
      t.path = ref.path[0] == '/' ? removeDotSegments(ref.path) : removeDotSegments(mergePaths(base, ref.path));
      t.query = ref.query;
    }
  }
  // In both branches the scheme comes from the base and the fragment only from the reference.
  t.scheme = base.scheme;
  t.fragment = ref.fragment;
  return t;
}

// The text was checked on creation: it is split without checking it again.
URL::Parts absoluteParts(const std::string& text, const Ref<URL>& base) {
  // Recurses through the chain of bases, each level split and resolved again on every call; a
  // failed split gives empty Parts, and a reference without a base is returned with its dot
  // segments intact.
  auto v = splitReference(text, false);
  if (!v) return {};
  URL::Parts ref = partsOf(*v);
  if (!base) return ref;
  return resolve(absoluteParts(base->relativeString(), base->baseURL()), ref);
}

}  // namespace

const Class& URL::classObject() {
  static const Class& cls = ClassBuilder<URL>("NSURL", &Object::classObject()).abstract().build();
  return cls;
}

Ref<URL> URL::withString(std::string_view text) { return withString(text, nullptr); }

// The text is checked in full but stored as written, and components are derived from it again on
// each access. A base is dropped when the text has its own scheme, as resolve would ignore it.
Ref<URL> URL::withString(std::string_view text, const Ref<URL>& base) {
  auto parts = splitReference(text, true);
  if (!parts) return nullptr;
  auto url = std::make_shared<URL>();
  url->text_ = std::string(text);
  if (!parts->scheme) url->base_ = base;  // an absolute reference does not keep a base
  return url;
}

Ref<URL> URL::fileURLWithPath(std::string_view path) {
  std::string abs(path);
  // A relative path is joined to the working directory without doubling the slash when that is
  // "/"; if getcwd fails the path stays relative.
  if (abs.empty() || abs[0] != '/') {
    std::string cwd(PATH_MAX, '\0');
    if (getcwd(cwd.data(), cwd.size())) {
      // getcwd writes a terminated string, so the buffer is cut back to it.
      cwd.resize(std::strlen(cwd.c_str()));
      abs = cwd + (cwd.size() > 1 ? "/" : "") + abs;
    }
  }
  // Directories end with a slash, as the platform gives them.
  struct stat st;
  // stat follows symbolic links, so a link to a directory also gets the slash; a path that does
  // not exist gets none.
  if ((abs.empty() || abs.back() != '/') && ::stat(abs.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) abs += '/';
  return withString("file://" + percentEncoded(abs, "/:@!$&'()*+,;="));
}

std::string addressWithoutUserInfo(std::string_view address) {
  // The authority follows "//" (after the scheme, or at the start of a network-path reference)
  // and ends at the path, query or fragment; its user info ends at the last "@" in it.
  const std::size_t slashes = address.find("//");
  if (slashes == std::string_view::npos) return std::string(address);
  const std::size_t start = slashes + 2;
  const std::size_t end = std::min(address.find_first_of("/?#", start), address.size());
  const std::size_t at = address.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  return std::string(address.substr(0, start)) + std::string(address.substr(start + at + 1));
}

std::string URL::description() const { return addressWithoutUserInfo(absoluteString()); }

std::string URL::absoluteString() const {
  // Without a base the stored text is returned as written, never resolved or normalised.
  if (!base_) return text_;
  return absoluteParts(text_, base_).recompose();
}

Ref<URL> URL::absoluteURL() const {
  if (!base_) {
    // A URL without a base is its own absolute URL when owned by a shared_ptr; a based URL yields
    // a new URL from the resolved text, without a base.
    if (auto self = std::const_pointer_cast<Object>(weak_from_this().lock()))
      return std::static_pointer_cast<URL>(self);
    return withString(text_);
  }
  return withString(absoluteString());
}

// Without a base the components are slices of the text itself, which was checked on creation:
// they are read without copying or checking it again.
namespace {
RefView ownComponents(const std::string& text) {
  // Empty components when the split fails.
  auto v = splitReference(text, false);
  return v ? *v : RefView{};
}
}  // namespace

std::optional<std::string> URL::scheme() const {
  if (!base_) return owned(ownComponents(text_).scheme);
  return absoluteParts(text_, base_).scheme;
}

namespace {
std::optional<std::string> userFrom(std::string_view userinfo) {
  // The part before the first ':', decoded; "u:p" gives "u", and user info without a colon is all
  // user.
  return percentDecode(userinfo.substr(0, userinfo.find(':')));
}
std::optional<std::string> passwordFrom(std::string_view userinfo) {
  std::size_t colon = userinfo.find(':');
  // No colon means no password; "u:" gives an empty one.
  if (colon == std::string_view::npos) return std::nullopt;
  return percentDecode(userinfo.substr(colon + 1));
}
std::optional<std::string> hostFrom(std::string_view host) {
  // Brackets are stripped without decoding; in checked text ']' ends the host, since anything
  // after it became the port. A registered name is decoded only when it contains '%'.
  if (!host.empty() && host[0] == '[') return std::string(host.substr(1, host.size() - 2));
  if (host.find('%') == std::string_view::npos) return std::string(host);
  return percentDecode(host);
}
std::optional<int> portFrom(std::string_view port) {
  // An empty port, as in "//h:/", reads as no port.
  if (port.empty()) return std::nullopt;
  int value = 0;
  for (char c : port) value = value * 10 + (c - '0');  // at most five digits, checked on creation
  return value;
}
}  // namespace

std::optional<std::string> URL::user() const {
  if (!base_) {
    auto v = ownComponents(text_);
    return v.userinfo ? userFrom(*v.userinfo) : std::nullopt;
  }
  auto p = absoluteParts(text_, base_);
  return p.userinfo ? userFrom(*p.userinfo) : std::nullopt;
}

std::optional<std::string> URL::password() const {
  if (!base_) {
    auto v = ownComponents(text_);
    return v.userinfo ? passwordFrom(*v.userinfo) : std::nullopt;
  }
  auto p = absoluteParts(text_, base_);
  return p.userinfo ? passwordFrom(*p.userinfo) : std::nullopt;
}

std::optional<std::string> URL::host() const {
  if (!base_) {
    auto v = ownComponents(text_);
    return v.authority ? hostFrom(v.host) : std::nullopt;
  }
  auto p = absoluteParts(text_, base_);
  return p.authority ? hostFrom(p.host) : std::nullopt;
}

std::optional<int> URL::port() const {
  if (!base_) {
    auto v = ownComponents(text_);
    return v.port ? portFrom(*v.port) : std::nullopt;
  }
  auto p = absoluteParts(text_, base_);
  return p.port ? portFrom(*p.port) : std::nullopt;
}

std::string URL::percentEncodedPath() const {
  // Escapes are kept; with a base this is the resolved path, dot segments removed.
  if (!base_) return std::string(ownComponents(text_).path);
  return absoluteParts(text_, base_).path;
}

std::string URL::path() const {
  std::string p = percentDecode(percentEncodedPath());
  if (p.size() > 1 && p.back() == '/') p.pop_back();  // the platform strips a trailing slash
  return p;
}

std::optional<std::string> URL::query() const {
  if (!base_) return owned(ownComponents(text_).query);
  return absoluteParts(text_, base_).query;
}
std::optional<std::string> URL::fragment() const {
  if (!base_) return owned(ownComponents(text_).fragment);
  return absoluteParts(text_, base_).fragment;
}

bool URL::isFileURL() const {
  auto s = scheme();
  // Scheme characters are letters, digits, '+', '-' and '.'; OR-ing 0x20 lowers capitals and
  // leaves the rest unchanged, so "FILE" matches.
  if (!s || s->size() != 4) return false;
  std::string lower;
  for (char c : *s) lower += static_cast<char>(c | 0x20);
  return lower == "file";
}

bool URL::isEqual(const Object& other) const {
  auto* u = dynamic_cast<const URL*>(&other);
  if (!u || u->text_ != text_) return false;
  return ns::isEqual(base_, u->base_);
}

// Hashes only the text, which equal URLs share, so they hash alike.
std::size_t URL::hash() const { return std::hash<std::string>{}(text_); }

Id URL::copy() const {
  // A URL owned by a shared_ptr is its own copy; otherwise a new one is built from the same text
  // and base.
  if (auto self = std::const_pointer_cast<Object>(weak_from_this().lock())) return self;
  return withString(text_, base_);
}

}  // namespace ns
