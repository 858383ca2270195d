// The log of a run that nobody watches: a file that the status log lines go
// to as they happen. It is UTF-8 with a byte-order mark, so that any editor
// shows the GBK texts right, and every piece is on the disk before the run
// takes its next step, so that whatever ends the run leaves the lines
// before it.
#pragma once

#include "base/text.h"

namespace onesetup {

class LogFile {
public:
    virtual ~LogFile() = default;
    // Creates the file, or empties it, and writes the byte-order mark; other
    // programs may read it while it grows. False when it cannot.
    virtual bool create(const Text& path) = 0;
    // Appends the GBK text as UTF-8 and flushes it to the disk. Does
    // nothing before create has succeeded; false when it could not write.
    virtual bool append(const Text& text) = 0;
};

} // namespace onesetup
