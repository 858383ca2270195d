#include "release_steps.h"

namespace onesetup::tools {

ExecutionLevel executionLevelFor(const std::string& privileges) {
    if (privileges == "admin") return ExecutionLevel::requireAdministrator;
    if (privileges == "user") return ExecutionLevel::asInvoker;
    return ExecutionLevel::highestAvailable;
}

PreparedStub prepareStub(const PackSettings& s, const ByteString& stub) {
    PreparedStub p;
    std::string image = stub.toString();
    std::string e = setExecutionLevel(image, executionLevelFor(s.privileges));
    if (!e.empty()) { p.problems.error("the stub cannot take the privileges setting: " + e); return p; }
    p.stub = ByteString::adopt(std::move(image));
    return p;
}

} // namespace onesetup::tools
