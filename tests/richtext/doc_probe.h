// Small probes into a QTextDocument for the rich-text tests: the format of the text where a
// word stands, the block that holds it; a picture to put in.
#pragma once

#include <QBuffer>
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextTable>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pellora::test {

inline QTextCursor cursorAt(const QTextDocument& doc, const QString& needle) {
    QTextCursor c = doc.find(needle, 0, QTextDocument::FindCaseSensitively);
    EXPECT_FALSE(c.isNull()) << "no '" << needle.toStdString() << "' in: "
                             << doc.toPlainText().toStdString();
    return c;
}

// The character format of the first character of `needle`.
inline QTextCharFormat charAt(const QTextDocument& doc, const QString& needle) {
    QTextCursor c = cursorAt(doc, needle);
    if (c.isNull()) return {};
    c.setPosition(c.selectionStart() + 1);
    return c.charFormat();
}

inline QTextBlockFormat blockAt(const QTextDocument& doc, const QString& needle) {
    const QTextCursor c = cursorAt(doc, needle);
    return c.isNull() ? QTextBlockFormat() : c.block().blockFormat();
}

inline QString firstFamily(const QTextCharFormat& f) {
    const QStringList families = f.fontFamilies().toStringList();
    return families.isEmpty() ? QString() : families.first();
}

inline std::string plain(const QTextDocument& doc) { return doc.toPlainText().toStdString(); }

// The cells of the document's first table, row by row; a cell's paragraphs joined by "\n".
inline std::vector<std::vector<std::string>> firstTable(const QTextDocument& doc) {
    std::vector<std::vector<std::string>> rows;
    for (QTextFrame* frame : doc.rootFrame()->childFrames()) {
        const auto* table = qobject_cast<QTextTable*>(frame);
        if (!table) continue;
        for (int r = 0; r < table->rows(); ++r) {
            rows.emplace_back();
            for (int c = 0; c < table->columns(); ++c) {
                QString text;
                const QTextTableCell cell = table->cellAt(r, c);
                for (auto it = cell.begin(); !it.atEnd(); ++it)
                    if (it.currentBlock().isValid())
                        text += (text.isEmpty() && it == cell.begin() ? QString() : QStringLiteral("\n")) +
                                it.currentBlock().text();
                rows.back().push_back(text.toStdString());
            }
        }
        break;
    }
    return rows;
}

using Cells = std::vector<std::vector<std::string>>;

// A PNG file of one colour.
inline QByteArray solidPng(int width, int height, Qt::GlobalColor color) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

}  // namespace pellora::test
