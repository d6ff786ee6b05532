// TConfigurationInfo, "Configuration Information": the configuration report in a read-only
// text box, with a button that copies it to the clipboard for a message to technical support.
#pragma once

#include <QDialog>
#include <QStringList>
#include <filesystem>

#include "settings/settings.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace pellora::maintenance {

class TConfigurationInfo : public QDialog {
    Q_OBJECT
public:
    explicit TConfigurationInfo(const QStringList& lines, QWidget* parent = nullptr);

    QLabel* Label1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* Button1 = nullptr;  // Copy to Clipboard
    QPushButton* Button2 = nullptr;  // OK

public slots:
    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;
};

// Gathers the report (probing the serial devices for modems, with a progress window the user
// can cancel to skip the rest of the probing). Null `parent` means the main window.
QStringList collectConfigurationReport(const settings::Settings& settings,
                                       const std::filesystem::path& programFolder, QWidget* parent);

// Collects the report and shows it modally.
void showConfigurationInformation(const settings::Settings& settings, const std::filesystem::path& programFolder,
                                  QWidget* parent);

}  // namespace pellora::maintenance
