// The error domain of system errors (errno values), shared by the streams and the URL loading.
#pragma once

namespace net {

inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";

}  // namespace net
