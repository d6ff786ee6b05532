// pellora-simline: the simulated fax line behind Pellora's "Simulated fax line (no modem)".
//
//   pellora-simline --dir PRIVATE --far-dir FOLDER [--class 1|2|2.0] [--speed N]
//                   [--fault FAULT]... [--log]
//
// A fax modem (the simulated modem rig: SpanDSP's T.31 modem, or a Class 2 / 2.0 modem over a
// SpanDSP fax terminal) on a pseudo-terminal, PRIVATE/modem, serving call after call: any
// number dialled reaches a fax machine that answers and files each fax it receives in FOLDER
// (a multi-page TIFF and a PNG of each page). PRIVATE must be the caller's own folder, mode
// 0700: the modem is for its user alone.
//
// Standard input carries the requests of the program that started it, one a line, each
// answered on standard output by "ok" or "error TEXT":
//   call FILE       the far machine calls in and sends FILE (a TIFF, or a PLF fax file)
//   faults [F...]   the faults of the calls from now on (none when empty)
//   quit            end (also at the end of standard input, or when the parent goes)
// Once the modem is there the helper writes "ready PATH". A run's story goes to standard error.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fax/engine/clock.h"
#include "tools/modemsim/pty_link.h"
#include "tools/modemsim/rig.h"
#include "tools/simline/far_files.h"

namespace fs = std::filesystem;
using namespace pellora;
using modemsim::CallRecord;
using modemsim::Fault;

namespace {

std::atomic<bool> gStop{false};
extern "C" void onSignal(int) { gStop.store(true); }

int usage(const char* why) {
    std::fprintf(stderr,
                 "pellora-simline: %s\n"
                 "usage: pellora-simline --dir PRIVATE --far-dir FOLDER [--class 1|2|2.0] [--speed N]\n"
                 "       [--fault FAULT]... [--log]\n"
                 "faults: busy[:N] no-answer rtn[:PAGE] carrier-lost[:PAGE] and the other faults of modemsim\n",
                 why);
    return 2;
}

void say(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void note(const std::string& line) {
    std::fprintf(stderr, "pellora-simline: %s\n", line.c_str());
    std::fflush(stderr);
}

// The private folder must be ours and closed to everybody else: the modem in it and what
// passes through it are the user's faxes.
bool privateFolderOk(const std::string& dir, std::string& why) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        why = dir + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) why = dir + " is not a folder";
    else if (st.st_uid != ::getuid()) why = dir + " belongs to another user";
    else if ((st.st_mode & 077) != 0) why = dir + " is open to other users (it must be mode 0700)";
    return why.empty();
}

bool parseFaults(std::istringstream& words, std::vector<Fault>& faults, std::string& bad) {
    std::string w;
    while (words >> w) {
        Fault f;
        if (!modemsim::parseFault(w, f)) {
            bad = w;
            return false;
        }
        faults.push_back(f);
    }
    return true;
}

// Calls the rig ended, handed from its thread to the main loop, which files the faxes.
struct Ended {
    std::mutex mutex;
    std::deque<CallRecord> calls;
};

}  // namespace

int main(int argc, char** argv) {
    // No orphan: when the program that started us goes, so do we (standard input ends too).
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) return 1;

    std::string dir, farDir;
    modemsim::RigOptions options;
    double speed = 1.0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--log") {
            options.log = true;
            continue;
        }
        if (i + 1 >= argc) return usage(("missing value after " + a).c_str());
        const std::string v = argv[++i];
        if (a == "--dir") {
            dir = v;
        } else if (a == "--far-dir") {
            farDir = v;
        } else if (a == "--class") {
            if (v == "1") options.modemClass = 1;
            else if (v == "2") options.modemClass = 2;
            else if (v == "2.0") options.modemClass = 20;
            else return usage("--class wants 1, 2 or 2.0");
        } else if (a == "--speed") {
            speed = std::atof(v.c_str());
            if (speed < 0.5 || speed > 5) return usage("--speed wants a factor from 0.5 to 5");
        } else if (a == "--fault") {
            Fault f;
            if (!modemsim::parseFault(v, f)) return usage(("unknown fault: " + v).c_str());
            options.faults.push_back(f);
        } else {
            return usage(("unknown option " + a).c_str());
        }
    }
    if (dir.empty() || farDir.empty()) return usage("--dir and --far-dir are required");
    std::string why;
    if (!privateFolderOk(dir, why)) {
        note(why);
        return 1;
    }

    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    const std::string modemPath = (fs::path(dir) / "modem").string();
    auto link = std::make_shared<modemsim::PtyLink>(modemPath);
    if (!link->ok()) {
        note(link->error());
        return 1;
    }
    // A pseudo-terminal is writable by the tty group as it comes; this one is the user's alone.
    ::chmod(link->slavePath().c_str(), 0600);

    auto ended = std::make_shared<Ended>();
    options.far = modemsim::FarEnd::Receive;
    options.tiff = (fs::path(dir) / "received.tif").string();
    options.serveCalls = true;
    options.rings = 8;
    const std::string receivedTiff = options.tiff;
    const std::string pending = (fs::path(dir) / "pending").string();
    int pendingCount = 0;
    // On the rig's thread, between calls: the next call writes the same file again, so the
    // fax is moved aside here and filed (pictures and all) on the main thread.
    options.onCallEnded = [ended, receivedTiff, pending, &pendingCount](const CallRecord& call) {
        CallRecord kept = call;
        if (call.far == modemsim::FarEnd::Receive && fs::exists(receivedTiff)) {
            kept.tiff = pending + std::to_string(++pendingCount) + ".tif";
            std::error_code ec;
            fs::rename(receivedTiff, kept.tiff, ec);
            if (ec) kept.tiff.clear();
        }
        std::lock_guard lock(ended->mutex);
        ended->calls.push_back(std::move(kept));
    };

    modemsim::ModemRig rig(fax::RealClock::instance(), options, speed);
    rig.setDteLink(0, link);
    rig.start();
    say("ready " + modemPath);
    note("the simulated line is on " + modemPath + " (" + link->slavePath() + "); faxes go to " + farDir);

    auto fileEndedCalls = [&] {
        std::deque<CallRecord> calls;
        {
            std::lock_guard lock(ended->mutex);
            calls.swap(ended->calls);
        }
        for (const CallRecord& call : calls) {
            const bool received = call.far == modemsim::FarEnd::Receive;
            note(std::string(received ? "call to the far machine" : "call from the far machine") + ": " +
                 (call.connected ? std::to_string(call.pages) + " page(s), " +
                                       (call.result.empty() ? std::string("ended") : call.result)
                                 : call.result.empty() ? std::string("not connected") : call.result));
            if (!received || call.tiff.empty()) continue;
            if (call.pages <= 0) {
                std::error_code ec;
                fs::remove(call.tiff, ec);
                continue;
            }
            std::string error;
            const std::string filed = simline::fileReceivedFax(call.tiff, farDir, error);
            if (!error.empty()) note(error);
            if (!filed.empty()) note("filed " + filed);
        }
    };

    std::string input;
    int callFiles = 0;
    bool quit = false;
    while (!quit && !gStop.load()) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int n = ::poll(&p, 1, 100);
        fileEndedCalls();
        if (n <= 0) continue;
        char buf[1024];
        const ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
        if (got <= 0) break;  // the program that started us is gone
        input.append(buf, static_cast<std::size_t>(got));
        // A request is one short line; anything longer is not one of ours.
        if (input.size() > 65536 && input.find('\n') == std::string::npos) {
            input.clear();
            say("error request too long");
        }
        std::size_t eol;
        while ((eol = input.find('\n')) != std::string::npos) {
            const std::string line = input.substr(0, eol);
            input.erase(0, eol + 1);
            std::istringstream words(line);
            std::string verb;
            words >> verb;
            if (verb == "quit") {
                say("ok");
                quit = true;
                break;
            }
            if (verb == "faults") {
                std::vector<Fault> faults;
                std::string bad;
                if (!parseFaults(words, faults, bad)) {
                    say("error unknown fault: " + bad);
                    continue;
                }
                rig.setFaults(std::move(faults));
                say("ok");
            } else if (verb == "call") {
                std::string file;
                std::getline(words >> std::ws, file);
                std::string error;
                const std::string work = (fs::path(dir) / ("send" + std::to_string(++callFiles) + ".tif")).string();
                const std::string tiff = simline::tiffToSend(file, work, error);
                if (tiff.empty()) {
                    say("error " + error);
                } else if (!rig.callIn(tiff, 8)) {
                    say("error the line is busy");
                } else {
                    note("the far machine calls in with " + file);
                    say("ok");
                }
            } else if (!verb.empty()) {
                say("error unknown request: " + verb);
            }
        }
    }

    // A call just ending (our DTE's last ATH still on its way) is let finish, so that a fax
    // the far machine has taken is filed before we go.
    for (int i = 0; i < 40 && rig.lineBusy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rig.stop();
    fileEndedCalls();
    return 0;
}
