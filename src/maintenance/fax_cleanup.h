// What the data manager does to the fax tables, without its window: the conditions it builds,
// checking a condition before anything is deleted, and deleting one fax or every fax a
// condition selects.
//
// A condition is an xBase expression compiled and evaluated by the table engine: it can only
// select records. A received fax's file is deleted only after its record is marked deleted, so
// a crash in between leaves at worst a file without a record, never a record without its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace pellora::store {
class Table;
}

namespace pellora::maintenance {

enum class FaxList { Outgoing, Received };

// The date field of a list: DATESENT or DATEREC.
const char* dateField(FaxList list);

// The date field before the given day and not empty. The year is written with four digits so
// that the engine reads the very day the user chose, whatever the century.
std::string beforeDateCondition(FaxList list, int year, int month, int day);

inline constexpr const char* kSentCondition = ".not. EMPTY(DATESENT)";
inline constexpr const char* kUnsentCondition = "EMPTY(DATESENT)";
inline constexpr const char* kAllCondition = ".true.";

enum class MatchField { From, Recipient, Phone };
const char* matchFieldName(MatchField field);

// The field (trimmed, in capitals) equals the text, or contains it (exact false). `text` is in
// the tables' code page, already in capitals and trimmed by the caller. It is put between
// double quotes; a text holding a double quote is put between single quotes, or square
// brackets, whichever it does not hold.
std::string matchCondition(MatchField field, const std::string& text, bool exact);

// A condition that does not compile, or does not give yes or no.
class ConditionError : public std::runtime_error {
public:
    ConditionError(const std::string& message, std::size_t position)
        : std::runtime_error(message), position_(position) {}
    std::size_t position() const { return position_; } // 0-based offset in the condition
private:
    std::size_t position_;
};

// Throws ConditionError when `condition` cannot select records of `table`.
void checkCondition(const store::Table& table, const std::string& condition);

// The file of a received fax in the receive folder; empty when FAXFILE is no plain file name
// (a path, "..", empty), which must never lead to deleting anything outside that folder.
std::filesystem::path receivedFaxFile(const std::filesystem::path& receiveFolder, const std::string& faxFile);

// Marks the current record deleted and, for a received fax, then deletes its file. A failure
// to delete the file (already gone, say) is ignored. False when the record could not be marked.
bool deleteFax(store::Table& table, FaxList list, const std::filesystem::path& receiveFolder);

// Called every few records with the records looked at so far and the total; false stops the
// deletion there (what was deleted stays deleted).
using CleanupProgress = std::function<bool(std::uint32_t done, std::uint32_t total)>;

// Deletes every record not yet marked deleted for which `condition` holds, in record order,
// whatever the table's order and query; the current record and order are kept. Returns how many
// were deleted. Throws ConditionError before changing anything when the condition is wrong.
int deleteMatching(store::Table& table, FaxList list, const std::string& condition,
                   const std::filesystem::path& receiveFolder, const CleanupProgress& progress = {});

}  // namespace pellora::maintenance
