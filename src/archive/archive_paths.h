// Paths of extracted entries. Paths are GBK bytes and stay unconverted; the
// rules that look for "\\" step over double-byte characters, so the trail
// byte of a character (which may be 0x5C) is never taken for a separator.
#pragma once

#include "base/text.h"
#include "platform/file_system.h"

#include <vector>

namespace onesetup {

// Whether the last character of the path is "\\".
bool endsWithBackslash(const Text& path);

// The target folder, a "\\" unless it ends in one, and the entry name with
// every "/" byte made "\\". Nothing else is normalised.
Text entryOutputPath(const Text& targetFolder, const Text& entryName);

// Whether an entry name (or a relative path) could reach outside the folder
// it is joined onto: a leading separator, a drive or stream colon, or a
// component of dots and blanks with two dots or more, which Windows reads as
// the parent folder. Separators are taken byte by byte here, which finds more
// components than a GBK reading and so refuses a superset.
bool leavesFolder(const Text& name);

// Neither "/" nor "\\" at the start, no drive letter.
bool isRelativePath(const Text& path);

// The text before the last "/" or "\\" (character-aware); empty when there
// is none.
Text folderPartOf(const Text& path);

// The non-empty levels of a relative path, split at "/" and "\\".
std::vector<Text> pathLevels(const Text& path);

// Creates every missing folder of an absolute folder path, shortest prefix
// first ("C:\\", "C:\\Apps\\", "C:\\Apps\\Tool\\"). The first folder that
// cannot be created fails the whole; folders made before it stay.
bool createFolderPath(FileSystem& fs, const Text& folder);

} // namespace onesetup
