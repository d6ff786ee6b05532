// Reading and writing a 50-page RTF letter (about 200 KB, mixed fonts and styles) against
// LibreOffice Writer converting the same file from RTF to RTF (headless, its start included:
// that is what converting a file with it costs). Prints the ratio at the end.
#include <QByteArray>
#include <QGuiApplication>
#include <QTextDocument>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include "richtext/rtf_reader.h"
#include "richtext/rtf_writer.h"

namespace {

namespace fs = std::filesystem;
using pellora::richtext::readRtf;
using pellora::richtext::writeRtf;

// A letter as a word processor writes it: headings, justified body text with runs of bold,
// italic, underline and colour in three fonts, accented and Cyrillic words, tab stops, a page
// break after every page.
QByteArray letter() {
    // The font table defines f0 to f2. In the colour table the empty first entry is index 0, so
    // \cf2 is the red entry and \cf3 the blue one.
    QByteArray rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
        "{\\f1\\froman\\fcharset0 Times New Roman;}{\\f2\\fmodern\\fcharset0 Courier New;}}"
        "{\\colortbl;\\red0\\green0\\blue0;\\red200\\green0\\blue0;\\red0\\green0\\blue160;}\n";
    // Each page has a centred heading, 11 justified paragraphs and a totals line. \page goes only
    // between pages, giving 49 breaks.
    for (int page = 1; page <= 50; ++page) {
        rtf += "\\pard\\qc\\sb240\\sa120{\\f1\\fs32\\b Section " + QByteArray::number(page) + "}\\par\n";
        for (int p = 0; p < 11; ++p) {
            // \sl276 with \slmult1 sets line spacing as a multiple: 276/240, which is 1.15 lines.
            rtf += "\\pard\\qj\\li360\\fi360\\sa120\\sl276\\slmult1\\f0\\fs20 ";
            rtf += "The quarterly {\\b figures} for the {\\i northern region} show a caf\\'e9 "
                   "turnover of {\\ul 12\\'a0400} and a {\\cf2 decline} in na\\'efve estimates; "
                   "{\\f1 the board} asked for {\\f2\\fs18 REPORT-" + QByteArray::number(page * 10 + p) +
                   "} before the {\\b\\i next meeting}. \\u1046?\\u1080?\\u1083?\\u1080? "
                   "{\\cf3\\highlight0 Details follow} in the annex.\\par\n";
        }
        // \tqr makes the following \tx8640 a right-aligned stop, while 2880 stays a left stop. The
        // quarter cycles Q1 to Q4, so page 4 gives Q1.
        rtf += "\\pard\\tx2880\\tqr\\tx8640\\f0\\fs20 Total\\tab Q" + QByteArray::number(page % 4 + 1) +
               "\\tab 1\\'a0234.50\\par\n";
        if (page < 50) rtf += "\\page\n";
    }
    rtf += "}\n";
    return rtf;
}

const QByteArray& sample() {
    // The same bytes feed every benchmark and the file LibreOffice converts.
    static const QByteArray rtf = letter();
    return rtf;
}

void BM_ReadRtf(benchmark::State& state) {
    for (auto _ : state) {
        // A fresh document each iteration means every read starts from an empty QTextDocument.
        QTextDocument doc;
        readRtf(sample(), doc);
        benchmark::DoNotOptimize(doc.characterCount());
    }
    // Bytes processed counts RTF input, so the report shows read throughput.
    state.SetBytesProcessed(state.iterations() * sample().size());
}

void BM_WriteRtf(benchmark::State& state) {
    // The document is read once before the loop, so only writing is timed.
    QTextDocument doc;
    readRtf(sample(), doc);
    for (auto _ : state) benchmark::DoNotOptimize(writeRtf(doc));
}

void BM_ReadAndWriteRtf(benchmark::State& state) {
    // This round trip is the counterpart of LibreOffice's RTF-to-RTF conversion, and its time is
    // the one the ratio uses.
    for (auto _ : state) {
        QTextDocument doc;
        readRtf(sample(), doc);
        benchmark::DoNotOptimize(writeRtf(doc));
    }
}

fs::path workDir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / "pellora-rtf-bench";
        fs::create_directories(d / "out");
        // letter.rtf is written once, on the first call, from the same sample the in-process
        // benchmarks use.
        std::ofstream(d / "letter.rtf", std::ios::binary).write(sample().constData(), sample().size());
        return d;
    }();
    return dir;
}

int libreOffice() {
    const fs::path dir = workDir();
    // A profile under the work directory is reused between starts. timeout stops a start that
    // hangs after 300 seconds.
    const std::string command = "timeout 300 soffice -env:UserInstallation=file://" + (dir / "profile").string() +
                                " --headless --convert-to rtf --outdir " + (dir / "out").string() + " " +
                                (dir / "letter.rtf").string() + " >/dev/null 2>&1";
    return std::system(command.c_str());
}

void BM_LibreOfficeConvert(benchmark::State& state) {
    if (std::system("command -v soffice >/dev/null") != 0) {
        state.SkipWithError("LibreOffice is not installed");
        return;
    }
    libreOffice();  // the first start creates its profile; not counted
    for (auto _ : state)
        if (libreOffice() != 0) state.SkipWithError("soffice failed");
}

BENCHMARK(BM_ReadRtf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRtf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndWriteRtf)->Unit(benchmark::kMillisecond);
// The work happens in a child process, so real time is measured. This process's CPU time would
// leave it out.
BENCHMARK(BM_LibreOfficeConvert)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The console report, plus the ratio of ours to LibreOffice's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // On a terminal the output is coloured. When piped, plain tabular output without colour codes
    // is written.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (!run.error_occurred) realMs_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto ours = realMs_.find("BM_ReadAndWriteRtf");
        // The keys must match the names as reported, including the suffix that Iterations(3) and
        // UseRealTime() add. Otherwise the ratio line is silently missing.
        const auto lo = realMs_.find("BM_LibreOfficeConvert/iterations:3/real_time");
        std::printf("\nsample: %lld bytes of RTF, 50 pages\n", static_cast<long long>(sample().size()));
        // Both benchmarks report in milliseconds, so the two times divide directly. With 20 ms for
        // ours and 2000 ms for LibreOffice, the line reads 0.010 and 1/100.
        if (ours != realMs_.end() && lo != realMs_.end() && lo->second > 0)
            std::printf("read + write: ours %.1f ms, LibreOffice %.0f ms: ours takes %.3f of its time (1/%.0f)\n",
                        ours->second, lo->second, ours->second / lo->second, lo->second / ours->second);
    }

private:
    std::map<std::string, double> realMs_;
};

}  // namespace

int main(int argc, char** argv) {
    // offscreen lets the benchmarks run without a display, while an explicit QT_QPA_PLATFORM is
    // kept.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // The custom reporter replaces the default console output, so the ratio prints after the usual
    // table.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
