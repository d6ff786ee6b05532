// Fuzzes the TIFF input as the converter uses it: the own reader for plain bilevel files and
// libtiff for every other kind (fax-coded, LZW, grey, colour, tiles, several pages), with the
// scaling to fax resolution and the one-bit step behind it.
#include "fax/image/convert/page_image.h"
#include "fax/image/fax_errors.h"
#include "fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pellora::fax;
    fuzz::readAll(data, size, [](const ConvertSettings& s) { return makeAnyTiffReader(s); },
                  {ecBadGraphicsFormat, ecDeviceReadError, ecSeekError, ecOutOfMemory});
    return 0;
}
