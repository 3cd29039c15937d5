// A temporary folder for the files a test program writes, shared with the children it starts
// (death-test children run the program again and find the folder through the environment). The
// process that made the folder removes it, with everything in it, when it exits.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace scratch {

inline const std::string& dir() {
    static const std::string made = [] {
        if (const char* inherited = std::getenv("SHF_TEST_SCRATCH"); inherited != nullptr && *inherited != '\0')
            return std::string(inherited);
        std::string pattern = (std::filesystem::temp_directory_path() / "shf_test_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        setenv("SHF_TEST_SCRATCH", pattern.c_str(), 1);
        static const pid_t owner = getpid();
        static const std::string owned = pattern;
        std::atexit([] {
            if (getpid() != owner) return;  // a forked child leaves the folder to its parent
            std::error_code ignored;
            std::filesystem::remove_all(owned, ignored);
        });
        return pattern;
    }();
    return made;
}

// A path in the folder.
inline std::string path(const std::string& leaf) { return dir() + "/" + leaf; }

}  // namespace scratch
