/*
 * Collects facts about the system and its serial devices and formats them, together with the
 * program settings, into a plain-text configuration report. gatherSystemFacts reads os-release,
 * uname, /proc/cpuinfo and /proc/meminfo through the parsers here, and gatherDevices checks each
 * modem candidate for existence, a lock or open holder and, on request, a probe.
 * configurationReport reads no files itself: it turns a ReportInput into lines of label, tab and
 * value under bracketed section names, and joinLines joins them into one text.
 */
#include "maintenance/config_report.h"

#include <sys/utsname.h>

#include <cmath>
#include <iterator>
#include <sstream>

#include "maintenance/file_head.h"
#include "maintenance/lock_owner.h"
#include "settings/settings.h"

namespace pellora::maintenance {

namespace fs = std::filesystem;

namespace {

std::string trim(std::string_view s) {
    // Only spaces, tabs and carriage returns are trimmed, so a CRLF line "NAME = x\r" yields key
    // "NAME" and value "x".
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return std::string(s.substr(b, e - b));
}

// Values read from files of the system are shown on one line, without control characters.
std::string printable(std::string s) {
    // Control characters and DEL become spaces, and the result is cut to 200 bytes.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    if (s.size() > 200) s.resize(200);
    return s;
}

template <class F>
void forEachLine(std::string_view text, F f) {
    // Calls f for each piece between newlines, including an empty last piece: "a\nb\n" gives "a",
    // "b" and "", and empty text gives one empty call. The loop ends once at passes the end.
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        f(text.substr(at, nl - at));
        at = nl + 1;
    }
}

std::string yesNo(bool v) { return v ? "Yes" : "No"; }

// Maps the stored fax class code to its label; code 3 is Class 2.0.
std::string className(int code) {
    switch (code) {
        case 0: return "AutoDetect";
        case 1: return "Class 1";
        case 2: return "Class 2";
        case 3: return "Class 2.0";  // a valid setting; never shown as unknown
        default: return "unknown";
    }
}

// Turns a colour depth in bits into the number of colours as digits, 24 and 32 bits both giving
// 16777216; an unlisted depth is shown as itself.
std::string colours(int depth) {
    switch (depth) {
        case 1: return "2";
        case 4: return "16";
        case 8: return "256";
        case 15: return "32768";
        case 16: return "65536";
        case 24:
        case 32: return "16777216";
        default: return std::to_string(depth);
    }
}

}  // namespace

std::string groupedNumber(std::uint64_t value, const std::string& separator) {
    // A separator goes before each digit that starts a group of three counted from the right:
    // 1234567 with "," gives "1,234,567", the separators falling before positions 1 and 4 of the
    // seven digits; 999 and 0 get none.
    std::string digits = std::to_string(value);
    std::string out;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out += separator;
        out += digits[i];
    }
    return out;
}

std::string osPrettyName(std::string_view text) {
    std::string pretty, name, version;
    forEachLine(text, [&](std::string_view line) {
        // Lines without '=' are skipped, a value wrapped in matching single or double quotes loses
        // them, and a later line with the same key overrides an earlier one.
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return;
        const std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // Shell escapes inside double quotes: \" \\ \$ \`
        std::string unescaped;
        // A backslash is dropped and the character after it kept as is; a backslash at the very
        // end stays.
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            unescaped += value[i];
        }
        if (key == "PRETTY_NAME") pretty = unescaped;
        else if (key == "NAME") name = unescaped;
        else if (key == "VERSION") version = unescaped;
    });
    // PRETTY_NAME wins; otherwise NAME with VERSION after a space, or NAME alone; without NAME the
    // result is an empty string.
    if (!pretty.empty()) return printable(pretty);
    if (name.empty()) return {};
    return printable(version.empty() ? name : name + " " + version);
}

MemoryFacts parseMemInfo(std::string_view text) {
    MemoryFacts m;
    forEachLine(text, [&](std::string_view line) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string key = trim(line.substr(0, colon));
        std::string_view rest = line.substr(colon + 1);
        // Reads the number after the colon: leading blanks are skipped and digits run to the first
        // blank or other character. "MemTotal:  16384 kB" gives 16384, stored as 16777216 bytes.
        std::uint64_t kb = 0;
        bool any = false;
        for (char c : rest) {
            if (c == ' ' || c == '\t') {
                if (any) break;
                continue;
            }
            if (c < '0' || c > '9') break;
            // Stops before kb * 10 + 9 could pass UINT64_MAX / 1024, so the later multiplication
            // by 1024 cannot overflow; such a line is skipped entirely.
            if (kb > (UINT64_MAX / 1024 - 9) / 10) return;  // no machine has this much
            kb = kb * 10 + std::uint64_t(c - '0');
            any = true;
        }
        // A line without digits changes nothing; known is set only by MemTotal, and a repeated key
        // keeps its last value.
        if (!any) return;
        const std::uint64_t bytes = kb * 1024;
        if (key == "MemTotal") m.total = bytes, m.known = true;
        else if (key == "MemAvailable") m.available = bytes;
        else if (key == "SwapTotal") m.swapTotal = bytes;
        else if (key == "SwapFree") m.swapFree = bytes;
        else if (key == "CommitLimit") m.commitLimit = bytes;
        else if (key == "Committed_AS") m.committed = bytes;
    });
    return m;
}

void parseCpuInfo(std::string_view text, std::string& model, int& count) {
    model.clear();
    count = 0;
    forEachLine(text, [&](std::string_view line) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string key = trim(line.substr(0, colon));
        // The processor count is the number of lines keyed "processor"; the model comes from the
        // first of the listed keys with a non-empty value, and "Processor" with a capital counts
        // only as a model key.
        if (key == "processor") ++count;
        if (model.empty() && (key == "model name" || key == "Model" || key == "cpu model" || key == "Processor"))
            model = printable(trim(line.substr(colon + 1)));
    });
}

SystemFacts gatherSystemFacts() {
    SystemFacts s;
    // The second os-release location is read only when the first gives nothing; reads are capped
    // at 64 KiB, and at 1 MiB for cpuinfo.
    std::string os = readFileHead("/etc/os-release", 64 * 1024);
    if (os.empty()) os = readFileHead("/usr/lib/os-release", 64 * 1024);
    s.osName = osPrettyName(os);
    struct utsname u;
    // On a uname failure kernel stays empty and the report leaves out the Kernel line.
    if (::uname(&u) == 0)
        s.kernel = printable(std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine);
    parseCpuInfo(readFileHead("/proc/cpuinfo", 1 << 20), s.cpuModel, s.cpuCount);
    s.memory = parseMemInfo(readFileHead("/proc/meminfo", 64 * 1024));
    return s;
}

std::vector<DeviceFacts> gatherDevices(const settings::Settings& settings, bool probe,
                                       const ProbeOptions& options) {
    std::vector<DeviceFacts> list;
    for (const auto& c : findModemCandidates(settings, fax::listSerialDevices())) {
        DeviceFacts d;
        d.device = {c.device, c.label};
        std::error_code ec;
        // An empty path, or one whose check fails, counts as missing, since exists with an error
        // code returns false on error; such a device is never probed.
        if (c.device.empty() || !fs::exists(c.device, ec)) {
            d.lockState = "no such device";
        } else {
            const DeviceHolder holder = findDeviceHolder(c.device, options.lockDirectory, options.procRoot);
            // A holder with a pid is shown as "locked by" when found through a lock file and "open
            // in" otherwise; a device held this way is still probed when asked.
            d.lockState = holder.pid > 0 ? (holder.fromLock ? "locked by " : "open in ") + describeHolder(holder)
                                         : "free";
        }
        if (probe && d.lockState != "no such device") {
            // The probe uses a copy of the options with askIdentity forced on, leaving the
            // caller's options unchanged.
            ProbeOptions o = options;
            o.askIdentity = true;
            d.probe = probeModem(c.device, o);
            d.probed = true;
        }
        list.push_back(std::move(d));
    }
    return list;
}

std::vector<std::string> configurationReport(const ReportInput& in) {
    const settings::Settings& st = in.settings;
    const SystemFacts& sys = in.system;
    // The digit group separator comes from the gathered system facts.
    const std::string& sep = sys.groupSeparator;
    std::vector<std::string> r;
    auto add = [&r](std::string line) { r.push_back(std::move(line)); };

    add(in.today);
    add("");
    add("[Product]");
    add("Program:     \tPellora");
    add(std::string("Version:     \t") + settings::kVersion);
    add("");

    add("[Environment]");
    add("System:      \t" + (sys.osName.empty() ? std::string("Linux") : sys.osName));
    if (!sys.kernel.empty()) add("Kernel:      \t" + sys.kernel);
    // The processor count is appended only when known, in the singular for one.
    add("CPU:         \tProcessor:  " + sys.cpuModel +
        (sys.cpuCount > 0 ? " (" + std::to_string(sys.cpuCount) + (sys.cpuCount == 1 ? " processor)" : " processors)")
                          : std::string()));
    if (sys.screens.empty()) add("Video:       \tno screen");
    for (const auto& screen : sys.screens) {
        // The colour count passes through groupedNumber: a depth of 24 shows as 16,777,216 with a
        // comma separator.
        std::string line = "Video:       \t" + std::to_string(screen.width) + " x " + std::to_string(screen.height) +
                           " x " + groupedNumber(std::stoull(colours(screen.depth)), sep) + " colors";
        if (!screen.name.empty()) line += " (" + screen.name + ")";
        add(line);
    }
    for (const auto& screen : sys.screens) {
        // The rounded dpi picks the label, 96 for small fonts and 120 for large; the scale is
        // shown only when not 1, cut to its first four characters.
        const long dpi = std::lround(screen.dpi);
        std::string font = dpi == 96 ? "Small Fonts in use" : dpi == 120 ? "Large Fonts in use" : "Custom font size in use";
        add("Font:        \t" + font + " (" + std::to_string(dpi) + " dpi" +
            (screen.scale != 1 ? ", scale " + std::to_string(screen.scale).substr(0, 4) : std::string()) + ")");
    }
    if (!sys.qtVersion.empty()) add("Qt:          \t" + sys.qtVersion);
    const MemoryFacts& m = sys.memory;
    if (m.known && m.total > 0) {
        // Example: a total of 8,000,000,000 and 2,000,000,000 available bytes give 6,000,000,000
        // used and a load of 75; available above total clamps used to 0.
        const std::uint64_t used = m.total > m.available ? m.total - m.available : 0;
        add("Memory Load: \t" + std::to_string(used * 100 / m.total));
        add("Phys Memory: \tTotal: " + groupedNumber(m.total, sep) + ";    Available: " + groupedNumber(m.available, sep));
        add("Page File:   \tTotal: " + groupedNumber(m.swapTotal, sep) + ";    Available: " + groupedNumber(m.swapFree, sep));
        // Virtual memory is the commit limit, with the part not committed as available, clamped to
        // 0 when more is committed than the limit.
        const std::uint64_t virtFree = m.commitLimit > m.committed ? m.commitLimit - m.committed : 0;
        add("Virt Memory: \tTotal: " + groupedNumber(m.commitLimit, sep) + ";    Available: " + groupedNumber(virtFree, sep));
    }
    if (!sys.userLanguage.empty() || !sys.systemLanguage.empty())
        add("Language:    \tUser: " + sys.userLanguage + ";    System: " + sys.systemLanguage);
    if (!sys.userCountry.empty() || !sys.systemCountry.empty())
        add("Country:     \tUser: " + sys.userCountry + ";    System: " + sys.systemCountry);
    if (!sys.shortDate.empty()) add("Date Format: \tShort: " + sys.shortDate + ";    Long: " + sys.longDate);
    if (!sys.shortTime.empty()) add("Time Format: \tShort: " + sys.shortTime + ";    Long: " + sys.longTime);
    add("Folder:      \t" + in.programFolder.string() + (in.folderWritable ? " (writable)" : " (not writable)"));
    add("");

    add("[Serial Devices]");
    add("");
    bool first = true;
    for (const auto& d : in.devices) {
        // A blank line separates devices but does not precede the first.
        if (!first) add("");
        first = false;
        // The path is added only when it differs from the label.
        add("Device:               \t" + d.device.label + (d.device.label == d.device.path ? "" : " = " + d.device.path));
        add("Lock:                 \t" + d.lockState);
        if (!d.probed) continue;
        std::string outcome = findModemOutcomeText(d.probe);
        add("Probe:                \t" + outcome);
        for (const auto& [ask, answer] : d.probe.answers) {
            std::string label = ask + ":";
            // Answer labels are padded with spaces to 22 characters, like the fixed labels; longer
            // ones are left as they are.
            label.resize(std::max<std::size_t>(label.size(), 22), ' ');
            add(label + "\t" + answer);
        }
    }
    add("");
    add("");

    add("[" + settings::settingsFilePath(in.programFolder).string() + "]");
    add("");
    add("{general}");
    // The stored port number is zero-based and shown one-based: ComPort 0 shows as 1, followed by
    // its device name.
    add("COM Port:             \t" + std::to_string(st.ComPort + 1) + " (" + st.deviceForPort(st.ComPort) + ")");
    // 0 is tone, 1 is pulse, any other value is shown as unknown.
    add("Tone/Pulse:           \t" + std::string(st.ToneOrPulse == 0 ? "Tone" : st.ToneOrPulse == 1 ? "Pulse" : "unknown"));
    add("Reset String          \t" + st.ResetString);
    add("Post Reset String:    \t" + st.ResetAfterString);
    add("{sending}");
    add("Fax Class:            \t" + className(st.FaxClass));
    add("Max BPS:              \t" + std::to_string(st.MaximumBPS));
    add("Modem Init:           \t" + st.InitString);
    add("ECM:                  \t" + yesNo(st.ECM));
    add("Dial Prefix:          \t" + st.DialPrefix);
    add("Dial Attempts:        \t" + std::to_string(st.DialAttempts));
    add("Retry Wait:           \t" + std::to_string(st.RetryWait));
    add("Timeout:              \t" + std::to_string(st.Timeout));
    add("Blind Dial:           \t" + yesNo(st.BlindDial));
    add("Ignore Busy:          \t" + yesNo(st.IgnoreBusy));
    add("{receiving}");
    add("Receive Fax Class:    \t" + className(st.FaxClassReceive));
    add("Receive Max BPS:      \t" + std::to_string(st.MaximumBPSReceive));
    add("Receive Init String:  \t" + st.InitStringReceive);
    add("Answer On Ring:       \t" + std::to_string(st.AnswerOnRing));
    add("Receive Startup:      \t" + yesNo(st.AtStartup));
    add("ECM Receive:          \t" + yesNo(st.ECMReceive));
    add("WAV File:             \t" + st.Wav);
    add("Print On Receipt:     \t" + yesNo(st.PrintOnReceipt));
    add("Printer (POR):        \t" + st.PrintOnReceiptPrinter);
    add("{misc}");
    add("ShowHint:             \t" + yesNo(st.HintsOn));
    add("Disable Prefix:       \t" + yesNo(st.PrefixDisable));
    add("Program Path          \t" + in.programFolder.string());
    return r;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    // Every line, the last included, ends with a newline; an empty list gives an empty string.
    for (const auto& l : lines) out += l + "\n";
    return out;
}

}  // namespace pellora::maintenance
