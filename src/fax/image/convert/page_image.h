// Whole pages as the converter takes them from documents that are not fax-shaped: PDF pages,
// TIFF images of any kind, PNG and JPEG pictures. A page source hands out one page image at a
// time (grey or one bit, at its own resolution); faxPage() scales it to fax resolution and
// makes it one bit, and makePageReader() feeds the pages to the converter as raster lines.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fax/image/convert/image_input.h"
#include "fax/image/mono_bitmap.h"

namespace pellora::fax {

// The fax page a source is asked to fill: `width` pixels at 204 dpi across, `dpiY` down
// (98 normal, 196 fine).
struct PageTarget {
    int width = 1678;
    double dpiX = 204;
    double dpiY = 98;
};

// Longest page the page inputs produce, in lines: four fine letter pages. A taller page is
// shrunk to fit rather than written without end.
inline constexpr int kMaxPageLines = 8800;
// Largest source image the page inputs decode, in pixels (a 600 dpi A3 scan is 70 million).
inline constexpr uint64_t kMaxSourcePixels = uint64_t(80) << 20;

struct PageImage {
    int width = 0, height = 0;
    // Resolution in dots per inch; 0 when the source does not say (taken as fax resolution).
    double dpiX = 0, dpiY = 0;
    // One-bit sources (scans, faxes, PDF pages in black and white) keep their pixels in
    // `mono` (set bit black) and are never dithered; all others are 8-bit grey in `grey`
    // (0 black, 255 white), row by row.
    bool isMono = false;
    MonoBitmap mono;
    std::vector<uint8_t> grey;
    // The source already rendered the page at the target's size (PDF): no scaling.
    bool rendered = false;
};

class PageImageSource {
  public:
    virtual ~PageImageSource() = default;
    virtual int pageCount() const = 0;
    // Page k (0-based) for the given target; 0 or a negative code.
    virtual int page(int k, const PageTarget& target, PageImage* out) = 0;
};

// How faxPage() made each region one bit.
struct PageStats {
    int pictureTiles = 0;  // 16 x 16 tiles dithered as pictures
    int textTiles = 0;     // tiles thresholded as text and line art
};

// Scales `page` to the target's resolution (shrunk further to fit its width and
// kMaxPageLines) and makes it one bit. One-bit sources are thresholded after scaling (a
// pixel is black when a quarter of what it covers is black, so thin strokes survive). Grey
// sources are looked at in tiles of 16 x 16 pixels: a tile in which more than a third of the
// pixels are mid-tones (neither near black nor near white) is a picture, and so is a tile
// that touches a picture and is mostly shades (a photograph's dark or light parts); pictures
// are diffused (Floyd-Steinberg, error kept inside picture tiles); every other tile is text
// or line art and is thresholded at half grey, so letters stay crisp and clean.
MonoBitmap faxPage(const PageImage& page, const PageTarget& target, PageStats* stats = nullptr);

// Opens a page source for a file; 0 or a negative code.
using PageImageOpener =
    std::function<int(const std::string& name, std::unique_ptr<PageImageSource>* out)>;

// A converter input that reads the pages of a source, each made a fax page by faxPage() and
// placed behind the coder's margin (centred in what is left when coCenterImage is set).
std::unique_ptr<InputReader> makePageReader(const ConvertSettings& s, PageImageOpener opener);

// The TIFF input: the own reader for the one-page bilevel files it reads (uncompressed or
// PackBits), libtiff for every other TIFF (CCITT G3 and G4, LZW, Deflate, JPEG, grey,
// colour, tiles, several pages), scaled to fax resolution.
std::unique_ptr<InputReader> makeAnyTiffReader(const ConvertSettings& s);

// TIFF pages through libtiff. -8002 when libtiff cannot read the file as a TIFF.
int openTiffPages(const std::string& name, std::unique_ptr<PageImageSource>* out);
// What libtiff sees in a TIFF file: its number of images (0 when it cannot read the file)
// and whether the first is a one-strip-or-more bilevel image the own reader takes as it is.
struct TiffProbe {
    int pages = 0;
    bool plainBilevel = false;
};
TiffProbe probeTiff(const std::string& name);

// PDF pages through poppler: each page rendered to fit the target width, text without
// smoothing; a page in black and white comes one bit deep, any other grey. -8002 for a file
// that is not a PDF, -8056 for one locked with a password.
int openPdfPages(const std::string& name, std::unique_ptr<PageImageSource>* out);
int openPdfPagesFromData(std::vector<char> data, std::unique_ptr<PageImageSource>* out);

inline constexpr int ecPdfLocked = -8056;

}  // namespace pellora::fax
