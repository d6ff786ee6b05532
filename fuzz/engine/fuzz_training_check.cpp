// The Class 1 training check fed whatever a modem may deliver: it ends exactly at the first
// DLE ETX that is not the partner of an earlier DLE, never counts more bytes than it took, and
// its verdict follows its counts.
#include <cstdint>
#include <cstdlib>

#include "fax/engine/page_transfer.h"

using namespace pellora::fax;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TrainingCheck check;
    // The reference: walk the bytes as pairs after each DLE.
    long expectedEnd = -1;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0x10 && i + 1 < size) {
            if (data[i + 1] == 0x03) {
                expectedEnd = long(i + 1);
                break;
            }
            ++i;
        }
    }
    long ended = -1;
    for (std::size_t i = 0; i < size; ++i) {
        if (check.feed(data[i])) {
            ended = long(i);
            break;
        }
    }
    if (ended != expectedEnd) std::abort();
    if (check.total() < 0 || check.total() > long(size) || check.nonZero() > check.total()) std::abort();
    if (check.good() != (check.total() > 0 && check.nonZero() * 10 < check.total())) std::abort();
    return 0;
}
