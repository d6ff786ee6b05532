// A scripted Class 1 modem for the failures that a real far machine will not produce on
// demand: frames never sent, training data of a chosen quality, a caller that hangs up early,
// a modem that does not answer "ATH". It answers the Class 1 commands like a T.31 modem; what
// the other side "says" after dialling, each "AT+FRH=3" and "AT+FRM=" comes from the script.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fax/engine/clock.h"
#include "fax/engine/t30_frames.h"
#include "sim_thread.h"
#include "tools/modemsim/rig.h"

namespace pellora::fax::test {

class ScriptedClass1Modem {
public:
    // The caller's message number n (0-based): frames (address, control, FCF, FIF), handed
    // over one per "AT+FRH=3"; nothing is silence.
    using FrameScript = std::function<std::vector<std::vector<std::uint8_t>>(int n)>;
    // What arrives after "AT+FRM=<code>" number n: data bytes, or nothing (silence).
    using DataScript = std::function<std::vector<std::uint8_t>(const std::string& code, int n)>;

    ScriptedClass1Modem(SimClock& clock, std::shared_ptr<modemsim::SimSerialLine> line, FrameScript frames,
                        DataScript data, bool answer = true)
        : clock_(clock), line_(std::move(line)), frames_(std::move(frames)), data_(std::move(data)), answer_(answer) {
        thread_ = std::make_unique<SimThread>(clock_, [this] { step(); });
    }
    ~ScriptedClass1Modem() { thread_.reset(); }
    void ring() { ringing_ = true; }
    // A modem that never answers "ATH" (the engine then hangs up by escape and dropped lines).
    void ignoreHangUp() { hangUpAnswers_ = false; }
    // Answers ERROR to commands that start with `prefix`. Before the engine starts.
    void refuse(std::string prefix) { refused_ = std::move(prefix); }
    // What the line says while the engine waits for a call, one line every 3 s, instead of
    // RING after RING. Before the engine starts.
    void ringLines(std::vector<std::string> lines) { ringLines_ = std::move(lines); }
    // After the engine hangs up ("ATH", also behind "+++") the phone rings again: a next call.
    void ringAgainAfterHangUp() { ringAgain_ = true; }
    // XOFF after `bytes` bytes of the DTE's high-speed data block `block` (0: the training
    // check, then the pages), and XON `ms` later. Before the engine starts.
    void xoffIn(int block, int bytes, ClockMs ms) {
        std::lock_guard lock(mutex_);
        xoffBlock_ = block, xoffBytes_ = bytes, xoffMs_ = ms;
    }
    // When the modem sent XOFF and XON, and when that block's DLE ETX arrived (-1: not yet).
    struct FlowTimes {
        ClockMs xoff = -1, xon = -1, blockEnd = -1;
    };
    FlowTimes flowTimes() {
        std::lock_guard lock(mutex_);
        return flow_;
    }
    // Takes no more bytes from the DTE once page data starts (the first burst after the
    // training check): the serial line fills up and stays full.
    void stallPageData() { stallPage_ = true; }
    // High-speed data after "AT+FRM=" ends with NO CARRIER alone, its DLE ETX lost.
    void loseDataEnd() { dataEnd_ = false; }

    // The FCFs of the frames the engine sent, in order.
    std::vector<std::uint8_t> sentFrames() {
        std::lock_guard lock(mutex_);
        return sent_;
    }

    // One frame as the modem hands it over: the bytes, DLE doubled, then DLE ETX.
    static std::vector<std::uint8_t> wireFrame(const std::vector<std::uint8_t>& frame) {
        std::vector<std::uint8_t> out;
        for (auto b : frame) {
            out.push_back(b);
            if (b == 0x10) out.push_back(0x10);
        }
        out.push_back(0x10);
        out.push_back(0x03);
        return out;
    }

private:
    void say(const std::string& text) {
        std::string out = "\r\n" + text + "\r\n";
        line_->giveToDte(reinterpret_cast<const std::uint8_t*>(out.data()), int(out.size()));
    }
    void raw(const std::vector<std::uint8_t>& b) { line_->giveToDte(b.data(), int(b.size())); }

    void step() {
        std::uint8_t buf[512];
        const bool stalled = stallPage_ && dataOut_ && dataBlocks_ >= 1;
        int n = stalled ? 0 : line_->takeFromDte(buf, sizeof buf);
        for (int i = 0; i < n; ++i) {
            std::uint8_t b = buf[i];
            if (dataOut_) {
                dataByte(b);
            } else if (hdlcOut_) {
                frameByte(b);
            } else if (b == '\r') {
                if (!command_.empty()) onCommand(command_);
                command_.clear();
            } else if (b > ' ' || (b == ' ' && !command_.empty())) {
                // A blank ahead of a command is the one a DTE writes to end a wait.
                command_.push_back(char(b));
            }
        }
        {
            std::lock_guard lock(mutex_);
            if (flow_.xoff >= 0 && flow_.xon < 0 && clock_.now() >= flow_.xoff + xoffMs_) {
                raw({0x11});  // XON
                flow_.xon = clock_.now();
            }
        }
        if (ringing_ && !answered_) {
            if (nextRing_ == 0) nextRing_ = clock_.now() + 2000;
            if (clock_.now() >= nextRing_ && (ringLines_.empty() || ringsSaid_ < ringLines_.size())) {
                say(ringLines_.empty() ? std::string("RING") : ringLines_[ringsSaid_++]);
                nextRing_ = clock_.now() + 3000;
            }
        }
    }

    void onCommand(const std::string& c) {
        if (!refused_.empty() && c.rfind(refused_, 0) == 0) return say("ERROR");
        if (c == "AT+FCLASS=?") {
            say("0,1");
            return say("OK");
        }
        if (c == "AT+FRM=?" || c == "AT+FTM=?") {
            say("24,48,72,96");
            return say("OK");
        }
        if (c == "ATA") {
            answered_ = true;
            if (answer_) say("CONNECT"), hdlcOut_ = true, frame_.clear(), afterDle_ = false;
            return;
        }
        if (c.rfind("ATD", 0) == 0) {
            // Dialling: the answering machine's first frames arrive as after "AT+FRH=3".
            return deliverFrame();
        }
        if (c.rfind("AT+FTM=", 0) == 0) {
            say("CONNECT");
            dataOut_ = true;
            afterDle_ = false;
            dataCount_ = 0;
            return;
        }
        if (ringAgain_ && c.find("ATH") != std::string::npos) {
            answered_ = false;
            nextRing_ = 0;
            pending_.clear();
        }
        if ((c == "ATH" || c == "ATH0") && !hangUpAnswers_) return;
        if (c == "AT+FTH=3") {
            say("CONNECT");
            hdlcOut_ = true;
            frame_.clear();
            afterDle_ = false;
            return;
        }
        if (c == "AT+FRH=3") return deliverFrame();
        if (c.rfind("AT+FRM=", 0) == 0) {
            auto data = data_(c.substr(7), frm_++);
            if (data.empty()) return;
            say("CONNECT");
            raw(dataEnd_ ? wireFrame(data) : data);
            say("NO CARRIER");
            return;
        }
        say("OK");
    }

    // One frame per "AT+FRH=3", as a modem delivers them; the script is asked for the other
    // side's next message when the last one has been read.
    void deliverFrame() {
        if (pending_.empty()) {
            auto frames = frames_(frh_++);
            pending_.assign(frames.begin(), frames.end());
        }
        if (pending_.empty()) return;
        say("CONNECT");
        raw(wireFrame(pending_.front()));
        pending_.pop_front();
        say("OK");
    }

    // High-speed data from the DTE (training check, page): counted, ended by DLE ETX.
    void dataByte(std::uint8_t b) {
        {
            std::lock_guard lock(mutex_);
            if (dataBlocks_ == xoffBlock_ && ++dataCount_ == xoffBytes_ && flow_.xoff < 0) {
                raw({0x13});  // XOFF
                flow_.xoff = clock_.now();
            }
        }
        if (afterDle_) {
            afterDle_ = false;
            if (b == 0x03) {
                {
                    std::lock_guard lock(mutex_);
                    if (dataBlocks_ == xoffBlock_) flow_.blockEnd = clock_.now();
                }
                dataOut_ = false;
                ++dataBlocks_;
                say("OK");
            }
            return;
        }
        if (b == 0x10) afterDle_ = true;
    }

    void frameByte(std::uint8_t b) {
        if (afterDle_) {
            afterDle_ = false;
            if (b == 0x03) {
                bool final = frame_.size() >= 2 && (frame_[1] & 0x10);
                {
                    std::lock_guard lock(mutex_);
                    if (frame_.size() >= 3) sent_.push_back(frame_[2]);
                }
                frame_.clear();
                if (final) {
                    hdlcOut_ = false;
                    say("OK");
                } else {
                    say("CONNECT");
                }
                return;
            }
            frame_.push_back(b);
            return;
        }
        if (b == 0x10) afterDle_ = true;
        else frame_.push_back(b);
    }

    SimClock& clock_;
    std::shared_ptr<modemsim::SimSerialLine> line_;
    FrameScript frames_;
    DataScript data_;
    bool answer_;
    std::atomic<bool> ringing_{false};
    std::string command_;
    ClockMs nextRing_ = 0;
    bool answered_ = false;
    std::string refused_;
    std::vector<std::string> ringLines_;
    std::size_t ringsSaid_ = 0;
    std::atomic<bool> hangUpAnswers_{true};
    std::atomic<bool> dataEnd_{true};
    std::atomic<bool> ringAgain_{false};
    std::atomic<bool> stallPage_{false};
    std::mutex mutex_;
    std::vector<std::uint8_t> sent_;
    bool hdlcOut_ = false, dataOut_ = false, afterDle_ = false;
    int dataBlocks_ = 0;
    int dataCount_ = 0;
    int xoffBlock_ = -1, xoffBytes_ = 0;
    ClockMs xoffMs_ = 0;
    FlowTimes flow_;
    std::vector<std::uint8_t> frame_;
    std::deque<std::vector<std::uint8_t>> pending_;
    int frh_ = 0, frm_ = 0;
    std::unique_ptr<SimThread> thread_;  // last: it starts once everything else is there
};

}  // namespace pellora::fax::test
