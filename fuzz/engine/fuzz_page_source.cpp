// The transmitter's own reader of PLF files (the fax file and a PLF cover) fed arbitrary
// files: every page of the chain is sought, its header read and its data walked unit by
// unit, as the page pump does. No crash, no hang, clear result codes, and the reader never
// hands out more bytes than the page claims or a unit larger than a record can be.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fax/engine/page_transfer.h"
#include "fax/image/fax_errors.h"

using namespace pellora::fax;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string name = "/tmp/fuzz_page_source_" + std::to_string(getpid()) + ".PLF";
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    // The last byte picks the minimum bytes per line, as the negotiated scan time does.
    const int minBytes = size ? data[size - 1] % 64 : 0;
    PageSource source;
    int rc = source.open(name, "PLF");
    if (rc != 0) {
        if (rc != ecFaxBadFormat && rc > -2) std::abort();
        return 0;
    }
    // Far more pages than any file holds would only repeat the same work.
    const unsigned pages = source.header().pageCount < 64 ? source.header().pageCount : 64;
    std::vector<std::uint8_t> unit;
    for (unsigned p = 1; p <= pages + 1; ++p) {
        rc = source.seekPage(p);
        if (p > source.header().pageCount) {
            if (rc == 0) std::abort();  // a page past PageCount must be refused
            break;
        }
        if (rc) break;
        if ((rc = source.readPageHeader())) break;
        const long claimed = long(source.page().imageLength);
        long total = 0;
        for (int n = 0; n < 200000; ++n) {
            long counted = 0;
            rc = source.readUnit(unit, minBytes, &counted);
            if (rc <= 0) break;
            if (unit.size() > std::size_t(kPlfMaxRecord) + std::size_t(minBytes) + 2) std::abort();
            total += counted > 0 ? counted : rc;
            if (total > claimed + 2 * long(kPlfMaxRecord) + 64) std::abort();  // ran past the page
        }
        if (rc < 0 && rc != ecFaxBadFormat && rc > -2) std::abort();
    }
    source.close();
    return 0;
}
