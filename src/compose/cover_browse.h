// Cover-sheet templates: rich-text pages in PLXCOV.DBF (DESCRIPT, COVER), listed by
// description. TCoverBrowse lists them with New, Edit, Clone and Delete, to manage them from
// the main window or to pick one from the fax editor; each template is edited in a
// TCoverEditor (cover_editor.h).
#pragma once

#include <QByteArray>
#include <QDialog>
#include <filesystem>
#include <optional>

#include "compose/browse_mode.h"
#include "settings/settings.h"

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

class TCoverEditor;

inline constexpr int kCoverBrowseHelpTopic = 1017;
// DESCRIPT holds 35 characters; a longer description is cut when stored.
inline constexpr int kCoverDescriptionLength = 35;

class TCoverBrowse : public QDialog {
    Q_OBJECT
public:
    // `table` is the cover sheet table, already opened by the caller (FaxStore::OpenCoverDBF);
    // the caller closes it after the browser is gone. `settings` gives a new template its
    // default font; the default-font button of the template editor may change it. In pick
    // mode Accept gives QDialog::Accepted and the table's current record is the chosen
    // template (none when the list is empty); Close and Cancel give Rejected.
    TCoverBrowse(store::Table& table, BrowseMode mode, const std::filesystem::path& programFolder,
                 settings::Settings& settings, QWidget* parent = nullptr);
    ~TCoverBrowse() override;

    BrowseMode mode() const { return mode_; }

    // After Accept in pick mode: whether a template is current, and its page (COVER, RTF).
    bool hasPickedTemplate() const;
    QByteArray pickedCover() const;

    QTableView* CoverGrid = nullptr;
    QPushButton* NewButton = nullptr;
    QPushButton* ModifyButton = nullptr;
    QPushButton* CloneButton = nullptr;
    QPushButton* DeleteButton = nullptr;
    QPushButton* HelpButton = nullptr;
    QPushButton* Acceptbutton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* CloseButton = nullptr;

public slots:
    void NewButtonClick();
    void ModifyButtonClick();
    void CloneButtonClick();
    void DeleteButtonClick();
    void HelpButtonClick();

private:
    bool listEmpty();
    void refresh();
    void store(const TCoverEditor& editor, bool append);

    store::Table& table_;
    BrowseMode mode_;
    std::filesystem::path folder_;
    settings::Settings& settings_;
    ui::TableModel* model_ = nullptr;
    bool cloneRequest_ = false;
};

// The browser as the main window and the fax editor run it: open the table through the store
// (nothing is shown when it cannot be opened or created), show the browser modally, centred,
// and close the table afterwards.
void manageCoverSheets(store::FaxStore& store, settings::Settings& settings,
                       QWidget* parent = nullptr);
// The chosen template's page as RTF (empty when Accept was pressed on an empty list); nothing
// when the user cancelled or the table is unusable.
std::optional<QByteArray> pickCoverTemplate(store::FaxStore& store, settings::Settings& settings,
                                            QWidget* parent = nullptr);

}  // namespace pellora::compose
