/*
 * Stands between the editor and the platform's spelling service, so that callers need not ask
 * whether a dictionary exists. The shared instance picks a language, creates the service for it
 * and keeps both in the private Inner. Without a service, checks and suggestions come back empty
 * and ignoring or learning does nothing.
 */
#include "editor/core/spelling/spellchecker.h"

#include "platform/spellservice.h"

namespace velm::editor {

struct SpellChecker::Inner {
    std::unique_ptr<velm::platform::SpellService> service;
    QString language;
};

namespace {

// The user's language when a dictionary exists for it, else "en-US" when one does, else none.
QString chooseLanguage()
{
    // A user language of "en-US" puts the same candidate in twice, which only repeats the test.
    const QStringList candidates{velm::platform::SpellService::userLanguage(), QStringLiteral("en-US")};
    for (const QString &candidate : candidates) {
        if (!candidate.isEmpty() && velm::platform::SpellService::isSupported(candidate))
            return candidate;
    }
    return {};
}

} // namespace

SpellChecker &SpellChecker::instance()
{
    // The pointer is never deleted, so the checker stays usable while other statics are destroyed
    // at exit.
    static SpellChecker *checker = [] {
        const QString language = chooseLanguage();
        auto service = language.isEmpty()
                           ? nullptr
                           : velm::platform::SpellService::create(
                                 language, velm::platform::SpellService::defaultWordListPath());
        return new SpellChecker(std::move(service), language);
    }();
    return *checker;
}

SpellChecker::SpellChecker(std::unique_ptr<velm::platform::SpellService> service, QString language)
    : inner(std::make_unique<Inner>())
{
    inner->service = std::move(service);
    // Without a service the given language is dropped, so language() never names one that nothing
    // checks.
    if (inner->service)
        inner->language = std::move(language);
}

// Defined here because the unique_ptr needs the complete Inner to delete it.
SpellChecker::~SpellChecker() = default;

bool SpellChecker::isAvailable() const
{
    return inner->service != nullptr;
}

QString SpellChecker::language() const
{
    return inner->language;
}

QList<SpellingRange> SpellChecker::check(const QString &text) const
{
    QList<SpellingRange> ranges;
    if (!inner->service || text.trimmed().isEmpty())
        return ranges;
    for (const SpellingRange &range : inner->service->check(text)) {
        // Callers cut words out of the text by these ranges, so one that is empty or reaches
        // outside it is dropped.
        if (range.length > 0 && range.start >= 0 && range.start + range.length <= text.size())
            ranges.append(range);
    }
    return ranges;
}

QStringList SpellChecker::suggest(const QString &word, int maximum) const
{
    if (!inner->service || word.isEmpty() || maximum <= 0)
        return {};
    return inner->service->suggest(word).mid(0, maximum);
}

void SpellChecker::ignore(const QString &word)
{
    if (inner->service && !word.isEmpty())
        inner->service->ignore(word);
}

void SpellChecker::add(const QString &word)
{
    if (inner->service && !word.isEmpty() && !privateMode)
        inner->service->add(word);
}

} // namespace velm::editor
