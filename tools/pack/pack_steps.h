// The steps of `onesetup pack`, each a function of what came before it: the
// texts settled, the pictures checked, the archive built, the archive
// checked, the installer embedded. Each gives back its value together with
// the problems it found; a step with errors ends the run after it.
#pragma once

#include "app_archive.h"
#include "settings.h"
#include "zip_layout.h"

#include "payload/payload_format.h"
#include "payload/pe_section.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace onesetup::tools {

struct Problems {
    std::vector<std::string> errors, warnings;
    void error(const std::string& m) { errors.push_back(m); }
    void warn(const std::string& m) { warnings.push_back(m); }
    void add(const Problems& more);
};

struct SettledTexts {
    InstallerConfig values;      // the texts in GBK; archive, icon and cover empty
    std::string program;         // GBK path of run.program below the install folder, empty without one
    std::string shortcutTarget;  // the same for shortcut.target
    Problems problems;
};
SettledTexts settleTexts(const PackSettings& s);

struct SettledOptions {
    ByteString record;  // the options record; empty when no option is set
    Problems problems;
};
// The options in the installer's own terms, checked by the installer's own
// rules for a value it carries.
SettledOptions settleOptions(const PackSettings& s);

struct CheckedPictures {
    ByteString icon, cover;
    Problems problems;
};
CheckedPictures checkPictures(const PackSettings& s);

struct BuiltArchive {
    ByteString archive;
    Problems problems;
};
// Zips the application folder, leaving out the files named in `leaveOut`
// (the installer being written), or reads the ready-made ZIP file and
// mends what the installer would misread in it.
BuiltArchive buildArchive(const PackSettings& s, const std::vector<std::string>& leaveOut,
                          const std::function<void(const ArchiveProgress&)>& onProgress);

// An output that would overwrite one of the inputs: a file the settings
// name, or the stub.
Problems checkOutputIsNoInput(const PackSettings& s, const std::string& output, const std::string& stub);

// A stub built for other machines than `arch` (x86 or x64) asks for.
Problems checkStubArch(const ByteString& stub, const std::string& stubPath, const std::string& arch);

struct CheckedArchive {
    ZipLayout layout;
    Problems problems;
};
// What the installer would trip over in the archive, and whether the program
// to run and the shortcut's target are in it.
CheckedArchive checkArchive(const ByteString& archive, const PackSettings& s, const SettledTexts& texts);

// Every value holding the bytes of a payload tag, where the installer would
// cut it apart; an archive's problem names the entry it lies in.
Problems checkValuesHoldNoTag(const InstallerConfig& values, const ZipLayout& layout);

// Whether a payload of `payloadSize` bytes fits the stub of `arch`: empty
// when it does, else a line naming the limit and, where there is one, the
// --arch whose stub takes it.
std::string payloadLimitProblem(int64_t payloadSize, PeArch arch);
// The size of the payload `values` make, counted without a copy of the archive.
int64_t payloadSizeOf(const InstallerConfig& values);
// payloadLimitProblem for the payload `values` make.
Problems checkPayloadFits(const InstallerConfig& values, PeArch arch);

struct Embedded {
    int64_t payloadSize = 0;
    Problems problems;
};
// The stub with the payload for `values` and the options record (when there
// is one), written to `output` whole or not at all.
Embedded embedInstaller(const InstallerConfig& values, const std::string& stubPath, const std::string& output,
                        const ByteString& options = {});
Embedded embedInstaller(const InstallerConfig& values, const ByteString& stub, const std::string& output,
                        const ByteString& options = {});

} // namespace onesetup::tools
