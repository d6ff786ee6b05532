// The main window's commands on the current record of the visible list: New, Clone, Edit
// (an outgoing fax in the fax editor, a received fax's note in TEditReceiveNotes) and Delete,
// with the operations that move rich text between a memo and an editor and the text that says
// when a fax was sent or received. The main window creates one and connects its buttons and
// menu items to these slots; the commands reach the window only through `ListHooks`.
#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>

#include "settings/settings.h"

namespace pellora::store {
class FaxStore;
class Table;
}  // namespace pellora::store

namespace pellora::compose {
class RichTextEditor;
class TFaxEditor;
}  // namespace pellora::compose

namespace pellora::app {

class RecordCommands : public QObject {
    Q_OBJECT
public:
    // What the commands need of the window that shows the two lists.
    struct ListHooks {
        std::function<bool()> outgoingShown;           // the outgoing list is the visible one
        std::function<void(bool)> setFollowing;        // grids stop/resume reading the tables
        std::function<void()> faxTableCloseAndOpen;    // outgoing list in index order again
        std::function<void()> reload;                  // both grids read their tables again
        std::function<void()> setButtons;              // the window's command states
        std::function<void()> pump;                    // let pending window messages run
    };

    // `store` holds the open outgoing and received tables; received fax files are in the
    // program folder's "receive" folder. `settings` gives a new fax its default font.
    RecordCommands(store::FaxStore& store, settings::Settings& settings,
                   std::filesystem::path programFolder, ListHooks hooks,
                   QObject* parent = nullptr);

    // Set by Clone, consumed and cleared by New.
    bool cloneRequest() const { return cloneRequest_; }

    // Memo of the current record <-> editor. Loading clears the editor first; a memo that
    // cannot be read leaves it empty (false). Saving posts the record's pending change.
    bool LoadRichText(compose::RichTextEditor& editor, store::Table& table, const char* field);
    void SaveRichText(const compose::RichTextEditor& editor, store::Table& table,
                      const char* field);

    // When the current fax was sent (sent = true, outgoing list) or received: "not sent" for
    // an outgoing fax not sent yet, otherwise date " at " time in the locale's short formats.
    QString GetDatetimeAsString(bool sent);

    // A new outgoing fax that starts from outside the lists (a document printed to the fax
    // queue): `prepare` fills the new editor and returns false when there is nothing to edit
    // (the editor is then not shown). A record that could not be written is not Posted.
    enum class NewFaxResult { Posted, Cancelled, NotShown, NotStored };
    NewFaxResult NewFaxWith(const std::function<bool(compose::TFaxEditor&)>& prepare);

public slots:
    void NewButtonClick();
    void CloneButtonClick();
    void EditButtonClick();
    void EditSentFax();
    void EditReceivedFax();
    void DeleteButtonClick();

private:
    void deleteReceivedFax();
    void deleteOutgoingFax();
    // Stores the editor's fax in a new record (append) or the current one; false when the
    // record could not be written (the user has been told).
    bool storeFax(const compose::TFaxEditor& editor, bool append);

    store::FaxStore& store_;
    settings::Settings& settings_;
    std::filesystem::path folder_;
    ListHooks hooks_;
    bool cloneRequest_ = false;
};

// Whether a FAXFILE value names a file inside the receive folder: a plain file name, never a
// path, "." or "..", so that deleting a record can never remove anything else.
bool isPlainFileName(const QString& name);

}  // namespace pellora::app
