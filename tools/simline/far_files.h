// The files of the simulated line's far fax machine: what it received, filed where the user
// looks (a multi-page TIFF and a PNG of each page), and the fax it sends when it calls in
// (a TIFF, made from a fax file of ours when that is what it is given).
#pragma once

#include <string>
#include <vector>

namespace pellora::simline {

// Moves the TIFF the far machine received into `folder` as "fax-YYYYMMDD-HHMMSS.tif" (with
// "-2", "-3"... when that name is taken) and writes "<same name>-page<N>.png" for each page.
// Returns the TIFF's new path, or empty with `error` set.
std::string fileReceivedFax(const std::string& received, const std::string& folder, std::string& error);

// Writes one PNG per page of a fax TIFF: `stem` + "-page" + N + ".png". A normal-resolution
// page has its rows doubled so that it shows in its true shape. Returns the files written.
std::vector<std::string> writePagePngs(const std::string& tiff, const std::string& stem, std::string& error);

// `source` when it is a TIFF already; a fax file (PLF) is written as a G3 TIFF to `work`
// first. Empty with `error` set when it is neither or cannot be read.
std::string tiffToSend(const std::string& source, const std::string& work, std::string& error);

}  // namespace pellora::simline
