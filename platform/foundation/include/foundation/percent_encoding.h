// Percent-encoding of text for URLs, queries and form bodies.
#pragma once

#include <string>
#include <string_view>

namespace ns {

// `text` with every byte of its UTF-8 form escaped as "%XX" (upper-case hex), except the
// unreserved characters (A-Z, a-z, 0-9, "-", ".", "_", "~") and those in `alsoKept`. It works
// byte by byte, so no character is ever split.
std::string percentEncoded(std::string_view text, std::string_view alsoKept = {});

}  // namespace ns
