// The printer's drawing surface as the fax printer sees it: a page of device units with a
// resolution, text in a chosen font, lines, and one-bit page images stretched into a
// rectangle, inside a print job that can be started, advanced a sheet, ended or aborted.
//
// The window layer implements it on the system's print service; tests implement it with a
// recorder. Plain C++: the core includes this header.
#pragma once

#include <string>

#include "fax/image/mono_bitmap.h"

namespace pellora::fax {

// A rectangle in device units; right and bottom are exclusive.
struct PrintRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    friend bool operator==(const PrintRect&, const PrintRect&) = default;
};

struct PrintFont {
    std::string family = "Arial";
    int pointSize = 10;
    bool bold = false;
    bool italic = false;
    friend bool operator==(const PrintFont&, const PrintFont&) = default;
};

class PrintCanvas {
  public:
    virtual ~PrintCanvas() = default;

    // Starts a job titled `title` on the current printer. False when the print service
    // refuses it (no printer, printer gone); error() then says why.
    virtual bool beginJob(const std::string& title) = 0;
    // Finishes the job and hands it to the print service. False when that failed.
    virtual bool endJob() = 0;
    // Drops the job: nothing more is drawn and nothing is printed from it.
    virtual void abort() = 0;
    // True between beginJob and endJob or abort.
    virtual bool isPrinting() const = 0;
    // Starts the next sheet of the job.
    virtual void newPage() = 0;
    // Why the last beginJob, endJob or newPage failed.
    virtual std::string error() const = 0;

    // The printable area of a sheet, in device units, and the device's resolution.
    virtual int pageWidth() const = 0;
    virtual int pageHeight() const = 0;
    virtual int pixelsPerInchX() const = 0;
    virtual int pixelsPerInchY() const = 0;
    // True when the sheet is wider than high.
    virtual bool landscape() const { return pageWidth() > pageHeight(); }

    virtual void setFont(const PrintFont& font) = 0;
    // Height of one line of `text` in the current font, in device units.
    virtual int textHeight(const std::string& text) = 0;
    // Draws `text` (UTF-8) with its top-left corner at (x, y), clipped to `clip`.
    virtual void drawText(const PrintRect& clip, int x, int y, const std::string& text) = 0;
    virtual void drawLine(int x1, int y1, int x2, int y2) = 0;
    // Stretches the whole bitmap (set bits black) into `target`.
    virtual void stretchBitmap(const MonoBitmap& bitmap, const PrintRect& target) = 0;
};

}  // namespace pellora::fax
