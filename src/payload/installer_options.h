// Options beyond the twelve payload values: the Start menu, the uninstaller,
// unattended installs, the high-DPI window and whatever comes next. They
// travel in one record of their own, in an `.options` section beside the
// payload section, so the payload stays exactly what every installer reads.
// An installer without the record (every installer whose settings name no
// option) behaves as if each option were off.
//
// The record, all numbers little-endian:
//
//   offset size
//   0      4    "OSOP"
//   4      2    format version, 1; a reader refuses any other
//   6      2    number of entries
//   8      4    length of the entries in bytes
//   12     16   MD5 of the entries
//   28     ...  entries, each: key (2), length (4), value (length bytes)
//
// Keys stand in ascending order, each at most once. A reader skips keys it
// does not know, so a newer builder's additions never break an older
// reader's options; the version changes only when the frame above does.
// Flags are one byte, 0 or 1; texts are GBK bytes without a NUL.
#pragma once

#include "base/text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace onesetup {

extern const char kOptionsSectionName[9];  // ".options", eight bytes and a NUL
constexpr uint16_t kOptionsFormatVersion = 1;
constexpr int kOptionsHeaderSize = 28;

// Keys are grouped by the settings table they come from, a block of 256
// each, so that every group has room to grow without renumbering.
enum class OptionKey : uint16_t {
    startMenu = 0x0100,            // flag: a Start menu shortcut beside the desktop one
    startMenuFolder = 0x0101,      // text: its sub-folder below Programs
    uninstall = 0x0200,            // flag: register in Apps & Features, write an uninstaller
    uninstallDisplayName = 0x0201, // text
    uninstallPublisher = 0x0202,   // text
    uninstallDisplayVersion = 0x0203, // text
    uninstallHelpLink = 0x0204,    // text
    uninstallConfirmText = 0x0205, // text: the uninstaller's question
    uninstallDoneText = 0x0206,    // text: its message when all is removed
    uninstallerImage = 0x02E0,     // bytes: the uninstaller's file, made (and signed) by pack
    uninstallerMode = 0x02F0,      // flag: this image is an application's uninstaller
    uninstallerFolder = 0x02F1,    // text: the application folder its temporary copy empties
    uninstallerQuiet = 0x02F2,     // flag: the copy of a silent uninstall: no question, no report
    uninstallerCaller = 0x02F3,    // text: decimal id of the silent uninstaller waiting for the copy
    unattendedAllowed = 0x0300,    // flag: /S, /D=, /LOG= and exit codes
    highDpi = 0x0400,              // flag: per-monitor DPI awareness, a scaled window
    extraCovers = 0x0401,          // bytes: cover pictures for other display scales
    builtBy = 0x0500,              // text: the onesetup version that made the installer
    solidArchive = 0x0600,         // flag: the archive value is one zstd stream of a stored ZIP
};

enum class OptionKind { flag, text, bytes };

struct OptionInfo {
    OptionKey key;
    const char* name;  // as `onesetup inspect` shows it: "shortcut.start_menu"
    OptionKind kind;
};

// Every key this build knows, in ascending order.
const std::vector<OptionInfo>& knownOptions();
const OptionInfo* optionInfo(OptionKey key);

struct OptionEntry {
    OptionKey key;
    ByteString value;
};

// A cover picture made for a display scale other than the first cover's
// 100 %: 150 for 1.5x, 200 for 2x.
struct ScaledCover {
    int32_t scalePercent = 0;
    ByteString picture;
};

// The extra covers' value: for each, its scale (2 bytes), its length (4) and
// its bytes. nullopt for a value that does not hold such a list whole.
ByteString writeScaledCovers(const std::vector<ScaledCover>& covers);
std::optional<std::vector<ScaledCover>> readScaledCovers(const ByteString& value);

// The uninstaller image's value: the file's length (4 bytes) and then the
// file as a raw deflate stream. The length the value states, or -1 for a
// value too short to state one.
int64_t packedUninstallerSize(const ByteString& value);

// The options as the installer uses them. Each field's default is the
// installer's behaviour without the record.
struct InstallerOptions {
    bool startMenu = false;
    Text startMenuFolder;
    bool uninstall = false;
    Text uninstallDisplayName, uninstallPublisher, uninstallDisplayVersion, uninstallHelpLink;
    Text uninstallConfirmText, uninstallDoneText;
    // The uninstaller an installation writes, exactly these bytes once
    // inflated (see packedUninstallerSize); empty in an installer made by
    // another builder, which then makes it from its own image.
    ByteString uninstallerImage;
    // Set only in the uninstaller itself.
    bool uninstallerMode = false;
    Text uninstallerFolder;
    bool uninstallerQuiet = false;
    Text uninstallerCaller;
    bool unattendedAllowed = false;
    bool highDpi = false;
    std::vector<ScaledCover> extraCovers;  // a damaged list counts as none
    Text builtBy;
    // The archive is a solid stream (archive/solid_stream.h), not a ZIP.
    bool solidArchive = false;
};

// The entries for `options`, one for each field that differs from its
// default, in key order.
std::vector<OptionEntry> optionEntries(const InstallerOptions& options);
InstallerOptions optionsFromEntries(const std::vector<OptionEntry>& entries);

// The record for these entries; empty when there are none, so that an
// installer without options carries no record at all.
ByteString writeOptionsRecord(const std::vector<OptionEntry>& entries);

enum class OptionsVerdict { absent, sound, damaged };

struct OptionsRead {
    OptionsVerdict verdict = OptionsVerdict::absent;
    std::vector<OptionEntry> entries;  // views into the record, known keys and unknown alike
    std::string error;                 // why a damaged record was refused
};

// Reads a record as a section holds it: trailing zero padding is allowed,
// anything else after the entries is damage. Empty bytes are an absent record.
OptionsRead readOptionsRecord(const ByteString& section);

// The checks a value must pass to be carried: a flag is 0 or 1, a text
// holds no NUL. Empty when the value is fine; the builder and the reader use
// the same rule.
std::string optionValueProblem(OptionKind kind, const ByteString& value);

} // namespace onesetup
