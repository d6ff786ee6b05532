// Building a 10-page fax from RTF: ours (layout, 200 dpi page bitmaps, T.4 coding, one PLF
// file) against what users of other Linux fax programs do with the same document: LibreOffice
// Writer to PDF, then Ghostscript to G3 fax pages (tiffg3, 204 x 196 dpi). Each side runs
// once, LibreOffice's start included (a user's script pays it every time); the ratio is printed at the end. A 100-page build shows what memory
// a long fax costs: the peak resident size must not grow with the page count.
#include <QByteArray>
#include <QGuiApplication>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "richtext/fax_document_builder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A business letter of `pages` pages: a heading and justified paragraphs in Arial and Times
// New Roman (Liberation fonts here), a page break after each page.
QByteArray letter(int pages) {
    QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}"
                     "{\\f1\\froman Times New Roman;}}\n";
    for (int page = 1; page <= pages; ++page) {
        rtf += "\\pard\\qc\\sa240{\\f0\\fs32\\b Delivery report " + QByteArray::number(page) +
               "}\\par\n";
        for (int p = 0; p < 9; ++p)
            rtf += "\\pard\\qj\\sa160\\f1\\fs24 The shipment of {\\b spare parts} left the "
                   "northern warehouse on Monday and reached the customer two days later; the "
                   "{\\i signed receipt} and the invoice follow by separate mail. Questions go to "
                   "the account manager named on the cover sheet.\\par\n";
        if (page < pages) rtf += "\\page\n";
    }
    return rtf + "}\n";
}

fs::path workDir() {
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / "pellora-fax-build-bench";
        fs::create_directories(d / "ours");
        const QByteArray rtf = letter(10);
        std::ofstream(d / "letter.rtf", std::ios::binary).write(rtf.constData(), rtf.size());
        return d;
    }();
    return dir;
}

double oursMs = 0, theirsMs = 0;
int oursPages = 0;

void BM_OursBuildFax(benchmark::State& state) {
    const QByteArray rtf = letter(10);
    // In the program the editor has loaded the fonts before Send is pressed: a one-page build
    // beforehand does that here, uncounted.
    fs::remove(pellora::richtext::buildFaxFile({}, letter(1), workDir() / "ours").file);
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto built = pellora::richtext::buildFaxFile({}, rtf, workDir() / "ours");
        oursMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (built.file.empty()) {
            state.SkipWithError(built.message.c_str());
            return;
        }
        oursPages = built.pages;
        fs::remove(built.file);
    }
    state.counters["pages"] = oursPages;
    state.counters["ms_per_page"] = oursMs / oursPages;
}

void BM_LibreOfficeAndGhostscript(benchmark::State& state) {
    if (std::system("command -v soffice >/dev/null && command -v gs >/dev/null") != 0) {
        state.SkipWithError("LibreOffice or Ghostscript is not installed");
        return;
    }
    const fs::path d = workDir();
    const std::string profile = "-env:UserInstallation=file://" + (d / "profile").string();
    // LibreOffice's first start makes its profile; that is not counted.
    std::system(("timeout 300 soffice " + profile + " --headless --terminate_after_init "
                 ">/dev/null 2>&1").c_str());
    const std::string command =
        "cd " + d.string() + " && timeout 300 soffice " + profile +
        " --headless --convert-to pdf letter.rtf >/dev/null 2>&1 && gs -q -dNOPAUSE -dBATCH "
        "-dSAFER -sDEVICE=tiffg3 -r204x196 -sOutputFile=page%03d.tif letter.pdf >/dev/null 2>&1";
    for (auto _ : state) {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("soffice or gs failed");
        theirsMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
}

long peakKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_OursBuild100Pages(benchmark::State& state) {
    const QByteArray rtf = letter(100);
    const long before = peakKb();
    int pages = 0;
    for (auto _ : state) {
        const auto built = pellora::richtext::buildFaxFile({}, rtf, workDir() / "ours");
        pages = built.pages;
        fs::remove(built.file);
    }
    state.counters["pages"] = pages;
    state.counters["peak_kb_before"] = double(before);
    state.counters["peak_kb_after"] = double(peakKb());
}

BENCHMARK(BM_OursBuildFax)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LibreOfficeAndGhostscript)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_OursBuild100Pages)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (oursMs > 0 && theirsMs > 0)
        std::printf("\n10 pages: ours %.0f ms (%.1f ms a page), LibreOffice + Ghostscript %.0f ms: "
                    "ours takes 1/%.0f of their time\n",
                    oursMs, oursMs / oursPages, theirsMs, theirsMs / oursMs);
    return 0;
}
