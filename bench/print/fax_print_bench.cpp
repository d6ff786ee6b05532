// Printing a 20-page fine fax to PDF through the program's fax printer (QPrinter, the
// Print Status window, the core layout): time a page and bytes a page of the PDF, beside the
// time the same page takes on the line at 14400 bit/s. Printing on receipt must never be the
// bottleneck: a page should print in a twentieth of its line time or less.
//
//     fax_print_bench [RUNS]
#include <QApplication>
#include <QPrinter>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_files.h"
#include "fax/image/mono_bitmap.h"
#include "fax/image/plf.h"
#include "fax/image/t4.h"
#include "ui/fax_print.h"

namespace {

using pellora::fax::MonoBitmap;

using pellora::bench::readPbm;

// Writes the pages as a fine PLF file; returns the bytes of coded page data.
uint64_t writeFax(const std::string& name, const std::vector<MonoBitmap>& pages) {
    pellora::fax::PlfWriter w;
    if (w.create(name)) throw std::runtime_error("cannot write " + name);
    uint64_t coded = 0;
    for (const auto& page : pages) {
        w.setPageFlags(true, false);
        pellora::fax::T4Encoder enc(page.width(), 0);
        for (int y = 0; y < page.height(); ++y) {
            auto line = enc.encodeLine(page.row(y));
            coded += line.size();
            if (w.writeLine(line)) throw std::runtime_error("write failed");
        }
        if (w.endPage()) throw std::runtime_error("write failed");
    }
    if (w.close()) throw std::runtime_error("write failed");
    return coded;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    constexpr int kPages = 20;

    const std::string corpus = T4_CORPUS_DIR;
    const MonoBitmap text1 = readPbm(corpus + "/text1.pbm");
    const MonoBitmap text2 = readPbm(corpus + "/text2.pbm");
    std::vector<MonoBitmap> pages;
    for (int i = 0; i < kPages; ++i) pages.push_back(i % 2 ? text2 : text1);

    QTemporaryDir dir;
    const std::string fax = (dir.path() + QStringLiteral("/BENCH.PLF")).toStdString();
    const QString pdf = dir.path() + QStringLiteral("/bench.pdf");
    const uint64_t coded = writeFax(fax, pages);

    std::vector<double> perPage;
    uint64_t pdfBytes = 0;
    for (int r = 0; r < runs; ++r) {
        pellora::ui::QtFaxPrinter fp;
        fp.qprinter().setOutputFormat(QPrinter::PdfFormat);
        fp.qprinter().setOutputFileName(pdf);
        fp.printer().FaxHeader.Enabled = false;
        fp.printer().FaxFooter.Enabled = false;
        fp.printer().SetFileName(fax);
        QString message;
        const auto t0 = std::chrono::steady_clock::now();
        if (!fp.PrintFile(&message)) {
            std::fprintf(stderr, "print failed: %s\n", qPrintable(message));
            return 1;
        }
        const auto t1 = std::chrono::steady_clock::now();
        perPage.push_back(std::chrono::duration<double>(t1 - t0).count() / kPages);
        pdfBytes = std::filesystem::file_size(pdf.toStdString());
    }
    std::sort(perPage.begin(), perPage.end());
    const double median = perPage[perPage.size() / 2];
    const double lineSeconds = double(coded) / kPages * 8 / 14400;
    std::printf("pages                      %d (fine, 1728 x 2200, text1/text2 alternating)\n", kPages);
    std::printf("coded page data            %.1f KB a page\n", double(coded) / kPages / 1024);
    std::printf("line time at 14400 bit/s   %.2f s a page\n", lineSeconds);
    std::printf("print to PDF (median of %d) %.1f ms a page (best %.1f, worst %.1f)\n", runs,
                median * 1000, perPage.front() * 1000, perPage.back() * 1000);
    std::printf("share of the line time     1/%.0f\n", lineSeconds / median);
    std::printf("PDF                        %.1f KB a page (%llu bytes in all)\n",
                double(pdfBytes) / kPages / 1024, (unsigned long long)pdfBytes);

    return 0;
}
