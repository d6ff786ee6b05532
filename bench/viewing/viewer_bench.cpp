// The fax viewer, measured offscreen as a user meets it: opening a 30-page fine fax until its
// first page is painted, turning a page, zooming and rotating it, each step with its paint;
// beside them the time our decoder alone takes for that page. Goal: every step within one
// frame at 60 Hz (16 ms). A 200-page fax paged through end to end reports how many page
// bitmaps the viewer held at most and how much the process grew.
#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QWindow>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "fax/image/plf.h"
#include "fax/image/t4.h"
#include "fax/image/unpacker.h"
#include "viewing/fax_viewer_control.h"

namespace {

namespace fs = std::filesystem;
using pellora::fax::MonoBitmap;
using pellora::viewing::TFaxViewerControl;

// A page of business text at 200 x 200 dpi: 58 lines of about 75 characters.
MonoBitmap textPage(int seed) {
    // Each page is drawn in colour with Qt and then thresholded: every pixel whose grey value is
    // below 128 becomes a black bit in the 1728 x 2200 MonoBitmap.
    QImage img(1728, 2200, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(26);
    p.setFont(f);
    const QString words = QStringLiteral(
        "the quarterly figures show sales rising by four percent while costs stayed where they "
        "were and the regional offices report steady orders for the coming months ");
    for (int line = 0; line < 58; ++line) {
        const int start = (line * 37 + seed * 11) % 60;
        // Lines are 35 px apart from y = 120, so the 58th line sits at 120 + 57 * 35 = 2115,
        // inside the 2200 rows.
        p.drawText(QPoint(100, 120 + line * 35), words.mid(start, 75));
    }
    // The painter is ended before the scanlines are read, so the drawing is complete.
    p.end();
    MonoBitmap bm(1728, 2200);
    for (int y = 0; y < 2200; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < 1728; ++x)
            if (qGray(row[x]) < 128) bm.setPixel(x, y, true);
    }
    return bm;
}

// Files are cached per page count for the whole run, so every benchmark asking for the same count
// reuses one file; main deletes both files at exit.
std::string makeFax(int pages) {
    static std::map<int, std::string> made;
    if (made.count(pages)) return made[pages];
    const fs::path file = fs::temp_directory_path() /
                          ("pellora-viewer-bench-" + std::to_string(pages) + ".PLF");
    pellora::fax::PlfWriter w;
    w.create(file.string());
    w.setPageFlags(true, false);
    std::vector<MonoBitmap> distinct;
    // Only four pages are rendered, and page i reuses bitmap i % 4, which keeps building a
    // 200-page fax cheap.
    for (int i = 0; i < 4; ++i) distinct.push_back(textPage(i));
    pellora::fax::T4Encoder enc(1728, 0);
    for (int page = 0; page < pages; ++page) {
        const MonoBitmap& bm = distinct[std::size_t(page) % distinct.size()];
        // Each bitmap row is encoded and written as one line, and endPage closes the page after
        // its 2200 lines.
        for (int y = 0; y < bm.height(); ++y) w.writeLine(enc.encodeLine(bm.row(y)));
        w.endPage();
    }
    w.close();
    return made[pages] = file.string();
}

// Counts the viewer's paint events, so that every measured step is known to have painted.
class PaintCounter : public QObject {
  public:
    explicit PaintCounter(int* count) : count_(count) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++*count_;
        // Returning false lets the paint event go on to the viewport; the filter only counts.
        return false;
    }

  private:
    int* count_;
};

struct Viewer {
    TFaxViewerControl control;
    PaintCounter counter{&paints};
    Viewer() {
        control.viewport()->installEventFilter(&counter);
        control.resize(900, 700);
        control.show();
        // Painting needs the window on the (offscreen) screen.
        while (!control.windowHandle() || !control.windowHandle()->isExposed())
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    void paint() {
        const int before = paints;
        // repaint() paints at once rather than scheduling, so the timed step includes the paint
        // itself.
        control.viewport()->repaint();
        if (paints == before) std::abort();  // a step that paints nothing measures nothing
    }
    int paints = 0;
    void zoom(unsigned mult, unsigned div) {
        control.HoldPageRefresh();
        // Scaling is on only when mult differs from div. For example, zoom(150, 100) sets 150/100
        // on both axes, while zoom(1, 1) turns scaling off.
        control.SetScaling(mult != div);
        control.SetHorizMult(mult);
        control.SetHorizDiv(div);
        control.SetVertMult(mult);
        control.SetVertDiv(div);
        control.ReleasePageRefresh();
    }
};

void BM_DecodePage(benchmark::State& state) {
    const std::string file = makeFax(30);
    pellora::fax::UnpackEngine engine;
    for (auto _ : state) {
        MonoBitmap bm;
        engine.pageToBitmap(file, 1, &bm);
        // DoNotOptimize keeps the decoded page from being optimised away.
        benchmark::DoNotOptimize(bm.bits().data());
    }
}

void BM_OpenToFirstPagePainted(benchmark::State& state) {
    const std::string file = makeFax(30);
    Viewer v;
    for (auto _ : state) {
        v.control.SetFileName(QString::fromStdString(file));
        v.paint();
        // Closing the file is left out of the time, so each iteration measures a fresh open
        // through to the first paint.
        state.PauseTiming();
        v.control.SetFileName(QString());
        state.ResumeTiming();
    }
}

void BM_TurnPage(benchmark::State& state) {
    const std::string file = makeFax(30);
    Viewer v;
    v.control.SetFileName(QString::fromStdString(file));
    for (auto _ : state) {
        // At the last page it wraps to page 1, so every iteration turns a page.
        if (v.control.CurrentPage() == v.control.PageTotal())
            v.control.GotoFirstPage();
        else
            v.control.GotoNextPage();
        v.paint();
    }
}

void BM_Zoom(benchmark::State& state) {
    const std::string file = makeFax(30);
    Viewer v;
    v.control.SetFileName(QString::fromStdString(file));
    // The argument is a percentage: 25 becomes mult 25 over div 100.
    const unsigned percent = unsigned(state.range(0));
    for (auto _ : state) {
        v.zoom(percent, 100);
        v.paint();
        // The reset to 1:1 is untimed, so every timed zoom starts from unscaled.
        state.PauseTiming();
        v.zoom(1, 1);
        v.paint();
        state.ResumeTiming();
    }
}

void BM_Rotate(benchmark::State& state) {
    const std::string file = makeFax(30);
    Viewer v;
    v.control.SetFileName(QString::fromStdString(file));
    int r = 0;
    for (auto _ : state) {
        // r cycles 1, 2, 3, 0, so every step changes the rotation.
        r = (r + 1) % 4;
        v.control.SetPageRotation(r);
        v.paint();
    }
}

long residentKiB() {
    // VmRSS is read from the Linux /proc status file; the function returns 0 when the file or key
    // is missing.
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        // Anything other than the key skips the rest of its line.
        std::getline(status, key);
    }
    return 0;
}

void BM_PageThrough200(benchmark::State& state) {
    const std::string file = makeFax(200);
    Viewer v;
    // held and grew keep the maxima over all iterations.
    unsigned held = 0;
    long grew = 0;
    for (auto _ : state) {
        v.control.SetFileName(QString::fromStdString(file));
        v.paint();
        // The baseline is taken after the first page is painted, so growth covers pages 2 to 200.
        const long before = residentKiB();
        long peak = before;
        for (unsigned p = 2; p <= v.control.PageTotal(); ++p) {
            v.control.GotoPage(p);
            v.paint();
            held = std::max(held, v.control.viewer().bitmapsHeld());
            peak = std::max(peak, residentKiB());
        }
        grew = std::max(grew, peak - before);
        v.control.SetFileName(QString());
    }
    state.counters["pages"] = 200;
    state.counters["bitmaps_held_max"] = held;
    state.counters["rss_growth_KiB"] = double(grew);
}

BENCHMARK(BM_DecodePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenToFirstPagePainted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurnPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zoom)->Arg(25)->Arg(50)->Arg(75)->Arg(150)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate)->Unit(benchmark::kMillisecond);
// Only two iterations, since each one pages through all 200 pages.
BENCHMARK(BM_PageThrough200)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    // The offscreen platform is used unless one is already set, and it must be set before
    // QApplication is constructed.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int pages : {30, 200}) {
        // The error_code overload keeps a missing file from throwing.
        std::error_code ec;
        fs::remove(fs::temp_directory_path() /
                       ("pellora-viewer-bench-" + std::to_string(pages) + ".PLF"),
                   ec);
    }
    return 0;
}
