/*
 * Implements the redirect rules as two stateless functions. proposeRedirect builds the follow-up
 * request from a redirect response. refuseRedirect checks the hop that was chosen against the
 * configuration, the body stream and the redirect count.
 */
#include "url_redirect.h"

#include "url_session_internal.h"

namespace net {

RedirectProposal proposeRedirect(const URLRequest& request, const HTTPURLResponse& response) {
  RedirectProposal out;
  const auto location = response.valueForHTTPHeaderField("Location");
  // A missing or unparsable Location gives the proposed request a null URL.
  const auto next = location ? ns::URL::withString(*location, request.URL()) : nullptr;
  out.request = request.mutableRequest();
  out.request->setURL(next ? next->absoluteURL() : nullptr);
  const long status = response.statusCode();
  // A 302 after PUT keeps its method and body. A 302 after POST, and any 303, drop them. 307 and
  // 308 always keep them.
  out.keepsBody = !(status == 303 || ((status == 301 || status == 302) && request.HTTPMethod() == "POST"));
  if (!out.keepsBody) {
    out.request->setHTTPMethod(request.HTTPMethod() == "HEAD" ? "HEAD" : "GET");
    out.request->setHTTPBody(nullptr);
    out.request->setHTTPBodyStream(nullptr);
    out.request->setValue(std::nullopt, "Content-Length");
    out.request->setValue(std::nullopt, "Content-Type");
  }
  // Credential field names are taken from the original request; the proposal still holds those
  // same headers at this point.
  if (!sameOrigin(request.URL(), out.request->URL())) {
    for (const auto& [name, value] : request.allHTTPHeaderFields())
      if (isCredentialField(name)) out.request->setValue(std::nullopt, name);
  }
  return out;
}

std::optional<RedirectRefusal> refuseRedirect(const URLRequest& from, const URLRequest& next,
                                              const URLSessionConfiguration& configuration, int redirectsSoFar,
                                              bool bodyMissing) {
  if (isSecureScheme(from.URL()) && !configuration.allowsInsecureRedirects && next.URL() &&
      fieldNameEquals(next.URL()->scheme().value_or(""), "http"))
    return RedirectRefusal{kURLErrorAppTransportSecurityRequiresSecureConnection,
                           "A redirect from a secure (https) address to an insecure (http) one was refused."};
  if (bodyMissing)
    return RedirectRefusal{kURLErrorRequestBodyStreamExhausted, "The request body stream was exhausted."};
  // With redirectsSoFar at 16, this hop would be the 17th and is refused. With redirectsSoFar at
  // 15, the 16th hop still passes.
  if (redirectsSoFar + 1 > kMaximumRedirects)
    return RedirectRefusal{kURLErrorHTTPTooManyRedirects, "too many HTTP redirects"};
  return std::nullopt;
}

}  // namespace net
