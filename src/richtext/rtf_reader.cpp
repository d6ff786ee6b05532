/*
 * Reads RTF bytes into a QTextDocument in one pass. run() scans the input and sends braces to
 * pushGroup/popGroup, backslashes to controlWord/controlSymbol, and other bytes to plainBytes.
 * Each group on stack_ carries the character, paragraph and destination state it copied from its
 * parent. Text bytes are buffered per code page, decoded into run_, and inserted as one run per
 * unchanged character state, while paragraph, page-break and table flags hold back new blocks
 * until content arrives. Font and colour tables, pictures and fields are collected on the side and
 * finished when their group closes, and MERGEFIELD results are tagged with the merge-field
 * properties.
 */
#include "richtext/rtf_reader.h"

#include <QBuffer>
#include <QColor>
#include <QImageReader>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTextTable>
#include <QUrl>
#include <algorithm>
#include <array>
#include <climits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "richtext/code_page.h"
#include "richtext/merge_fields.h"

namespace pellora::richtext {

namespace {

// Twips to the 96-dpi units of QTextDocument's formats.
constexpr double kTwipsPerUnit = 15.0;
// Rows and columns a table may grow to; further cells share the last one.
constexpr int kMaxTableSize = 1000;

// Where the current group's text goes: Text is inserted into the document, FontTable and
// ColorTable fill fonts_ and colors_, Picture collects bytes into pictures_.back(),
// FieldInstruction appends to the owning field's instruction, and Skip drops everything, including
// nested groups, which inherit it.
enum class Dest {
    Text,       // shown
    Skip,       // read over
    FontTable,
    ColorTable,
    Picture,
    FieldInstruction,
};

// Only Png and Jpeg pictures are inserted; Other marks a format that finishPicture drops, and None
// a picture whose format word never came.
enum class PictureKind { None, Png, Jpeg, Other };

// Character formatting of a group, compared as a whole in addText so that a new run starts
// whenever any member changes. halfPoints 24 is 12 pt; foreground and background are colour table
// indices, where 0 or an index past the table sets no colour.
struct CharState {
    int font = -1;
    int halfPoints = 24;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool hidden = false;
    int foreground = 0;
    int background = 0;
    int vertical = 0;  // 1 superscript, -1 subscript
    // \plain keeps this value, so a formatting reset inside a MERGEFIELD result still marks the
    // text.
    int field = -1;    // index into the reader's fields while inside a MERGEFIELD's result
    bool operator==(const CharState&) const = default;
};

// Paragraph formatting in twips as read from \li, \ri, \fi, \sb, \sa and \sl; blockFormat converts
// it when a paragraph ends, and \pard resets all of it, inTable included.
struct ParaState {
    Qt::Alignment alignment = Qt::AlignLeft;
    int left = 0, right = 0, first = 0, before = 0, after = 0;
    int lineSpacing = 0;
    bool lineMultiple = false;
    QList<QTextOption::Tab> tabs;
    // Type for the next \tx or \tb; \tqr, \tqc and \tqdec set it, and each tab stop sets it back
    // to left.
    QTextOption::TabType nextTabType = QTextOption::LeftTab;
    bool pageBreakBefore = false;
    bool inTable = false;
};

// One RTF group; pushGroup copies the parent's, so formatting and destination are inherited and
// are restored simply by dropping the group at its closing brace.
struct Group {
    CharState chars;
    ParaState para;
    Dest dest = Dest::Text;
    int unicodeSkip = 1;
    // Set only in the group that read \pict or \field, so finishGroup finishes that picture or
    // field exactly when this group closes; ownsField is an index into fields_.
    bool ownsPicture = false;
    int ownsField = -1;
    bool fieldResult = false;
};

// A field being read: its instruction gathered from \fldinst and, once a MERGEFIELD is recognised,
// its merge name and a fresh instance number that charFormat writes onto its text. merge stays
// null for a name fieldByName does not know, and mergeName then keeps the name as written.
struct Field {
    QString instruction;
    bool hasResult = false;
    const MergeField* merge = nullptr;
    QString mergeName;
    bool isMerge = false;
    int instance = 0;
};

// A font table entry keyed by its \f number; codePage 0 means text in this font is decoded with
// the document's code page.
struct Font {
    QString name;
    int charset = -1;
    int codePage = 0;
};

// A picture being read. nibble holds the high half of a byte whose low hex digit has not come yet,
// -1 when none; goalWidth and goalHeight are twips, scaleX and scaleY percentages.
struct Picture {
    PictureKind kind = PictureKind::None;
    QByteArray data;
    int nibble = -1;
    int widthPx = 0, heightPx = 0;
    int goalWidth = 0, goalHeight = 0;
    int scaleX = 100, scaleY = 100;
};

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Returns -1 for a character that is not a hex digit, so callers can reject or step over it.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Destinations that hold no document text.
bool isSkippedDestination(std::string_view word) {
    // Linear search; a word found here switches its group to Dest::Skip, and since controlWord
    // returns early in Skip, every group nested inside stays skipped too.
    static constexpr std::array<std::string_view, 48> kSkipped{
        "stylesheet", "info", "header", "headerl", "headerr", "headerf", "footer", "footerl",
        "footerr", "footerf", "footnote", "annotation", "atnid", "atnauthor", "atndate", "atnref",
        "pn", "xe", "tc", "txe", "rxe", "bkmkstart", "bkmkend", "template", "listtable",
        "listoverridetable", "revtbl", "rsidtbl", "generator", "themedata", "colorschememapping",
        "latentstyles", "datastore", "xmlnstbl", "mmathPr", "pgdsctbl", "objdata",
        "nonshppict", "datafield", "docvar", "ftnsep", "ftnsepc", "ftncn", "aftnsep",
        "aftnsepc", "aftncn", "filetbl", "userprops"};
    return std::find(kSkipped.begin(), kSkipped.end(), word) != kSkipped.end();
}

// Single-use parser: run() reads the whole input once into the document given to the constructor
// and returns the outcome.
class Reader {
public:
    Reader(QByteArrayView input, QTextDocument& document)
        : in_(input), doc_(document), cursor_(&document) {}

    RtfReadResult run();

private:
    // stack_ is never empty while run() works: it starts with the root group, and popGroup keeps
    // the root on the stack after it closes.
    Group& top() { return stack_.back(); }
    const Group& top() const { return stack_.back(); }

    // Only the first problem is kept; later ones leave result_ unchanged, and reading carries on
    // after each.
    void fail(RtfStatus status, const QString& message) {
        if (result_.status == RtfStatus::Ok) result_ = {status, message};
    }

    void pushGroup();
    bool popGroup();  // false once the outermost group closed
    void finishGroup(const Group& closing);
    void controlWord(std::string_view word, bool hasParam, int param);
    void controlSymbol(char symbol);
    void plainBytes();
    void hexByte();
    void binary(int length);

    void addBytes(QByteArrayView bytes);
    void flushBytes();
    void addText(const QString& text);
    void flushRun();
    void beginContent();
    void endParagraph();
    bool placementNeeded() const;
    void placeCursor();
    void setColumnWidths();
    void pageBreak();
    void finishPicture(const Picture& picture);
    void finishField(int index);
    void startFieldResult();

    QTextCharFormat charFormat(const CharState& state) const;
    QTextBlockFormat blockFormat(const ParaState& state) const;
    int currentCodePage() const;
    bool consumeSkip();

    QByteArrayView in_;
    // Index of the next unread byte of in_.
    qsizetype pos_ = 0;
    QTextDocument& doc_;
    QTextCursor cursor_;
    RtfReadResult result_;

    std::vector<Group> stack_;
    // Braces opened past kMaxRtfGroupDepth: they push no group, so control words inside them
    // change the deepest kept group, and their closing braces only count this down.
    int overflowDepth_ = 0;
    // Set once the root group's closing brace is read; run() stops there and ignores any bytes
    // after it.
    bool rootClosed_ = false;
    int skipChars_ = 0;

    // Stays 1252 unless \ansi, \mac, \pc, \pca or \ansicpg changes it.
    int documentCodePage_ = 1252;
    int defaultFont_ = 0;
    std::unordered_map<int, Font> fonts_;
    // The font table entry being read, -1 before its first \f, and the part of its name read so
    // far; the name is stored at ';' or when the font table group closes.
    int fontTableFont_ = -1;
    QString fontName_;
    // Indexed by \cf and \cb; an entry without red, green or blue words is nullopt and sets no
    // colour.
    std::vector<std::optional<QColor>> colors_;
    // Components of the colour table entry being read; the next ';' stores them.
    int red_ = 0, green_ = 0, blue_ = 0;
    bool colorSet_ = false;
    // Pictures whose groups are still open, innermost last.
    std::vector<Picture> pictures_;
    // Only grows, so the indices held in CharState::field and Group::ownsField stay valid for the
    // whole load.
    std::vector<Field> fields_;
    // Gives each inserted picture its own resource number.
    int pictureCount_ = 0;

    // Undecoded text bytes, all in pendingCodePage_, so a character spread over several \' escapes
    // is decoded in one piece.
    QByteArray pendingBytes_;
    int pendingCodePage_ = 1252;
    // One decoder per code page, made on first use.
    std::unordered_map<int, CodePageDecoder> decoders_;
    // Decoded text not yet in the document, all carrying the format of runState_.
    QString run_;
    CharState runState_;

    // paragraphPending_: a paragraph ended and the next content needs a new block first.
    // blockStarted_: the first block is in use. pageBreakPending_: a \page waits to go onto the
    // next paragraph's format.
    bool paragraphPending_ = false;
    bool blockStarted_ = false;
    bool pageBreakPending_ = false;
    // Tables: the one being read, the cell content goes to (counted by \row and \cell), the
    // cell the cursor is in.
    QTextTable* table_ = nullptr;
    // Counts of \row and \cell seen in the current table, which name the cell new content belongs
    // to.
    int rowsEnded_ = 0, cellsEnded_ = 0;
    // Cell the cursor was last placed in; -1 before any.
    int row_ = -1, column_ = -1;
    QList<int> cellRight_;  // \cellx of the row being defined: each cell's right edge in twips
};

// Builds a run's QTextCharFormat. Only a font with a known name sets the family, and the size is
// half-points halved, so \fs24 gives 12 pt. Inside a MERGEFIELD result, the field's number (0 for
// an unknown name), name and instance are added, which makes the run a marker.
QTextCharFormat Reader::charFormat(const CharState& s) const {
    QTextCharFormat f;
    if (auto it = fonts_.find(s.font); it != fonts_.end() && !it->second.name.isEmpty())
        f.setFontFamilies(QStringList{it->second.name});
    f.setFontPointSize(s.halfPoints / 2.0);
    if (s.bold) f.setFontWeight(QFont::Bold);
    if (s.italic) f.setFontItalic(true);
    if (s.underline) f.setFontUnderline(true);
    if (s.strike) f.setFontStrikeOut(true);
    // Index 0 is the colour table's default entry and never sets a colour, nor does an index past
    // the table's end.
    auto color = [&](int index) -> std::optional<QColor> {
        if (index <= 0 || index >= static_cast<int>(colors_.size())) return std::nullopt;
        return colors_[static_cast<std::size_t>(index)];
    };
    if (auto c = color(s.foreground)) f.setForeground(*c);
    if (auto c = color(s.background)) f.setBackground(*c);
    if (s.vertical > 0) f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    if (s.vertical < 0) f.setVerticalAlignment(QTextCharFormat::AlignSubScript);
    if (s.field >= 0) {
        const Field& field = fields_[static_cast<std::size_t>(s.field)];
        f.setProperty(kFieldNumber, field.merge ? field.merge->number : 0);
        f.setProperty(kFieldName, field.mergeName);
        f.setProperty(kFieldInstance, field.instance);
    }
    return f;
}

// Converts twips to 96-dpi units by dividing by 15, e.g. \li720 gives a left margin of 48. Zero
// values are left unset so the document defaults apply.
QTextBlockFormat Reader::blockFormat(const ParaState& s) const {
    QTextBlockFormat f;
    f.setAlignment(s.alignment);
    if (s.left) f.setLeftMargin(s.left / kTwipsPerUnit);
    if (s.right) f.setRightMargin(s.right / kTwipsPerUnit);
    if (s.first) f.setTextIndent(s.first / kTwipsPerUnit);
    if (s.before) f.setTopMargin(s.before / kTwipsPerUnit);
    if (s.after) f.setBottomMargin(s.after / kTwipsPerUnit);
    // \sl with \slmult is a multiple of single spacing in 240ths, so \sl360\slmult1 gives 150 %
    // proportional height. A positive \sl alone is a minimum height, and a negative one an exact
    // height, e.g. \sl-300 gives 20 units fixed.
    if (s.lineSpacing > 0 && s.lineMultiple)
        f.setLineHeight(s.lineSpacing * 100.0 / 240.0, QTextBlockFormat::ProportionalHeight);
    else if (s.lineSpacing > 0)
        f.setLineHeight(s.lineSpacing / kTwipsPerUnit, QTextBlockFormat::MinimumHeight);
    else if (s.lineSpacing < 0)
        f.setLineHeight(-static_cast<double>(s.lineSpacing) / kTwipsPerUnit,
                        QTextBlockFormat::FixedHeight);
    if (!s.tabs.isEmpty()) f.setTabPositions(s.tabs);
    // endParagraph clears pageBreakPending_ only after this format is built, so a \page lands on
    // the paragraph that follows it.
    if (s.pageBreakBefore || pageBreakPending_)
        f.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    return f;
}

// The code page for text bytes at this point: the current font's if the font table gave it one,
// else the document's.
int Reader::currentCodePage() const {
    const Group& g = stack_.back();
    if (auto it = fonts_.find(g.chars.font); it != fonts_.end() && it->second.codePage > 0)
        return it->second.codePage;
    return documentCodePage_;
}

void Reader::pushGroup() {
    flushBytes();
    skipChars_ = 0;
    if (static_cast<int>(stack_.size()) >= kMaxRtfGroupDepth) {
        ++overflowDepth_;
        fail(RtfStatus::TooDeep, QStringLiteral("groups nested deeper than %1").arg(kMaxRtfGroupDepth));
        return;
    }
    // The child starts as a copy of its parent but owns none of the parent's picture or field.
    Group g = stack_.back();
    g.ownsPicture = false;
    g.ownsField = -1;
    g.fieldResult = false;
    stack_.push_back(std::move(g));
}

// Flushes and ends the fallback as pushGroup does. A closing brace that matches an overflowed
// opening brace only lowers overflowDepth_.
bool Reader::popGroup() {
    flushBytes();
    skipChars_ = 0;
    if (overflowDepth_ > 0) {
        --overflowDepth_;
        return true;
    }
    if (stack_.size() == 1) {
        // The outermost group closes: the document ends. It stays on the stack so that its
        // state is there for what remains to be done.
        rootClosed_ = true;
        finishGroup(stack_.back());
        return false;
    }
    // The group is moved out before removal, so finishGroup still sees its destination and
    // ownership while top() is already the parent, which receives any marker text.
    const Group closing = std::move(stack_.back());
    stack_.pop_back();
    finishGroup(closing);
    return true;
}

// Completes what the closing group owned: the last font name of a table whose final entry had no
// ';', the group's picture, and its field.
void Reader::finishGroup(const Group& closing) {
    if (closing.dest == Dest::FontTable && fontTableFont_ >= 0 && !fontName_.trimmed().isEmpty()) {
        fonts_[fontTableFont_].name = fontName_.trimmed();
        fontName_.clear();
    }
    // A group that read \pict owns pictures_.back(), since nested pictures are pushed later and
    // finished earlier.
    if (closing.ownsPicture && !pictures_.empty()) {
        finishPicture(pictures_.back());
        pictures_.pop_back();
    }
    if (closing.ownsField >= 0) finishField(closing.ownsField);
}

// When the code page differs from that of the bytes already buffered, those are decoded first, so
// each byte sequence is read in its own code page.
void Reader::addBytes(QByteArrayView bytes) {
    const int codePage = currentCodePage();
    if (!pendingBytes_.isEmpty() && codePage != pendingCodePage_) flushBytes();
    pendingCodePage_ = codePage;
    pendingBytes_.append(bytes);
}

// Decodes the buffered bytes with their code page and passes the text to addText, so decoding
// always works on whole byte sequences.
void Reader::flushBytes() {
    if (pendingBytes_.isEmpty()) return;
    auto it = decoders_.find(pendingCodePage_);
    if (it == decoders_.end()) it = decoders_.emplace(pendingCodePage_, CodePageDecoder(pendingCodePage_)).first;
    const QString text = it->second.decode(pendingBytes_);
    pendingBytes_.clear();
    addText(text);
}

// Outside table paragraphs, placement is needed only to leave a table that is still open. Inside
// them, it is needed when no table exists yet or when \cell or \row has moved past the cell the
// cursor is in.
bool Reader::placementNeeded() const {
    if (!top().para.inTable) return table_ != nullptr;
    return !table_ || row_ != rowsEnded_ || column_ != cellsEnded_;
}

// Puts the cursor where content goes now: into the table cell that the \cell and \row seen so
// far point at (the table is made, and grows, as content reaches it), or below the table once
// paragraphs are no longer in it.
void Reader::placeCursor() {
    if (!placementNeeded()) return;
    flushRun();
    // Leaving a table: the cursor goes to the block after it, which is used as it is, and the
    // counters restart for the next table.
    if (!top().para.inTable) {
        cursor_ = table_->lastCursorPosition();
        cursor_.movePosition(QTextCursor::NextBlock);
        table_ = nullptr;
        rowsEnded_ = cellsEnded_ = 0;
        paragraphPending_ = false;
        blockStarted_ = true;
        return;
    }
    // The table starts as one cell and grows as content reaches later rows and columns.
    if (!table_) {
        QTextTableFormat format;
        format.setCellPadding(2);
        format.setCellSpacing(0);
        format.setBorder(0.5);
        table_ = cursor_.insertTable(1, 1, format);
    }
    // Rows and columns past 999 all land in the last one. E.g. rowsEnded_ 2 and cellsEnded_ 1 put
    // the cursor in cell (2, 1) of a table grown to at least 3 rows and 2 columns.
    const int rows = std::min(rowsEnded_, kMaxTableSize - 1);
    const int columns = std::min(cellsEnded_, kMaxTableSize - 1);
    if (table_->rows() <= rows) table_->appendRows(rows + 1 - table_->rows());
    if (table_->columns() <= columns) table_->appendColumns(columns + 1 - table_->columns());
    cursor_ = table_->cellAt(rows, columns).lastCursorPosition();
    row_ = rowsEnded_;
    column_ = cellsEnded_;
    paragraphPending_ = false;
}

// The first row's \cellx edges become the table's column widths.
void Reader::setColumnWidths() {
    // Widths are set only when the \cellx count matches the table's columns. Each width is the gap
    // to the previous edge, at least one twip, so \cellx1440\cellx4320 gives 96 and 192 units.
    if (cellRight_.size() != table_->columns()) return;
    QList<QTextLength> widths;
    int left = 0;
    for (int right : cellRight_) {
        widths.append(QTextLength(QTextLength::FixedLength, std::max(1, right - left) / kTwipsPerUnit));
        left = right;
    }
    QTextTableFormat format = table_->format();
    format.setColumnWidthConstraints(widths);
    table_->setFormat(format);
}

// Runs before content goes into the document: moves into the right cell or below a table, then
// opens the block that a previous paragraph end left pending.
void Reader::beginContent() {
    placeCursor();
    if (paragraphPending_) {
        cursor_.insertBlock();
        paragraphPending_ = false;
    }
    blockStarted_ = true;
}

// Characters that are not text in a document: controls other than the tab, a paragraph
// separator (a paragraph ends only at \par) and the object place holder of pictures.
QString cleanText(const QString& text) {
    QString clean;
    clean.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // U+2029 becomes a line break within the paragraph. Controls below U+0020 other than tab,
        // DEL and U+0080 to U+009F, and U+FFFC are dropped.
        if (u == 0x2029) clean.append(QChar::LineSeparator);
        else if ((u >= 0x20 || u == u'\t') && u != 0xFFFC && !(u >= 0x7F && u < 0xA0))
            clean.append(c);
    }
    return clean;
}

// Routes decoded text by destination. Font names are split at ';', field instructions are
// gathered, and only shown text outside \v reaches run_.
void Reader::addText(const QString& raw) {
    if (raw.isEmpty()) return;
    const Group& g = top();
    const QString text = g.dest == Dest::Text ? cleanText(raw) : raw;
    if (g.dest == Dest::FontTable) {
        for (QChar c : text) {
            if (c == u';') {
                if (fontTableFont_ >= 0) fonts_[fontTableFont_].name = fontName_.trimmed();
                fontName_.clear();
            } else {
                fontName_.append(c);
            }
        }
        return;
    }
    if (g.dest == Dest::FieldInstruction) {
        // The instruction belongs to the innermost group that read \field; text is appended only
        // while the instruction is shorter than 4096 characters.
        for (auto i = stack_.rbegin(); i != stack_.rend(); ++i)
            if (i->ownsField >= 0) {
                QString& instruction = fields_[static_cast<std::size_t>(i->ownsField)].instruction;
                if (instruction.size() < 4096) instruction.append(text);
                break;
            }
        return;
    }
    if (g.dest != Dest::Text || g.chars.hidden) return;
    // A pending paragraph, an unused first block or a cell change is settled before this text,
    // after writing out the text that belongs ahead of it.
    if (paragraphPending_ || !blockStarted_ || placementNeeded()) {
        if (!run_.isEmpty()) flushRun();
        beginContent();
    }
    // A change of character state ends the run, so each inserted run has a single format.
    if (!(g.chars == runState_)) {
        flushRun();
        runState_ = g.chars;
    }
    run_.append(text);
}

void Reader::flushRun() {
    if (run_.isEmpty()) return;
    cursor_.insertText(run_, charFormat(runState_));
    run_.clear();
}

// Writes out pending text, and if the previous paragraph also ended with nothing after it, opens a
// block for this empty paragraph. It then sets the block's paragraph and character formats from
// the current group and leaves a new block pending for the next content.
void Reader::endParagraph() {
    flushBytes();
    flushRun();
    placeCursor();
    if (paragraphPending_) cursor_.insertBlock();
    cursor_.setBlockFormat(blockFormat(top().para));
    cursor_.setBlockCharFormat(charFormat(top().chars));
    pageBreakPending_ = false;
    paragraphPending_ = true;
    blockStarted_ = true;
}

// A page break inside a paragraph ends that paragraph first, so the break comes before the text
// after \page. Block length counts the paragraph separator, so more than 1 means the block holds
// text.
void Reader::pageBreak() {
    flushBytes();
    flushRun();
    const bool hasText = !paragraphPending_ && blockStarted_ && cursor_.block().length() > 1;
    if (hasText) endParagraph();
    pageBreakPending_ = true;
}

// Inserts a PNG or JPEG picture as an image resource. The size comes from \picwgoal and \pichgoal
// in twips, else from the image's pixels, and is then scaled, e.g. \picwgoal2880\picscalex50 gives
// 192, then 96 units wide. A picture without a readable size is dropped.
void Reader::finishPicture(const Picture& p) {
    if ((p.kind != PictureKind::Png && p.kind != PictureKind::Jpeg) || p.data.isEmpty()) return;
    QByteArray data = p.data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, p.kind == PictureKind::Png ? "png" : "jpeg");
    const QSize pixels = reader.size();
    if (!pixels.isValid() || pixels.isEmpty()) return;
    double width = p.goalWidth > 0 ? p.goalWidth / kTwipsPerUnit : pixels.width();
    double height = p.goalHeight > 0 ? p.goalHeight / kTwipsPerUnit : pixels.height();
    // Scales are clamped to 1..10000 per cent.
    width = width * std::clamp(p.scaleX, 1, 10000) / 100.0;
    height = height * std::clamp(p.scaleY, 1, 10000) / 100.0;
    // The name is the picture scheme plus a running number; the third picture inserted gets 3.
    const QUrl name(QStringLiteral("%1:%2").arg(QLatin1String(kPictureScheme)).arg(++pictureCount_));
    doc_.addResource(QTextDocument::ImageResource, name, p.data);
    QTextImageFormat image;
    image.setName(name.toString());
    image.setWidth(width);
    image.setHeight(height);
    // Settles the position as addText does, then writes out the text that precedes the image.
    if (paragraphPending_ || !blockStarted_ || placementNeeded()) beginContent();
    flushRun();
    cursor_.insertImage(image);
}

// On \fldrslt, parses the instruction of the innermost open field. Only an instruction whose first
// word is MERGEFIELD, in any case, makes the result text markers, by storing the field index in
// the result group's character state; this lasts until that group closes.
void Reader::startFieldResult() {
    for (auto i = stack_.rbegin(); i != stack_.rend(); ++i) {
        if (i->ownsField < 0) continue;
        Field& field = fields_[static_cast<std::size_t>(i->ownsField)];
        field.hasResult = true;
        const QStringList words = field.instruction.simplified().split(u' ', Qt::SkipEmptyParts);
        if (!words.isEmpty() && words.first().compare(QLatin1String("MERGEFIELD"), Qt::CaseInsensitive) == 0) {
            field.isMerge = true;
            // The second word without quotes is the name, e.g. MERGEFIELD "RECIPIENT" gives
            // RECIPIENT; with no second word the name is empty.
            QString name = words.size() > 1 ? words.at(1) : QString();
            name.remove(u'"');
            field.merge = fieldByName(name);
            field.mergeName = field.merge ? QString::fromLatin1(field.merge->name) : name;
            field.instance = newFieldInstance();
            top().chars.field = i->ownsField;
        }
        return;
    }
}

// At the close of a field group, a field that had no result, but whose instruction is a MERGEFIELD
// naming a field that fieldByName knows, is shown as that field's label, written as a marker into
// the parent's text. Any other field without a result shows nothing.
void Reader::finishField(int index) {
    const Field& field = fields_[static_cast<std::size_t>(index)];
    if (field.hasResult) return;
    // A merge field without a shown result still appears as its marker.
    const QStringList words = field.instruction.simplified().split(u' ', Qt::SkipEmptyParts);
    if (words.size() < 2 || words.first().compare(QLatin1String("MERGEFIELD"), Qt::CaseInsensitive) != 0)
        return;
    const MergeField* merge = fieldByName(QString(words.at(1)).remove(u'"'));
    if (!merge || top().dest != Dest::Text) return;
    // The parent's own field state is restored after the label, so text following the field is not
    // marked.
    const int saved = top().chars.field;
    Field& f = fields_[static_cast<std::size_t>(index)];
    f.isMerge = true;
    f.merge = merge;
    f.mergeName = QString::fromLatin1(merge->name);
    f.instance = newFieldInstance();
    top().chars.field = index;
    addText(QString::fromLatin1(merge->label));
    top().chars.field = saved;
}

// One fallback character after \uN is read over; a group boundary ends the fallback.
bool Reader::consumeSkip() {
    // Returns true when the current item is a fallback character to drop.
    if (skipChars_ <= 0) return false;
    --skipChars_;
    return true;
}

// Reads the two hex digits of \'hh, e.g. \'e9 gives byte 14 * 16 + 9 = 233. An incomplete escape
// is reported and stepped over. Inside a picture the byte is ignored, because picture data arrive
// as plain hex digits.
void Reader::hexByte() {
    // pos_ is after "\'"
    if (pos_ + 2 > in_.size() || hexValue(in_[pos_]) < 0 || hexValue(in_[pos_ + 1]) < 0) {
        fail(RtfStatus::Truncated, QStringLiteral("incomplete \\' escape at byte %1").arg(pos_));
        pos_ = std::min(pos_ + 2, in_.size());
        return;
    }
    const char byte = static_cast<char>(hexValue(in_[pos_]) * 16 + hexValue(in_[pos_ + 1]));
    pos_ += 2;
    if (consumeSkip()) return;
    if (top().dest == Dest::Picture) return;
    addBytes(QByteArrayView(&byte, 1));
}

// Reads the raw bytes after \bin; a negative length reads none. Only a picture keeps them;
// elsewhere they are stepped over so they are not parsed as RTF.
void Reader::binary(int length) {
    const qsizetype available = in_.size() - pos_;
    qsizetype n = std::max(0, length);
    if (n > available) {
        fail(RtfStatus::Truncated, QStringLiteral("\\bin block runs past the end"));
        n = available;
    }
    if (top().dest == Dest::Picture && !pictures_.empty())
        pictures_.back().data.append(in_.sliced(pos_, n).toByteArray());
    pos_ += n;
}

// Reads bytes up to the next brace, backslash or line break; run() itself skips line breaks.
void Reader::plainBytes() {
    const qsizetype start = pos_;
    while (pos_ < in_.size()) {
        const char c = in_[pos_];
        if (c == '{' || c == '}' || c == '\\' || c == '\r' || c == '\n') break;
        ++pos_;
    }
    QByteArrayView bytes = in_.sliced(start, pos_ - start);
    while (skipChars_ > 0 && !bytes.isEmpty()) {
        --skipChars_;
        bytes = bytes.sliced(1);
    }
    if (bytes.isEmpty()) return;
    Group& g = top();
    if (g.dest == Dest::Picture) {
        if (pictures_.empty()) return;
        Picture& p = pictures_.back();
        // Characters that are not hex digits, such as spaces, are ignored; two hex digits form one
        // byte, and a half byte can wait across chunks.
        for (char c : bytes) {
            const int v = hexValue(c);
            if (v < 0) continue;
            if (p.nibble < 0) {
                p.nibble = v;
            } else {
                p.data.append(static_cast<char>(p.nibble * 16 + v));
                p.nibble = -1;
            }
        }
        return;
    }
    if (g.dest == Dest::Skip) return;
    if (g.dest == Dest::ColorTable) {
        // Each ';' ends one colour table entry; any other text there is ignored.
        for (char c : bytes)
            if (c == ';') {
                colors_.push_back(colorSet_ ? std::optional<QColor>(QColor(red_, green_, blue_))
                                            : std::nullopt);
                red_ = green_ = blue_ = 0;
                colorSet_ = false;
            }
        return;
    }
    // Control characters other than a tab are not text (a memo may carry NULs at its end).
    QByteArray clean;
    clean.reserve(bytes.size());
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') clean.append(c);
    addBytes(clean);
}

// \' is handled before the fallback check because hexByte must consume its two digits whatever
// happens, and it applies the skip itself.
void Reader::controlSymbol(char symbol) {
    if (symbol == '\'') {
        hexByte();
        return;
    }
    if (consumeSkip()) return;
    switch (symbol) {
        case '\\': case '{': case '}': addBytes(QByteArrayView(&symbol, 1)); break;
        // \~, \_ and \- become a no-break space, a non-breaking hyphen and a soft hyphen.
        case '~': flushBytes(); addText(QString(QChar(0x00A0))); break;
        case '_': flushBytes(); addText(QString(QChar(0x2011))); break;
        case '-': flushBytes(); addText(QString(QChar(0x00AD))); break;
        case '\t': flushBytes(); addText(QStringLiteral("\t")); break;
        // A backslash before a line break ends a paragraph.
        case '\n': case '\r': endParagraph(); break;
        case '*': break;  // handled by the caller
        default: break;
    }
}

void Reader::controlWord(std::string_view w, bool hasParam, int param) {
    Group& g = top();
    // A toggle without a parameter, or with a non-zero one, switches on: \b means bold, \b0 not
    // bold.
    const bool on = !hasParam || param != 0;

    if (w == "bin") {
        binary(hasParam ? param : 0);
        return;
    }
    if (w == "u") {
        // A new \u ends the fallback of the one before, however short it was.
        skipChars_ = 0;
        if (g.dest == Dest::Skip) return;
        const char16_t unit = static_cast<char16_t>(param < 0 ? param + 65536 : param);
        flushBytes();
        addText(QString(QChar(unit)));
        skipChars_ = g.unicodeSkip;
        return;
    }
    if (consumeSkip()) return;
    flushBytes();
    if (g.dest == Dest::Skip) return;

    // Destinations.
    if (w == "fonttbl") { g.dest = Dest::FontTable; return; }
    // A new colour table replaces the previous one.
    if (w == "colortbl") { g.dest = Dest::ColorTable; colors_.clear(); return; }
    if (w == "pict") {
        if (g.dest == Dest::Skip) return;
        g.dest = Dest::Picture;
        g.ownsPicture = true;
        pictures_.emplace_back();
        return;
    }
    if (w == "field") {
        // A field outside shown text is not tracked.
        if (g.dest != Dest::Text) return;
        fields_.emplace_back();
        g.ownsField = static_cast<int>(fields_.size()) - 1;
        return;
    }
    // A field instruction met outside text is skipped together with its nested groups.
    if (w == "fldinst") { g.dest = g.dest == Dest::Text ? Dest::FieldInstruction : Dest::Skip; return; }
    if (w == "fldrslt") {
        if (g.dest == Dest::Text) startFieldResult();
        return;
    }
    // These destination words leave the group's destination as it is, so their content is read
    // like the surrounding text.
    if (w == "shppict" || w == "shprslt" || w == "result" || w == "pntext" || w == "listtext") return;
    if (isSkippedDestination(w)) { g.dest = Dest::Skip; return; }

    switch (g.dest) {
        case Dest::FontTable:
            // \f opens an entry, creating it even if no name follows. \fcharset derives a code
            // page unless \cpg already set one, while \cpg always sets it.
            if (w == "f") { fontTableFont_ = param; fonts_[param]; fontName_.clear(); }
            else if (w == "fcharset") {
                Font& f = fonts_[fontTableFont_];
                f.charset = param;
                if (f.codePage == 0) f.codePage = codePageForCharset(param);
            } else if (w == "cpg") fonts_[fontTableFont_].codePage = param;
            return;
        case Dest::ColorTable:
            // Components are clamped to 0..255, and any one of them marks the entry as set.
            if (w == "red") { red_ = std::clamp(param, 0, 255); colorSet_ = true; }
            else if (w == "green") { green_ = std::clamp(param, 0, 255); colorSet_ = true; }
            else if (w == "blue") { blue_ = std::clamp(param, 0, 255); colorSet_ = true; }
            return;
        case Dest::Picture: {
            if (pictures_.empty()) return;
            Picture& p = pictures_.back();
            if (w == "pngblip") p.kind = PictureKind::Png;
            else if (w == "jpegblip") p.kind = PictureKind::Jpeg;
            else if (w == "wmetafile" || w == "emfblip" || w == "macpict" || w == "dibitmap" ||
                     w == "wbitmap" || w == "pmmetafile")
                p.kind = PictureKind::Other;
            else if (w == "picw") p.widthPx = param;
            else if (w == "pich") p.heightPx = param;
            else if (w == "picwgoal") p.goalWidth = param;
            else if (w == "pichgoal") p.goalHeight = param;
            else if (w == "picscalex") p.scaleX = param;
            else if (w == "picscaley") p.scaleY = param;
            return;
        }
        case Dest::Skip:
        case Dest::FieldInstruction:
            return;
        case Dest::Text:
            break;
    }

    CharState& c = g.chars;
    ParaState& p = g.para;
    // Document.
    if (w == "ansi") documentCodePage_ = 1252;
    else if (w == "mac") documentCodePage_ = 10000;
    else if (w == "pc") documentCodePage_ = 437;
    else if (w == "pca") documentCodePage_ = 850;
    else if (w == "ansicpg") { if (param > 0) documentCodePage_ = param; }
    else if (w == "deff") { defaultFont_ = param; c.font = param; }
    else if (w == "uc") g.unicodeSkip = std::clamp(param, 0, 16);
    // Characters.
    else if (w == "plain") { const int field = c.field; c = CharState{}; c.font = defaultFont_; c.field = field; }
    else if (w == "f") c.font = param;
    else if (w == "fs") c.halfPoints = hasParam ? std::clamp(param, 2, 3276) : 24;
    else if (w == "b") c.bold = on;
    else if (w == "i") c.italic = on;
    else if (w == "ul" || w == "uld" || w == "uldash" || w == "uldashd" || w == "uldashdd" ||
             w == "uldb" || w == "ulhwave" || w == "ulldash" || w == "ulth" || w == "ulthd" ||
             w == "ulthdash" || w == "ulthdashd" || w == "ulthdashdd" || w == "ulthldash" ||
             w == "ululdbwave" || w == "ulw" || w == "ulwave")
        c.underline = on;
    else if (w == "ulnone") c.underline = false;
    else if (w == "strike" || w == "striked") c.strike = on;
    else if (w == "v") c.hidden = on;
    else if (w == "cf") c.foreground = param;
    else if (w == "highlight" || w == "cb" || w == "chcbpat") c.background = param;
    else if (w == "super") c.vertical = 1;
    else if (w == "sub") c.vertical = -1;
    else if (w == "nosupersub") c.vertical = 0;
    // Paragraphs.
    else if (w == "pard") p = ParaState{};
    else if (w == "ql") p.alignment = Qt::AlignLeft;
    else if (w == "qr") p.alignment = Qt::AlignRight;
    else if (w == "qc") p.alignment = Qt::AlignHCenter;
    else if (w == "qj" || w == "qd") p.alignment = Qt::AlignJustify;
    else if (w == "li" || w == "lin") p.left = param;
    else if (w == "ri" || w == "rin") p.right = param;
    else if (w == "fi") p.first = param;
    else if (w == "sb") p.before = param;
    else if (w == "sa") p.after = param;
    else if (w == "sl") p.lineSpacing = hasParam ? param : 0;
    else if (w == "slmult") p.lineMultiple = on;
    else if (w == "tqr") p.nextTabType = QTextOption::RightTab;
    else if (w == "tqc") p.nextTabType = QTextOption::CenterTab;
    else if (w == "tqdec") p.nextTabType = QTextOption::DelimiterTab;
    else if (w == "tx" || w == "tb") {
        // Positions are in twips, e.g. \tx1440 gives 96 units; decimal tabs align on '.', and at
        // most 256 stops are kept.
        QTextOption::Tab tab(param / kTwipsPerUnit, p.nextTabType,
                             p.nextTabType == QTextOption::DelimiterTab ? QChar(u'.') : QChar());
        if (p.tabs.size() < 256) p.tabs.append(tab);
        p.nextTabType = QTextOption::LeftTab;
    }
    else if (w == "pagebb") p.pageBreakBefore = on;
    else if (w == "intbl") p.inTable = true;
    // Breaks and special characters.
    else if (w == "par" || w == "sect" || w == "column") endParagraph();
    else if (w == "page") pageBreak();
    else if (w == "line") addText(QString(QChar::LineSeparator));
    else if (w == "tab") addText(QStringLiteral("\t"));
    else if (w == "cell") {
        // A \cell outside \intbl paragraphs only writes out pending text.
        flushBytes();
        flushRun();
        if (p.inTable) {
            // \cell ends the cell's last paragraph, even an empty one (after a \par), and an
            // empty cell is a cell too.
            placeCursor();
            if (paragraphPending_) cursor_.insertBlock();
            cursor_.setBlockFormat(blockFormat(p));
            cursor_.setBlockCharFormat(charFormat(g.chars));
            paragraphPending_ = false;
            // The next content goes to the next column.
            ++cellsEnded_;
        }
    } else if (w == "trowd") {
        // Starts a new row definition, whose \cellx edges replace the previous row's.
        cellRight_.clear();
    } else if (w == "cellx") {
        if (cellRight_.size() < kMaxTableSize) cellRight_.append(param);
    } else if (w == "row") {
        flushRun();
        // Only the first row's edges set column widths, and only once a table exists.
        if (table_ && rowsEnded_ == 0) setColumnWidths();
        // With a table already open, a \row counts even when \intbl has been reset, e.g. by a
        // \pard before \row.
        if (p.inTable || table_) {
            ++rowsEnded_;
            cellsEnded_ = 0;
        }
    }
    // A table inside a cell is kept as text: its cells separated by tabs, its rows by lines.
    else if (w == "nestcell") addText(QStringLiteral("\t"));
    else if (w == "nestrow") addText(QString(QChar::LineSeparator));
    else if (w == "emdash") addText(QString(QChar(0x2014)));
    else if (w == "endash") addText(QString(QChar(0x2013)));
    else if (w == "emspace") addText(QString(QChar(0x2003)));
    else if (w == "enspace") addText(QString(QChar(0x2002)));
    else if (w == "qmspace") addText(QString(QChar(0x2005)));
    else if (w == "bullet") addText(QString(QChar(0x2022)));
    else if (w == "lquote") addText(QString(QChar(0x2018)));
    else if (w == "rquote") addText(QString(QChar(0x2019)));
    else if (w == "ldblquote") addText(QString(QChar(0x201C)));
    else if (w == "rdblquote") addText(QString(QChar(0x201D)));
    // Everything else is a control word this reader does not need.
}

// Expects the input to start, after an optional UTF-8 byte-order mark and blanks, with the
// outermost '{', which readRtf has checked through looksLikeRtf.
RtfReadResult Reader::run() {
    // One edit for the whole load: the document tells its layout once, at the end.
    cursor_.beginEditBlock();
    stack_.reserve(64);
    stack_.push_back(Group{});
    // Skip blanks and a UTF-8 byte-order mark before the header.
    qsizetype start = 0;
    if (in_.size() >= 3 && in_.first(3) == QByteArrayView("\xEF\xBB\xBF")) start = 3;
    while (start < in_.size() && (in_[start] == ' ' || in_[start] == '\r' || in_[start] == '\n' || in_[start] == '\t'))
        ++start;
    pos_ = start + 1;  // after the outermost "{"

    bool open = true;
    // Reading stops at the root group's closing brace or at the end of the input.
    while (open && pos_ < in_.size()) {
        const char c = in_[pos_];
        if (c == '{') {
            ++pos_;
            pushGroup();
        } else if (c == '}') {
            ++pos_;
            open = popGroup();
        } else if (c == '\\') {
            ++pos_;
            if (pos_ >= in_.size()) {
                fail(RtfStatus::Truncated, QStringLiteral("input ends after a backslash"));
                break;
            }
            const char next = in_[pos_];
            if (!isLetter(next)) {
                ++pos_;
                // The word after \* is only looked at, not consumed: a known word is then read as
                // an ordinary control word, and for any other word the whole group is skipped.
                if (next == '*') {
                    // An ignorable destination: kept only when this reader knows the word.
                    qsizetype p = pos_;
                    while (p < in_.size() && (in_[p] == ' ' || in_[p] == '\r' || in_[p] == '\n')) ++p;
                    qsizetype e = p + 1;
                    if (p < in_.size() && in_[p] == '\\')
                        while (e < in_.size() && isLetter(in_[e]) && e - p < 40) ++e;
                    const std::string_view word(in_.data() + p + 1, static_cast<std::size_t>(std::max<qsizetype>(0, e - p - 1)));
                    const bool known = word == "fldinst" || word == "shppict" || word == "fonttbl" ||
                                       word == "colortbl" || word == "pict";
                    if (!known) {
                        flushBytes();
                        top().dest = Dest::Skip;
                    }
                    continue;
                }
                controlSymbol(next);
                continue;
            }
            const qsizetype wordStart = pos_;
            while (pos_ < in_.size() && isLetter(in_[pos_]) && pos_ - wordStart < 32) ++pos_;
            const std::string_view word(in_.data() + wordStart, static_cast<std::size_t>(pos_ - wordStart));
            bool hasParam = false;
            bool negative = false;
            long long value = 0;
            // A '-' is part of the parameter only when a digit follows it.
            if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() && isDigit(in_[pos_ + 1])) {
                negative = true;
                ++pos_;
            }
            int digits = 0;
            while (pos_ < in_.size() && isDigit(in_[pos_])) {
                // Digits past the tenth are read but ignored, and the value is clamped to half the
                // int range, e.g. \fs99999999999 gives 1073741823 before \fs clamps it to 3276.
                if (digits < 10) value = value * 10 + (in_[pos_] - '0');
                ++digits;
                ++pos_;
                hasParam = true;
            }
            value = std::clamp<long long>(negative ? -value : value, INT_MIN / 2, INT_MAX / 2);
            // One space after a control word is its delimiter, not text.
            if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
            controlWord(word, hasParam, static_cast<int>(value));
        } else if (c == '\r' || c == '\n') {
            ++pos_;
        } else {
            plainBytes();
        }
    }
    flushBytes();
    // Taken before the open groups are popped, so the last paragraph keeps the format it was read
    // with.
    const ParaState lastPara = top().para;
    if (!rootClosed_) {
        const qsizetype openGroups = static_cast<qsizetype>(stack_.size()) + overflowDepth_;
        fail(RtfStatus::Unbalanced, QStringLiteral("%1 group(s) not closed at the end").arg(openGroups));
        // What a truncated memo still holds in its open groups is shown.
        while (!rootClosed_) popGroup();
    }
    flushRun();
    // Applies only when content followed the last \par; a final \par has already formatted its
    // block.
    if (blockStarted_ && !paragraphPending_) {
        // The last paragraph has no closing \par.
        cursor_.setBlockFormat(blockFormat(lastPara));
    }
    cursor_.endEditBlock();
    return result_;
}

}  // namespace

// True when the bytes, after an optional UTF-8 byte-order mark and blanks, begin with {\rtf;
// readRtf uses this to choose between the parser and plain text.
bool looksLikeRtf(QByteArrayView bytes) {
    qsizetype i = 0;
    if (bytes.size() >= 3 && bytes.first(3) == QByteArrayView("\xEF\xBB\xBF")) i = 3;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\r' || bytes[i] == '\n' || bytes[i] == '\t')) ++i;
    return bytes.sliced(i).startsWith(QByteArrayView("{\\rtf"));
}

// Replaces the document's content with that of the input. Undo is off during the load and restored
// afterwards, so the load leaves no undo steps.
RtfReadResult readRtf(QByteArrayView rtf, QTextDocument& document) {
    const bool undo = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    document.clear();
    RtfReadResult result;
    if (!looksLikeRtf(rtf)) {
        QStringDecoder utf8(QStringDecoder::Utf8);
        QString text = utf8.decode(rtf);
        // Input that is not valid UTF-8 is read as code page 1252 instead; NUL characters are
        // removed either way.
        if (utf8.hasError()) text = CodePageDecoder(1252).decode(rtf.toByteArray());
        text.remove(QChar(0));
        document.setPlainText(text);
        result = {RtfStatus::NotRtf, QStringLiteral("no RTF header; read as plain text")};
    } else {
        result = Reader(rtf, document).run();
    }
    document.setUndoRedoEnabled(undo);
    return result;
}

// Short name of a status for messages; a value outside the switch gives an empty string.
QString rtfStatusName(RtfStatus status) {
    switch (status) {
        case RtfStatus::Ok: return QStringLiteral("ok");
        case RtfStatus::NotRtf: return QStringLiteral("not RTF");
        case RtfStatus::Unbalanced: return QStringLiteral("unbalanced braces");
        case RtfStatus::Truncated: return QStringLiteral("truncated");
        case RtfStatus::TooDeep: return QStringLiteral("nested too deeply");
    }
    return QString();
}

}  // namespace pellora::richtext
