/*
 * Moves a memo field's RTF bytes between the current record and a rich-text editor, looking the
 * field up by name each time; an unknown field name loads nothing and saves nothing.
 */
#include "compose/memo_text.h"

#include <QByteArray>
#include <exception>
#include <string>

#include "compose/rich_text_editor.h"
#include "store/table.h"

namespace pellora::compose {

bool loadRichText(RichTextEditor& editor, const store::Table& table, const char* field) {
    editor.clear();
    const int index = table.fieldIndex(field);
    if (index < 0) return false;
    std::string bytes;
    try {
        bytes = table.getMemo(index);
    } catch (const std::exception&) {
        return false;
    }
    // An empty memo skips the RTF reader and leaves the cleared editor as it is.
    if (!bytes.empty()) editor.loadRtf(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    editor.reformat();
    return true;
}

void saveRichText(const RichTextEditor& editor, store::Table& table, const char* field) {
    const int index = table.fieldIndex(field);
    if (index < 0) return;
    const QByteArray rtf = editor.saveRtf();
    table.setMemo(index, std::string_view(rtf.constData(), std::size_t(rtf.size())));
}

}  // namespace pellora::compose
