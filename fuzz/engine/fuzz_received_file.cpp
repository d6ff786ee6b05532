// Received page data as a modem delivers it: arbitrary bytes with DLE codes, split into data
// calls of any size, pages ended by DLE ETX, some pages dropped and received again. The file
// must stay a readable fax file after every page, and each page must hold exactly the bytes a
// plain DLE unstuffing of its data gives.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "fax/engine/page_transfer.h"
#include "fax/image/plf.h"

using namespace pellora::fax;

namespace {

constexpr std::uint8_t kDle = 0x10, kEtx = 0x03;

std::uint8_t reversed(std::uint8_t b) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1u << i)) r = std::uint8_t(r | (0x80u >> i));
    return r;
}

// What each completed page must hold: DLE DLE and DLE x keep the second byte, DLE ETX ends
// the page.
struct Expected {
    std::vector<std::vector<std::uint8_t>> pages;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static const std::string name = "/tmp/fuzz_received_" + std::to_string(getpid()) + ".PLF";
    const bool reverse = data[0] & 1;
    const bool dropSecond = data[0] & 2;  // the second page is dropped once, as after an RTN
    const std::size_t callSize = 1 + data[1] % 97;
    std::span<const std::uint8_t> stream(data + 2, size - 2);

    ReceivedFile file;
    if (file.create(name, "REMOTE ID") != 0) std::abort();
    if (file.startPage(data[0] & 4, data[0] & 8) != 0) std::abort();

    Expected expected;
    std::vector<std::uint8_t> current;
    bool afterDle = false;
    std::size_t pos = 0, pageNo = 0;
    bool dropped = false;
    while (pos < stream.size()) {
        // One data call: at most callSize bytes are available right now.
        const std::size_t end = std::min(stream.size(), pos + callSize);
        std::size_t at = pos;
        ByteSource source = [&]() -> int { return at < end ? stream[at++] : -1; };
        bool pageEnded = false;
        if (file.store(source, reverse, &pageEnded) != 0) std::abort();
        // Mirror what the store took.
        for (std::size_t i = pos; i < at; ++i) {
            const std::uint8_t b = stream[i];
            if (afterDle) {
                afterDle = false;
                if (b == kEtx) break;
            } else if (b == kDle) {
                afterDle = true;
                continue;
            }
            current.push_back(reverse ? reversed(b) : b);
        }
        pos = at;
        if (!pageEnded) continue;
        ++pageNo;
        if (pageNo == 2 && dropSecond && !dropped) {
            dropped = true;
            if (file.discardPage() != 0) std::abort();
        } else {
            if (file.endPage("REMOTE ID") != 0) std::abort();
            expected.pages.push_back(current);
        }
        current.clear();
        if (expected.pages.size() >= 40) break;
        if (file.startPage(false, false) != 0) std::abort();
    }
    if (file.pagesEnded() != expected.pages.size()) std::abort();
    file.close();

    // Read back with the ordinary reader: every completed page, byte for byte.
    PlfReader reader;
    if (reader.open(name) != 0) std::abort();
    if (reader.header().pageCount != expected.pages.size()) std::abort();
    for (unsigned k = 1; k <= expected.pages.size(); ++k) {
        PlfPageHeader ph;
        if (reader.locatePage(k, &ph) != 0) std::abort();
        std::vector<std::uint8_t> got;
        std::span<const std::uint8_t> chunk;
        int rc;
        while ((rc = reader.readChunk(chunk)) == 1) got.insert(got.end(), chunk.begin(), chunk.end());
        if (rc != 0) std::abort();
        if (got != expected.pages[k - 1]) std::abort();
    }
    reader.close();
    unlink(name.c_str());
    return 0;
}
