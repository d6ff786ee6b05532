/*
 * Gathers the configuration report and shows it in a dialog. collectConfigurationReport fills a
 * ReportInput from the core's system facts, the window system's facts and the serial devices. It
 * then asks each device for a modem behind a progress window the user can skip, and turns the
 * result into text lines. TConfigurationInfo shows those lines read-only in a fixed-width box, and
 * its Copy to Clipboard button puts the whole text on the clipboard. showConfigurationInformation
 * runs the two in that order, with the same owner window for both.
 */
#include "maintenance/configuration_info.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "maintenance/config_report.h"
#include "maintenance/report_facts_qt.h"
#include "ui/program_folder.h"
#include "ui/windows.h"

namespace pellora::maintenance {

// Takes the finished lines and joins them with newlines into the text box; the dialog neither
// gathers nor changes the report.
TConfigurationInfo::TConfigurationInfo(const QStringList& lines, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ConfigurationInfo"));
    setWindowTitle(QStringLiteral("Configuration Information"));
    auto* layout = new QVBoxLayout(this);
    Label1 = new QLabel(QStringLiteral(
        "This report helps technical support find out what is wrong. \"Copy to Clipboard\" copies it, "
        "so that you can paste it into an e-mail program or word processor."));
    Label1->setWordWrap(true);
    layout->addWidget(Label1);
    Memo1 = new QPlainTextEdit;
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    // Without wrapping, each label and its value stay on one line, so the tab-aligned columns
    // hold.
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    Memo1->setFont(mono);
    // The labels end in a tab: stops every 8 characters keep the values in one column.
    Memo1->setTabStopDistance(QFontMetricsF(mono).horizontalAdvance(QLatin1Char(' ')) * 8);
    Memo1->setPlainText(lines.join(QLatin1Char('\n')));
    layout->addWidget(Memo1, 1);
    auto* row = new QHBoxLayout;
    Button1 = new QPushButton(QStringLiteral("Copy to Clipboard"));
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = new QPushButton(QStringLiteral("OK"));
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setDefault(true);
    row->addStretch();
    row->addWidget(Button1);
    row->addWidget(Button2);
    layout->addLayout(row);
    connect(Button1, &QPushButton::clicked, this, &TConfigurationInfo::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &QDialog::accept);
    resize(640, 480);
    ui::centreOnShow(this);
}

// Each time the dialog appears, the cursor and the scroll bar go back to the start, so the report
// is read from its first line.
void TConfigurationInfo::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    QTextCursor cursor = Memo1->textCursor();
    cursor.movePosition(QTextCursor::Start);
    Memo1->setTextCursor(cursor);
    Memo1->verticalScrollBar()->setValue(0);
}

// Copies the box's whole text, not the selection, then confirms in a modal message owned by this
// dialog.
void TConfigurationInfo::Button1Click() {
    QGuiApplication::clipboard()->setText(Memo1->toPlainText());
    QMessageBox box(QMessageBox::Information, QStringLiteral("Configuration Information"),
                    QStringLiteral("Information copied to Windows clipboard"), QMessageBox::Ok, this);
    box.exec();
}

QStringList collectConfigurationReport(const settings::Settings& settings, const std::filesystem::path& programFolder,
                                       QWidget* parent) {
    ReportInput in;
    in.today = todayLongDate();
    in.programFolder = programFolder;
    in.folderWritable = ui::folderIsWritable(programFolder);
    in.settings = settings;
    // The window system's facts are added on top of what the core gathered. gatherDevices is asked
    // not to probe, so only the device list and lock states come back here; the probing happens
    // below so it can show progress and be skipped.
    in.system = gatherSystemFacts();
    addWindowSystemFacts(in.system);
    in.devices = gatherDevices(settings, false);

    // The range counts devices, one step each. Because of the 300 ms minimum duration, the window
    // appears only when probing takes longer than that.
    QProgressDialog progress(QStringLiteral("Asking the serial devices for modems..."), QStringLiteral("Skip"), 0,
                             int(in.devices.size()), parent ? parent : ui::mainWindow());
    progress.setWindowTitle(QStringLiteral("Configuration Information"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(300);
    ProbeOptions options;
    options.askIdentity = true;
    // The pump keeps the progress window responsive during a probe and answers false once Skip has
    // been pressed.
    options.pump = [&progress] {
        QApplication::processEvents();
        return !progress.wasCanceled();
    };
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (std::size_t i = 0; i < in.devices.size() && !progress.wasCanceled(); ++i) {
        DeviceFacts& d = in.devices[i];
        progress.setValue(int(i));
        progress.setLabelText(QStringLiteral("Asking %1 for a modem...").arg(QString::fromStdString(d.device.label)));
        // A device that is not there is not asked and stays unprobed in the report.
        if (d.lockState == "no such device") continue;
        d.probe = probeModem(d.device.path, options);
        // A probe interrupted by Skip is reported as unprobed, and the loop condition then stops
        // asking the remaining devices.
        d.probed = !progress.wasCanceled();
    }
    // Setting the maximum ends the progress window even when the loop stopped early.
    progress.setValue(int(in.devices.size()));
    QApplication::restoreOverrideCursor();
    QStringList lines;
    for (const std::string& line : configurationReport(in)) lines << QString::fromStdString(line);
    return lines;
}

void showConfigurationInformation(const settings::Settings& settings, const std::filesystem::path& programFolder,
                                  QWidget* parent) {
    QWidget* owner = parent ? parent : ui::mainWindow();
    const QStringList lines = collectConfigurationReport(settings, programFolder, owner);
    // The dialog lives on the stack and is destroyed when exec returns.
    TConfigurationInfo window(lines, owner);
    window.exec();
}

}  // namespace pellora::maintenance
