// Loading and verifying a large payload against `openssl dgst -md5` over the
// same bytes, both as whole processes from a warm page cache, best of five.
// The payload file is mapped read-only, as the stub sees its own image.
//
//   load_bench [MiB]          run the comparison (default 256 MiB)
//   load_bench load FILE      (internal) load one payload file and report memory
#include "payload/payload_format.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace onesetup;

namespace {

long statusKiB(const char* key) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long v = -1;
    std::size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0) v = std::atol(line + n + 1);
    std::fclose(f);
    return v;
}

int loadOne(const char* path) {
    int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return 1;
    void* p = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return 1;
    ConfigLoad load = loadInstallerConfig(ByteString::viewOf(p, static_cast<int32_t>(st.st_size)));
    // Peak resident memory less the file pages still mapped: what the
    // loader itself allocated or dirtied.
    long privatePeak = statusKiB("VmHWM:") - statusKiB("RssFile:") - statusKiB("RssShmem:");
    std::printf("%s %ld\n", load.verdict == PayloadVerdict::sound ? "sound" : "refused", privatePeak);
    return load.verdict == PayloadVerdict::sound ? 0 : 1;
}

std::string makePayloadFile(int mib) {
    std::string path = "/tmp/onesetup-load-bench-" + std::to_string(mib) + ".bin";
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size > int64_t(mib) << 20) return path;
    // Archive-like bytes: mostly incompressible, with stretches of text.
    std::string archive(static_cast<std::size_t>(mib) << 20, '\0');
    std::mt19937_64 rng(7);
    for (std::size_t i = 0; i + 8 <= archive.size(); i += 8) {
        uint64_t r = rng();
        std::memcpy(&archive[i], &r, 8);
    }
    for (std::size_t i = 0; i < archive.size(); i += 1 << 16) std::memset(&archive[i], 'a', 4096);
    InstallerConfig v;
    v.archive = ByteString::adopt(std::move(archive));
    v.softwareName = Text("Bench");
    v.agreementText = Text("terms");
    std::string payload = writePayload(v).toString();
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    std::fwrite(payload.data(), 1, payload.size(), f);
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
    return path;
}

// Best wall time of `runs` runs of a shell command, in seconds.
double bestOf(const std::string& cmd, int runs, std::string* lastOutput) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        int status = pclose(p);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (status != 0) { std::fprintf(stderr, "failed: %s\n%s", cmd.c_str(), out.c_str()); std::exit(1); }
        if (s < best) best = s;
        if (lastOutput) *lastOutput = out;
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "load") return loadOne(argv[2]);
    int mib = argc > 1 ? std::atoi(argv[1]) : 256;
    std::string self = "/proc/" + std::to_string(getpid()) + "/exe";
    char exe[4096];
    ssize_t n = readlink(self.c_str(), exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = '\0';

    std::string big = makePayloadFile(mib), small = makePayloadFile(1);
    bestOf("cat " + big + " > /dev/null", 1, nullptr);  // warm the page cache
    std::string out, outSmall;
    double md5 = bestOf("openssl dgst -md5 " + big + " >/dev/null", 5, nullptr);
    double ours = bestOf(std::string(exe) + " load " + big, 5, &out);
    bestOf(std::string(exe) + " load " + small, 1, &outSmall);
    long memBig = std::atol(out.c_str() + out.find(' ') + 1);
    long memSmall = std::atol(outSmall.c_str() + outSmall.find(' ') + 1);
    std::printf("payload %d MiB: load+verify %.3f s, openssl dgst -md5 %.3f s, ratio %.3f (target <= 1.10)\n", mib,
                ours, md5, ours / md5);
    std::printf("private memory peak: %ld KiB with %d MiB, %ld KiB with 1 MiB, difference %ld KiB (target <= 16384)\n",
                memBig, mib, memSmall, memBig - memSmall);
    return 0;
}
