#include "support/private_cups.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace pellora::test {

namespace {

constexpr const char* kCupsd = "/usr/sbin/cupsd";
constexpr const char* kBackend = "/usr/lib/cups/backend/cups-pdf";
constexpr const char* kPpd = "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd";
// cups-pdf reads the settings of a queue whose device is cups-pdf:/NAME from here.
constexpr const char* kBackendConfigFolder = "/etc/cups";

void writeText(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::trunc);
    out << text;
}

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace

PrivateCups::PrivateCups(std::vector<fs::path> extraBackends)
    : extraBackends_(std::move(extraBackends)) {
    std::random_device rd;
    std::ostringstream s;
    s << std::hex << getpid() << "x" << (rd() & 0xFFFFFF);
    suffix_ = s.str();
    ok_ = start();
    if (!ok_) stop();
}

PrivateCups::~PrivateCups() {
    stop();
    if (envSet_) {
        if (hadOldServer_)
            setenv("CUPS_SERVER", oldServer_.c_str(), 1);
        else
            unsetenv("CUPS_SERVER");
    }
}

bool PrivateCups::start() {
    if (geteuid() != 0) {
        whyNot_ = "the private print service needs root (cups-pdf runs as root)";
        return false;
    }
    for (const char* need : {kCupsd, kBackend, kPpd, "/usr/sbin/lpadmin", "/usr/bin/lpstat"})
        if (!fs::exists(need)) {
            whyNot_ = std::string(need) + " is missing (packages cups, printer-driver-cups-pdf)";
            return false;
        }

    removeStaleBackendConfigs();

    std::string pattern = (fs::temp_directory_path() / "pellora-cups-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        whyNot_ = "no temporary folder";
        return false;
    }
    root_ = pattern;
    // The filters run as lp: every folder above the spool must be open to it.
    fs::permissions(root_, fs::perms(0755));
    for (const char* sub : {"conf", "spool", "spool/tmp", "cache", "state", "log", "out"}) {
        fs::create_directories(root_ / sub);
        fs::permissions(root_ / sub, fs::perms(0755));
    }
    fs::permissions(root_ / "spool/tmp", fs::perms(01777));
    socket_ = root_ / "cups.sock";

    // Extra backends: a ServerBin of our own, the system's parts linked into it.
    std::string serverBin;
    if (!extraBackends_.empty()) {
        const fs::path bin = root_ / "serverbin";
        const fs::path system = "/usr/lib/cups";
        std::error_code ec;
        fs::create_directories(bin / "backend");
        for (const auto& e : fs::directory_iterator(system, ec))
            if (e.path().filename() != "backend") fs::create_symlink(e.path(), bin / e.path().filename(), ec);
        for (const auto& e : fs::directory_iterator(system / "backend", ec))
            fs::copy(e.path(), bin / "backend" / e.path().filename(), fs::copy_options::copy_symlinks, ec);
        for (const fs::path& b : extraBackends_) {
            const fs::path to = bin / "backend" / b.filename();
            fs::copy_file(b, to, fs::copy_options::overwrite_existing, ec);
            if (ec) {
                whyNot_ = "cannot copy the backend " + b.string() + ": " + ec.message();
                return false;
            }
            fs::permissions(to, fs::perms(0700));
        }
        serverBin = "ServerBin " + bin.string() + "\n";
    }

    writeText(root_ / "conf/cups-files.conf",
              "ServerRoot " + (root_ / "conf").string() + "\n" +
                  "RequestRoot " + (root_ / "spool").string() + "\n" +
                  "TempDir " + (root_ / "spool/tmp").string() + "\n" +
                  "CacheDir " + (root_ / "cache").string() + "\n" +
                  "StateDir " + (root_ / "state").string() + "\n" +
                  "ErrorLog " + (root_ / "log/error_log").string() + "\n" +
                  "AccessLog " + (root_ / "log/access_log").string() + "\n" +
                  "PageLog " + (root_ / "log/page_log").string() + "\n" +
                  "User lp\nGroup lp\nSystemGroup root\nFileDevice No\n" + serverBin);
    writeText(root_ / "conf/cupsd.conf",
              "Listen " + socket_.string() + "\n" +
                  "LogLevel debug\n"
                  "WebInterface No\n"
                  "Browsing No\n"
                  "BrowseLocalProtocols none\n"
                  "DefaultShared No\n"
                  "MaxJobs 0\n"
                  "PreserveJobHistory Yes\n"
                  "PreserveJobFiles Yes\n"
                  "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n");

    pid_ = fork();
    if (pid_ < 0) {
        whyNot_ = "fork failed";
        return false;
    }
    if (pid_ == 0) {
        const std::string log = (root_ / "log/cupsd.out").string();
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        setsid();
        // The daemon goes with the test, even when the test dies.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const std::string conf = (root_ / "conf/cupsd.conf").string();
        const std::string files = (root_ / "conf/cups-files.conf").string();
        execl(kCupsd, kCupsd, "-f", "-c", conf.c_str(), "-s", files.c_str(), (char*)nullptr);
        _exit(127);
    }
    // Ready once it answers on its socket.
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            whyNot_ = "cupsd stopped at once: " + readFile(root_ / "log/cupsd.out") + errorLog();
            return false;
        }
        std::string out;
        if (fs::exists(socket_) && tool("lpstat -r", &out) == 0 &&
            out.find("is running") != std::string::npos && out.find("not") == std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    whyNot_ = "cupsd did not answer: " + errorLog();
    return false;
}

// Queue settings left by a test process that died: named ...-<pid in hex>x<random>.conf.
void PrivateCups::removeStaleBackendConfigs() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kBackendConfigFolder, ec)) {
        const std::string n = e.path().filename().string();
        if (n.rfind("cups-pdf-pellora", 0) != 0 || e.path().extension() != ".conf") continue;
        const auto dash = n.rfind('-');
        const auto x = n.find('x', dash == std::string::npos ? 0 : dash);
        if (dash == std::string::npos || x == std::string::npos) continue;
        const long pid = std::strtol(n.substr(dash + 1, x - dash - 1).c_str(), nullptr, 16);
        if (pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH) fs::remove(e.path(), ec);
    }
}

void PrivateCups::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    std::error_code ec;
    for (const auto& p : backendConfigs_) fs::remove(p, ec);
    backendConfigs_.clear();
    if (!root_.empty()) fs::remove_all(root_, ec);
}

void PrivateCups::useInThisProcess() {
    if (!envSet_) {
        if (const char* old = getenv("CUPS_SERVER")) {
            hadOldServer_ = true;
            oldServer_ = old;
        }
        envSet_ = true;
    }
    setenv("CUPS_SERVER", server().c_str(), 1);
}

int PrivateCups::tool(const std::string& commandLine, std::string* output) const {
    return run("CUPS_SERVER=" + quoted(server()) + " " + commandLine, output);
}

fs::path PrivateCups::outputFolder(const std::string& queue) const { return root_ / "out" / queue; }

bool PrivateCups::addPdfQueue(const std::string& name, bool makeDefault, std::string* error) {
    const fs::path out = outputFolder(name);
    fs::create_directories(out);
    fs::permissions(out, fs::perms(01777));
    fs::create_directories(root_ / "cups-pdf-spool");
    // The backend's own settings for this queue: output into the test's folder, not into
    // the job user's home.
    const std::string device = name + "-" + suffix_;
    const fs::path config = fs::path(kBackendConfigFolder) / ("cups-pdf-" + device + ".conf");
    writeText(config, "Out " + out.string() + "\n" + "AnonDirName " + out.string() + "\n" +
                          "Spool " + (root_ / "cups-pdf-spool").string() + "\n" +
                          "Log " + (root_ / "log").string() + "\n" +
                          "Grp lp\nUserUMask 0022\nAnonUMask 0022\nLogType 7\n");
    backendConfigs_.push_back(config);
    std::string out1;
    int rc = tool("lpadmin -p " + quoted(name) + " -v " + quoted("cups-pdf:/" + device) +
                      " -P " + quoted(kPpd) + " -E",
                  &out1);
    if (rc == 0 && makeDefault) rc = tool("lpadmin -d " + quoted(name), &out1);
    if (rc != 0) {
        if (error) *error = out1 + errorLog();
        return false;
    }
    queues_.push_back(name);
    return true;
}

std::vector<fs::path> PrivateCups::pdfs(const std::string& queue) const {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(outputFolder(queue), ec))
        if (e.is_regular_file() && e.path().extension() == ".pdf") found.push_back(e.path());
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        return fs::last_write_time(a) < fs::last_write_time(b);
    });
    return found;
}

std::vector<fs::path> PrivateCups::waitForPdfs(const std::string& queue, std::size_t count,
                                               std::chrono::seconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto found = pdfs(queue);
        std::string jobs;
        tool("lpstat -o " + quoted(queue), &jobs);
        if (found.size() >= count && jobs.find(queue + "-") == std::string::npos) {
            // cups-pdf writes the file and then sets its owner; a moment for it to close.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return pdfs(queue);
        }
        if (std::chrono::steady_clock::now() > end) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

std::vector<fs::path> PrivateCups::jobDocuments() const {
    std::vector<std::pair<long, fs::path>> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root_ / "spool", ec)) {
        const std::string n = e.path().filename().string();
        // d<job>-<document>
        if (n.size() > 1 && n[0] == 'd' && n.find('-') != std::string::npos)
            found.emplace_back(std::atol(n.c_str() + 1), e.path());
    }
    std::sort(found.begin(), found.end());
    std::vector<fs::path> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
}

std::string PrivateCups::errorLog() const {
    if (root_.empty()) return {};
    std::string log = readFile(root_ / "log/error_log");
    // The end is what matters.
    if (log.size() > 6000) log = "..." + log.substr(log.size() - 6000);
    return log;
}

}  // namespace pellora::test
