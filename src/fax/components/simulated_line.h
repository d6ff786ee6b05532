// The simulated fax line: a fax modem without hardware, for trying the program out.
//
// The line is the helper program pellora-simline (installed beside the program, or in its
// libexec folder), started the first time the line is opened and stopped with the program.
// It puts a simulated fax modem on a pseudo-terminal in a private folder (mode 0700) that the
// engine opens like any serial modem; whatever number is dialled, a fax machine answers and
// files what it receives in the far folder, and on request it calls in with a test fax.
// The helper ends with this process (it watches the pipe it is driven through and has the
// kernel signal it when its parent goes), so no modem outlives the program.
#pragma once

#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pellora::fax {

struct SimulatedLineConfig {
    std::string farFolder;             // where the far machine files faxes; empty: ./simulated-line
    int modemClass = 1;                // 1, 2 or 20 (Class 2.0)
    std::vector<std::string> faults;   // modemsim's fault names: "busy:2", "no-answer", "rtn:1"...
    double speed = 1.0;                // the line's pace (1 = real time)
    std::string helper;                // empty: found beside the program

    bool operator==(const SimulatedLineConfig&) const = default;
};

class SimulatedLine {
public:
    // The one line of this process.
    static SimulatedLine& instance();

    SimulatedLine() = default;
    ~SimulatedLine();
    SimulatedLine(const SimulatedLine&) = delete;
    SimulatedLine& operator=(const SimulatedLine&) = delete;

    // Sets what the next start uses. Faults take effect at once on a running line; a new far
    // folder, modem class, pace or helper stops a running line, so that the next open starts
    // it again with them (the caller makes sure the line is not in use then).
    void configure(const SimulatedLineConfig& config);
    SimulatedLineConfig config() const;

    // Starts the helper unless it runs already. 0, or a negative fax error code with `error`
    // saying why in words.
    int start(std::string& error);
    bool running() const;
    // The modem's device path (valid while running).
    std::string device() const;
    // The far folder, absolute.
    std::string farFolder() const;
    // The helper's process id while running, else -1.
    pid_t helperPid() const;

    // The far machine calls in and sends `file` (a PLF fax file or a TIFF). Starts the line
    // when needed. 0, or a negative code with `error` set (the line busy, a file it cannot
    // read).
    int callIn(const std::string& file, std::string& error);

    // Ends the helper and removes its private folder.
    void stop();

    // Where the helper is looked for: beside this program, in ../libexec/pellora, and in the
    // build tree. Empty when it is nowhere.
    static std::string findHelper();

private:
    int startLocked(std::string& error);
    void stopLocked();
    // Sends one request and waits for its answer line; false with `error` on failure.
    bool requestLocked(const std::string& line, std::string& error);
    bool readLineLocked(std::string& line, int timeoutMs);

    mutable std::mutex mutex_;
    SimulatedLineConfig config_;
    pid_t pid_ = -1;
    int toHelper_ = -1;
    int fromHelper_ = -1;
    std::string buffered_;
    std::string privateDir_;
    std::string device_;
};

}  // namespace pellora::fax
