// Which onesetup this is: the version and the commit it was built from.
#pragma once

#include <string>

namespace onesetup::tools {

// "onesetup 0.1.0 (1a2b3c4d5e6f)": what `--version` prints and what pack
// records in each installer as built_by.
std::string versionLine();

} // namespace onesetup::tools
