// The certificate authorities that the user trusts beside the system's, for private or test
// servers: the PEM file (of at most 1 MiB) that the user default "HLHttpExtraCAFile" names. The
// HTTP requests, the speech socket and the help pages read it as it is when they connect.
#pragma once

#include <vector>

#include "foundation/setting_values.h"
#include "net/trust.hpp"

namespace net {

inline constexpr const char* kExtraAuthoritiesDefaultsKey = "HLHttpExtraCAFile";
// A file of certificate authorities is small: a few KiB per authority.
inline constexpr ns::setting::Rule kExtraAuthoritiesRule{
    .key = kExtraAuthoritiesDefaultsKey, .kind = ns::setting::Kind::file, .maximum = 1 << 20};

// The authorities (DER) that the setting names now; empty when it names none, or a file that
// holds none (which is logged). The file is read again only when the setting or the file (size,
// modification time) changed since the last look.
std::vector<DerCertificate> extraAuthorities();

}  // namespace net
