// The fax printer's window and its failures, with no print service at all (this process's
// CUPS client points at a socket nobody listens on) and with PDF output.
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

#include "compose/modal.h"
#include "fax/image/test_util.h"
#include "support/temp_dir.h"
#include "ui/fax_print.h"
#include "ui/print_status_window.h"

namespace pellora::ui {
namespace {

namespace fs = std::filesystem;

// Before Qt or the CUPS client library look: no print service for this process.
const bool kNoPrintService = [] {
    // The third argument 1 overwrites any CUPS_SERVER already set in the environment, so this
    // process cannot reach a real print service. The flag is read by ASSERT_TRUE in the no-printer
    // test, which ties that test to this initializer having run.
    setenv("CUPS_SERVER", "/nonexistent/pellora-no-cups.sock", 1);
    return true;
}();

// Writes a PLF holding `pages` text-like pages of 1728 x 400, each seeded with its own index so
// the pages differ. EXPECT_EQ only records a failure, so the path is returned even when writing
// failed.
std::string makeFax(const fs::path& dir, const std::string& name, int pages) {
    std::vector<fax::MonoBitmap> bms;
    for (int i = 0; i < pages; ++i) bms.push_back(fax::test::textLikePage(1728, 400, unsigned(i)));
    const std::string file = (dir / name).string();
    EXPECT_EQ(fax::test::writePlf(file, bms, true), 0);
    return file;
}

// Finds the label by object name. A missing child gives "<missing>" instead of a null dereference,
// so a failing EXPECT_EQ shows which label was absent.
QString labelText(QWidget& w, const char* name) {
    auto* l = w.findChild<QLabel*>(QString::fromLatin1(name));
    return l ? l->text() : QStringLiteral("<missing>");
}

class FaxPrintTest : public ::testing::Test {
protected:
    // Sends the fax printer's QPrinter to a PDF file, so PrintFile runs its whole path without any
    // print service.
    void toPdf(QtFaxPrinter& fp, const fs::path& pdf) {
        fp.qprinter().setOutputFormat(QPrinter::PdfFormat);
        fp.qprinter().setOutputFileName(QString::fromStdString(pdf.string()));
    }
    test::TempDir dir;
};

TEST_F(FaxPrintTest, StoredPrinterNamesAsTheUserSeesThem) {
    struct Case {
        const char* stored;
        const char* shown;
    };
    // Both the stored default-printer name and an empty name are shown as "Default printer"; any
    // other name passes through unchanged.
    for (const Case& c : {Case{"Default Windows Printer", "Default printer"}, Case{"", "Default printer"},
                          Case{"Office_Laser", "Office_Laser"}})
        EXPECT_EQ(printerDisplayName(QString::fromLatin1(c.stored)), QString::fromLatin1(c.shown));
}

TEST_F(FaxPrintTest, WithoutAnyPrinterPrintingFailsAtOnceWithAMessage) {
    ASSERT_TRUE(kNoPrintService);
    EXPECT_FALSE(systemHasPrinter());
    EXPECT_TRUE(systemPrinterNames().isEmpty());
    QtFaxPrinter fp;
    // With the CUPS socket unreachable, both the default-printer name and an explicit name are
    // refused.
    EXPECT_FALSE(fp.selectPrinter(QString::fromLatin1(kDefaultPrinterName)));
    EXPECT_FALSE(fp.selectPrinter(QStringLiteral("Office_Laser")));
    // NativeFormat makes PrintFile need a real printer, unlike the tests that write PDF.
    fp.qprinter().setOutputFormat(QPrinter::NativeFormat);
    fp.printer().SetFileName(makeFax(dir.path(), "FAX0001.PLF", 1));
    QString message;
    EXPECT_FALSE(fp.PrintFile(&message));
    EXPECT_TRUE(message.contains(QStringLiteral("printer"), Qt::CaseInsensitive)) << message.toStdString();
    // A print that fails before any page must not have shown the status window.
    EXPECT_FALSE(fp.statusWindow().isVisible());
}

TEST_F(FaxPrintTest, FilesThatCannotBePrintedAreExplained) {
    QtFaxPrinter fp;
    toPdf(fp, dir / "out.pdf");
    QString message;
    // No file name has been set yet, so this first print fails on the empty name and must still
    // produce a message.
    EXPECT_FALSE(fp.PrintFile(&message));
    EXPECT_FALSE(message.isEmpty());

    fp.printer().SetFileName((dir / "GONE.PLF").string());
    EXPECT_FALSE(fp.PrintFile(&message));
    EXPECT_TRUE(message.contains(QStringLiteral("GONE.PLF"))) << message.toStdString();

    const fs::path junk = dir / "JUNK.PLF";
    // The file has readable bytes that are not a fax, so it fails on its content rather than on
    // opening, and the message must still name the file.
    test::writeFile(junk, "this is not a fax file at all, but long enough to have a header....");
    fp.printer().SetFileName(junk.string());
    EXPECT_FALSE(fp.PrintFile(&message));
    EXPECT_TRUE(message.contains(QStringLiteral("JUNK.PLF"))) << message.toStdString();
    // None of the three failed prints may leave out.pdf behind.
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));
}

TEST_F(FaxPrintTest, ADamagedPageEndsThePrintWithAMessage) {
    QtFaxPrinter fp;
    toPdf(fp, dir / "out.pdf");
    const std::string file = makeFax(dir.path(), "CUT.PLF", 2);
    fp.printer().SetFileName(file);
    std::string bytes = test::readFile(file);
    // Drops the last 100 bytes of the two-page fax, so the file opens but a page is damaged. The
    // failure must name the file and leave the status window hidden.
    test::writeFile(file, bytes.substr(0, bytes.size() - 100));
    QString message;
    EXPECT_FALSE(fp.PrintFile(&message));
    EXPECT_TRUE(message.contains(QStringLiteral("CUT.PLF"))) << message.toStdString();
    EXPECT_FALSE(fp.statusWindow().isVisible());
}

TEST_F(FaxPrintTest, AnUnwritablePdfFileIsReported) {
    QtFaxPrinter fp;
    // The folder does not exist, so the PDF cannot be created, and the message must carry the
    // output file's name.
    toPdf(fp, dir / "no-such-folder" / "out.pdf");
    fp.printer().SetFileName(makeFax(dir.path(), "FAX.PLF", 1));
    QString message;
    EXPECT_FALSE(fp.PrintFile(&message));
    EXPECT_TRUE(message.contains(QStringLiteral("out.pdf"))) << message.toStdString();
}

TEST_F(FaxPrintTest, StatusWindowFollowsThePrintAndAbortStopsIt) {
    QtFaxPrinter fp;
    toPdf(fp, dir / "out.pdf");
    fp.printer().SetFileName(makeFax(dir.path(), "fax0007.plf", 3));
    TStandardFaxPrinterStatusDisplay& w = fp.statusWindow();
    bool sawWindow = false;
    // The hook runs while PrintFile is still inside its page loop. It acts only when cp is 2,
    // checks the status window there, and then presses Abort.
    fp.printer().OnNextPage = [&](fax::TFaxPrinter&, unsigned cp, unsigned) {
        if (cp != 2) return;
        w.UpdateValues();
        sawWindow = w.isVisible();
        EXPECT_EQ(w.windowTitle(), QStringLiteral("Print Status"));
        // The name on disk is fax0007.plf, but the window shows it in capitals.
        EXPECT_EQ(labelText(w, "FileNameValue"), QStringLiteral("FAX0007.PLF"));
        EXPECT_EQ(labelText(w, "TotalPagesValue"), QStringLiteral("3"));
        EXPECT_EQ(labelText(w, "ResolutionValue"), QStringLiteral("high"));
        EXPECT_EQ(labelText(w, "WidthValue"), QStringLiteral("1728"));
        EXPECT_EQ(labelText(w, "FirstPageValue"), QStringLiteral("1"));
        EXPECT_EQ(labelText(w, "LastPageValue"), QStringLiteral("3"));
        EXPECT_EQ(w.statusText(), QStringLiteral("Submitting 2 of 3"));
        // A picture for a person to look at (PELLORA_SCREENSHOTS=folder).
        if (const char* folder = std::getenv("PELLORA_SCREENSHOTS"))
            w.grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/print-status.png"));
        // The click arrives mid-print, so the abort has to stop the remaining page.
        QTest::mouseClick(w.abortButton(), Qt::LeftButton);
    };
    QString message;
    EXPECT_FALSE(fp.PrintFile(&message));
    EXPECT_TRUE(sawWindow);
    EXPECT_TRUE(message.contains(QStringLiteral("aborted"))) << message.toStdString();
    EXPECT_TRUE(fp.wasAborted());
    EXPECT_FALSE(w.isVisible());
    // After the abort, the printer's current page is back at 0.
    EXPECT_EQ(fp.printer().CurrentPage(), 0u);

    // The next print runs to the end.
    fp.printer().OnNextPage = nullptr;
    // With the hook cleared, the same QtFaxPrinter prints to the end. wasAborted is false
    // afterwards, so the abort state does not carry over to the next run.
    EXPECT_TRUE(fp.PrintFile(&message)) << message.toStdString();
    EXPECT_GT(fs::file_size(dir / "out.pdf"), 0u);
    EXPECT_FALSE(fp.wasAborted());
}

TEST_F(FaxPrintTest, ChoosePagesSetsTheRangeWhenConfirmed) {
    QtFaxPrinter fp;
    toPdf(fp, dir / "out.pdf");
    fp.printer().SetFileName(makeFax(dir.path(), "FAX.PLF", 4));
    fp.printer().FirstPageToPrint = 2;
    fp.printer().LastPageToPrint = 3;

    // whenModal answers the next QPrintDialog shown modally. Rejecting it must leave the 2..3
    // range untouched.
    test::whenModal<QPrintDialog>([](QPrintDialog* d) { d->reject(); });
    EXPECT_FALSE(fp.ChoosePages());
    EXPECT_EQ(fp.printer().FirstPageToPrint, 2);
    EXPECT_EQ(fp.printer().LastPageToPrint, 3);

    // The dialog proposes the range chosen before; confirming keeps it.
    test::whenModal<QPrintDialog>([](QPrintDialog* d) {
        // The dialog is opened with the range already set on the fax printer.
        EXPECT_EQ(d->fromPage(), 2);
        EXPECT_EQ(d->toPage(), 3);
        d->accept();
    });
    EXPECT_TRUE(fp.ChoosePages());
    EXPECT_EQ(fp.printer().FirstPageToPrint, 2);
    EXPECT_EQ(fp.printer().LastPageToPrint, 3);
    // Every sheet the fax printer draws is printed: the range is not applied twice.
    EXPECT_EQ(fp.qprinter().printRange(), QPrinter::AllPages);
}

}  // namespace
}  // namespace pellora::ui
