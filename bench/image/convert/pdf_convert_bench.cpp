// A 10-page PDF to a fax file: ours (poppler renders each page at the fax size, the page is
// made one bit and coded into a PLF file) against Ghostscript's fax TIFF device
// (gs -sDEVICE=tiffg3 -r204x196), what other Linux fax programs run, on the same file. One
// run each, wall and CPU time, and the ratio.
//
//   pdf_convert_bench [FILE.pdf | --pictures]
//
// Without a file LibreOffice makes a 10-page letter of text; with --pictures, a 10-page
// report with a grey photograph on every page (pages of pictures are rendered grey and
// dithered, text pages one bit deep, so the two differ).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "fax/image/convert/fax_converter.h"
#include "fax/image/convert/page_image.h"

namespace fs = std::filesystem;
using namespace pellora::fax;

namespace {

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double childCpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string makeLetter(const fs::path& dir) {
    std::ofstream f(dir / "letter.txt");
    for (int page = 1; page <= 10; ++page) {
        if (page > 1) f << "\f";
        f << "Page " << page << " of the quarterly report\n\n";
        for (int line = 0; line < 44; ++line)
            f << "Line " << line + 1
              << ": shipments, invoices and the harbour schedule for the coming weeks.\n";
    }
    f.close();
    const std::string cmd = "cd " + dir.string() + " && HOME=" + dir.string() +
                            " soffice --headless --convert-to pdf letter.txt >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    return (dir / "letter.pdf").string();
}

// A 10-page report: on each page a heading, a 480 x 320 grey photograph (a smooth pattern
// with grain, written here as PGM) and a few lines of text.
std::string makeReport(const fs::path& dir) {
    {
        std::ofstream pgm(dir / "photo.pgm", std::ios::binary);
        pgm << "P5 480 320 255\n";
        unsigned seed = 1;
        for (int y = 0; y < 320; ++y)
            for (int x = 0; x < 480; ++x) {
                seed = seed * 1103515245u + 12345u;
                const double v = 128 + 60 * std::sin(x / 23.0) * std::cos(y / 17.0) +
                                 40 * std::sin((x + y) / 41.0) + int(seed >> 16) % 25 - 12;
                pgm.put(char(std::clamp(int(v), 0, 255)));
            }
    }
    std::ofstream f(dir / "report.html");
    f << "<html><body>";
    for (int page = 1; page <= 10; ++page) {
        f << "<h2" << (page > 1 ? " style=\"page-break-before: always\"" : "") << ">Page " << page
          << " of the site survey</h2><p><img src=\"photo.pgm\" width=\"480\" height=\"320\"></p>";
        for (int line = 0; line < 12; ++line)
            f << "<p>Line " << line + 1
              << ": the north wall, the drainage and the access road as surveyed.</p>";
    }
    f << "</body></html>";
    f.close();
    const std::string cmd = "cd " + dir.string() + " && HOME=" + dir.string() +
                            " soffice --headless --convert-to pdf:writer_pdf_Export report.html"
                            " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    return (dir / "report.pdf").string();
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = fs::temp_directory_path() / ("pellora-pdf-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string arg = argc > 1 ? argv[1] : "";
    std::string pdf = arg.empty() ? makeLetter(dir) : arg == "--pictures" ? makeReport(dir) : arg;
    if (pdf.empty()) {
        std::fprintf(stderr, "could not make the PDF (is LibreOffice installed?)\n");
        return 1;
    }

    // Poppler alone: every page rendered at the fine fax size.
    std::unique_ptr<PageImageSource> src;
    if (openPdfPages(pdf, &src)) return 1;
    PageTarget target;
    target.width = 1728;
    target.dpiY = 196;
    const auto r0 = std::chrono::steady_clock::now();
    const std::clock_t rc0 = std::clock();
    double onebitCpu = 0;
    for (int k = 0; k < src->pageCount(); ++k) {
        PageImage img;
        src->page(k, target, &img);
        const std::clock_t b0 = std::clock();
        const MonoBitmap bm = faxPage(img, target);
        onebitCpu += double(std::clock() - b0) / CLOCKS_PER_SEC;
    }
    const double renderWall = seconds(std::chrono::steady_clock::now() - r0);
    const double renderCpu = double(std::clock() - rc0) / CLOCKS_PER_SEC - onebitCpu;
    const int pages = src->pageCount();

    TFaxConverter c;
    c.InputDocumentType = idPdf;
    c.Resolution = frHigh;
    c.LeftMargin = 0;
    c.SetOptions(0);
    c.SetDocumentFile(pdf);
    c.OutFileName = (dir / "ours.PLF").string();
    const std::clock_t c0 = std::clock();
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = c.Convert();
    const double oursWall = seconds(std::chrono::steady_clock::now() - t0);
    const double oursCpu = double(std::clock() - c0) / CLOCKS_PER_SEC;
    if (rc) {
        std::fprintf(stderr, "our conversion failed: %d\n", rc);
        return 1;
    }

    const double g0 = childCpu();
    const auto t1 = std::chrono::steady_clock::now();
    const std::string gs = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=tiffg3 -r204x196 -sOutputFile=" +
                           (dir / "gs.tif").string() + " " + pdf + " >/dev/null 2>&1";
    const int gsRc = std::system(gs.c_str());
    const double gsWall = seconds(std::chrono::steady_clock::now() - t1);
    const double gsCpu = childCpu() - g0;

    std::printf("PDF: %s, %d pages\n", pdf.c_str(), pages);
    std::printf("poppler render alone: %8.1f ms CPU (%.1f ms a page); one-bit step %.1f ms CPU"
                " (%.1f ms a page); both %.1f ms wall\n",
                renderCpu * 1e3, renderCpu * 1e3 / pages, onebitCpu * 1e3, onebitCpu * 1e3 / pages,
                renderWall * 1e3);
    std::printf("ours (PDF to PLF):    %8.1f ms wall, %8.1f ms CPU, %6ju bytes\n", oursWall * 1e3,
                oursCpu * 1e3, uintmax_t(fs::file_size(dir / "ours.PLF")));
    if (gsRc == 0)
        std::printf("Ghostscript tiffg3:   %8.1f ms wall, %8.1f ms CPU, %6ju bytes\n", gsWall * 1e3,
                    gsCpu * 1e3, uintmax_t(fs::file_size(dir / "gs.tif")));
    else
        std::printf("Ghostscript failed or is missing\n");
    if (gsRc == 0) std::printf("ratio ours / Ghostscript (wall): %.2f\n", oursWall / gsWall);
    fs::remove_all(dir);
    return 0;
}
