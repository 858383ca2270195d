// The exit codes of a silent run: an installer whose publisher allows
// unattended runs, started with /S, and its uninstaller. docs/unattended.md
// shows the same tables to administrators. Every other installer run ends
// with 0 on every path, as the installer always has.
#pragma once

#include <cstdint>

namespace onesetup {

enum class SilentExitCode : int32_t {
    installed = 0,
    // An unknown switch, an empty or relative /D= or /LOG=, or a switch that
    // needs /S without it. Nothing was written, not even the log.
    badCommandLine = 1,
    // The installer's payload is damaged or incomplete: the message a
    // windowed run shows in its box goes to the log instead.
    damagedInstaller = 2,
    // 3 is left out: the C runtime ends a process with it when it aborts
    // (out of memory), and that must never read as one of these.
    // The folder could not be created, or the archive not written into it
    // (no right to write, a full or read-only drive).
    folderNotWritable = 4,
    // The archive was written but not wholly extracted: a damaged archive,
    // a file held open by another program, the drive full part way.
    extractionFailed = 5,
    // The /LOG= file could not be created; nothing was installed.
    logNotWritable = 6,
    // Another installation or uninstallation of the same application was
    // running; this one did nothing. Windows Installer's number for the same
    // case, which deployment tools already wait on and try again.
    installInProgress = 1618,
};

inline int32_t exitCodeNumber(SilentExitCode code) { return static_cast<int32_t>(code); }

// A failure code as a package manager files it: the closest of winget's
// ReturnResponse values.
struct SilentExitCodeRow {
    SilentExitCode code;
    const char* wingetResponse;
};

// Every failure a silent install reports, in the order docs/unattended.md
// lists them; the winget manifest's ExpectedReturnCodes are this table.
inline constexpr SilentExitCodeRow kSilentFailureCodes[] = {
    {SilentExitCode::badCommandLine, "invalidParameter"},
    // Nothing the user can do but fetch it again or ask the publisher.
    {SilentExitCode::damagedInstaller, "contactSupport"},
    // Mostly the right to write; winget has no response for that.
    {SilentExitCode::folderNotWritable, "contactSupport"},
    {SilentExitCode::extractionFailed, "fileInUse"},
    {SilentExitCode::logNotWritable, "invalidParameter"},
    {SilentExitCode::installInProgress, "installInProgress"},
};

// The uninstaller's exit codes. A silent uninstall (uninstall.exe /S, when
// the publisher allows unattended runs) returns them to the program that
// started it; the numbers it shares with an install mean the same there.
enum class UninstallExitCode : int32_t {
    removed = 0,
    badCommandLine = 1,
    // The record of what was installed is damaged or missing: nothing removed.
    recordRefused = 2,
    // Everything else is gone; files held open by another program stayed.
    notAllRemoved = 7,
    // The user answered no to the question (only a windowed uninstall asks).
    cancelled = 8,
    // Another installation or uninstallation of the same application was
    // running; nothing removed.
    uninstallInProgress = 1618,
};

inline int32_t exitCodeNumber(UninstallExitCode code) { return static_cast<int32_t>(code); }

} // namespace onesetup
