#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class Hunspell;

namespace velm::platform {

// One misspelling: where it starts and how long it is, in UTF-16 code units of the checked text.
struct SpellingError {
    int start = 0;
    int length = 0;
};

// The system spell checker for one language: a Hunspell dictionary from the system's dictionary
// folders, plus the user's own word list, a file with one learned word per line.
class SpellService {
public:
    ~SpellService();
    SpellService(const SpellService &) = delete;
    SpellService &operator=(const SpellService &) = delete;

    // The user's language as a tag such as "en-US", or empty when the system names none.
    static QString userLanguage();
    // Whether a dictionary for the tag is installed.
    static bool isSupported(const QString &language);
    // Null when no dictionary for the language can be loaded. Words learned earlier are read from
    // wordListPath; an unreadable list starts empty.
    static std::unique_ptr<SpellService> create(const QString &language, const QString &wordListPath);
    // Where the user's word list lives: "spelling-words.txt" in the data folder.
    static QString defaultWordListPath();

    // The misspelled words of the text, in text order.
    QList<SpellingError> check(const QString &text) const;
    QStringList suggest(const QString &word) const;
    // Accepted from now on while this checker lives.
    void ignore(const QString &word);
    // Accepted from now on, and written to the word list so that it stays accepted; false when the
    // list could not be written (the word is still accepted for now).
    bool add(const QString &word);

private:
    SpellService() = default;
    bool isCorrect(const QString &word) const;

    std::unique_ptr<Hunspell> dictionary;
    bool utf8 = true;
    QString wordList;
    QSet<QString> ignored;
};

} // namespace velm::platform
