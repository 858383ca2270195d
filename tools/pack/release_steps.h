// The steps of `onesetup pack` that make the installer a publisher's
// release: the stub's manifest and version resource settled from the
// settings, and the finished file signed before it takes its name.
#pragma once

#include "pack_steps.h"
#include "settings.h"

#include "payload/pe_resources.h"

#include <string>

namespace onesetup::tools {

ExecutionLevel executionLevelFor(const std::string& privileges);

struct PreparedStub {
    ByteString stub;
    Problems problems;
};
// The stub's bytes with the requested execution level and version
// information written into its resources.
PreparedStub prepareStub(const PackSettings& s, const ByteString& stub);

} // namespace onesetup::tools
