// The index rebuild without its window: every one of the four tables loses the records marked
// deleted (pack) and gets its compound index made anew.
//
// Each step leaves files that open: the index file is written out before it is deleted, the
// pack commits its new files by renaming them, and a table whose index file is missing gets
// its tag again when it is next opened. So a rebuild killed at any point leaves tables that
// open, and a second rebuild finishes the work.
#pragma once

#include <functional>
#include <string>

namespace pellora::store {
class FaxStore;
class Table;
enum class FaxTableId;
}  // namespace pellora::store

namespace pellora::maintenance {

// The captions the rebuild shows as it goes.
inline constexpr const char* kRemovingFaxRecords = "Removing FAX file records marked for deletion";
inline constexpr const char* kRebuildingFaxIndexes = "Rebuilding FAX file indexes";
inline constexpr const char* kRemovingReceivedRecords = "Removing Received FAX records marked for deletion";
inline constexpr const char* kRebuildingReceivedIndexes = "Rebuilding Received FAX indexes";
inline constexpr const char* kRemovingPhoneRecords = "Removing PHONE file records marked for deletion";
inline constexpr const char* kRebuildingPhoneIndexes = "Rebuilding PHONE file indexes";
inline constexpr const char* kRemovingCoverRecords = "Removing COVER file records marked for deletion";
inline constexpr const char* kRebuildingCoverIndexes = "Rebuilding COVER file indexes";

// Told each caption as the step begins (the window shows it and lets messages run).
using RebuildStep = std::function<void(const std::string& caption)>;

// Packs one open table (a failed pack is tried once more, then skipped) and makes its tag anew
// as the only tag of a fresh index file; the tag becomes the controlling order. The captions
// are shown before the pack and before the tag.
void rebuildTable(store::Table& table, store::FaxTableId id, const std::string& packCaption,
                  const std::string& indexCaption, const RebuildStep& step);

// The whole rebuild: the store's outgoing and received tables (kept open), then the phone
// book and the cover sheets, opened through `phoneBook` and `coverSheets` and closed again.
// A phone book that cannot be opened is skipped; cover sheets that cannot be opened end the
// rebuild there. Other errors are thrown (the tables stay usable).
void rebuildIndexes(store::FaxStore& store, store::Table& phoneBook, store::Table& coverSheets,
                    const RebuildStep& step);

}  // namespace pellora::maintenance
