// Class 1: the engine runs T.30 itself. The modem only switches between V.21 frame transfer
// ("AT+FTH=3", "AT+FRH=3") and high-speed data ("AT+FTM=", "AT+FRM="); these are the states of
// both machines that do so, the frame handling the response collector calls, the training
// check sent and judged, and the post-page exchange.
#include <algorithm>

#include "fax/engine/session_core.h"
#include "fax/image/fax_errors.h"

namespace pellora::fax {

namespace {
// Software flow levels handed to softwareFlowOn as its full and resume levels, in bytes. They are
// used both while the training check goes out (obeying the modem's XOFF) and while training and
// page data come in (sending XOFF to the modem).
constexpr int kFlowFull = 6144, kFlowResume = 2048;
// Only the transmitting side's frames get the X bit ORed in. Every frame the receiving states send
// (CSI, DIS, FTT, CFR, MCF) goes out with the bare control field.
constexpr std::uint8_t kSendDCS = fcfDCS | kFcfXBit;  // 0x83: the caller's X bit
constexpr std::uint8_t kSendTSI = fcfTSI | kFcfXBit;  // 0x43
constexpr std::uint8_t kSendMPS = fcfMPS | kFcfXBit;  // 0x4F
constexpr std::uint8_t kSendEOP = fcfEOP | kFcfXBit;  // 0x2F
constexpr std::uint8_t kSendDCN = fcfDCN | kFcfXBit;  // 0xFB
}  // namespace

// Callers send this only after the CONNECT that answers AT+FTH=3. `final` marks the last frame of
// the run, so after a non-final frame the next sendFrame continues the same run. The 20 ms pause
// comes before the bytes are queued.
void FaxSession::sendFrame(std::uint8_t fcf, bool final, std::span<const std::uint8_t> fif) {
    if (trace_) trace("> frame %s%s", std::string(frameName(fcf)).c_str(), final ? " final" : "");
    pause(20);
    writeFrame(*this, frameBytes(fcf, final, fif));
}

void FaxSession::sendTrainingCheck() {
    // 1.5 s of zeros at the chosen rate tells the receiver whether the line carries it.
    long count = std::min<long>(connectBPS_ / 100 * 18, 8192);
    // Two extra bytes hold the DLE ETX that ends high-speed data. The receiving side's
    // checkTraining relies on this pair to know the check is over.
    std::vector<std::uint8_t> zeros(static_cast<std::size_t>(count) + 2, 0);
    zeros[zeros.size() - 2] = kDLE;
    zeros[zeros.size() - 1] = kETX;
    write(zeros.data(), static_cast<int>(zeros.size()));
}

// --- frames --------------------------------------------------------------------------------------

bool FaxSession::onFrame() {
    // The collector's current line is one whole received frame, which parseFrame turns into an FCF
    // and FIF.
    const std::string& raw = collector_.line();
    FrameParse parsed = parseFrame(std::string_view(raw));
    // These flags defer the reactions to DCN, FTT/RTN and a bad DIS until after clearAndRearm, so
    // the collector is ready for the next line before any state change or command.
    bool dcn = false, retrain = false, badDis = false;
    if (trace_) trace("< frame %s (%zu bytes)%s", parsed.ok() ? std::string(frameName(parsed.frame.fcf)).c_str() : "?",
                      raw.size(), parsed.ok() && parsed.frame.final() ? " final" : "");
    if (parsed.ok()) {
        const T30Frame& f = parsed.frame;
        // The state machines read finalFrame_ when the modem's OK arrives. They listen again with
        // AT+FRH=3 while it is false and act only once the last frame of the run has come.
        // lastFcf_ keeps the X bit, so every reader masks it off.
        finalFrame_ = f.final();
        lastFcf_ = f.fcf;
        switch (f.kind()) {
            case fcfCSI:
            case fcfTSI: {
                std::string id;
                // The station id is kept only when readStationId accepts the FIF. The status is
                // reported either way.
                if (readStationId(f.fif, id)) remoteId_ = id;
                statusCode_ = scGotStationID;
                forceStatus_ = true;
                break;
            }
            case fcfFTT:
            // FTT answers a training check and RTN answers a page. Both are handled below as a
            // request to retrain, and an RTN also resends the page.
            case fcfRTN:
                retrain = true;
                break;
            case fcfDIS: {
                // A DIS matters only to the transmitter. A FIF that readDisDcs rejects is ignored,
                // leaving the rate and settings as they were.
                if (!transmitter_) break;
                DisDcs dis;
                if (readDisDcs(f.fif, dis) != FifError::none) break;
                DcsChoice c = chooseDcs(dis, localRates_, DesiredBPS, resolutionChar_ == '1', pageWide_);
                // The remote's rates, fine resolution and width are recorded even when chooseDcs
                // reports an error, so stepDownRate later works from the remote's rate list.
                remoteRates_ = c.remoteRates;
                remoteHighRes_ = dis.fine;
                remoteWide_ = disAllowsWide(dis);
                if (c.error) {
                    reportError(c.error);
                    badDis = true;
                    break;
                }
                rateIndex_ = c.rateIndex;
                connectBPS_ = c.connectBPS;
                connectHighRes_ = c.highRes;
                connectWide_ = c.wide;
                // ECM is never chosen here, whatever the DIS offers.
                connectECM_ = false;
                scanTimeIndex_ = c.scanTimeIndex;
                recomputeMinBytes();
                break;
            }
            case fcfDCS: {
                // Only the receiver acts on a DCS. Everything taken from it replaces the values of
                // the earlier DIS exchange or of an earlier DCS.
                if (transmitter_) break;
                DisDcs dcs;
                if (readDisDcs(f.fif, dcs) != FifError::none) break;
                DcsReceived r = readReceivedDcs(dcs);
                rateIndex_ = r.rateIndex;
                connectBPS_ = r.connectBPS;
                connectHighRes_ = r.highRes;
                connectWide_ = r.wide;
                scanTimeIndex_ = r.scanTimeIndex;
                modulation_ = r.modulation;  // empty: a modulation we cannot receive
                recomputeMinBytes();
                statusCode_ = scConnectParams;
                forceStatus_ = true;
                break;
            }
            // CFR only sets a flag. txTrainingResult reads it once the run's final frame is in, to
            // choose between the page carrier and a new DCS.
            case fcfCFR:
                cfrReceived_ = true;
                break;
            case fcfDCN:
                dcn = true;
                break;
            default:
                break;
        }
    }
    // Rearmed before any state change, so a frame or modem line that follows is collected no
    // matter which branch runs below.
    clearAndRearm();

    if (dcn) {
        // A DCN is the normal end only for a receiver that has reached rxWaitDCN. Its hang-up then
        // happens in rxWaitDCN when the modem's OK follows the frame. A DCN in any other state
        // counts as a cancel.
        if (!transmitter_ && state_ == rxWaitDCN) {
            errorCode_ = 0;  // the caller's normal goodbye
            return false;
        }
        reportError(ecCancelRequested);
        goTo(failureState());
        return true;
    }
    if (badDis) {
        goTo(txFaxFailed);
        return true;
    }
    if (retrain) {
        if (transmitter_) {
            // stepDownRate returns 0 when no lower rate is common to both sides. The call then
            // ends with a training error instead of retrying at the same rate.
            int lower = stepDownRate(rateIndex_, localRates_, remoteRates_);
            if (lower == 0) {
                reportError(ecFaxTrainError);
                goTo(txFaxFailed);
                return true;
            }
            rateIndex_ = lower;
            connectBPS_ = kRates[lower].bps;
            recomputeMinBytes();
            // After a refused page the same page goes out again at the lower rate.
            if ((lastFcf_ & ~kFcfXBit) == fcfRTN) {
                statusCode_ = scPageError;
                forceStatus_ = true;
                rewindToSentPage();
                if (state_ == txFaxFailed) return true;
            }
            sendCommand("AT+FTH=3");
            goTo(txSendDCS);
        } else {
            // On the receiving side an FTT or RTN just puts the machine back to waiting for a DCS
            // after a 200 ms pause.
            pause(200);
            sendCommand("AT+FRH=3");
            goTo(rxWaitDCS);
        }
    }
    return false;
}

// --- transmit ------------------------------------------------------------------------------------

bool FaxSession::runClass1TransmitState(bool haveLine) {
    const std::string& line = collector_.line();
    switch (state_) {
        case txClass1DialResult:
            if (!haveLine) return true;
            // CONNECT to the dialling means the answerer's frames (CSI, DIS) follow. OK after a
            // final frame ends that run, and the caller switches to sending. OK after a non-final
            // frame means more frames are coming.
            if (contains(line, rtConnect)) {
                clearAndRearm();  // frames follow
            } else if (contains(line, rtOK)) {
                if (finalFrame_) {
                    pause(200);
                    sendCommand("AT+FTH=3");
                    finalFrame_ = false;
                    goTo(txSendTSI);
                } else {
                    sendCommand("AT+FRH=3");
                }
            } else {
                // Any other line goes to dialResult, which handles busy, no answer and other dial
                // outcomes.
                dialResult(line, true);
            }
            return true;
        case txSendTSI:
            if (!haveLine) return true;
            if (contains(line, rtConnect)) {
                auto fif = stationIdFif(StationID);
                // TSI is sent non-final: the DCS in txSendDCS follows it in the same frame run,
                // without a new AT+FTH=3.
                sendFrame(kSendTSI, false, fif);
                clearAndRearm();
                goTo(txSendDCS);
            } else {
                // In every state of both machines, a line other than the one awaited is dropped
                // and the collector rearmed, so echoes and stray lines do not move the state.
                clearAndRearm();
            }
            return true;
        case txSendDCS:
            if (!haveLine) return true;
            if (contains(line, rtConnect)) {
                auto fif = dcsFif(rateIndex_, resolutionChar_ == '1', pageWide_, scanTimeIndex_);
                // The resolution and width actually used come from the local page, not from
                // chooseDcs. The DCS FIF is built from the same values, so both sides agree.
                connectHighRes_ = resolutionChar_ == '1';
                connectWide_ = pageWide_;
                recomputeMinBytes();
                // The training check uses the long-training modulation of the chosen rate. Pages
                // later use shortTrain.
                modulation_ = kRates[rateIndex_].longTrain;
                sendFrame(kSendDCS, true, fif);
                clearAndRearm();
                statusCode_ = scConnectParams;
                forceStatus_ = true;
                goTo(txStartTraining);
            } else {
                clearAndRearm();
            }
            return true;
        case txStartTraining:
            if (!haveLine) return true;
            if (contains(line, rtOK)) {
                // The OK means the DCS run has left the modem, so the high-speed carrier for the
                // training check can start.
                sendCommand("AT+FTM=" + modulation_);
                goTo(txSendTCF);
            } else {
                clearAndRearm();
            }
            return true;
        case txSendTCF:
            if (!haveLine) return true;
            if (contains(line, rtConnect)) {
                // While the zeros go out, an XOFF from the modem stops sending until XON. Flow
                // control is switched off again in txTCFSent once the modem reports OK.
                if (options & afSoftwareFlow) port_->softwareFlowOn(kFlowFull, kFlowResume, kFlowObeyRemote);
                sendTrainingCheck();
                clearAndRearm();
                goTo(txTCFSent);
            } else {
                clearAndRearm();
            }
            return true;
        case txTCFSent:
            if (!haveLine) return true;
            if (contains(line, rtOK)) {
                if (options & afSoftwareFlow) port_->softwareFlowOff();
                pause(200);
                sendCommand("AT+FRH=3");
                // Both flags are cleared before listening, so only the CFR and final bit of the
                // coming response are judged, not leftovers from the dial exchange.
                cfrReceived_ = false;
                finalFrame_ = false;
                goTo(txTrainingResult);
            } else {
                clearAndRearm();
            }
            return true;
        case txTrainingResult:
            if (!haveLine) return true;
            if (contains(line, rtOK)) {
                if (finalFrame_) {
                    // After a final frame without CFR (for example an FTT already handled in
                    // onFrame), the caller waits 200 ms and sends a new DCS from txSendDCS.
                    pause(cfrReceived_ ? 75 : 200);  // T.30 asks 75 ms before the page carrier
                    finalFrame_ = false;
                    if (cfrReceived_) {
                        sendCommand(std::string("AT+FTM=") + kRates[rateIndex_].shortTrain);
                        goTo(txPageConnect);
                    } else {
                        sendCommand("AT+FTH=3");
                        goTo(txSendDCS);
                    }
                } else {
                    sendCommand("AT+FRH=3");
                }
            } else {
                clearAndRearm();
            }
            return true;
        case txPageConnect:
            if (!haveLine) return true;
            if (contains(line, rtConnect)) {
                // A Class 1 modem never sends the DC1 a Class 2 modem gives before page data:
                // waiting for it would leave the line idle for a second before every page.
                armOutputRoom();
                // The page data itself is written from txWaitRoom once the output room trigger
                // fires. The data timer guards that wait.
                armResponseTimer(kDataTimeoutTicks);
                goTo(txWaitRoom);
            } else {
                clearAndRearm();
            }
            return true;
        case txPageDataDone:
            if (!haveLine) return true;
            if (contains(line, rtOK)) {
                pageOnLine_ = false;  // the modem has sent the page
                // The retry counter restarts for each page. txPostPageRetry then runs without
                // waiting for a modem line.
                postPageTries_ = 0;
                statusCode_ = scSendingEOP;
                goTo(txPostPageRetry);
            } else {
                clearAndRearm();
            }
            return true;
        case txPostPageRetry:
            // The pre-increment allows three attempts (tries 1, 2 and 3). The fourth entry into
            // this state ends the call with a fatal timeout.
            if (++postPageTries_ < 4) {
                // The modem's OK follows the end of the page's carrier, so the first post-page
                // message needs only T.30's 75 ms; a repeat waits longer.
                pause(postPageTries_ == 1 ? 75 : 500);
                sendCommand("AT+FTH=3");
                goTo(txSendPostPage);
            } else {
                forceStatus_ = true;
                reportError(ecFatalTimeout);
                goTo(txFaxFailed);
            }
            return true;
        case txSendPostPage:
            if (!haveLine) return true;
            if (contains(line, rtConnect)) {
                // Only MPS or EOP is ever sent as the post-page message, and always as a single
                // final frame.
                sendFrame(morePages_ ? kSendMPS : kSendEOP, true);
                clearAndRearm();
                goTo(txPostPageSent);
            } else {
                clearAndRearm();
            }
            return true;
        case txPostPageSent:
            if (!haveLine) return true;
            if (contains(line, rtOK)) {
                pause(200);
                sendCommand("AT+FRH=3");
                // The response timer bounds the wait for the receiver's answer. When it runs out,
                // the message is sent again through txPostPageRetry.
                armResponseTimer(54);
                frameConnectSeen_ = false;
                finalFrame_ = false;
                goTo(txPostPageResponse);
            } else {
                clearAndRearm();
            }
            return true;
        case txPostPageResponse:
            if (!haveLine) return true;
            if (contains(line, rtConnect)) {
                frameConnectSeen_ = true;
                clearAndRearm();
            } else if (contains(line, rtError)) {
                goTo(txPostPageRetry);
            } else if (contains(line, rtOK)) {
                if (!finalFrame_) {
                    sendCommand("AT+FRH=3");
                    return true;
                }
                finalFrame_ = false;
                // MCF and RTP are told apart without the X bit: a machine that called us
                // first would send them with it set.
                std::uint8_t kind = lastFcf_ & ~kFcfXBit;
                if (kind == fcfMCF) {
                    statusCode_ = scPageAccepted;
                    forceStatus_ = true;
                    if (morePages_) {
                        // The receiver trained on this rate with the training check; like
                        // every V.17 machine it now expects the short training before pages.
                        sendCommand(std::string("AT+FTM=") + kRates[rateIndex_].shortTrain);
                        goTo(txPageConnect);
                    } else {
                        sendCommand("AT+FTH=3");
                        goTo(txSendDCN);
                    }
                } else if (kind == fcfRTP) {
                    statusCode_ = scPageAccepted;
                    forceStatus_ = true;
                    sendCommand("AT+FTH=3");
                    // After RTP the next page needs a new DCS and training, so the caller goes
                    // back to txSendDCS instead of sending the page straight away.
                    goTo(morePages_ ? txSendDCS : txSendDCN);
                }
                // Anything else: the response timer runs out and the message goes again.
            } else {
                clearAndRearm();
            }
            return true;
        case txSendDCN:
            if (!haveLine) return true;
            if (contains(line, rtConnect)) {
                // DCN goes out as the last frame. Its OK, awaited in txHangup, shows the frame is
                // sent before ATH drops the line.
                sendFrame(kSendDCN, true);
                clearAndRearm();
                goTo(txHangup);
            } else {
                clearAndRearm();
            }
            return true;
        case txHangup:
            if (!haveLine) return true;
            if (contains(line, rtOK)) {
                sendCommand("ATH");
                armResponseTimer(26);
                goTo(txHangupWait);
            } else {
                clearAndRearm();
            }
            return true;
        case txHangupWait:
            if (!haveLine) return true;
            if (contains(line, rtOK)) goTo(txFaxDone);
            else clearAndRearm();
            return true;
        // A state not belonging to the Class 1 transmitter: false tells the caller to handle it
        // elsewhere.
        default:
            return false;
    }
}

// --- receive -------------------------------------------------------------------------------------

bool FaxSession::checkTraining() {
    // Reads only what has already arrived. Returns true once tcf_.feed reports the end of the
    // check, and false if the input runs out first, so the next data call continues feeding the
    // same tcf_.
    while (port_->byteAvailable()) {
        int c = port_->readByte();
        // A negative value is an error code from readByte, not a byte, so reading stops.
        if (c < 0) break;
        if (tcf_.feed(static_cast<std::uint8_t>(c))) {
            tcfGood_ = tcf_.good();
            if (trace_) trace("training check: %ld of %ld bytes not zero", tcf_.nonZero(), tcf_.total());
            return true;
        }
        // After a DLE the ETX may still be on its way.
        if (tcf_.awaitingDlePartner() && !port_->byteAvailable()) pause(10);
    }
    return false;
}

bool FaxSession::runClass1ReceiveState(bool dataCall, bool haveLine) {
    const std::string& line = collector_.line();
    switch (state_) {
        case rxSendCSI:
            if (!haveLine) return true;
            if (contains(line, rtConnect)) {
                auto fif = stationIdFif(StationID);
                // CSI is sent non-final so that DIS follows in the same frame run after the next
                // CONNECT line.
                sendFrame(fcfCSI, false, fif);
                clearAndRearm();
                goTo(rxSendDIS);
            } else {
                clearAndRearm();
            }
            return true;
        case rxSendDIS:
            if (!haveLine) return true;
            if (contains(line, rtConnect)) {
                auto fif = disFif(rateIndex_);
                sendFrame(fcfDIS, true, fif);
                clearAndRearm();
            } else if (contains(line, rtOK)) {
                // The OK means the DIS run has left the modem. Together the pauses wait 400 ms
                // before listening for the caller's frames.
                pause(200);
                pause(200);
                finalFrame_ = false;
                // Only a DCS read from now on names the rate to train at; without one the
                // training is refused, never taken at a rate left from an earlier call.
                modulation_.clear();
                sendCommand("AT+FRH=3");
                armResponseTimer(54);
                goTo(rxWaitDCS);
            } else {
                clearAndRearm();
            }
            return true;
        case rxWaitDCS:
            if (!haveLine) return true;
            if (contains(line, rtConnect)) {
                clearAndRearm();
            } else if (contains(line, rtOK)) {
                // A TSI comes non-final ahead of the DCS, so the machine keeps listening until a
                // final frame ends the run.
                if (!finalFrame_) {
                    sendCommand("AT+FRH=3");
                    return true;
                }
                finalFrame_ = false;
                if (modulation_.empty()) {
                    // A DCS for a modulation this modem cannot receive: refuse the training
                    // so that the caller tries another rate.
                    sendCommand("AT+FTH=3");
                    goTo(rxSendFTT);
                    return true;
                }
                // During training and page reception the port sends XOFF to the modem when its
                // input fills and XON when it drains. Flow control is turned off when the training
                // carrier ends.
                if (options & afSoftwareFlow) port_->softwareFlowOn(kFlowFull, kFlowResume, kFlowSendToRemote);
                sendCommand("AT+FRM=" + modulation_);
                setWaitTimer(kResponseTimeoutTicks);
                goTo(rxTCFConnect);
            } else {
                clearAndRearm();
            }
            return true;
        case rxRetryDIS:
            // disRetry_ is incremented before the test, so three restarts of CSI and DIS are
            // allowed and the fourth request fails the call.
            if (++disRetry_ > 3) {
                reportError(ecFatalTimeout);
                goTo(rxCallFailed);
                return true;
            }
            sendCommand("AT\r");
            goTo(rxRestartDIS);
            return true;
        case rxRestartDIS:
            sendCommand("AT+FTH=3");
            goTo(rxSendCSI);
            return true;
        case rxTCFConnect:
            if (!haveLine) return true;
            if (contains(line, rtConnect)) {
                // The check's counters are reset on CONNECT, so only bytes of this training
                // carrier are judged.
                tcf_.reset();
                setWaitTimer(kResponseTimeoutTicks);
                goTo(rxCheckTCF);
            } else {
                clearAndRearm();
            }
            return true;
        case rxCheckTCF:
            // The check is fed only on data notifications. A good check waits for the carrier to
            // end before CFR, and a bad one answers FTT at once.
            if (dataCall && checkTraining()) {
                if (tcfGood_) {
                    clearAndRearm();
                    goTo(rxTCFEnded);
                } else {
                    sendCommand("AT+FTH=3");
                    goTo(rxSendFTT);
                }
                return true;
            }
            if (waitTimerExpired()) {
                goTo(rxCallFailed);  // no error: the caller went quiet
                return true;
            }
            // Training data that never ends in DLE ETX (a DLE lost on the line, a modem that
            // only says NO CARRIER) brings no further data calls, and the response timer was
            // armed with the command, before this wait began: without a timer call at the
            // wait's end the receiver would stay here for good.
            armResponseTimerForWait();
            return true;
        case rxSendFTT:
            if (!haveLine) return true;
            if (contains(line, rtConnect)) {
                sendFrame(fcfFTT, true);
                clearAndRearm();
            } else if (contains(line, rtOK)) {
                // The modem has sent the FTT. At the lowest rate there is nothing left to try;
                // the call ends only now, so that the hang-up does not cut the FTT off.
                if (modulation_ == "24") {
                    reportError(ecFaxTrainError);
                    goTo(rxCallFailed);
                    return true;
                }
                finalFrame_ = false;
                // Cleared so that rxWaitDCS refuses training unless a new DCS names a rate.
                modulation_.clear();  // the caller retrains with a new DCS
                sendCommand("AT+FRH=3");
                goTo(rxWaitDCS);
            } else {
                clearAndRearm();
            }
            return true;
        case rxTCFEnded:
            if (!haveLine) return true;
            if (contains(line, rtNoCarrier)) {
                if (options & afSoftwareFlow) port_->softwareFlowOff();
                // NO CARRIER ends the training carrier. CFR may only go out after it, and the 20
                // ms pause precedes switching the modem to frame transmission.
                pause(20);
                sendCommand("AT+FTH=3");
                goTo(rxSendCFR);
            } else {
                clearAndRearm();
            }
            return true;
        case rxSendCFR:
            if (!haveLine) return true;
            if (contains(line, rtConnect)) {
                // Flow control toward the modem is turned on again before CFR, so it is already in
                // force when page data follows the CFR.
                if (options & afSoftwareFlow) port_->softwareFlowOn(kFlowFull, kFlowResume, kFlowSendToRemote);
                sendFrame(fcfCFR, true);
                clearAndRearm();
            } else if (contains(line, rtOK)) {
                // The page carrier is expected with the short training of the rate from the DCS.
                // acceptRequest comes after the state change.
                sendCommand(std::string("AT+FRM=") + kRates[rateIndex_].shortTrain);
                goTo(rxPageConnect);
                acceptRequest(false);
            } else {
                clearAndRearm();
            }
            return true;
        case rxPageConnect:
            if (!haveLine) return true;
            if (contains(line, rtConnect)) {
                statusCode_ = scConnectParams;
                forceStatus_ = true;
                // The CONNECT was consumed here, so the page start must not look for another one.
                skipConnectText_ = false;
                goTo(rxPageStart);
            } else {
                clearAndRearm();
            }
            return true;
        case rxWaitCarrierLoss:
            if (!haveLine) return true;
            // NO CARRIER marks the end of the page's data. The post-page message comes as frames
            // after it.
            if (contains(line, rtNoCarrier)) {
                finalFrame_ = false;
                sendCommand("AT+FRH=3");
                goTo(rxPostPageMessage);
            } else {
                clearAndRearm();
            }
            return true;
        case rxPostPageMessage:
            if (!haveLine) return true;
            if (contains(line, rtConnect)) {
                clearAndRearm();
            } else if (contains(line, rtOK)) {
                if (!finalFrame_) {
                    sendCommand("AT+FRH=3");
                    return true;
                }
                finalFrame_ = false;
                std::uint8_t kind = lastFcf_ & ~kFcfXBit;
                // MPS and EOM both mean another page follows. EOM also makes rxSendMCF restart
                // with CSI and DIS. EOP clears both flags.
                morePages_ = kind == fcfMPS || kind == fcfEOM;
                eomFlag_ = kind == fcfEOM;
                statusCode_ = scGettingEOP;
                forceStatus_ = true;
                goTo(rxEndPage);
            } else {
                clearAndRearm();
            }
            return true;
        case rxEndPage:
            // Runs without waiting for a modem line. A non-zero code from endPage fails the call
            // before any MCF is sent.
            if (int rc = received_.endPage(remoteId_)) {
                reportError(rc);
                goTo(rxCallFailed);
                return true;
            }
            sendCommand("AT+FTH=3");
            statusCode_ = scGettingEOD;
            forceStatus_ = true;
            goTo(rxSendMCF);
            return true;
        case rxSendMCF:
            if (!haveLine) return true;
            if (contains(line, rtConnect)) {
                if (eomFlag_ && morePages_) {
                    // A new document follows: MCF, then CSI and DIS again in the same frame run.
                    sendFrame(fcfMCF, false);
                    clearAndRearm();
                    pageState_ = 2;
                    goTo(rxSendCSI);
                    return true;
                }
                sendFrame(fcfMCF, true);
                clearAndRearm();
            } else if (contains(line, rtOK)) {
                if (morePages_) {
                    // The caller sends the next page with the short training (V.17).
                    sendCommand(std::string("AT+FRM=") + kRates[rateIndex_].shortTrain);
                    pageState_ = 2;
                    // The modem's CONNECT is not awaited; the page start drops it if it comes.
                    skipConnectText_ = true;
                    goTo(rxPageStart);
                } else {
                    pause(200);
                    finalFrame_ = false;
                    sendCommand("AT+FRH=3");
                    // The received file is closed and reported as received before the caller's DCN
                    // arrives. A later failure therefore does not undo the received pages.
                    received_.close();
                    logNotify(lcReceiveOk);
                    faxFile_.clear();
                    statusCode_ = scGettingHangup;
                    forceStatus_ = true;
                    goTo(rxWaitDCN);
                }
            } else {
                clearAndRearm();
            }
            return true;
        case rxWaitDCN:
            if (!haveLine) return true;
            if (contains(line, rtConnect)) {
                clearAndRearm();
            } else if (contains(line, rtOK)) {
                // The DCN itself is handled in onFrame. Its final bit makes this OK the signal to
                // hang up. Non-final frames keep the machine listening.
                if (finalFrame_) {
                    sendCommand("ATH");
                    goTo(rxHangupDone);
                } else {
                    sendCommand("AT+FRH=3");
                }
            } else {
                clearAndRearm();
            }
            return true;
        case rxHangupDone:
            if (!haveLine) return true;
            if (contains(line, rtOK)) {
                // OK to ATH means the line is down. The call ends with the hang-up status.
                statusCode_ = scGotHangup;
                forceStatus_ = true;
                goTo(rxCallDone);
            } else {
                clearAndRearm();
            }
            return true;
        default:
            return false;
    }
}

}  // namespace pellora::fax
