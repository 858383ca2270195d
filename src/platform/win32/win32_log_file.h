#pragma once

#include "platform/log_file.h"

#include <cstdint>

namespace onesetup {

// Code page 936 to UTF-8 through UTF-16, written with WriteFile and pushed
// to the disk with FlushFileBuffers after each piece. The handle stays open
// until the process ends.
class Win32LogFile : public LogFile {
public:
    bool create(const Text& path) override;
    bool append(const Text& text) override;

private:
    bool write(const char* data, uint32_t n);
    void* file_ = nullptr;  // a HANDLE; null before create
};

} // namespace onesetup
