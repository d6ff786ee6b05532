/*
 * Hosts a toolbar above a PageTextEdit. In page view the edit lays the QTextDocument out on
 * fax-sized pages at the current zoom and draws white page rectangles behind the text; in word
 * wrap it shows one window-wide sheet. Toolbar controls apply formats through mergeCharFormat, and
 * updateFormatControls shows the format at the caret on those controls again, guarded against
 * re-entry. A SpellHighlighter exists only while a checker with a dictionary is set; contextMenuAt
 * offers suggestions for the unknown word under the mouse. Every change of zoom, view or content
 * ends in applyLayout, which restores the page settings that QTextEdit keeps resetting.
 */
#include "compose/rich_text_editor.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QContextMenuEvent>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QActionGroup>
#include <QPainter>
#include <QScrollBar>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <memory>

#include "compose/paragraph_dialog.h"
#include "compose/spell_checker.h"
#include "richtext/merge_fields.h"
#include "richtext/rtf_writer.h"
#include "settings/settings.h"
#include "ui/default_font.h"
#include "ui/windows.h"

namespace pellora::compose {

namespace {

// Page size and margin in layout units at 100%; PageTextEdit multiplies the page size by the zoom
// scale.
constexpr double kPageWidthUnits = kPageWidthTwips / kTwipsPerUnit;    // 816
constexpr double kPageHeightUnits = kPageHeightTwips / kTwipsPerUnit;  // 1056
constexpr double kMarginUnits = kPageMarginTwips / kTwipsPerUnit;      // 48
// Zoom limits in percent, enforced by setZoom.
constexpr int kMinZoom = 10;
constexpr int kMaxZoom = 500;
// Half the gap is cut from each page on either side of a boundary.
constexpr int kPageGap = 8;  // grey band drawn where one page ends and the next begins

// A small picture of four text lines for the alignment buttons.
QIcon alignmentIcon(Qt::Alignment alignment) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(QPen(Qt::black, 1));
    // Lengths of the four lines; justify draws all four at full width. Example: right alignment
    // with 9 gives x = 6, a line from 6 to 14; centre gives x = 1 + 5 / 2 = 3.
    const int widths[] = {14, 9, 14, 7};
    for (int i = 0; i < 4; ++i) {
        int w = widths[i];
        if (alignment & Qt::AlignJustify) w = 14;
        int x = 1;
        if (alignment & Qt::AlignRight) x = 15 - w;
        if (alignment & Qt::AlignHCenter) x = 1 + (14 - w) / 2;
        p.drawLine(x, 2 + i * 4, x + w - 1, 2 + i * 4);
    }
    return QIcon(pixmap);
}

}  // namespace

// Underlines the words the spell checker does not know, block by block as they change. The
// underline lives in the layout only, never in the document, so it is never saved.
class SpellHighlighter : public QSyntaxHighlighter {
public:
    SpellHighlighter(QTextDocument* document, SpellChecker* checker)
        : QSyntaxHighlighter(document), checker_(checker) {
        format_.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
        format_.setUnderlineColor(Qt::red);
    }

protected:
    void highlightBlock(const QString& text) override {
        // Without a checker or dictionary the block gets no underline at all.
        if (!checker_ || !checker_->hasDictionary()) return;
        for (const WordSpan& w : wordsIn(text)) {
            if (!checker_->isKnown(QStringView(text).mid(w.start, w.length)))
                setFormat(w.start, w.length, format_);
        }
    }

private:
    SpellChecker* checker_;
    QTextCharFormat format_;
};

// The text view: lays the document out on fax pages at the zoom and draws the pages.
class PageTextEdit : public QTextEdit {
public:
    explicit PageTextEdit(RichTextEditor* owner) : QTextEdit(owner), owner_(owner) {
        setAcceptRichText(true);
        QPalette pal = viewport()->palette();
        // Grey behind the pages; the pages themselves are painted white in paintEvent.
        pal.setColor(QPalette::Base, QColor(0x9a, 0x9a, 0x9a));
        pal.setColor(QPalette::Text, Qt::black);
        viewport()->setPalette(pal);
        // The 1x1 image is never drawn on; it only carries the resolution the layout uses.
        layoutDevice_ = QImage(1, 1, QImage::Format_Mono);
        applyLayout();
    }

    int zoom = 100;
    bool pageView = true;

    double scale() const { return zoom / 100.0; }
    double pageWidth() const { return kPageWidthUnits * scale(); }
    double pageHeight() const { return kPageHeightUnits * scale(); }

    // Lays the document out for the zoom and the view: a paint device whose resolution is
    // the zoom (the layout scales fonts and lengths by it) and, in the page view, a page of
    // fixed size, so the layout moves lines and forced breaks onto following pages.
    void applyLayout() {
        // 96 dpi times the zoom: at 150% that is 144 dpi, about 5669 dots per metre, so fonts and
        // lengths come out 1.5 times larger.
        const double dpm = 96.0 * scale() / 0.0254;
        layoutDevice_.setDotsPerMeterX(static_cast<int>(std::lround(dpm)));
        layoutDevice_.setDotsPerMeterY(static_cast<int>(std::lround(dpm)));
        document()->documentLayout()->setPaintDevice(&layoutDevice_);
        QTextFrameFormat root = document()->rootFrame()->frameFormat();
        // The margin is set on both the root frame and the document, so the text keeps clear of
        // every page edge.
        root.setMargin(kMarginUnits);
        document()->rootFrame()->setFrameFormat(root);
        document()->setDocumentMargin(kMarginUnits);
        if (pageView) {
            // A page view always scrolls; a scroll bar coming and going would resize the view
            // and make QTextEdit lay the text out on an endless page again.
            setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            setLineWrapMode(QTextEdit::FixedPixelWidth);
            // Always re-set: QTextEdit only relayouts when the width changes.
            setLineWrapColumnOrWidth(static_cast<int>(std::lround(pageWidth())) + 1);
            setLineWrapColumnOrWidth(static_cast<int>(std::lround(pageWidth())));
            restorePageHeight();
            centrePage();
        } else {
            // Word wrap has no centred page, so the left margin used for centring is dropped.
            setViewportMargins(0, 0, 0, 0);
            setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            setLineWrapMode(QTextEdit::WidgetWidth);
        }
        viewport()->update();
    }

    int pageCount() const {
        if (!pageView) return 1;
        // An empty document still has one page to draw.
        return std::max(1, document()->pageCount());
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QTextEdit::resizeEvent(event);
        if (!pageView) return;
        // QTextEdit lays the text out again on a resize with an endless page, sometimes after
        // this handler has returned (a scroll bar appearing): restore now and once more later.
        restorePageHeight();
        centrePage();
        // The queued call runs after the current event has been handled, catching a relayout made
        // then.
        QMetaObject::invokeMethod(this, [this] { if (pageView) restorePageHeight(); },
                                  Qt::QueuedConnection);
    }

    void paintEvent(QPaintEvent* event) override {
        if (!pageView) {
            // Word wrap: one endless white sheet as wide as the window.
            QPainter(viewport()).fillRect(event->rect(), Qt::white);
        } else {
            QPainter p(viewport());
            const int x = -horizontalScrollBar()->value();
            const int y0 = -verticalScrollBar()->value();
            const double h = pageHeight();
            const int w = static_cast<int>(std::lround(pageWidth()));
            // First page that reaches into view: at zoom 100 (height 1056) with the view scrolled
            // to 2500, 2500 / 1056 truncates to page 2.
            const int first = std::max(0, static_cast<int>((-y0) / h));
            for (int i = first; i < pageCount(); ++i) {
                // Each edge is rounded from i * h, so fractional page heights do not add up to
                // drift: at zoom 33 (h = 348.48) page 3 starts at 1045.
                const int top = y0 + static_cast<int>(std::lround(i * h));
                if (top > viewport()->height()) break;
                const int bottom = y0 + static_cast<int>(std::lround((i + 1) * h));
                QRect page(x, top, w, bottom - top);
                // The gap between pages falls inside the margins, where no text is.
                if (i > 0) page.setTop(page.top() + kPageGap / 2);
                if (i + 1 < pageCount()) page.setBottom(page.bottom() - kPageGap / 2);
                p.fillRect(page, Qt::white);
                p.setPen(QColor(0x60, 0x60, 0x60));
                p.drawRect(page.adjusted(0, 0, -1, -1));
            }
        }
        // The base class draws the text over the pages painted above.
        QTextEdit::paintEvent(event);
    }

    void keyPressEvent(QKeyEvent* event) override {
        // Only Ctrl by itself; Ctrl with Shift or other modifiers falls through to QTextEdit.
        if (event->modifiers() == Qt::ControlModifier) {
            QTextCharFormat f;
            const QTextCharFormat current = currentCharFormat();
            switch (event->key()) {
                case Qt::Key_B:
                    // Any weight above Normal counts as bold and is turned off; anything else
                    // becomes Bold.
                    f.setFontWeight(current.fontWeight() > QFont::Normal ? QFont::Normal : QFont::Bold);
                    mergeCurrentCharFormat(f);
                    return;
                case Qt::Key_I:
                    f.setFontItalic(!current.fontItalic());
                    mergeCurrentCharFormat(f);
                    return;
                case Qt::Key_U:
                    f.setFontUnderline(!current.fontUnderline());
                    mergeCurrentCharFormat(f);
                    return;
                case Qt::Key_Y:
                    redo();
                    return;
                default:
                    break;
            }
        }
        QTextEdit::keyPressEvent(event);
    }

    void contextMenuEvent(QContextMenuEvent* event) override {
        // The menu is deleted when exec returns, together with the actions contextMenuAt added to
        // it.
        std::unique_ptr<QMenu> menu(owner_->contextMenuAt(event->pos()));
        menu->exec(event->globalPos());
    }

    void wheelEvent(QWheelEvent* event) override {
        if (event->modifiers() & Qt::ControlModifier) {
            // One wheel notch is 120; each notch changes the zoom by 10%, e.g. two notches up from
            // 100 give 120. Smaller deltas round to 0 and change nothing.
            const int steps = event->angleDelta().y() / 120;
            if (steps != 0) owner_->setZoom(zoom + steps * 10);
            event->accept();
            return;
        }
        QTextEdit::wheelEvent(event);
    }

private:
    // QTextEdit gives the document an endless page whenever it lays it out for its width; the
    // page view needs the fax page's height back, or nothing would ever start a new page.
    void restorePageHeight() {
        const QSizeF page(pageWidth(), pageHeight());
        // Set only when different, since each change lays the document out again.
        if (document()->pageSize() != page) document()->setPageSize(page);
    }

    void centrePage() {
        // Room left beside the page, halved for the left margin and never negative. Example:
        // widget 1000, frame 1, page 816, scroll bar 17 leave 165, so the margin is 82.
        const int free = width() - 2 * frameWidth() - static_cast<int>(std::lround(pageWidth())) -
                         (verticalScrollBar()->isVisible() ? verticalScrollBar()->width() : 0);
        const int left = std::max(0, free / 2);
        if (viewportMargins().left() != left) setViewportMargins(left, 0, 0, 0);
    }

    RichTextEditor* owner_;
    QImage layoutDevice_;
};

RichTextEditor::RichTextEditor(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    toolBar_ = new QToolBar(this);
    toolBar_->setIconSize(QSize(16, 16));
    edit_ = new PageTextEdit(this);
    // The area around the page takes the page view's grey.
    QPalette pal = edit_->palette();
    pal.setColor(QPalette::Window, QColor(0x9a, 0x9a, 0x9a));
    edit_->setPalette(pal);
    edit_->setAutoFillBackground(true);
    layout->addWidget(toolBar_);
    layout->addWidget(edit_, 1);
    buildToolBar();
    setFocusProxy(edit_);
    connect(edit_, &QTextEdit::currentCharFormatChanged, this, [this] { updateFormatControls(); });
    connect(edit_, &QTextEdit::cursorPositionChanged, this, [this] { updateFormatControls(); });
    // Runs after buildToolBar, which creates the spell button; with no checker it disables that
    // button and gives it the missing-dictionary hint.
    setSpellChecker(nullptr);
    updateFormatControls();
}

RichTextEditor::~RichTextEditor() = default;

QTextEdit* RichTextEditor::textEdit() const { return edit_; }
QTextDocument* RichTextEditor::document() const { return edit_->document(); }

void RichTextEditor::buildToolBar() {
    auto button = [this](const QString& text, const QString& tip, const QString& name) {
        auto* b = new QToolButton(toolBar_);
        b->setText(text);
        b->setToolTip(tip);
        b->setObjectName(name);
        b->setAutoRaise(true);
        toolBar_->addWidget(b);
        return b;
    };
    auto spacer = [this] {
        auto* s = new QWidget(toolBar_);
        s->setFixedWidth(2);
        toolBar_->addWidget(s);
    };

    fontName_ = new QFontComboBox(toolBar_);
    fontName_->setObjectName(QStringLiteral("FontNameBox"));
    fontName_->setToolTip(QStringLiteral("Font"));
    fontName_->setMaximumWidth(160);
    toolBar_->addWidget(fontName_);
    fontSize_ = new QComboBox(toolBar_);
    fontSize_->setObjectName(QStringLiteral("FontSizeBox"));
    fontSize_->setToolTip(QStringLiteral("Font size"));
    fontSize_->setEditable(true);
    fontSize_->setInsertPolicy(QComboBox::NoInsert);  // a typed size applies, it is not listed
    // The list offers Qt's standard point sizes; other sizes can be typed.
    for (int size : QFontDatabase::standardSizes()) fontSize_->addItem(QString::number(size));
    fontSize_->setMinimumContentsLength(3);
    toolBar_->addWidget(fontSize_);
    connect(fontName_, &QFontComboBox::textActivated, this, [this](const QString& family) {
        QTextCharFormat f;
        f.setFontFamilies({family});
        mergeCharFormat(f);
    });
    auto applySize = [this](const QString& text) {
        bool ok = false;
        const double size = QLocale().toDouble(text.trimmed(), &ok);
        // Text is parsed in the current locale, so a decimal comma works; unparsable sizes and
        // sizes outside 1 to 1638 are ignored.
        if (!ok || size < 1 || size > 1638) return;  // Qt's largest point size
        QTextCharFormat f;
        f.setFontPointSize(size);
        mergeCharFormat(f);
    };
    connect(fontSize_, &QComboBox::textActivated, this, applySize);
    // A size typed that is not in the list: the box does not activate it by itself.
    connect(fontSize_->lineEdit(), &QLineEdit::returnPressed, this,
            [this, applySize] { applySize(fontSize_->currentText()); });
    spacer();

    // Normal clears bold, italic and underline in one merge.
    auto* normal = button(QStringLiteral("N"), QStringLiteral("Normal"), QStringLiteral("NormalButton"));
    connect(normal, &QToolButton::clicked, this, [this] {
        QTextCharFormat f;
        f.setFontWeight(QFont::Normal);
        f.setFontItalic(false);
        f.setFontUnderline(false);
        mergeCharFormat(f);
    });
    bold_ = button(QStringLiteral("B"), QStringLiteral("Bold (Ctrl+B)"), QStringLiteral("BoldButton"));
    italic_ = button(QStringLiteral("I"), QStringLiteral("Italic (Ctrl+I)"), QStringLiteral("ItalicButton"));
    underline_ = button(QStringLiteral("U"), QStringLiteral("Underline (Ctrl+U)"), QStringLiteral("UnderlineButton"));
    QFont f = bold_->font();
    f.setBold(true);
    bold_->setFont(f);
    f = italic_->font();
    f.setItalic(true);
    italic_->setFont(f);
    f = underline_->font();
    f.setUnderline(true);
    underline_->setFont(f);
    for (QToolButton* b : {bold_, italic_, underline_}) b->setCheckable(true);
    // clicked carries the new checked state, which becomes the format.
    connect(bold_, &QToolButton::clicked, this, [this](bool on) {
        QTextCharFormat cf;
        cf.setFontWeight(on ? QFont::Bold : QFont::Normal);
        mergeCharFormat(cf);
    });
    connect(italic_, &QToolButton::clicked, this, [this](bool on) {
        QTextCharFormat cf;
        cf.setFontItalic(on);
        mergeCharFormat(cf);
    });
    connect(underline_, &QToolButton::clicked, this, [this](bool on) {
        QTextCharFormat cf;
        cf.setFontUnderline(on);
        mergeCharFormat(cf);
    });
    spacer();

    struct Align {
        QToolButton** button;
        Qt::Alignment alignment;
        const char* tip;
        const char* name;
    };
    const Align aligns[] = {
        {&alignLeft_, Qt::AlignLeft, "Align left", "AlignLeftButton"},
        {&alignRight_, Qt::AlignRight, "Align right", "AlignRightButton"},
        {&alignJustify_, Qt::AlignJustify, "Justify", "AlignJustifyButton"},
        {&alignCenter_, Qt::AlignHCenter, "Centre", "AlignCenterButton"},
    };
    // Each button is stored in its member through the pointer held in the table.
    for (const Align& a : aligns) {
        QToolButton* b = button(QString(), QString::fromLatin1(a.tip), QString::fromLatin1(a.name));
        b->setIcon(alignmentIcon(a.alignment));
        b->setCheckable(true);
        const Qt::Alignment alignment = a.alignment;
        connect(b, &QToolButton::clicked, this, [this, alignment] {
            // AlignAbsolute keeps left and right from being swapped for right-to-left text. The
            // buttons are refreshed here because alignment is a block format, which neither
            // connected signal reports.
            edit_->setAlignment(alignment | Qt::AlignAbsolute);
            updateFormatControls();
        });
        *a.button = b;
    }
    spacer();

    auto* copy = button(QStringLiteral("Copy"), QStringLiteral("Copy (Ctrl+C)"), QStringLiteral("CopyButton"));
    auto* cut = button(QStringLiteral("Cut"), QStringLiteral("Cut (Ctrl+X)"), QStringLiteral("CutButton"));
    auto* paste = button(QStringLiteral("Paste"), QStringLiteral("Paste (Ctrl+V)"), QStringLiteral("PasteButton"));
    connect(copy, &QToolButton::clicked, edit_, &QTextEdit::copy);
    connect(cut, &QToolButton::clicked, edit_, &QTextEdit::cut);
    connect(paste, &QToolButton::clicked, edit_, &QTextEdit::paste);
    spell_ = button(QStringLiteral("ABC"), QStringLiteral("Check the spelling"), QStringLiteral("SpellCheckButton"));
    connect(spell_, &QToolButton::clicked, this, &RichTextEditor::StartSpellCheck);
    spacer();

    pageBreak_ = button(QStringLiteral("Page"), QStringLiteral("Insert Page Break"), QStringLiteral("PageBreakButton"));
    connect(pageBreak_, &QToolButton::clicked, this, &RichTextEditor::PageBreakButtonClick);
    spacer();
    paragraph_ = button(QStringLiteral("\u00b6"), QStringLiteral("Paragraph properties"), QStringLiteral("ParagraphSetupButton"));
    connect(paragraph_, &QToolButton::clicked, this, &RichTextEditor::ParagraphSetupButtonClick);
    spacer();
    wordWrapButton_ = button(QStringLiteral("Wrap"), QStringLiteral("Toggle word wrap on"), QStringLiteral("WordWrapButton"));
    wordWrapButton_->setCheckable(true);
    connect(wordWrapButton_, &QToolButton::clicked, this, &RichTextEditor::WordWrapButtonClick);
    spacer();
    defaultFont_ = button(QStringLiteral("Font"), QStringLiteral("Set the default font for the editor"), QStringLiteral("DefFontButton"));
    connect(defaultFont_, &QToolButton::clicked, this, &RichTextEditor::DefFontButtonClick);
    // Stays disabled until setSettings provides settings.
    defaultFont_->setEnabled(false);
}

QMenu* RichTextEditor::contextMenuAt(const QPoint& viewportPos) {
    QMenu* menu = edit_->createStandardContextMenu(viewportPos);
    // Without a usable checker the menu holds only the standard entries.
    if (!checker_ || !checker_->hasDictionary()) return menu;
    const QTextCursor at = edit_->cursorForPosition(viewportPos);
    const QTextBlock block = at.block();
    const QString text = block.text();
    // Caret offset inside the block; a position at the end of a word still counts as in it. For a
    // word starting at 4 with length 5, offsets 4 to 9 match.
    const int inBlock = at.position() - block.position();
    for (const WordSpan& w : wordsIn(text)) {
        if (inBlock < w.start || inBlock > w.start + w.length) continue;
        const QString word = text.mid(w.start, w.length);
        // The word under the mouse is known, so no spelling entries are added.
        if (checker_->isKnown(word)) break;
        const int start = block.position() + w.start;
        const int length = w.length;
        // New entries go above the first standard one; with an empty menu this is null and the
        // entries are appended.
        QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
        // Suggestions only for this one word: they are slow to find.
        const QStringList suggestions = checker_->suggest(word, 5);
        for (const QString& suggestion : suggestions) {
            QAction* a = new QAction(suggestion, menu);
            QFont bold = a->font();
            bold.setBold(true);
            a->setFont(bold);
            // The range is checked again when chosen, since the text may have changed while the
            // menu was open.
            connect(a, &QAction::triggered, this, [this, start, length, word, suggestion] {
                QTextCursor c(document());
                c.setPosition(start);
                c.setPosition(start + length, QTextCursor::KeepAnchor);
                if (c.selectedText() == word) c.insertText(suggestion);  // still that word
            });
            menu->insertAction(first, a);
        }
        if (suggestions.isEmpty()) {
            QAction* none = new QAction(QStringLiteral("(no suggestions)"), menu);
            none->setEnabled(false);
            menu->insertAction(first, none);
        }
        QAction* add = new QAction(QStringLiteral("Add to Dictionary"), menu);
        // Shown but disabled when the checker cannot add words.
        add->setEnabled(checker_->canAddWords());
        connect(add, &QAction::triggered, this, [this, word] { checker_->addWord(word); });
        menu->insertAction(first, add);
        // Separates the spelling entries from the standard ones.
        menu->insertSeparator(first);
        break;
    }
    return menu;
}

void RichTextEditor::addToolButton(QToolButton* button) {
    auto* s = new QWidget(toolBar_);
    s->setFixedWidth(2);
    toolBar_->addWidget(s);
    button->setParent(toolBar_);
    button->setAutoRaise(true);
    toolBar_->addWidget(button);
}

void RichTextEditor::mergeCharFormat(const QTextCharFormat& format) {
    edit_->mergeCurrentCharFormat(format);
    // Focus goes back to the text after a toolbar control took it.
    edit_->setFocus();
    updateFormatControls();
}

void RichTextEditor::updateFormatControls() {
    // Setting the boxes and check states below can emit signals that call back here; the flag
    // stops that loop.
    if (updatingControls_) return;
    updatingControls_ = true;
    const QTextCharFormat f = edit_->currentCharFormat();
    const QFont font = f.font();
    const QStringList families = f.fontFamilies().toStringList();
    // A format with no family or size of its own shows the document's default font.
    const QString family = families.isEmpty() ? document()->defaultFont().family() : families.first();
    fontName_->setCurrentFont(QFont(family));
    const double size = f.fontPointSize() > 0 ? f.fontPointSize() : document()->defaultFont().pointSizeF();
    fontSize_->setEditText(QString::number(size));
    bold_->setChecked(f.fontWeight() > QFont::Normal);
    italic_->setChecked(f.fontItalic());
    underline_->setChecked(f.fontUnderline());
    const Qt::Alignment a = edit_->alignment() & Qt::AlignHorizontal_Mask;
    alignJustify_->setChecked(a & Qt::AlignJustify);
    alignCenter_->setChecked(a & Qt::AlignHCenter);
    alignRight_->setChecked((a & Qt::AlignRight) && !(a & Qt::AlignJustify));
    // Left is checked only when none of the other three alignment bits is set.
    alignLeft_->setChecked(!(a & (Qt::AlignRight | Qt::AlignHCenter | Qt::AlignJustify)));
    updatingControls_ = false;
}

richtext::RtfReadResult RichTextEditor::loadRtf(QByteArrayView rtf) {
    // A highlighter re-runs over every block the reader adds; attach it again after.
    if (highlighter_) highlighter_->setDocument(nullptr);
    QTextDocument* doc = document();
    doc->clear();
    richtext::RtfReadResult result;
    // Empty input leaves the document empty and returns a default result.
    if (!rtf.isEmpty()) result = richtext::readRtf(rtf, *doc);
    // The loaded text cannot be undone and counts as unmodified.
    doc->clearUndoRedoStacks();
    doc->setModified(false);
    // Resolution, margins and page size are set again on the freshly filled document.
    edit_->applyLayout();
    if (highlighter_) highlighter_->setDocument(doc);
    caretToStart();
    updateFormatControls();
    return result;
}

QByteArray RichTextEditor::saveRtf() const { return richtext::writeRtf(*document()); }

void RichTextEditor::clear() {
    edit_->clear();
    // Clearing resets the document, so the page layout is applied again.
    edit_->applyLayout();
}

bool RichTextEditor::isEmpty() const { return document()->isEmpty(); }

void RichTextEditor::applyDefaultFont(const settings::Settings& settings) {
    ui::applyDefaultFont(edit_, settings);
    updateFormatControls();
}

void RichTextEditor::setSettings(settings::Settings* settings, std::filesystem::path iniFile) {
    settings_ = settings;
    iniFile_ = std::move(iniFile);
    // The default-font button works only with settings to store into.
    defaultFont_->setEnabled(settings_ != nullptr);
}

void RichTextEditor::applyPageLayout() { edit_->applyLayout(); }

void RichTextEditor::reformat() {
    // Marking every character dirty makes the layout redo all blocks, e.g. so a new page-break
    // policy takes effect.
    document()->markContentsDirty(0, document()->characterCount());
    edit_->applyLayout();
}

int RichTextEditor::pageCount() const { return edit_->pageCount(); }

void RichTextEditor::setZoom(int percent) {
    // Example: 600 becomes 500. An unchanged zoom returns without a relayout or signal.
    percent = std::clamp(percent, kMinZoom, kMaxZoom);
    if (percent == zoom_) return;
    zoom_ = percent;
    edit_->zoom = percent;
    edit_->applyLayout();
    edit_->ensureCursorVisible();
    emit zoomChanged(zoom_);
}

void RichTextEditor::setWordWrap(bool on) {
    wordWrap_ = on;
    // Word wrap and the page view are opposites.
    edit_->pageView = !on;
    edit_->applyLayout();
    wordWrapButton_->setChecked(on);
    wordWrapButton_->setToolTip(on ? QStringLiteral("Toggle word wrap off")
                                   : QStringLiteral("Toggle word wrap on"));
}

void RichTextEditor::WordWrapButtonClick() { setWordWrap(!wordWrap_); }

void RichTextEditor::insertField(int number) {
    QTextCursor cursor = edit_->textCursor();
    // The cursor moved past the inserted marker is given back to the edit, so the caret follows
    // it.
    richtext::insertFieldMarker(cursor, number);
    edit_->setTextCursor(cursor);
}

void RichTextEditor::setFieldMarkersShown(bool red) { richtext::showFieldMarkers(*document(), red); }

int RichTextEditor::mergeFields(const std::function<std::optional<QString>(int number)>& valueOf) {
    return richtext::mergeFieldValues(*document(), valueOf);
}

void RichTextEditor::setSpellChecker(SpellChecker* checker) {
    checker_ = checker;
    // The old highlighter is deleted first, so at most one highlighter exists.
    delete highlighter_;
    highlighter_ = nullptr;
    const bool usable = checker_ && checker_->hasDictionary();
    spell_->setEnabled(usable);
    spell_->setToolTip(usable ? QStringLiteral("Check the spelling") : SpellChecker::missingDictionaryText());
    if (!usable) return;
    highlighter_ = new SpellHighlighter(document(), checker_);
    // Underlines are redone when the checker's words change, e.g. after Add to Dictionary.
    connect(checker_, &SpellChecker::wordsChanged, highlighter_, &QSyntaxHighlighter::rehighlight);
}

void RichTextEditor::insertPageBreak() {
    QTextCursor cursor = edit_->textCursor();
    // The new paragraph takes the caret's character format so typing continues in the same font.
    const QTextCharFormat chars = cursor.charFormat();
    QTextBlockFormat block = cursor.blockFormat();
    block.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    // Removing the selection and inserting the block form one undo step.
    cursor.beginEditBlock();
    if (cursor.hasSelection()) cursor.removeSelectedText();
    cursor.insertBlock(block, chars);
    cursor.endEditBlock();
    edit_->setTextCursor(cursor);
    // Only the new paragraph starts a page; the one it was split from keeps its own policy.
    reformat();
    edit_->ensureCursorVisible();
}

void RichTextEditor::PageBreakButtonClick() {
    // Nothing is inserted unless the user answers yes.
    if (!ui::questionNo(QStringLiteral("Add a page break here?"), QStringLiteral("Page Break"))) return;
    insertPageBreak();
}

void RichTextEditor::ParagraphSetupButtonClick() {
    // The dialog works on the edit's current paragraph; focus goes back to the text afterwards.
    TParagraphPropDlg dialog(edit_, this);
    dialog.exec();
    edit_->setFocus();
}

void RichTextEditor::DefFontButtonClick() {
    if (!settings_) return;
    // A failure while choosing or storing the default font is shown in an error box.
    try {
        ui::chooseDefaultFont(this, iniFile_, *settings_);
    } catch (const std::exception& e) {
        ui::errorBox(QString::fromLocal8Bit(e.what()));
    }
}

void RichTextEditor::caretToStart() {
    QTextCursor cursor = edit_->textCursor();
    cursor.movePosition(QTextCursor::Start);
    edit_->setTextCursor(cursor);
    edit_->ensureCursorVisible();
}

ZoomControl makeZoomControl(QWidget* parent, const QString& hint, std::function<int()> current,
                            std::function<void(int percent)> choose) {
    ZoomControl zoom;
    zoom.button = new QToolButton(parent);
    zoom.button->setObjectName(QStringLiteral("Zoombutton"));
    zoom.button->setToolTip(hint);
    // Wide enough for "100%" plus room for the arrow.
    zoom.button->setMinimumWidth(zoom.button->fontMetrics().horizontalAdvance(QStringLiteral("100%")) + 16);
    zoom.menu = new QMenu(parent);
    zoom.menu->setObjectName(QStringLiteral("ZoomMenu"));
    // The action group keeps at most one zoom item checked.
    auto* group = new QActionGroup(zoom.menu);
    for (int percent : {70, 80, 100}) {
        QAction* item = zoom.menu->addAction(QString::number(percent) + u'%');
        item->setObjectName(QStringLiteral("Zoom%1").arg(percent));
        item->setCheckable(true);
        item->setData(percent);
        group->addAction(item);
        // Each item passes its own percent to `choose`.
        QObject::connect(item, &QAction::triggered, parent, [choose, percent] { choose(percent); });
    }
    QMenu* menu = zoom.menu;
    QObject::connect(menu, &QMenu::aboutToShow, parent, [menu, current = std::move(current)] {
        const int value = current();
        // The check marks are read from `current` each time the menu opens, so a zoom set
        // elsewhere (Ctrl and the wheel) shows; a zoom other than 70, 80 or 100 leaves nothing
        // checked.
        for (QAction* a : menu->actions()) a->setChecked(a->data().toInt() == value);
    });
    QToolButton* button = zoom.button;
    QObject::connect(button, &QToolButton::clicked, parent, [button, menu] {
        // The menu opens below the button's bottom-left corner.
        menu->popup(button->mapToGlobal(button->rect().bottomLeft()));
    });
    return zoom;
}

}  // namespace pellora::compose
