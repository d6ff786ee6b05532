// The header line's $ tags expanded over arbitrary text and values: no crash, and the result
// never exceeds the 255 characters a header line may hold.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fax/engine/page_transfer.h"

using namespace pellora::fax;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Fields separated by 0xFF: the text, then sender, station ID, recipient, title, date, time.
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string parts[7];
    std::size_t k = 0;
    for (char c : in) {
        if (static_cast<unsigned char>(c) == 0xFF && k < 6) {
            ++k;
            continue;
        }
        parts[k].push_back(c);
    }
    TagValues v;
    v.sender = parts[1];
    v.stationId = parts[2];
    v.recipient = parts[3];
    v.title = parts[4];
    v.date = parts[5];
    v.time = parts[6];
    v.totalPages = size ? int(data[0]) * 1000 - 30000 : 0;
    v.pageNumber = size > 1 ? int(data[1]) - 128 : 0;
    const std::string out = expandTags(parts[0], v);
    if (out.size() > 255) std::abort();
    // A text without '$' comes back unchanged (cut to 255).
    if (parts[0].find('$') == std::string::npos && out != parts[0].substr(0, 255)) std::abort();
    (void)headerPageNumber(v.pageNumber, v.totalPages, size > 2 && (data[2] & 1));
    return 0;
}
