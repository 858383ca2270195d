/*
 * Converts between UTF-8 strings and std::filesystem paths, independent of the system's code page.
 */
#include "file_io.h"

namespace onesetup::tools {

std::filesystem::path pathFromUtf8(const std::string& path) { return std::filesystem::u8path(path); }
std::string utf8Path(const std::filesystem::path& path) { return path.u8string(); }

} // namespace onesetup::tools
