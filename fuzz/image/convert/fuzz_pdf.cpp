// Fuzzes the PDF input: poppler reads and renders each page at the fax size, and the page
// is made one bit and cut into fax lines.
#include "fax/image/convert/page_image.h"
#include "fax/image/fax_errors.h"
#include "fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pellora::fax;
    fuzz::readAll(data, size,
                  [](const ConvertSettings& s) { return makePageReader(s, openPdfPages); },
                  {ecBadGraphicsFormat, ecPdfLocked, ecDeviceReadError, ecOutOfMemory});
    return 0;
}
