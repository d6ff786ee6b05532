// Rich text between a memo field of the current record and a rich-text editor. The memo's
// bytes go straight to the RTF reader and back: no temporary file in the program folder, so
// nothing of a fax's text is left on disk, two windows never share one file, and a full disk
// cannot turn a save into an empty memo.
#pragma once

namespace pellora::store {
class Table;
}

namespace pellora::compose {

class RichTextEditor;

// Clears the editor and loads the memo of the current record. A memo that cannot be read
// leaves the editor empty (false); damaged RTF loads what can be read (true).
bool loadRichText(RichTextEditor& editor, const store::Table& table, const char* field);

// Stores the editor's text as RTF in the memo of the current record, which must be in append
// or edit state. Throws the table's errors.
void saveRichText(const RichTextEditor& editor, store::Table& table, const char* field);

}  // namespace pellora::compose
