// A ZIP file made elsewhere, brought into the form the installer reads:
// folder entries marked by the directory attribute (which is how the
// installer tells them from files) and names in GBK.
#pragma once

#include "base/text.h"

#include <string>
#include <vector>

namespace onesetup::tools {

struct ReadyZip {
    ByteString archive;                 // the input itself when nothing needed mending
    std::vector<std::string> errors;    // entries that cannot be mended, one line each
    std::vector<std::string> notes;     // what was mended
};

// Folder entries ("name/", no data) without the directory attribute get it;
// folders no entry stands for get one; names flagged as UTF-8 are written in
// GBK, and so are names in UTF-8 without the flag (what zip on Linux writes),
// told by a name that is UTF-8 but no GBK or that begins with `topFolder`
// (the software's name, UTF-8) in UTF-8. A name GBK cannot hold is an error
// naming it. Other problems (Zip64, data
// before the first entry, a damaged directory) are left for the archive
// check, which names them; the input then comes back as it is.
ReadyZip mendReadyZip(const ByteString& zip, const std::string& topFolder = "");

} // namespace onesetup::tools
