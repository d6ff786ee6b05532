/*
 * Finds which process holds a fax device, and whether a named program is running, by reading lock
 * files and the process tree under procRoot. findDeviceHolder first trusts a device lock file, but
 * only when its PID is still present under procRoot. Failing that, it scans the fd links of every
 * numeric process directory for the device's canonical path. processName and describeHolder turn a
 * found PID into readable text.
 */
#include "maintenance/lock_owner.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "fax/engine/posix_port_device.h"
#include "maintenance/file_head.h"

namespace pellora::maintenance {

namespace fs = std::filesystem;

namespace {

bool allDigits(const std::string& s) {
    // At most nine digits, so std::stol on an accepted name cannot overflow.
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

// No kernel hands out PIDs above this (PID_MAX_LIMIT); a larger number is no PID.
constexpr long kMaxPid = 4194304;

long parseLockPid(std::string_view bytes) {
    if (bytes.empty()) return 0;
    const unsigned char first = static_cast<unsigned char>(bytes[0]);
    // Exactly four bytes whose first byte is neither a digit nor a space are read as a binary
    // 32-bit integer in host byte order; any other content is parsed as text.
    if (bytes.size() == 4 && !std::isdigit(first) && first != ' ') {
        std::int32_t pid;
        std::memcpy(&pid, bytes.data(), 4);
        return pid > 0 && pid <= kMaxPid ? pid : 0;
    }
    std::size_t i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t')) ++i;
    long pid = 0;
    std::size_t digits = 0;
    for (; i < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[i])); ++i, ++digits) {
        // A tenth digit makes the whole value 0 instead of risking a wrong PID.
        if (digits >= 9) return 0;  // beyond any PID the kernel hands out
        pid = pid * 10 + (bytes[i] - '0');
    }
    return pid <= kMaxPid ? pid : 0;
}

std::string processName(long pid, const std::string& procRoot) {
    if (pid <= 0) return {};
    // The kernel's comm entry for the process, read up to 64 bytes; a missing process gives an
    // empty name.
    std::string name = readFileHead(fs::path(procRoot) / std::to_string(pid) / "comm", 64);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return name;
}

DeviceHolder findDeviceHolder(const std::string& device, const std::string& lockDirectory,
                              const std::string& procRoot) {
    DeviceHolder holder;
    const fs::path lock = fs::path(lockDirectory) / fax::lockFileNameFor(device);
    const long pid = parseLockPid(readFileHead(lock, 64));
    std::error_code ec;
    // A stale lock, whose PID is no longer present under procRoot, falls through to the scan.
    if (pid > 0 && fs::exists(fs::path(procRoot) / std::to_string(pid), ec)) {
        holder.pid = pid;
        holder.program = processName(pid, procRoot);
        // Only the lock-file path sets fromLock; a holder found by the scan leaves it false.
        holder.fromLock = true;
        return holder;
    }
    // No lock: look for the device among the open files of the processes we may see.
    const fs::path target = fs::weakly_canonical(device, ec);
    if (ec) return holder;
    // An unreadable process tree ends the loop; an fd directory that cannot be read only skips
    // that process.
    for (fs::directory_iterator it(procRoot, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!allDigits(name)) continue;
        std::error_code e;
        for (fs::directory_iterator fd(it->path() / "fd", e), fdEnd; !e && fd != fdEnd; fd.increment(e)) {
            std::error_code le;
            // A link that cannot be read yields an empty path, which never equals the target.
            if (fs::read_symlink(fd->path(), le) == target) {
                holder.pid = std::stol(name);
                holder.program = processName(holder.pid, procRoot);
                return holder;
            }
        }
    }
    return holder;
}

std::string describeHolder(const DeviceHolder& holder) {
    // Gives no text when pid is 0; pid 1234 with program foo gives "PID 1234 (foo)".
    if (holder.pid <= 0) return {};
    std::string text = "PID " + std::to_string(holder.pid);
    if (!holder.program.empty()) text += " (" + holder.program + ")";
    return text;
}

bool processRunning(const std::string& wanted, const std::string& procRoot) {
    std::error_code ec;
    for (fs::directory_iterator it(procRoot, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Compares the cleaned comm name exactly and returns at the first match.
        if (allDigits(name) && processName(std::stol(name), procRoot) == wanted) return true;
    }
    return false;
}

}  // namespace pellora::maintenance
