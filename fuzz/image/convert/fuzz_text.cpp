// Fuzzes the converter's text reader: any bytes (long lines, form feeds, tabs, stray carriage
// returns, a Ctrl-Z in the middle, encodings of every kind) drawn with the built-in fax font or,
// when the settings byte asks for it, with a system font.
#include <memory>

#include "fax/image/convert/fax_font.h"
#include "fax/image/convert/text_input.h"
#include "fax/image/fax_errors.h"
#include "fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pellora::fax;
    static FaxFont fonts[2];
    static const bool loaded = loadFaxFont(ffStandard, false, &fonts[0]) == 0 &&
                               loadFaxFont(ffStandard, true, &fonts[1]) == 0;
    if (!loaded) std::abort();
    static TextRasterizer system;
    static const bool systemOpen = [] {
        TFont f;
        f.Name = "DejaVu Sans";
        f.Size = 12;
        return system.open(f) == 0;
    }();
    const bool useSystem = size > 1 && (data[size - 2] & 1) && systemOpen;
    fuzz::readAll(
        data, size,
        [&](const ConvertSettings& s) {
            TextSettings ts;
            ts.convert = s;
            ts.tabStop = size > 2 ? 1 + data[size - 3] % 16 : 4;
            ts.linesPerPage = size > 3 ? data[size - 4] % 80 : 60;
            return std::make_unique<TextReader>(ts, useSystem ? nullptr : &fonts[s.highResolution],
                                                useSystem ? &system : nullptr);
        },
        {});
    return 0;
}
