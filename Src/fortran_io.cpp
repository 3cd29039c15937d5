// Output units and the end of the run. A unit is a C stream; unit 6 is standard output. Any
// output file that cannot be created or written ends the run at once with exit status 2.
#include "fortran_io.hpp"

#include <atomic>
#include <cerrno>
#include <cfenv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#if defined(__x86_64__) || defined(__SSE__)
#include <xmmintrin.h>
#define FTN_HAVE_MXCSR 1
#endif

namespace ftn {

namespace {

struct Unit {
    std::FILE* fp = nullptr;
    std::string name;
};

std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}

std::map<int, Unit>& registry() {
    static std::map<int, Unit> units;
    return units;
}

constexpr int stdout_unit = 6;

// Only the first thread that ends the run acts; any later one waits here until the process is
// gone, so that no second message and no second exit status can appear.
std::atomic<bool> ending{false};

void claim_end_of_run() {
    if (ending.exchange(true)) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

[[noreturn]] void file_failure(const char* what, const std::string& name, int err) {
    claim_end_of_run();
    std::fflush(stdout);
    std::fprintf(stderr, "Error: %s file '%s': %s\n", what, name.c_str(), std::strerror(err));
    std::fflush(stderr);
    std::_Exit(2);
}

// The stream of a unit; a unit that was never opened is connected to "fort.<unit>", as a
// Fortran runtime does. Called with the registry lock held.
Unit& unit_locked(int unit) {
    auto& units = registry();
    auto it = units.find(unit);
    if (it != units.end()) return it->second;
    Unit u;
    if (unit == stdout_unit) {
        u.fp = stdout;
        u.name = "(standard output)";
    } else {
        u.name = "fort." + std::to_string(unit);
        errno = 0;
        u.fp = std::fopen(u.name.c_str(), "w");
        if (u.fp == nullptr) file_failure("cannot open", u.name, errno);
    }
    return units.emplace(unit, u).first->second;
}

void put_line(Unit& u, std::string_view line) {
    std::string rec;
    rec.reserve(line.size() + 1);
    rec.append(line);
    rec.push_back('\n');
    errno = 0;
    const std::size_t n = std::fwrite(rec.data(), 1, rec.size(), u.fp);
    if (n != rec.size() || std::ferror(u.fp)) file_failure("cannot write to", u.name, errno != 0 ? errno : EIO);
    // Progress lines and notices on standard output are seen as they happen, also through a pipe.
    if (u.fp == stdout && std::fflush(stdout) != 0) file_failure("cannot write to", u.name, errno != 0 ? errno : EIO);
}

}  // namespace

void open_unit(int unit, const std::string& path) {
    std::lock_guard<std::mutex> lock(registry_mutex());
    auto& units = registry();
    auto it = units.find(unit);
    if (it != units.end()) {
        // Reconnecting a unit closes the file it was connected to.
        Unit old = it->second;
        units.erase(it);
        if (old.fp != stdout) {
            errno = 0;
            if (std::fclose(old.fp) != 0) file_failure("cannot close", old.name, errno != 0 ? errno : EIO);
        }
    }
    errno = 0;
    std::FILE* fp = std::fopen(path.c_str(), "w");
    if (fp == nullptr) file_failure("cannot open", path, errno != 0 ? errno : EIO);
    units[unit] = Unit{fp, path};
}

void close_unit(int unit) {
    std::lock_guard<std::mutex> lock(registry_mutex());
    auto& units = registry();
    auto it = units.find(unit);
    if (it == units.end()) return;  // closing an unconnected unit does nothing
    Unit u = it->second;
    units.erase(it);
    errno = 0;
    if (u.fp == stdout) {
        if (std::fflush(stdout) != 0) file_failure("cannot write to", u.name, errno != 0 ? errno : EIO);
        return;
    }
    if (std::fflush(u.fp) != 0 || std::ferror(u.fp)) {
        const int err = errno != 0 ? errno : EIO;
        std::fclose(u.fp);
        file_failure("cannot write to", u.name, err);
    }
    errno = 0;
    if (std::fclose(u.fp) != 0) file_failure("cannot close", u.name, errno != 0 ? errno : EIO);
}

void write_line(int unit, std::string_view line) {
    std::lock_guard<std::mutex> lock(registry_mutex());
    put_line(unit_locked(unit), line);
}

void notice(std::string_view record) { write_line(stdout_unit, record); }

[[noreturn]] void stop_run(std::string_view record) {
    // The flags of the calling thread at the moment of the stop, before any output is made.
    const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
    bool denormal = false;
#ifdef FTN_HAVE_MXCSR
    denormal = (_mm_getcsr() & 0x0002u) != 0;  // DE: an operand was denormal
#endif

    claim_end_of_run();

    std::string rec(record);
    rec.push_back('\n');
    std::fwrite(rec.data(), 1, rec.size(), stdout);
    std::fflush(nullptr);

    if (raised != 0 || denormal) {
        std::string note = "Note: The following floating-point exceptions are signalling:";
        if (raised & FE_INVALID) note += " IEEE_INVALID_FLAG";
        if (raised & FE_DIVBYZERO) note += " IEEE_DIVIDE_BY_ZERO";
        if (raised & FE_OVERFLOW) note += " IEEE_OVERFLOW_FLAG";
        if (raised & FE_UNDERFLOW) note += " IEEE_UNDERFLOW_FLAG";
        if (denormal) note += " IEEE_DENORMAL";
        note.push_back('\n');
        std::fwrite(note.data(), 1, note.size(), stderr);
        std::fflush(stderr);
    }
    std::_Exit(0);
}

}  // namespace ftn
