/*
 * Turns a QTextDocument into one RTF byte string in two passes. A Writer first walks every
 * fragment to fill its font and colour tables. It then walks the frame tree, writing paragraphs,
 * tables, pictures and merge fields into body_, with charProps and blockProps giving each run's
 * and paragraph's formats. Only after the body is complete does run() put the header, font table
 * and colour table in front of it, so a font or colour first met while writing the body still gets
 * an entry. A Writer's tables and body serve a single call of run().
 */
#include "richtext/rtf_writer.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QImageReader>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTextTable>
#include <QUrl>
#include <cmath>

#include "richtext/code_page.h"
#include "richtext/merge_fields.h"

namespace pellora::richtext {

namespace {

// Document units to twips: 1440 twips per inch over 96 units per inch gives 15, so a 10-unit
// indent becomes 150 twips.
constexpr double kTwipsPerUnit = 15.0;
// The width of the text on the fax page: 8.5 inches less two margins of 0.5 inch.
constexpr int kTextWidthTwips = 10800;

// Rounds to the nearest twip instead of truncating: 0.4 units gives 6 twips, while 0.03 units
// gives 0, which blockProps then leaves out.
int twips(double units) { return static_cast<int>(std::lround(units * kTwipsPerUnit)); }

// Holds the document being written and the growing tables and body. A family's position in fonts_
// is its \f number, and a colour's position in colors_ plus one is its \cf and \highlight number.
class Writer {
public:
    // A default font with no family falls back to Arial, and one with no positive point size (a
    // pixel-sized font reports none) falls back to 12 points. These defaults stand in for every
    // run that sets no family or size.
    explicit Writer(const QTextDocument& document) : doc_(document) {
        const QFont font = document.defaultFont();
        defaultFamily_ = font.family().isEmpty() ? QStringLiteral("Arial") : font.family();
        defaultPoints_ = font.pointSizeF() > 0 ? font.pointSizeF() : 12.0;
    }

    QByteArray run();

private:
    // The run's first font family names its RTF font; a run with no families, or an empty first
    // one, uses the document's default.
    QString familyOf(const QTextCharFormat& f) const {
        const QStringList families = f.fontFamilies().toStringList();
        if (!families.isEmpty() && !families.first().isEmpty()) return families.first();
        return defaultFamily_;
    }
    // Looks the family up by exact name and appends it when new, so each family gets one index, in
    // order of first use. The default family, added first by collect(), is index 0, the \deff0
    // font.
    int fontIndex(const QString& family) {
        const qsizetype i = fonts_.indexOf(family);
        if (i >= 0) return static_cast<int>(i);
        fonts_.append(family);
        return static_cast<int>(fonts_.size() - 1);
    }
    // Alpha is masked off, so colours that differ only in transparency share an entry. The number
    // returned is the list position plus one because run() writes an empty first colour-table
    // entry, which makes the first colour added \cf1.
    int colorIndex(const QColor& color) {
        const QRgb rgb = color.rgb() & 0xFFFFFF;
        const qsizetype i = colors_.indexOf(rgb);
        if (i >= 0) return static_cast<int>(i + 1);
        colors_.append(rgb);
        return static_cast<int>(colors_.size());
    }
    void collect();
    void charProps(const QTextCharFormat& format);
    void blockProps(const QTextBlockFormat& format, bool breakBefore, bool inTable);
    void frame(const QTextFrame* frame);
    void table(const QTextTable* table);
    void paragraph(const QTextBlock& block, bool inTable, const char* end);
    void text(const QString& text);
    void picture(const QTextImageFormat& image);

    // The document is held by reference and must outlive the Writer.
    const QTextDocument& doc_;
    QString defaultFamily_;
    double defaultPoints_;
    QStringList fonts_;
    QList<QRgb> colors_;
    // body_ holds only the document content; run() writes the header in front of it.
    QByteArray body_;
    // Carries a page break that one paragraph asks for after itself onto the next paragraph
    // written.
    bool breakNext_ = false;
};

// Registers the default font first, then every run's font and colours in document order, so table
// numbers follow reading order. Runs whose foreground or background is NoBrush add no colour,
// which matches what charProps writes.
void Writer::collect() {
    fontIndex(defaultFamily_);
    for (QTextBlock block = doc_.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = withoutMarker(it.fragment().charFormat());
            fontIndex(familyOf(f));
            if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush)
                colorIndex(f.foreground().color());
            if (f.hasProperty(QTextFormat::BackgroundBrush) && f.background().style() != Qt::NoBrush)
                colorIndex(f.background().color());
        }
    }
}

// Only switches properties on; switching them off is left to the group paragraph() opens around
// each run, inside a paragraph whose formats blockProps reset with \plain. Size is in half-points,
// so 10.5 points gives \fs21, and any weight above Medium counts as bold.
void Writer::charProps(const QTextCharFormat& raw) {
    const QTextCharFormat f = withoutMarker(raw);
    body_ += "\\f" + QByteArray::number(fontIndex(familyOf(f)));
    const double points = f.hasProperty(QTextFormat::FontPointSize) && f.fontPointSize() > 0
                              ? f.fontPointSize()
                              : defaultPoints_;
    body_ += "\\fs" + QByteArray::number(std::lround(points * 2));
    if (f.fontWeight() > QFont::Medium) body_ += "\\b";
    if (f.fontItalic()) body_ += "\\i";
    if (f.fontUnderline()) body_ += "\\ul";
    if (f.fontStrikeOut()) body_ += "\\strike";
    if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush)
        body_ += "\\cf" + QByteArray::number(colorIndex(f.foreground().color()));
    if (f.hasProperty(QTextFormat::BackgroundBrush) && f.background().style() != Qt::NoBrush)
        body_ += "\\highlight" + QByteArray::number(colorIndex(f.background().color()));
    if (f.verticalAlignment() == QTextCharFormat::AlignSuperScript) body_ += "\\super";
    if (f.verticalAlignment() == QTextCharFormat::AlignSubScript) body_ += "\\sub";
    // The trailing blank ends the last control word, so text starting with a letter or digit isn't
    // read as part of it.
    body_ += ' ';
}

// \pard\plain resets paragraph and character formats so nothing carries over from the previous
// paragraph; after that only non-default values are added.
void Writer::blockProps(const QTextBlockFormat& f, bool breakBefore, bool inTable) {
    body_ += "\\pard\\plain";
    if (inTable) body_ += "\\intbl";
    const Qt::Alignment align = f.alignment() & Qt::AlignHorizontal_Mask;
    // Centre is tested first, then justify, then right or trailing; any other alignment, none
    // included, is written as left.
    if (align & Qt::AlignHCenter) body_ += "\\qc";
    else if (align & Qt::AlignJustify) body_ += "\\qj";
    else if (align & (Qt::AlignRight | Qt::AlignTrailing)) body_ += "\\qr";
    else body_ += "\\ql";
    // Writes a length control word only when it rounds to a non-zero twip count, e.g. a left
    // margin of 20 units gives \li300.
    auto length = [&](const char* word, double units) {
        const int value = twips(units);
        if (value != 0) body_ += QByteArray("\\") + word + QByteArray::number(value);
    };
    length("li", f.leftMargin());
    length("ri", f.rightMargin());
    length("fi", f.textIndent());
    length("sb", f.topMargin());
    length("sa", f.bottomMargin());
    // Qt's proportional height is a percentage while \slmult1 counts 240 as one line, so 150
    // percent becomes \sl360. A negative \sl with \slmult0 asks for an exact height and a positive
    // one for at least that height; other kinds write nothing.
    switch (f.lineHeightType()) {
        case QTextBlockFormat::ProportionalHeight:
            body_ += "\\sl" + QByteArray::number(std::lround(f.lineHeight() * 240.0 / 100.0)) + "\\slmult1";
            break;
        case QTextBlockFormat::FixedHeight:
            body_ += "\\sl-" + QByteArray::number(twips(f.lineHeight())) + "\\slmult0";
            break;
        case QTextBlockFormat::MinimumHeight:
            body_ += "\\sl" + QByteArray::number(twips(f.lineHeight())) + "\\slmult0";
            break;
        default:
            break;
    }
    // Left tabs need no kind word; each stop's kind word comes before its \tx position.
    for (const QTextOption::Tab& tab : f.tabPositions()) {
        if (tab.type == QTextOption::RightTab) body_ += "\\tqr";
        else if (tab.type == QTextOption::CenterTab) body_ += "\\tqc";
        else if (tab.type == QTextOption::DelimiterTab) body_ += "\\tqdec";
        body_ += "\\tx" + QByteArray::number(twips(tab.position));
    }
    // \pagebb goes on the paragraph that starts the new page.
    if (breakBefore) body_ += "\\pagebb";
    body_ += ' ';
}

void Writer::text(const QString& text) {
    for (QChar qc : text) {
        const char16_t ch = qc.unicode();
        switch (ch) {
            case u'\\': body_ += "\\\\"; continue;
            case u'{': body_ += "\\{"; continue;
            case u'}': body_ += "\\}"; continue;
            case u'\t': body_ += "\\tab "; continue;
            case 0x2028: body_ += "\\line "; continue;
            case 0xFFFC: continue;  // an object's place holder; pictures are written by picture()
            default: break;
        }
        // Other control characters, newline and carriage return included, are dropped; paragraphs
        // end only through paragraph().
        if (ch < 0x20) continue;
        if (ch < 0x80) {
            body_ += static_cast<char>(ch);
            continue;
        }
        const int byte = windows1252Byte(ch);
        if (byte >= 0) {
            body_ += "\\'" + QByteArray::number(byte, 16).rightJustified(2, '0');
        } else {
            const int signedUnit = ch > 32767 ? static_cast<int>(ch) - 65536 : static_cast<int>(ch);
            // The fallback "?" as an escape: pandoc drops a blank that follows a plain "?".
            body_ += "\\u" + QByteArray::number(signedUnit) + "\\'3f";
        }
    }
}

// Takes the picture named by the image format from the document's resources. Stored PNG or JPEG
// bytes are written as they are; anything else, whether a QImage or bytes in another format, is
// decoded and re-encoded as PNG. A picture that can't be decoded is left out without a trace.
void Writer::picture(const QTextImageFormat& image) {
    const QVariant resource = doc_.resource(QTextDocument::ImageResource, QUrl(image.name()));
    QByteArray data;
    const char* kind = "\\pngblip";
    if (resource.typeId() == QMetaType::QByteArray) {
        data = resource.toByteArray();
        // Bytes that start like JPEG are kept as \jpegblip and bytes that start like PNG as
        // \pngblip; any other bytes are cleared, so the branch below re-encodes them.
        if (data.startsWith("\xFF\xD8")) kind = "\\jpegblip";
        else if (!data.startsWith("\x89PNG")) data = QByteArray();
    }
    if (data.isEmpty()) {
        QImage img = resource.typeId() == QMetaType::QByteArray ? QImage::fromData(resource.toByteArray())
                                                               : qvariant_cast<QImage>(resource);
        if (img.isNull()) return;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        img.save(&buffer, "PNG");
        kind = "\\pngblip";
    }
    // The pixel size is read from the encoded bytes through a reader on a separate buffer; when
    // the header yields no valid size, nothing is written.
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    const QSize pixels = QImageReader(&buffer).size();
    if (!pixels.isValid()) return;
    // \picw and \pich keep the pixel size, while the goal values give the shown size in twips,
    // taken from the format when set. A 200 by 100 picture shown unscaled gets 3000 by 1500 twips.
    const double width = image.width() > 0 ? image.width() : pixels.width();
    const double height = image.height() > 0 ? image.height() : pixels.height();
    body_ += "{\\pict";
    body_ += kind;
    body_ += "\\picw" + QByteArray::number(pixels.width()) + "\\pich" + QByteArray::number(pixels.height());
    body_ += "\\picwgoal" + QByteArray::number(twips(width)) + "\\pichgoal" + QByteArray::number(twips(height));
    body_ += '\n';
    // The bytes are written as hexadecimal in lines of 128 digits, 64 bytes per line.
    const QByteArray hex = data.toHex();
    for (qsizetype i = 0; i < hex.size(); i += 128) {
        body_ += hex.mid(i, 128);
        body_ += '\n';
    }
    body_ += '}';
}

// One paragraph, ended by `end` (\\par, or \\cell for the last paragraph of a table cell).
void Writer::paragraph(const QTextBlock& block, bool inTable, const char* end) {
    // A break comes before this paragraph when the previous one asked for one after itself or this
    // one asks for one before; this paragraph's own after-flag is then kept for the next one.
    const QTextBlockFormat bf = block.blockFormat();
    const bool breakBefore = breakNext_ || (bf.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore);
    breakNext_ = bf.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysAfter;
    blockProps(bf, breakBefore, inTable);
    // Consecutive marker fragments with the same instance share one field; a plain fragment or a
    // marker of another instance closes the open one, the two braces ending \fldrslt and \field.
    int openField = 0;  // instance of the marker whose field is open, 0 for none
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const QTextCharFormat f = fragment.charFormat();
        const int instance = isFieldMarker(f) ? std::max(1, f.intProperty(kFieldInstance)) : 0;
        if (openField != 0 && instance != openField) {
            body_ += "}}";
            openField = 0;
        }
        // The name comes from kFieldName or, failing that, from the field numbered kFieldNumber. A
        // name containing a blank is quoted so MERGEFIELD takes all of it.
        if (instance != 0 && openField == 0) {
            QString name = f.stringProperty(kFieldName);
            if (name.isEmpty())
                if (const MergeField* field = fieldByNumber(f.intProperty(kFieldNumber)))
                    name = QString::fromLatin1(field->name);
            if (name.contains(u' ')) name = u'"' + name + u'"';
            body_ += "{\\field{\\*\\fldinst MERGEFIELD ";
            text(name);
            body_ += "}{\\fldrslt ";
            openField = instance;
        }
        // Image fragments are written by picture() with no character group of their own.
        if (f.isImageFormat()) {
            picture(f.toImageFormat());
            continue;
        }
        body_ += '{';
        charProps(f);
        text(fragment.text());
        body_ += '}';
    }
    // A field still open at the paragraph's end is closed before the paragraph mark, so a field
    // never spans paragraphs.
    if (openField != 0) body_ += "}}";
    // length() counts the paragraph separator, so 1 means the paragraph holds no text.
    if (block.length() <= 1) {
        // An empty paragraph's height comes from the format of its end.
        body_ += '{';
        charProps(block.charFormat());
        body_ += end;
        body_ += "}\n";
    } else {
        body_ += end;
        body_ += '\n';
    }
}

// A table as RTF rows. A cell spanning columns is written once with the width of all of them;
// the rows a cell spans below it get an empty cell in its place.
void Writer::table(const QTextTable* t) {
    // Without fixed widths the text width is shared evenly: three columns get 3600 twips each,
    // with right edges at 3600, 7200 and 10800. Fixed widths are used only when there is a
    // constraint for every column, each at least one twip so the edges keep rising.
    const int columns = t->columns();
    const QList<QTextLength> widths = t->format().columnWidthConstraints();
    QList<int> right;  // the right edge of each column in twips
    int x = 0;
    for (int c = 0; c < columns; ++c) {
        const bool fixed = widths.size() == columns && widths[c].type() == QTextLength::FixedLength;
        x += fixed ? std::max(1, twips(widths[c].rawValue())) : kTextWidthTwips / columns;
        right.append(x);
    }
    // \trowd starts each row's definition; \trgaph30 sets half the gap between cells, in twips.
    for (int r = 0; r < t->rows(); ++r) {
        body_ += "\\trowd\\trgaph30";
        for (int c = 0; c < columns; ++c) {
            const QTextTableCell cell = t->cellAt(r, c);
            // cellAt returns the cell that covers the position, so positions inside a span from
            // the left are skipped and the spanning cell gets one \cellx at its last column's
            // edge: a cell at column 0 spanning 2 ends at right[1].
            if (cell.column() != c) continue;
            body_ += "\\cellx" + QByteArray::number(right[std::min(columns, c + cell.columnSpan()) - 1]);
        }
        body_ += '\n';
        for (int c = 0; c < columns; ++c) {
            const QTextTableCell cell = t->cellAt(r, c);
            if (cell.column() != c) continue;
            // The cell began in a row above; an empty cell here keeps this row's cells in line
            // with the \cellx list.
            if (cell.row() != r) {
                body_ += "\\pard\\plain\\intbl\\cell\n";
                continue;
            }
            // The last block of a cell ends with \cell and earlier ones with \par; a cell without
            // blocks still gets an empty \cell.
            QList<QTextBlock> blocks;
            for (auto it = cell.begin(); !it.atEnd(); ++it)
                if (it.currentBlock().isValid()) blocks.append(it.currentBlock());
            if (blocks.isEmpty()) body_ += "\\pard\\plain\\intbl\\cell\n";
            for (int i = 0; i < blocks.size(); ++i)
                paragraph(blocks[i], true, i + 1 < blocks.size() ? "\\par" : "\\cell");
        }
        body_ += "\\row\n";
    }
}

// Walks a frame's children in order: tables go to table(), other frames are walked in turn, and
// their paragraphs are written inline without any frame formatting.
void Writer::frame(const QTextFrame* f) {
    for (auto it = f->begin(); !it.atEnd(); ++it) {
        if (const QTextFrame* child = it.currentFrame()) {
            if (const auto* t = qobject_cast<const QTextTable*>(child)) table(t);
            else frame(child);
        } else if (it.currentBlock().isValid()) {
            paragraph(it.currentBlock(), false, "\\par");
        }
    }
}

// The body is written before the tables, so fonts that charProps adds while writing it (such as an
// empty paragraph's) still appear in the font table.
QByteArray Writer::run() {
    collect();
    frame(doc_.rootFrame());

    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl";
    for (int i = 0; i < fonts_.size(); ++i) {
        out += "{\\f" + QByteArray::number(i) + "\\fnil\\fcharset0 ";
        QByteArray saved;
        // Font names go through text() for the same escaping by swapping body_ out and back.
        std::swap(saved, body_);
        // A semicolon ends a name in the font table; no font name needs one.
        text(QString(fonts_.at(i)).remove(u';'));
        std::swap(saved, body_);
        out += saved + ";}";
    }
    // The empty first entry is the automatic colour, which is why colorIndex numbers colours from
    // 1.
    out += "}\n{\\colortbl;";
    for (QRgb rgb : colors_)
        out += "\\red" + QByteArray::number(qRed(rgb)) + "\\green" + QByteArray::number(qGreen(rgb)) +
               "\\blue" + QByteArray::number(qBlue(rgb)) + ';';
    // A Letter page of 12240 by 15840 twips with 720-twip (0.5 inch) margins, leaving the
    // 10800-twip text width that table() divides.
    out += "}\n\\paperw12240\\paperh15840\\margl720\\margr720\\margt720\\margb720\n";
    out += body_;
    out += "}\n";
    return out;
}

}  // namespace

// Each call uses a fresh Writer, since run() appends to the Writer's tables and body.
QByteArray writeRtf(const QTextDocument& document) { return Writer(document).run(); }

}  // namespace pellora::richtext
