/*
 * Opens a serial device through TComPort, lets the modem settle and exchanges AT commands with it.
 * From the result it tells a modem from a silent, busy, missing or refused device. collect is the
 * single waiting loop: it polls and gathers bytes until an expected reply, the tick deadline, a
 * closed port, a full buffer or a false pump, and command and settle are built on it. probeModem
 * and checkFaxClasses each own one port per call and close it once opened. The text helpers turn
 * outcomes into Find Modem messages.
 */
#include "maintenance/modem_probe.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <filesystem>
#include <set>
#include <system_error>

#include "fax/components/event_queue_notifier.h"
#include "fax/components/send_fax.h"
#include "fax/engine/com_port.h"
#include "fax/image/fax_errors.h"
#include "maintenance/lock_owner.h"

namespace pellora::maintenance {

namespace fs = std::filesystem;

namespace {

// Waits are counted in ticks of fax::kTickMs, which collect converts to milliseconds.
constexpr int kWakeDelayTicks = 12;     // the modem settles after the port opens
constexpr int kWakeAnswerTicks = 18;    // "AT" -> "OK"
constexpr int kCommandAnswerTicks = 36; // "AT&F", "ATI" ... -> "OK"
constexpr std::size_t kMaxAnswerBytes = 4096;  // a device that chatters is cut off here

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Keeps reading what arrives for `ticks`; stops early once `until` shows up in it (letter case
// ignored) or the pump says stop. Returns what came.
std::string collect(fax::TComPort& port, int ticks, const std::string& until,
                    const std::function<bool()>& pump, bool* stopped = nullptr) {
    fax::Clock& clock = port.clock();
    // The deadline is fixed once on entry; with 55 ms ticks, 18 ticks end 990 ms later.
    const fax::ClockMs end = clock.now() + ticks * fax::kTickMs;
    std::string seen;
    for (;;) {
        port.poll();
        std::uint8_t buf[256];
        int n;
        // Drains all that is ready before checking, and stops appending once kMaxAnswerBytes is
        // reached.
        while ((n = port.read(buf, int(sizeof buf))) > 0 && seen.size() < kMaxAnswerBytes)
            seen.append(reinterpret_cast<char*>(buf), std::size_t(n));
        if (!until.empty()) {
            // Matching on an upper-cased copy lets "ok" end the wait too, so `until` must be
            // passed in upper case.
            const std::string u = upper(seen);
            if (u.find(until) != std::string::npos) return seen;
            // When waiting for OK, an ERROR reply also ends the wait instead of running to the
            // deadline.
            if (until == "OK" && u.find("ERROR") != std::string::npos) return seen;
        }
        // An empty `until` (settle) waits out the full time unless the port closes, the buffer
        // fills or the pump stops.
        if (!port.isOpen() || clock.now() >= end || seen.size() >= kMaxAnswerBytes) return seen;
        if (pump && !pump()) {
            if (stopped) *stopped = true;
            return seen;
        }
        // Sleeps between 1 and 10 ms and no longer than the time left: 4 ms left sleeps 4, and 30
        // ms left sleeps 10.
        clock.sleepFor(std::min<fax::ClockMs>(10, std::max<fax::ClockMs>(1, end - clock.now())));
    }
}

bool command(fax::TComPort& port, const std::string& text, int ticks, const std::function<bool()>& pump,
             std::string* answer = nullptr, bool* stopped = nullptr) {
    // Stale bytes from earlier chatter are dropped, so an old OK cannot pass as this command's
    // answer.
    port.discardInput();
    port.write(text + "\r");
    std::string got = collect(port, ticks, "OK", pump, stopped);
    if (answer) *answer = got;
    const std::string u = upper(got);
    // Success needs OK and no ERROR anywhere in the reply.
    return u.find("OK") != std::string::npos && u.find("ERROR") == std::string::npos;
}

// Lets the modem settle after the port opens; whatever arrives is read and thrown away.
void settle(fax::TComPort& port, const std::function<bool()>& pump, bool* stopped) {
    collect(port, kWakeDelayTicks, "", pump, stopped);
}

bool looksLikeAcm(const std::string& device) {
    std::error_code ec;
    // Checks both the given name and its resolved target, so a symlink to a ttyACM device counts
    // too; a resolve error leaves `real` empty.
    const std::string real = fs::weakly_canonical(device, ec).filename().string();
    const std::string given = fs::path(device).filename().string();
    return given.find("ttyACM") != std::string::npos || real.find("ttyACM") != std::string::npos;
}

// EACCES from the device itself, not from the lock folder.
bool deviceRefused(const std::string& device) {
    return ::access(device.c_str(), R_OK | W_OK) != 0 && errno == EACCES;
}

}  // namespace

// Example: for command "ATI", raw "ATI\r\r\nModem 56K\r\nV1.2\r\n\r\nOK\r\n" gives "Modem 56K /
// V1.2": the echo, blank lines and OK are dropped, matched without regard to letter case.
std::string cleanModemAnswer(std::string_view raw, std::string_view commandText) {
    std::vector<std::string> lines;
    std::string line;
    auto flush = [&] {
        std::string t = line;
        line.clear();
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
        std::size_t s = 0;
        while (s < t.size() && (t[s] == ' ' || t[s] == '\t')) ++s;
        t.erase(0, s);
        if (t.empty()) return;
        const std::string u = upper(t);
        if (u == "OK" || u == upper(std::string(commandText))) return;
        lines.push_back(t);
    };
    for (char c : raw) {
        if (c == '\r' || c == '\n') {
            flush();
            continue;
        }
        const unsigned char u = static_cast<unsigned char>(c);
        // Bytes below space and from DEL upward, UTF-8 bytes included, become '?'.
        line += (u < 0x20 || u >= 0x7F) ? '?' : c;
    }
    flush();
    std::string out;
    for (const auto& l : lines) {
        if (!out.empty()) out += " / ";
        out += l;
    }
    // Longer results are cut to 197 characters plus "...", exactly 200.
    if (out.size() > 200) out = out.substr(0, 197) + "...";
    return out;
}

std::string permissionHint(const std::string& device) {
    // Starts from dialout; the device's owning group replaces it unless that group is root or has
    // no name.
    std::string group = "dialout";
    struct stat st;
    if (::stat(device.c_str(), &st) == 0) {
        if (const struct group* g = ::getgrgid(st.st_gid); g && g->gr_name && *g->gr_name &&
                                                          std::string(g->gr_name) != "root")
            group = g->gr_name;
    }
    std::string user;
    // When the user name cannot be looked up, the literal $USER is left for the shell.
    if (const struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) user = pw->pw_name;
    return "add your user to the " + group + " group (sudo adduser " + (user.empty() ? "$USER" : user) +
           " " + group + "), then log in again";
}

ProbeResult probeModem(const std::string& device, const ProbeOptions& options) {
    ProbeResult r;
    r.device = device;
    fax::TComPort port;
    port.setLockDirectory(options.lockDirectory);
    int rc = 0;
    try {
        // The port's error text is kept even when the open succeeds.
        rc = fax::openLine(port, fax::lineForDevice(device));
        r.detail = port.lastErrorText();
    } catch (const std::exception& e) {
        r.outcome = ProbeOutcome::Error;
        r.detail = e.what();
        return r;
    }
    if (rc < 0) {
        r.code = rc;
        // Only ecHardware (another program) triggers the search of lock files and /proc for the
        // holder; ecAlreadyOpen means this program has the device open.
        if (rc == fax::ecBadId) {
            r.outcome = ProbeOutcome::NoDevice;
        } else if (rc == fax::ecHardware || rc == fax::ecAlreadyOpen) {
            r.outcome = ProbeOutcome::InUse;
            if (rc == fax::ecHardware)
                r.holder = describeHolder(findDeviceHolder(device, options.lockDirectory, options.procRoot));
        } else if (rc == fax::ecAccessDenied && deviceRefused(device)) {
            r.outcome = ProbeOutcome::NoPermission;
            r.hint = permissionHint(device);
        } else {
            r.outcome = ProbeOutcome::Error;
        }
        return r;
    }
    bool stopped = false;
    settle(port, options.pump, &stopped);
    // A stop during the settle skips the AT test, so the outcome becomes NoAnswer.
    const bool answered = !stopped && command(port, "AT", kWakeAnswerTicks, options.pump, nullptr, &stopped);
    if (answered) {
        r.outcome = ProbeOutcome::Modem;
        // Each identity question runs even if an earlier one failed; its cleaned answer, possibly
        // empty, is recorded against the command.
        if (options.askIdentity)
            for (const char* ask : {"ATI", "ATI3", "AT+FCLASS=?"}) {
                if (stopped) break;
                std::string raw;
                command(port, ask, kCommandAnswerTicks, options.pump, &raw, &stopped);
                r.answers.emplace_back(ask, cleanModemAnswer(raw, ask));
            }
    } else {
        r.outcome = ProbeOutcome::NoAnswer;
        // The ModemManager hint is added only for ttyACM devices while a process of that name
        // runs.
        if (looksLikeAcm(device) && processRunning("ModemManager", options.procRoot))
            r.hint = "ModemManager may be probing it: try again in a minute, or stop ModemManager "
                     "(sudo systemctl stop ModemManager)";
    }
    port.close();
    return r;
}

std::vector<ModemCandidate> findModemCandidates(const settings::Settings& settings,
                                                const std::vector<fax::SerialDevice>& found) {
    std::vector<ModemCandidate> list;
    std::set<std::string> seen;  // canonical paths already in the list
    // The key resolves symlinks, so a device listed under two names is tried once; a path that
    // cannot be resolved is keyed as given.
    auto key = [](const std::string& path) {
        std::error_code ec;
        fs::path real = fs::canonical(path, ec);
        return ec ? path : real.string();
    };
    for (int i = 0; i < settings::kPortCount; ++i) {
        const std::string device = settings.deviceForPort(i);
        // All kPortCount Com slots are listed, even unmapped ones with an empty device, so the
        // form shows a line for each.
        list.push_back({device, "Com " + std::to_string(i + 1), i + 1});
        if (!device.empty()) seen.insert(key(device));
    }
    for (const auto& d : found)
        if (seen.insert(key(d.path)).second) list.push_back({d.path, d.label, 0});
    return list;
}

std::string findModemOutcomeText(const ProbeResult& r) {
    switch (r.outcome) {
        case ProbeOutcome::Modem: return "MODEM";
        case ProbeOutcome::NoAnswer: return r.hint.empty() ? "Unknown" : "Unknown (" + r.hint + ")";
        case ProbeOutcome::NoDevice: return "Port does not exist";
        case ProbeOutcome::InUse:
            return r.holder.empty() ? "Port is already open (could be modem)"
                                    : "Port is already open (could be modem): in use by " + r.holder;
        case ProbeOutcome::NoPermission: return "No permission: " + r.hint;
        case ProbeOutcome::Error: break;
    }
    // For Error with a code, the port's own text is shown, else the library's text for the code.
    // Error from an exception has code 0 and shows its message.
    if (r.code != 0) {
        const std::string text = !r.detail.empty() ? r.detail : fax::faxErrorText(r.code);
        return text.empty() ? "Unknown Error" : text;
    }
    return "ERROR: " + r.detail;
}

FaxClassCheck checkFaxClasses(const fax::FaxLine& line, const std::function<bool()>& pump,
                              const std::string& lockDirectory, const std::function<void()>& querying) {
    FaxClassCheck c;
    fax::TComPort port;
    port.setLockDirectory(lockDirectory);
    int rc = 0;
    try {
        rc = fax::openLine(port, line);
        c.openError = port.lastErrorText();
    } catch (const std::exception& e) {
        c.openError = e.what();
        return c;
    }
    if (rc < 0) {
        c.code = rc;
        // The library's text for the code fills in when the port gave none.
        if (c.openError.empty()) c.openError = fax::faxErrorText(rc);
        if (rc == fax::ecAccessDenied && deviceRefused(line.device))
            c.openError += ": " + permissionHint(line.device);
        return c;
    }
    c.opened = true;
    bool stopped = false;
    settle(port, pump, &stopped);
    // A stop during the settle or the reset skips the class query, leaving answered false.
    if (!stopped) command(port, "AT&F", kCommandAnswerTicks, pump, nullptr, &stopped);
    if (!stopped) {
        if (querying) querying();
        try {
            fax::EventQueueNotifier queue;
            // A TSendFax is used only to run QueryFaxClasses on the port opened here; its queue
            // lives just for this block.
            fax::TSendFax probe(queue, &queue);
            probe.setComPort(&port);
            const fax::TFaxClassSet classes = probe.QueryFaxClasses();
            c.class1 = classes.class1;
            c.class2 = classes.class2;
            c.class2_0 = classes.class2_0;
            c.answered = classes.any();
        } catch (const std::exception&) {
            // Any exception from the query counts as no answer, and the port is still closed
            // below.
            c.answered = false;
        }
    }
    port.close();
    return c;
}

}  // namespace pellora::maintenance
