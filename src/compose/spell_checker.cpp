/*
 * Splits text into checkable words and answers spelling questions through Hunspell. The
 * constructor takes the first .aff/.dic pair found for the locale name, then en_US, across the
 * given folders, builds an Engine holding Hunspell with an encoder and decoder for the
 * dictionary's declared encoding, then loads the user word list into it. Each word passes through
 * encode before reaching Hunspell, which maps typographic apostrophes to plain ones and rejects
 * words the code page cannot hold. Without an engine every word counts as known and nothing is
 * suggested. addWord appends to the word list file, adds the word to the running Hunspell and
 * emits wordsChanged.
 */
#include "compose/spell_checker.h"

#include <hunspell.hxx>

#include <QFile>
#include <QLocale>
#include <QStringDecoder>
#include <QStringEncoder>
#include <optional>

namespace pellora::compose {

namespace {

// U+2019 is the typographic apostrophe, taken like a plain one.
bool isApostrophe(QChar c) { return c == u'\'' || c == QChar(0x2019); }
// Digits count as word characters so that a run holding one is read whole and can then be dropped
// whole.
bool isWordChar(QChar c) { return c.isLetter() || c.isMark() || c.isDigit(); }

}  // namespace

std::vector<WordSpan> wordsIn(QStringView text) {
    std::vector<WordSpan> words;
    const int n = static_cast<int>(text.size());
    int i = 0;
    while (i < n) {
        if (!isWordChar(text[i])) {
            ++i;
            continue;
        }
        const int start = i;
        bool digit = false;
        while (i < n) {
            const QChar c = text[i];
            if (isWordChar(c)) {
                digit = digit || c.isDigit();
                ++i;
            } else if (isApostrophe(c) && i + 1 < n && text[i + 1].isLetter() && i > start) {
                ++i;  // an apostrophe inside a word: don't, O'Brien
            } else {
                break;
            }
        }
        // A run holding any digit gives no word: "B52 is" yields only {4,2}, and "abc def" yields
        // {0,3} and {4,3}.
        if (!digit) words.push_back({start, i - start});
    }
    return words;
}

struct SpellChecker::Engine {
    Engine(const std::string& aff, const std::string& dic) : hunspell(aff.c_str(), dic.c_str()) {
        // The dictionary names its own encoding; when Qt does not know that name, UTF-8 is used
        // for both directions.
        const QByteArray name = QByteArray::fromStdString(hunspell.get_dict_encoding());
        encoder = QStringEncoder(name.constData());
        decoder = QStringDecoder(name.constData());
        if (!encoder.isValid() || !decoder.isValid()) {
            encoder = QStringEncoder(QStringEncoder::Utf8);
            decoder = QStringDecoder(QStringDecoder::Utf8);
        }
    }
    Hunspell hunspell;
    // The converters are mutable because the const encode and suggest still change their state.
    mutable QStringEncoder encoder;
    mutable QStringDecoder decoder;
};

std::vector<std::filesystem::path> SpellChecker::systemDictionaryFolders() {
    return {"/usr/share/hunspell", "/usr/share/myspell/dicts", "/usr/share/myspell"};
}

SpellChecker::SpellChecker(std::filesystem::path programFolder, QString localeName,
                           std::vector<std::filesystem::path> dictionaryFolders, QObject* parent)
    : QObject(parent), folder_(std::move(programFolder)) {
    if (localeName.isEmpty()) localeName = QLocale::system().name();
    if (dictionaryFolders.empty()) dictionaryFolders = systemDictionaryFolders();
    QStringList names{localeName};
    // en_US is tried second as the fallback, and not twice when it is already the locale.
    if (localeName != QLatin1String("en_US")) names << QStringLiteral("en_US");
    for (const QString& name : names) {
        for (const auto& dir : dictionaryFolders) {
            const auto aff = dir / (name.toStdString() + ".aff");
            const auto dic = dir / (name.toStdString() + ".dic");
            std::error_code ec;
            // The error_code overloads make an unreadable folder count as a miss instead of
            // throwing.
            if (std::filesystem::is_regular_file(aff, ec) && std::filesystem::is_regular_file(dic, ec)) {
                engine_ = std::make_unique<Engine>(aff.string(), dic.string());
                dictionaryName_ = name;
                // This break leaves only the folder loop; the check below stops the name loop, so
                // the locale found in the last folder wins over en_US in the first.
                break;
            }
        }
        if (engine_) break;
    }
    // The user dictionary is opened even without a main dictionary, so canAddWords reflects only
    // the file.
    openUserDictionary();
}

SpellChecker::~SpellChecker() = default;

bool SpellChecker::hasDictionary() const { return engine_ != nullptr; }

QString SpellChecker::missingDictionaryText() {
    return QStringLiteral("No spelling dictionary is installed: install the package %1")
        .arg(QLatin1String(kDictionaryPackage));
}

std::filesystem::path SpellChecker::userDictionaryPath() const {
    return folder_ / kUserDictionaryName;
}

void SpellChecker::openUserDictionary() {
    QFile file(QString::fromStdString(userDictionaryPath().string()));
    if (!file.exists()) {
        // An empty list now, so "Add Word" can append to it later.
        userDictionaryOk_ = file.open(QIODevice::WriteOnly);
        return;
    }
    // A list that exists but cannot be read leaves userDictionaryOk_ false and loads nothing.
    if (!file.open(QIODevice::ReadOnly)) return;
    // Opening a second handle in Append mode tests whether the file can be written without
    // truncating it or disturbing the read handle.
    QFile probe(file.fileName());
    userDictionaryOk_ = probe.open(QIODevice::Append);
    // Without Hunspell there is nothing to load the words into, though adding may still work.
    if (!engine_) return;
    // One word a line; blank lines and stray carriage returns are ignored. A list grown past
    // any real vocabulary (or some other file under that name) is read only so far.
    constexpr qint64 kMaxWordListBytes = 8 * 1024 * 1024;
    while (!file.atEnd() && file.pos() < kMaxWordListBytes) {
        // A line longer than the 1024-byte cap comes back in pieces, each read as its own word;
        // trimmed drops the line end and any carriage return.
        const QString word = QString::fromUtf8(file.readLine(1024)).trimmed();
        if (word.isEmpty()) continue;
        // Words the dictionary's code page cannot hold are skipped.
        if (const std::optional<QByteArray> bytes = encode(word)) engine_->hunspell.add(bytes->toStdString());
    }
}

std::optional<QByteArray> SpellChecker::encode(QStringView word) const {
    if (!engine_) return word.toUtf8();
    // Typographic apostrophes are looked up as the dictionary spells them.
    QString w = word.toString();
    w.replace(QChar(0x2019), u'\'');
    // resetState clears state and errors left by an earlier word, so hasError speaks only of this
    // one.
    engine_->encoder.resetState();
    QByteArray bytes = engine_->encoder.encode(w);
    if (engine_->encoder.hasError()) return std::nullopt;  // not in the dictionary's code page
    return bytes;
}

bool SpellChecker::isKnown(QStringView word) const {
    // An empty word counts as known, as does every word when no dictionary was found.
    if (!engine_ || word.isEmpty()) return true;
    const std::optional<QByteArray> bytes = encode(word);
    // A word the dictionary's code page cannot even spell: nothing to say about it.
    if (!bytes) return true;
    return engine_->hunspell.spell(bytes->toStdString());
}

QStringList SpellChecker::suggest(QStringView word, int max) const {
    QStringList out;
    if (!engine_ || word.isEmpty() || max <= 0) return out;
    const std::optional<QByteArray> bytes = encode(word);
    if (!bytes) return out;
    // Hunspell's order is kept and the list is cut at max: with the default 10 and 14 suggestions,
    // the first 10 are returned.
    for (const std::string& s : engine_->hunspell.suggest(bytes->toStdString())) {
        out << engine_->decoder.decode(QByteArray::fromStdString(s));
        if (out.size() >= max) break;
    }
    return out;
}

bool SpellChecker::addWord(const QString& word) {
    const QString w = word.trimmed();
    if (w.isEmpty() || !userDictionaryOk_) return false;
    // An inner line break would put two entries in the one-word-a-line list.
    if (w.contains(u'\n') || w.contains(u'\r')) return false;
    QFile file(QString::fromStdString(userDictionaryPath().string()));
    if (!file.open(QIODevice::Append)) return false;
    // Start on a line of its own even if someone left the file without a final newline.
    QByteArray line;
    if (file.size() > 0) {
        QFile reader(file.fileName());
        // The last byte is read through a separate handle, since the append handle is write-only.
        if (reader.open(QIODevice::ReadOnly) && reader.seek(reader.size() - 1)) {
            char last = 0;
            if (reader.getChar(&last) && last != '\n') line += '\n';
        }
    }
    line += w.toUtf8() + '\n';
    // On a short write the word is neither added to the running Hunspell nor announced.
    if (file.write(line) != line.size()) return false;
    file.close();
    if (engine_) {
        // This adds the word only for this run; the appended line is what loads it at the next
        // start.
        if (const std::optional<QByteArray> bytes = encode(w)) engine_->hunspell.add(bytes->toStdString());
    }
    emit wordsChanged();
    return true;
}

}  // namespace pellora::compose
