// Shared between the HTTP client and its tests; not part of the public interface.
#pragma once

#include "datarecord/RecordHTTPClient.h"
#include "foundation/values.h"
#include "net/url_response.h"

namespace datarecord {

// Hands a finished request's outcome to `handler`: a transport failure as the client's error (a
// cancelled authentication with a 401 response), a status outside 200-299 as a bad response with
// that response, an empty body as none.
void finishDataRequest(const ns::Ref<ns::URL>& url, ns::Ref<net::URLResponse> response, ns::Ref<ns::Data> data,
                       const ns::Ref<ns::Error>& failure, const RecordDataHandler& handler);

}  // namespace datarecord
