// Version texts compared number by number ("1.0.9" < "1.0.10" < "1.1"): each dot-separated
// component counts by its leading decimal number (none: 0), missing components count as 0.
#pragma once

#include <string>

bool versionIsLower(const std::string& version, const std::string& than);
