// What the simulated line's helper reads: a fax file (PLF) or a TIFF it is asked to send, and
// the TIFF its far fax machine received, which it turns into one PNG per page.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/simline/far_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fs = std::filesystem;
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("fuzz-simline-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    const fs::path input = dir / "input";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::string error;
    const std::string tiff = pellora::simline::tiffToSend(input.string(), (dir / "send.tif").string(), error);
    if (!tiff.empty()) pellora::simline::writePagePngs(tiff, (dir / "page").string(), error);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove(e.path(), ec);
    return 0;
}
