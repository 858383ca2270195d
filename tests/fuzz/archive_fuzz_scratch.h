// The scratch folder of the archive fuzz targets. Every run works three
// levels down (root/l1/l2/l3), so that an entry that escapes its folder by a
// few levels lands somewhere this file can see, and aborts the run.
#pragma once

#include "platform/host/host_file_system.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace onesetup::fuzz {

class ArchiveScratch {
public:
    ArchiveScratch() {
        char pattern[] = "/tmp/onesetup-fuzz-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        root_ = pattern;
        work_ = root_ + "/l1/l2/l3";
        std::filesystem::create_directories(work_);
    }
    ~ArchiveScratch() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::string linux(const std::string& name) const { return work_ + "/" + name; }
    Text path(const std::string& name) const { return installerPathOf(linux(name)); }

    void write(const std::string& name, const uint8_t* data, size_t size) const {
        std::ofstream(linux(name), std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    // Aborts unless everything below the root lies inside l1/l2/l3/<one of
    // the allowed names>, then empties those for the next input.
    void checkAndClear(std::initializer_list<const char*> allowed) const {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root_, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) std::abort();
            const std::string p = it->path().string();
            if (p == root_ + "/l1" || p == root_ + "/l1/l2" || p == work_) continue;
            bool inside = false;
            for (const char* name : allowed) {
                const std::string top = linux(name);
                inside = inside || p == top || p.rfind(top + "/", 0) == 0;
            }
            if (!inside) {
                std::fprintf(stderr, "written outside the scratch folders: %s\n", p.c_str());
                std::abort();
            }
        }
        for (const char* name : allowed) {
            for (auto it = fs::recursive_directory_iterator(linux(name), ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
            fs::remove_all(linux(name), ec);
        }
    }

    // Makes a folder of the scratch the current folder until the end of
    // the scope: libFuzzer reads its corpus and writes its crash files
    // relative to the folder it started in.
    class CurrentFolder {
    public:
        CurrentFolder(const ArchiveScratch& s, const std::string& name) {
            char buf[4096];
            if (::getcwd(buf, sizeof buf) == nullptr) std::abort();
            saved_ = buf;
            std::filesystem::create_directories(s.linux(name));
            if (::chdir(s.linux(name).c_str()) != 0) std::abort();
        }
        ~CurrentFolder() {
            if (::chdir(saved_.c_str()) != 0) std::abort();
        }

    private:
        std::string saved_;
    };

private:
    std::string root_;
    std::string work_;
};

// One scratch folder for the whole fuzzing process.
inline const ArchiveScratch& scratch() {
    static const ArchiveScratch s;
    return s;
}

} // namespace onesetup::fuzz

// Aborts with the failed condition, so a crash file names what broke.
#define check(condition)                                                          \
    do {                                                                          \
        if (!(condition)) {                                                       \
            std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                         \
        }                                                                         \
    } while (0)

