// What the two dictation clients (HLWebSocketManager, HLXFSockline) share beside the signing, query
// and frames declared in HLWebSocketManager.h: the socket for a signed URL and the reading of a reply.
#pragma once

#include <memory>
#include <string>

#include "foundation/object.h"
#include "sockline/SLWebSocket.hpp"

namespace vendor::detail {

// A socket for the signed URL that trusts the configured extra authorities beside the system's,
// bounded as the maker's speech connections are.
std::shared_ptr<sockline::SLWebSocket> makeSocket(const std::string& url);

// Parses a reply text; nullptr (after the log line) when it is not JSON.
ns::Id parseReplyText(const std::string& text);

}  // namespace vendor::detail
