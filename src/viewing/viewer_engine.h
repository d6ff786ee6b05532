// The working part of the fax viewer: which file is shown, its pages, the page in memory,
// its rotation and scale. No toolkit here: the viewer control (fax_viewer_control.h) draws,
// scrolls and marks over it, and the benchmarks and tests drive it directly.
//
// Results are 0 or a negative fax error code (fax/image/fax_errors.h).
//
// Damaged files are shown as far as they can be read: a page chain that breaks off gives the
// pages before the break, a page whose data is cut short or holds bad codes gives the lines
// that could be decoded. What was wrong is collected in damage() for the window to tell.
// The file is only ever opened for reading.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fax/image/mono_bitmap.h"
#include "fax/image/unpacker.h"

namespace pellora::viewing {

using fax::MonoBitmap;

// Automatic aspect correction of normal-resolution pages, as the unpacker offers it.
enum TViewerAutoScale : int { vaNone = 0, vaDoubleHeight = 2, vaHalfWidth = 4 };

// Turns a page bitmap by quarter turns clockwise (1, 2 or 3; 0 copies it): a quarter turn
// swaps width and height. Throws std::bad_alloc when memory is short.
MonoBitmap rotateBitmap(const MonoBitmap& src, int quarterTurns);

// What was found wrong while reading the file, for one message to the user.
struct TViewerDamage {
    unsigned declaredPages = 0;  // the page count the file header states
    unsigned readablePages = 0;  // pages the page chain really holds
    std::vector<unsigned> cutPages;    // pages whose data ends early or cannot be read whole
    std::vector<unsigned> badCodePages;  // pages holding lines with bad codes
    std::vector<unsigned> emptyPages;  // pages without a single readable line

    bool any() const {
        return readablePages < declaredPages || !cutPages.empty() || !badCodePages.empty() ||
               !emptyPages.empty();
    }
    // One paragraph for the user, empty when nothing is wrong.
    std::string describe() const;
};

class TViewer {
  public:
    TViewer();
    ~TViewer();
    TViewer(const TViewer&) = delete;
    TViewer& operator=(const TViewer&) = delete;

    // Notifications: a page was prepared (its number), a page could not be prepared (the code;
    // the file has been closed), unpacking starts and ends (for the busy cursor), the damage
    // record grew.
    std::function<void(unsigned page)> onPagePrepared;
    std::function<void(int code)> onError;
    std::function<void(bool busy)> onBusy;
    std::function<void()> onDamage;

    // set file: "" closes the file (0). -2 when it does not exist, -8001 when it is not a
    // PLF file or holds no readable page (the previous fax stays in both cases), otherwise
    // the unpacker's code for page 1. Success shows page 1, unturned, at 1/1.
    int SetFile(const std::string& name);
    const std::string& FileName() const { return fileName_; }
    bool loaded() const { return !fileName_.empty(); }

    unsigned PageCount() const { return unsigned(pages_.size()); }
    unsigned CurrentPage() const { return current_; }
    // 0, or -1002 for 0 or a number above the page count.
    int GotoPage(unsigned page);

    // set scale: a multiplier equal to its divisor is stored as 1/1; 0 leaves a value as it
    // was. A change re-prepares the current page unless updates are held.
    void SetScale(unsigned horizMult, unsigned horizDiv, unsigned vertMult, unsigned vertDiv);
    unsigned HorizMult() const { return hm_; }
    unsigned HorizDiv() const { return hd_; }
    unsigned VertMult() const { return vm_; }
    unsigned VertDiv() const { return vd_; }
    bool unscaled() const { return hm_ == hd_ && vm_ == vd_; }

    // set blank-line compression: (0, 0) switches it off; -1002 when from is below to or
    // from is 0 while to is not.
    int SetWhitespace(unsigned from, unsigned to);
    unsigned WhitespaceFrom() const { return wsFrom_; }
    unsigned WhitespaceTo() const { return wsTo_; }

    // set automatic scaling (0 none, 2 double height, 4 half width).
    void SetAutoScale(int mode);
    int AutoScale() const { return autoScale_; }

    // set rotation (0..3 quarter turns clockwise, absolute): 0, or -8 when memory for the
    // turn cannot be had (nothing is turned then).
    int SetRotation(int rotation);
    int Rotation() const { return rotation_; }

    // set load whole fax: on unpacks every page (closing the fax and returning the code on
    // a failure); off frees every page but the current one.
    int SetLoadWholeFax(bool on);
    bool LoadWholeFax() const { return loadWhole_; }

    void HoldUpdates() { held_ = true; }
    // Releases held updates and always prepares the current page.
    void ReleaseUpdates();
    bool updatesHeld() const { return held_; }

    // The current page's bitmap (turned, not scaled); null without a file.
    const MonoBitmap* CurrentBitmap() const;
    // Bitmap size of the current page (0 without a file) and its size on screen.
    int PageWidth() const;
    int PageHeight() const;
    int DisplayedWidth() const;
    int DisplayedHeight() const;
    // Page bitmaps in memory now.
    unsigned bitmapsHeld() const;

    const TViewerDamage& damage() const { return damage_; }

  private:
    struct Page {
        std::unique_ptr<MonoBitmap> bitmap;
    };

    void dispose();
    void prepare();
    // Unpacks page `n` (1-based) into its slot, turned by the current rotation. 0, or a code
    // that closes the file.
    int unpack(unsigned n);
    void noteDamage(std::vector<unsigned>& list, unsigned page);

    std::string fileName_;
    std::vector<Page> pages_;
    unsigned current_ = 0;
    unsigned hm_ = 1, hd_ = 1, vm_ = 1, vd_ = 1;
    unsigned wsFrom_ = 0, wsTo_ = 0;
    int autoScale_ = vaDoubleHeight;
    int rotation_ = 0;
    bool loadWhole_ = false;
    bool held_ = false;
    TViewerDamage damage_;
};

}  // namespace pellora::viewing
