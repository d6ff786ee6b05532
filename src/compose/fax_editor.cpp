/*
 * Builds the fax editor, a QStackedWidget of three pages (recipient fields, document, cover sheet)
 * switched by an exclusive group of toggle buttons whose ids equal the page indices. A single zoom
 * control acts on the document editor while Document is checked, and on the cover editor
 * otherwise. Loading a template replaces the cover page and fills its merge fields at once from
 * the recipient fields and the current date and time; the phone book button fills name and number.
 * Both rich-text editors share one spell checker, which the destructor detaches. Placement is
 * restored in FormCreate and saved in done; the first show opens on the recipient page.
 */
#include "compose/fax_editor.h"

#include "compose/insert_file.h"

#include <QButtonGroup>
#include <QDate>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTime>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "compose/cover_browse.h"
#include "compose/rich_text_editor.h"
#include "compose/spell_check_dialog.h"
#include "compose/spell_checker.h"
#include "richtext/merge_fields.h"
#include "settings/settings.h"
#include "ui/default_font.h"
#include "ui/help_window.h"
#include "ui/window_placement.h"
#include "ui/windows.h"

namespace pellora::compose {

namespace {

constexpr int kFaxEditorHelpTopic = 1015;
const char* const kPlacementName = "TFaxEditor";
enum Page { RecipientPage = 0, DocumentPage = 1, CoverPage = 2 };

}  // namespace

TFaxEditor::TFaxEditor(store::FaxStore& store, settings::Settings& settings,
                       std::filesystem::path programFolder, QWidget* parent)
    : QDialog(parent), store_(store), settings_(settings), folder_(std::move(programFolder)) {
    FormCreate();
}

TFaxEditor::~TFaxEditor() {
    // The editors outlive the checker by a moment (children go with QDialog's destructor).
    WPDoc->setSpellChecker(nullptr);
    WPCover->setSpellChecker(nullptr);
}

void TFaxEditor::FormCreate() {
    setWindowTitle(QStringLiteral("Fax Editor"));
    setObjectName(QStringLiteral("TFaxEditor"));
    setSizeGripEnabled(true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    // The checker must exist before the editor loop below hands its pointer to both pages.
    checker_ = std::make_unique<SpellChecker>(folder_);
    const std::filesystem::path ini = folder_ / settings::kSettingsFileName;

    auto* outer = new QVBoxLayout(this);
    Notebook = new QStackedWidget(this);
    Notebook->setObjectName(QStringLiteral("Notebook"));
    outer->addWidget(Notebook, 1);

    // Page "Recipient".
    auto* recipientPage = new QWidget(Notebook);
    recipientPage->setObjectName(QStringLiteral("Recipient"));
    auto* recipientLayout = new QVBoxLayout(recipientPage);
    auto* form = new QFormLayout;
    // Each line edit gets a length cap and this dialog as its event filter, so that eventFilter
    // can turn Enter into a move to the next field.
    auto lineEdit = [&](const char* name, int length) {
        auto* e = new QLineEdit(recipientPage);
        e->setObjectName(QString::fromLatin1(name));
        e->setMaxLength(length);
        e->installEventFilter(this);
        return e;
    };
    Recipient = lineEdit("Recipient", kRecipientLength);
    FaxNumber = lineEdit("FaxNumber", kFaxNumberLength);
    Subject = lineEdit("Subject", kSubjectLength);
    // Each field as wide as what it holds.
    for (auto [edit, length] : {std::pair{Recipient, kRecipientLength}, std::pair{FaxNumber, kFaxNumberLength},
                                std::pair{Subject, kSubjectLength}}) {
        // Width is average character width times (length + 3), fixed by equal minimum and maximum.
        // Example: a 20-character field with a 7-pixel average is 161 pixels wide.
        const int width = edit->fontMetrics().averageCharWidth() * (length + 3);
        edit->setMinimumWidth(width);
        edit->setMaximumWidth(width);
    }
    auto* recipientRow = new QHBoxLayout;
    recipientRow->addWidget(Recipient);
    AddressButton = new QPushButton(QStringLiteral("&Phonebook"), recipientPage);
    AddressButton->setObjectName(QStringLiteral("AddressButton"));
    // Kept from becoming the default button, so OKButton stays the default.
    AddressButton->setAutoDefault(false);
    AddressButton->setToolTip(QStringLiteral("Pick the recipient from the phone book"));
    recipientRow->addWidget(AddressButton);
    recipientRow->addStretch(1);
    auto label = [&](const char* text, QWidget* buddy) {
        auto* l = new QLabel(QString::fromLatin1(text), recipientPage);
        l->setBuddy(buddy);
        return l;
    };
    form->addRow(label("Recipient &name:", Recipient), recipientRow);
    form->addRow(label("Fax n&umber:", FaxNumber), FaxNumber);
    form->addRow(label("&Subject:", Subject), Subject);
    recipientLayout->addLayout(form);
    recipientLayout->addStretch(1);
    connect(AddressButton, &QPushButton::clicked, this, &TFaxEditor::AddressButtonClick);

    // The two rich-text pages.
    WPDoc = new RichTextEditor(Notebook);
    WPDoc->setObjectName(QStringLiteral("WPDoc"));
    WPCover = new RichTextEditor(Notebook);
    WPCover->setObjectName(QStringLiteral("WPCover"));
    // Both editors build the same toolbar, so each button is renamed per page to keep object names
    // distinct within the dialog.
    struct Names {
        RichTextEditor* editor;
        const char* pageBreak;
        const char* paragraph;
        const char* wordWrap;
        const char* defFont;
    };
    for (const Names& n : {Names{WPDoc, "DocPageBreakButton", "ParagraphSetupButton",
                                 "DocWordWrapButton", "DocDefFontbutton"},
                           Names{WPCover, "CoverDocPageBreakButton", "CoverParagraphSetupbutton",
                                 "CoverDocWordWrapButton", "CoverDefFontbutton"}}) {
        n.editor->pageBreakButton()->setObjectName(QString::fromLatin1(n.pageBreak));
        n.editor->paragraphButton()->setObjectName(QString::fromLatin1(n.paragraph));
        n.editor->wordWrapButton()->setObjectName(QString::fromLatin1(n.wordWrap));
        n.editor->defaultFontButton()->setObjectName(QString::fromLatin1(n.defFont));
        // Both pages share settings_, the settings file path and the one spell checker.
        n.editor->setSettings(&settings_, ini);
        n.editor->setSpellChecker(checker_.get());
        connect(n.editor, &RichTextEditor::zoomChanged, this, [this] { updateZoomButton(); });
    }
    // Template loading exists only on the cover page's toolbar.
    LoadCoverButton = new QToolButton(this);
    LoadCoverButton->setObjectName(QStringLiteral("LoadCoverButton"));
    LoadCoverButton->setText(QStringLiteral("Load Template"));
    LoadCoverButton->setToolTip(QStringLiteral("Load Template"));
    WPCover->addToolButton(LoadCoverButton);
    connect(LoadCoverButton, &QToolButton::clicked, this, &TFaxEditor::LoadCoverButtonClick);
    // File insertion is attached to the document page only.
    InsertFile = new TInsertFile(WPDoc, this);
    connect(WPDoc, &RichTextEditor::StartSpellCheck, this, &TFaxEditor::WPDocStartSpellCheck);
    connect(WPCover, &RichTextEditor::StartSpellCheck, this, &TFaxEditor::WPCoverStartSpellCheck);
    // Both toolbars the same height, so switching pages does not move the text.
    WPDoc->toolBar()->setMinimumHeight(WPCover->toolBar()->sizeHint().height());

    // Insertion indices equal the Page values used as button ids in pageGroup_, which showPage
    // relies on to pair a page with its button.
    Notebook->insertWidget(RecipientPage, recipientPage);
    Notebook->insertWidget(DocumentPage, WPDoc);
    Notebook->insertWidget(CoverPage, WPCover);

    // The bottom row: page buttons, zoom, help, Accept, Cancel.
    auto* bottom = new QHBoxLayout;
    pageGroup_ = new QButtonGroup(this);
    pageGroup_->setExclusive(true);
    auto pageButton = [&](const char* name, const char* text, int page) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(QString::fromLatin1(text));
        b->setCheckable(true);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        pageGroup_->addButton(b, page);
        bottom->addWidget(b);
        return b;
    };
    RecipientButton = pageButton("RecipientButton", "&Recipient Info", RecipientPage);
    DocumentButton = pageButton("DocumentButton", "&Fax Document", DocumentPage);
    CoverButton = pageButton("CoverButton", "&Cover Sheet", CoverPage);
    connect(RecipientButton, &QToolButton::clicked, this, &TFaxEditor::RecipientButtonClick);
    connect(DocumentButton, &QToolButton::clicked, this, &TFaxEditor::DocumentButtonClick);
    connect(CoverButton, &QToolButton::clicked, this, &TFaxEditor::CoverButtonClick);
    bottom->addSpacing(12);
    // The getter and setter choose the editor by the same test as updateZoomButton and SetZoom, so
    // the control and its label always agree.
    const ZoomControl zoom = makeZoomControl(
        this, QStringLiteral("Set the view percentage for the current editor"),
        [this] { return (DocumentButton->isChecked() ? WPDoc : WPCover)->zoom(); },
        [this](int percent) { SetZoom(percent); });
    Zoombutton = zoom.button;
    ZoomMenu = zoom.menu;
    bottom->addWidget(Zoombutton);
    bottom->addStretch(1);
    Helpbutton = new QPushButton(QStringLiteral("&Help"), this);
    Helpbutton->setObjectName(QStringLiteral("Helpbutton"));
    Helpbutton->setAutoDefault(false);
    OKButton = new QPushButton(QStringLiteral("&Accept"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    // OKButton is the default, but Enter in the three recipient fields is consumed by eventFilter
    // and never reaches it.
    OKButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Cance&l"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setAutoDefault(false);
    bottom->addWidget(Helpbutton);
    bottom->addWidget(OKButton);
    bottom->addWidget(CancelButton);
    outer->addLayout(bottom);
    connect(Helpbutton, &QPushButton::clicked, this, &TFaxEditor::HelpbuttonClick);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // Also hides the zoom button, since the recipient page has nothing to zoom.
    showPage(RecipientPage);
    // Wide enough at first for the cover toolbar with "Load Template", nothing folded away.
    resize(std::max(780, WPCover->toolBar()->sizeHint().width() + 2 * outer->contentsMargins().left() + 8), 640);
    // A saved placement restored next overrides this starting size.
    setMinimumSize(520, 380);
    ui::restoreWindowPlacement(this, QString::fromLatin1(kPlacementName), ini, false);
}

// Applies the stored default font to both pages, cover first.
void TFaxEditor::applyDefaultFont() {
    WPCover->applyDefaultFont(settings_);
    WPDoc->applyDefaultFont(settings_);
}

int TFaxEditor::currentPage() const { return Notebook->currentIndex(); }

// Checking the button here keeps the group in step when a page is chosen in code, as FormActivate
// does, and not only by a click.
void TFaxEditor::showPage(int page) {
    Notebook->setCurrentIndex(page);
    if (QAbstractButton* b = pageGroup_->button(page)) b->setChecked(true);
    Zoombutton->setVisible(page != RecipientPage);
    updateZoomButton();
}

// On the recipient page the cover editor's zoom is shown, though the button is hidden there.
void TFaxEditor::updateZoomButton() {
    const RichTextEditor* editor = DocumentButton->isChecked() ? WPDoc : WPCover;
    Zoombutton->setText(QString::number(editor->zoom()) + u'%');
}

void TFaxEditor::RecipientButtonClick() { showPage(RecipientPage); }

void TFaxEditor::DocumentButtonClick() {
    showPage(DocumentPage);
    WPDoc->setFocus();
}

void TFaxEditor::CoverButtonClick() {
    showPage(CoverPage);
    WPCover->setFocus();
}

// Acts as a real click on the zoom button.
void TFaxEditor::ZoombuttonClick() { Zoombutton->click(); }

// Sets the zoom of the page that updateZoomButton reports, then refreshes the label.
void TFaxEditor::SetZoom(int percent) {
    (DocumentButton->isChecked() ? WPDoc : WPCover)->setZoom(percent);
    updateZoomButton();
}

// Numbers 1 to 5 give recipient, fax number, subject, short-format date and long-format time in
// the system locale; any other number gives nothing. The value is cut to kMaxMergeValueLength,
// kept in mergeBuffer_, and returned.
std::optional<QString> TFaxEditor::WPCoverGetTextToInsert(int number) {
    QString value;
    switch (number) {
        case 1: value = Recipient->text(); break;
        case 2: value = FaxNumber->text(); break;
        case 3: value = Subject->text(); break;
        case 4: value = QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat); break;
        case 5: value = QLocale::system().toString(QTime::currentTime(), QLocale::LongFormat); break;
        default: return std::nullopt;
    }
    mergeBuffer_ = value.left(richtext::kMaxMergeValueLength);
    return mergeBuffer_;
}

// Used only when no pickTemplate_ hook is set.
std::optional<QByteArray> TFaxEditor::defaultTemplatePicker(QWidget* parent) {
    return pickCoverTemplate(store_, settings_, parent);
}

// Used only when no pickPhoneEntry_ hook is set.
std::optional<PhoneBookEntry> TFaxEditor::defaultPhoneBookPicker(QWidget* parent) {
    return pickPhoneBookEntry(store_, parent);
}

void TFaxEditor::LoadCoverButtonClick() {
    const std::optional<QByteArray> cover =
        pickTemplate_ ? pickTemplate_(this) : defaultTemplatePicker(this);
    // A cancelled pick leaves the cover page untouched; any returned value, even an empty one,
    // clears it.
    if (!cover) return;
    // The cover page is replaced without a question; the values are those of this moment.
    WPCover->clear();
    WPCover->loadRtf(*cover);
    WPCover->mergeFields([this](int number) { return WPCoverGetTextToInsert(number); });
    // Markers are hidden only after the merge has filled the fields.
    WPCover->setFieldMarkersShown(false);
    WPCover->reformat();
}

void TFaxEditor::AddressButtonClick() {
    const std::optional<PhoneBookEntry> entry =
        pickPhoneEntry_ ? pickPhoneEntry_(this) : defaultPhoneBookPicker(this);
    // A cancelled pick leaves name and number unchanged.
    if (!entry) return;
    Recipient->setText(entry->name);
    FaxNumber->setText(entry->number);
}

void TFaxEditor::HelpbuttonClick() {
    ui::showHelpTopic(ui::helpFileLocation(folder_), kFaxEditorHelpTopic);
}

void TFaxEditor::runSpellCheck(RichTextEditor* editor) {
    // Without a dictionary the request is silently ignored.
    if (!checker_ || !checker_->hasDictionary()) return;
    TSpellCheckDialog dialog(editor, *checker_, this);
    dialog.exec();
}

void TFaxEditor::WPCoverStartSpellCheck() { runSpellCheck(WPCover); }
void TFaxEditor::WPDocStartSpellCheck() { runSpellCheck(WPDoc); }

void TFaxEditor::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Page layout is reapplied on every show, unlike FormActivate.
    FormShow();
    // Only the first activation: coming back from one of its own dialogs must not switch pages.
    if (!activated_) {
        activated_ = true;
        FormActivate();
    }
}

void TFaxEditor::FormShow() {
    WPCover->applyPageLayout();
    WPDoc->applyPageLayout();
}

// Opens on the recipient page with the caret at the start of both rich-text pages and focus on the
// recipient name.
void TFaxEditor::FormActivate() {
    showPage(RecipientPage);
    WPCover->reformat();
    WPDoc->reformat();
    WPCover->caretToStart();
    WPDoc->caretToStart();
    Recipient->setFocus();
}

bool TFaxEditor::eventFilter(QObject* watched, QEvent* event) {
    // Only the three recipient line edits are handled; every other event goes to the base filter.
    if (event->type() == QEvent::KeyPress &&
        (watched == Recipient || watched == FaxNumber || watched == Subject)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Enter is consumed after moving focus, so it never triggers the default Accept
            // button.
            focusNextChild();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Placement is saved on Accept and on Cancel alike before the dialog closes.
void TFaxEditor::done(int result) {
    try {
        ui::saveWindowPlacement(this, QString::fromLatin1(kPlacementName),
                                folder_ / settings::kSettingsFileName);
    } catch (const std::exception&) {
        // A settings file that cannot be written costs the remembered place, not the fax.
    }
    QDialog::done(result);
}

}  // namespace pellora::compose
