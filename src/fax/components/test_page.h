// The test fax the simulated line's far machine sends on "Fax me a test page": one fine page
// drawn by the program itself (its name, the date, a short text and a test pattern), so
// that receiving can be tried without anybody to send a fax.
#pragma once

#include <string>

#include "fax/image/mono_bitmap.h"

namespace pellora::fax {

// The page as a 1728-dot fine-resolution bitmap. `date` is shown as given.
MonoBitmap drawTestPage(const std::string& programName, const std::string& date);

// Writes the page as a one-page PLF file: 0 or a negative fax error code.
int writeTestPage(const std::string& plfPath, const std::string& programName, const std::string& date);

}  // namespace pellora::fax
