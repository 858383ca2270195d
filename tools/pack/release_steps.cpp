#include "release_steps.h"

#include "authenticode.h"
#include "file_io.h"
#include "version_resource.h"

#include "payload/payload_format.h"
#include "payload/pe_section.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace onesetup::tools {

namespace {

struct CommandRun {
    int exitCode = -1;
    std::string output;  // what it wrote to stdout and stderr
};

#ifdef _WIN32
// Started directly, not through cmd.exe, which would expand %VARIABLES% and
// read & | ^ even inside quotes. The password goes on the command line where
// the signing tool takes it no other way (signtool /p); the tool's own output
// goes to the console pack runs in.
CommandRun runCommand(const std::vector<std::string>& args, const std::string& input) {
    (void)input;
    CommandRun r;
    std::wstring line = wide(windowsCommandLine(args));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        r.output = "cannot start " + args[0] + " (Windows error " + std::to_string(GetLastError()) + ")";
        return r;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code)) r.exitCode = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return r;
}
#else
// Without a shell, so that no argument is ever read as shell syntax; the
// password, when there is one, arrives on standard input, never in the
// process list.
CommandRun runCommand(const std::vector<std::string>& args, const std::string& input) {
    CommandRun r;
    int in[2], out[2];
    if (::pipe(in) != 0) return r;
    if (::pipe(out) != 0) { ::close(in[0]); ::close(in[1]); return r; }
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(in[0]); ::close(in[1]); ::close(out[0]); ::close(out[1]);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        std::fprintf(stderr, "cannot start %s\n", args[0].c_str());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (child > 0 && !input.empty()) (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.output.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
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

PreparedStub prepareStub(const PackSettings& s, const ByteString& stub) {
    PreparedStub p;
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

SignedInstaller signInstaller(const SignSettings& sign, const std::string& unsignedPath, const std::string& output) {
    namespace fs = std::filesystem;
    SignedInstaller r;
    Problems& m = r.problems;
    const std::string signing = output + ".signing";
    RemovedIfInterrupted interruptedUnsigned(unsignedPath), interruptedSigning(signing);
    std::error_code ec;
    auto cleanUp = [&] {
        fs::remove(pathFromUtf8(unsignedPath), ec);
        fs::remove(pathFromUtf8(signing), ec);
    };
    std::string password;
    if (!sign.passwordEnv.empty()) {
        const char* value = std::getenv(sign.passwordEnv.c_str());
        if (!value) {
            m.error("sign.password_env: the environment variable " + sign.passwordEnv + " is not set");
            cleanUp();
            return r;
        }
        password = value;
    }

    CommandRun run;
    std::vector<std::string> command;
    if (!sign.command.empty()) {
        fs::copy_file(pathFromUtf8(unsignedPath), pathFromUtf8(signing), fs::copy_options::overwrite_existing, ec);
        for (const std::string& a : sign.command)
            command.push_back(replaced(replaced(replaced(a, "{file}", signing), "{timestamp}", sign.timestamp),
                                       "{password}", password));
        run = runCommand(command, "");
    } else {
        command = {"osslsigncode", "sign", "-h", "sha256"};
        if (!sign.pkcs12.empty()) command.insert(command.end(), {"-pkcs12", sign.pkcs12});
        else command.insert(command.end(), {"-certs", sign.certificate, "-key", sign.key});
        if (!sign.passwordEnv.empty()) command.insert(command.end(), {"-readpass", "-"});
        if (!sign.timestamp.empty()) command.insert(command.end(), {"-ts", sign.timestamp});
        command.insert(command.end(), {"-in", unsignedPath, "-out", signing});
        run = runCommand(command, password);
    }
    if (run.exitCode != 0) {
        m.error("sign: " + command[0] + " failed (exit " + std::to_string(run.exitCode) + ")" +
                (run.output.empty() ? "" : ":\n" + lastLines(run.output)));
        cleanUp();
        return r;
    }

#ifndef _WIN32
    std::vector<std::string> verify = {"osslsigncode", "verify", "-in", signing};
    if (!sign.caFile.empty()) verify.insert(verify.end(), {"-CAfile", sign.caFile});
    CommandRun checked = runCommand(verify, "");
    if (checked.exitCode != 0) {
        m.error("sign: the signature does not verify" + std::string(sign.caFile.empty() ? " (a private CA needs sign.ca_file)" : "") +
                ":\n" + lastLines(checked.output));
        cleanUp();
        return r;
    }
#endif
    FileRead signedFile = mapFile(signing);
    SignatureRead signature = signedFile.error.empty() ? readSignature(signedFile.bytes) : SignatureRead{};
    PeFileInfo info = inspectPeFile(signedFile.bytes);
    if (!signedFile.error.empty() || !signature.signedFile || !signature.error.empty() ||
        loadInstallerConfig(info.payload).verdict != PayloadVerdict::sound) {
        m.error("sign: the signed installer does not read back whole" +
                (signature.error.empty() ? std::string() : ": " + signature.error));
        cleanUp();
        return r;
    }
    r.signer = signature.signer;
    signedFile = {};
    fs::rename(pathFromUtf8(signing), pathFromUtf8(output), ec);
    if (ec) m.error("cannot rename " + signing + " to " + output + ": " + ec.message());
    cleanUp();
    return r;
}

} // namespace onesetup::tools
