/*
 * Builds the xBase conditions the data manager deletes by, and carries out the deletions.
 * deleteMatching first runs the condition through checkCondition, so a bad condition throws before
 * any record changes. It then walks the records by number and marks each match through deleteFax.
 * For the received list, deleteFax also removes the fax's file, but only when receivedFaxFile
 * accepts the stored name.
 */
#include "maintenance/fax_cleanup.h"

#include <cstdio>
#include <system_error>

#include "store/table.h"
#include "store/xbase_expr.h"

namespace pellora::maintenance {

namespace fs = std::filesystem;

const char* dateField(FaxList list) { return list == FaxList::Outgoing ? "DATESENT" : "DATEREC"; }

std::string beforeDateCondition(FaxList list, int year, int month, int day) {
    char date[16];
    // Writes month/day/year, each part zero-padded, so month 3 and day 5 give 03/05 followed by
    // the four-digit year; snprintf never writes past the 16 bytes.
    std::snprintf(date, sizeof date, "%02d/%02d/%04d", month, day, year);
    const std::string f = dateField(list);
    // The EMPTY test keeps records with no date out of a before-date cleanup.
    return "(" + f + "<CTOD(\"" + date + "\")) .and. (.not. EMPTY(" + f + "))";
}

const char* matchFieldName(MatchField field) {
    switch (field) {
        case MatchField::From: return "FROM";
        case MatchField::Recipient: return "RECIPIENT";
        case MatchField::Phone: return "PHONE";
    }
    // Reached only for a value outside the enum, which then falls back to FROM.
    return "FROM";
}

std::string matchCondition(MatchField field, const std::string& text, bool exact) {
    std::string quoted;
    // Delimiters are tried in order: ABC becomes "ABC", a text holding a double quote gets single
    // quotes, and a text holding both quote kinds gets brackets.
    if (text.find('"') == std::string::npos) quoted = "\"" + text + "\"";
    else if (text.find('\'') == std::string::npos) quoted = "'" + text + "'";
    else if (text.find(']') == std::string::npos) quoted = "[" + text + "]";
    else quoted = "\"" + text + "\"";  // no delimiter fits: checkCondition will say where
    const std::string f = matchFieldName(field);
    // Exact mode: the trimmed, uppercased field must equal the text, as in
    // ALLTRIM(UPPER(FROM))=="ABC".
    if (exact) return "ALLTRIM(UPPER(" + f + "))==" + quoted;
    // Otherwise the $ operator tests containment: "ABC"$ALLTRIM(UPPER(FROM)) holds for a field
    // holding XABCY.
    return quoted + "$ALLTRIM(UPPER(" + f + "))";
}

void checkCondition(const store::Table& table, const std::string& condition) {
    store::Expression e;
    try {
        e = store::Expression::compile(condition, table.fields());
    } catch (const store::ExpressionError& err) {
        // Engine errors become ConditionError, and the engine's position is kept.
        throw ConditionError(err.what(), err.position());
    }
    // An expression that compiles but is not logical, such as a bare character field, is rejected
    // with position 0.
    if (e.type() != store::XType::Logical)
        throw ConditionError("the condition does not give true or false", 0);
}

fs::path receivedFaxFile(const fs::path& receiveFolder, const std::string& faxFile) {
    if (faxFile.empty() || faxFile == "." || faxFile == "..") return {};
    // Path separators and drive colons would let the name reach outside receiveFolder.
    if (faxFile.find_first_of("/\\:") != std::string::npos) return {};
    for (char c : faxFile)
        if (static_cast<unsigned char>(c) < 0x20) return {};
    return receiveFolder / faxFile;
}

bool deleteFax(store::Table& table, FaxList list, const fs::path& receiveFolder) {
    std::string file;
    if (list == FaxList::Received) {
        // The name is read while the record is still current; when the field is missing, the name
        // stays empty and no file is removed.
        const int f = table.fieldIndex("FAXFILE");
        if (f >= 0) file = table.getString(f);
    }
    try {
        table.deleteRecord();
    } catch (const std::exception&) {
        // The record was not marked, so the file is left in place too.
        return false;
    }
    if (list == FaxList::Received) {
        const fs::path path = receivedFaxFile(receiveFolder, file);
        std::error_code ec;
        // A directory is never removed, and a file that is already gone is ignored through ec.
        if (!path.empty() && !fs::is_directory(path, ec)) fs::remove(path, ec);
    }
    return true;
}

int deleteMatching(store::Table& table, FaxList list, const std::string& condition,
                   const fs::path& receiveFolder, const CleanupProgress& progress) {
    checkCondition(table, condition);
    const std::uint32_t keep = table.recNo();
    // The total is taken once, so records appended during the loop are not visited.
    const std::uint32_t total = table.recCount();
    int count = 0;
    for (std::uint32_t recno = 1; recno <= total; ++recno) {
        // Reports at records 1, 26, 51…, passing 0, 25, 50 done so far; a false answer stops the
        // loop there.
        if (progress && recno % 25 == 1 && !progress(recno - 1, total)) break;
        if (!table.go(recno)) continue;
        // Records that are already marked are skipped, so a second run counts only new deletions.
        if (table.deleted() || !table.evalLogical(condition)) continue;
        if (deleteFax(table, list, receiveFolder)) ++count;
    }
    if (progress) progress(total, total);
    // Back to where the user was; the record may be one just deleted, or beyond the end.
    try {
        // A kept record number of 0, or one past the shrunken end, falls back to the first record;
        // errors are swallowed so the count is still returned.
        if (keep < 1 || keep > table.recCount() || !table.go(keep)) table.first();
    } catch (const std::exception&) {
    }
    return count;
}

}  // namespace pellora::maintenance
