// A text cover of any bytes: at most a page of lines, none longer than the header line may
// be, none holding a line feed, and a file that holds no line feed gives at most one line.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "fax/engine/page_transfer.h"

using namespace pellora::fax;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file(reinterpret_cast<const char*>(data), size);
    std::istringstream in(file);
    // The first byte picks small limits too, so the limits themselves are reached.
    const std::size_t maxLines = size ? 1 + data[0] % 8 : 400;
    const std::size_t maxLength = size > 1 ? data[1] % 16 : 255;
    for (auto [lines, length] : {std::pair{std::size_t{400}, std::size_t{255}}, std::pair{maxLines, maxLength}}) {
        in.clear();
        in.seekg(0);
        const auto got = readTextCoverLines(in, lines, length);
        if (got.size() > lines) std::abort();
        for (const std::string& line : got) {
            if (line.size() > length) std::abort();
            if (line.find('\n') != std::string::npos) std::abort();
        }
        if (file.find('\n') == std::string::npos && got.size() > 1) std::abort();
    }
    return 0;
}
