// The transmit machine: the states every class shares (next fax, open, dial, header line,
// cover and page data, end of a fax) and the Class 2 / 2.0 states, in which the modem runs
// T.30 and the engine moves page data and reads +F reports. The Class 1 states, in which the
// engine runs T.30 itself, are in class1_machine.cpp.
#include <algorithm>
#include <cctype>
#include <fstream>

#include "fax/engine/session_core.h"
#include "fax/image/fax_errors.h"
#include "fax/image/t4.h"

namespace pellora::fax {

namespace {
// Works on a copy. Each char goes through unsigned char before toupper, so bytes above 127 do not
// reach toupper as negative values.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Software flow levels for the direction in which the engine only obeys the modem.
constexpr int kFlowFull = 6144, kFlowResume = 2048;
}  // namespace

// --- dialling ----------------------------------------------------------------------------------

void FaxSession::busyRule() {
    // The attempt is counted before the check. With DialAttempts 3, the third busy result makes
    // dialAttempt_ 3 and ends the dialling; with DialAttempts 0 the check never fires and dialling
    // goes on.
    ++dialAttempt_;
    if (DialAttempts != 0 && dialAttempt_ >= DialAttempts) {
        sendStatus(false, false);
        // With afAbortNoConnect the fax fails through txFaxFailed, which then ends the whole run.
        // Otherwise the fax files are closed, the failure is logged and the machine goes straight
        // to the next fax without passing through txFaxFailed's hang-up.
        if (options & afAbortNoConnect) {
            reportError(ecFaxBusy);
            goTo(txFaxFailed);
        } else {
            closeFaxFiles();
            reportError(ecFaxBusy);
            logNotify(lcTransmitFail);
            statusCode_ = scInitializing;
            goTo(txNextFax);
        }
        return;
    }
    // The response timer is armed with the redial wait. txRetryWait moves to txDial on the next
    // call of the machine.
    statusCode_ = scBusyWait;
    forceStatus_ = true;
    armResponseTimer(dialRetryWait_);
    goTo(txRetryWait);
}

// The order of tests matters: BUSY or ANSWER count against the dial attempts, while voice, no dial
// tone and (in Class 1 only) no carrier fail the fax at once. Any other line goes to
// clearAndRearm, and the machine stays in its dial-result state.
void FaxSession::dialResult(const std::string& line, bool class1) {
    if (contains(line, "BUSY") || contains(line, "ANSWER")) {
        busyRule();
    } else if (contains(line, "VOICE") || contains(line, "VCON")) {
        reportError(ecFaxVoiceCall);
        goTo(txFaxFailed);
    } else if (contains(line, "NO DIAL")) {
        reportError(ecFaxNoDialTone);
        goTo(txFaxFailed);
    } else if (class1 && contains(line, rtNoCarrier)) {
        reportError(ecFaxNoCarrier);
        goTo(txFaxFailed);
    } else {
        clearAndRearm();
    }
}

// --- page flow -----------------------------------------------------------------------------------

bool FaxSession::readCurrentPageHeader() {
    // The first nonzero code from seeking or reading the header fails the fax, and false tells the
    // caller to stop its state work.
    int rc = source_.seekPage(static_cast<unsigned>(currentPage_));
    if (!rc) rc = source_.readPageHeader();
    if (rc) {
        reportError(rc);
        goTo(txFaxFailed);
        return false;
    }
    const PlfPageHeader& ph = source_.page();
    pageLength_ = ph.imageLength;
    pageWide_ = ph.wide();
    // The resolution character of the page before is kept beside that of the page just read.
    previousResolutionChar_ = resolutionChar_;
    resolutionChar_ = ph.highResolution() ? '1' : '0';
    return true;
}

bool FaxSession::advancePage() {
    // A cover has no place among the fax file's page numbers. After a PLF cover, source_ holds the
    // cover file, so the fax file is opened again; currentPage_ is still 1, so the first fax page
    // comes next. A text cover only has its lines dropped.
    if (sendingCover_) {
        if (coverIsPlf_) {
            source_.close();
            if (int rc = source_.open(faxFile_, FaxFileExt)) {
                reportError(rc);
                goTo(txFaxFailed);
                return false;
            }
        } else {
            closeTextCover();
        }
        sendingCover_ = false;
        coverFile_.clear();
    } else {
        // Only a fax page moves the page number on; the byte count restarts for the new page.
        ++currentPage_;
        bytesTransferred_ = 0;
    }
    return readCurrentPageHeader();
}

// The page the remote refused is sent again: the page source goes back to it (the cover, or a
// page of the fax file) whether or not the machine had already moved on to the next page.
void FaxSession::rewindToSentPage() {
    // sentCover_ was set when the header of that page went out. For a cover-only fax only the
    // cover flags are restored. With a fax file, page 1's header is read again so the page after
    // the resent cover is page 1. A failed reopen or read leaves the state at txFaxFailed, which
    // the caller checks.
    if (sentCover_) {
        if (!sendingCover_) {
            coverFile_ = sentCoverFile_;
            sendingCover_ = true;
        }
        if (!coverIsPlf_) closeTextCover();
        if (!faxFile_.empty()) {
            if (coverIsPlf_) {
                source_.close();
                if (int rc = source_.open(faxFile_, FaxFileExt)) {
                    reportError(rc);
                    goTo(txFaxFailed);
                    return;
                }
            }
            currentPage_ = 1;
            readCurrentPageHeader();
        }
    } else if (!faxFile_.empty()) {
        // The fax page number recorded at the header is restored, and its header is read again so
        // resolution and width match the page being resent.
        currentPage_ = sentPage_;
        bytesTransferred_ = 0;
        readCurrentPageHeader();
    }
}

void FaxSession::armOutputRoom() {
    // The pump stops while more than BufferMinimum bytes wait (in the port and in the device
    // below it). Asking to be called when the queue is down to that level, measured the same
    // way, keeps the handler from being called again at once with nothing it may send.
    port_->armStatusTrigger(outputDrained_, BufferMinimum, true);
}

// The total counts cover pages too: a three-page fax with a cover shows 4.
std::string FaxSession::expandedTags(std::string_view text) const {
    TagValues values;
    values.sender = HeaderSender;
    values.stationId = StationID;
    values.recipient = HeaderRecipient;
    values.title = HeaderTitle;
    values.totalPages = totalPages_ + coverPages_;
    values.pageNumber = headerPageNumber(currentPage_, coverPages_, sendingCover_);
    return expandTags(text, values);
}

void FaxSession::closeTextCover() {
    coverLines_.clear();
    coverLine_ = 0;
    coverOpen_ = false;
}

// A text cover is always rendered at 1728 dots, 216 raster bytes per row. When 4096 or fewer bytes
// of output room remain, prMore is returned with coverLine_ at the next unread line, so the next
// room call resumes there. Each text line gives coverRenderer_->rows() encoded rows, each padded
// to minBytesPerLine_.
int FaxSession::textCoverStep() {
    const int lineWidth = 1728;
    T4Encoder encoder(lineWidth, 0);
    std::vector<std::uint8_t> raster(std::size_t(lineWidth / 8));
    while (coverLine_ < coverLines_.size()) {
        if (port_->outputFree() <= 4096) return prMore;
        std::string text = expandedTags(coverLines_[coverLine_++]);
        for (int row = 0; row < coverRenderer_->rows(); ++row) {
            std::fill(raster.begin(), raster.end(), 0);
            coverRenderer_->drawRow(text, row, raster);
            long n = escape_.writePaddedLine(encoder.encodeLine(raster), minBytesPerLine_);
            // A negative write result is passed up as the error code, which the caller reports.
            if (n < 0) return static_cast<int>(n);
            bytesTransferred_ += n;
        }
    }
    // The end-of-page code follows the last line; Class 1 adds DLE ETX after it.
    long n = escape_.writePaddedLine(T4Encoder::endOfPage(), minBytesPerLine_);
    if (n < 0) return static_cast<int>(n);
    if (FaxClass == fcClass1) {
        const std::uint8_t end[2] = {kDLE, kETX};
        if (int rc = escape_.writeRaw(end)) return rc;
    }
    return prPageDone;
}

// --- the machine ---------------------------------------------------------------------------------

bool FaxSession::runTransmitState(bool dataCall, bool haveLine, bool cancelPass) {
    // Each call carries one event: a handle that matched responseTimer_ is the timeout, one that
    // matched outputRoom_ or outputDrained_ is room in the output. Handle 0 matches neither.
    const bool class1 = FaxClass == fcClass1;
    const bool class20 = FaxClass == fcClass2_0;
    const std::string& line = collector_.line();
    const std::uint16_t handle = currentHandle_;
    const bool timerCall = handle != 0 && handle == responseTimer_;
    const bool roomCall = handle != 0 && (handle == outputRoom_ || handle == outputDrained_);
    auto fail = [this](int code) {
        reportError(code);
        goTo(txFaxFailed);
        return false;
    };

    // In Class 1, a state that runClass1TransmitState handles ends this call here; the other
    // states still run through the shared switch below.
    if (class1 && runClass1TransmitState(haveLine)) return false;

    switch (state_) {
        case txNextFax: {
            // A call made while the next-fax notification is still in the handler returns true at
            // once. The guard is cleared only after notify returns.
            if (gNextFaxGuard.exchange(true)) return true;
            // The handler fills in the number and files, so values left from the previous fax are
            // cleared first. A zero answer or an empty number ends the run.
            phoneNumber_.clear();
            faxFile_.clear();
            coverFile_.clear();
            std::int64_t taken = notify(kNotifyNextFax, 0);
            gNextFaxGuard = false;
            if (!taken || phoneNumber_.empty()) {
                goTo(txNoMoreFaxes);
                return false;
            }
            logNotify(lcTransmitStart);
            dialAttempt_ = 0;
            sendingCover_ = coverIsPlf_ = false;
            totalPages_ = coverPages_ = 0;
            pageRetry_ = 0;
            hangupCode_ = 0;
            bytesTransferred_ = pageLength_ = 0;
            currentPage_ = 1;
            remoteId_.clear();
            // The fax file is opened here so its page count is known. A fax may be only a cover,
            // but a fax with neither file fails with ecNoFilename.
            if (!faxFile_.empty()) {
                if (int rc = source_.open(faxFile_, FaxFileExt)) return fail(rc);
                totalPages_ = source_.header().pageCount;
            } else if (coverFile_.empty()) {
                return fail(ecNoFilename);
            }
            goTo(txOpenDocument);
            // Software flow stays off while commands are exchanged; txWaitRoom turns it on for the
            // page data.
            if (options & afSoftwareFlow) port_->softwareFlowOff();
            return false;
        }
        case txOpenDocument: {
            StationID = upper(StationID);
            if (!coverFile_.empty()) {
                coverPages_ = 1;
                sendingCover_ = true;
                // The cover counts as PLF when its name contains "." plus FaxFileExt, compared in
                // upper case.
                coverIsPlf_ = contains(upper(coverFile_), "." + upper(FaxFileExt));
            }
            // The session parameters need the first page's resolution and width: from the fax
            // file's page 1, from a PLF cover for a cover-only fax, or normal and narrow for a
            // text cover alone.
            if (!faxFile_.empty()) {
                if (!readCurrentPageHeader()) return false;
            } else {
                resolutionChar_ = '0';
                pageWide_ = false;
                if (coverIsPlf_) {
                    PageSource cover;
                    int rc = cover.open(coverFile_, FaxFileExt);
                    if (!rc) rc = cover.seekPage(1);
                    if (!rc) rc = cover.readPageHeader();
                    if (rc) return fail(rc);
                    resolutionChar_ = cover.page().highResolution() ? '1' : '0';
                    pageWide_ = cover.page().wide();
                }
            }
            statusCode_ = scInitializing;
            forceStatus_ = true;
            if (class1) {
                sendCommand("AT+FCLASS=1");
                goTo(txSelectClass1);
            } else {
                sendCommand(classCommands_[slClass]);
                goTo(txSetLocalID);
            }
            return false;
        }
        case txSelectClass1:
            if (!haveLine) return false;
            if (contains(line, rtOK)) goTo(txDial);
            else return fail(ecFaxInitError);
            return false;
        // Each Class 2 / 2.0 init step waits for a line and fails with ecFaxInitError unless it is
        // OK. Class 2.0 inserts AT+FLO=2 and AT+FNR=1,1,1,0 between the local ID and the session
        // parameters.
        case txSetLocalID:
            if (!haveLine) return false;
            if (!contains(line, rtOK)) return fail(ecFaxInitError);
            sendCommand(classCommands_[slLocalID] + "=\"" + localIdText(StationID) + "\"");
            goTo(class20 ? txSetFlowControl : txSetParameters);
            return false;
        case txSetFlowControl:
            if (!haveLine) return false;
            if (!contains(line, rtOK)) return fail(ecFaxInitError);
            sendCommand("AT+FLO=2");
            goTo(txSetReporting);
            return false;
        case txSetReporting:
            if (!haveLine) return false;
            if (!contains(line, rtOK)) return fail(ecFaxInitError);
            sendCommand("AT+FNR=1,1,1,0");
            goTo(txSetParameters);
            return false;
        case txSetParameters:
            if (!haveLine) return false;
            if (!contains(line, rtOK)) return fail(ecFaxInitError);
            // For a high-resolution narrow page, DesiredBPS 14400 and ECM off, Class 2 sends
            // AT+FDIS=1,5,0,2,0,0,0,0.
            sendCommand(classCommands_[slSessionParams] + "=" + resolutionChar_ + "," +
                        bitRateDigit(DesiredBPS) + "," + (pageWide_ ? '1' : '0') + ",2,0," +
                        (DesiredECM ? '1' : '0') + ",0,0");
            goTo(txParametersSet);
            return false;
        case txParametersSet:
            if (!haveLine) return false;
            if (!contains(line, rtOK)) return fail(ecFaxInitError);
            goTo(txDial);
            return false;
        case txDial:
            // The dial string is the tone or pulse command, then DialPrefix, then the number.
            // dialWait_ bounds the wait for the dial result.
            sendCommand(std::string(ToneDial ? "ATDT" : "ATDP") + DialPrefix + phoneNumber_);
            armResponseTimer(dialWait_);
            statusCode_ = scDialing;
            forceStatus_ = true;
            goTo(class1 ? txClass1DialResult : txDialResult);
            return false;
        case txRetryWait:
            goTo(txDial);
            return false;
        case txDialResult:
            if (!haveLine) return false;
            // Class 2 looks for +FCON and Class 2.0 for +FCO. Anything else goes through
            // dialResult without Class 1's no-carrier rule.
            if (contains(line, classCommands_[slConnect])) {
                armResponseTimer(kResponseTimeoutTicks);
                collector_.clearLine();
                goTo(txNegotiate);
            } else {
                dialResult(line, false);
            }
            return false;
        case txNegotiate:
            if (!haveLine) return false;
            // Reports first: a station ID may well contain the letters of a result code.
            if (contains(line, classCommands_[slRemoteCaps])) {
                applyParameters(line);
                // A wide page for a station without wide support, or a high-resolution page for
                // one without high resolution, fails the fax before any data is sent.
                if ((pageWide_ && !remoteWide_) || (resolutionChar_ == '1' && !remoteHighRes_))
                    return fail(ecFaxBadMachine);
                statusCode_ = scConnectParams;
                forceStatus_ = true;
                clearAndRearm();
            } else if (contains(line, classCommands_[slCalledID])) {
                remoteId_ = cleanReportedStationId(reportValue(line));
                statusCode_ = scGotStationID;
                forceStatus_ = true;
                clearAndRearm();
            } else if (contains(line, classCommands_[slNegotiated])) {
                applyParameters(line);
                statusCode_ = scConnectParams;
                forceStatus_ = true;
                clearAndRearm();
            } else if (contains(line, rtConnect)) {
                // Class 2.0 waits for output room at once. Class 2 first waits up to 18 ticks,
                // about 1 s, for the modem's DC1, and the timeout counts as ready.
                if (class20) {
                    armOutputRoom();
                    armResponseTimer(kDataTimeoutTicks);
                    goTo(txWaitRoom);
                } else {
                    armResponseTimer(18);
                    goTo(txWaitXON);
                }
            } else if (contains(line, rtOK)) {
                // An OK in this state is answered with AT+FDT to start the page. 546 ticks of 55
                // ms is about 30 s for its answer.
                sendCommand("AT+FDT");
                armResponseTimer(546);
                setWaitTimer(546);
            } else {
                clearAndRearm();
            }
            return false;
        case txWaitXON: {
            bool go = timerCall;
            // The modem says it is ready for data with DC1; anything before it is dropped.
            while (!go && dataCall && port_->byteAvailable())
                if (port_->readByte() == kDC1) go = true;
            if (go) {
                armOutputRoom();
                armResponseTimer(kDataTimeoutTicks);
                goTo(txWaitRoom);
            }
            return false;
        }
        case txWaitRoom:
            // Bytes arriving before room is available are thrown away, so they cannot be read
            // later as a modem answer.
            if (timerCall) return fail(ecFatalTimeout);
            if (roomCall) {
                statusCode_ = scSendingPage;
                if (options & afSoftwareFlow) port_->softwareFlowOn(kFlowFull, kFlowResume, kFlowObeyRemote);
                goTo(txSendHeader);
            } else if (dataCall) {
                port_->discardInput();
            }
            return false;
        case txSendHeader: {
            // renderer_ is preferred; headerRenderer_ is built only once, the first time neither
            // exists. Wide pages use a 2048-dot header line, others 1728.
            if (!headerRenderer_ && !renderer_)
                headerRenderer_ = makeLineRenderer(EnhTextEnabled, EnhHeaderFont, false);
            LineRenderer* r = renderer_ ? renderer_ : headerRenderer_.get();
            // The page going out now is the one a refusal sends again, and the one the
            // status shows until the modem has sent it.
            sentCover_ = sendingCover_;
            sentCoverFile_ = coverFile_;
            sentPage_ = currentPage_;
            pageOnLine_ = true;
            lineBytes_ = lineWritten_ = 0;
            long rc = sendHeaderLine(HeaderLine.empty() ? std::string() : expandedTags(HeaderLine), r,
                                     resolutionChar_ == '1', pageWide_ ? 2048 : 1728, escape_,
                                     minBytesPerLine_, BufferMinimum);
            if (rc < 0) return fail(static_cast<int>(rc));
            // A cover with a file goes through txOpenCover; a fax page goes straight to its data.
            goTo(sendingCover_ && !coverFile_.empty() ? txOpenCover : txPageStart);
            return false;
        }
        case txOpenCover:
            bytesTransferred_ = 0;
            // source_ now holds the cover file. advancePage reopens the fax file when the cover is
            // done.
            if (coverIsPlf_) {
                source_.close();
                int rc = source_.open(coverFile_, FaxFileExt);
                if (!rc) rc = source_.seekPage(1);
                if (!rc) rc = source_.readPageHeader();
                if (rc) return fail(rc);
                goTo(txPageStart);
            } else {
                std::ifstream in(coverFile_, std::ios::binary);
                // If the stream fails without setting errno, ENOENT is reported instead.
                if (!in) return fail(ioErrorCode(errno ? errno : ENOENT, false));
                closeTextCover();
                // A text cover is a page of lines; a huge file, or one long line, is not a
                // cover, so reading stops at a page of lines that fit the header's length.
                coverLines_ = readTextCoverLines(in);
                coverOpen_ = true;
                if (!coverRenderer_) coverRenderer_ = makeLineRenderer(EnhTextEnabled, EnhFont, true);
                if (int rc = coverRenderer_->prepare(resolutionChar_ == '1')) return fail(rc);
                armResponseTimer(kDataTimeoutTicks);
                armOutputRoom();
                statusCode_ = scSendingPage;
                // A text cover has no known image length, so pageLength_ is 0 while it is sent.
                pageLength_ = 0;
                goTo(txSendTextCover);
            }
            return false;
        case txSendTextCover:
            if (timerCall) {
                forceStatus_ = true;
                return fail(ecFatalTimeout);
            }
            if (roomCall) {
                int rc = textCoverStep();
                if (rc < 0) return fail(rc);
                lineBytes_ = bytesTransferred_;
                armResponseTimer(kDataTimeoutTicks);
                // After the last cover bytes the trigger level is 0, so the drained event comes
                // only when the output queue is empty.
                if (rc == prPageDone) {
                    armResponseTimer(lineDeadline(kDataTimeoutTicks));
                    statusCode_ = scSendingPage;
                    port_->armStatusTrigger(outputDrained_, 0, true);
                    goTo(txPageDrained);
                } else {
                    armOutputRoom();
                }
            } else if (dataCall) {
                port_->discardInput();
            }
            return false;
        case txPageStart:
            // The page length comes from the header that advancePage, readCurrentPageHeader or
            // txOpenCover read.
            bytesTransferred_ = 0;
            pageLength_ = source_.page().imageLength;
            forceStatus_ = true;
            armResponseTimer(kDataTimeoutTicks);
            armOutputRoom();
            goTo(txSendPageData);
            return false;
        case txSendPageData:
            if (timerCall) return fail(ecFatalTimeout);
            if (roomCall) {
                // The pump works on a copy of the page counters. Only the byte count is copied
                // back, even when the pump fails.
                PumpState pump;
                pump.bytesTransferred = bytesTransferred_;
                pump.pageLength = pageLength_;
                pump.minBytesPerLine = minBytesPerLine_;
                pump.maxSendCount = MaxSendCount;
                pump.bufferMinimum = BufferMinimum;
                pump.appendDleEtx = class1;
                int rc = pumpPageData(source_, escape_, *this, pump, port_->clock(),
                                      StatusInterval, [this] {
                                          sendStatus(false, false);
                                          if (statusTimer_ > 0)
                                              port_->armTimer(statusTimer_, secondsToTicks(StatusInterval), true);
                                      });
                bytesTransferred_ = pump.bytesTransferred;
                lineBytes_ = bytesTransferred_;
                if (rc < 0) return fail(rc);
                armResponseTimer(kDataTimeoutTicks);
                if (rc == prPageDone) {
                    // The port may drain long before the line has sent the page (a modem's
                    // or a pseudo-terminal's buffer): wait as long as the line needs.
                    armResponseTimer(lineDeadline(kDataTimeoutTicks));
                    statusCode_ = scSendingPage;
                    port_->armStatusTrigger(outputDrained_, 0, true);
                    goTo(txPageDrained);
                } else {
                    armOutputRoom();
                }
            } else if (dataCall) {
                port_->discardInput();  // nothing the modem says now matters
            }
            return false;
        case txPageDrained:
            if (timerCall) {
                forceStatus_ = true;
                return fail(ecFatalTimeout);
            }
            if (handle != 0 && handle == outputDrained_) {
                if (options & afSoftwareFlow) port_->softwareFlowOff();
                // Pages remain while a cover is going out ahead of a fax file, or while the
                // current page is below the total: on page 3 of 3 none remain. The next page's
                // header is read before the end marker is chosen, so the marker can reflect a
                // resolution change.
                morePages_ = !faxFile_.empty() && (sendingCover_ || currentPage_ < totalPages_);
                if (morePages_ && !advancePage()) return false;
                if (class1) {
                    armResponseTimer(lineDeadline(kDataTimeoutTicks));  // the modem's OK ends the page
                    goTo(txPageDataDone);
                } else if (class20) {
                    // Class 2.0 ends the page in-band: DLE '.' after the last page, DLE ';' before
                    // a page of other resolution, DLE ',' before a page of the same one. Class 2
                    // sends DLE ETX and chooses with AT+FET later.
                    const std::uint8_t end[2] = {
                        kDLE, std::uint8_t(!morePages_ ? '.' : resolutionChanged() ? ';' : ',')};
                    port_->write(end, 2);
                    goTo(txEndOfPage);
                } else {
                    const std::uint8_t end[2] = {kDLE, kETX};
                    port_->write(end, 2);
                    goTo(txEndOfPage);
                }
                forceStatus_ = true;
                statusCode_ = scSendingPage;
            } else if (dataCall) {
                port_->discardInput();
            }
            return false;
        case txEndOfPage:
            collector_.clearLine();
            armResponseTimer(lineDeadline(kDataTimeoutTicks));
            statusCode_ = scSendingEOP;
            forceStatus_ = true;
            // Class 2.0 has nothing left to send and waits for the page result; Class 2 waits for
            // OK to its DLE ETX before sending AT+FET.
            goTo(class20 ? txPageStatus20 : txSendFET);
            return false;
        case txSendFET:
            if (!haveLine) return false;
            if (!contains(line, rtOK)) return fail(ecFaxSessionError);
            pageOnLine_ = false;  // the modem has sent the page
            // AT+FET=2 after the last page, 1 before a page of changed resolution, 0 before
            // another page.
            sendCommand(std::string("AT+FET=") + (!morePages_ ? '2' : resolutionChanged() ? '1' : '0'));
            armResponseTimer(kDataTimeoutTicks);
            goTo(txPageStatus);
            return false;
        case txPageStatus:
            if (!haveLine) return false;
            if (contains(line, classCommands_[slHangup])) {
                // Code 0 is the normal end after the last page; any other code means the
                // call broke down, and the fax must not count as sent.
                hangupCode_ = hangupCodeFrom(line);
                if (hangupCode_ != 0) return fail(ecFaxSessionError);
                clearAndRearm();
            } else if (contains(line, classCommands_[slPageStatus])) {
                std::string value = reportValue(line);
                char c = value.empty() ? '\0' : value[0];
                forceStatus_ = true;
                // Codes 1 and 3 accept the page, 2 sends it again, 4 and 5 fail as a cancel, and
                // any other code or an empty value fails as a page error.
                if (c == '1' || c == '3') {
                    statusCode_ = scPageAccepted;
                    clearAndRearm();
                } else if (c == '2') {
                    statusCode_ = scPageError;
                    clearAndRearm();
                    goTo(txResendPage);
                } else if (c == '4' || c == '5') {
                    return fail(ecCancelRequested);
                } else {
                    return fail(ecFaxPageError);
                }
            } else if (contains(line, rtOK)) {
                // The OK after the page report picks the step for the next page.
                goTo(resolutionChanged() ? txNewResolution : txNextPage);
            } else {
                forceStatus_ = true;
                return fail(ecFaxPageError);
            }
            return false;
        case txResendPage:
            if (!haveLine) return false;
            if (contains(line, classCommands_[slPageStatus])) {
                // The answer to "AT+FPS?" comes ahead of its OK.
                clearAndRearm();
                return false;
            }
            if (!contains(line, rtOK)) {
                forceStatus_ = true;
                return fail(ecFaxSessionError);
            }
            // The count is not reset between pages. The third refusal in a fax sends AT+FKS and
            // fails, so a fax gets at most two resends.
            if (++pageRetry_ > 2) {
                port_->write("AT+FKS\r");
                pause(100);  // let it reach the modem before the hang-up
                forceStatus_ = true;
                return fail(ecFaxSessionError);
            }
            // AT+FDT goes out before the rewind. If the rewind fails, the state is already
            // txFaxFailed and this call stops there.
            sendCommand("AT+FDT");
            rewindToSentPage();
            if (state_ == txFaxFailed) return false;
            morePages_ = false;  // recomputed when the page has gone out again
            goTo(txNegotiate);
            return false;
        case txNewResolution:
            if (morePages_) {
                // Only the resolution character is sent, e.g. AT+FDIS=1 in Class 2 or AT+FIS=1 in
                // Class 2.0.
                sendCommand((class20 ? "AT+FIS=" : "AT+FDIS=") + std::string(1, resolutionChar_));
                goTo(txNegotiate);
            } else {
                goTo(txFaxDone);
            }
            return false;
        case txNextPage:
            if (morePages_) {
                // A short pause of five ticks comes before AT+FDT starts the next page.
                pause(5 * kTickMs);
                sendCommand("AT+FDT");
                goTo(txNegotiate);
            } else {
                goTo(txFaxDone);
            }
            return false;
        case txPageStatus20:
            if (!haveLine) return false;
            pageOnLine_ = false;  // any answer comes after the page went out
            if (contains(line, classCommands_[slHangup])) {
                hangupCode_ = hangupCodeFrom(line);
                if (hangupCode_ != 0) return fail(ecFaxSessionError);
                clearAndRearm();
            } else if (contains(line, rtError)) {
                sendCommand("AT+FPS?");
                statusCode_ = scPageError;
                forceStatus_ = true;
                goTo(txResendPage);
            } else if (contains(line, rtOK)) {
                goTo(resolutionChanged() ? txNewResolution : txNextPage);
                statusCode_ = scPageAccepted;
                forceStatus_ = true;
            } else {
                forceStatus_ = true;
                return fail(ecFaxPageError);
            }
            return false;
        case txFaxDone:
            // The retry count is reset only here, between faxes. The next fax starts after the
            // port goes back to its init speed.
            pageOnLine_ = false;
            closeFaxFiles();
            pageRetry_ = 0;
            sendingCover_ = false;
            statusCode_ = scFinished;
            forceStatus_ = true;
            logNotify(lcTransmitOk);
            goTo(txNextFax);
            switchToInitBaud();
            return false;
        case txNoMoreFaxes:
            // Everything is wound down before the finish notification leaves: whoever reacts
            // to it sees the session in its final state.
            sendStatus(false, true);
            modemInitialised_ = false;
            goTo(txFinished);
            finish();
            return true;
        case txFaxFailed:
            pageOnLine_ = false;
            closeFaxFiles();
            logNotify(lcTransmitFail);
            transmitHangup();
            // The run ends when afExitOnError or afAbortNoConnect is set, or on a cancel pass;
            // otherwise the machine goes on to the next fax.
            if ((options & (afExitOnError | afAbortNoConnect)) || cancelPass) {
                statusCode_ = scUserAbort;
                sendStatus(false, true);
                modemInitialised_ = false;
                goTo(txFinished);
                switchToInitBaud();
                finish();
                return true;
            }
            goTo(txNextFax);
            switchToInitBaud();
            return false;
        default:
            return false;
    }
}

// --- Class 2 / 2.0 reports -----------------------------------------------------------------------

void FaxSession::applyParameters(const std::string& line) {
    // The same report sets both the connect and the remote values. The minimum line length is
    // computed again after the scan-time class changes.
    FaxParameters p = parseFaxParameters(reportValue(line));
    connectHighRes_ = remoteHighRes_ = p.highRes;
    connectBPS_ = p.bps;
    connectWide_ = remoteWide_ = p.wide;
    connectECM_ = p.ecm;
    scanTimeIndex_ = p.scanTimeIndex;
    recomputeMinBytes();
}

}  // namespace pellora::fax
