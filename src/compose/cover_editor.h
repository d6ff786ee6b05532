// TCoverEditor, "Cover Sheet Template Editor": one cover-sheet template, a description and a
// rich-text page, with the field insertion menu (recipient, fax number, subject, date, time:
// merge fields shown in red), zoom and the rich-text editor's own toolbar. It stores nothing:
// the caller fills CoverDescription and WPCover, shows it with exec() and, on Accepted, reads
// them back into the cover sheet table.
#pragma once

#include <QDialog>
#include <filesystem>
#include <memory>

#include "settings/settings.h"

class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace pellora::compose {

class RichTextEditor;
class SpellChecker;

inline constexpr int kCoverEditorHelpTopic = 1018;
inline constexpr const char* kCoverEditorPlacementClass = "TCoverEditor";

class TCoverEditor : public QDialog {
    Q_OBJECT
public:
    // `settings` is the record kept in programFolder/PLX.INI: the default-font button changes
    // it there; the window's placement is kept in the same file. The user dictionary plxu.dct
    // and the help file are in the program folder.
    TCoverEditor(settings::Settings& settings, std::filesystem::path programFolder,
                 QWidget* parent = nullptr);
    ~TCoverEditor() override;

    QLineEdit* CoverDescription = nullptr;
    RichTextEditor* WPCover = nullptr;
    QPushButton* HelpButton = nullptr;
    QPushButton* InsertButton = nullptr;
    QMenu* InsertMenu = nullptr;
    QToolButton* Zoombutton = nullptr;
    QMenu* ZoomMenu = nullptr;
    QPushButton* OKbutton = nullptr;
    QPushButton* CancelButton = nullptr;

    SpellChecker* spellChecker() const { return checker_.get(); }

public slots:
    void InsertButtonClick();
    // An item of InsertMenu, recognised by its caption.
    void InsertMenuItemClick(const QString& caption);
    void ZoombuttonClick();
    void SetZoom(int percent);
    void HelpButtonClick();
    void WPCoverStartSpellCheck();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void updateZoomButton();

    settings::Settings& settings_;
    std::filesystem::path folder_;
    std::unique_ptr<SpellChecker> checker_;
    bool activated_ = false;
};

}  // namespace pellora::compose
