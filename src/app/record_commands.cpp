/*
 * Implements the list commands. Each slot asks hooks_.outgoingShown which list is visible and then
 * works on the current record of store_'s outgoing or received table. It then asks the window,
 * through the hooks, to reload the grids and refresh its buttons. Every change to a record runs
 * between setFollowing(false) and setFollowing(true), with compose::changeRecord around the edit
 * and post. Clone only sets cloneRequest_ and calls NewButtonClick, which reads the flag and
 * clears it. Deleting a received fax also removes its file from the receive folder when the record
 * names a plain file.
 */
#include "app/record_commands.h"

#include <QApplication>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTime>
#include <exception>
#include <memory>
#include <system_error>

#include "app/edit_receive_notes.h"
#include "compose/fax_editor.h"
#include "compose/memo_text.h"
#include "compose/record_list.h"
#include "compose/rich_text_editor.h"
#include "store/fax_store.h"
#include "store/table.h"
#include "ui/windows.h"

namespace pellora::app {

namespace fs = std::filesystem;
using compose::fieldText;
using compose::setFieldText;

// Empty, "." and ".." are refused first; after that, any forward slash, backslash or NUL character
// fails the name. So "FAX0001.PLF" passes, while "../x" and "a\b" do not.
bool isPlainFileName(const QString& name) {
    if (name.isEmpty() || name == u'.' || name == QStringLiteral("..")) return false;
    return !name.contains(u'/') && !name.contains(u'\\') && !name.contains(QChar(0));
}

RecordCommands::RecordCommands(store::FaxStore& store, settings::Settings& settings,
                               fs::path programFolder, ListHooks hooks, QObject* parent)
    : QObject(parent),
      store_(store),
      settings_(settings),
      folder_(std::move(programFolder)),
      hooks_(std::move(hooks)) {
    // Fills every hook left empty with a default, so the methods below call hooks without checking
    // them. outgoingShown defaults to true, which means the outgoing list. faxTableCloseAndOpen
    // defaults to the store's own reopen. The other hooks default to doing nothing.
    auto nothing = [] {};
    if (!hooks_.outgoingShown) hooks_.outgoingShown = [] { return true; };
    if (!hooks_.setFollowing) hooks_.setFollowing = [](bool) {};
    if (!hooks_.faxTableCloseAndOpen)
        hooks_.faxTableCloseAndOpen = [this] { store_.FaxTableCloseAndOpen(); };
    if (!hooks_.reload) hooks_.reload = nothing;
    if (!hooks_.setButtons) hooks_.setButtons = nothing;
    if (!hooks_.pump) hooks_.pump = nothing;
}

// ---- rich text and dates ----

bool RecordCommands::LoadRichText(compose::RichTextEditor& editor, store::Table& table,
                                  const char* field) {
    return compose::loadRichText(editor, table, field);
}

void RecordCommands::SaveRichText(const compose::RichTextEditor& editor, store::Table& table,
                                  const char* field) {
    compose::saveRichText(editor, table, field);
}

QString RecordCommands::GetDatetimeAsString(bool sent) {
    store::Table& table = sent ? store_.faxTable() : store_.recTable();
    try {
        // An outgoing fax whose SENT flag is false gets "not sent" without its date or time being
        // read.
        if (sent && !table.getLogical(table.fieldIndex("SENT"))) return QStringLiteral("not sent");
        const QLocale locale;
        const QString timeText = fieldText(table, sent ? "TIMESENT" : "TIMEREC");
        // A stored "9:05" matches H:mm. A stored "9:05:30" fails that and matches H:mm:ss. Text
        // that fits neither format is shown as stored.
        QTime time = QTime::fromString(timeText.trimmed(), QStringLiteral("H:mm"));
        if (!time.isValid()) time = QTime::fromString(timeText.trimmed(), QStringLiteral("H:mm:ss"));
        const QString timePart = time.isValid() ? locale.toString(time, QLocale::ShortFormat) : timeText;
        const std::string stored = table.getDate(table.fieldIndex(sent ? "DATESENT" : "DATEREC"));
        const QDate date = QDate::fromString(QString::fromLatin1(stored), QStringLiteral("yyyyMMdd"));
        QString datePart;
        // A date that is not yyyyMMdd reads "unknown" for an outgoing fax, but empties the whole
        // text for a received one. Any exception from the table also gives an empty string.
        if (date.isValid())
            datePart = locale.toString(date, QLocale::ShortFormat);
        else if (sent)
            datePart = QStringLiteral("unknown");
        else
            return {};
        return datePart + QStringLiteral(" at ") + timePart;
    } catch (const std::exception&) {
        return {};
    }
}

// ---- New, Clone, Edit ----

void RecordCommands::NewButtonClick() {
    // New works only on the outgoing list.
    if (!hooks_.outgoingShown()) return;
    store::Table& fax = store_.faxTable();
    {
        // The editor lives only in this block, so it is destroyed before cloneRequest_ is cleared
        // and the buttons are updated.
        compose::TFaxEditor editor(store_, settings_, folder_, ui::mainWindow());
        // A clone copies both memos, the recipient, the prefixed subject and the number from the
        // current record. A new fax starts empty with the settings' default font.
        if (cloneRequest_) {
            LoadRichText(*editor.WPCover, fax, "RTFCOVER");
            LoadRichText(*editor.WPDoc, fax, "RTFDOC");
            editor.Recipient->setText(fieldText(fax, "RECIPIENT"));
            // The field holds 50 characters: a long subject loses its end to the prefix.
            editor.Subject->setText(
                (QStringLiteral("[clone]") + fieldText(fax, "SUBJECT")).left(compose::kSubjectLength));
            editor.FaxNumber->setText(fieldText(fax, "PHONE"));
        } else {
            editor.applyDefaultFont();
        }
        // Only an accepted editor stores anything. Pending messages run before and after the table
        // is reopened, and the reopen puts the list back in index order.
        if (editor.exec() == QDialog::Accepted) {
            storeFax(editor, true);
            hooks_.pump();
            hooks_.faxTableCloseAndOpen();
            hooks_.pump();
        }
    }
    // Cleared whether the editor was accepted or cancelled, so the next plain New starts empty.
    cloneRequest_ = false;
    hooks_.setButtons();
}

RecordCommands::NewFaxResult RecordCommands::NewFaxWith(
    const std::function<bool(compose::TFaxEditor&)>& prepare) {
    NewFaxResult result = NewFaxResult::Cancelled;
    {
        compose::TFaxEditor editor(store_, settings_, folder_, ui::mainWindow());
        editor.applyDefaultFont();
        // A refusing prepare returns NotShown at once, before any editor is shown and without
        // refreshing the buttons. Otherwise Cancelled stands unless the editor is accepted.
        if (!prepare(editor)) return NewFaxResult::NotShown;
        if (editor.exec() == QDialog::Accepted) {
            result = storeFax(editor, true) ? NewFaxResult::Posted : NewFaxResult::NotStored;
            hooks_.pump();
            hooks_.faxTableCloseAndOpen();
            hooks_.pump();
        }
    }
    hooks_.setButtons();
    return result;
}

void RecordCommands::CloneButtonClick() {
    if (!hooks_.outgoingShown()) return;
    if (compose::recordListEmpty(store_.faxTable())) {
        QApplication::beep();
        return;
    }
    cloneRequest_ = true;
    NewButtonClick();
}

void RecordCommands::EditButtonClick() {
    if (hooks_.outgoingShown())
        EditSentFax();
    else
        EditReceivedFax();
}

// Loads the current record into the editor with its subject unchanged. On accept, storeFax
// overwrites the current record (append false) and the grids reload; the table is not reopened as
// it is after New.
void RecordCommands::EditSentFax() {
    store::Table& fax = store_.faxTable();
    if (compose::recordListEmpty(fax)) {
        QApplication::beep();
        return;
    }
    compose::TFaxEditor editor(store_, settings_, folder_, ui::mainWindow());
    LoadRichText(*editor.WPCover, fax, "RTFCOVER");
    LoadRichText(*editor.WPDoc, fax, "RTFDOC");
    editor.Recipient->setText(fieldText(fax, "RECIPIENT"));
    editor.Subject->setText(fieldText(fax, "SUBJECT"));
    editor.FaxNumber->setText(fieldText(fax, "PHONE"));
    if (editor.exec() != QDialog::Accepted) return;
    storeFax(editor, false);
    hooks_.reload();
}

// The result is compose::changeRecord's result. The new or edited record is filled and posted
// inside its callback: both memos first, then the text fields, then post.
bool RecordCommands::storeFax(const compose::TFaxEditor& editor, bool append) {
    store::Table& fax = store_.faxTable();
    // The grids must not walk the table while a record is half made.
    hooks_.setFollowing(false);
    const bool stored = compose::changeRecord(fax, [&] {
        if (append) {
            fax.appendBlank();
            hooks_.pump();
        } else {
            fax.edit();
        }
        SaveRichText(*editor.WPCover, fax, "RTFCOVER");
        SaveRichText(*editor.WPDoc, fax, "RTFDOC");
        setFieldText(fax, "RECIPIENT", editor.Recipient->text());
        setFieldText(fax, "SUBJECT", editor.Subject->text());
        setFieldText(fax, "PHONE", editor.FaxNumber->text());
        fax.post();
    });
    hooks_.setFollowing(true);
    return stored;
}

void RecordCommands::EditReceivedFax() {
    store::Table& rec = store_.recTable();
    // The Edit command is disabled on an empty list; reached anyway, there is no note to edit.
    if (compose::recordListEmpty(rec)) {
        QApplication::beep();
        return;
    }
    // The record number is taken before the modal dialog runs. The change goes back to it, so the
    // note is written to the record it was read from; a number of 0 leaves the table where it is.
    const std::uint32_t recno = rec.recNo();
    TEditReceiveNotes dialog(ui::mainWindow());
    dialog.Notes->setText(fieldText(rec, "NOTES"));
    dialog.Descript->setText(QStringLiteral("From: ") + fieldText(rec, "FROM"));
    if (dialog.exec() != QDialog::Accepted) return;
    hooks_.setFollowing(false);
    compose::changeRecord(rec, [&] {
        if (recno > 0) rec.go(recno);
        rec.edit();
        setFieldText(rec, "NOTES", dialog.Notes->text());
        rec.post();
    });
    hooks_.setFollowing(true);
    hooks_.reload();
}

// ---- Delete ----

void RecordCommands::DeleteButtonClick() {
    if (hooks_.outgoingShown())
        deleteOutgoingFax();
    else
        deleteReceivedFax();
}

void RecordCommands::deleteReceivedFax() {
    store::Table& rec = store_.recTable();
    if (compose::recordListEmpty(rec)) {
        QApplication::beep();
        return;
    }
    const QString question = QStringLiteral("Delete the current fax?\r\n(from: \"%1\")")
                                 .arg(fieldText(rec, "FROM"));
    if (ui::questionNo(question, QStringLiteral("Delete"))) {
        // FAXFILE is read while the record is still the current one, before the delete removes it.
        const QString faxFile = fieldText(rec, "FAXFILE").trimmed();
        hooks_.setFollowing(false);
        const bool deleted = compose::deleteCurrentRecord(rec);
        hooks_.setFollowing(true);
        hooks_.reload();
        // The file goes only with its record, and only when the record names a file inside
        // the receive folder: a damaged or foreign table must not reach any other file.
        if (deleted && isPlainFileName(faxFile)) {
            std::error_code ec;
            // The name is joined under folder_/receive. The error_code overloads keep a missing
            // file, a directory or a failed removal from throwing; the record is already gone by
            // then either way.
            const fs::path file = folder_ / "receive" / faxFile.toStdU16String();
            if (fs::is_regular_file(file, ec)) fs::remove(file, ec);
        }
    }
    // Runs whether or not the user confirmed the delete.
    hooks_.setButtons();
}

// An outgoing fax has no file of its own to remove. The result of the delete is not checked; the
// grids reload either way.
void RecordCommands::deleteOutgoingFax() {
    store::Table& fax = store_.faxTable();
    if (compose::recordListEmpty(fax)) {
        QApplication::beep();
        return;
    }
    const QString question = QStringLiteral("Delete the current fax?\r\n(subject: \"%1\")")
                                 .arg(fieldText(fax, "SUBJECT"));
    if (ui::questionNo(question, QStringLiteral("Delete"))) {
        hooks_.setFollowing(false);
        compose::deleteCurrentRecord(fax);
        hooks_.setFollowing(true);
        hooks_.reload();
    }
    hooks_.setButtons();
}

}  // namespace pellora::app
