// A record written straight into one of the fax tables, as an earlier run of the program
// would have left it, for the tests of the windows and commands that show and change records.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "store/fax_store.h"

namespace pellora::test {

// A memo's text as the program stores it: a one-paragraph RTF document.
inline std::string rtfOf(const std::string& text) { return "{\\rtf1\\ansi " + text + "\\par}"; }

// Appends a record with these field values to the outgoing (true) or received table in
// `folder`; memo fields get their text as RTF. False when the table cannot be opened.
inline bool seedRecord(const std::filesystem::path& folder, bool outgoing,
                       const std::map<std::string, std::string>& values) {
    store::FaxStore store(folder);
    if (!(outgoing ? store.OpenFaxDBF() : store.OpenRecFaxDBF())) return false;
    store::Table& t = outgoing ? store.faxTable() : store.recTable();
    t.appendBlank();
    for (const auto& [name, value] : values) {
        const int f = t.fieldIndex(name);
        if (t.fields()[std::size_t(f)].type == 'M')
            t.setMemo(f, rtfOf(value));
        else
            t.setField(f, value);
    }
    t.post();
    t.close();
    return true;
}

}  // namespace pellora::test
