// The redirect rules of the URL session, as pure functions: what a redirect response proposes
// for the next hop, and whether the hop to the request chosen for it (the proposed one or the
// delegate's) may be made.
#pragma once

#include <optional>
#include <string>

#include "net/url_request.h"
#include "net/url_response.h"
#include "net/url_session.h"

namespace net {

// A task follows at most this many redirects.
inline constexpr int kMaximumRedirects = 16;

struct RedirectProposal {
  // The request for the response's Location, resolved against the request's URL (no URL when the
  // Location is no URL reference).
  ns::Ref<MutableURLRequest> request;
  // Whether the request keeps its method and body: false when it became a GET (or stays a HEAD).
  bool keepsBody = true;
};

// The next request a redirect response proposes for `request`: a 303, and a 301 or 302 after a
// POST, become a GET (a HEAD stays a HEAD) without body, "Content-Length" and "Content-Type"; the
// request's credentials ("Authorization", "Cookie", "Proxy-Authorization") stay behind when the
// origin (scheme, host, port) changes.
RedirectProposal proposeRedirect(const URLRequest& request, const HTTPURLResponse& response);

struct RedirectRefusal {
  long code;  // in the URL error domain
  std::string text;
};

// Why the hop from `from` to `next` is refused, or nothing when it may be made: an https request
// is never redirected to http unless the configuration allows it, a body that must be sent again
// needs a fresh stream (`bodyMissing`: none could be had), and a task follows at most
// kMaximumRedirects redirects (`redirectsSoFar` before this one).
std::optional<RedirectRefusal> refuseRedirect(const URLRequest& from, const URLRequest& next,
                                              const URLSessionConfiguration& configuration, int redirectsSoFar,
                                              bool bodyMissing);

}  // namespace net
