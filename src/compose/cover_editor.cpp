/*
 * Builds the template editor: a description line, a RichTextEditor page with merge-field markers
 * shown, an Insert menu generated from richtext::mergeFields, a three-step zoom menu, and Accept
 * and Cancel. It holds no record itself; the caller fills CoverDescription and WPCover after
 * construction and reads them back after exec. Window placement is restored in the constructor and
 * saved in done on every close. The first showEvent reformats the page and puts the caret at its
 * start, while later shows only reapply the page layout and markers. Spell checking runs through a
 * checker owned here, on the page's StartSpellCheck signal.
 */
#include "compose/cover_editor.h"

#include <QAction>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "compose/rich_text_editor.h"
#include "compose/spell_check_dialog.h"
#include "compose/spell_checker.h"
#include "richtext/merge_fields.h"
#include "ui/help_window.h"
#include "ui/window_placement.h"

namespace pellora::compose {

namespace {
// The zoom menu offers exactly these percentages; a zoom reached some other way leaves none of
// them checked.
constexpr int kZoomSteps[] = {70, 80, 100};
}

TCoverEditor::TCoverEditor(settings::Settings& settings, std::filesystem::path programFolder,
                           QWidget* parent)
    : QDialog(parent), settings_(settings), folder_(std::move(programFolder)) {
    setObjectName(QStringLiteral("CoverEditor"));
    setWindowTitle(QStringLiteral("Cover Sheet Template Editor"));
    setSizeGripEnabled(true);

    CoverDescription = new QLineEdit(this);
    CoverDescription->setObjectName(QStringLiteral("CoverDescription"));
    CoverDescription->setToolTip(QStringLiteral("Enter a description for this cover sheet template here"));
    auto* descriptionRow = new QHBoxLayout;
    auto* descriptionLabel = new QLabel(QStringLiteral("&Description:"), this);
    descriptionLabel->setBuddy(CoverDescription);
    descriptionRow->addWidget(descriptionLabel);
    descriptionRow->addWidget(CoverDescription, 1);

    WPCover = new RichTextEditor(this);
    WPCover->setObjectName(QStringLiteral("WPCover"));
    // The page reads and changes settings_ and saves to the settings file in the program folder.
    WPCover->setSettings(&settings_, settings::settingsFilePath(folder_));
    WPCover->setFieldMarkersShown(true);
    WPCover->wordWrapButton()->setToolTip(QStringLiteral("Toggle word wrap on"));
    // The dialog owns the checker and the page gets only a raw pointer to it.
    checker_ = std::make_unique<SpellChecker>(folder_);
    WPCover->setSpellChecker(checker_.get());
    connect(WPCover, &RichTextEditor::StartSpellCheck, this, &TCoverEditor::WPCoverStartSpellCheck);
    connect(WPCover, &RichTextEditor::zoomChanged, this, [this] { updateZoomButton(); });

    HelpButton = new QPushButton(QStringLiteral("&Help"), this);
    HelpButton->setObjectName(QStringLiteral("HelpButton"));
    connect(HelpButton, &QPushButton::clicked, this, &TCoverEditor::HelpButtonClick);

    InsertButton = new QPushButton(QStringLiteral("&Insert"), this);
    InsertButton->setObjectName(QStringLiteral("InsertButton"));
    InsertButton->setToolTip(
        QStringLiteral("Insert a field from the recipient data, or the current date and time"));
    InsertMenu = new QMenu(this);
    InsertMenu->setObjectName(QStringLiteral("InsertMenu"));
    // Indexed by field.number - 1, so only fields numbered 1 to 5 get an object name; any other
    // number still gets a working menu item.
    static const char* const kItemNames[] = {"mnuRecipient1", "mnuFaxNumber1", "mnuSubject",
                                             "mnuDate", "mnuTime"};
    for (const richtext::MergeField& field : richtext::mergeFields()) {
        QAction* item = InsertMenu->addAction(QString::fromLatin1(field.caption));
        if (field.number >= 1 && field.number <= 5)
            item->setObjectName(QString::fromLatin1(kItemNames[field.number - 1]));
        // The caption is captured by value from the item text, and the handler later finds the
        // field by matching that caption, not by number.
        const QString caption = item->text();
        connect(item, &QAction::triggered, this, [this, caption] { InsertMenuItemClick(caption); });
    }
    connect(InsertButton, &QPushButton::clicked, this, &TCoverEditor::InsertButtonClick);

    Zoombutton = new QToolButton(this);
    Zoombutton->setObjectName(QStringLiteral("Zoombutton"));
    Zoombutton->setToolTip(QStringLiteral("Set the view percentage"));
    // Wide enough for the longest step label, "100%", plus 16 pixels of padding.
    Zoombutton->setMinimumWidth(Zoombutton->fontMetrics().horizontalAdvance(QStringLiteral("100%")) + 16);
    ZoomMenu = new QMenu(this);
    ZoomMenu->setObjectName(QStringLiteral("ZoomMenu"));
    auto* zoomGroup = new QActionGroup(ZoomMenu);
    for (int percent : kZoomSteps) {
        QAction* item = ZoomMenu->addAction(QString::number(percent) + u'%');
        item->setObjectName(QStringLiteral("Zoom%1").arg(percent));
        item->setCheckable(true);
        item->setData(percent);
        zoomGroup->addAction(item);
        connect(item, &QAction::triggered, this, [this, percent] { SetZoom(percent); });
    }
    // Checks are recomputed each time the menu opens, because the page's zoom can also change
    // outside this menu.
    connect(ZoomMenu, &QMenu::aboutToShow, this, [this] {
        for (QAction* a : ZoomMenu->actions()) a->setChecked(a->data().toInt() == WPCover->zoom());
    });
    connect(Zoombutton, &QToolButton::clicked, this, &TCoverEditor::ZoombuttonClick);

    OKbutton = new QPushButton(QStringLiteral("&Accept"), this);
    OKbutton->setObjectName(QStringLiteral("OKbutton"));
    OKbutton->setToolTip(QStringLiteral("Ok - save changes to this template"));
    CancelButton = new QPushButton(QStringLiteral("Cance&l"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setToolTip(QStringLiteral("Cancel - do not save changes to this template"));
    // Enter in the page is a new paragraph, never Accept.
    for (QPushButton* b : {HelpButton, InsertButton, OKbutton, CancelButton}) b->setAutoDefault(false);
    // Enter cannot reach Accept, so closing always takes a click or the mnemonic.
    connect(OKbutton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(HelpButton);
    bottom->addWidget(InsertButton);
    bottom->addWidget(Zoombutton);
    bottom->addStretch();
    bottom->addWidget(OKbutton);
    bottom->addWidget(CancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(descriptionRow);
    layout->addWidget(WPCover, 1);
    layout->addLayout(bottom);

    // Room for the whole width of the page at 100% and the toolbar.
    resize(960, 720);
    // Shows the page's starting zoom before the dialog first appears.
    updateZoomButton();
    // A saved placement, if any, replaces the 960 by 720 size set just above.
    ui::restoreWindowPlacement(this, QString::fromLatin1(kCoverEditorPlacementClass),
                               settings::settingsFilePath(folder_), false);
}

TCoverEditor::~TCoverEditor() = default;

// Page layout is reapplied on every show, including a return from the spell-check dialog.
void TCoverEditor::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    WPCover->applyPageLayout();
    // The caller loads the page after construction: its markers are drawn red from here on.
    WPCover->setFieldMarkersShown(true);
    if (!activated_) {
        // Coming back from one of its own dialogs must not move the caret.
        activated_ = true;
        WPCover->reformat();
        WPCover->caretToStart();
    }
}

// Placement is saved on Accept and on Cancel alike; a write failure is swallowed so the dialog
// still closes with the chosen result.
void TCoverEditor::done(int result) {
    try {
        ui::saveWindowPlacement(this, QString::fromLatin1(kCoverEditorPlacementClass),
                                settings::settingsFilePath(folder_));
    } catch (const std::exception&) {
        // A placement that cannot be written is no reason to keep the window open.
    }
    QDialog::done(result);
}

void TCoverEditor::InsertButtonClick() {
    // Opens the menu just below the button's bottom-left corner.
    InsertMenu->popup(InsertButton->mapToGlobal(InsertButton->rect().bottomLeft()));
}

// Matching is case-insensitive and ignores '&' mnemonics, so "&Subject" and "SUBJECT" name the
// same field. A caption matching no field inserts nothing and leaves focus where it was.
void TCoverEditor::InsertMenuItemClick(const QString& caption) {
    QString key = caption.toUpper();
    key.remove(u'&');
    for (const richtext::MergeField& field : richtext::mergeFields()) {
        if (QString::fromLatin1(field.caption).toUpper() == key) {
            WPCover->insertField(field.number);
            // Showing markers red marks the ones present now; the new one joins them.
            WPCover->setFieldMarkersShown(true);
            WPCover->textEdit()->setFocus();
            return;
        }
    }
}

void TCoverEditor::ZoombuttonClick() {
    ZoomMenu->popup(Zoombutton->mapToGlobal(Zoombutton->rect().bottomLeft()));
}

// The button label is updated here as well, in case setZoom emits no zoomChanged.
void TCoverEditor::SetZoom(int percent) {
    WPCover->setZoom(percent);
    updateZoomButton();
}

void TCoverEditor::updateZoomButton() { Zoombutton->setText(QString::number(WPCover->zoom()) + u'%'); }

void TCoverEditor::HelpButtonClick() {
    ui::showHelpTopic(ui::helpFileLocation(folder_), kCoverEditorHelpTopic);
}

void TCoverEditor::WPCoverStartSpellCheck() {
    // Without a dictionary the request is silently ignored.
    if (!checker_ || !checker_->hasDictionary()) return;
    TSpellCheckDialog dialog(WPCover, *checker_, this);
    dialog.exec();
}

}  // namespace pellora::compose
