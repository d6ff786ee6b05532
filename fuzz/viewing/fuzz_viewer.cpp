// Fuzzes the viewer's page logic with any file: it must open or refuse it with a clear code,
// show every page it counts (damaged ones as far as they can be read), turn and scale them,
// hold at most one page bitmap, describe what is damaged, and never write to the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "viewing/viewer_engine.h"

namespace {

using pellora::viewing::TViewer;

std::string scratch() { return "/tmp/fuzz_viewer_" + std::to_string(getpid()) + ".PLF"; }

using pellora::fuzz::readAll;

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name = scratch();
    {
        std::FILE* f = std::fopen(name.c_str(), "wb");
        if (!f) std::abort();
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    {
        TViewer v;
        const int rc = v.SetFile(name);
        check(rc <= 0);
        if (rc == 0) {
            check(v.PageCount() >= 1 && v.CurrentPage() == 1);
            check(v.PageCount() <= v.damage().declaredPages);
            const unsigned last = v.PageCount() < 6 ? v.PageCount() : 6;
            for (unsigned p = 1; p <= last && v.loaded(); ++p) {
                v.GotoPage(p);
                if (!v.loaded()) break;
                check(v.bitmapsHeld() <= 1);
                const auto* bm = v.CurrentBitmap();
                check(bm != nullptr);
                check(bm->width() <= 2048 && bm->height() <= 65536);
            }
            if (v.loaded()) {
                // A quarter turn swaps the sides, a further half turn keeps them.
                const int w = v.PageWidth(), h = v.PageHeight();
                const int turned = v.SetRotation(1);
                check(turned == 0 || turned == -8);
                if (turned == 0 && v.loaded()) {
                    check(v.PageWidth() == h && v.PageHeight() == w);
                    const int again = v.SetRotation(3);
                    check(again == 0 || again == -8);
                    if (again == 0 && v.loaded()) check(v.PageWidth() == h && v.PageHeight() == w);
                }
                v.SetScale(1, 3, 1, 3);
                v.SetAutoScale(pellora::viewing::vaHalfWidth);
                check(v.SetWhitespace(10, 2) == 0);
                check(v.SetWhitespace(2, 10) == -1002);
            }
            const std::string text = v.damage().describe();
            check(text.empty() == !v.damage().any());
        } else {
            check(!v.loaded());
        }
    }
    // Only ever read.
    const std::vector<uint8_t> after = readAll(name);
    check(after.size() == size && (size == 0 || std::equal(after.begin(), after.end(), data)));
    std::remove(name.c_str());
    return 0;
}
