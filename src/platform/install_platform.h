// The operating-system operations of the installation run and of the
// finishing steps: processes, the desktop, shell links, starting the
// installed program, and pauses that keep the window answering.
#pragma once

#include "base/text.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace onesetup {

struct ProcessEntry {
    uint32_t processId = 0;
    Text exeFile;  // the image's file name, as the process snapshot gives it
};

// Show commands, with the values Windows gives them.
constexpr int32_t kSwShowNormal = 1;
constexpr int32_t kSwShow = 5;

// A value that work on another thread hands back to the thread waiting for
// it, and the work itself, given the way to hand values back.
using PostValue = std::function<void(int32_t)>;
using BackgroundWork = std::function<void(const PostValue& post)>;

struct ShortcutRequest {
    Text linkPath;     // ".lnk" is appended when it holds no "."
    Text target;       // the program's full path
    Text description;
};

class InstallPlatform {
public:
    virtual ~InstallPlatform() = default;

    // One process snapshot, in snapshot order.
    virtual std::vector<ProcessEntry> listProcesses() = 0;
    // Terminates the process with exit code 0; false when it could not.
    virtual bool killProcess(uint32_t processId) = 0;
    // The current user's desktop folder ending in "\\"; empty on failure.
    virtual Text getDesktopFolder() = 0;
    // The Start menu's Programs folder ending in "\\": all users' or the
    // current user's; empty on failure.
    virtual Text getProgramsFolder(bool allUsers) = 0;
    // A shell link with the target, the description and the show command
    // SW_SHOW, saved to the link path. False when it could not be saved.
    virtual bool createShortcut(const ShortcutRequest& shortcut) = 0;
    // Starts a command line with no application name, shown normally, in
    // the installer's current folder; waits at most 1000 ms for the program
    // to become idle, never for its end. False when nothing started.
    virtual bool runProgram(const Text& commandLine) = 0;
    // Whether the installer runs with an administrator's elevated token.
    virtual bool isElevated() = 0;
    // Starts `program` (a full path) with `arguments` in the installer's
    // current folder as the user signed in at the desktop, through the
    // desktop shell, so that an elevated installer does not hand its rights
    // on. False when that route is not available (no shell, no desktop).
    virtual bool runProgramAsDesktopUser(const Text& program, const Text& arguments) = 0;
    // Starts a command line as runProgram does, but with a token that is not
    // elevated (the elevated token's linked one, or a restricted copy of
    // it), for an elevated installer whose desktop shell could not. False
    // when no such token can be had; the caller then decides.
    virtual bool runProgramUnelevated(const Text& commandLine) {
        (void)commandLine;
        return false;
    }
    // Handles the window's events for `milliseconds` without sleeping
    // through them; returns at once for 0 or less. A handler run in the
    // meantime may end the program.
    virtual void delayWithEvents(int32_t milliseconds) = 0;
    // Runs `work` on a thread of its own and handles the window's events on
    // this one until it has ended, so that the window never stops answering
    // while the work takes its time. Every value the work posts reaches
    // `receive` on this thread, in the order posted, and all of them before
    // this returns. A handler run in the meantime may end the program; it
    // then has to stop the work and wait for it (awaitWork) first. Where no
    // thread can be had, the work runs here and posts straight to `receive`.
    virtual void runWithEvents(const BackgroundWork& work, const PostValue& receive) { work(receive); }
    // Waits, handling no events, until the work of runWithEvents has ended;
    // returns at once when none runs.
    virtual void awaitWork() {}
    // Whether runWithEvents runs its work on this thread and handles the
    // window's events only from inside it, when the work calls
    // answerMeanwhile: a handler run there may end the program while the
    // work is still on this thread's stack.
    virtual bool answersFromInsideWork() { return false; }
    // Called by the work of runWithEvents between its small steps (before
    // each entry, each piece of data): where the work runs on this thread
    // and answers from inside it, handles the window's waiting events,
    // unless it did so moments ago; elsewhere it does nothing, and costs
    // nothing, whichever thread calls it.
    virtual void answerMeanwhile() {}
};

} // namespace onesetup
