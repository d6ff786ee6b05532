// Print to fax: documents in the user's print-queue folder open in the fax editor as a new
// outgoing fax (at start-up and while the program runs), and the job file goes only once the
// fax is posted or the editor cancelled. The peer cases print with `lp` to the Pellora-Fax
// queue of a private CUPS daemon whose backend is ours.
#include "app/print_queue.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/main_screen.h"
#include "compose/fax_editor.h"
#include "compose/modal.h"
#include "compose/rich_text_editor.h"
#include "store/fax_store.h"
#include "store/table.h"
#include "support/private_cups.h"
#include "support/temp_dir.h"
#include "ui/gui_test_util.h"

namespace fs = std::filesystem;
using pellora::app::PrintQueue;
using pellora::app::TMainScreen;
using pellora::compose::TFaxEditor;
using pellora::store::Table;
using pellora::test::BoxAnswerer;
using pellora::test::TempDir;
using pellora::test::waitFor;
using pellora::test::whenModal;

namespace {

// A PDF of `pages` pages, each with its number in large type.
void writePdf(const fs::path& file, int pages) {
    // The resolution of 72 makes one painter unit one point, so the A4 page is about 595 by 842
    // units and both the text box and the rectangle fit inside it.
    QPdfWriter pdf(QString::fromStdString(file.string()));
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setResolution(72);
    QPainter p(&pdf);
    QFont font = p.font();
    font.setPixelSize(60);
    p.setFont(font);
    for (int k = 1; k <= pages; ++k) {
        // The writer already holds a first page, so a new page is added only from the second one
        // on: for pages = 3, newPage runs twice.
        if (k > 1) pdf.newPage();
        p.drawText(QRect(50, 50, 400, 300), Qt::AlignLeft, QStringLiteral("Page %1").arg(k));
        p.drawRect(40, 400, 300, 200);
    }
}

// Counts the image fragments in every block. The tests expect one picture per printed page, so a
// two-page PDF should give 2.
int pictureCount(QTextDocument* doc) {
    int n = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat()) ++n;
    return n;
}

// Steps through every record by number from 1 and counts those not marked deleted. The current
// record is saved and restored, so a caller that reads fields afterwards still sits on the record
// it had. With no records the loop does not run and the count is 0.
int liveRecords(Table& t) {
    int n = 0;
    const auto keep = t.recNo();
    for (std::uint32_t r = 1; r <= t.recCount(); ++r) {
        t.go(r);
        if (!t.deleted()) ++n;
    }
    t.go(keep);
    return n;
}

// Names only, sorted, so the result compares with fixed vectors whatever order the directory
// gives. An error such as a missing folder lands in ec and gives an empty list instead of an
// exception.
std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// What the editor showed when it came up.
struct EditorSeen {
    bool shown = false;
    // Starts at -1 so an editor that never came up differs from one that showed no pictures.
    int pictures = -1;
    bool recipientHasFocus = false;
    QString subject;
};

class PrintQueueTest : public ::testing::Test {
protected:
    // The program folder gets a minimal PLX.INI before any main screen is built. The queue folder
    // is not made here: some tests make it, and others wait for the program to make it. The old
    // PELLORA_PRINT_QUEUE is kept so TearDown can put it back.
    void SetUp() override {
        queue = dir / "queue";
        program = dir / "program";
        fs::create_directories(program);
        pellora::test::writeFile(program / "PLX.INI", "[Modem]\nComPort=0\n");
        oldQueue = qgetenv("PELLORA_PRINT_QUEUE");
        qputenv("PELLORA_PRINT_QUEUE", QByteArray::fromStdString(queue.string()));
    }
    void TearDown() override {
        // The screen is closed before it is destroyed, and the variable is restored afterwards, so
        // the next test does not inherit this queue path.
        if (screen && screen->isVisible()) screen->close();
        screen.reset();
        qputenv("PELLORA_PRINT_QUEUE", oldQueue);
    }

    void start() {
        // Jobs already waiting open their editor once this runs, so the tests set up answerEditor
        // before calling start.
        screen = std::make_unique<TMainScreen>(program);
        screen->FormActivate();
    }

    // Answers the next `count` fax editors: notes what each shows, types a recipient and
    // presses OK (or Cancel). `tries` of 10 ms each.
    void answerEditor(bool accept, int tries = 1000, const QString& shot = {}, int count = 1) {
        // tries counts 10 ms attempts: the default 1000 waits up to about 10 seconds for the
        // editor.
        whenModal<TFaxEditor>(
            [this, accept, shot, tries, count](TFaxEditor* editor) {
                seen.shown = true;
                // seen is overwritten by each editor, while pictures keeps one entry per editor in
                // the order they opened.
                seen.pictures = pictureCount(editor->WPDoc->document());
                pictures.push_back(seen.pictures);
                seen.recipientHasFocus = editor->focusWidget() == editor->Recipient;
                seen.subject = editor->Subject->text();
                // The posted record's RECIPIENT is checked later against the first 14 characters,
                // the length of "Printed Person".
                QTest::keyClicks(editor->Recipient, QStringLiteral("Printed Person"));
                QTest::keyClicks(editor->FaxNumber, QStringLiteral("555-0142"));
                if (!shot.isEmpty()) {
                    // The printed pages, as the document page shows them.
                    editor->DocumentButtonClick();
                    QApplication::processEvents();
                    editor->grab().save(shot);
                }
                // The buttons are found by object name, so renaming them in the editor breaks this
                // lookup.
                editor->findChild<QPushButton*>(accept ? "OKButton" : "CancelButton")->click();
                // Counted after the click. The tests poll this number to know an editor has been
                // handled.
                ++answered;
                // The next editor opens as soon as this one closes.
                if (count > 1) answerEditor(accept, tries, {}, count - 1);
            },
            tries);
    }

    fs::path job(const std::string& name) const { return queue / name; }

    // dir is declared before screen, so it is destroyed after the screen that used the program
    // folder inside it.
    TempDir dir;
    QByteArray oldQueue;
    fs::path queue;
    fs::path program;
    std::unique_ptr<TMainScreen> screen;
    EditorSeen seen;
    std::vector<int> pictures;  // of each editor answered
    int answered = 0;
};

// The program side alone (label gui); the same file, built with the backend's path, is the
// peer test through CUPS.
#ifndef PELLORA_FAX_BACKEND

TEST_F(PrintQueueTest, AJobWaitingAtStartOpensTheEditorWithItsPagesAndGoesOncePosted) {
    // The folder is made private here in advance, so the program finds it already set up.
    fs::create_directories(queue);
    fs::permissions(queue, fs::perms(0700));
    // Job files are named "job-" plus a time stamp and a number and end in ".pdf". Two pages
    // should come up as two pictures in the editor.
    writePdf(job("job-20260101-120000-7.pdf"), 2);
    answerEditor(true, 1000, QString::fromStdString((dir / "editor.png").string()));
    start();
    ASSERT_TRUE(waitFor([&] { return answered == 1; }, 20000));
    EXPECT_EQ(seen.pictures, 2) << "one picture a page";
    EXPECT_TRUE(seen.recipientHasFocus);
    // The job goes only after the fax is posted, so the test waits for it to vanish instead of
    // checking at once.
    ASSERT_TRUE(waitFor([&] { return !fs::exists(job("job-20260101-120000-7.pdf")); }));
    Table& fax = screen->store().faxTable();
    ASSERT_EQ(liveRecords(fax), 1);
    fax.first();
    EXPECT_EQ(fax.getString(fax.fieldIndex("RECIPIENT")).substr(0, 14), "Printed Person");
    // The screenshot is kept only when PELLORA_SCREENSHOT_DIR is set.
    if (const char* keep = getenv("PELLORA_SCREENSHOT_DIR"))
        fs::copy_file(dir / "editor.png", fs::path(keep) / "print-to-fax-editor.png",
                      fs::copy_options::overwrite_existing);
}

TEST_F(PrintQueueTest, CancellingTheEditorDropsTheJobAndAddsNoRecord) {
    fs::create_directories(queue);
    writePdf(job("job-20260101-120000-8.pdf"), 1);
    answerEditor(false);
    start();
    ASSERT_TRUE(waitFor([&] { return answered == 1; }, 20000));
    // After a cancel the folder must be fully empty: neither the job nor any renamed copy of it is
    // left.
    ASSERT_TRUE(waitFor([&] { return filesIn(queue).empty(); }));
    EXPECT_EQ(liveRecords(screen->store().faxTable()), 0);
}

TEST_F(PrintQueueTest, AJobArrivingWhileRunningOpensAtOnceAndHalfWrittenFilesAreLeftAlone) {
    start();
    // Here the folder does not exist yet. The program makes it, and the test waits before writing
    // into it.
    ASSERT_TRUE(waitFor([&] { return fs::is_directory(queue); }));
    // The backend's temporary file: not a job until it is renamed.
    writePdf(queue / ".job-9-123.part", 1);
    // 300 ms gives the watcher time to react. The dot-prefixed .part file must not open an editor.
    QTest::qWait(300);
    EXPECT_EQ(answered, 0);
    // The answerer is set before the rename, because the rename is what makes the file a job.
    answerEditor(true);
    fs::rename(queue / ".job-9-123.part", job("job-20260101-120001-9.pdf"));
    ASSERT_TRUE(waitFor([&] { return answered == 1; }, 20000));
    EXPECT_EQ(seen.pictures, 1);
    ASSERT_TRUE(waitFor([&] { return filesIn(queue).empty(); }));
    EXPECT_EQ(liveRecords(screen->store().faxTable()), 1);
}

TEST_F(PrintQueueTest, JobsArrivingTogetherOpenOneAfterTheOther) {
    fs::create_directories(queue);
    writePdf(job("job-20260101-120000-1.pdf"), 1);
    writePdf(job("job-20260101-120000-2.pdf"), 3);
    // count 2 chains a second answerer that takes effect once the first editor closes.
    answerEditor(true, 1000, {}, 2);
    start();
    ASSERT_TRUE(waitFor([&] { return answered == 2; }, 20000));
    // The names differ only in their final number. The 1-page job comes before the 3-page one.
    EXPECT_EQ(pictures, (std::vector<int>{1, 3})) << "oldest first";
    ASSERT_TRUE(waitFor([&] { return filesIn(queue).empty(); }));
    EXPECT_EQ(liveRecords(screen->store().faxTable()), 2);
}

TEST_F(PrintQueueTest, ADocumentThatCannotBeReadIsReportedAndKept) {
    fs::create_directories(queue);
    // The file starts like a PDF but cannot be read. It should be reported in a box that names it
    // and renamed with a ".failed" suffix rather than deleted.
    pellora::test::writeFile(job("job-20260101-120000-3.pdf"), "%PDF-1.4\nnot really a PDF\n");
    BoxAnswerer boxes;
    start();
    ASSERT_TRUE(waitFor([&] { return !boxes.seen().empty(); }, 20000));
    EXPECT_TRUE(boxes.seen()[0].text.contains(QStringLiteral("job-20260101-120000-3.pdf")))
        << boxes.seen()[0].text.toStdString();
    EXPECT_FALSE(seen.shown);
    EXPECT_EQ(filesIn(queue), std::vector<fs::path>{"job-20260101-120000-3.pdf.failed"});
    EXPECT_EQ(liveRecords(screen->store().faxTable()), 0);
}

// The folder holds private documents: it is made the user's alone, and one that is a link
// (it could lead anywhere) is not used at all.
TEST(PrintQueueFolder, IsMadePrivateAndALinkIsRefused) {
    TempDir dir;
    const fs::path queue = dir / "share" / "print-queue";
    // Neither share nor print-queue exists yet. start makes both, and the last one with mode 0700.
    PrintQueue made(QString::fromStdString(queue.string()), {});
    ASSERT_TRUE(made.start()) << made.error().toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(queue.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The mode is loosened by hand, then a second PrintQueue on the same folder is shown to set it
    // back to 0700.
    fs::permissions(queue, fs::perms(0755));
    PrintQueue loose(QString::fromStdString(queue.string()), {});
    ASSERT_TRUE(loose.start());
    ASSERT_EQ(::stat(queue.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    pellora::test::writeFile(elsewhere / "job-20260101-120000-4.pdf", "%PDF-1.4\n");
    // The link leads to a folder holding a job. start must fail and set a status text, and newFax
    // must never run.
    fs::create_directory_symlink(elsewhere, dir / "link");
    QString status;
    PrintQueue::Hooks hooks;
    hooks.setStatusText = [&](const QString& text) { status = text; };
    hooks.newFax = [](const auto&) {
        ADD_FAILURE() << "a job through a link was opened";
        return PrintQueue::Outcome::Cancelled;
    };
    PrintQueue linked(QString::fromStdString((dir / "link").string()), hooks);
    EXPECT_FALSE(linked.start());
    EXPECT_FALSE(status.isEmpty());
    // This short wait lets any queued handling run before the job is checked to be untouched.
    QTest::qWait(50);
    EXPECT_TRUE(fs::exists(elsewhere / "job-20260101-120000-4.pdf"));
}

#endif  // !PELLORA_FAX_BACKEND

// ---- through CUPS ----
#ifdef PELLORA_FAX_BACKEND

class PrintToFaxPeerTest : public PrintQueueTest {
protected:
    void SetUp() override {
        PrintQueueTest::SetUp();
        // The private daemon is given our backend. Without it, or without lp, the test is skipped
        // rather than failed.
        cups = std::make_unique<pellora::test::PrivateCups>(
            std::vector<fs::path>{PELLORA_FAX_BACKEND});
        if (!cups->ok()) GTEST_SKIP() << cups->whyNot();
        if (!fs::exists("/usr/bin/lp")) GTEST_SKIP() << "lp is missing (package cups-client)";
        // The administrator's spool: the backend makes the job user's folder in it.
        spool = dir / "spool";
        fs::create_directories(spool);
        // The spool stays 0755. The job folder inside it is named by the user's id and is made by
        // the backend, not by the test.
        fs::permissions(spool, fs::perms(0755));
        queue = spool / std::to_string(getuid());
        qputenv("PELLORA_PRINT_QUEUE", QByteArray::fromStdString(queue.string()));
        std::string out;
        // The script adds the Pellora-Fax queue with the device URI "pellora-fax:" followed by the
        // spool path. On failure its output and the daemon's error log are shown.
        ASSERT_EQ(cups->tool("bash " + std::string(PELLORA_ADD_QUEUE_SCRIPT) + " pellora-fax:" +
                                 spool.string(),
                             &out),
                  0)
            << out << cups->errorLog();
        document = dir / "letter.pdf";
        writePdf(document, 2);
    }

    int print() {
        std::string out;
        // The exit code is both checked and returned, so a failed print shows lp's output.
        const int rc = cups->tool("lp -d Pellora-Fax " + document.string(), &out);
        EXPECT_EQ(rc, 0) << out;
        return rc;
    }

    std::vector<fs::path> jobs() const {
        std::vector<fs::path> out;
        for (const fs::path& f : filesIn(queue))
            if (f.string().rfind("job-", 0) == 0) out.push_back(f);
        return out;
    }

    std::unique_ptr<pellora::test::PrivateCups> cups;
    fs::path spool;
    fs::path document;
};

TEST_F(PrintToFaxPeerTest, AJobPrintedWhileTheProgramIsClosedWaitsAndOpensAtTheNextStart) {
    print();
    // Polls up to 300 times at 100 ms, which is 30 seconds. A plain sleep is enough because no
    // program is running yet.
    for (int i = 0; i < 300 && jobs().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(jobs().size(), 1u) << cups->errorLog();
    struct stat st {};
    ASSERT_EQ(::stat(queue.c_str(), &st), 0);
    // The backend must leave the folder owned by the printing user and readable by that user
    // alone.
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The document as printed.
    EXPECT_EQ(pellora::test::readFile(queue / jobs()[0]), pellora::test::readFile(document));

    answerEditor(true);
    start();
    ASSERT_TRUE(waitFor([&] { return answered == 1; }, 30000));
    EXPECT_EQ(seen.pictures, 2);
    EXPECT_TRUE(seen.recipientHasFocus);
    // The job's title (lp gives the file's name) is the subject to start with.
    EXPECT_EQ(seen.subject, QStringLiteral("letter.pdf"));
    ASSERT_TRUE(waitFor([&] { return jobs().empty(); }));
    EXPECT_EQ(liveRecords(screen->store().faxTable()), 1);
}

TEST_F(PrintToFaxPeerTest, AJobPrintedWhileTheProgramRunsOpensTheEditorAtOnce) {
    start();
    ASSERT_TRUE(waitFor([&] { return screen->isVisible(); }));
    // 6000 tries of 10 ms give 60 seconds, matching the wait below for the print to pass through
    // the daemon.
    answerEditor(true, 6000);
    print();
    ASSERT_TRUE(waitFor([&] { return answered == 1; }, 60000)) << cups->errorLog();
    EXPECT_EQ(seen.pictures, 2);
    EXPECT_TRUE(seen.recipientHasFocus);
    ASSERT_TRUE(waitFor([&] { return jobs().empty(); }));
    EXPECT_EQ(liveRecords(screen->store().faxTable()), 1);
}

#endif  // PELLORA_FAX_BACKEND

}  // namespace
