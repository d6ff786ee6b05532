// The desktop notice's text from any station ID a caller can send: one line, no control or
// format characters, the ID cut to its 20 characters, and always the notice's own wording.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QString>

#include "ui/desktop_notifier.h"

namespace {

void check(const QString& remoteId, int pages) {
    const QString text = pellora::ui::DesktopNotifier::receivedText(remoteId, pages);
    if (!text.startsWith(QLatin1String("Fax received"))) std::abort();
    // "Fax received from " + 20 characters (a surrogate pair counts two) + ", N pages".
    if (text.size() > 18 + 40 + 2 + 11 + 6) std::abort();
    for (const QChar c : text) {
        const QChar::Category cat = c.category();
        if (cat == QChar::Other_Control || cat == QChar::Other_Format) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    int pages = 0;
    if (size >= 1) {
        pages = int(int8_t(data[0]));
        ++data;
        --size;
    }
    const char* bytes = reinterpret_cast<const char*>(data);
    const auto n = qsizetype(size);
    // The line carries bytes; the program reads them as Windows-1252 (Latin-1 here is the
    // same for this purpose) or, from another source, as UTF-8.
    check(QString::fromLatin1(bytes, n), pages);
    check(QString::fromUtf8(bytes, n), pages);
    return 0;
}
