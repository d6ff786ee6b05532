// Who holds a serial device: the UUCP lock file other modem programs leave in the lock
// folder, and the processes that have the device open.
#pragma once

#include <string>
#include <string_view>

namespace pellora::maintenance {

// The PID a UUCP lock file holds: HDB locks keep it as text ("      1234\n"), old binary
// locks as a 4-byte integer. 0 when the bytes hold no PID.
long parseLockPid(std::string_view bytes);

// The program name of a process (/proc/PID/comm, control characters replaced); empty when
// the process is gone or cannot be seen.
std::string processName(long pid, const std::string& procRoot = "/proc");

struct DeviceHolder {
    long pid = 0;          // 0 when nobody could be named
    std::string program;   // may be empty even with a PID
    bool fromLock = false; // named by the lock file (else found among the open files)
};

// Who holds `device`: the lock file LCK..NAME in `lockDirectory` when it names a running
// process, else a process with the device among its open files (only processes this user
// may look into are seen).
DeviceHolder findDeviceHolder(const std::string& device, const std::string& lockDirectory = "/var/lock",
                              const std::string& procRoot = "/proc");

// "PID 1234 (minicom)", "PID 1234", or empty.
std::string describeHolder(const DeviceHolder& holder);

// Whether a process of this name runs (as any user): ModemManager, for example.
bool processRunning(const std::string& name, const std::string& procRoot = "/proc");

}  // namespace pellora::maintenance
