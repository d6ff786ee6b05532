// Spell checking: how text is cut into words, the user dictionary plxu.dct, and the spell-check
// dialog walked as a person would (Replace, Skip Word, Add Word, a suggestion, the end).
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "compose/modal.h"
#include "compose/rich_text_editor.h"
#include "compose/spell_check_dialog.h"
#include "compose/spell_checker.h"
#include "support/temp_dir.h"
#include "ui/gui_test_util.h"

namespace pellora::compose {
namespace {

using test::BoxAnswerer;
using test::whenModal;

// Cuts each WordSpan from wordsIn out of the text, so the cases below compare plain strings rather
// than start and length offsets.
QStringList words(const QString& text) {
    QStringList out;
    for (const WordSpan& w : wordsIn(text)) out << text.mid(w.start, w.length);
    return out;
}

// The cases fix the rules: apostrophes inside a word stay ("don't", "O’Brien") but not at its ends
// ("'quoted'", "trailing'"); any token with a digit is dropped whole ("B52", "2nd"); a hyphen
// splits; letters of any script count.
TEST(WordsIn, TakesLettersAndInnerApostrophesAndLeavesNumbersOut) {
    struct Case {
        QString text;
        QStringList expected;
    };
    const Case cases[] = {
        {QStringLiteral(""), {}},
        {QStringLiteral("Hello, world!"), {"Hello", "world"}},
        {QStringLiteral("don't 'quoted' O\u2019Brien"), {"don't", "quoted", "O\u2019Brien"}},
        {QStringLiteral("B52 2nd 42 fine"), {"fine"}},
        {QStringLiteral("e-mail self-made"), {"e", "mail", "self", "made"}},
        {QStringLiteral("caf\u00e9 \u0434\u043e\u043c \u65e5\u672c"), {"caf\u00e9", "\u0434\u043e\u043c", "\u65e5\u672c"}},
        {QStringLiteral("trailing'"), {"trailing"}},
    };
    // Printing the input names the failing case, since the loop gives no case index.
    for (const Case& c : cases) EXPECT_EQ(words(c.text), c.expected) << c.text.toStdString();
}

class SpellCheckerTest : public ::testing::Test {
protected:
    // A skip here means the test body never runs; fixtures derived from this one must check
    // IsSkipped before doing their own setup.
    void SetUp() override {
        checker = std::make_unique<SpellChecker>(dir.path());
        if (!checker->hasDictionary()) GTEST_SKIP() << "no Hunspell dictionary installed";
    }
    std::filesystem::path userDictionary() const { return dir / kUserDictionaryName; }

    test::TempDir dir;
    std::unique_ptr<SpellChecker> checker;
};

// A one-letter word is also checked, so the suggestion list is seen to stay within
// kMaxSuggestions.
TEST_F(SpellCheckerTest, KnowsWordsAndSuggestsAtMostTen) {
    EXPECT_TRUE(checker->isKnown(u"house"));
    EXPECT_TRUE(checker->isKnown(u"don\u2019t"));
    EXPECT_FALSE(checker->isKnown(u"hosue"));
    const QStringList s = checker->suggest(u"hosue");
    EXPECT_TRUE(s.contains(QStringLiteral("house")));
    EXPECT_LE(checker->suggest(u"a").size(), kMaxSuggestions);
}

// The check comes before any addWord, so it shows that building the checker alone creates the
// file.
TEST_F(SpellCheckerTest, UserDictionaryIsCreatedAppendedAndReadBack) {
    // Created empty when missing, so "Add Word" works.
    EXPECT_TRUE(std::filesystem::exists(userDictionary()));
    EXPECT_TRUE(checker->canAddWords());
    EXPECT_FALSE(checker->isKnown(u"Pellorax"));
    ASSERT_TRUE(checker->addWord(QStringLiteral("Pellorax")));
    ASSERT_TRUE(checker->addWord(QStringLiteral("Zw\u00f6lfk")));
    EXPECT_TRUE(checker->isKnown(u"Pellorax"));
    // Words are kept in the order they were added, one to a line, each ending in a newline and
    // written as UTF-8 (ö is the two bytes C3 B6).
    EXPECT_EQ(test::readFile(userDictionary()), "Pellorax\nZw\xc3\xb6lfk\n");

    // The next run knows them.
    SpellChecker again(dir.path());
    EXPECT_TRUE(again.isKnown(u"Pellorax"));
    EXPECT_TRUE(again.isKnown(u"Zw\u00f6lfk"));
}

// The word list has a CRLF line, an empty line and no final newline.
TEST_F(SpellCheckerTest, AWordListWithoutAFinalNewlineStillGetsOneWordALine) {
    // Drops the fixture's checker so that only the checker built below reads the rewritten file.
    checker.reset();
    test::writeFile(userDictionary(), "Alphaqq\r\n\nBetaqq");
    SpellChecker c(dir.path());
    EXPECT_TRUE(c.isKnown(u"Alphaqq"));
    EXPECT_TRUE(c.isKnown(u"Betaqq"));
    ASSERT_TRUE(c.addWord(QStringLiteral("Gammaqq")));
    // The existing bytes stay as they were; a newline goes in before the new word only because the
    // last line had none.
    EXPECT_EQ(test::readFile(userDictionary()), "Alphaqq\r\n\nBetaqq\nGammaqq\n");
    // Nothing that would break the one-word-a-line file.
    EXPECT_FALSE(c.addWord(QStringLiteral("two\nlines")));
    EXPECT_FALSE(c.addWord(QStringLiteral("   ")));
}

TEST_F(SpellCheckerTest, AUserDictionaryThatCannotBeWrittenDisablesAdding) {
    // When running as root, permission bits do not stop writes, so a folder that does not exist is
    // used instead.
    if (geteuid() == 0) {
        // root writes anywhere; a folder that does not exist cannot be written by anyone.
        SpellChecker c(dir / "missing-folder");
        EXPECT_FALSE(c.canAddWords());
        EXPECT_FALSE(c.addWord(QStringLiteral("Word")));
        return;
    }
    // With read and execute but no write, the folder's entries can be listed but no file can be
    // created in it.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::owner_exec);
    // Removes the file the fixture's checker created, so the new checker must create it and
    // cannot.
    std::filesystem::remove(userDictionary());
    SpellChecker c(dir.path());
    EXPECT_FALSE(c.canAddWords());
    // Gives the owner full access again so that TempDir can delete the folder; a failed EXPECT
    // does not return early, so this line still runs.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
}

TEST(SpellCheckerCodePage, ADictionaryInALegacyCodePageChecksWhatItCanSpell) {
    // A small Latin-1 dictionary: words outside its code page are passed, never mistaken for
    // known after one of them was looked at.
    test::TempDir dir;
    test::TempDir dictionaries;
    // The affix file sets the Latin-1 code page, so the .dic bytes are read as Latin-1 and é is
    // the single byte E9.
    test::writeFile(dictionaries / "xx_XX.aff", "SET ISO8859-1\nTRY esianrtolcdugmphbyfvkwz\n");
    test::writeFile(dictionaries / "xx_XX.dic", "3\ncaf\xe9\nhouse\nfax\n");
    SpellChecker checker(dir.path(), QStringLiteral("xx_XX"), {dictionaries.path()});
    ASSERT_TRUE(checker.hasDictionary());
    EXPECT_EQ(checker.dictionaryName(), QStringLiteral("xx_XX"));
    EXPECT_TRUE(checker.isKnown(u"caf\u00e9"));
    // A Cyrillic word cannot be spelled in Latin-1, so it is taken as known and gets no
    // suggestions.
    EXPECT_TRUE(checker.isKnown(u"\u0434\u043e\u043c"));
    EXPECT_TRUE(checker.suggest(u"\u0434\u043e\u043c").isEmpty());
    // This passes when adding the word fails or when the word is known afterwards; the file
    // contents checked below show that here the add went through.
    EXPECT_FALSE(checker.addWord(QStringLiteral("\u0434\u043e\u043c")) && !checker.isKnown(u"\u0434\u043e\u043c"));
    EXPECT_FALSE(checker.isKnown(u"hosue"));
    EXPECT_TRUE(checker.suggest(u"hosue").contains(QStringLiteral("house")));
    ASSERT_TRUE(checker.addWord(QStringLiteral("na\u00efve")));
    EXPECT_TRUE(checker.isKnown(u"na\u00efve"));
    // The word list itself is UTF-8 whatever the dictionary's code page.
    EXPECT_EQ(test::readFile(dir / kUserDictionaryName), "\xd0\xb4\xd0\xbe\xd0\xbc\nna\xc3\xafve\n");
}

// --- The dialog -----------------------------------------------------------------------------

class SpellCheckDialogTest : public SpellCheckerTest {
protected:
    void SetUp() override {
        SpellCheckerTest::SetUp();
        // When the base SetUp has skipped the test, the editor is neither set up nor shown.
        if (IsSkipped()) return;
        editor.resize(800, 600);
        editor.setSpellChecker(checker.get());
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    }
    QString text() const { return editor.document()->toPlainText(); }
    QString selected() const { return editor.textEdit()->textCursor().selectedText(); }

    RichTextEditor editor;
};

TEST_F(SpellCheckDialogTest, ReplaceSkipAddAndTheEnd) {
    // "speling" is in bold, which is used below to check that a replacement keeps the word's
    // formatting.
    editor.loadRtf("{\\rtf1\\ansi Ths is a tst of {\\b speling}. Pellorax is fine.\\par}");
    BoxAnswerer boxes;
    TSpellCheckDialog dialog(&editor, *checker);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Spell Check"));
    dialog.show();
    // The dialog fills Word only after it is shown, so the test waits for the first unknown word.
    ASSERT_TRUE(test::waitFor([&] { return !dialog.Word->text().isEmpty(); }));

    // The first unknown word is selected in the editor, with suggestions.
    EXPECT_EQ(dialog.Word->text(), QStringLiteral("Ths"));
    EXPECT_EQ(selected(), QStringLiteral("Ths"));
    EXPECT_GT(dialog.WordList->count(), 0);
    EXPECT_LE(dialog.WordList->count(), kMaxSuggestions);
    // The replacement field starts with the first suggestion; it is then overwritten to show that
    // Replace uses the field's text.
    EXPECT_EQ(dialog.ReplaceAs->text(), dialog.WordList->item(0)->text());
    dialog.ReplaceAs->setText(QStringLiteral("This"));
    dialog.Replace->click();

    EXPECT_EQ(dialog.Word->text(), QStringLiteral("tst"));
    // Skipping "tst" leaves it unchanged in the final text.
    dialog.GetNextWordButton->click();

    EXPECT_EQ(dialog.Word->text(), QStringLiteral("speling"));
    const auto found = dialog.WordList->findItems(QStringLiteral("spelling"), Qt::MatchExactly);
    ASSERT_FALSE(found.isEmpty());
    dialog.WordList->setCurrentItem(found.first());
    // setCurrentItem does not emit itemClicked, so the signal is emitted directly to run the
    // dialog's handler, which copies the item into ReplaceAs.
    emit dialog.WordList->itemClicked(found.first());
    EXPECT_EQ(dialog.ReplaceAs->text(), QStringLiteral("spelling"));
    dialog.Replace->click();

    EXPECT_EQ(dialog.Word->text(), QStringLiteral("Pellorax"));
    // Adding "Pellorax" ends the scan, because "is fine." holds no unknown word.
    dialog.Addbutton->click();

    // No unknown word is left.
    ASSERT_TRUE(test::waitFor([&] { return dialog.finished() && !dialog.isVisible(); }));
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].text, QStringLiteral("Spell check complete"));
    EXPECT_EQ(boxes.seen()[0].title, QStringLiteral("Information"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    EXPECT_EQ(text(), QStringLiteral("This is a tst of spelling. Pellorax is fine."));
    // A replacement keeps the word's formatting.
    QTextCursor c(editor.document());
    // charFormat gives the format of the character before the cursor, so one past the word's start
    // reads the "s" of "spelling".
    c.setPosition(static_cast<int>(text().indexOf(QStringLiteral("spelling"))) + 1);
    EXPECT_EQ(c.charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(test::readFile(userDictionary()), "Pellorax\n");
    // The scan leaves no selection behind.
    EXPECT_TRUE(selected().isEmpty());
}

TEST_F(SpellCheckDialogTest, TextWithoutUnknownWordsCompletesAtOnce) {
    editor.loadRtf("{\\rtf1\\ansi All words here are known.\\par}");
    BoxAnswerer boxes;
    // The no-op handler lets exec run until the scan finds nothing and the dialog closes by
    // itself.
    whenModal<TSpellCheckDialog>([](TSpellCheckDialog*) {});
    TSpellCheckDialog dialog(&editor, *checker);
    dialog.exec();
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].text, QStringLiteral("Spell check complete"));
    EXPECT_TRUE(dialog.finished());
}

TEST_F(SpellCheckDialogTest, CancelStopsWithTheTextAsItWas) {
    editor.loadRtf("{\\rtf1\\ansi One wrnog word.\\par}");
    // The handler runs once the dialog is modal; it types a replacement before cancelling, to show
    // that typed text is never applied.
    whenModal<TSpellCheckDialog>([](TSpellCheckDialog* d) {
        ASSERT_TRUE(test::waitFor([d] { return !d->Word->text().isEmpty(); }));
        d->ReplaceAs->setText(QStringLiteral("never used"));
        d->Cancelbutton->click();
    });
    TSpellCheckDialog dialog(&editor, *checker);
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_EQ(text(), QStringLiteral("One wrnog word."));
    EXPECT_TRUE(selected().isEmpty());
}

TEST_F(SpellCheckDialogTest, AddWordIsDisabledWithoutAUserDictionary) {
    SpellChecker noUserDictionary(dir / "missing-folder");
    // The test is skipped if the missing folder could somehow be written, since the check below
    // would then mean nothing.
    if (noUserDictionary.canAddWords()) GTEST_SKIP() << "folder unexpectedly writable";
    editor.loadRtf("{\\rtf1\\ansi wrnog\\par}");
    // The dialog gets the checker that cannot add words, not the fixture's checker.
    TSpellCheckDialog dialog(&editor, noUserDictionary);
    EXPECT_FALSE(dialog.Addbutton->isEnabled());
}

}  // namespace
}  // namespace pellora::compose
