#include "fax/engine/serial_devices.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

namespace pellora::fax {

namespace fs = std::filesystem;

namespace {

// "ttyUSB10" sorts after "ttyUSB9": the prefix, then the number.
bool byNumber(const std::string& a, const std::string& b) {
    auto split = [](const std::string& s) {
        std::size_t i = s.size();
        while (i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1]))) --i;
        long n = i < s.size() ? std::stol(s.substr(i, 9)) : -1;
        return std::make_pair(s.substr(0, i), n);
    };
    return split(a) < split(b);
}

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// /sys/class/tty/ttyS0/type holds the UART type the kernel found; 0 means none is there.
bool hasUart(const fs::path& sysRoot, const std::string& name) {
    std::ifstream in(sysRoot / "class/tty" / name / "type");
    int type = 0;
    return in && (in >> type) && type != 0;
}

}  // namespace

std::string labelFromById(const std::string& linkName) {
    std::string s = linkName;
    for (const char* bus : {"usb-", "pci-", "platform-"})
        if (startsWith(s, bus)) {
            s.erase(0, std::string(bus).size());
            break;
        }
    // "-if00", "-if00-port0": which interface of the device, nothing the user knows it by.
    for (;;) {
        std::size_t dash = s.rfind('-');
        if (dash == std::string::npos) break;
        std::string tail = s.substr(dash + 1);
        if (startsWith(tail, "if") || startsWith(tail, "port")) s.erase(dash);
        else break;
    }
    std::replace(s.begin(), s.end(), '_', ' ');
    return s.empty() ? linkName : s;
}

std::vector<SerialDevice> listSerialDevices(const std::string& devRoot, const std::string& sysRoot) {
    std::vector<SerialDevice> found;
    std::set<fs::path> covered;  // the ttys a by-id link already stands for
    std::error_code ec;
    const fs::path dev(devRoot);

    std::vector<std::string> links;
    for (fs::directory_iterator it(dev / "serial/by-id", ec), end; !ec && it != end; it.increment(ec))
        links.push_back(it->path().filename().string());
    std::sort(links.begin(), links.end());
    for (const auto& name : links) {
        fs::path link = dev / "serial/by-id" / name;
        std::error_code e;
        fs::path target = fs::canonical(link, e);
        if (e) continue;  // a dangling link: the device has gone
        covered.insert(target);
        found.push_back({link.string(), labelFromById(name) + " (" + target.filename().string() + ")"});
    }

    std::vector<std::string> ttys;
    for (fs::directory_iterator it(dev, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (startsWith(name, "ttyACM") || startsWith(name, "ttyUSB") ||
            (startsWith(name, "ttyS") && name.size() > 4 &&
             std::isdigit(static_cast<unsigned char>(name[4])) && hasUart(sysRoot, name)))
            ttys.push_back(name);
    }
    // ACM, then USB, then S: the USB kinds are far more likely to be a modem today.
    auto group = [](const std::string& n) { return startsWith(n, "ttyACM") ? 0 : startsWith(n, "ttyUSB") ? 1 : 2; };
    std::sort(ttys.begin(), ttys.end(), [&](const std::string& a, const std::string& b) {
        if (group(a) != group(b)) return group(a) < group(b);
        return byNumber(a, b);
    });
    for (const auto& name : ttys) {
        fs::path path = dev / name;
        std::error_code e;
        fs::path real = fs::canonical(path, e);
        if (!e && covered.count(real)) continue;
        found.push_back({path.string(), name});
    }
    return found;
}

std::vector<SerialDevice> listSerialDevices() { return listSerialDevices("/dev", "/sys"); }

}  // namespace pellora::fax
