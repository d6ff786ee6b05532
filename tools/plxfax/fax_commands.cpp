// plxfax send / receive / modem-check: the fax components on a real or simulated modem.
//
// The components run on this program's main thread through an EventQueueNotifier, exactly as
// they run on the window thread of the desktop program: the engine works on the port's
// dispatcher thread and its notifications are handled here, between waits of the main loop.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.h"
#ifdef PLXFAX_RICHTEXT
#include <QByteArray>
#include <QDateTime>
#include <QGuiApplication>
#include <QLocale>

#include <memory>

#include "fax/components/send_record.h"
#include "richtext/fax_document_builder.h"
#include "settings/fax_class.h"
#include "settings/settings.h"
#include "store/fax_store.h"
#endif
#include "fax/components/event_queue_notifier.h"
#include "fax/components/fax_log.h"
#include "fax/components/fax_status_model.h"
#include "fax/components/line_factory.h"
#include "fax/components/receive_fax.h"
#include "fax/components/send_fax.h"
#include "fax/components/simulated_line.h"
#include "fax/components/test_page.h"
#include "fax/engine/com_port.h"
#include "fax/image/fax_errors.h"
#include "fax/image/plf.h"

namespace plxfax {
namespace {

namespace fax = pellora::fax;
using Clock = std::chrono::steady_clock;

constexpr int kExitInterrupted = 130;

// --- Ctrl-C ------------------------------------------------------------------------------------

std::atomic<int> gInterrupted{0};

extern "C" void onInterrupt(int) { gInterrupted.store(1); }

// The first Ctrl-C (or SIGTERM) asks for a clean stop; SA_RESETHAND lets a second one end the
// program at once should the modem never let go.
void catchInterrupts() {
    gInterrupted.store(0);
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

// --- options -----------------------------------------------------------------------------------

unsigned number(const std::string& opt, const std::string& v, unsigned min, unsigned max) {
    try {
        std::size_t used = 0;
        if (v.empty() || v.front() == '-') throw std::out_of_range(v);
        const unsigned long n = std::stoul(v, &used);
        if (used != v.size() || n < min || n > max) throw std::out_of_range(v);
        return unsigned(n);
    } catch (const std::exception&) {
        throw UsageError{opt + " needs a number from " + std::to_string(min) + " to " +
                         std::to_string(max) + ", not '" + v + "'"};
    }
}

fax::TFaxClass classNamed(const std::string& v) {
    if (v == "auto") return fax::fcDetect;
    if (v == "1") return fax::fcClass1;
    if (v == "2") return fax::fcClass2;
    if (v == "2.0") return fax::fcClass2_0;
    throw UsageError{"--class wants auto, 1, 2 or 2.0, not '" + v + "'"};
}

// Options every fax command takes.
struct Common {
    std::string device;
    fax::TFaxClass faxClass = fax::fcDetect;
    std::string station;
    std::string modemInit;
    std::string history;
    // The simulated line (--device simulated): where its far machine files faxes, its pace
    // and its faults.
    std::string farDir = "simulated-line";
    double lineSpeed = 1.0;
    std::vector<std::string> faults;

    // Takes args[i] (and its value) when it is a common option.
    bool take(const Args& args, std::size_t& i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
            return args[++i];
        };
        if (a == "--device") device = value();
        else if (a == "--class") faxClass = classNamed(value());
        else if (a == "--station") station = value();
        else if (a == "--init") modemInit = value();
        else if (a == "--history") history = value();
        else if (a == "--far-dir") farDir = value();
        else if (a == "--line-speed") lineSpeed = number(a, value(), 1, 5);
        else if (a == "--fault") faults.push_back(value());
        else return false;
        return true;
    }
    void require() const {
        if (device.empty()) throw UsageError{"--device DEV is required"};
    }
    bool simulated() const { return device == fax::kSimulatedDeviceName; }
    // The simulated line with these options, its modem of the class asked for (Class 1 when
    // the class is left to detection).
    void configureLine() const {
        if (!simulated()) return;
        fax::SimulatedLineConfig config;
        config.farFolder = farDir;
        config.modemClass = faxClass == fax::fcClass2 ? 2 : faxClass == fax::fcClass2_0 ? 20 : 1;
        config.speed = lineSpeed;
        config.faults = faults;
        fax::SimulatedLine::instance().configure(config);
    }
};

// --- the status line ---------------------------------------------------------------------------

// Shows the run: on a terminal one line rewritten in place, otherwise one line whenever the
// status or the page changes (so a log of the run stays readable).
class StatusLine : public fax::TAbstractFaxStatus {
public:
    StatusLine() : tty_(::isatty(STDOUT_FILENO) == 1) {}

    void UpdateDisplay(bool first, bool last) override {
        if (first) model_.reset();
        if (last) {
            endLine();
            return;
        }
        if (!Fax()) return;
        const fax::FaxRunInfo info = Fax()->runInfo();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            Clock::now().time_since_epoch()).count();
        const fax::FaxStatusFields f = model_.update(info, ms);
        std::string line = f.status.empty() ? "(status " + std::to_string(info.statusCode) + ")" : f.status;
        // Pages are shown once there are any: a sender knows its total, a receiver counts.
        if (info.sending ? info.totalPages > 0 : info.currentPage > 0) {
            line += " | page " + f.currentPage;
            if (info.sending) line += "/" + f.totalPages;
        }
        line += " | " + f.bytesTransferred + " bytes";
        if (info.sending && info.pageLength > 0) line += " (" + std::to_string(f.meterPosition) + "%)";
        line += " | " + f.connectBPS + " bit/s";
        if (!f.remoteID.empty()) line += " | remote \"" + f.remoteID + "\"";
        line += " | " + f.elapsedTime.substr(f.elapsedTime.find_first_not_of(' '));
        if (tty_) {
            std::fprintf(stdout, "\r%s\x1b[K", fitTerminal(line).c_str());
            shown_ = true;
        } else {
            const long key = long(info.statusCode) * 100000 + info.currentPage;
            if (key == lastKey_) return;
            lastKey_ = key;
            std::fprintf(stdout, "%s\n", line.c_str());
        }
        std::fflush(stdout);
    }

    // Prints a line of its own without the status line running over it.
    void message(std::FILE* out, const std::string& text) {
        endLine();
        std::fprintf(out, "%s\n", text.c_str());
        std::fflush(out);
    }

    void endLine() {
        if (tty_ && shown_) {
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
        shown_ = false;
    }

private:
    // A line wider than the terminal would wrap, and "\r" would then rewrite only its tail.
    static std::string fitTerminal(const std::string& line) {
        winsize ws{};
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 && line.size() >= ws.ws_col)
            return line.substr(0, ws.ws_col - 1);
        return line;
    }

    bool tty_;
    bool shown_ = false;
    long lastKey_ = -1;
    fax::FaxStatusModel model_;
};

// --- running a component -----------------------------------------------------------------------

void openPort(fax::TComPort& port, const fax::FaxLine& line) {
    const int rc = fax::openLine(port, line);
    if (rc < 0) {
        std::string text = line.name + ": " + fax::faxErrorText(rc);
        if (!port.lastErrorText().empty()) text += " (" + port.lastErrorText() + ")";
        throw std::runtime_error(text);
    }
}

// Links the status line, the history file (when asked for) and the port to a component and
// gives it the options both commands share.
void attachCommon(fax::TAbstractFax& comp, const Common& c, StatusLine& status, fax::TFaxLog& history,
                  fax::TComPort& port) {
    status.setFax(&comp);
    if (!c.history.empty()) {
        history.FaxHistoryName = c.history;
        history.setFax(&comp);
    }
    comp.setComPort(&port);
    comp.setFaxClass(c.faxClass);
    comp.setStationID(c.station);
    comp.setModemInit(c.modemInit);
}

// Wires the events, starts the run with `begin` and handles notifications until it finishes.
// Returns the exit code. A run of several calls reports each failed call as it happens; the
// error of a single fax is the run's result and reported once, at the end.
template <typename Begin>
int runFax(const char* name, fax::TAbstractFax& comp, fax::EventQueueNotifier& queue,
           StatusLine& status, bool reportEachError, Begin begin, int* finishCode = nullptr) {
    bool finished = false;
    int result = 0;
    queue.OnHandlerException = [&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            status.message(stderr, std::string("plxfax ") + name + ": " + ex.what());
        } catch (...) {
        }
    };
    if (reportEachError)
        comp.OnFaxError = [&](fax::TCustomAbstractFax&, int code) {
            if (code != fax::ecCancelRequested)
                status.message(stderr, std::string("plxfax ") + name + ": call failed: " + fax::faxErrorText(code));
        };
    comp.OnFaxLog = [&](fax::TCustomAbstractFax& cp, fax::TFaxLogCode code) {
        switch (code) {
            case fax::lcTransmitOk:
                status.message(stdout, "sent to \"" + cp.RemoteID() + "\"");
                break;
            case fax::lcReceiveStart:
                status.message(stdout, "receiving " + cp.FaxFile() + " from \"" + cp.RemoteID() + "\"");
                break;
            case fax::lcReceiveOk:
                status.message(stdout, "received " + cp.FaxFile());
                break;
            default:
                break;
        }
    };
    comp.OnFaxFinish = [&](fax::TCustomAbstractFax&, int code) {
        finished = true;
        result = code;
    };

    // The fax history writes dates and times the way the user's locale does.
    std::setlocale(LC_TIME, "");
    catchInterrupts();
    begin();
    bool cancelled = false;
    Clock::time_point giveUp{};
    while (!finished) {
        queue.waitAndProcess(std::chrono::milliseconds(100));
        if (gInterrupted.load() && !cancelled) {
            cancelled = true;
            status.message(stderr, "plxfax: cancelling...");
            comp.AbortSession();
            // A session that is not running any more has nothing to cancel: do not wait for
            // a finish that will not come.
            giveUp = Clock::now() + std::chrono::seconds(15);
        }
        if (cancelled && !finished && Clock::now() > giveUp) {
            result = fax::ecCancelRequested;
            break;
        }
    }
    status.endLine();
    queue.OnHandlerException = nullptr;
    if (finishCode) *finishCode = result;
    if (result == 0) return 0;
    std::fprintf(stderr, "plxfax %s: %s\n", name, fax::faxErrorText(result).c_str());
    return cancelled ? kExitInterrupted : 1;
}

// The simulated line's far machine calls in with the test page, drawn into a work file that
// is gone once the line has it.
void placeTestCall(StatusLine& status) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", std::localtime(&now));
    const std::string page = (std::filesystem::temp_directory_path() /
                              ("plxfax-test-page-" + std::to_string(::getpid()) + ".PLF")).string();
    struct Remove {
        std::string file;
        ~Remove() {
            std::error_code ec;
            std::filesystem::remove(file, ec);
        }
    } remove{page};
    if (int rc = fax::writeTestPage(page, "Pellora", stamp))
        throw std::runtime_error("the test page: " + fax::faxErrorText(rc));
    std::string error;
    if (fax::SimulatedLine::instance().callIn(page, error))
        throw std::runtime_error("the test call: " + error);
    status.message(stdout, "the simulated fax machine is calling");
}

// The options of `send` and `fax send`. An option not given stays unset, so that each command
// fills in its own default (fax send: the folder's settings).
struct SendOptions {
    Common common;
    bool classGiven = false, stationGiven = false, initGiven = false;
    std::optional<unsigned> bps, attempts, retryWait;
    std::optional<std::string> header, prefix, cover;
    bool ecm = false, pulse = false;
    std::vector<std::string> positional;
};

SendOptions parseSendOptions(const Args& args, bool takesCover) {
    SendOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
            return args[++i];
        };
        o.classGiven |= a == "--class";
        o.stationGiven |= a == "--station";
        o.initGiven |= a == "--init";
        if (o.common.take(args, i)) continue;
        if (a == "--bps") o.bps = number(a, value(), 2400, 14400);
        else if (a == "--header") o.header = value();
        else if (a == "--cover" && takesCover) o.cover = value();
        else if (a == "--ecm") o.ecm = true;
        else if (a == "--pulse") o.pulse = true;
        else if (a == "--prefix") o.prefix = value();
        else if (a == "--attempts") o.attempts = number(a, value(), 0, 100);
        else if (a == "--retry-wait") o.retryWait = number(a, value(), 0, 3600);
        else if (a.size() > 1 && a.front() == '-') throw UsageError{"unknown option " + a};
        else o.positional.push_back(a);
    }
    return o;
}

}  // namespace

int sendCommand(const Args& args) {
    SendOptions o = parseSendOptions(args, true);
    const Common& common = o.common;
    const std::vector<std::string>& positional = o.positional;
    const std::string cover = o.cover.value_or("");
    common.require();
    if (positional.size() < 2) throw UsageError{"expected a phone number and at least one PLF file"};
    const std::string number = positional.front();
    // With nothing to dial the run would end at once, without a call, and report success.
    if (number.find_first_not_of(" \t") == std::string::npos)
        throw UsageError{"the phone number is empty"};
    const std::vector<std::string> files(positional.begin() + 1, positional.end());
    // A wrong file is found here rather than after the modem was prepared and the number dialled.
    for (const auto& f : files) {
        fax::PlfReader reader;
        if (int rc = reader.open(f)) throw std::runtime_error(f + ": " + fax::faxErrorText(rc));
    }
    if (!cover.empty() && !std::filesystem::is_regular_file(cover))
        throw std::runtime_error(cover + ": " + fax::faxErrorText(fax::ecFileNotFound));

    // The port outlives the component: a run still going when the component goes is
    // cancelled on it.
    fax::TComPort port;
    fax::EventQueueNotifier queue;
    fax::TSendFax send(queue, &queue);
    StatusLine status;
    fax::TFaxLog history;
    attachCommon(send, common, status, history, port);
    send.PhoneNumber = number;
    send.FaxFileList = files;
    send.CoverFile = cover;
    send.HeaderLine = o.header.value_or("");
    send.DialPrefix = o.prefix.value_or("");
    send.DesiredBPS = o.bps.value_or(9600);
    send.DesiredECM = o.ecm;
    send.ToneDial = !o.pulse;
    send.DialAttempts = o.attempts.value_or(3);
    send.DialRetryWait = o.retryWait.value_or(60);
    common.configureLine();
    openPort(port, fax::lineForDevice(common.device));
    const int rc = runFax("send", send, queue, status, false, [&] { send.BeginTransmit(); });
    // The far machine files the fax as the line goes: stopping the line here waits for that.
    if (common.simulated()) fax::SimulatedLine::instance().stop();
    return rc;
}

#ifdef PLXFAX_RICHTEXT
int faxSendCommand(const Args& args) {
    namespace settings = pellora::settings;
    namespace store = pellora::store;
    SendOptions o = parseSendOptions(args, false);
    Common& common = o.common;
    const std::vector<std::string>& positional = o.positional;
    if (positional.size() != 2) throw UsageError{"needs a folder and a record number"};
    const std::filesystem::path dir = positional[0];
    const std::uint32_t recno = number("RECNO", positional[1], 1, 0xFFFFFFFFu);

    // The settings of the folder, as the send window starts with them; options override.
    settings::Settings s;
    s.read(settings::settingsFilePath(dir));
    const fax::FaxLine line =
        common.device.empty() ? fax::lineForPort(s, s.ComPort) : fax::lineForDevice(common.device);
    if (!o.classGiven) common.faxClass = settings::faxClassFromSetting(s.FaxClass);
    if (!o.stationGiven) common.station = s.Fax;
    if (!o.initGiven) common.modemInit = s.InitString;
    if (common.history.empty()) common.history = (dir / "FAXHIST.HIS").string();

    store::FaxStore faxStore(dir);
    const std::string table = (dir / store::faxTableSchema(store::FaxTableId::Outgoing).fileName).string();
    if (!std::filesystem::exists(table)) throw std::runtime_error(table + ": no such table");
    if (!faxStore.OpenFaxDBF()) throw std::runtime_error(table + ": cannot be opened");
    store::Table& t = faxStore.faxTable();
    const std::string record = table + " record " + std::to_string(recno);
    if (!t.go(recno)) throw std::runtime_error(record + " does not exist");
    if (t.deleted()) throw std::runtime_error(record + " is deleted");
    const std::string phone = t.getString(t.fieldIndex("PHONE"));
    const std::string dialled = s.SuffixDisable ? phone : phone + s.DialSuffix;
    if (phone.empty()) throw std::runtime_error(record + " has no fax number");

    std::unique_ptr<QGuiApplication> app;
    ensureGuiApplication(app);
    const auto built = pellora::richtext::buildFaxFile(
        QByteArray::fromStdString(t.getMemo(t.fieldIndex("RTFCOVER"))),
        QByteArray::fromStdString(t.getMemo(t.fieldIndex("RTFDOC"))), dir);
    if (built.file.empty()) throw std::runtime_error(built.message);
    // The fax file is a work file: gone when the command ends, however it ends.
    struct Remove {
        std::string file;
        ~Remove() {
            std::error_code ec;
            std::filesystem::remove(file, ec);
        }
    } remove{built.file};

    fax::TComPort port;
    fax::EventQueueNotifier queue;
    fax::TSendFax send(queue, &queue);
    StatusLine status;
    fax::TFaxLog history;
    attachCommon(send, common, status, history, port);
    const QLocale locale;
    send.PhoneNumber = dialled;
    send.FaxFileList = {built.file};
    send.HeaderLine = o.header ? *o.header
                             : fax::buildSendHeader(s.Name, common.station,
                                                    locale.toString(QDate::currentDate(), QLocale::ShortFormat).toStdString(),
                                                    locale.toString(QTime::currentTime(), QLocale::ShortFormat).toStdString());
    send.EnhTextEnabled = !o.header.has_value();
    send.DialPrefix = o.prefix ? *o.prefix : (s.PrefixDisable ? std::string() : s.DialPrefix);
    send.DesiredBPS = o.bps.value_or(unsigned(s.MaximumBPS));
    send.DesiredECM = o.ecm || s.ECM;
    send.ToneDial = !o.pulse && s.ToneOrPulse == 0;
    send.BlindDial = s.BlindDial;
    send.DetectBusy = !s.IgnoreBusy;
    send.DialAttempts = o.attempts.value_or(unsigned(std::max(0, s.DialAttempts)));
    send.DialRetryWait = o.retryWait.value_or(unsigned(std::max(0, s.RetryWait)));
    send.DialWait = unsigned(std::max(1, s.Timeout));
    if (line.simulated) {
        // The program folder's simulated line, as the program itself runs it.
        Common simulated = common;
        simulated.device = fax::kSimulatedDeviceName;
        if (simulated.farDir == "simulated-line") simulated.farDir = (dir / "simulated-line").string();
        simulated.configureLine();
    }
    openPort(port, line);
    int finish = 0;
    const int exitCode = runFax("fax send", send, queue, status, false, [&] { send.BeginTransmit(); }, &finish);

    // The record as the send window leaves it.
    const QDateTime now = QDateTime::currentDateTime();
    fax::recordSendResult(t, built.pages, fax::sendResultText(finish), phone,
                          now.date().toString(QStringLiteral("yyyyMMdd")).toStdString(),
                          now.time().toString(QStringLiteral("hh:mm")).toStdString());
    t.close();
    if (line.simulated) fax::SimulatedLine::instance().stop();
    return exitCode;
}
#endif

int receiveCommand(const Args& args) {
    Common common;
    std::string dir;
    unsigned rings = 1;
    bool one = false;
    bool testCall = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
            return args[++i];
        };
        if (common.take(args, i)) continue;
        if (a == "--dir") dir = value();
        else if (a == "--rings") rings = number(a, value(), 1, 99);
        else if (a == "--one") one = true;
        else if (a == "--test-call") testCall = true;
        else throw UsageError{"unknown argument " + a};
    }
    common.require();
    if (testCall && !common.simulated()) throw UsageError{"--test-call needs --device simulated"};
    if (!dir.empty() && !std::filesystem::is_directory(dir))
        throw std::runtime_error(dir + ": " + fax::faxErrorText(fax::ecPathNotFound));

    fax::TComPort port;
    fax::EventQueueNotifier queue;
    fax::TReceiveFax receive(queue, &queue);
    StatusLine status;
    fax::TFaxLog history;
    attachCommon(receive, common, status, history, port);
    receive.DestinationDir = dir;
    receive.AnswerOnRing = rings;
    // The test call is one fax: the run ends with it.
    receive.OneFax = one || testCall;
    common.configureLine();
    openPort(port, fax::lineForDevice(common.device));
    return runFax("receive", receive, queue, status, !receive.OneFax, [&] {
        receive.BeginReceive();
        if (testCall) placeTestCall(status);
    });
}

int modemCheckCommand(const Args& args) {
    Common common;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a != "--device" && a != "--class" && a != "--far-dir") throw UsageError{"unknown argument " + a};
        common.take(args, i);
    }
    common.require();
    common.configureLine();
    fax::TComPort port;
    fax::EventQueueNotifier queue;
    fax::TSendFax probe(queue, &queue);
    probe.setComPort(&port);
    openPort(port, fax::lineForDevice(common.device));
    const fax::TFaxClassSet classes = probe.QueryFaxClasses();
    if (!classes.any())
        throw std::runtime_error(common.device + ": " + fax::faxErrorText(fax::ecFaxBadModemResult));
    std::printf("%s: fax classes", common.device.c_str());
    if (classes.class1) std::printf(" 1");
    if (classes.class2) std::printf(" 2");
    if (classes.class2_0) std::printf(" 2.0");
    std::printf("\n");
    return 0;
}

}  // namespace plxfax
