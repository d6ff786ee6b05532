// Spell checking for the editors: Hunspell with the system's dictionary (the user's locale
// when installed, else en_US) and the user dictionary plxu.dct in the program folder, a word
// list (UTF-8, one word a line) that Hunspell does not keep by itself: the program loads it
// into Hunspell at start and appends to it on "Add Word".
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace pellora::compose {

inline constexpr const char* kUserDictionaryName = "plxu.dct";
// The Debian package that brings the fallback dictionary.
inline constexpr const char* kDictionaryPackage = "hunspell-en-us";
inline constexpr int kMaxSuggestions = 10;

// A word of a text: where it starts and how long it is (UTF-16 units).
struct WordSpan {
    int start = 0;
    int length = 0;
};

// The words of a text as the spell check takes them: runs of letters (and marks), with
// apostrophes inside a word kept ("don't"). Runs that hold digits ("B52", "2nd") are not words
// to check and are left out.
std::vector<WordSpan> wordsIn(QStringView text);

class SpellChecker : public QObject {
    Q_OBJECT
public:
    // Looks for `<locale>.aff/.dic`, then `en_US`, in `dictionaryFolders` (default:
    // /usr/share/hunspell and /usr/share/myspell/dicts), and opens (creating when missing)
    // the user dictionary in `programFolder`.
    explicit SpellChecker(std::filesystem::path programFolder, QString localeName = QString(),
                          std::vector<std::filesystem::path> dictionaryFolders = {},
                          QObject* parent = nullptr);
    ~SpellChecker() override;

    static std::vector<std::filesystem::path> systemDictionaryFolders();

    // Whether a main dictionary was found; without one every word counts as known.
    bool hasDictionary() const;
    QString dictionaryName() const { return dictionaryName_; }
    // The tooltip of a spell-check button that has no dictionary to work with.
    static QString missingDictionaryText();

    bool isKnown(QStringView word) const;
    // At most `max` suggestions (slow: tens of milliseconds a word).
    QStringList suggest(QStringView word, int max = kMaxSuggestions) const;

    // Whether the user dictionary could be opened or created ("Add Word" works).
    bool canAddWords() const { return userDictionaryOk_; }
    std::filesystem::path userDictionaryPath() const;
    // Adds the word for this run and appends it to plxu.dct. False when it cannot be stored.
    bool addWord(const QString& word);

signals:
    // A word was added: underlined words may now be known.
    void wordsChanged();

private:
    struct Engine;
    void openUserDictionary();
    // The word in the dictionary's encoding; nothing when that cannot hold it.
    std::optional<QByteArray> encode(QStringView word) const;

    std::filesystem::path folder_;
    QString dictionaryName_;
    std::unique_ptr<Engine> engine_;
    bool userDictionaryOk_ = false;
};

}  // namespace pellora::compose
