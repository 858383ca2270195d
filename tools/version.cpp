/*
 * Joins prefix and version as adjacent literals, so the macro must be one.
 */
#include "version.h"

#include "onesetup_version.h"

namespace onesetup::tools {

std::string versionLine() { return "onesetup " ONESETUP_VERSION_AND_COMMIT; }

} // namespace onesetup::tools
