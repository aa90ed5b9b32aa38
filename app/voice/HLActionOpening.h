// Opening a user action's target, with the desktop's fallbacks: a web address the desktop's
// handler does not open goes to the desktop's web browser; a file the desktop's handler does not
// open goes to the desktop's default text editor, then to its default image viewer. The outcome
// is told once, on the main queue: true as soon as one of them opened the target.
#pragma once

#include <array>
#include <string>

#include "HLCoreVoiceServices.h"

namespace action_opening {

using Opened = HLCoreVoiceServices::Opened;

// The MIME types whose default application is the desktop's web browser, in the order asked.
inline constexpr std::array<const char*, 2> kBrowserTypes = {"x-scheme-handler/http", "text/html"};
// The MIME types whose default applications open a file the desktop's handler did not: the
// text editor, then the image viewer.
inline constexpr std::array<const char*, 2> kFileFallbackTypes = {"text/plain", "image/png"};

void openAddress(const HLCoreVoiceServices& services, const std::string& address, Opened done);
// A path that names nothing is opened by none of them.
void openFile(const HLCoreVoiceServices& services, const std::string& path, Opened done);

// The file a file action opens: the file of its stored bookmark where it has one that resolves,
// else `pathFromAddress`.
std::string actionFilePath(const std::string& pathFromAddress, const ns::Ref<ns::Data>& bookmark);

}  // namespace action_opening
