// TFaxEditor, "Fax Editor": the modal window in which the user writes one outgoing fax - the
// recipient, fax number and subject, a cover sheet and the document - on three pages switched
// by the buttons at the bottom. It stores nothing: the caller fills the published fields,
// shows it with exec() and, on Accepted, reads them back into the outgoing table.
//
// The cover sheet can be filled from a template, whose merge fields take this fax's values at
// the moment of loading; the recipient can be picked from the phone book. Both pickers are
// replaceable hooks (tests, or another table source); by default they open the template and
// phone book browsers in pick mode over the store's tables.
#pragma once

#include <QDialog>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "compose/phone_book.h"

class QButtonGroup;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QToolButton;
class QPushButton;

namespace pellora::settings {
struct Settings;
}
namespace pellora::store {
class FaxStore;
}

namespace pellora::compose {

class RichTextEditor;
class TInsertFile;
class SpellChecker;

// Longest texts of the three recipient fields (the table's field widths).
inline constexpr int kRecipientLength = 35;
inline constexpr int kFaxNumberLength = 25;
inline constexpr int kSubjectLength = 50;

class TFaxEditor : public QDialog {
    Q_OBJECT
public:
    // `store` opens the cover sheet and phone book tables for the pickers; `settings` is the
    // settings record (default font, placement) kept in programFolder/PLX.INI; the program
    // folder also holds the user dictionary plxu.dct and the help file.
    TFaxEditor(store::FaxStore& store, settings::Settings& settings,
               std::filesystem::path programFolder, QWidget* parent = nullptr);
    ~TFaxEditor() override;

    // The published fields, filled by the caller before exec() and read after Accepted.
    QLineEdit* Recipient = nullptr;  // RECIPIENT
    QLineEdit* FaxNumber = nullptr;  // PHONE
    QLineEdit* Subject = nullptr;    // SUBJECT
    RichTextEditor* WPCover = nullptr;  // RTFCOVER
    RichTextEditor* WPDoc = nullptr;    // RTFDOC
    // "Insert File..." on the document's toolbar: pages of a PDF, TIFF or picture as pictures.
    TInsertFile* InsertFile = nullptr;

    // Gives both editors the default font of the settings record (a new fax).
    void applyDefaultFont();

    // Pickers. A template picker returns the chosen template's COVER memo (empty when the
    // cover-sheet table is empty), or nothing when the user cancelled or the table could not
    // be opened. A phone book picker returns the chosen entry, or nothing.
    using TemplatePicker = std::function<std::optional<QByteArray>(QWidget* parent)>;
    using PhoneBookPicker = std::function<std::optional<PhoneBookEntry>(QWidget* parent)>;
    void setTemplatePicker(TemplatePicker picker) { pickTemplate_ = std::move(picker); }
    void setPhoneBookPicker(PhoneBookPicker picker) { pickPhoneEntry_ = std::move(picker); }

    // The value a template field takes (1 recipient, 2 fax number, 3 subject, 4 date, 5 time;
    // at most 100 characters); nothing for any other number.
    std::optional<QString> WPCoverGetTextToInsert(int number);

    // The page shown: 0 "Recipient", 1 "Fax Document", 2 "Cover Sheet".
    int currentPage() const;

    // The spell checker both editors share (it may have no dictionary).
    SpellChecker* spellChecker() const { return checker_.get(); }

public slots:
    void RecipientButtonClick();
    void DocumentButtonClick();
    void CoverButtonClick();
    void AddressButtonClick();
    void LoadCoverButtonClick();
    void ZoombuttonClick();
    void SetZoom(int percent);
    void HelpbuttonClick();
    void WPCoverStartSpellCheck();
    void WPDocStartSpellCheck();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormActivate();
    void showPage(int page);
    void updateZoomButton();
    void runSpellCheck(RichTextEditor* editor);
    std::optional<QByteArray> defaultTemplatePicker(QWidget* parent);
    std::optional<PhoneBookEntry> defaultPhoneBookPicker(QWidget* parent);

    store::FaxStore& store_;
    settings::Settings& settings_;
    std::filesystem::path folder_;
    std::unique_ptr<SpellChecker> checker_;
    QStackedWidget* Notebook = nullptr;
    QButtonGroup* pageGroup_ = nullptr;
    QToolButton* RecipientButton = nullptr;
    QToolButton* DocumentButton = nullptr;
    QToolButton* CoverButton = nullptr;
    QPushButton* AddressButton = nullptr;
    QToolButton* LoadCoverButton = nullptr;
    QToolButton* Zoombutton = nullptr;
    QMenu* ZoomMenu = nullptr;
    QPushButton* Helpbutton = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QString mergeBuffer_;  // the last value handed to a template field
    TemplatePicker pickTemplate_;
    PhoneBookPicker pickPhoneEntry_;
    bool activated_ = false;
};

}  // namespace pellora::compose
