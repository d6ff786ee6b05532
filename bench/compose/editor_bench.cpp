// The rich-text editor under load: typing into a 50-page document with unknown words
// underlined as you type (each keystroke laid out and painted; goal under 16 ms, one frame at
// 60 Hz), the same without a dictionary, and spell-checking the words of ten pages.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include <benchmark/benchmark.h>

#include "compose/rich_text_editor.h"
#include "compose/spell_checker.h"

namespace {

using pellora::compose::RichTextEditor;
using pellora::compose::SpellChecker;

// About `pages` fax pages of text in a few fonts, sizes and styles, with a misspelt word now
// and then, as a long letter would be.
void fillDocument(QTextDocument* doc, int pages) {
    static const char* const words[] = {
        "the",    "fax",      "machine", "sends",  "pages",    "over",     "telephone", "lines",
        "quickly", "recieve", "document", "cover",  "sheet",    "recipient", "number",  "subject",
        "invoice", "payment", "teh",      "office", "morning",  "tomorrow", "regards",   "sincerely"};
    constexpr int kWords = sizeof(words) / sizeof(words[0]);
    QTextCursor c(doc);
    const char* const families[] = {"Liberation Sans", "Liberation Serif", "DejaVu Sans"};
    unsigned seed = 12345;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    // About 28 paragraphs of 20 words fill a page at 11 points.
    for (int p = 0; p < pages * 28; ++p) {
        QTextCharFormat f;
        f.setFontFamilies({QString::fromLatin1(families[p % 3])});
        f.setFontPointSize(10 + p % 4);
        f.setFontWeight(p % 7 == 0 ? QFont::Bold : QFont::Normal);
        f.setFontItalic(p % 5 == 0);
        if (p > 0) c.insertBlock();
        QString text;
        for (int w = 0; w < 20; ++w) {
            if (w) text += u' ';
            text += QString::fromLatin1(words[next() % kWords]);
        }
        c.insertText(text + u'.', f);
    }
}

struct Fixture {
    explicit Fixture(bool withDictionary) {
        checker = std::make_unique<SpellChecker>(
            dir.path().toStdString(), QStringLiteral("en_US"),
            withDictionary ? SpellChecker::systemDictionaryFolders()
                           : std::vector<std::filesystem::path>{dir.path().toStdString()});
        editor.resize(1000, 800);
        editor.setSpellChecker(checker.get());
        fillDocument(editor.document(), 50);
        editor.reformat();
        editor.show();
        (void)QTest::qWaitForWindowExposed(&editor);
        // The caret in the middle of page 25.
        QTextCursor c(editor.document()->findBlockByNumber(editor.document()->blockCount() / 2));
        c.movePosition(QTextCursor::EndOfWord);
        editor.textEdit()->setTextCursor(c);
        editor.textEdit()->ensureCursorVisible();
        QApplication::processEvents();
    }
    QTemporaryDir dir;
    std::unique_ptr<SpellChecker> checker;
    RichTextEditor editor;
};

void typeKeystrokes(benchmark::State& state, bool withDictionary) {
    Fixture f(withDictionary);
    if (withDictionary && !f.checker->hasDictionary()) {
        state.SkipWithError("no Hunspell dictionary installed");
        return;
    }
    QTextEdit* edit = f.editor.textEdit();
    const QString keys = QStringLiteral(" somee wrods typed");
    int i = 0;
    double worst = 0;
    QElapsedTimer t;
    for (auto _ : state) {
        t.start();
        QTest::keyClick(edit, keys[i++ % keys.size()].toLatin1());
        // Laid out and painted before the next key, as the screen would show it.
        edit->viewport()->repaint();
        worst = std::max(worst, t.nsecsElapsed() / 1e6);
    }
    state.counters["worst_ms"] = worst;
    state.counters["pages"] = f.editor.pageCount();
}

void BM_TypeWithUnderlining(benchmark::State& state) { typeKeystrokes(state, true); }
void BM_TypeWithoutDictionary(benchmark::State& state) { typeKeystrokes(state, false); }
BENCHMARK(BM_TypeWithUnderlining)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_TypeWithoutDictionary)->Unit(benchmark::kMillisecond)->Iterations(200);

// Every word of ten pages looked up, as the spell-check dialog's scan and the underlining do.
void BM_CheckTenPages(benchmark::State& state) {
    QTemporaryDir dir;
    SpellChecker checker(dir.path().toStdString());
    if (!checker.hasDictionary()) {
        state.SkipWithError("no Hunspell dictionary installed");
        return;
    }
    QTextDocument doc;
    fillDocument(&doc, 10);
    const QString text = doc.toPlainText();
    const auto words = pellora::compose::wordsIn(text);
    int unknown = 0;
    for (auto _ : state) {
        unknown = 0;
        for (const auto& w : pellora::compose::wordsIn(text))
            unknown += checker.isKnown(QStringView(text).mid(w.start, w.length)) ? 0 : 1;
        benchmark::DoNotOptimize(unknown);
    }
    state.counters["words"] = static_cast<double>(words.size());
    state.counters["unknown"] = unknown;
}
BENCHMARK(BM_CheckTenPages)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
