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

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__SSE__)
#include <xmmintrin.h>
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
// gone, so that no second message and no second exit status can appear. The thread that ends the
// run may still fail to allocate on its way out; it then goes on to the allocation message.
std::atomic<bool> ending{false};
thread_local bool ends_the_run = false;

void claim_end_of_run() {
    if (ends_the_run) return;
    if (ending.exchange(true)) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    ends_the_run = true;
}

// Floating-point flags as one mask: the C flags and, on x86, the denormal-operand flag.
constexpr int denormal_flag = 0x10000;
static_assert((FE_ALL_EXCEPT & denormal_flag) == 0);

#if defined(__x86_64__) || defined(__SSE__)
bool denormal_operand_seen() { return (_mm_getcsr() & 0x0002u) != 0; }  // DE of the MXCSR
#else
bool denormal_operand_seen() { return false; }
#endif

int raised_flags() {
    int f = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
    if (denormal_operand_seen()) f |= denormal_flag;
    return f;
}

std::atomic<int> gathered_flags{0};

BreakdownHook breakdown_hook = nullptr;

// Ends the run on a file error. What the other open units hold is flushed first (their own errors
// are not reported: the first failure is the one named), so that a full structure file does not
// cost the log its lines; the failed stream is left alone. Called with the registry lock held.
[[noreturn]] void file_failure_because(const char* what, const std::string& name, const char* reason,
                                       std::FILE* failed = nullptr) {
    claim_end_of_run();
    for (auto& [unit, u] : registry())
        if (u.fp != failed && u.fp != stdout) std::fflush(u.fp);
    std::fflush(stdout);
    std::fprintf(stderr, "Error: %s file '%s': %s\n", what, name.c_str(), reason);
    std::fflush(stderr);
    std::_Exit(exit_refused);
}

[[noreturn]] void file_failure(const char* what, const std::string& name, int err, std::FILE* failed = nullptr) {
    file_failure_because(what, name, std::strerror(err), failed);
}

// What an output file may be: a regular file, or a character device (/dev/null to discard the
// text, a terminal). A FIFO would hold the run until something reads it, and a socket or a block
// device is no place for a text file.
const char* unfit_output_kind(mode_t mode) {
    if (S_ISREG(mode) || S_ISCHR(mode)) return nullptr;
    if (S_ISFIFO(mode)) return "not a regular file (a FIFO)";
    if (S_ISSOCK(mode)) return "not a regular file (a socket)";
    if (S_ISBLK(mode)) return "not a regular file (a block device)";
    return nullptr;  // a folder: opening it for writing fails with the system's reason
}

// Opens path for writing, created when missing (with O_TRUNC in `flags`, emptied), without ever
// waiting: a FIFO without a reader is refused, and with files_only every FIFO, socket and block
// device. Ends the run on failure (status 2). Called with the registry lock held.
int open_output_descriptor(const std::string& path, int flags, bool files_only) {
    errno = 0;
    const int fd = open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    struct stat st {};
    if (fd < 0) {
        const int err = errno != 0 ? errno : EIO;
        // A FIFO without a reader (or a socket) answers a non-blocking open with ENXIO.
        if (err == ENXIO && stat(path.c_str(), &st) == 0 && unfit_output_kind(st.st_mode) != nullptr)
            file_failure_because("cannot open", path, unfit_output_kind(st.st_mode));
        file_failure("cannot open", path, err);
    }
    if (files_only && fstat(fd, &st) == 0 && unfit_output_kind(st.st_mode) != nullptr) {
        close(fd);
        file_failure_because("cannot open", path, unfit_output_kind(st.st_mode));
    }
    const int fl = fcntl(fd, F_GETFL);
    if (fl != -1) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

// A stream on a descriptor of open_output_descriptor.
std::FILE* output_stream(int fd, const std::string& path) {
    errno = 0;
    std::FILE* fp = fdopen(fd, "w");
    if (fp == nullptr) {
        const int err = errno != 0 ? errno : EIO;
        close(fd);
        file_failure("cannot open", path, err);
    }
    return fp;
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
        u.fp = output_stream(open_output_descriptor(u.name, O_TRUNC, true), u.name);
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
    if (n != rec.size() || std::ferror(u.fp))
        file_failure("cannot write to", u.name, errno != 0 ? errno : EIO, u.fp);
    // Progress lines and notices on standard output are seen as they happen, also through a pipe.
    if (u.fp == stdout && std::fflush(stdout) != 0) file_failure("cannot write to", u.name, errno != 0 ? errno : EIO);
}

// Reconnecting a unit closes the file it was connected to. Called with the registry lock held.
void disconnect_locked(int unit) {
    auto& units = registry();
    auto it = units.find(unit);
    if (it == units.end()) return;
    Unit old = it->second;
    units.erase(it);
    if (old.fp != stdout) {
        errno = 0;
        if (std::fclose(old.fp) != 0) file_failure("cannot close", old.name, errno != 0 ? errno : EIO);
    }
}

}  // namespace

void open_unit(int unit, const std::string& path, bool files_only) {
    std::lock_guard<std::mutex> lock(registry_mutex());
    disconnect_locked(unit);
    registry()[unit] = Unit{output_stream(open_output_descriptor(path, O_TRUNC, files_only), path), path};
}

bool open_unit_exclusive(int unit, const std::string& path) {
    std::lock_guard<std::mutex> lock(registry_mutex());
    disconnect_locked(unit);
    // Opened without O_TRUNC: a file that another process holds must stay as it is.
    const int fd = open_output_descriptor(path, 0, true);
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) {
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            if (err == EWOULDBLOCK) {
                close(fd);
                return false;
            }
            // A file system without advisory locks: the file is written unprotected, as before.
        } else {
            // The lock belongs to the open file, which a second descriptor keeps open until the
            // process ends: closing the unit does not release it before the other files are closed.
            fcntl(fd, F_DUPFD_CLOEXEC, 3);
        }
        // Emptied only when it holds something: on ext4, truncating even an empty file marks it for
        // an immediate write-back when it is closed (the safeguard for files replaced by truncation),
        // about a millisecond per run.
        errno = 0;
        if (st.st_size != 0 && ftruncate(fd, 0) != 0) {
            const int err = errno != 0 ? errno : EIO;
            close(fd);
            file_failure("cannot open", path, err);
        }
    }
    registry()[unit] = Unit{output_stream(fd, path), path};
    return true;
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

void set_breakdown_hook(BreakdownHook hook) { breakdown_hook = hook; }

void gather_thread_flags() {
    const int f = raised_flags();
    if ((f & ~gathered_flags.load(std::memory_order_relaxed)) != 0)
        gathered_flags.fetch_or(f, std::memory_order_relaxed);
}

[[noreturn]] void stop_run(std::string_view record, int status) {
    // The flags at the moment of the stop, before any output is made.
    const int raised = raised_flags() | gathered_flags.load(std::memory_order_relaxed);

    claim_end_of_run();

    std::string rec(record);
    rec.push_back('\n');
    std::fwrite(rec.data(), 1, rec.size(), stdout);
    std::fflush(stdout);

    // Every open unit is flushed and checked. A thread that failed a write and waits for the end
    // may hold the registry; after a while the units are then flushed without it.
    std::string failed_name;
    int failed_err = 0;
    bool files_open = true;
    std::unique_lock<std::mutex> lock(registry_mutex(), std::defer_lock);
    for (int tries = 0; tries < 2000 && !lock.try_lock(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (lock.owns_lock()) {
        files_open = false;
        for (auto& [unit, u] : registry()) {
            if (u.fp == stdout) continue;
            files_open = true;
            errno = 0;
            if ((std::fflush(u.fp) != 0 || std::ferror(u.fp)) && failed_err == 0) {
                failed_err = errno != 0 ? errno : EIO;
                failed_name = u.name;
            }
        }
    } else {
        std::fflush(nullptr);
    }

    // A run refused before it opened its files has not started: it prints only its refusal (the
    // flags a conversion of its arguments raised, such as the underflow of "1e-400", are no part of
    // a computation).
    const bool refused_before_start = status == exit_refused && !files_open;
    if (raised != 0 && !refused_before_start) {
        std::string note = "Note: The following floating-point exceptions are signalling:";
        if (raised & FE_INVALID) note += " IEEE_INVALID_FLAG";
        if (raised & FE_DIVBYZERO) note += " IEEE_DIVIDE_BY_ZERO";
        if (raised & FE_OVERFLOW) note += " IEEE_OVERFLOW_FLAG";
        if (raised & FE_UNDERFLOW) note += " IEEE_UNDERFLOW_FLAG";
        if (raised & denormal_flag) note += " IEEE_DENORMAL";
        note.push_back('\n');
        std::fwrite(note.data(), 1, note.size(), stderr);
    }
    if (failed_err != 0) {
        std::fprintf(stderr, "Error: cannot write to file '%s': %s\n", failed_name.c_str(), std::strerror(failed_err));
        status = exit_refused;
    }
    if (status == exit_breakdown && breakdown_hook != nullptr) {
        const std::string failed = breakdown_hook(record);
        if (!failed.empty()) {
            std::fprintf(stderr, "%s\n", failed.c_str());
            status = exit_refused;
        }
    }
    std::fflush(stderr);
    std::_Exit(status);
}

[[noreturn]] void allocation_failure(const char* where, unsigned long bytes, int err) {
    claim_end_of_run();
    std::fflush(nullptr);
    if (where != nullptr && where[0] != '\0')
        std::fprintf(stderr, "%s: Error allocating %lu bytes\nOperating system error: %s\n", where, bytes,
                     std::strerror(err));
    else
        std::fprintf(stderr, "Error allocating %lu bytes\nOperating system error: %s\n", bytes, std::strerror(err));
    std::fflush(stderr);
    std::_Exit(exit_allocation);
}

void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is fd itself, since the ones below it are open by now.
        const int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (got != fd) std::_Exit(exit_refused);
    }
}

}  // namespace ftn
