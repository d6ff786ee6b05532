// main() of the GUI tests: the QApplication exists before any test runs, offscreen unless a
// display was chosen on purpose.
#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pellora-test"));
    // The main window takes documents printed to fax from the user's queue folder: a test's
    // window gets an empty one of its own, never the developer's waiting jobs.
    QTemporaryDir printQueue;
    if (!std::getenv("PELLORA_PRINT_QUEUE") && printQueue.isValid())
        setenv("PELLORA_PRINT_QUEUE", printQueue.filePath(QStringLiteral("print-queue")).toLocal8Bit().constData(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
