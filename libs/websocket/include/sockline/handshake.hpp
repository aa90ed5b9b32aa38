// The opening handshake without any transport: the parts of a ws/wss URL the socket needs, the
// origin rule, the request text and the checks of the server's response.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_message.hpp"

namespace sockline {

// The GUID that RFC 6455 appends to the key before hashing.
inline constexpr std::string_view kAcceptGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// A cookie as sent in the handshake (name and value only).
struct SLHTTPCookie {
  std::string name;
  std::string value;
};

using SLHeaderFields = std::vector<std::pair<std::string, std::string>>;

// The pieces of an absolute URL that the socket uses. Parsing refuses whitespace, control
// characters and non-ASCII bytes anywhere in the text (they must be percent-encoded).
struct SLURLParts {
  std::string scheme;    // lower-cased
  std::string user;      // percent-decoded
  std::string password;  // percent-decoded
  std::string host;      // without the brackets of an IPv6 literal
  bool hostIsIPv6 = false;
  std::optional<std::uint16_t> port;  // only when the URL names one
  std::string path;                   // as written, possibly empty
  std::optional<std::string> query;   // without the '?'

  static std::optional<SLURLParts> parse(std::string_view url);

  // "ws", "wss", "http" or "https".
  bool isWebSocketScheme() const;
  bool isSecure() const { return scheme == "wss" || scheme == "https"; }
  // The URL's port, else 443 for a secure scheme and 80 otherwise.
  std::uint16_t effectivePort() const;
  // The host as written in Host and Origin: an IPv6 literal in brackets.
  std::string hostForHeader() const;
  // Path and query for the request line; an empty path is "/".
  std::string resource() const;
};

// The Origin value: "ws" becomes "http", "wss" becomes "https", and the port is kept unless
// absent or the default one of the resulting scheme.
std::string SL_origin(const SLURLParts& url);

// SHA-1 of the bytes, in standard Base64.
std::string stringBySHA1ThenBase64Encoding(std::string_view bytes);

// A fresh Sec-WebSocket-Key: 16 secure random bytes in Base64 (24 characters).
std::string generateSecKey();

// The Sec-WebSocket-Accept value the server must send for `secKey`.
std::string acceptValueForKey(std::string_view secKey);

// True when `protocol` is a usable subprotocol name (an HTTP token).
bool isValidSubprotocol(std::string_view protocol);

struct SLHandshakeRequest {
  std::string text;                // serialized request head
  std::string basicAuthorization;  // the "Basic ..." value, empty when none was sent
};

// Builds the GET request of the handshake. Fields are set in the order: Host, cookies,
// Authorization (user and password both non-empty), Upgrade, Connection, Sec-WebSocket-Key,
// Sec-WebSocket-Version, Origin, Sec-WebSocket-Protocol (a non-empty list only), then every
// caller field, which replaces a field of the same name. Returns nothing when a cookie,
// subprotocol or caller field would break the request (CR, LF, NUL, an invalid name).
std::optional<SLHandshakeRequest> buildHandshakeRequest(const SLURLParts& url, std::string_view secKey, int version,
                                                        const std::optional<std::vector<std::string>>& protocols,
                                                        const std::vector<SLHTTPCookie>& cookies,
                                                        const SLHeaderFields& callerFields);

enum class SLHandshakeVerdict {
  Accepted,
  BadStatus,            // status 400 or above
  BadAccept,            // Sec-WebSocket-Accept missing or different
  UnrequestedProtocol,  // a subprotocol outside the caller's list
};

struct SLHandshakeCheck {
  SLHandshakeVerdict verdict = SLHandshakeVerdict::Accepted;
  int statusCode = 0;
  std::optional<std::string> protocol;  // the server's choice, when accepted
};

// Checks a complete response header. Any status below 400 goes on to the accept check; a
// subprotocol named by the server must be one of `protocols` when the caller gave a list.
SLHandshakeCheck checkHandshakeResponse(const net::HttpResponseHeader& response, std::string_view secKey,
                                        const std::optional<std::vector<std::string>>& protocols);

}  // namespace sockline
