// The rich-text editor of the fax editor and the cover-sheet template editor: a QTextEdit that
// shows the fax page (8.5 x 11 in, 0.5 in margins) page by page with visible page ends, and
// its toolbar: font name and size, bold, italic, underline, the four alignments, copy, cut,
// paste, spell check, then page break, paragraph properties, word wrap and default font. The
// window that holds it adds its own buttons to the toolbar and owns the zoom button.
//
// The document's lengths are in 96-dpi units (twips / 15), as the RTF reader and writer expect;
// zoom scales the view only, never the document.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QTextEdit>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>

#include "richtext/rtf_reader.h"

class QComboBox;
class QFontComboBox;
class QMenu;
class QToolBar;
class QToolButton;
class QTextDocument;

namespace pellora::settings {
struct Settings;
}

namespace pellora::compose {

class SpellChecker;
class PageTextEdit;

// The fax page in twips and in the document's 96-dpi units.
inline constexpr int kPageWidthTwips = 12240;
inline constexpr int kPageHeightTwips = 15840;
inline constexpr int kPageMarginTwips = 720;
inline constexpr double kTwipsPerUnit = 15.0;

class RichTextEditor : public QWidget {
    Q_OBJECT
public:
    explicit RichTextEditor(QWidget* parent = nullptr);
    ~RichTextEditor() override;

    QTextEdit* textEdit() const;
    QTextDocument* document() const;
    QToolBar* toolBar() const { return toolBar_; }

    // Rich text in and out. Loading replaces the content; damaged RTF loads what it can.
    richtext::RtfReadResult loadRtf(QByteArrayView rtf);
    QByteArray saveRtf() const;
    void clear();
    bool isEmpty() const;

    // The default font: what typing into an empty editor produces (settings "Default Font").
    void applyDefaultFont(const settings::Settings& settings);
    // Where the default-font button reads and writes the default font. Without it the button is
    // disabled.
    void setSettings(settings::Settings* settings, std::filesystem::path iniFile);

    // The page layout: 12240 x 15840 twips with 720-twip margins on every side.
    void applyPageLayout();
    // Lays the document out again (after loading, merging) and repaints.
    void reformat();
    // Number of fax pages the text takes in the page view.
    int pageCount() const;

    // View percentage (70, 80, 100, or anything between 10 and 500 by Ctrl+wheel).
    int zoom() const { return zoom_; }
    void setZoom(int percent);

    // Word wrap on: lines wrap at the window's width and no page is shown; off (the start):
    // the page view.
    bool wordWrap() const { return wordWrap_; }
    void setWordWrap(bool on);

    // Field markers (cover-sheet merge fields).
    void insertField(int number);
    void setFieldMarkersShown(bool red);
    // Replaces every marker by the value `valueOf` gives for its number (none: the marker
    // stays). Returns the number of markers replaced.
    int mergeFields(const std::function<std::optional<QString>(int number)>& valueOf);

    // Spell checking: live underlining of unknown words and the spell-check button. Null or a
    // checker without a dictionary disables both.
    void setSpellChecker(SpellChecker* checker);
    SpellChecker* spellChecker() const { return checker_; }

    // Inserts at the caret a paragraph that starts a new page, in the caret's character
    // format (no question asked; the page-break button asks first).
    void insertPageBreak();
    // Puts the caret at the start of the text.
    void caretToStart();

    // Toolbar buttons, so the window can name them as it names its own and add to them.
    QFontComboBox* fontNameBox() const { return fontName_; }
    QComboBox* fontSizeBox() const { return fontSize_; }
    QToolButton* boldButton() const { return bold_; }
    QToolButton* italicButton() const { return italic_; }
    QToolButton* underlineButton() const { return underline_; }
    QToolButton* spellCheckButton() const { return spell_; }
    QToolButton* pageBreakButton() const { return pageBreak_; }
    QToolButton* paragraphButton() const { return paragraph_; }
    QToolButton* wordWrapButton() const { return wordWrapButton_; }
    QToolButton* defaultFontButton() const { return defaultFont_; }
    // The context menu for a point of the text view: the usual edit commands, led, on a word
    // the spell checker does not know, by up to five suggestions and "Add to Dictionary".
    // The caller owns the menu.
    QMenu* contextMenuAt(const QPoint& viewportPos);

    // Appends a button to the toolbar after a 2-pixel spacer.
    void addToolButton(QToolButton* button);

signals:
    // The spell-check button was pressed: the window opens the spell-check dialog.
    void StartSpellCheck();
    // The zoom changed (Ctrl+wheel or setZoom).
    void zoomChanged(int percent);

public slots:
    // Asks "Add a page break here?" and inserts one on Yes.
    void PageBreakButtonClick();
    // The paragraph dialog on the current paragraph.
    void ParagraphSetupButtonClick();
    // Inverts word wrap; the button's hint says what the next press does.
    void WordWrapButtonClick();
    // The default-font dialog (changes the stored default, not the text).
    void DefFontButtonClick();

private:
    void buildToolBar();
    void updateFormatControls();
    void mergeCharFormat(const QTextCharFormat& format);

    PageTextEdit* edit_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    QFontComboBox* fontName_ = nullptr;
    QComboBox* fontSize_ = nullptr;
    QToolButton* bold_ = nullptr;
    QToolButton* italic_ = nullptr;
    QToolButton* underline_ = nullptr;
    QToolButton* alignLeft_ = nullptr;
    QToolButton* alignRight_ = nullptr;
    QToolButton* alignJustify_ = nullptr;
    QToolButton* alignCenter_ = nullptr;
    QToolButton* spell_ = nullptr;
    QToolButton* pageBreak_ = nullptr;
    QToolButton* paragraph_ = nullptr;
    QToolButton* wordWrapButton_ = nullptr;
    QToolButton* defaultFont_ = nullptr;
    SpellChecker* checker_ = nullptr;
    class SpellHighlighter* highlighter_ = nullptr;
    settings::Settings* settings_ = nullptr;
    std::filesystem::path iniFile_;
    int zoom_ = 100;
    bool wordWrap_ = false;
    bool updatingControls_ = false;
};

// The zoom button and menu of the editor windows: a button whose caption is the percentage and
// whose menu offers 70%, 80% and 100% (actions "Zoom70"...), checking on opening the one equal
// to `current()` (none for any other value); choosing one calls `choose` with its percentage.
// The button pops the menu up below itself.
struct ZoomControl {
    QToolButton* button = nullptr;
    QMenu* menu = nullptr;
};
ZoomControl makeZoomControl(QWidget* parent, const QString& hint, std::function<int()> current,
                            std::function<void(int percent)> choose);

}  // namespace pellora::compose
