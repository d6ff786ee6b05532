/*
 * Turns each status report of a fax run into the texts a status window shows, keeping a connection
 * clock and a redial countdown between calls. update is called over and over with the run's info
 * and the current time in milliseconds. It starts the clock at the first connection status and
 * freezes it at a finished, aborted or hangup status. It times a busy wait from its first report.
 * reset clears that state before the next run.
 */
#include "fax/components/fax_status_model.h"

#include <algorithm>
#include <cstdio>

namespace pellora::fax {

// Keeps the part after the last slash and cuts a name longer than 20 characters to 20 plus "...",
// so "/tmp/quarterly_report_final.plf" gives "quarterly_report_fin...".
std::string FaxStatusModel::shortFileName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 20) name = name.substr(0, 20) + "...";
    return name;
}

// Negative seconds show as zero and minutes do not wrap at 60, so 3725 gives "62:05". The result
// is right-aligned in six characters, so 75 gives " 01:15".
std::string FaxStatusModel::clockText(long seconds) {
    seconds = std::max(0L, seconds);
    char mmss[32], text[40];
    std::snprintf(mmss, sizeof mmss, "%02ld:%02ld", seconds / 60, seconds % 60);
    std::snprintf(text, sizeof text, "%6s", mmss);
    return text;
}

// start_ and redialStart_ need no reset: they are read only while timing_ or redialing_ is true,
// and whatever sets those flags sets them again.
void FaxStatusModel::reset() {
    timing_ = timed_ = false;
    stoppedAt_ = 0;
    redialing_ = false;
}

FaxStatusFields FaxStatusModel::update(const FaxRunInfo& info, Ms now) {
    const int code = info.statusCode;
    // The connection clock: from the first connection status to the end of the fax.
    if (!timing_ && (code == scConnectParams || code == scGotStationID)) {
        // timed_ stays true after the clock stops, so the final duration keeps showing instead of
        // "00:00".
        timing_ = timed_ = true;
        start_ = now;
    } else if (timing_ && (code == scFinished || code == scUserAbort || code == scGotHangup)) {
        timing_ = false;
        // The frozen duration in whole seconds; it is shown until reset.
        stoppedAt_ = static_cast<long>((now - start_) / 1000);
    }
    // The redial countdown lasts as long as the busy status does.
    if (code == scBusyWait) {
        // Only the first busy report sets the start, so the countdown keeps running down across
        // repeated busy reports.
        if (!redialing_) {
            redialing_ = true;
            redialStart_ = now;
        }
    } else {
        redialing_ = false;
    }

    FaxStatusFields f;
    const bool send = info.sending;
    f.phoneNumber = send ? info.phoneNumber : "";
    f.faxFileName = shortFileName(info.faxFile);
    f.coverFileName = send ? shortFileName(info.coverFile) : "";
    f.totalPages = std::to_string(info.totalPages);
    f.dialAttempt = send ? std::to_string(info.dialAttempt) : "1";
    // Station IDs travel padded to 20 characters, often right-aligned; the window shows the
    // ID itself.
    f.remoteID = cleanStationId(info.remoteID);
    f.remoteID.erase(0, f.remoteID.find_first_not_of(' '));
    // For an all-blank ID, the first erase empties the string, and npos + 1 wraps to 0 here, so
    // the result stays empty.
    f.remoteID.erase(f.remoteID.find_last_not_of(' ') + 1);
    f.connectBPS = std::to_string(info.connectBPS);
    f.resolution = info.connectHighRes ? "high" : "standard";
    f.width = info.connectWide ? "2048" : "1728";
    f.errorControl = info.connectECM ? "on" : "off";
    f.currentPage = info.currentPage == 0 ? "<cover page>" : std::to_string(info.currentPage);
    f.pageLength = std::to_string(info.pageLength);
    f.bytesTransferred = std::to_string(info.bytesTransferred);
    if (timing_)
        f.elapsedTime = clockText(static_cast<long>((now - start_) / 1000));
    else if (timed_)
        f.elapsedTime = clockText(stoppedAt_);
    else
        f.elapsedTime = "00:00";
    f.status = std::string(statusText(code));
    if (redialing_) {
        const long passed = static_cast<long>((now - redialStart_) / 1000);
        // The wait left; for example, a dialRetryWait of 60 with 45 seconds passed appends "
        // 00:15". Once the wait has passed, clockText shows 00:00.
        f.status += clockText(info.dialRetryWait - passed);
    }
    if (send) {
        f.meterVisible = true;
        f.meterCaption = FaxStatusCaptions::meter;
        if (info.pageLength > 0) {
            // A rounded percentage: 500 of 1500 bytes gives (50000 + 750) / 1500 = 33. The clamp
            // shows 100 when more bytes than the page length arrive. A zero page length leaves
            // meterPosition unset here.
            const long long percent =
                (static_cast<long long>(info.bytesTransferred) * 100 + info.pageLength / 2) / info.pageLength;
            f.meterPosition = static_cast<int>(std::clamp<long long>(percent, 0, 100));
        }
    } else {
        f.meterVisible = false;
        f.meterCaption = FaxStatusCaptions::meterNotAvailable;
    }
    return f;
}

}  // namespace pellora::fax
