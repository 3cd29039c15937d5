// Running a built executable the way a user does: in a fresh temporary directory, with its
// standard output, standard error, exit status and the files it leaves behind captured.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

namespace e2e {

struct RunOptions {
    std::map<std::string, std::string> preset_files;  // files to place in the run directory first
    std::vector<std::string> preset_dirs;             // directories to place there first
    std::map<std::string, std::string> preset_links;  // symbolic links to place there first: name -> target
    std::vector<std::string> preset_fifos;            // named pipes (FIFOs) to place there first
    unsigned time_limit = 0;                          // seconds until SIGALRM ends the program; 0: none
    bool close_stdout = false;                        // start the program with descriptor 1 closed
    unsigned long long address_space_limit = 0;       // bytes; 0 leaves the limit alone
    unsigned long long file_size_limit = 0;           // bytes; 0 leaves the limit alone
    // Files of the run directory (placed there first) held under an exclusive advisory lock while
    // the program runs, as a live run of the same name holds them.
    std::vector<std::string> locked_files;
    // Environment added for the child. Idle OpenMP threads sleep instead of spinning, which keeps
    // runs fast on a machine with fewer cores than threads; results do not depend on it.
    std::map<std::string, std::string> env{{"OMP_WAIT_POLICY", "passive"}};
};

struct RunResult {
    bool exited = false;  // ended through exit, not by a signal
    int status = -1;      // exit status when exited
    int signal = 0;       // terminating signal otherwise
    std::string out;
    std::string err;
    std::map<std::string, std::string> files;  // regular files in the run directory afterwards
    std::vector<std::string> dirs;             // directories in the run directory afterwards
    std::vector<std::string> links;            // symbolic links in the run directory afterwards
    std::vector<std::string> fifos;            // named pipes in the run directory afterwards
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs exe with args (argv[0] is the executable path) in a new directory that is removed again.
inline RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                             const RunOptions& opt = {}) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "shf_e2e_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return {};
    const fs::path base(pattern);
    const fs::path run_dir = base / "run";
    fs::create_directory(run_dir);
    for (const auto& [name, text] : opt.preset_files) std::ofstream(run_dir / name, std::ios::binary) << text;
    for (const auto& name : opt.preset_dirs) fs::create_directory(run_dir / name);
    for (const auto& [name, target] : opt.preset_links) fs::create_symlink(target, run_dir / name);
    for (const auto& name : opt.preset_fifos) mkfifo((run_dir / name).c_str(), 0644);
    const std::string out_path = (base / "stdout").string();
    const std::string err_path = (base / "stderr").string();

    std::vector<std::string> argv_text{exe};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string run_dir_text = run_dir.string();
    std::vector<int> lock_fds;
    for (const auto& name : opt.locked_files) {
        const int fd = open((run_dir / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) lock_fds.push_back(fd);
    }

    const pid_t pid = fork();
    if (pid == 0) {
        const int fo = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int fe = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fo < 0 || fe < 0 || dup2(fo, 1) < 0 || dup2(fe, 2) < 0 || chdir(run_dir_text.c_str()) != 0) _exit(126);
        if (opt.close_stdout) close(1);
        for (const auto& [name, value] : opt.env) setenv(name.c_str(), value.c_str(), 1);
        if (opt.address_space_limit != 0) {
            const rlimit lim{opt.address_space_limit, opt.address_space_limit};
            setrlimit(RLIMIT_AS, &lim);
        }
        if (opt.file_size_limit != 0) {
            const rlimit lim{opt.file_size_limit, opt.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        if (opt.time_limit != 0) alarm(opt.time_limit);  // kept across exec
        execv(argv[0], argv.data());
        _exit(127);
    }

    RunResult r;
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid) {
        r.exited = WIFEXITED(wstatus);
        if (r.exited) r.status = WEXITSTATUS(wstatus);
        if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
    }
    for (const int fd : lock_fds) close(fd);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    for (const auto& entry : fs::directory_iterator(run_dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_symlink())
            r.links.push_back(name);  // not followed: a link to /dev/full reads without end
        else if (entry.is_fifo())
            r.fifos.push_back(name);  // not read: that would wait for a writer
        else if (entry.is_directory())
            r.dirs.push_back(name);
        else
            r.files[name] = read_file(entry.path());
    }
    std::error_code ignored;
    fs::remove_all(base, ignored);
    return r;
}

// The lines of a text, without their new-line characters (a last line without one counts too).
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

inline std::string pad_to(const std::string& s, std::size_t w) {
    return s.size() >= w ? s : s + std::string(w - s.size(), ' ');
}

// The files of a run as they must agree between paths, thread counts and repeated runs: the
// structure file and the log byte for byte, the results file (<stem>.json) without its fields that
// measure the machine rather than the calculation (run.wall_time, run.threads).
inline std::map<std::string, std::string> comparable_files(const std::map<std::string, std::string>& files) {
    std::map<std::string, std::string> out = files;
    for (auto& [name, text] : out) {
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
        nlohmann::ordered_json j = nlohmann::ordered_json::parse(text, nullptr, false);
        if (j.is_discarded() || !j.contains("run")) continue;
        j["run"].erase("wall_time");
        j["run"].erase("threads");
        text = j.dump(1);
    }
    return out;
}

inline bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace e2e
