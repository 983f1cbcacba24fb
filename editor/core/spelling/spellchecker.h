#pragma once

#include "platform/spellservice.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace velm::editor {

// One misspelling, in UTF-16 code units of the checked text.
using SpellingRange = velm::platform::SpellingError;

// The program's one spell checker: it picks a language once (the user's, else "en-US") and offers
// checking, suggestions, ignoring and learning words.
class SpellChecker {
public:
    // Made on first use and kept until the process ends.
    static SpellChecker &instance();

    // A checker over the given service (null: none available); instance() makes its own.
    explicit SpellChecker(std::unique_ptr<velm::platform::SpellService> service, QString language = {});
    ~SpellChecker();
    SpellChecker(const SpellChecker &) = delete;
    SpellChecker &operator=(const SpellChecker &) = delete;

    bool isAvailable() const;
    // Checking while typing is on, private mode off and a checker exists.
    bool isActive() const { return checkWhileTyping && !privateMode && isAvailable(); }
    QString language() const;

    QList<SpellingRange> check(const QString &text) const;
    QStringList suggest(const QString &word, int maximum) const;
    void ignore(const QString &word);
    // Learns the word for good; nothing in private mode.
    void add(const QString &word);

    // The user's Check Spelling While Typing choice.
    bool checkWhileTyping = true;
    // Set while an encrypted library or High-Risk Security Mode is open: nothing is learned then.
    bool privateMode = false;

private:
    struct Inner;
    std::unique_ptr<Inner> inner;
};

} // namespace velm::editor
