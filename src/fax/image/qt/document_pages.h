// Documents of every kind the program takes in, on the Qt side: pictures that QImage reads
// (PNG, JPEG, GIF, BMP...) as pages for the fax converter, and the pages of a PDF, a TIFF or
// a picture as one-bit images for the fax editor.
#pragma once

#include <QImage>

#include <functional>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "fax/image/convert/page_image.h"

namespace pellora::fax {

enum class DocumentKind { Unknown, Pdf, Tiff, Picture };

// The kind of a document by its first bytes (PDF, TIFF, or a picture QImage can read).
DocumentKind documentKind(const QString& fileName);

// A picture file's images (one for PNG and JPEG, every frame of an animated or multi-image
// file) as converter pages at the picture's own resolution. -8002 when QImage cannot read it.
int openPicturePages(const std::string& name, std::unique_ptr<PageImageSource>* out);

// Any document's pages: PDF through poppler, TIFF through libtiff, pictures through QImage.
int openDocumentPages(const std::string& name, std::unique_ptr<PageImageSource>* out);

// The editor's pictures: each page of the document as a one-bit image (black text and line
// art, dithered photographs) that fills `width` pixels, or fits `height` pixels when the page
// is longer than that shape. 0 or a negative code; `progress` (if set) is told page k of n
// before each page and stops the work by answering false (-8003).
int documentPageImages(const QString& fileName, int width, int height, std::vector<QImage>* pages,
                       const std::function<bool(int page, int count)>& progress = {});

}  // namespace pellora::fax
