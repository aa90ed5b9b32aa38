// Copying a request body stream to an output stream (the multipart body written to a file).
#pragma once

#include "foundation/values.h"
#include "net/input_stream.h"

namespace netclient::detail {

// Reads `input` to its end and writes every byte to `output`, looping over short writes; opens
// and closes both. The error of either stream, or nullptr when everything was written.
ns::Ref<ns::Error> copyBodyStream(net::InputStream& input, net::OutputStream& output);

}  // namespace netclient::detail
