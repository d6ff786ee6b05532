/*
 * Tests how the settings record reads and writes the PLX.INI file, and the separate printing
 * options kept in the same file. Reads go through IniFile, either parsed from text by readText or
 * loaded from a path. A read must reset every field, fill in defaults, copy the sending keys into
 * absent receive keys and pull out-of-range values back. A write must give a fixed layout for a
 * new file and update an existing file in place, keeping foreign sections, comments and line ends.
 * On failure it throws WriteError and leaves the target and its folder as they were.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <string>

#include "settings/temp_folder.h"

namespace pellora::settings {
namespace {

using testing::TempFolder;

// Parses the text in memory, so tests that only read need no temporary folder; read fills a
// default-constructed record.
Settings readText(const std::string& text) {
    Settings settings;
    settings.read(IniFile::fromText(text));
    return settings;
}

// Every field away from its default, strings chosen to need the careful parts of writing.
Settings unusualSettings() {
    Settings s;
    // The round-trip test needs this path, space included, to read back exactly as written.
    s.Wav = "/home/jo/sounds/fax received.wav";
    s.AtStartup = true;
    s.AnswerOnRing = 4;
    s.ECMReceive = true;
    s.PrintOnReceipt = true;
    s.PrintOnReceiptPrinter = "HP LaserJet 4";
    s.Notify = false;
    s.Fax = "+44 20 7946 0000";
    // Leading and trailing spaces plus quotes: the reader trims spaces around values (see the
    // hand-edited test), yet the round trip expects this exact string back.
    s.Name = "  Jo's \"Fax\" Shop  ";
    s.PrefixDisable = true;
    s.SuffixDisable = true;
    s.DialPrefix = "9,";
    s.DialSuffix = "#";
    s.DialAttempts = 7;
    s.RetryWait = 120;
    s.Timeout = 90;
    s.BlindDial = true;
    s.IgnoreBusy = true;
    s.ToneOrPulse = 1;
    s.ECM = false;  // ECMReceive set apart from it
    s.ComPort = 5;
    s.FaxClass = 3;
    s.MaximumBPS = 14400;
    // Contains '=' and ';', which an INI reader could take for a separator or a comment start; the
    // round trip still expects the whole string.
    s.InitString = "AT&F=1;S0=0";
    s.FaxClassReceive = 0;
    s.MaximumBPSReceive = 4800;
    s.InitStringReceive = "ATX3";
    s.ResetString = "ATZ";
    s.ResetAfterString = "AT&F";
    s.FontName = "Times New Roman";
    s.FontSize = 14;
    s.FontBold = true;
    s.FontItalic = true;
    s.FontUnderline = true;
    s.HintsOn = false;
    // Six entries, one a long by-id path, replacing every default /dev/ttySn device so the round
    // trip covers each Ports key.
    s.Ports = {"/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyS2",
               "/dev/serial/by-id/usb-Modem_1234-if00", "/dev/ttyS4", "/dev/ttyS5"};
    return s;
}

TEST(SettingsRead, DefaultsFromAnEmptyOrMissingFile) {
    TempFolder folder;
    // A folder with the file's name cannot be read as a file; it must behave like a missing file
    // rather than fail.
    std::filesystem::create_directory(folder / "folder.ini");
    const std::filesystem::path files[] = {folder / "missing.ini", folder / "folder.ini"};
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        // Starting from a record with every field changed proves that read resets the whole
        // record, not just the keys it finds.
        Settings settings = unusualSettings();
        settings.read(file);
        Settings expected;
        // With no ComPort key, the record is flagged as a first run; every other field equals a
        // default-constructed record.
        expected.FirstRun = true;
        EXPECT_EQ(settings, expected);
    }

    // Empty text behaves like a missing file; the checks below spell out the individual defaults.
    const Settings s = readText("");
    EXPECT_TRUE(s.FirstRun);
    EXPECT_EQ(s.ComPort, 0);
    EXPECT_EQ(s.Wav, "");
    EXPECT_FALSE(s.AtStartup);
    EXPECT_EQ(s.AnswerOnRing, 1);
    EXPECT_FALSE(s.ECMReceive);
    EXPECT_FALSE(s.PrintOnReceipt);
    EXPECT_EQ(s.PrintOnReceiptPrinter, "Default Windows Printer");
    // A file from before the desktop notice existed gets the notice.
    EXPECT_TRUE(s.Notify);
    EXPECT_EQ(s.DialAttempts, 3);
    EXPECT_EQ(s.RetryWait, 60);
    EXPECT_EQ(s.Timeout, 60);
    EXPECT_EQ(s.ToneOrPulse, 0);
    EXPECT_EQ(s.FaxClass, 1);
    EXPECT_EQ(s.FaxClassReceive, 1);
    EXPECT_EQ(s.MaximumBPS, 9600);
    EXPECT_EQ(s.MaximumBPSReceive, 9600);
    EXPECT_EQ(s.FontName, "Arial");
    EXPECT_EQ(s.FontSize, 10);
    EXPECT_FALSE(s.FontBold || s.FontItalic || s.FontUnderline);
    EXPECT_TRUE(s.HintsOn);
    // Without a [Ports] entry, port n maps to /dev/ttySn: port 0 to /dev/ttyS0, port 5 to
    // /dev/ttyS5.
    EXPECT_EQ(s.deviceForPort(0), "/dev/ttyS0");
    EXPECT_EQ(s.deviceForPort(5), "/dev/ttyS5");
}

TEST(SettingsRead, ReceiveKeysDefaultToTheirSendingCounterparts) {
    {
        // Only FaxClass is given, so FaxClassReceive has no key of its own and copies 2 instead of
        // taking the default 1.
        const Settings s = readText("[Modem]\nFaxClass=2\n");
        EXPECT_EQ(s.FaxClass, 2);
        EXPECT_EQ(s.FaxClassReceive, 2);
    }
    {
        // ECM, MaximumBPS and InitString likewise flow into their receive counterparts when those
        // keys are absent.
        const Settings s =
            readText("[Dialing]\nECM=1\n[Modem]\nMaximumBPS=14400\nInitString=AT&K3\n");
        EXPECT_TRUE(s.ECMReceive);
        EXPECT_EQ(s.MaximumBPSReceive, 14400);
        EXPECT_EQ(s.InitStringReceive, "AT&K3");
    }
    {
        // Once set apart, the receiving keys keep their own values.
        const Settings s = readText(
            "[Dialing]\nECM=1\n[Receive]\nECMReceive=0\n"
            "[Modem]\nFaxClass=2\nFaxClassReceive=3\nMaximumBPS=14400\nMaximumBPSReceive=2400\n"
            "InitString=A\nInitStringReceive=\n");
        EXPECT_FALSE(s.ECMReceive);
        EXPECT_EQ(s.FaxClassReceive, 3);
        EXPECT_EQ(s.MaximumBPSReceive, 2400);
        // An empty InitStringReceive= still counts as present: it stays empty instead of copying
        // InitString's A.
        EXPECT_EQ(s.InitStringReceive, "");
    }
}

TEST(SettingsRead, BooleanWrittenAsFiveReadsTrueAndIsWrittenBackAsOne) {
    // ComPort is present, so this file is not a first run; AtStartup=5 checks that any nonzero
    // number counts as true.
    IniFile ini = IniFile::fromText("[Hints]\nOn=0\n[Receive]\nAtStartup=5\n[Modem]\nComPort=1\n");
    Settings s;
    s.read(ini);
    EXPECT_TRUE(s.AtStartup);
    // Writing into the same IniFile normalises the true value to 1, while On=0 (HintsOn false)
    // comes back as 0.
    s.write(ini);
    EXPECT_EQ(ini.readString("Receive", "AtStartup", ""), "1");
    EXPECT_EQ(ini.readString("Hints", "On", ""), "0");
}

TEST(SettingsRead, MissingComPortIsTheFirstRunAndStoresPortZero) {
    TempFolder folder;
    // The settings file is PLX.INI inside the given folder.
    const auto path = settingsFilePath(folder.path());
    EXPECT_EQ(path, folder.path() / "PLX.INI");
    // A file with other keys but no ComPort still counts as a first run.
    testing::writeFile(path, "[Dialing]\nDialPrefix=9\n");

    Settings s;
    s.read(path);
    EXPECT_TRUE(s.FirstRun);
    EXPECT_EQ(s.ComPort, 0);
    // Writing stores ComPort=0, so the next read finds the key and is no longer a first run; the
    // hand-written DialPrefix survives.
    s.write(path);

    Settings again;
    again.read(path);
    EXPECT_FALSE(again.FirstRun);
    EXPECT_EQ(again.ComPort, 0);
    EXPECT_EQ(again.DialPrefix, "9");
}

TEST(SettingsRead, ValuesOutsideTheirListsFallBack) {
    struct Case {
        const char* text;
        int comPort;
        bool firstRun;
        int faxClass;
        int faxClassReceive;
        int answerOnRing;
        int toneOrPulse;
    };
    // Row one keeps in-range values (ComPort 5, FaxClass 0, AnswerOnRing 8, ToneOrPulse 1). Row
    // two falls back: ComPort 7 becomes 0, FaxClass 4 becomes 1, AnswerOnRing 9 becomes 1,
    // ToneOrPulse 2 becomes 0. In row five a FaxClassReceive of 9 falls back to FaxClass 3, not to
    // the default 1. ComPort=COM2 is not a number, and ComPort=0x2 reads as 2.
    const Case cases[] = {
        {"[Modem]\nComPort=5\nFaxClass=0\n[Receive]\nAnswerOnRing=8\n[Dialing]\nToneOrPulse=1\n",
         5, false, 0, 0, 8, 1},
        {"[Modem]\nComPort=7\nFaxClass=4\n[Receive]\nAnswerOnRing=9\n[Dialing]\nToneOrPulse=2\n",
         0, true, 1, 1, 1, 0},
        // The seventh port choice is the simulated line, not a port out of range.
        {"[Modem]\nComPort=6\n", 6, false, 1, 1, 1, 0},
        {"[Modem]\nComPort=-1\nFaxClass=-1\nFaxClassReceive=7\n[Receive]\nAnswerOnRing=0\n", 0,
         true, 1, 1, 1, 0},
        {"[Modem]\nComPort=COM2\nFaxClass=3\nFaxClassReceive=9\n", 0, true, 3, 3, 1, 0},
        {"[Modem]\nComPort=0x2\n", 2, false, 1, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Settings s = readText(c.text);
        EXPECT_EQ(s.ComPort, c.comPort);
        // FirstRun follows ComPort: it is set whenever ComPort is unreadable or out of range and
        // so forced to 0.
        EXPECT_EQ(s.FirstRun, c.firstRun);
        EXPECT_EQ(s.FaxClass, c.faxClass);
        EXPECT_EQ(s.FaxClassReceive, c.faxClassReceive);
        EXPECT_EQ(s.AnswerOnRing, c.answerOnRing);
        EXPECT_EQ(s.ToneOrPulse, c.toneOrPulse);
    }
}

TEST(SettingsRoundTrip, EveryKeySurvivesWriteAndRead) {
    TempFolder folder;
    const auto path = settingsFilePath(folder.path());
    const Settings original = unusualSettings();
    original.write(path);

    Settings reread;
    reread.read(path);
    // Equality covers every field, so each value set by unusualSettings must come back intact.
    EXPECT_EQ(reread, original);

    // Writing the same record again changes nothing.
    const std::string first = testing::readFile(path);
    // A second write over the file it produced must give the same bytes, so updating a file
    // neither reorders, duplicates nor reformats keys.
    reread.write(path);
    EXPECT_EQ(testing::readFile(path), first);
}

TEST(SettingsWrite, NewFileHasEveryKeyInOrder) {
    TempFolder folder;
    const auto path = settingsFilePath(folder.path());
    Settings s;
    s.ComPort = 1;
    s.Name = "Jo";
    s.ECM = true;
    s.ECMReceive = true;
    s.write(path);
    // A new file has its sections in this order with a blank line between them, LF line ends and
    // keys in a fixed, non-alphabetical order (MaximumBPSReceive before MaximumBPS). It also has
    // the six default Ports entries and a closing [Version] section, and no [Printing] section.
    EXPECT_EQ(testing::readFile(path),
              "[Receive]\n"
              "Wav=\n"
              "AtStartup=0\n"
              "AnswerOnRing=1\n"
              "ECMReceive=1\n"
              "PrintOnReceipt=0\n"
              "PrintOnReceiptPrinter=Default Windows Printer\n"
              "Notify=1\n"
              "\n"
              "[User]\n"
              "Fax=\n"
              "Name=Jo\n"
              "PrefixDisable=0\n"
              "SuffixDisable=0\n"
              "\n"
              "[Dialing]\n"
              "DialPrefix=\n"
              "DialSuffix=\n"
              "DialAttempts=3\n"
              "RetryWait=60\n"
              "BlindDial=0\n"
              "IgnoreBusy=0\n"
              "ToneOrPulse=0\n"
              "Timeout=60\n"
              "ECM=1\n"
              "\n"
              "[Modem]\n"
              "InitString=\n"
              "ComPort=1\n"
              "FaxClass=1\n"
              "InitStringReceive=\n"
              "FaxClassReceive=1\n"
              "MaximumBPSReceive=9600\n"
              "MaximumBPS=9600\n"
              "\n"
              "[Default Font]\n"
              "Name=Arial\n"
              "Size=10\n"
              "Bold=0\n"
              "Italic=0\n"
              "Underline=0\n"
              "\n"
              "[Resetting]\n"
              "String=\n"
              "AfterString=\n"
              "\n"
              "[Hints]\n"
              "On=1\n"
              "\n"
              "[Ports]\n"
              "Com1=/dev/ttyS0\n"
              "Com2=/dev/ttyS1\n"
              "Com3=/dev/ttyS2\n"
              "Com4=/dev/ttyS3\n"
              "Com5=/dev/ttyS4\n"
              "Com6=/dev/ttyS5\n"
              "\n"
              "[Version]\n"
              "Version=2.8i\n");
}

TEST(SettingsWrite, ExistingFileKeepsForeignSectionsCommentsAndOrder) {
    TempFolder folder;
    const auto path = settingsFilePath(folder.path());
    // CRLF line ends, a leading comment, a foreign section first, and an unknown key in [Modem]
    // with its own comment: an in-place update must keep all of them.
    const std::string before =
        "; written by hand\r\n"
        "[TMainScreen_Placement120]\r\n"
        "Left=10\r\nTop=20\r\nRight=810\r\nBottom=620\r\nMaximized=0\r\n"
        "\r\n"
        "[Modem]\r\n"
        "ComPort=2\r\n"
        "; my modem needs this\r\n"
        "Extra=keep me\r\n"
        "\r\n"
        "[Printing]\r\n"
        "MultiPage=1\r\nHeader=0\r\nFooter=1\r\n";
    testing::writeFile(path, before);

    Settings s;
    s.read(path);
    EXPECT_EQ(s.ComPort, 2);
    // FaxClass has no key in the file yet, so write must add one; the prefix check shows it does
    // not land among the existing [Modem] lines.
    s.FaxClass = 3;
    s.write(path);

    const std::string after = testing::readFile(path);
    // The foreign part is still there, unchanged and in its place.
    EXPECT_EQ(after.rfind("; written by hand\r\n[TMainScreen_Placement120]\r\n"
                          "Left=10\r\nTop=20\r\nRight=810\r\nBottom=620\r\nMaximized=0\r\n"
                          "\r\n[Modem]\r\nComPort=2\r\n; my modem needs this\r\nExtra=keep me\r\n",
                          0),
              0U);
    EXPECT_NE(after.find("\r\n[Printing]\r\nMultiPage=1\r\nHeader=0\r\nFooter=1\r\n"),
              std::string::npos);
    // A blank line written with LF would show as two LFs in a row; with CRLF throughout, a blank
    // line is CR LF CR LF.
    EXPECT_EQ(after.find("\n\n"), std::string::npos) << "line ends stay CR LF";

    const IniFile ini = IniFile::fromText(after);
    EXPECT_EQ(ini.readInteger("Modem", "FaxClass", -1), 3);
    EXPECT_EQ(ini.readString("Modem", "Extra", ""), "keep me");
    EXPECT_EQ(ini.readString("Version", "Version", ""), "2.8i");
    // Printing options are read in the order MultiPage, Header, Footer, so 1, 0, 1 here gives
    // true, false, true.
    EXPECT_EQ(readPrintingOptions(ini), (PrintingOptions{true, false, true}));
}

TEST(SettingsWrite, FailureRaisesUnableToWriteAndChangesNothing) {
    TempFolder folder;
    testing::writeFile(folder / "plain-file", "data");
    std::filesystem::create_directory(folder / "PLX.INI");  // a folder where the file should be
    // A file this program would refuse to read must not be replaced by a partial copy.
    const auto huge = folder / "HUGE.INI";
    // The text is kMaxFileSize bytes plus the 13 bytes of its first two lines, so it exceeds the
    // limit by 13.
    const std::string hugeText = "[Mine]\nKey=1\n" + std::string(IniFile::kMaxFileSize, ';');
    testing::writeFile(huge, hugeText);

    // Three targets that cannot be written: a path whose parent is a plain file, a folder where
    // the file belongs, and an oversized file.
    const std::filesystem::path targets[] = {
        folder / "plain-file" / "PLX.INI",
        folder / "PLX.INI",
        huge,
    };
    const Settings original = unusualSettings();
    for (const auto& target : targets) {
        SCOPED_TRACE(target.string());
        // A copy of the record, so the equality check below shows that a failed write leaves it
        // unchanged.
        Settings s = original;
        try {
            s.write(target);
            ADD_FAILURE() << "no error raised";
        } catch (const WriteError& error) {
            // The message is the target's exact path after the words "Unable to write to".
            EXPECT_EQ(std::string(error.what()), "Unable to write to " + target.string());
        }
        EXPECT_EQ(s, original);
        // The printing options writer fails the same way on each target.
        EXPECT_THROW(writePrintingOptions(target, PrintingOptions{}), WriteError);
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder / "PLX.INI"));
    EXPECT_EQ(testing::readFile(folder / "plain-file"), "data");
    EXPECT_EQ(testing::readFile(huge), hugeText);
    // Three entries, plain-file, the PLX.INI folder and HUGE.INI, so a failed write leaves no
    // extra file of any kind behind.
    EXPECT_EQ(testing::entryCount(folder.path()), 3U);
}

#ifndef _WIN32
TEST(SettingsWrite, KeepsALinkAndTheFilePermissions) {
    TempFolder folder;
    const auto real = folder / "real.ini";
    const auto link = settingsFilePath(folder.path());
    testing::writeFile(real, "[Other]\nKey=1\n");
    std::filesystem::permissions(real, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write);
    // A relative link named PLX.INI points at real.ini, whose permissions allow only owner read
    // and write.
    std::filesystem::create_symlink("real.ini", link);

    // Writing through the link must update real.ini: the link stays a link, the permissions stay
    // as set, and the foreign [Other] section survives.
    unusualSettings().write(link);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::status(real).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    Settings reread;
    reread.read(link);
    EXPECT_EQ(reread, unusualSettings());
    EXPECT_EQ(IniFile::fromText(testing::readFile(real)).readString("Other", "Key", ""), "1");
}
#endif

TEST(SettingsRead, HandEditedFileWithCrLfCaseAndLongStrings) {
    const std::string longName(1500, 'x');
    // Starts with a UTF-8 byte order mark and uses CRLF, mixed-case section and key names, spaces
    // around '=' and a trailing space, all of which the reader must accept.
    const Settings s = readText(
        "\xEF\xBB\xBF[modem]\r\ncomport = 3 \r\nFAXCLASS=0x2\r\n"
        "[USER]\r\nname=" + longName + "\r\n"
        "[Ports]\r\nCom4 = /dev/ttyUSB0\r\nCom5=\r\n");
    EXPECT_EQ(s.ComPort, 3);
    EXPECT_FALSE(s.FirstRun);
    // FAXCLASS=0x2 reads as hexadecimal 2, as ComPort=0x2 does in the fallback test.
    EXPECT_EQ(s.FaxClass, 2);
    // A 1500-character name is cut to its first 1023 characters.
    EXPECT_EQ(s.Name, std::string(1023, 'x'));
    // Entry Com4 sets the device for port 3: ComN names port N-1.
    EXPECT_EQ(s.deviceForPort(3), "/dev/ttyUSB0");
    EXPECT_EQ(s.deviceForPort(4), "/dev/ttyS4");  // an empty entry names no device
    // Ports outside 0 to 5 have no device, so port 6, a valid ComPort value, maps to an empty
    // string.
    EXPECT_EQ(s.deviceForPort(-1), "");
    EXPECT_EQ(s.deviceForPort(6), "");
}

TEST(PrintingOptions, ReadAndWriteTouchOnlyTheirSection) {
    TempFolder folder;
    const auto path = settingsFilePath(folder.path());
    // No file exists yet, so the defaults apply: MultiPage false, Header true, Footer true.
    EXPECT_EQ(readPrintingOptions(path), (PrintingOptions{false, true, true}));

    const std::string before = "[Modem]\nComPort=2\n[Printing]\nHeader=5\n";
    testing::writeFile(path, before);
    // Header=5 is nonzero and reads as true, matching the defaults.
    EXPECT_EQ(readPrintingOptions(path), (PrintingOptions{false, true, true}));

    // Header is rewritten in place and the missing MultiPage and Footer keys are appended after
    // it, in that order; [Modem] is untouched.
    writePrintingOptions(path, PrintingOptions{true, false, false});
    EXPECT_EQ(testing::readFile(path),
              "[Modem]\nComPort=2\n[Printing]\nHeader=0\nMultiPage=1\nFooter=0\n");
    EXPECT_EQ(readPrintingOptions(path), (PrintingOptions{true, false, false}));

    // The settings record neither reads nor writes them.
    Settings s;
    s.read(path);
    // A settings read and write leaves the [Printing] section as it was.
    s.write(path);
    EXPECT_EQ(readPrintingOptions(path), (PrintingOptions{true, false, false}));
}

}  // namespace
}  // namespace pellora::settings
