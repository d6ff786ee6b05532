// Fuzzes the fax printer with any file as the fax to print: the page count, every page's
// bitmap, the layout in each arrangement and the captions must end with a print or a clear
// exception, never a crash, a hang or a drawing outside the sheet. The caption text is
// fuzzed too (the file's name and its first bytes go into it).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core_iface/print_canvas.h"
#include "fax/image/fax_errors.h"
#include "fax/image/fax_printer.h"

namespace {

using namespace pellora::fax;

// A small sheet that checks what is drawn on it.
class CheckingCanvas : public PrintCanvas {
  public:
    int width = 1200, height = 1600, dpi = 150;
    bool running = false;
    // Printing at 200 dpi may run past the right edge (the printer clips); nothing else may.
    bool mayPassRightEdge = false;

    bool beginJob(const std::string&) override { return running = true; }
    bool endJob() override {
        running = false;
        return true;
    }
    void abort() override { running = false; }
    bool isPrinting() const override { return running; }
    void newPage() override {}
    std::string error() const override { return {}; }
    int pageWidth() const override { return width; }
    int pageHeight() const override { return height; }
    int pixelsPerInchX() const override { return dpi; }
    int pixelsPerInchY() const override { return dpi; }
    void setFont(const PrintFont&) override {}
    int textHeight(const std::string&) override { return 20; }
    void drawText(const PrintRect&, int, int, const std::string&) override {}
    void drawLine(int, int, int, int) override {}
    void stretchBitmap(const MonoBitmap& bm, const PrintRect& r) override {
        if (r.left < 0 || r.top < 0 || r.bottom > height || r.right <= r.left || r.bottom <= r.top)
            std::abort();
        if (r.right > width && !mayPassRightEdge) std::abort();
        // Touch every byte so that a bitmap smaller than it claims is caught.
        unsigned sum = 0;
        for (int y = 0; y < bm.height(); ++y)
            for (uint8_t b : bm.row(y)) sum += b;
        sink = sum;
    }
    volatile unsigned sink = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name = "/tmp/fuzz_fax_print_" + std::to_string(getpid()) + ".plf";
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    CheckingCanvas canvas;
    TFaxPrinter printer(&canvas);
    printer.Clock = [] { return std::time_t(0); };
    // The arrangement comes from the input's length, so that the seeds stay plain PLF files.
    printer.MultiPage = size & 1;
    printer.PrintScale = (size & 2) ? psNone : psFitToPage;
    if (size & 4) std::swap(canvas.width, canvas.height);
    canvas.mayPassRightEdge = printer.PrintScale == psNone;
    printer.FaxHeader.Caption =
        "$F $P $N $" + std::string(reinterpret_cast<const char*>(data), size < 24 ? size : 24);
    printer.SetFileName(name);
    // A damaged page count can claim thousands of pages; a few show the loop's behaviour.
    if (printer.LastPageToPrint > printer.FirstPageToPrint + 5)
        printer.LastPageToPrint = uint16_t(printer.FirstPageToPrint + 5);
    try {
        printer.PrintFile();
    } catch (const EFaxException&) {
        if (canvas.running) std::abort();  // a failed print must not leave the job open
    }
    std::remove(name.c_str());
    return 0;
}
