#include "release_steps.h"

#include "authenticode.h"
#include "file_io.h"
#include "version_resource.h"

#include "base/bytes.h"
#include "install/registration.h"
#include "payload/installer_options.h"
#include "payload/payload_format.h"
#include "payload/pe_section.h"

#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace onesetup::tools {

namespace {

struct CommandRun {
    int exitCode = -1;
    bool timedOut = false;  // ended after the signing's time ran out
    std::string output;     // what it wrote to stdout and stderr
};

#ifdef _WIN32
// Started directly, not through cmd.exe, which would expand %VARIABLES% and
// read & | ^ even inside quotes. The password goes on the command line where
// the signing tool takes it no other way (signtool /p); the tool's own output
// goes to the console pack runs in. A job object holds it and whatever it
// starts, so that a timeout, an interrupt or pack's own end ends them all.
CommandRun runCommand(const std::vector<std::string>& args, const std::string& input, const std::string& folder,
                      int64_t timeoutSeconds) {
    (void)input;
    CommandRun r;
    std::wstring line = wide(windowsCommandLine(args));
    const std::wstring dir = wide(folder);
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        dir.empty() ? nullptr : dir.c_str(), &startup, &process)) {
        r.output = "cannot start " + args[0] + " (Windows error " + std::to_string(GetLastError()) + ")";
        if (job) CloseHandle(job);
        return r;
    }
    // Before it runs a single instruction, so that nothing it starts escapes.
    if (job && !AssignProcessToJobObject(job, process.hProcess)) {
        CloseHandle(job);
        job = nullptr;
    }
    {
        EndedIfInterrupted ended(job);
        ResumeThread(process.hThread);
        const int64_t ms = timeoutSeconds * 1000;
        const DWORD wait = ms >= static_cast<int64_t>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
        if (WaitForSingleObject(process.hProcess, wait) == WAIT_TIMEOUT) {
            r.timedOut = true;
            if (job) endProcessGroup(job);
            else TerminateProcess(process.hProcess, 1);
        }
    }
    DWORD code = 0;
    if (!r.timedOut && GetExitCodeProcess(process.hProcess, &code)) r.exitCode = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (job) CloseHandle(job);  // ends what it left running
    return r;
}
#else
// The interrupts pack ends on, which the child must meet with the default
// action again (it inherits pack's handler until it starts its program).
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void restoreDefaultEnding() {
    for (int sig : kEndingSignals) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler != SIG_IGN) ::signal(sig, SIG_DFL);
    }
}

// The password into the child's standard input; a child that ended without
// reading it must not end pack with SIGPIPE.
void writeQuietly(int fd, const std::string& bytes) {
    sigset_t pipeSignal, before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    const bool raised = ::write(fd, bytes.data(), bytes.size()) < 0 && errno == EPIPE;
    if (raised) {
        struct timespec none = {0, 0};
        sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Without a shell, so that no argument is ever read as shell syntax; the
// password, when there is one, arrives on standard input, never in the
// process list. In a process group of its own, so that a timeout or an
// interrupt ends the program and whatever it started.
CommandRun runCommand(const std::vector<std::string>& args, const std::string& input, const std::string& folder,
                      int64_t timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    CommandRun r;
    int in[2], out[2];
    if (::pipe(in) != 0) return r;
    if (::pipe(out) != 0) { ::close(in[0]); ::close(in[1]); return r; }
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int sig : kEndingSignals) sigaddset(&ending, sig);
    // No interrupt between starting the child and noting its group.
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        restoreDefaultEnding();
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(in[0]); ::close(in[1]); ::close(out[0]); ::close(out[1]);
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
            std::fprintf(stderr, "cannot enter %s: %s\n", folder.c_str(), std::strerror(errno));
            ::_exit(127);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        std::fprintf(stderr, "cannot start %s\n", args[0].c_str());
        ::_exit(127);
    }
    std::optional<EndedIfInterrupted> ended;
    if (child > 0) {
        ::setpgid(child, child);  // on both sides: the group exists whichever runs first
        ended.emplace(child);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(in[0]);
    ::close(out[1]);
    if (child > 0 && !input.empty()) writeQuietly(in[1], input);
    ::close(in[1]);
    if (child <= 0) { ::close(out[0]); return r; }

    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    auto msLeft = [&] {
        const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return static_cast<int>(std::clamp<int64_t>(ms, 0, 1000));
    };
    // Its output until it ends; once it has, only what is already there:
    // a program it left running may hold the pipe open for good.
    char buf[4096];
    bool open = true, exited = false;
    auto readSome = [&](int waitMs) {
        struct pollfd p = {out[0], POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) return false;
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0) r.output.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR) open = false;
        return n > 0;
    };
    while (open || !exited) {
        if (Clock::now() >= deadline) { r.timedOut = true; break; }
        if (open) readSome(exited ? 0 : std::min(msLeft(), 50));
        else ::usleep(10 * 1000);
        int status = 0;
        const pid_t done = exited ? 0 : ::waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno == ECHILD)) {
            exited = true;
            if (done == child && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
            while (open && readSome(0)) {}
            open = false;
        }
    }
    ::close(out[0]);
    if (!r.timedOut) return r;
    endProcessGroup(child);
    return r;
}
#endif

std::string replaced(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

std::string lastLines(const std::string& output) {
    std::string s = output;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    std::size_t cut = s.size() > 600 ? s.rfind('\n', s.size() - 600) : std::string::npos;
    return cut == std::string::npos ? s : s.substr(cut + 1);
}

} // namespace

std::string windowsCommandLine(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) {
        if (!line.empty()) line += ' ';
        if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) {
            line += a;
            continue;
        }
        // Backslashes are literal except before a quote, where they pair
        // up; so a run of them before a quote or the closing quote doubles.
        line += '"';
        std::size_t backslashes = 0;
        for (char c : a) {
            if (c == '\\') { ++backslashes; continue; }
            if (c == '"') line.append(2 * backslashes + 1, '\\');
            else line.append(backslashes, '\\');
            backslashes = 0;
            line += c;
        }
        line.append(2 * backslashes, '\\');
        line += '"';
    }
    return line;
}

ExecutionLevel executionLevelFor(const std::string& privileges) {
    if (privileges == "admin") return ExecutionLevel::requireAdministrator;
    if (privileges == "user") return ExecutionLevel::asInvoker;
    return ExecutionLevel::highestAvailable;
}

VersionStrings versionStringsFor(const PackSettings& s) {
    const VersionSettings& v = s.version;
    VersionStrings out;
    out.productName = v.productName.empty() ? s.name : v.productName;
    out.description = v.description.empty() ? s.name + " 安装程序" : v.description;
    out.productVersion = v.productVersion.empty() ? v.fileVersion : v.productVersion;
    out.fileVersion = v.fileVersion.empty() ? v.productVersion : v.fileVersion;
    out.company = v.company;
    out.copyright = v.copyright;
    return out;
}

namespace {

// Explorer shows each text on one line, and a NUL would end the text
// there in the resource.
void checkVersionTexts(const VersionSettings& v, Problems& m) {
    const std::pair<const char*, const std::string*> fields[] = {
        {"version.product_name", &v.productName}, {"version.product_version", &v.productVersion},
        {"version.file_version", &v.fileVersion}, {"version.company", &v.company},
        {"version.description", &v.description}, {"version.copyright", &v.copyright}};
    for (const auto& [key, text] : fields)
        for (unsigned char c : *text)
            if (c < 0x20 || c == 0x7F) {
                char code[8];
                std::snprintf(code, sizeof code, "U+%04X", c);
                m.error(std::string(key) + ": holds the control character " + code +
                        (c == 0 ? " (NUL)" : "") + "; a version text is one line of plain characters");
                break;
            }
}

} // namespace

PreparedStub prepareStub(const PackSettings& s, const ByteString& stub) {
    PreparedStub p;
    checkVersionTexts(s.version, p.problems);
    if (!p.problems.errors.empty()) return p;
    std::string image = stub.toString();
    std::string e = setExecutionLevel(image, executionLevelFor(s.privileges));
    if (!e.empty()) { p.problems.error("the stub cannot take the privileges setting: " + e); return p; }
    // Without the option the slot stays the comment the stub was built with.
    if (s.options.highDpi) {
        e = setDpiAwareness(image, true);
        if (!e.empty()) { p.problems.error("the stub cannot take window.high_dpi: " + e); return p; }
    }
    uint16_t numbers[4];
    if (!parseVersionNumbers(s.version.fileVersion, numbers))
        p.problems.error("version.file_version: " + s.version.fileVersion + " is not up to four numbers like 1.2.3.4");
    if (!parseVersionNumbers(s.version.productVersion, numbers))
        p.problems.error("version.product_version: " + s.version.productVersion +
                         " is not up to four numbers like 1.2.3.4");
    if (!p.problems.errors.empty()) return p;
    e = writeVersionInfo(image, versionStringsFor(s));
    if (!e.empty()) { p.problems.error("version: " + e); return p; }
    p.stub = ByteString::adopt(std::move(image));
    return p;
}

Problems checkSigningInputs(const SignSettings& sign) {
    Problems m;
    if (!sign.enabled) return m;
    const std::pair<const char*, const std::string*> files[] = {
        {"sign.pkcs12", &sign.pkcs12}, {"sign.certificate", &sign.certificate}, {"sign.key", &sign.key},
        {"sign.ca_file", &sign.caFile}};
    for (const auto& [key, path] : files) {
        if (path->empty()) continue;
        const FileFacts f = fileFacts(*path);
        if (!f.found) m.error(std::string(key) + ": " + *path + " not found");
        else if (!f.regular) m.error(std::string(key) + ": " + *path + " is not a file");
    }
    if (!sign.passwordEnv.empty()) {
        const char* value = std::getenv(sign.passwordEnv.c_str());
        if (!value) m.error("sign.password_env: the environment variable " + sign.passwordEnv + " is not set");
        else if (!*value) m.error("sign.password_env: the environment variable " + sign.passwordEnv + " is empty");
    }
    return m;
}

namespace {

// Signs the file at `unsignedName` and checks the signature and, with
// `readsBack`, what is behind it; only then does the signed file take the
// name `output`. The unsigned file is removed either way.
SignedInstaller signFile(const SignSettings& sign, const std::string& unsignedName, const std::string& output,
                         const std::function<bool(const ByteString& signedBytes)>& readsBack, const char* what) {
    namespace fs = std::filesystem;
    SignedInstaller r;
    Problems& m = r.problems;
    // The signer runs in the settings' folder, not where pack was started:
    // every path it is handed is whole.
    std::error_code absoluteError;
    const std::string unsignedPath = utf8Path(fs::absolute(pathFromUtf8(unsignedName), absoluteError));
    const std::string signing = utf8Path(fs::absolute(pathFromUtf8(output + ".signing"), absoluteError));
    RemovedIfInterrupted interruptedUnsigned(unsignedPath), interruptedSigning(signing);
    std::error_code ec;
    FileRead handed, signedFile;
    auto cleanUp = [&] {
        handed = {};  // Windows removes no mapped file
        signedFile = {};
        fs::remove(pathFromUtf8(unsignedPath), ec);
        fs::remove(pathFromUtf8(signing), ec);
    };
    const Problems inputs = checkSigningInputs(sign);
    if (!inputs.errors.empty()) {
        m.add(inputs);
        cleanUp();
        return r;
    }
    const std::string password = sign.passwordEnv.empty() ? "" : std::getenv(sign.passwordEnv.c_str());
    // What the signer is handed, to hold the signed file against; mapped,
    // so that nothing written over it meanwhile goes unseen on Windows and
    // a copy costs no memory.
    handed = mapFile(unsignedPath);
    if (!handed.error.empty()) {
        m.error(handed.error);
        cleanUp();
        return r;
    }

    CommandRun run;
    std::vector<std::string> command;
    if (!sign.command.empty()) {
        fs::copy_file(pathFromUtf8(unsignedPath), pathFromUtf8(signing), fs::copy_options::overwrite_existing, ec);
        for (const std::string& a : sign.command)
            command.push_back(replaced(replaced(replaced(a, "{file}", signing), "{timestamp}", sign.timestamp),
                                       "{password}", password));
        // A program named by a relative path lies beside the settings too:
        // Windows would look for it from pack's own folder instead.
        const fs::path program = pathFromUtf8(command[0]);
        if (command[0].find_first_of("/\\") != std::string::npos && program.is_relative())
            command[0] = utf8Path((pathFromUtf8(sign.folder) / program).lexically_normal());
        run = runCommand(command, "", sign.folder, sign.timeoutSeconds);
    } else {
        command = {"osslsigncode", "sign", "-h", "sha256"};
        if (!sign.pkcs12.empty()) command.insert(command.end(), {"-pkcs12", sign.pkcs12});
        else command.insert(command.end(), {"-certs", sign.certificate, "-key", sign.key});
        if (!sign.passwordEnv.empty()) command.insert(command.end(), {"-readpass", "-"});
        if (!sign.timestamp.empty()) command.insert(command.end(), {"-ts", sign.timestamp});
        command.insert(command.end(), {"-in", unsignedPath, "-out", signing});
        run = runCommand(command, password, sign.folder, sign.timeoutSeconds);
    }
    if (run.timedOut) {
        m.error("sign: " + command[0] + " did not finish within " + std::to_string(sign.timeoutSeconds) +
                " seconds (sign.timeout) and was ended" + (run.output.empty() ? "" : ":\n" + lastLines(run.output)));
        cleanUp();
        return r;
    }
    if (run.exitCode != 0) {
        m.error("sign: " + command[0] + " failed (exit " + std::to_string(run.exitCode) + ")" +
                (run.output.empty() ? "" : ":\n" + lastLines(run.output)));
        cleanUp();
        return r;
    }

    // The name is what takes the output's place: a link would leave the
    // output pointing at a file that can change after every check.
    if (fs::is_symlink(fs::symlink_status(pathFromUtf8(signing), ec))) {
        m.error("sign: " + command[0] + " left " + signing + " as a link, not a file; nothing was written");
        cleanUp();
        return r;
    }
    // A file with no signature at all says nothing about trust: the signer
    // did not sign, which is the same on every system.
    signedFile = mapFile(signing);
    SignatureRead signature = signedFile.error.empty() ? readSignature(signedFile.bytes) : SignatureRead{};
    if (signedFile.error.empty() && !signature.signedFile) {
        const bool unchanged =
            signedFile.bytes.size() == handed.bytes.size() &&
            std::equal(handed.bytes.data(), handed.bytes.data() + handed.bytes.size(), signedFile.bytes.data());
        m.error("sign: the signature does not verify: " + command[0] + " left " + signing +
                (unchanged ? " unchanged" : " without a signature") + " (does the command sign {file} in place?)");
        cleanUp();
        return r;
    }
#ifndef _WIN32
    std::vector<std::string> verify = {"osslsigncode", "verify", "-in", signing};
    if (!sign.caFile.empty()) verify.insert(verify.end(), {"-CAfile", sign.caFile});
    CommandRun checked = runCommand(verify, "", sign.folder, sign.timeoutSeconds);
    if (checked.exitCode != 0) {
        m.error("sign: the signature does not verify" +
                std::string(sign.caFile.empty() ? " (a private CA needs sign.ca_file)" : "") + ":\n" +
                lastLines(checked.output));
        cleanUp();
        return r;
    }
#endif
    const std::string difference = signedFile.error.empty() ? signedDifference(handed.bytes, signedFile.bytes) : "";
    if (!difference.empty()) {
        m.error("sign: what " + command[0] + " left is not the " + what + " pack made with a signature added (" +
                difference + "); nothing was written");
        cleanUp();
        return r;
    }
    if (!signedFile.error.empty() || !signature.error.empty() || !signature.mismatch.empty() ||
        !readsBack(signedFile.bytes)) {
        const std::string why = !signedFile.error.empty() ? signedFile.error
                                : !signature.error.empty() ? signature.error
                                                           : signature.mismatch;
        m.error(std::string("sign: the signed ") + what + " does not read back whole" + (why.empty() ? std::string() : ": " + why));
        cleanUp();
        return r;
    }
    r.signer = signature.signer;
    signedFile = {};
    handed = {};
    fs::rename(pathFromUtf8(signing), pathFromUtf8(output), ec);
    if (ec) m.error("cannot rename " + signing + " to " + output + ": " + ec.message());
    cleanUp();
    return r;
}

} // namespace

SignedInstaller signInstaller(const SignSettings& sign, const std::string& unsignedPath, const std::string& output) {
    return signFile(
        sign, unsignedPath, output,
        [](const ByteString& bytes) {
            return loadInstallerConfig(inspectPeFile(bytes).payload).verdict == PayloadVerdict::sound;
        },
        "installer");
}

ByteString deflateUninstaller(const ByteString& image) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(12);
    if (!compressor) return {};
    const std::size_t bound = libdeflate_deflate_compress_bound(compressor, static_cast<std::size_t>(image.size()));
    std::string value(4 + bound, '\0');
    const std::size_t n = libdeflate_deflate_compress(compressor, image.data(), static_cast<std::size_t>(image.size()),
                                                      &value[4], bound);
    libdeflate_free_compressor(compressor);
    if (n == 0) return {};
    writeLe32(reinterpret_cast<unsigned char*>(&value[0]), static_cast<uint32_t>(image.size()));
    value.resize(4 + n);
    return ByteString::adopt(std::move(value));
}

CarriedUninstaller carryUninstaller(const SignSettings& sign, const ByteString& stub, const ByteString& record,
                                    const std::string& output) {
    CarriedUninstaller r;
    r.record = record;
    InstallerOptions options = optionsFromEntries(readOptionsRecord(record).entries);
    if (!options.uninstall) return r;
    ByteString image = uninstallerImageOf(stub, options);
    if (image.empty()) {
        r.problems.error("the stub takes no uninstaller options: no room for one more section header");
        return r;
    }
    if (sign.enabled) {
        // Beside the output, where the installer's own signing works too.
        const std::string unsignedPath = output + ".uninstall.unsigned", signedPath = output + ".uninstall";
        RemovedIfInterrupted interruptedSigned(signedPath);
        std::string e = writeFileAtomically(unsignedPath, image, false);
        if (!e.empty()) { r.problems.error(e); return r; }
        SignedInstaller done = signFile(
            sign, unsignedPath, signedPath,
            [](const ByteString& bytes) {
                const PeFileInfo info = inspectPeFile(bytes);
                return info.error.empty() &&
                       optionsFromEntries(readOptionsRecord(info.options).entries).uninstallerMode;
            },
            "uninstaller");
        r.problems.add(done.problems);
        r.signer = done.signer;
        if (!r.problems.errors.empty()) return r;
        FileRead signedFile = mapFile(signedPath);
        image = signedFile.error.empty() ? ByteString::copyOf(signedFile.bytes.data(), signedFile.bytes.size()) : ByteString();
        signedFile = {};
        std::error_code ec;
        std::filesystem::remove(pathFromUtf8(signedPath), ec);
        if (image.empty()) { r.problems.error("cannot read the signed uninstaller " + signedPath); return r; }
    }
    r.imageSize = image.size();
    options.uninstallerImage = deflateUninstaller(image);
    if (options.uninstallerImage.empty()) { r.problems.error("the uninstaller could not be compressed"); return r; }
    r.record = writeOptionsRecord(optionEntries(options));
    return r;
}

} // namespace onesetup::tools
