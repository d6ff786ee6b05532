// The Preferences Wizard driven as a user would: every page's controls against the settings
// record, the navigation and its first-run rule, Finish and Cancel, the helper buttons and
// modem checks, and its three openers (main menu, first start, send window).
#include "settings/preferences_wizard.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/main_screen.h"
#include "app/send_fax_form.h"
#include "compose/modal.h"
#include "settings/ini_file.h"
#include "support/temp_dir.h"
#include "ui/fax_print.h"
#include "ui/gui_test_util.h"
#include "ui/help_window.h"
#include "ui/windows.h"

namespace fs = std::filesystem;
using pellora::settings::Settings;
using pellora::settings::TPreferences;
using pellora::test::BoxAnswerer;
using pellora::test::TempDir;
using pellora::test::waitFor;
using pellora::test::whenModal;

namespace {

// Every setting the wizard edits, away from its default.
Settings unusualSettings() {
    // Each value differs from what a default Settings holds, so a field that is not loaded or not
    // stored shows up as a mismatch.
    Settings s;
    s.Wav = "/tmp/ring.wav";
    s.Notify = false;
    s.AtStartup = true;
    s.AnswerOnRing = 5;
    s.ECMReceive = true;
    s.PrintOnReceipt = true;
    s.Fax = "+1 555 0199";
    s.Name = "Ann Smith";
    s.DialPrefix = "9,";
    s.DialSuffix = "#12";
    s.DialAttempts = 7;
    s.RetryWait = 45;
    s.Timeout = 90;
    s.BlindDial = true;
    s.IgnoreBusy = true;
    s.ToneOrPulse = 1;
    s.ECM = true;
    s.ComPort = 2;
    s.FaxClass = 3;
    s.MaximumBPS = 14400;
    s.InitString = "ATM0";
    s.FaxClassReceive = 2;
    s.MaximumBPSReceive = 4800;
    s.InitStringReceive = "ATL1";
    s.ResetString = "AT&F";
    s.ResetAfterString = "ATZ";
    s.Ports[2] = "/dev/ttyACM0";
    s.Ports[5] = "/dev/ttyUSB3";
    return s;
}

// Returns nullptr when no button of the group is checked.
QAbstractButton* checked(QButtonGroup* group) { return group->checkedButton(); }

// Select all, Delete, then typing sends the same key events a user makes, so the field's own input
// checks apply to the new text.
void setText(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// As setText, on the editable line of a port's combo box.
void setDevice(QComboBox* combo, const QString& device) {
    combo->lineEdit()->selectAll();
    QTest::keyClick(combo->lineEdit(), Qt::Key_Delete);
    QTest::keyClicks(combo->lineEdit(), device);
}

// The ASSERTs leave only this helper, but they still mark the test as failed, so a hidden or
// disabled control is reported instead of being clicked without effect.
void click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->objectName().toStdString();
    // Near the left edge: a check box stretched by its layout reacts only on its box and text.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

class PreferencesTest : public ::testing::Test {
protected:
    // Each test starts with no main window set.
    void SetUp() override { pellora::ui::setMainWindow(nullptr); }
    void TearDown() override {
        // The help window opened by a Help click is deleted here, so the next test starts without
        // one.
        if (auto* help = pellora::ui::helpWindow()) delete help;
    }

    // A wizard shown over the record, as runPreferences shows it.
    std::unique_ptr<TPreferences> open(const Settings& s, bool firstRun = false) {
        // dir.path() is the program folder given to the wizard; the test only goes on once the
        // dialog is really visible.
        auto dialog = std::make_unique<TPreferences>(dir.path(), firstRun);
        dialog->loadSettings(s);
        dialog->show();
        EXPECT_TRUE(waitFor([&] { return dialog->isVisible(); }));
        return dialog;
    }

    // EXPECT, not ASSERT, so a missing button returns nullptr with a recorded failure, and click
    // then stops on it.
    QPushButton* button(QWidget* w, const char* name) {
        auto* b = w->findChild<QPushButton*>(name);
        EXPECT_NE(b, nullptr) << name;
        return b;
    }

    // Saves the dialog as the user sees it when the environment asks for screenshots.
    void screenshot(QWidget* w, const QString& name) {
        // Without PELLORA_SCREENSHOTS nothing is saved; with it, the folder is created when needed
        // and each grab becomes name.png in it.
        const char* folder = std::getenv("PELLORA_SCREENSHOTS");
        if (!folder) return;
        QDir().mkpath(QString::fromLocal8Bit(folder));
        w->grab().save(QString::fromLocal8Bit(folder) + "/" + name + ".png");
    }

    // Temporary program folder, where PLX.INI is written and read.
    TempDir dir;
};

TEST_F(PreferencesTest, EveryPageShowsTheRecord) {
    const Settings s = unusualSettings();
    auto d = open(s);
    EXPECT_EQ(d->windowTitle(), "Preferences Wizard");
    // Page 1
    EXPECT_EQ(checked(d->ComPort)->text(), "Com3");
    // Ports[0] was never set, so the combo shows the device Com1 has by default.
    EXPECT_EQ(d->PortDevices[0]->currentText(), "/dev/ttyS0");
    EXPECT_EQ(d->PortDevices[2]->currentText(), "/dev/ttyACM0");
    EXPECT_EQ(d->PortDevices[5]->currentText(), "/dev/ttyUSB3");
    EXPECT_EQ(checked(d->ToneOrPulse)->text(), "Pulse");
    EXPECT_EQ(d->ResetString->text(), "AT&F");
    EXPECT_EQ(d->ResetAfterString->text(), "ATZ");
    // Page 2
    EXPECT_EQ(checked(d->FaxClass)->text(), "class 2.0");
    EXPECT_EQ(d->TransferRate->currentText(), "14400");
    EXPECT_EQ(d->InitString->text(), "ATM0");
    // Page 3
    EXPECT_EQ(d->UserName->text(), "Ann Smith");
    EXPECT_EQ(d->UserFax->text(), "+1 555 0199");
    EXPECT_TRUE(d->ECM->isChecked());
    EXPECT_EQ(d->DialPrefix->text(), "9,");
    EXPECT_EQ(d->DialSuffix->text(), "#12");
    // Page 4
    EXPECT_EQ(d->DialAttempts->text(), "7");
    EXPECT_EQ(d->RetryWait->text(), "45");
    EXPECT_EQ(d->Timeout->text(), "90");
    EXPECT_TRUE(d->BlindDial->isChecked());
    EXPECT_TRUE(d->IgnoreBusy->isChecked());
    // Page 5
    EXPECT_EQ(checked(d->FaxClassReceive)->text(), "class 2");
    EXPECT_EQ(d->TransferRateReceive->currentText(), "4800");
    EXPECT_EQ(d->InitStringReceive->text(), "ATL1");
    // Page 6
    EXPECT_EQ(checked(d->AnswerOnRing)->text(), "5");
    EXPECT_TRUE(d->AtStartup->isChecked());
    EXPECT_TRUE(d->ECMReceive->isChecked());
    // Page 7
    EXPECT_EQ(d->Wav->text(), "/tmp/ring.wav");
    EXPECT_FALSE(d->Notify->isChecked());
    EXPECT_TRUE(d->PrintOnReceipt->isChecked());
    // With no receipt printer in the record the first entry, the default printer, is selected.
    EXPECT_EQ(d->Printer->currentIndex(), 0);
}

// The user goes through the pages with Next, changing every control, and the record comes
// out with every value typed or picked; what the wizard does not edit stays as it was.
TEST_F(PreferencesTest, EveryPageStoresIntoTheRecord) {
    Settings original;
    original.FontName = "Courier New";
    original.HintsOn = false;
    original.PrefixDisable = true;
    auto d = open(original);
    // Next is clicked with the mouse like every other control, so a disabled Next would fail the
    // test.
    const auto next = [&] { click(d->NextButton); };

    EXPECT_EQ(d->currentPage(), 0);
    next();
    EXPECT_EQ(d->PageTitle->text(), "Modem and Communications Port");
    // The Com buttons are found by their 1-based names: Com3 stores ComPort 2.
    click(d->findChild<QAbstractButton*>("Com3"));
    setDevice(d->PortDevices[2], "/dev/ttyACM0");
    setDevice(d->PortDevices[5], "/dev/ttyUSB3");
    click(d->findChild<QAbstractButton*>("ToneOrPulse1"));
    setText(d->ResetString, "AT&F");
    setText(d->ResetAfterString, "ATZ");
    next();
    // The other named buttons carry their id: FaxClass3 stores 3, FaxClassReceive2 stores 2,
    // ToneOrPulse1 stores 1, and AnswerOnRing4 stores ring 5.
    click(d->findChild<QAbstractButton*>("FaxClass3"));
    // Index 5 of the sending rate list is 14400 and index 1 of the receiving list is 4800, as the
    // expected record shows.
    d->TransferRate->setCurrentIndex(5);
    setText(d->InitString, "ATM0");
    next();
    setText(d->UserName, "Ann Smith");
    setText(d->UserFax, "+1 555 0199");
    click(d->ECM);
    setText(d->DialPrefix, "9,");
    setText(d->DialSuffix, "#12");
    next();
    setText(d->DialAttempts, "7");
    setText(d->RetryWait, "45");
    setText(d->Timeout, "90");
    click(d->BlindDial);
    click(d->IgnoreBusy);
    next();
    click(d->findChild<QAbstractButton*>("FaxClassReceive2"));
    d->TransferRateReceive->setCurrentIndex(1);
    setText(d->InitStringReceive, "ATL1");
    next();
    click(d->findChild<QAbstractButton*>("AnswerOnRing4"));
    click(d->AtStartup);
    click(d->ECMReceive);
    next();
    EXPECT_EQ(d->PageTitle->text(), "Receiving Faxes - Part 3");
    setText(d->Wav, "/tmp/ring.wav");
    // Notify starts checked, so one click turns it off, matching Notify false in the expected
    // record.
    EXPECT_TRUE(d->Notify->isChecked());
    click(d->Notify);
    click(d->PrintOnReceipt);

    // Starting from the original means the font, hints and prefix fields, which no page shows,
    // must come out untouched.
    Settings stored = original;
    d->storeSettings(stored);
    Settings expected = unusualSettings();
    expected.FontName = "Courier New";
    expected.HintsOn = false;
    expected.PrefixDisable = true;
    // One comparison of whole records, so any field stored wrongly or not at all fails here.
    EXPECT_EQ(stored, expected);
}

TEST_F(PreferencesTest, CountsThatAreNotWholeNumbersLeaveTheirSettings) {
    Settings s;
    s.DialAttempts = 4;
    s.RetryWait = 30;
    s.Timeout = 50;
    auto d = open(s);
    d->setPage(4);
    // An empty field and "abc" both keep the old count; only the whole number 12 replaces its
    // setting.
    d->DialAttempts->clear();
    d->RetryWait->setText("abc");  // as pasted: the field's checks come after
    d->Timeout->setText("12");
    Settings stored = s;
    d->storeSettings(stored);
    EXPECT_EQ(stored.DialAttempts, 4);
    EXPECT_EQ(stored.RetryWait, 30);
    EXPECT_EQ(stored.Timeout, 12);
}

// 5000 is not in either rate list: both combos show 9600, and storing writes 9600 back into the
// record.
TEST_F(PreferencesTest, ARateOutsideTheListShowsAndIsSavedAs9600) {
    Settings s;
    s.MaximumBPS = 5000;
    s.MaximumBPSReceive = 5000;
    auto d = open(s);
    EXPECT_EQ(d->TransferRate->currentText(), "9600");
    EXPECT_EQ(d->TransferRateReceive->currentText(), "9600");
    d->storeSettings(s);
    EXPECT_EQ(s.MaximumBPS, 9600);
    EXPECT_EQ(s.MaximumBPSReceive, 9600);
}

TEST_F(PreferencesTest, AnswerOnRingThreeSelectsTheThirdRing) {
    Settings s;
    s.AnswerOnRing = 3;
    auto d = open(s);
    ASSERT_NE(checked(d->AnswerOnRing), nullptr);
    EXPECT_EQ(checked(d->AnswerOnRing)->text(), "3");
    // Id 2 stands for ring 3: the id is the ring number minus one.
    EXPECT_EQ(d->AnswerOnRing->checkedId(), 2);
    // Values no version writes land on the nearest ring and are stored in range.
    for (int value : {0, 12}) {
        s.AnswerOnRing = value;
        d->loadSettings(s);
        d->storeSettings(s);
        EXPECT_EQ(s.AnswerOnRing, value < 1 ? 1 : 8);
    }
}

TEST_F(PreferencesTest, APrinterNoLongerInstalledIsShownAndStoredAsTheDefault) {
    Settings s;
    s.PrintOnReceiptPrinter = "Office LaserJet";
    auto d = open(s);
    // setPrinters fills the list and loadSettings is called again, so the selection is matched
    // against the new entries.
    d->setPrinters({"Front Desk", "Office LaserJet"});
    d->loadSettings(s);
    // The default entry is always first, ahead of the installed printers, and its shown text comes
    // from printerDisplayName.
    EXPECT_EQ(d->printerEntries(), (QStringList{"Default Windows Printer", "Front Desk", "Office LaserJet"}));
    EXPECT_EQ(d->Printer->itemText(0), pellora::ui::printerDisplayName("Default Windows Printer"));
    EXPECT_EQ(d->Printer->currentText(), "Office LaserJet");
    d->Printer->setCurrentIndex(1);
    d->storeSettings(s);
    EXPECT_EQ(s.PrintOnReceiptPrinter, "Front Desk");

    // A name that is not in the list selects entry 0, and storing then writes the default entry's
    // name instead of the old one.
    s.PrintOnReceiptPrinter = "Removed Printer";
    d->loadSettings(s);
    EXPECT_EQ(d->Printer->currentIndex(), 0);
    d->storeSettings(s);
    EXPECT_EQ(s.PrintOnReceiptPrinter, "Default Windows Printer");
}

TEST_F(PreferencesTest, NavigationAndTheFirstRunRule) {
    // The same walk is run for a first opening and for a later one.
    for (bool firstRun : {true, false}) {
        SCOPED_TRACE(firstRun ? "first run" : "later run");
        auto d = open(Settings{}, firstRun);
        EXPECT_EQ(d->FirstRunNotice->isVisible(), firstRun);
        // On every page the selector, title, Back, Next and Finish are checked; page 7 is treated
        // as the last one.
        for (int page = 0; page < pellora::settings::kPreferencesPageCount; ++page) {
            SCOPED_TRACE(page);
            EXPECT_EQ(d->currentPage(), page);
            EXPECT_EQ(d->PageSelector->currentIndex(), page);
            EXPECT_EQ(d->PageTitle->text(), d->PageSelector->itemText(page));
            EXPECT_EQ(d->BackButton->isEnabled(), page > 0);
            EXPECT_EQ(d->NextButton->isEnabled(), page < 7);
            // A later opening can finish from any page; a first opening only from the last.
            EXPECT_EQ(d->FinishButton->isEnabled(), page == 7 || !firstRun);
            if (page < 7) click(d->NextButton);
        }
        click(d->BackButton);
        EXPECT_EQ(d->currentPage(), 6);
        // The drop-down jumps straight to a page.
        d->PageSelector->setFocus();
        QTest::keyClick(d->PageSelector, Qt::Key_Up);
        EXPECT_EQ(d->currentPage(), 5);
        EXPECT_EQ(d->PageTitle->text(), "Receiving Faxes - Part 1");
    }
}

TEST_F(PreferencesTest, HelpOpensTheTopicOfThePage) {
    auto d = open(Settings{});
    // Page to help topic: pages 2 to 4 share one topic and pages 5 to 7 share another.
    const std::vector<std::pair<int, int>> topics{{0, 1022}, {1, 3501}, {2, 3502}, {3, 3502},
                                                  {4, 3502}, {5, 3503}, {6, 3503}, {7, 3503}};
    for (const auto& [page, topic] : topics) {
        SCOPED_TRACE(page);
        d->setPage(page);
        EXPECT_EQ(TPreferences::helpTopicForPage(page), topic);
        // Every click must leave a visible help window, whether it opens one or reuses the one
        // already open.
        click(d->HelpButton);
        QTextBrowser* help = pellora::ui::helpWindow();
        ASSERT_NE(help, nullptr);
        EXPECT_TRUE(help->isVisible());
    }
}

TEST_F(PreferencesTest, InitStringButtonsAskAndFillTheFieldOfTheirPage) {
    struct Case {
        const char* button;
        int page;
        const char* caption;
        const char* initString;
        const char* modems;
        bool sending;
    };
    // The sending buttons live on page 2 and fill InitString; the receiving ones live on page 5
    // and fill InitStringReceive.
    const Case cases[] = {
        {"GenericInitButton", 2, "Generic init String", "AT&F&C1&D2&K3S7=55", "non-US Robotics", true},
        {"RoboticsInitButton", 2, "US Robotics init String", "&H3&I2&R2S7=90", "US Robotics", true},
        {"GenericInitButtonReceive", 5, "Generic init String", "AT&F&C1&D2&K3S7=55", "non-US Robotics", false},
        {"RoboticsInitButtonReceive", 5, "US Robotics init String", "&H3&I2&R2S7=90", "US Robotics", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        Settings s;
        s.InitString = "ATSEND";
        s.InitStringReceive = "ATRECEIVE";
        auto d = open(s);
        d->setPage(c.page);
        {
            // Answered No first, the question is asked once with Yes as default and must leave
            // both init fields as loaded.
            BoxAnswerer no(QMessageBox::No);
            click(button(d.get(), c.button));
            ASSERT_EQ(no.seen().size(), 1u);
            EXPECT_EQ(no.seen()[0].title, c.caption);
            EXPECT_EQ(no.seen()[0].defaultButton, QMessageBox::Yes);
            // The box text breaks its lines with carriage returns, and gives the init string and
            // the kind of modem it suits.
            EXPECT_EQ(no.seen()[0].text,
                      QStringLiteral("We have found the init string\r   %1\rto work well with many %2 modems.\r"
                                     "Would you like to use it?")
                          .arg(c.initString, c.modems));
        }
        EXPECT_EQ(d->InitString->text(), "ATSEND");
        EXPECT_EQ(d->InitStringReceive->text(), "ATRECEIVE");
        BoxAnswerer yes(QMessageBox::Yes);
        click(button(d.get(), c.button));
        // After Yes, only the field of the button's own page gets the string; the other keeps its
        // loaded value.
        EXPECT_EQ(d->InitString->text(), c.sending ? QString(c.initString) : "ATSEND");
        EXPECT_EQ(d->InitStringReceive->text(), c.sending ? "ATRECEIVE" : QString(c.initString));
    }
}

TEST_F(PreferencesTest, SameAsSendCopiesItsRowOnly) {
    Settings s;
    s.FaxClass = 2;
    s.MaximumBPS = 14400;
    s.InitString = "ATSEND";
    auto d = open(s);
    d->setPage(5);
    // Each Same button copies one row from sending to receiving: after the class, the rate is
    // still the 9600 default and the init field still empty.
    click(button(d.get(), "SameClassButton"));
    EXPECT_EQ(d->FaxClassReceive->checkedId(), 2);
    EXPECT_EQ(d->TransferRateReceive->currentText(), "9600");
    click(button(d.get(), "SameRateButton"));
    EXPECT_EQ(d->TransferRateReceive->currentText(), "14400");
    EXPECT_TRUE(d->InitStringReceive->text().isEmpty());
    click(button(d.get(), "SameInitButton"));
    EXPECT_EQ(d->InitStringReceive->text(), "ATSEND");
}

// Both Check Fax Class buttons offer the class found for receiving, on the line of the port
// and device the page shows.
TEST_F(PreferencesTest, CheckFaxClassOffersTheReceivingClass) {
    for (const char* name : {"CheckFaxClassButton", "CheckFaxClassButtonReceive"}) {
        SCOPED_TRACE(name);
        Settings s;
        s.ComPort = 1;
        s.FaxClass = 1;
        s.FaxClassReceive = 1;
        auto d = open(s);
        pellora::fax::FaxLine asked;
        TPreferences::ModemChecks checks;
        // The stub takes the place of the real modem check, records the line it is asked about and
        // always reports Class 2.
        checks.checkFaxClass = [&](const pellora::fax::FaxLine& line, QWidget*) {
            asked = line;
            return pellora::maintenance::FaxClassFound{1, "Class 2"};
        };
        d->setModemChecks(checks);
        d->setPage(1);
        // The device is typed on page 1 but not stored, so the check must use what the page shows,
        // not the record.
        setDevice(d->PortDevices[1], "/dev/ttyUSB7");
        d->setPage(std::string(name).ends_with("Receive") ? 5 : 2);
        {
            BoxAnswerer no(QMessageBox::No);
            click(button(d.get(), name));
            ASSERT_EQ(no.seen().size(), 1u);
            EXPECT_EQ(no.seen()[0].title, "Fax Class");
            EXPECT_EQ(no.seen()[0].text, "Set fax class as Class 2 ?");
            EXPECT_EQ(no.seen()[0].defaultButton, QMessageBox::Yes);
        }
        // ComPort 1 gives the line the name Com2.
        EXPECT_EQ(asked.name, "Com2");
        EXPECT_EQ(asked.device, "/dev/ttyUSB7");
        EXPECT_EQ(d->FaxClassReceive->checkedId(), 1);
        BoxAnswerer yes(QMessageBox::Yes);
        click(button(d.get(), name));
        // Yes sets the receiving class even when the button is on the sending page.
        EXPECT_EQ(d->FaxClassReceive->checkedId(), 2);  // class 2
        EXPECT_EQ(d->FaxClass->checkedId(), 1);         // sending keeps class 1
        // Asked again with the class already chosen, or nothing found: no question.
        click(button(d.get(), name));
        checks.checkFaxClass = [](const pellora::fax::FaxLine&, QWidget*) {
            return pellora::maintenance::FaxClassFound{};
        };
        d->setModemChecks(checks);
        click(button(d.get(), name));
        EXPECT_EQ(yes.seen().size(), 1u);
    }
}

TEST_F(PreferencesTest, FindModemOffersThePortOrMapsTheSelectedOneToTheDevice) {
    struct Case {
        const char* what;
        pellora::maintenance::FoundModem found;
        QMessageBox::StandardButton answer;
        const char* question;  // empty: none asked
        int port;              // selected afterwards (0-based)
        const char* device;    // Com2's device afterwards
    };
    // A found modem is a Com number counted from 1 and a device; Com number 0 means a device that
    // no Com port names, which offers to point the selected Com2 at it.
    const Case cases[] = {
        {"another Com port, Yes", {4, "/dev/ttyS3"}, QMessageBox::Yes, "Set Com Port to Com 4", 3, "/dev/ttyS1"},
        {"another Com port, No", {4, "/dev/ttyS3"}, QMessageBox::No, "Set Com Port to Com 4", 1, "/dev/ttyS1"},
        {"the selected port", {2, "/dev/ttyS1"}, QMessageBox::Yes, "", 1, "/dev/ttyS1"},
        {"none found", {}, QMessageBox::Yes, "", 1, "/dev/ttyS1"},
        {"a device of no Com port, Yes",
         {0, "/dev/ttyACM0"},
         QMessageBox::Yes,
         "A modem was found on /dev/ttyACM0.\nSet Com Port Com2 to /dev/ttyACM0 ?",
         1,
         "/dev/ttyACM0"},
        {"a device of no Com port, No",
         {0, "/dev/ttyACM0"},
         QMessageBox::No,
         "A modem was found on /dev/ttyACM0.\nSet Com Port Com2 to /dev/ttyACM0 ?",
         1,
         "/dev/ttyS1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings s;
        s.ComPort = 1;
        auto d = open(s);
        d->setPage(1);
        // Com5's device is changed on the page only, to show that the search gets the devices as
        // shown, not as stored.
        setDevice(d->PortDevices[4], "/dev/ttyUSB9");
        Settings searched;
        TPreferences::ModemChecks checks;
        checks.findModem = [&](const Settings& given, QWidget*) {
            searched = given;
            return c.found;
        };
        d->setModemChecks(checks);
        BoxAnswerer answerer(c.answer);
        click(button(d.get(), "FindModemButton"));
        // The search tries the devices as the page shows them.
        EXPECT_EQ(searched.Ports[4], "/dev/ttyUSB9");
        if (*c.question) {
            ASSERT_EQ(answerer.seen().size(), 1u);
            EXPECT_EQ(answerer.seen()[0].title, "Com Port");
            EXPECT_EQ(answerer.seen()[0].text, c.question);
            EXPECT_EQ(answerer.seen()[0].defaultButton, QMessageBox::Yes);
        } else {
            EXPECT_TRUE(answerer.seen().empty());
        }
        // port is a 0-based id, so a Yes to Com 4 leaves id 3 selected; any other answer keeps
        // Com2.
        EXPECT_EQ(d->ComPort->checkedId(), c.port);
        // Only a Yes to the device question changes Com2's device; a Com port answer never does.
        EXPECT_EQ(d->PortDevices[1]->currentText(), c.device);
    }
}

TEST_F(PreferencesTest, APortDevicePickedFromTheListGoesInAsItsPath) {
    auto d = open(Settings{});
    d->setPage(1);
    QComboBox* com1 = d->PortDevices[0];
    // First in the list, before the devices this machine has.
    com1->insertItem(0, "U.S. Robotics USR5637 56K Faxmodem  (/dev/serial/by-id/usb-USR5637-if00)",
                  "/dev/serial/by-id/usb-USR5637-if00");
    // As the list is after filling: nothing picked, the field showing the port's device.
    com1->setCurrentIndex(-1);
    com1->setEditText("/dev/ttyS0");
    com1->setFocus();
    // Down picks the first item, and the field then shows the item's data path, not its label.
    QTest::keyClick(com1, Qt::Key_Down);
    EXPECT_EQ(com1->currentText(), "/dev/serial/by-id/usb-USR5637-if00");
    // Spaces only count as empty, so Com2 is stored with its own default device.
    setDevice(d->PortDevices[1], "  ");  // emptied: the port's own default
    Settings s;
    d->storeSettings(s);
    EXPECT_EQ(s.Ports[0], "/dev/serial/by-id/usb-USR5637-if00");
    EXPECT_EQ(s.Ports[1], "/dev/ttyS1");
}

TEST_F(PreferencesTest, SoundFileButtons) {
    // Only the file name tells the two apart: a .wav and a .txt file in the program folder.
    pellora::test::writeFile(dir / "chime.wav", "RIFF");
    pellora::test::writeFile(dir / "notes.txt", "text");
    auto d = open(Settings{});
    d->setPage(7);
    // Choose: a file dialog in the program folder; a WAV file goes into the field.
    QString startFolder;
    // whenModal handles the next file dialog that opens: it records the folder the dialog starts
    // in, picks the WAV file and accepts.
    whenModal<QFileDialog>([&](QFileDialog* dialog) {
        startFolder = dialog->directory().absolutePath();
        dialog->selectFile(QString::fromStdString((dir / "chime.wav").string()));
        static_cast<QDialog*>(dialog)->accept();
    });
    click(button(d.get(), "ChooseButton"));
    EXPECT_EQ(startFolder, QDir(QString::fromStdString(dir.path().string())).absolutePath());
    EXPECT_EQ(d->Wav->text(), QString::fromStdString((dir / "chime.wav").string()));
    // A file that is no sound file is not taken.
    whenModal<QFileDialog>([&](QFileDialog* dialog) {
        // The filter is widened so the dialog lets a text file be chosen; the wizard still refuses
        // it and keeps the WAV in the field.
        dialog->setNameFilter("All (*)");
        dialog->selectFile(QString::fromStdString((dir / "notes.txt").string()));
        static_cast<QDialog*>(dialog)->accept();
    });
    click(button(d.get(), "ChooseButton"));
    EXPECT_EQ(d->Wav->text(), QString::fromStdString((dir / "chime.wav").string()));
    {
        // Play Now: silent without a sound device, and for a file that is not there.
        BoxAnswerer none;
        click(button(d.get(), "PlayNowButton"));
        setText(d->Wav, "/nowhere/gone.wav");
        click(button(d.get(), "PlayNowButton"));
        EXPECT_TRUE(none.seen().empty());
    }
    // None clears the sound file field.
    click(button(d.get(), "NoneButton"));
    EXPECT_TRUE(d->Wav->text().isEmpty());
}

// ---- running the wizard over the record and the file ----

TEST_F(PreferencesTest, CancelChangesNothing) {
    // The file is read back byte for byte afterwards, so Cancel must neither write PLX.INI nor
    // touch it.
    Settings record = unusualSettings();
    record.write(dir / "PLX.INI");
    const std::string before = pellora::test::readFile(dir / "PLX.INI");
    const Settings kept = record;
    // Changes are made on two pages before Cancel, so a Cancel that keeps any of them fails here.
    whenModal<TPreferences>([&](TPreferences* d) {
        d->setPage(3);
        setText(d->UserName, "Somebody Else");
        d->setPage(1);
        click(d->findChild<QAbstractButton*>("Com1"));
        click(d->CancelButton);
    });
    BoxAnswerer boxes;
    // runPreferences returns false on Cancel, and the record must equal the copy taken before.
    EXPECT_FALSE(pellora::settings::runPreferences(record, dir.path()));
    EXPECT_EQ(record, kept);
    EXPECT_EQ(pellora::test::readFile(dir / "PLX.INI"), before);
    EXPECT_TRUE(boxes.seen().empty());
}

TEST_F(PreferencesTest, FinishAsksAndWritesTheSettingsFile) {
    Settings record;
    // 5000 is not a listed rate, so the record must come back with 9600 even though the rate page
    // is never visited.
    record.MaximumBPS = 5000;
    int noAnswers = 0;
    whenModal<TPreferences>([&](TPreferences* d) {
        d->setPage(1);
        click(d->findChild<QAbstractButton*>("Com4"));
        setDevice(d->PortDevices[3], "/dev/ttyACM1");
        d->setPage(3);
        setText(d->UserName, "Bob Jones");
        {
            BoxAnswerer no(QMessageBox::No);
            // The No answer is counted while still inside the modal callback, where the dialog is
            // open.
            click(d->FinishButton);
            noAnswers = int(no.seen().size());
        }
        // No to Save changes keeps the dialog open; only the second Finish, answered Yes, closes
        // it.
        EXPECT_TRUE(d->isVisible());  // No stays in the dialog
        BoxAnswerer yes(QMessageBox::Yes);
        click(d->FinishButton);
        ASSERT_EQ(yes.seen().size(), 1u);
        EXPECT_EQ(yes.seen()[0].title, "Save Preferences");
        EXPECT_EQ(yes.seen()[0].text, "Save changes?");
        EXPECT_EQ(yes.seen()[0].defaultButton, QMessageBox::Yes);
    });
    EXPECT_TRUE(pellora::settings::runPreferences(record, dir.path()));
    EXPECT_EQ(noAnswers, 1);
    // Com4 is id 3 in the record.
    EXPECT_EQ(record.ComPort, 3);
    EXPECT_EQ(record.Name, "Bob Jones");
    EXPECT_EQ(record.MaximumBPS, 9600);

    Settings reread;
    reread.read(dir / "PLX.INI");
    // A saved file no longer counts as a first run, and every other field reads back as the record
    // holds it.
    EXPECT_FALSE(reread.FirstRun);
    EXPECT_EQ(reread, record);
    pellora::settings::IniFile ini;
    ini.load(dir / "PLX.INI");
    // The raw file holds the port as its id, the rate, Com4's device under Ports, and the name
    // under User.
    EXPECT_EQ(ini.readString("Modem", "ComPort", ""), "3");
    EXPECT_EQ(ini.readString("Modem", "MaximumBPS", ""), "9600");
    EXPECT_EQ(ini.readString("Ports", "Com4", ""), "/dev/ttyACM1");
    EXPECT_EQ(ini.readString("User", "Name", ""), "Bob Jones");
}

TEST_F(PreferencesTest, ASettingsFileThatCannotBeWrittenIsReported) {
    // A folder in the file's place makes writing PLX.INI fail.
    fs::create_directory(dir / "PLX.INI");  // a folder where the file should be
    Settings record;
    whenModal<TPreferences>([&](TPreferences* d) {
        setText(d->UserName, "Bob Jones");
        click(d->FinishButton);
    });
    // One Yes answerer serves both boxes: Save changes and then the error message.
    BoxAnswerer boxes(QMessageBox::Yes);  // saves, then closes the error box
    EXPECT_TRUE(pellora::settings::runPreferences(record, dir.path()));
    // A failed write still counts as a finish: the record keeps the new name and runPreferences
    // returns true.
    EXPECT_EQ(record.Name, "Bob Jones");  // the record keeps what the user chose
    bool reported = false;
    for (const auto& box : boxes.seen())
        if (box.text.contains("Unable to write to")) reported = true;
    EXPECT_TRUE(reported);
}

TEST_F(PreferencesTest, OnlyTheFirstOpeningCountsAsTheFirstRun) {
    Settings record;
    record.FirstRun = true;
    std::vector<bool> seen;
    // Records for each opening whether it is a first run and whether Finish is enabled on its
    // first page, then cancels.
    const auto cancel = [&](TPreferences* d) {
        seen.push_back(d->firstRun());
        seen.push_back(d->FinishButton->isEnabled());
        click(d->CancelButton);
    };
    whenModal<TPreferences>(cancel);
    EXPECT_FALSE(pellora::settings::runPreferences(record, dir.path()));
    whenModal<TPreferences>(cancel);
    EXPECT_FALSE(pellora::settings::runPreferences(record, dir.path()));
    // Only the first opening is a first run, with Finish disabled; the record's FirstRun is
    // cleared even though both openings were cancelled.
    EXPECT_EQ(seen, (std::vector<bool>{true, false, false, true}));
    EXPECT_FALSE(record.FirstRun);
}

TEST_F(PreferencesTest, ScreenshotsOfEveryPage) {
    auto d = open(unusualSettings(), true);
    // At least 640 by 540, so every page is grabbed at a size where its controls have room.
    d->resize(d->sizeHint().expandedTo(QSize(640, 540)));
    for (int page = 0; page < pellora::settings::kPreferencesPageCount; ++page) {
        d->setPage(page);
        // Lets the new page lay out and paint before the grab.
        QApplication::processEvents();
        const QImage image = d->grab().toImage();
        EXPECT_FALSE(image.isNull());
        screenshot(d.get(), QStringLiteral("preferences-page%1").arg(page));
    }
}

// ---- the openers ----

class PreferencesOpenersTest : public PreferencesTest {
protected:
    // FormActivate is where the main screen decides whether this start is a first start and opens
    // the wizard then.
    void start() {
        screen = std::make_unique<pellora::app::TMainScreen>(dir.path());
        screen->FormActivate();
        ASSERT_TRUE(waitFor([&] { return screen->isVisible(); }));
    }
    void TearDown() override {
        // The screen is closed while it still exists, then the base TearDown removes any help
        // window.
        if (screen && screen->isVisible()) screen->close();
        screen.reset();
        PreferencesTest::TearDown();
    }
    std::unique_ptr<pellora::app::TMainScreen> screen;
};

TEST_F(PreferencesOpenersTest, TheFirstStartOpensTheWizardOnce) {
    int opened = 0;
    bool firstRun = false;
    whenModal<TPreferences>([&](TPreferences* d) {
        ++opened;
        firstRun = d->firstRun();
        click(d->CancelButton);
    });
    // The temporary folder has no PLX.INI, so this start is a first start.
    start();  // no settings file: the first start
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(firstRun);
    // After the first start the screen no longer counts as a first run, so the menu opening below
    // is an ordinary one.
    EXPECT_FALSE(screen->firstRun());

    // From the menu later on it is an ordinary opening.
    whenModal<TPreferences>([&](TPreferences* d) {
        ++opened;
        firstRun = d->firstRun();
        click(d->CancelButton);
    });
    screen->findChild<QAction*>("PreferencesItem")->trigger();
    EXPECT_EQ(opened, 2);
    EXPECT_FALSE(firstRun);
}

TEST_F(PreferencesOpenersTest, AStartWithSettingsOpensNoWizard) {
    pellora::test::writeFile(dir / "PLX.INI", "[Modem]\nComPort=1\n");
    // Watched only while this test runs, so no later wizard is taken for this one.
    bool opened = false;
    // A local timer stops with the test and looks every 10 ms for a modal wizard, rejecting any it
    // finds.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<TPreferences*>(QApplication::activeModalWidget())) {
            opened = true;
            d->reject();
        }
    });
    watch.start(10);
    start();
    // 100 ms is the window in which an opened wizard would be seen.
    QTest::qWait(100);
    EXPECT_FALSE(opened);
}

TEST_F(PreferencesOpenersTest, TheMainMenuWizardChangesTheProgramsSettings) {
    pellora::test::writeFile(dir / "PLX.INI", "[Modem]\nComPort=1\n");
    start();
    whenModal<TPreferences>([&](TPreferences* d) {
        d->setPage(6);
        // AnswerOnRing3 has id 3, stored as ring 4.
        click(d->findChild<QAbstractButton*>("AnswerOnRing3"));
        d->setPage(7);
        BoxAnswerer yes(QMessageBox::Yes);
        click(d->FinishButton);
    });
    screen->findChild<QAction*>("PreferencesItem")->trigger();
    EXPECT_EQ(screen->settings().AnswerOnRing, 4);
    Settings reread;
    reread.read(dir / "PLX.INI");
    EXPECT_EQ(reread.AnswerOnRing, 4);
    // ComPort stays as the file had it, so Finish writes the wizard's record back with its other
    // fields intact.
    EXPECT_EQ(reread.ComPort, 1);
    // In receive mode the command is off.
    screen->setReceiveMode(true);
    EXPECT_FALSE(screen->findChild<QAction*>("PreferencesItem")->isEnabled());
    screen->setReceiveMode(false);
}

TEST_F(PreferencesOpenersTest, TheSendWindowTakesTheNewSettingsAfterFinish) {
    Settings record;
    record.Name = "Old Name";
    record.DialAttempts = 2;
    record.ResetString = "ATZ";
    record.write(dir / "PLX.INI");
    pellora::app::TSendFaxForm form(record, dir.path());
    form.loadSettings(record);
    // Points the window at the record, so a Finish in the wizard updates this record.
    form.setSettingsRecord(&record);
    form.show();
    ASSERT_TRUE(waitFor([&] { return form.isVisible(); }));
    auto* name = form.findChild<QLineEdit*>("sfusername");
    auto* attempts = form.findChild<QLineEdit*>("sfDialAttempts");
    ASSERT_NE(name, nullptr);

    // Cancelled: the window keeps what it shows.
    setText(name, "Typed Here");
    whenModal<TPreferences>([&](TPreferences* d) {
        setText(d->UserName, "Never Saved");
        click(d->CancelButton);
    });
    click(form.findChild<QPushButton*>("PreferencesButton"));
    EXPECT_EQ(name->text(), "Typed Here");
    EXPECT_EQ(record.Name, "Old Name");

    whenModal<TPreferences>([&](TPreferences* d) {
        // The wizard opens from the record, not from what the window's fields show.
        EXPECT_EQ(d->UserName->text(), "Old Name");
        setText(d->UserName, "New Name");
        setText(d->DialAttempts, "6");
        setText(d->ResetString, "&F");
        BoxAnswerer yes(QMessageBox::Yes);
        click(d->FinishButton);
    });
    click(form.findChild<QPushButton*>("PreferencesButton"));
    // After Finish the window reloads its fields from the updated record.
    EXPECT_EQ(name->text(), "New Name");
    EXPECT_EQ(attempts->text(), "6");
    EXPECT_EQ(record.Name, "New Name");
    // What the window keeps apart from its controls comes along too.
    Settings fromWindow = record;
    // ResetString has no control in this window, yet storeSettings fills it back in from what the
    // window took over after Finish.
    fromWindow.ResetString.clear();
    form.storeSettings(fromWindow);
    EXPECT_EQ(fromWindow.ResetString, "&F");
    Settings reread;
    // Finish from the send window also writes PLX.INI.
    reread.read(dir / "PLX.INI");
    EXPECT_EQ(reread.Name, "New Name");
    EXPECT_EQ(reread.DialAttempts, 6);
    form.closeButton()->click();
}

}  // namespace
