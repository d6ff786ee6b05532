// The two ways the template and phone book browsers run: managing their records from the
// main window, or picking one for a fax from the fax editor.
#pragma once

namespace pellora::compose {

// Manage: only Close is shown. Pick: Accept and Cancel are shown, Close is hidden.
enum class BrowseMode { Manage, Pick };

}  // namespace pellora::compose
