#pragma once

#include "archive/archive_extractor.h"
#include "base/text.h"
#include "platform/host/host_file_system.h"

#include <optional>
#include <string>
#include <vector>

namespace onesetup::test {

// A fresh folder under /tmp, removed with everything in it (read-only
// files included) at the end of the test.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::string linux(const std::string& relative = "") const;
    // The same path as the engine takes it: "\\" separators.
    Text path(const std::string& relative = "") const { return installerPathOf(linux(relative)); }
    // Writes a file and gives its engine path.
    Text put(const std::string& relative, const std::string& bytes) const;

private:
    std::string root_;
};

std::string readLinuxFile(const std::string& path);
bool linuxPathExists(const std::string& path);
// Every path below a folder, relative to it, sorted.
std::vector<std::string> listTree(const std::string& folder);

// The host file layer, noting each folder it is asked to create.
class RecordingFileSystem : public HostFileSystem {
public:
    bool createFolder(const Text& path) override {
        created.push_back(path.str());
        return HostFileSystem::createFolder(path);
    }
    std::vector<std::string> created;
};

// Events as the window's handler receives them, answering `answer`.
struct EventLog {
    std::vector<int32_t> percents;
    std::optional<int32_t> answer;

    ProgressEvent event() {
        ProgressEvent e;
        e.handler = [this](int32_t percent) {
            percents.push_back(percent);
            return answer;
        };
        return e;
    }
};

} // namespace onesetup::test
