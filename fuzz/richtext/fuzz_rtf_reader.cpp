// Any bytes as an RTF memo: reading must not crash or hang, must say Ok or why not, and what
// was read must come back with the same text after being written and read again. No
// application object: documents are built and written without one, as in plxfax before its
// first window.
#include <QTextDocument>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "richtext/merge_fields.h"
#include "richtext/rtf_reader.h"
#include "richtext/rtf_writer.h"

using namespace pellora::richtext;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QTextDocument doc;
    const RtfReadResult first = readRtf(bytes, doc);
    check(first.ok() == first.message.isEmpty());
    if (first.status == RtfStatus::NotRtf) return 0;

    const QByteArray written = writeRtf(doc);
    QTextDocument again;
    const RtfReadResult second = readRtf(written, again);
    check(second.ok());
    check(again.toRawText() == doc.toRawText());

    // Merging touches only markers and never fails.
    mergeFieldValues(again, [](int number) -> std::optional<QString> {
        if (number == 2) return std::nullopt;
        return QStringLiteral("value");
    });
    return 0;
}
