// Fax files out as the formats other programs read: TIFF Class F (the fax TIFF: one-
// dimensional T.4, least significant bit first, one strip a page, every page in one file),
// PDF (each page a one-bit image, deflated, on a page of the fax's true size) and PNG (one
// page, normal-resolution rows doubled so the page keeps its shape).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fax/image/mono_bitmap.h"

namespace pellora::fax {

enum class TFaxExportFormat { Tiff, Pdf, Png };

// A decoded fax page at its own resolution: lines of 1728 or 2048 pixels.
struct FaxPageImage {
    MonoBitmap bits;
    bool highResolution = false;
};

// What went wrong in a failed export: reading the fax or writing the output.
struct FaxExportFailure {
    bool writing = false;
};

// The file extension a format is written with ("tif", "pdf", "png").
const char* faxExportExtension(TFaxExportFormat format);

// Writes pages firstPage..lastPage (1-based; lastPage 0 = to the last page) of the PLF file
// `plfName` to `outName`. PNG holds one page: firstPage. 0 or a negative code: -8001 for a
// file that is not a fax or a page it does not have, I/O codes for the output. A failed
// export leaves no output file behind.
int exportFaxFile(const std::string& plfName, const std::string& outName, TFaxExportFormat format,
                  unsigned firstPage = 1, unsigned lastPage = 0, FaxExportFailure* failure = nullptr);

// The encoders, for pages already decoded.
std::vector<uint8_t> encodeTiffClassF(const std::vector<FaxPageImage>& pages);
std::vector<uint8_t> encodeFaxPdf(const std::vector<FaxPageImage>& pages);
std::vector<uint8_t> encodeFaxPng(const FaxPageImage& page);

// Reads page k (1-based) of a PLF file at its own resolution; 0 or a negative code.
int readFaxPage(const std::string& plfName, unsigned k, FaxPageImage* out);

}  // namespace pellora::fax
