// The phone book: names with fax numbers in PLXPB.DBF, listed by name regardless of case.
// TPhoneBook is the browser (New, Edit, Delete), run to manage the entries from the main
// window or to pick one for a fax from the fax editor; TPhoneBookEditor edits one entry.
#pragma once

#include <QDialog>
#include <QString>
#include <filesystem>
#include <optional>

#include "compose/browse_mode.h"

class QLineEdit;
class QPushButton;
class QTableView;

namespace pellora::store {
class FaxStore;
class Table;
}  // namespace pellora::store

namespace pellora::ui {
class TableModel;
}

namespace pellora::compose {

// Help topics of the two windows.
inline constexpr int kPhoneBookHelpTopic = 1019;
inline constexpr int kPhoneBookEditorHelpTopic = 1020;

// One entry: NAME is 35 characters, PHONE 25 of free text.
inline constexpr int kPhoneNameLength = 35;
inline constexpr int kPhoneNumberLength = 25;

class TPhoneBookEditor : public QDialog {
    Q_OBJECT
public:
    explicit TPhoneBookEditor(const std::filesystem::path& programFolder,
                              QWidget* parent = nullptr);

    QLineEdit* Name = nullptr;
    QLineEdit* Number = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* Cancelbutton = nullptr;
    QPushButton* Helpbutton = nullptr;

public slots:
    void HelpbuttonClick();

private:
    std::filesystem::path folder_;
};

class TPhoneBook : public QDialog {
    Q_OBJECT
public:
    // `table` is the phone book table, already opened by the caller (FaxStore::OpenPhoneDBF);
    // the caller closes it after the browser is gone. Accept gives QDialog::Accepted, Close
    // and Cancel give Rejected.
    TPhoneBook(store::Table& table, BrowseMode mode, const std::filesystem::path& programFolder,
               QWidget* parent = nullptr);
    ~TPhoneBook() override;

    BrowseMode mode() const { return mode_; }

    // The entry chosen with Accept (pick mode); empty until then.
    const QString& PickedName() const { return pickedName_; }
    const QString& PickedNumber() const { return pickedNumber_; }

    QTableView* PhoneGrid = nullptr;
    QPushButton* Addbutton = nullptr;
    QPushButton* Modifybutton = nullptr;
    QPushButton* Deletebutton = nullptr;
    QPushButton* Helpbutton = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* Cancelbutton = nullptr;
    QPushButton* Closebutton = nullptr;

public slots:
    void AddbuttonClick();
    void ModifyButtonClick();
    void DeleteButtonClick();
    void AcceptbuttonClick();
    void HelpbuttonClick();

protected:
    bool event(QEvent* event) override;

private:
    void updateButtons();
    bool listEmpty();
    void refresh();
    void store(const TPhoneBookEditor& editor, bool append);

    store::Table& table_;
    BrowseMode mode_;
    std::filesystem::path folder_;
    ui::TableModel* model_ = nullptr;
    QString pickedName_;
    QString pickedNumber_;
};

struct PhoneBookEntry {
    QString name;
    QString number;
};

// The phone book as the main window and the fax editor run it: open the table through the
// store (nothing is shown when it cannot be opened or created), show the browser modally,
// centred, and close the table afterwards.
void managePhoneBook(store::FaxStore& store, QWidget* parent = nullptr);
// The entry chosen with Accept; nothing when the user cancelled or the table is unusable.
std::optional<PhoneBookEntry> pickPhoneBookEntry(store::FaxStore& store,
                                                 QWidget* parent = nullptr);

}  // namespace pellora::compose
