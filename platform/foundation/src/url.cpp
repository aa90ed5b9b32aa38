// URLs as RFC 3986 references: parsing with validation, relative resolution (section 5.2),
// recomposition, and the decoded components.
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "foundation/values.h"

namespace ns {

struct URL::Parts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;  // as written, without "//"
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // Authority components (valid only when authority is present).
  std::optional<std::string> userinfo;
  std::string host;  // as written, brackets included for IP literals
  std::optional<std::string> port;

  static std::optional<Parts> parse(std::string_view text);
  std::string recompose() const;
};

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) { return std::strchr("!$&'()*+,;=", c) != nullptr && c != '\0'; }

// Every character is unreserved, a sub-delimiter, one of `extra`, or a valid percent escape.
bool validComponent(std::string_view s, const char* extra) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
      i += 2;
    } else if (!(isUnreserved(c) || isSubDelim(c) || (c != '\0' && std::strchr(extra, c)))) {
      return false;
    }
  }
  return true;
}

bool validIPLiteral(std::string_view inner) {
  if (inner.empty()) return false;
  if (inner[0] == 'v' || inner[0] == 'V') {  // IPvFuture
    std::size_t dot = inner.find('.');
    if (dot == std::string_view::npos || dot < 2 || dot + 1 >= inner.size()) return false;
    for (std::size_t i = 1; i < dot; ++i)
      if (!isHex(inner[i])) return false;
    return validComponent(inner.substr(dot + 1), ":");
  }
  std::string addr(inner);
  unsigned char buf[16];
  return inet_pton(AF_INET6, addr.c_str(), buf) == 1;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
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
  std::string out;
  while (!in.empty()) {
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./") {
      in.remove_prefix(2);
    } else if (in.substr(0, 3) == "/./") {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.substr(0, 4) == "/../" || in == "/..") {
      if (in == "/..")
        in = "/";
      else
        in.remove_prefix(3);
      std::size_t slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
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
  if (base.authority && base.path.empty()) return "/" + refPath;
  std::size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return refPath;
  return base.path.substr(0, slash + 1) + refPath;
}

}  // namespace

std::optional<URL::Parts> URL::Parts::parse(std::string_view text) {
  Parts p;
  std::string_view rest = text;
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  if (!rest.empty() && isAlpha(rest[0])) {
    std::size_t i = 1;
    while (i < rest.size() && (isAlpha(rest[i]) || isDigit(rest[i]) || rest[i] == '+' || rest[i] == '-' || rest[i] == '.'))
      ++i;
    if (i < rest.size() && rest[i] == ':') {
      p.scheme = std::string(rest.substr(0, i));
      rest.remove_prefix(i + 1);
    }
  }
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    p.fragment = std::string(rest.substr(hash + 1));
    if (!validComponent(*p.fragment, ":@/?")) return std::nullopt;
    rest = rest.substr(0, hash);
  }
  std::size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    p.query = std::string(rest.substr(q + 1));
    if (!validComponent(*p.query, ":@/?")) return std::nullopt;
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    std::size_t end = rest.find('/');
    if (end == std::string_view::npos) end = rest.size();
    std::string_view auth = rest.substr(0, end);
    p.authority = std::string(auth);
    rest.remove_prefix(end);

    std::size_t at = auth.find('@');
    if (at != std::string_view::npos) {
      p.userinfo = std::string(auth.substr(0, at));
      if (!validComponent(*p.userinfo, ":")) return std::nullopt;
      auth.remove_prefix(at + 1);
    }
    std::string_view hostPort = auth;
    std::size_t portColon = std::string_view::npos;
    if (!hostPort.empty() && hostPort[0] == '[') {
      std::size_t close = hostPort.find(']');
      if (close == std::string_view::npos || !validIPLiteral(hostPort.substr(1, close - 1))) return std::nullopt;
      if (close + 1 < hostPort.size()) {
        if (hostPort[close + 1] != ':') return std::nullopt;
        portColon = close + 1;
      }
    } else {
      portColon = hostPort.rfind(':');
    }
    if (portColon != std::string_view::npos) {
      std::string_view port = hostPort.substr(portColon + 1);
      if (port.size() > 5) return std::nullopt;
      for (char c : port)
        if (!isDigit(c)) return std::nullopt;
      if (!port.empty() && std::stoi(std::string(port)) > 65535) return std::nullopt;
      p.port = std::string(port);
      hostPort = hostPort.substr(0, portColon);
    }
    p.host = std::string(hostPort);
    if (p.host.empty() || p.host[0] != '[')
      if (!validComponent(p.host, "")) return std::nullopt;
    if (!rest.empty() && rest[0] != '/') return std::nullopt;
  }
  p.path = std::string(rest);
  if (!validComponent(p.path, ":@/")) return std::nullopt;
  if (!p.scheme && !p.authority) {
    // A relative-path reference may not have a colon in its first segment.
    std::size_t slash = p.path.find('/');
    if (p.path.substr(0, slash).find(':') != std::string::npos) return std::nullopt;
  }
  return p;
}

std::string URL::Parts::recompose() const {
  std::string out;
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
    t = ref;
    t.path = removeDotSegments(ref.path);
    return t;
  }
  if (ref.authority) {
    t = ref;
    t.path = removeDotSegments(ref.path);
  } else {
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
  t.scheme = base.scheme;
  t.fragment = ref.fragment;
  return t;
}

URL::Parts absoluteParts(const std::string& text, const Ref<URL>& base) {
  auto ref = URL::Parts::parse(text);
  if (!ref) return {};  // cannot happen: the text was validated on creation
  if (!base) return *ref;
  return resolve(absoluteParts(base->relativeString(), base->baseURL()), *ref);
}

}  // namespace

const Class& URL::classObject() {
  static const Class& cls = ClassBuilder<URL>("NSURL", &Object::classObject()).abstract().build();
  return cls;
}

Ref<URL> URL::withString(std::string_view text) { return withString(text, nullptr); }

Ref<URL> URL::withString(std::string_view text, const Ref<URL>& base) {
  auto parts = Parts::parse(text);
  if (!parts) return nullptr;
  auto url = std::make_shared<URL>();
  url->text_ = std::string(text);
  if (!parts->scheme) url->base_ = base;  // an absolute reference does not keep a base
  return url;
}

Ref<URL> URL::fileURLWithPath(std::string_view path) {
  std::string abs(path);
  if (abs.empty() || abs[0] != '/') {
    std::string cwd(PATH_MAX, '\0');
    if (getcwd(cwd.data(), cwd.size())) {
      cwd.resize(std::strlen(cwd.c_str()));
      abs = cwd + (cwd.size() > 1 ? "/" : "") + abs;
    }
  }
  // Directories end with a slash, as the platform gives them.
  struct stat st;
  if ((abs.empty() || abs.back() != '/') && ::stat(abs.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) abs += '/';
  static const char* hex = "0123456789ABCDEF";
  std::string encoded = "file://";
  for (unsigned char c : abs) {
    if (isUnreserved(static_cast<char>(c)) || c == '/' || c == ':' || c == '@' || c == '!' || c == '$' ||
        c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' || c == ',' || c == ';' || c == '=') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  return withString(encoded);
}

std::string URL::absoluteString() const {
  if (!base_) return text_;
  return absoluteParts(text_, base_).recompose();
}

Ref<URL> URL::absoluteURL() const {
  if (!base_) {
    if (auto self = std::const_pointer_cast<Object>(weak_from_this().lock())) return std::static_pointer_cast<URL>(self);
    return withString(text_);
  }
  return withString(absoluteString());
}

std::optional<std::string> URL::scheme() const { return absoluteParts(text_, base_).scheme; }

std::optional<std::string> URL::user() const {
  auto p = absoluteParts(text_, base_);
  if (!p.userinfo) return std::nullopt;
  return percentDecode(p.userinfo->substr(0, p.userinfo->find(':')));
}

std::optional<std::string> URL::password() const {
  auto p = absoluteParts(text_, base_);
  if (!p.userinfo) return std::nullopt;
  std::size_t colon = p.userinfo->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return percentDecode(p.userinfo->substr(colon + 1));
}

std::optional<std::string> URL::host() const {
  auto p = absoluteParts(text_, base_);
  if (!p.authority) return std::nullopt;
  if (!p.host.empty() && p.host[0] == '[') return p.host.substr(1, p.host.size() - 2);
  return percentDecode(p.host);
}

std::optional<int> URL::port() const {
  auto p = absoluteParts(text_, base_);
  if (!p.port || p.port->empty()) return std::nullopt;
  return std::stoi(*p.port);
}

std::string URL::percentEncodedPath() const { return absoluteParts(text_, base_).path; }

std::string URL::path() const {
  std::string p = percentDecode(percentEncodedPath());
  if (p.size() > 1 && p.back() == '/') p.pop_back();  // the platform strips a trailing slash
  return p;
}

std::optional<std::string> URL::query() const { return absoluteParts(text_, base_).query; }
std::optional<std::string> URL::fragment() const { return absoluteParts(text_, base_).fragment; }

bool URL::isFileURL() const {
  auto s = scheme();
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

std::size_t URL::hash() const { return std::hash<std::string>{}(text_); }

Id URL::copy() const {
  if (auto self = std::const_pointer_cast<Object>(weak_from_this().lock())) return self;
  return withString(text_, base_);
}

}  // namespace ns
