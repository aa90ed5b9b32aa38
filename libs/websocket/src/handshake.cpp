/*
 * Parses WebSocket URLs, builds the client's opening HTTP request and checks the server's answer.
 * SLURLParts::parse splits the URL into scheme, userinfo, host, port, path and query, and returns
 * nullopt for malformed input. The accessors derive the Host value, request target and origin from
 * those parts. buildHandshakeRequest combines them with cookies, credentials, the Sec-WebSocket
 * key and the caller's fields, and checkHandshakeResponse checks the reply against the same key
 * and the requested subprotocols.
 */
#include "sockline/handshake.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include "crypto_glue.hpp"
#include "foundation/ascii.h"

namespace sockline {

namespace {

std::string lowerAscii(std::string_view s) { return ns::ascii::lowered(s); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; a '%' without two hex digits after it makes the whole result nullopt. A
// decoded byte may have any value, including 0.
std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // i + 2 must be an index in s, so "%4" is refused and "%41" gives "A".
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

bool isRegNameChar(char c) {
  if (ns::ascii::isAlnum(c)) return true;
  // '%' is allowed here so that escaped bytes pass this check and are decoded afterwards.
  return std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

bool isSchemeChar(char c, bool first) {
  if (ns::ascii::isAlpha(c)) return true;
  if (first) return false;
  return ns::ascii::isDigit(c) || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::optional<SLURLParts> SLURLParts::parse(std::string_view url) {
  for (unsigned char c : url) {
    // A control byte, space, DEL or non-ASCII byte anywhere refuses the whole URL, so the code
    // after this never sees such bytes.
    if (c <= 0x20 || c >= 0x7f) return std::nullopt;
  }
  SLURLParts u;
  std::size_t colon = url.find(':');
  // The first colon ends the scheme; an empty scheme is refused.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!isSchemeChar(url[i], i == 0)) return std::nullopt;
  }
  u.scheme = lowerAscii(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  // Only the form with an authority is accepted: "ws:host" is refused.
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);

  // Drop the fragment; split off the query.
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    // The fragment is cut before the query is looked for, so a '?' after '#' stays out of the
    // query.
    rest = rest.substr(0, hash);
  }
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  // With no slash the path is empty, and resource() then sends "/".
  u.path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));

  // The last '@' ends the userinfo, so earlier ones stay in it: "a@b@h" gives user "a@b" and host
  // "h".
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    // The first ':' splits the user from the password, so a password may contain ':'.
    std::size_t c = userinfo.find(':');
    auto user = percentDecode(userinfo.substr(0, c));
    if (!user) return std::nullopt;
    u.user = std::move(*user);
    if (c != std::string_view::npos) {
      auto password = percentDecode(userinfo.substr(c + 1));
      if (!password) return std::nullopt;
      u.password = std::move(*password);
    }
  }

  std::string_view portText;
  bool hasPort = false;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view literal = authority.substr(1, close - 1);
    // The zone id after '%' stays in host, but inet_pton parses only the address before it.
    std::string_view address = literal.substr(0, literal.find('%'));  // zone id after '%'
    in6_addr probe{};
    if (inet_pton(AF_INET6, std::string(address).c_str(), &probe) != 1) return std::nullopt;
    u.host = std::string(literal);
    u.hostIsIPv6 = true;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
      hasPort = true;
    }
  } else {
    // The last ':' splits off the port, so the host part cannot contain one.
    std::size_t c = authority.rfind(':');
    std::string_view host = authority.substr(0, c);
    if (c != std::string_view::npos) {
      portText = authority.substr(c + 1);
      hasPort = true;
    }
    // Characters are checked before decoding, so the decoded host may hold bytes this check would
    // refuse.
    if (!std::all_of(host.begin(), host.end(), isRegNameChar)) return std::nullopt;
    auto decoded = percentDecode(host);
    if (!decoded) return std::nullopt;
    u.host = std::move(*decoded);
  }
  if (u.host.empty()) return std::nullopt;
  // A trailing ':' with no digits leaves port unset, so the default port applies.
  if (hasPort && !portText.empty()) {
    // At most five digits, so the sum cannot overflow; 65536 to 99999 are refused below.
    if (portText.size() > 5) return std::nullopt;
    unsigned long port = 0;
    for (char ch : portText) {
      if (ch < '0' || ch > '9') return std::nullopt;
      port = port * 10 + static_cast<unsigned long>(ch - '0');
    }
    if (port > 65535) return std::nullopt;
    u.port = static_cast<std::uint16_t>(port);
  }
  return u;
}

bool SLURLParts::isWebSocketScheme() const {
  // http and https are accepted as well.
  return scheme == "ws" || scheme == "wss" || scheme == "http" || scheme == "https";
}

std::uint16_t SLURLParts::effectivePort() const {
  if (port) return *port;
  return isSecure() ? 443 : 80;
}

// An IPv6 literal gets its brackets back, zone id included.
std::string SLURLParts::hostForHeader() const { return hostIsIPv6 ? "[" + host + "]" : host; }

std::string SLURLParts::resource() const {
  std::string r = path.empty() ? std::string("/") : path;
  if (query) r.append("?").append(*query);
  return r;
}

std::string SL_origin(const SLURLParts& url) {
  std::string scheme = url.scheme;
  if (scheme == "wss") scheme = "https";
  if (scheme == "ws") scheme = "http";
  bool defaultPort = !url.port || (scheme == "http" && *url.port == 80) || (scheme == "https" && *url.port == 443);
  std::string origin = scheme + "://" + url.hostForHeader();
  if (!defaultPort) origin += ":" + std::to_string(*url.port);
  return origin;
}

std::string stringBySHA1ThenBase64Encoding(std::string_view bytes) { return detail::sha1Base64(bytes); }

// 16 random bytes, which Base64 turns into 24 characters.
std::string generateSecKey() { return detail::base64(detail::randomBytes(16)); }

// The key with kAcceptGUID appended, SHA-1 hashed and Base64-encoded; checkHandshakeResponse
// compares the server's Sec-WebSocket-Accept against this value.
std::string acceptValueForKey(std::string_view secKey) {
  std::string input(secKey);
  input.append(kAcceptGUID);
  return stringBySHA1ThenBase64Encoding(input);
}

bool isValidSubprotocol(std::string_view protocol) { return net::isValidFieldName(protocol); }

std::optional<SLHandshakeRequest> buildHandshakeRequest(const SLURLParts& url, std::string_view secKey, int version,
                                                        const std::optional<std::vector<std::string>>& protocols,
                                                        const std::vector<SLHTTPCookie>& cookies,
                                                        const SLHeaderFields& callerFields) {
  SLHandshakeRequest out;
  net::HttpRequest request("GET", url.resource());
  auto& h = request.headers();

  std::string host = url.hostForHeader();
  // The port goes into Host only when the URL gave one, even if it equals the default.
  if (url.port) host += ":" + std::to_string(*url.port);
  h.set("Host", host);

  std::string cookieValue;
  for (const auto& cookie : cookies) {
    // Nameless cookies are skipped. A name containing '=' or ';', or an invalid name or value,
    // fails the whole request instead of being dropped.
    if (cookie.name.empty()) continue;
    if (!net::isValidFieldValue(cookie.name) || !net::isValidFieldValue(cookie.value) ||
        cookie.name.find_first_of("=;") != std::string::npos) {
      return std::nullopt;
    }
    if (!cookieValue.empty()) cookieValue += "; ";
    cookieValue += cookie.name + "=" + cookie.value;
  }
  if (!cookieValue.empty()) h.set("Cookie", cookieValue);

  // Credentials are sent only when both user and password are nonempty; the header value is also
  // returned in basicAuthorization.
  if (!url.user.empty() && !url.password.empty()) {
    std::string credentials = url.user + ":" + url.password;
    out.basicAuthorization =
        "Basic " + detail::base64(std::vector<std::uint8_t>(credentials.begin(), credentials.end()));
    h.set("Authorization", out.basicAuthorization);
  }
  h.set("Upgrade", "websocket");
  h.set("Connection", "Upgrade");
  h.set("Sec-WebSocket-Key", std::string(secKey));
  h.set("Sec-WebSocket-Version", std::to_string(version));
  h.set("Origin", SL_origin(url));
  // An empty list sends no Sec-WebSocket-Protocol header; a single invalid name fails the request.
  if (protocols && !protocols->empty()) {
    std::string joined;
    for (const auto& p : *protocols) {
      if (!isValidSubprotocol(p)) return std::nullopt;
      if (!joined.empty()) joined += ", ";
      joined += p;
    }
    h.set("Sec-WebSocket-Protocol", joined);
  }
  // Caller fields are set after the library's own headers; any invalid name or value fails the
  // request.
  for (const auto& [name, value] : callerFields) {
    if (!net::isValidFieldName(name) || !net::isValidFieldValue(value)) return std::nullopt;
    h.set(name, value);
  }
  auto text = request.serialize();
  // The request also fails when serialization fails.
  if (!text) return std::nullopt;
  out.text = std::move(*text);
  return out;
}

SLHandshakeCheck checkHandshakeResponse(const net::HttpResponseHeader& response, std::string_view secKey,
                                        const std::optional<std::vector<std::string>>& protocols) {
  SLHandshakeCheck check;
  check.statusCode = response.statusCode;
  // Only statuses of 400 and above fail here; any lower status goes on to the accept check.
  if (response.statusCode >= 400) {
    check.verdict = SLHandshakeVerdict::BadStatus;
    return check;
  }
  const std::string* accept = response.headers.get("Sec-WebSocket-Accept");
  // A missing Sec-WebSocket-Accept header fails in the same way as a wrong one.
  if (!accept || *accept != acceptValueForKey(secKey)) {
    check.verdict = SLHandshakeVerdict::BadAccept;
    return check;
  }
  if (const std::string* chosen = response.headers.get("Sec-WebSocket-Protocol")) {
    // When no protocol list was given (nullopt), any protocol the server names is accepted and
    // recorded.
    if (protocols && std::find(protocols->begin(), protocols->end(), *chosen) == protocols->end()) {
      check.verdict = SLHandshakeVerdict::UnrequestedProtocol;
      return check;
    }
    check.protocol = *chosen;
  }
  return check;
}

}  // namespace sockline
