// The real program on a virtual X server: "pellora FILE.PLF" shows the viewer with the file's
// first page, and a second "pellora OTHER.PLF" while it runs opens OTHER.PLF in the first
// copy and ends. The X server (Xvfb), xwininfo and ImageMagick's import look from outside.
#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <filesystem>

#include <gtest/gtest.h>

#include "fax/image/mono_bitmap.h"
#include "fax/image/test_util.h"
#include "support/temp_dir.h"
#include "ui/gui_test_util.h"

using pellora::test::haveProgram;

namespace {

namespace fs = std::filesystem;
using pellora::fax::MonoBitmap;
using pellora::test::run;
using pellora::test::TempDir;
using pellora::test::waitFor;

// An X server of our own on the first free display number.
class VirtualDisplay {
  public:
    VirtualDisplay() {
        for (int n = 60 + int(QCoreApplication::applicationPid() % 200); n < 400; n += 7) {
            if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
                fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            server_.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"),
                                                   QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                                   QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (server_.waitForStarted(5000) &&
                waitFor([&] { return fs::exists(socket) || server_.state() != QProcess::Running; }, 10000) &&
                server_.state() == QProcess::Running) {
                name_ = QStringLiteral(":%1").arg(n);
                return;
            }
            server_.kill();
            server_.waitForFinished(2000);
        }
    }
    ~VirtualDisplay() {
        server_.kill();
        server_.waitForFinished(5000);
    }
    const QString& name() const { return name_; }

  private:
    QProcess server_;
    QString name_;
};

// Window ids of the top-level windows captioned "Fax Viewer ".
QStringList viewerWindows(const QString& display) {
    std::string out;
    run("xwininfo -display " + display.toStdString() + " -root -tree", &out);
    QStringList ids;
    static const QRegularExpression line(QStringLiteral("(0x[0-9a-f]+) \"Fax Viewer \""));
    auto it = line.globalMatch(QString::fromStdString(out));
    while (it.hasNext()) ids << it.next().captured(1);
    return ids;
}

// The share of pure black pixels in a window.
double blackShare(const QString& display, const QString& id, const fs::path& folder) {
    const fs::path shot = folder / ("shot-" + id.toStdString() + ".ppm");
    if (run("import-im6.q16 -display " + display.toStdString() + " -window " + id.toStdString() +
            " ppm:'" + shot.string() + "' >/dev/null") != 0)
        return -1;
    QImage img(QString::fromStdString(shot.string()));
    if (img.isNull()) return -1;
    qint64 black = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) == 0) ++black;
    return double(black) / (double(img.width()) * img.height());
}

TEST(ViewerOnTheDesktop, CommandLineFilesOpenInTheViewerOfTheRunningCopy) {
    for (const char* tool : {"Xvfb", "xwininfo", "import-im6.q16"})
        if (!haveProgram(tool)) GTEST_SKIP() << tool << " is needed";
    VirtualDisplay display;
    ASSERT_FALSE(display.name().isEmpty()) << "no X server could be started";

    // The program under a name of its own, so that it pairs only with this test; its data
    // (tables, PLX.INI) stay beside it.
    TempDir program, home, data;
    const QString name = QStringLiteral("pellora-xvfb-%1").arg(QCoreApplication::applicationPid());
    const fs::path exe = program.path() / name.toStdString();
    fs::copy_file(PELLORA_APP_PATH, exe);
    pellora::test::writeFile(program.path() / "PLX.INI", "[Modem]\nComPort=0\n");
    fs::permissions(home.path(), fs::perms::owner_all, fs::perm_options::replace);

    // FILE.PLF begins with a black page, OTHER.PLF with a page black in its left quarter.
    MonoBitmap black(1728, 2200), stripe(1728, 2200), plain(1728, 400);
    for (int y = 0; y < 2200; ++y) {
        for (int x = 0; x < 1728; ++x) black.setPixel(x, y, true);
        for (int x = 0; x < 432; ++x) stripe.setPixel(x, y, true);
        stripe.setPixel(1727, y, true);
    }
    plain.setPixel(1727, 10, true);
    const std::string file = (data.path() / "FILE.PLF").string();
    const std::string other = (data.path() / "OTHER FAX.PLF").string();
    ASSERT_EQ(pellora::fax::test::writePlf(file, {black, plain, plain}), 0);
    ASSERT_EQ(pellora::fax::test::writePlf(other, {stripe, plain}), 0);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display.name());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), QString::fromStdString(home.path().string()));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(home.path().string()));
    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(QString::fromStdString(exe.string()), {QString::fromStdString(file)});
    ASSERT_TRUE(first.waitForStarted(10000));

    QStringList windows;
    ASSERT_TRUE(waitFor([&] { return (windows = viewerWindows(display.name())).size() == 1; }, 30000))
        << first.readAll().toStdString();
    const QString firstViewer = windows[0];
    // The first page: the view is black where the page is.
    double share = 0;
    EXPECT_TRUE(waitFor([&] { return (share = blackShare(display.name(), firstViewer, data.path())) > 0.5; }, 15000))
        << "black share " << share;

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QString::fromStdString(exe.string()), {QString::fromStdString(other)});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(waitFor([&] { return (windows = viewerWindows(display.name())).size() == 2; }, 30000));
    windows.removeAll(firstViewer);
    ASSERT_EQ(windows.size(), 1);
    // OTHER.PLF's first page: a black band, most of the view white.
    EXPECT_TRUE(waitFor([&] {
        share = blackShare(display.name(), windows[0], data.path());
        return share > 0.08 && share < 0.45;
    }, 15000)) << "black share " << share;
    EXPECT_EQ(first.state(), QProcess::Running);

    first.kill();
    first.waitForFinished(5000);
}

}  // namespace
