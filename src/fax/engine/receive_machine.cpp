// The receive machine: the states every class shares (waiting for a call, answering, page
// start and page data, the end of a call) and the Class 2 / 2.0 states, in which the modem
// runs T.30 and reports through +F lines. The Class 1 states are in class1_machine.cpp.
#include <algorithm>

#include "fax/engine/session_core.h"
#include "fax/image/fax_errors.h"

namespace pellora::fax {

namespace {
// Byte counts handed to the port's software flow control when a page's data begins. They take
// effect only when afSoftwareFlow is set, and the flow is turned off again once the page's data
// has ended.
constexpr int kFlowFull = 6144, kFlowResume = 2048;
// The text that receivePageData drops, byte by byte, while skipConnectText_ is set. A partial
// match that breaks off is given back to the page unchanged.
constexpr std::string_view kConnectText = "\r\nCONNECT\r\n";
}  // namespace

// The name notification goes out before faxFile_ is read. If the name is still empty afterwards,
// the result is ecNoFilename and no file is created. Otherwise the result of received_.create,
// given the remote station ID, is returned, and the callers treat 0 as success.
int FaxSession::createReceivedFile() {
    notify(kNotifyName, 0);
    if (faxFile_.empty()) return ecNoFilename;
    return received_.create(faxFile_, remoteId_);
}

// The accept notification falls back to 1, so a component that does not answer in time lets the
// call go on. On a refusal in a Class 2 state, AT+FKS is written before the failure, and the
// function returns false with the state already set to rxCallFailed. That is why the caller in
// rxNegotiate can ignore the result.
bool FaxSession::acceptRequest(bool class2State) {
    bool accepted = notify(kNotifyAccept, 0, 1) != 0;
    if (!accepted) {
        if (class2State) {
            port_->write("AT+FKS\r");
            pause(100);  // let it reach the modem before the hang-up drops the lines
        }
        forceStatus_ = true;
        reportError(ecFileRejected);
        logNotify(lcReceiveSkip);
        faxFile_.clear();
        goTo(rxCallFailed);
        return false;
    }
    if (class2State) {
        statusCode_ = scGotStationID;
        forceStatus_ = true;
    }
    // pageState_ 3 means that no document is open yet. The file is created here once per document.
    // rxPageStart then finds pageState_ 2 and an open file, and only starts a page.
    if (pageState_ == 3) {
        if (int rc = createReceivedFile()) {
            reportError(rc);
            goTo(rxCallFailed);
            return false;
        }
        logNotify(lcReceiveStart);
        pageState_ = 2;
        currentPage_ = 0;
    }
    return true;
}

// One data call of page reception. True when the page's data ended (DLE ETX).
bool FaxSession::receivePageData(bool timerCall) {
    // A call from the response timer means no page byte came within the time-out, and the call is
    // given up.
    if (timerCall) {
        reportError(ecFatalTimeout);
        goTo(rxCallFailed);
        return false;
    }
    // matched counts the bytes of kConnectText seen so far. pending holds bytes that were taken
    // from the port but still belong to the page.
    std::size_t matched = 0;
    std::string pending;  // bytes that looked like the modem's CONNECT but were page data
    // Returns -1 when the port has no byte waiting at the moment. Bytes in pending are returned
    // first, in order, before any new byte is read.
    ByteSource source = [&]() -> int {
        for (;;) {
            if (!pending.empty()) {
                int c = static_cast<std::uint8_t>(pending.front());
                pending.erase(0, 1);
                return c;
            }
            if (!port_->byteAvailable()) return -1;
            int c = port_->readByte();
            // Once skipConnectText_ is false, every byte passes straight through to the page.
            if (c < 0 || !skipConnectText_) return c;
            // A page started without awaiting CONNECT: the text, when it comes, precedes the
            // page's first EOL and is not part of the page.
            if (static_cast<char>(c) == kConnectText[matched]) {
                // A full match drops the whole text, and reading goes on with the next port byte.
                if (++matched == kConnectText.size()) skipConnectText_ = false;
                continue;
            }
            skipConnectText_ = false;
            pending.assign(kConnectText.substr(0, matched));
            pending.push_back(static_cast<char>(c));
        }
    };
    bool ended = false;
    // The second argument is true only for Class 2, never for Class 2.0. ended is set by store
    // when the page's data has ended.
    int rc = received_.store(source, FaxClass == fcClass2, &ended);
    // bytesTransferred_ follows what the file has taken, so the status shows received bytes.
    bytesTransferred_ = received_.bytesStored();
    if (rc) {
        reportError(rc);
        forceStatus_ = true;
        goTo(rxCallFailed);
        return false;
    }
    // The data has not ended yet: each call that brings bytes pushes the time-out back, and the
    // state stays in rxReceivePageData.
    if (!ended) {
        armResponseTimer(kResponseTimeoutTicks);
        return false;
    }
    return true;
}

// Runs one step of the receive machine and returns true only where finish() has just been called:
// after a OneFax call has ended, or after a failure with afExitOnError or a cancel. Every other
// path returns false, including fail, which reports the error and moves to rxCallFailed so that
// the next pass handles it.
bool FaxSession::runReceiveState(bool dataCall, bool haveLine, bool cancelPass) {
    const bool class1 = FaxClass == fcClass1;
    const bool class20 = FaxClass == fcClass2_0;
    const std::string& line = collector_.line();
    // True when handleEvent was entered for the response timer. Cancel passes clear
    // currentHandle_, so a cancel pass is never a timer call.
    const bool timerCall = currentHandle_ != 0 && currentHandle_ == responseTimer_;
    // Sends the first status only once per call. statusShown_ is cleared again when the last
    // status of the call is sent in rxCallDone or rxCallFailed.
    auto showStatus = [this] {
        if (!statusShown_) sendStatus(true, false);
        statusShown_ = true;
    };
    auto fail = [this](int code) {
        reportError(code);
        goTo(rxCallFailed);
        return false;
    };

    // A call may ring while the modem is still being set up for it: the ring counts, and the
    // set-up goes on (it is not a refusal of the command).
    if (haveLine && state_ >= rxClass1Selected && state_ <= rxReady && contains(line, "RING")) {
        ++ringCount_;
        clearAndRearm();
        return false;
    }
    // When the Class 1 handler reports that it took the state, the pass ends here and the switch
    // below is skipped.
    if (class1 && runClass1ReceiveState(dataCall, haveLine)) return false;

    switch (state_) {
        case rxInit:
            pageState_ = 3;
            currentPage_ = 0;
            completePages_ = 0;
            ringCount_ = 0;
            disRetry_ = 0;
            bytesTransferred_ = 0;
            eomFlag_ = false;
            skipConnectText_ = false;
            modulation_.clear();  // every call trains at the rate its own DCS names
            remoteId_.clear();
            faxFile_.clear();
            coverFile_.clear();
            phoneNumber_.clear();
            collector_.clear();
            // With ConstantStatus set, the first status is shown once and stays shown across
            // calls. rxCallDone then does not close it.
            if (ConstantStatus && !statusShown_) {
                statusShown_ = true;
                sendStatus(true, false);
            }
            // Software flow control is off while commands are exchanged. It is turned on only
            // around page data, in rxWaitPageConnect.
            if (options & afSoftwareFlow) port_->softwareFlowOff();
            port_->setLines(true, true);
            // Class 1 needs only AT+FCLASS=1 before waiting for a ring. Class 2 and 2.0 first set
            // the capabilities, and Class 2.0 also sets flow control and reporting.
            if (class1) {
                sendCommand("AT+FCLASS=1");
                goTo(rxClass1Selected);
            } else {
                sendCommand(classCommands_[slClass]);
                goTo(rxSetCapabilities);
            }
            armResponseTimer(kResponseTimeoutTicks);
            return false;
        case rxClass1Selected:
            if (!haveLine) return false;
            if (!contains(line, rtOK)) return fail(ecFaxInitError);
            switchToNormalBaud();
            port_->armTimer(responseTimer_, 0, false);
            statusCode_ = scWaitingForCall;
            goTo(rxWaitRing);
            return false;
        case rxSetCapabilities:
            if (!haveLine) return false;
            if (!contains(line, rtOK)) return fail(ecFaxInitError);
            switchToNormalBaud();
            // The sixth field is the ECM flag. With DesiredECM set, the command ends ",1,0,0", and
            // without it ",0,0,0".
            sendCommand(classCommands_[slCapabilities] + "=1," + bitRateDigit(DesiredBPS) + ",0,2,0," +
                        (DesiredECM ? '1' : '0') + ",0,0");
            // Class 2 goes straight to rxReady, where the OK for this capabilities command is
            // awaited.
            goTo(class20 ? rxSetFlowControl : rxReady);
            return false;
        case rxSetFlowControl:
            if (!haveLine) return false;
            if (!contains(line, rtOK)) return fail(ecFaxInitError);
            sendCommand("AT+FLO=2");
            goTo(rxSetReporting);
            return false;
        case rxSetReporting:
            if (!haveLine) return false;
            if (!contains(line, rtOK)) return fail(ecFaxInitError);
            sendCommand("AT+FNR=1,1,1,0");
            goTo(rxReady);
            return false;
        case rxReady:
            if (!haveLine) return false;
            if (!contains(line, rtOK)) return fail(ecFaxInitError);
            port_->armTimer(responseTimer_, 0, false);
            statusCode_ = scWaitingForCall;
            goTo(rxWaitRing);
            return false;
        case rxWaitRing:
            if (!haveLine) return false;
            if (contains(line, "RING")) {
                ++ringCount_;
                // Example: with AnswerOnRing 2, the first RING leaves ringCount_ at 1 and the
                // machine keeps waiting. The second RING reaches 2 and moves to rxAnswer.
                if (ringCount_ < static_cast<int>(AnswerOnRing)) {
                    clearAndRearm();
                } else {
                    pageState_ = 3;
                    collector_.clearLine();
                    goTo(rxAnswer);
                    showStatus();
                    armResponseTimer(kResponseTimeoutTicks);
                }
            } else if (contains(line, "NO C")) {
                statusCode_ = scNoConnect;
                forceStatus_ = true;
                collector_.clearLine();
            } else if (contains(line, rtConnect)) {
                return fail(ecFaxDataCall);
            } else if (contains(line, "VOICE") || contains(line, "VCON")) {
                return fail(ecFaxVoiceCall);
            } else {
                clearAndRearm();
            }
            return false;
        case rxAnswer:
            showStatus();
            sendCommand("ATA");
            // Both timers get dialWait_, which bounds how long the answer may take.
            armResponseTimer(dialWait_);
            setWaitTimer(dialWait_);
            statusCode_ = scAnswering;
            forceStatus_ = true;
            goTo(class1 ? rxSendCSI : rxWaitConnectReport);
            return false;
        case rxWaitConnectReport:
            if (!haveLine) return false;
            if (contains(line, classCommands_[slConnect])) {
                armResponseTimer(kResponseTimeoutTicks);
                statusCode_ = scCallValidated;
                collector_.clearLine();
                goTo(rxNegotiate);
            } else {
                clearAndRearm();
            }
            return false;
        case rxNegotiate:
            if (!haveLine) return false;
            // The station ID comes from the far machine and is cleaned before use. acceptRequest
            // may refuse the call, and then it has already moved the state to rxCallFailed.
            if (contains(line, classCommands_[slTransmitterID])) {
                armResponseTimer(kResponseTimeoutTicks);
                remoteId_ = cleanReportedStationId(reportValue(line));
                collector_.clearLine();
                acceptRequest(true);
            } else if (contains(line, classCommands_[slNegotiated])) {
                armResponseTimer(kResponseTimeoutTicks);
                applyParameters(line);
                statusCode_ = scConnectParams;
                forceStatus_ = true;
                collector_.clearLine();
            } else if (contains(line, rtOK)) {
                sendCommand("AT+FDR");
                forceStatus_ = true;
                goTo(rxWaitPageConnect);
            } else {
                clearAndRearm();
            }
            return false;
        case rxWaitPageConnect:
            if (!haveLine) return false;
            // Parameters may be reported again before each page, and each report replaces the
            // last.
            if (contains(line, classCommands_[slNegotiated])) {
                armResponseTimer(kResponseTimeoutTicks);
                applyParameters(line);
                statusCode_ = scConnectParams;
                forceStatus_ = true;
                collector_.clearLine();
            } else if (contains(line, rtConnect)) {
                if (options & afSoftwareFlow) port_->softwareFlowOn(kFlowFull, kFlowResume, kFlowSendToRemote);
                goTo(rxPageStart);
            } else {
                clearAndRearm();
            }
            return false;
        case rxPageStart: {
            ++currentPage_;
            int rc = 0;
            // A new file is started when a document begins or when no file is open. Example: +FET
            // '1' sets pageState_ to 3, so the next page closes the current file and creates a new
            // one.
            if (pageState_ == 3 || !received_.isOpen()) {
                received_.close();
                rc = createReceivedFile();
                if (!rc) logNotify(lcReceiveStart);
            }
            if (!rc) rc = received_.startPage(connectHighRes_, connectWide_);
            if (rc) return fail(rc);
            pageState_ = 2;
            collector_.clear();
            armResponseTimer(kResponseTimeoutTicks);
            bytesTransferred_ = 0;
            // Class 2 and 2.0 are sent DC2 before the page's data. Class 1 is not.
            if (!class1) port_->write(kDC2);
            statusCode_ = scGettingPage;
            forceStatus_ = true;
            goTo(rxReceivePageData);
            return false;
        }
        case rxReceivePageData:
            // Only port data or the response timer moves this state. Passes for other triggers
            // return at once.
            if (!dataCall && !timerCall) return false;
            if (receivePageData(timerCall)) {
                statusCode_ = scGettingPage;
                forceStatus_ = true;
                clearAndRearm();
                if (options & afSoftwareFlow) port_->softwareFlowOff();
                // Class 1 waits for the carrier to drop, while Class 2 and 2.0 wait for the
                // page-status report.
                goTo(class1 ? rxWaitCarrierLoss : rxPageStatus);
            }
            return false;
        case rxPageStatus:
            if (!haveLine) return false;
            if (contains(line, classCommands_[slPageStatus])) {
                statusCode_ = scGettingEOP;
                forceStatus_ = true;
                std::string value = reportValue(line);
                char c = value.empty() ? '\0' : value[0];
                // The codes 1, 3 and 5 keep the page. Any other code, or an empty value (read as
                // '\0'), drops it. Example: "+FPTS:2" drops the page, and currentPage_ goes back
                // by one so that the page sent again gets the same number.
                if (c == '1' || c == '3' || c == '5') {
                    if (int rc = received_.endPage(remoteId_)) return fail(rc);
                } else {
                    // The page was not good enough: it is dropped, and the modem has asked
                    // the caller to send it again.
                    if (int rc = received_.discardPage()) return fail(rc);
                    --currentPage_;
                }
                clearAndRearm();
            } else if (contains(line, "+FET")) {
                statusCode_ = scGettingEOD;
                forceStatus_ = true;
                std::string value = reportValue(line);
                char c = value.empty() ? '\0' : value[0];
                // Procedure interrupts and unknown codes end the document: no page may start
                // without knowing where it belongs.
                pageState_ = c == '0' ? 2 : c == '1' ? 3 : 4;
                clearAndRearm();
            } else if (contains(line, rtOK)) {
                // The last document is complete. Its file is closed and logged as received, and
                // the machine waits for the modem's hang-up report.
                if (pageState_ == 4) {
                    received_.close();
                    logNotify(lcReceiveOk);
                    faxFile_.clear();
                    statusCode_ = scGettingHangup;
                    forceStatus_ = true;
                    goTo(rxWaitHangup);
                } else {
                    // The page-status report may not have come; a page left open is kept.
                    if (received_.pageOpen())
                        if (int rc = received_.endPage(remoteId_)) return fail(rc);
                    sendCommand("AT+FDR");
                    goTo(rxWaitPageConnect);
                }
            } else {
                clearAndRearm();
            }
            return false;
        case rxWaitHangup:
            if (!haveLine) return false;
            if (contains(line, classCommands_[slHangup])) {
                hangupCode_ = hangupCodeFrom(line);
                statusCode_ = scGotHangup;
                forceStatus_ = true;
                collector_.clearLine();
            } else if (contains(line, "+FET")) {
                statusCode_ = scGettingHangup;
                forceStatus_ = true;
                collector_.clearLine();
            } else if (contains(line, rtOK)) {
                goTo(rxCallDone);
            } else {
                clearAndRearm();
            }
            return false;
        case rxCallDone:
            // The port returns to the init rate before the next set-up or the end of the run.
            switchToInitBaud();
            if (OneFax) {
                // The next run's preparation sends the init strings again.
                modemInitialised_ = false;
                if ((statusShown_ && !ConstantStatus) || cancelPass) {
                    sendStatus(false, true);
                    statusShown_ = false;
                }
                goTo(rxFinished);
                finish();
                return true;
            }
            // Without ConstantStatus, the last status closes this call's display before rxInit
            // waits for the next call.
            if (!ConstantStatus) {
                sendStatus(false, true);
                statusShown_ = false;
            }
            goTo(rxInit);
            return false;
        case rxCallFailed:
            if (received_.isOpen()) {
                // A page the failure cut short is still ended, so that what arrived of it stays
                // readable; the pages ended before it are the ones that arrived complete.
                completePages_ = static_cast<int>(received_.pagesEnded());
                received_.endPage(remoteId_);
                received_.close();
                logNotify(lcReceiveFail);
            }
            // The hang-up sequence runs whether or not a file was open.
            receiveHangup();
            if ((statusShown_ && !ConstantStatus) || cancelPass) {
                sendStatus(false, true);
                statusShown_ = false;
            }
            // The run ends on a cancel or with afExitOnError. Otherwise the machine goes back to
            // rxInit to wait for another call.
            if ((options & afExitOnError) || cancelPass) {
                modemInitialised_ = false;
                goTo(rxFinished);
                finish();
                return true;
            }
            goTo(rxInit);
            return false;
        default:
            return false;
    }
}

}  // namespace pellora::fax
