// Any bytes as the document of a fax: laying it out as fax pages must end (no length in the
// memo may keep the paginating layout searching for a page), and drawing its first and last
// page into the work bitmap must not crash. Layout needs fonts, so a QGuiApplication exists,
// offscreen, as in plxfax.
#include <QGuiApplication>
#include <QImage>
#include <QTextDocument>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "richtext/fax_document_builder.h"
#include "richtext/rtf_reader.h"

using namespace pellora::richtext;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz_fax_pages";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QTextDocument doc;
    readRtf(bytes, doc);
    const int pages = layoutForFax(doc);
    if (pages < 1) std::abort();
    const QImage first = renderFaxPage(doc, 0);
    if (first.width() != kFaxPageWidth || first.height() != kFaxPageHeight) std::abort();
    if (pages > 1) renderFaxPage(doc, pages - 1);
    return 0;
}
