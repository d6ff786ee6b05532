// The platform part of the simulated line: starting the helper process, its pipes and its
// private folder (POSIX).
#include "fax/components/simulated_line.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "fax/image/fax_errors.h"

// posix_spawn passes this environment on to the helper.
extern char** environ;

namespace pellora::fax {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHelperName = "pellora-simline";
// Milliseconds to wait for the helper's ready line at start, and for its answer to each request.
constexpr int kReadyTimeoutMs = 10000;
constexpr int kAnswerTimeoutMs = 10000;

// Empty when /proc/self/exe cannot be read. findHelper then tries only the build-tree place, when
// one is compiled in.
std::string exeFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.parent_path().string();
}

bool executable(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// A folder only this user can enter, for the modem and the helper's work files: in the
// user's runtime folder when there is one, otherwise in the temporary folder.
std::string makePrivateFolder(std::string& error) {
    std::string base;
    // The runtime folder is used only when the variable is set, not empty, and names an existing
    // directory.
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run && fs::is_directory(run)) base = run;
    else base = fs::temp_directory_path().string();
    std::string pattern = (fs::path(base) / "pellora-simline-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern becomes the new folder's path.
    if (!::mkdtemp(pattern.data())) {
        error = "Cannot create a private folder in " + base + ": " + std::strerror(errno);
        return {};
    }
    ::chmod(pattern.c_str(), 0700);
    return pattern;
}

std::string absolute(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    // On failure the path is returned as given.
    return ec ? path : p.lexically_normal().string();
}

}  // namespace

SimulatedLine& SimulatedLine::instance() {
    // Built on first use and destroyed at process exit, when the destructor stops the helper.
    static SimulatedLine line;
    return line;
}

SimulatedLine::~SimulatedLine() {
    std::lock_guard lock(mutex_);
    stopLocked();
}

std::string SimulatedLine::findHelper() {
    const fs::path here = exeFolder();
    std::vector<fs::path> places;
    if (!here.empty()) {
        places.push_back(here / kHelperName);
        places.push_back(here.parent_path() / "libexec" / "pellora" / kHelperName);
    }
#ifdef PELLORA_SIMLINE_BUILD_DIR
    // A program of the build tree that does not lie beside it (plxfax, the tests).
    places.push_back(fs::path(PELLORA_SIMLINE_BUILD_DIR) / kHelperName);
#endif
    for (const auto& p : places)
        if (executable(p)) return p.string();
    return {};
}

void SimulatedLine::configure(const SimulatedLineConfig& config) {
    std::lock_guard lock(mutex_);
    // These four fields reach the helper only as its start arguments, so changing any of them
    // needs a new start.
    const bool restart = config.farFolder != config_.farFolder || config.modemClass != config_.modemClass ||
                         config.speed != config_.speed || config.helper != config_.helper;
    const bool faultsChanged = config.faults != config_.faults;
    config_ = config;
    // A stopped line only keeps the new config, which startLocked reads next time.
    if (pid_ <= 0) return;
    if (restart) {
        // The line is stopped, not started again: the next open or callIn starts it with the new
        // settings.
        stopLocked();
    } else if (faultsChanged) {
        // For example, faults {"busy:2", "no-answer"} send the request "faults busy:2 no-answer".
        std::string line = "faults", error;
        for (const auto& f : config_.faults) line += " " + f;
        if (!requestLocked(line, error)) stopLocked();  // started again, with them, when next used
    }
}

SimulatedLineConfig SimulatedLine::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

int SimulatedLine::start(std::string& error) {
    std::lock_guard lock(mutex_);
    return startLocked(error);
}

bool SimulatedLine::running() const {
    std::lock_guard lock(mutex_);
    return pid_ > 0;
}

std::string SimulatedLine::device() const {
    std::lock_guard lock(mutex_);
    return device_;
}

pid_t SimulatedLine::helperPid() const {
    std::lock_guard lock(mutex_);
    return pid_;
}

std::string SimulatedLine::farFolder() const {
    std::lock_guard lock(mutex_);
    // Uses the same default and resolution as startLocked, so this names the folder the helper is
    // given.
    return absolute(config_.farFolder.empty() ? "simulated-line" : config_.farFolder);
}

int SimulatedLine::callIn(const std::string& file, std::string& error) {
    std::lock_guard lock(mutex_);
    if (int rc = startLocked(error)) return rc;
    if (!requestLocked("call " + absolute(file), error)) return ecGeneralFailure;
    return 0;
}

void SimulatedLine::stop() {
    std::lock_guard lock(mutex_);
    stopLocked();
}

int SimulatedLine::startLocked(std::string& error) {
    if (pid_ > 0) {
        // Still there? (It may have been killed from outside.)
        int status = 0;
        // WNOHANG returns 0 while the child still runs. Any other result means it has gone, and
        // its old pipes and folder are released before a fresh start.
        if (::waitpid(pid_, &status, WNOHANG) == 0) return 0;
        pid_ = -1;
        // With pid_ already -1, stopLocked skips quitting and waiting and only closes the pipes
        // and removes the folder.
        stopLocked();
    }
    const std::string helper = config_.helper.empty() ? findHelper() : config_.helper;
    if (helper.empty()) {
        error = std::string("The simulated line's program ") + kHelperName +
                " was not found beside the program or in its libexec folder";
        return ecGeneralFailure;
    }
    const std::string far = absolute(config_.farFolder.empty() ? "simulated-line" : config_.farFolder);
    std::error_code ec;
    // An error here matters only when the folder then does not exist, so an existing folder
    // passes.
    fs::create_directories(far, ec);
    if (!fs::is_directory(far)) {
        error = "Cannot create the simulated line's folder " + far + (ec ? ": " + ec.message() : "");
        return ecGeneralFailure;
    }
    // Each start gets a new private folder, which stopLocked removes.
    privateDir_ = makePrivateFolder(error);
    if (privateDir_.empty()) return ecGeneralFailure;

    int in[2], out[2];
    // O_CLOEXEC keeps this process's pipe ends out of other programs it starts. The helper still
    // gets its ends on 0 and 1, because dup2 copies do not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0) {
        error = std::string("Cannot start the simulated line: ") + std::strerror(errno);
        // Removes the private folder made above.
        stopLocked();
        return ecGeneralFailure;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error = std::string("Cannot start the simulated line: ") + std::strerror(errno);
        ::close(in[0]);
        ::close(in[1]);
        stopLocked();
        return ecGeneralFailure;
    }
    // Class 20 is passed as "2.0" and other classes as their number, so 1 gives "1".
    std::vector<std::string> args = {helper, "--dir", privateDir_, "--far-dir", far, "--class",
                                     config_.modemClass == 20 ? "2.0" : std::to_string(config_.modemClass)};
    if (config_.speed != 1.0) {
        args.push_back("--speed");
        // std::to_string prints six decimals, so a pace of 2.5 is passed as "2.500000".
        args.push_back(std::to_string(config_.speed));
    }
    for (const auto& f : config_.faults) {
        args.push_back("--fault");
        args.push_back(f);
    }
    std::vector<char*> argv;
    // argv points into the strings of args, which must stay alive until posix_spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = (fs::path(privateDir_) / "simline.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The helper's standard error goes to simline.log in the private folder, emptied at each
    // start.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends are closed above. Reading fromHelper_ then meets end of file once the
    // helper has gone, and writing toHelper_ fails. These ends are stored even when the spawn
    // failed, so stopLocked closes them.
    toHelper_ = in[1];
    fromHelper_ = out[0];
    buffered_.clear();
    if (rc != 0) {
        error = "Cannot start " + helper + ": " + std::strerror(rc);
        stopLocked();
        return ecGeneralFailure;
    }
    pid_ = pid;
    std::string line;
    // The first line must begin with "ready " and carry the modem's device path: "ready X" gives
    // device_ "X". No line, or any other line, fails the start.
    if (!readLineLocked(line, kReadyTimeoutMs) || line.rfind("ready ", 0) != 0) {
        std::error_code ignored;
        std::string why = line;
        // Without an answer line, the first line of the helper's log is the reason, with its line
        // ending removed.
        if (why.empty()) {
            // Its own words are in its log.
            FILE* f = std::fopen(log.c_str(), "r");
            if (f) {
                char buf[512];
                if (std::fgets(buf, sizeof buf, f)) why = buf;
                std::fclose(f);
            }
            while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
        }
        error = "The simulated line did not start" + (why.empty() ? std::string() : ": " + why);
        stopLocked();
        return ecGeneralFailure;
    }
    // 6 is the length of "ready ".
    device_ = line.substr(6);
    return 0;
}

bool SimulatedLine::readLineLocked(std::string& line, int timeoutMs) {
    // One deadline covers the whole line, so several partial reads together still wait at most
    // timeoutMs.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // A line already buffered is returned without reading. Bytes after its newline stay
        // buffered for the next call.
        if (auto eol = buffered_.find('\n'); eol != std::string::npos) {
            line = buffered_.substr(0, eol);
            buffered_.erase(0, eol + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || fromHelper_ < 0) return false;
        pollfd p{fromHelper_, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        // An interrupted poll is retried with the time left.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        char buf[512];
        const ssize_t got = ::read(fromHelper_, buf, sizeof buf);
        // End of file or a read error means the helper has gone.
        if (got <= 0) return false;
        buffered_.append(buf, static_cast<std::size_t>(got));
    }
}

bool SimulatedLine::requestLocked(const std::string& request, std::string& error) {
    if (toHelper_ < 0) {
        error = "The simulated line is not running";
        return false;
    }
    const std::string line = request + "\n";
    // The helper may have gone: a closed pipe must fail the write, not end this program.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    // A short write counts as a failure, just like an error.
    const bool written = ::write(toHelper_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::sigaction(SIGPIPE, &previous, nullptr);
    std::string answer;
    if (!written || !readLineLocked(answer, kAnswerTimeoutMs)) {
        error = "The simulated line does not answer";
        return false;
    }
    if (answer == "ok") return true;
    // "error busy" becomes "Busy". Any other answer that is not "ok" is returned as sent, with its
    // first letter capitalized.
    error = answer.rfind("error ", 0) == 0 ? answer.substr(6) : answer;
    if (!error.empty()) error[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(error[0])));
    return false;
}

void SimulatedLine::stopLocked() {
    // The helper is asked to quit and given 100 × 50 ms = 5 s. Then SIGTERM gives it 40 × 50 ms =
    // 2 s more, and SIGKILL ends it with a blocking wait, so the child is reaped before the fields
    // are cleared.
    if (pid_ > 0) {
        std::string ignored;
        if (toHelper_ >= 0) {
            const std::string quit = "quit\n";
            struct sigaction ignore {}, previous {};
            ignore.sa_handler = SIG_IGN;
            ::sigaction(SIGPIPE, &ignore, &previous);
            [[maybe_unused]] ssize_t w = ::write(toHelper_, quit.data(), quit.size());
            ::sigaction(SIGPIPE, &previous, nullptr);
        }
        // It files a fax just taken before it goes: a few seconds at most.
        int status = 0;
        bool gone = false;
        for (int i = 0; i < 100 && !gone; ++i) {
            // waitpid returns nonzero both when the child was reaped and on error; either one ends
            // the wait.
            gone = ::waitpid(pid_, &status, WNOHANG) != 0;
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!gone) {
            ::kill(pid_, SIGTERM);
            for (int i = 0; i < 40 && !gone; ++i) {
                gone = ::waitpid(pid_, &status, WNOHANG) != 0;
                if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (!gone) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    // The reset below runs even when no helper ran, so a start that failed halfway also releases
    // its pipes and folder this way.
    pid_ = -1;
    if (toHelper_ >= 0) ::close(toHelper_);
    if (fromHelper_ >= 0) ::close(fromHelper_);
    toHelper_ = fromHelper_ = -1;
    buffered_.clear();
    device_.clear();
    if (!privateDir_.empty()) {
        std::error_code ec;
        // Removes the modem's folder together with the log; errors are ignored.
        fs::remove_all(privateDir_, ec);
        privateDir_.clear();
    }
}

}  // namespace pellora::fax
