// The log of a run that nobody watches: a file that the status log lines go
// to as they happen. It is UTF-8 with a byte-order mark, so that any editor
// shows the GBK texts right, and every piece is on the disk before the run
// takes its next step, so that whatever ends the run leaves the lines
// before it.
#pragma once

#include "base/text.h"

#include <cstdint>

namespace onesetup {

// File attributes, with the values Windows gives them.
constexpr uint32_t kFileAttributeDirectory = 0x00000010;
constexpr uint32_t kFileAttributeReparsePoint = 0x00000400;
constexpr uint32_t kNoSuchFile = 0xFFFFFFFF;  // INVALID_FILE_ATTRIBUTES

// What becomes of a log path, from its folder's attributes (the folder
// itself, not what a link there points to) and those of what stands at the
// file's name (kNoSuchFile for nothing). A link at either, a folder that is
// none, or a folder at the name refuses it; an existing file is replaced by
// a new one, never written through.
enum class LogPlace { refused, newFile, replacedFile };
LogPlace logPlace(uint32_t folderAttributes, uint32_t fileAttributes);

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
