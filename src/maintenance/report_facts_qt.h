// The configuration report's facts that only the window system knows: screens and their
// resolution, the locale's names and formats, the Qt version. Needs a QGuiApplication.
#pragma once

#include "maintenance/config_report.h"

namespace pellora::maintenance {

void addWindowSystemFacts(SystemFacts& facts);

// Today in the user's long date format.
std::string todayLongDate();

}  // namespace pellora::maintenance
