/*
 * Turns the text of a search field into sections of completions, and ranks notes by title for a
 * picker. querySuggestions splits off the last word, checks whether it begins with tag:, notebook:
 * or stack:, and gathers its sections in a fixed order, with appendSection dropping the empty
 * ones. Note titles are compared in folded form; the folded titles kept in the source are used
 * only when foldedTitlesFit accepts them, and otherwise each title is folded on the spot, so a
 * stale cache costs time but not correctness. titleMatches works apart from that cache and folds
 * what it needs itself.
 */
#include "store/search/suggestions.h"

#include "store/search/querylanguage.h"

#include "document/text.h"

#include <algorithm>

namespace velm::store {

namespace {

constexpr size_t kMaxNotes = 4;
constexpr size_t kMaxTags = 6;
constexpr size_t kMaxNotebooks = 4;
constexpr size_t kMaxStacks = 4;
constexpr size_t kMaxSavedSearches = 4;

// Only spaces and tabs go; a line break or other white space at either end stays. In a text of
// blanks alone, begin runs up to end and the result is empty.
QString trimSpacesAndTabs(const QString &text)
{
    qsizetype begin = 0, end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// Takes off every quote at both ends rather than one matching pair, so a name still being typed as
// "wo and the finished "wo" both give wo. Quotes inside the value stay.
QString stripQuotes(QString value)
{
    while (value.startsWith(QLatin1Char('"')))
        value.remove(0, 1);
    while (value.endsWith(QLatin1Char('"')))
        value.chop(1);
    return value;
}

} // namespace

void SuggestionSource::foldTitles()
{
    foldedTitles.clear();
    foldedTitles.reserve(notes.size());
    for (const auto &note : notes)
        foldedTitles.append(foldText(note.second));
    // Holding this copy keeps the shared data alive, so its address can't be taken by another list
    // while foldedTitlesFit compares addresses. An edit to notes then detaches it from this copy.
    m_foldedFrom = notes;
}

// The size check on foldedTitles also keeps querySuggestions in range, as it reads that list with
// indexes taken from notes.
bool SuggestionSource::foldedTitlesFit() const
{
    // A copy shares its list's data until either side changes, so the same data means the same
    // titles; a list that was refilled or edited since has data of its own.
    return foldedTitles.size() == notes.size() && m_foldedFrom.size() == notes.size() &&
           (notes.isEmpty() || m_foldedFrom.constData() == notes.constData());
}

void appendSection(std::vector<SuggestionSection> &sections, SuggestionSection section)
{
    if (!section.items.empty())
        sections.push_back(std::move(section));
}

// The needle must already be in lower case, since only the names are lowered here. Names keep the
// order of the list, and the first max that start with the needle are taken.
SuggestionSection nameSuggestions(SuggestionKind kind, const QStringList &names, const QString &needle,
                                  size_t max, const QString &prefix, const QString &keyword)
{
    SuggestionSection section{kind, {}};
    for (const QString &name : names) {
        if (section.items.size() >= max)
            break;
        // An empty needle takes any name, so a bare "tag:" lists the first tags. The completion is
        // the whole new field text: with the prefix "milk " it is "milk tag:", the quoted name and
        // a space, which ends the word so that typing goes on with a new one.
        if (needle.isEmpty() || name.toLower().startsWith(needle))
            section.items.push_back(
                Suggestion{kind,
                           name,
                           prefix + keyword + QLatin1Char(':') + quoteQueryTerm(name) + QLatin1Char(' '),
                           {}});
    }
    return section;
}

std::vector<SuggestionSection> querySuggestions(const QString &typed, const SuggestionSource &source)
{
    // The same text the search and the lists see.
    const QString text = velm::text::withoutLoneSurrogates(typed);
    // Splitting gives at least one part even for an empty text, so takeLast has something to take.
    // "milk ta" gives the last word "ta" and the lead "milk"; "milk " gives an empty last word
    // with the same lead.
    QStringList parts = text.split(QLatin1Char(' '));
    const QString lastWord = parts.takeLast();
    const QString lead = parts.join(QLatin1Char(' '));
    const QString prefix = lead.isEmpty() ? QString() : lead + QLatin1Char(' ');

    QString field;
    QString value = lastWord;
    const QString lowered = lastWord.toLower();
    for (const char *keyword : {"tag", "notebook", "stack"}) {
        const QString head = QString::fromLatin1(keyword) + QLatin1Char(':');
        if (lowered.startsWith(head)) {
            field = QString::fromLatin1(keyword);
            // The head is recognised in any letter case, but the value is cut from the word as
            // typed: "Tag:Wo" gives "Wo", which is lowered only for the needle below.
            value = stripQuotes(lastWord.mid(head.size()));
            break;
        }
    }

    const QString queryText = trimSpacesAndTabs(text);
    const QString folded = foldText(queryText);
    std::vector<SuggestionSection> sections;

    // Titles are searched for the whole trimmed text, not just its last word, so a picked title
    // replaces all of it. One character is too short to search for, and a colon anywhere in the
    // text turns title suggestions off.
    if (field.isEmpty() && queryText.size() >= 2 && !queryText.contains(QLatin1Char(':'))) {
        const bool cached = source.foldedTitlesFit();
        SuggestionSection notes{SuggestionKind::notes, {}};
        for (qsizetype i = 0; i < source.notes.size() && notes.items.size() < kMaxNotes; ++i) {
            const auto &[id, title] = source.notes[i];
            if (title.isEmpty())
                continue;
            const QString foldedTitle = cached ? source.foldedTitles[i] : foldText(title);
            if (foldedTitle.contains(folded))
                notes.items.push_back(Suggestion{SuggestionKind::notes, title, quoteQueryTerm(title), id});
        }
        appendSection(sections, std::move(notes));
    }

    // Without a field, an empty value means that the text is empty or ends in a space, and listing
    // names then would offer all of them. With a field, the empty value is let through. Stacks are
    // offered only after an explicit "stack:".
    if (!value.isEmpty() || !field.isEmpty()) {
        const QString needle = value.toLower();
        if (field.isEmpty() || field == QLatin1String("tag"))
            appendSection(sections, nameSuggestions(SuggestionKind::tags, source.tagNames, needle, kMaxTags,
                                                    prefix, QStringLiteral("tag")));
        if (field.isEmpty() || field == QLatin1String("notebook"))
            appendSection(sections, nameSuggestions(SuggestionKind::notebooks, source.notebookNames, needle,
                                                    kMaxNotebooks, prefix, QStringLiteral("notebook")));
        if (field == QLatin1String("stack"))
            appendSection(sections, nameSuggestions(SuggestionKind::stacks, source.stackNames, needle,
                                                    kMaxStacks, prefix, QStringLiteral("stack")));
    }

    // Saved searches are matched by name against the whole text, and picking one puts its stored
    // query in the field, not its name.
    if (field.isEmpty() && !queryText.isEmpty()) {
        SuggestionSection saved{SuggestionKind::savedSearches, {}};
        for (const auto &[name, query] : source.savedSearches) {
            if (saved.items.size() >= kMaxSavedSearches)
                break;
            if (foldText(name).contains(folded))
                saved.items.push_back(Suggestion{SuggestionKind::savedSearches, name, query, {}});
        }
        appendSection(sections, std::move(saved));
    }
    return sections;
}

std::vector<NoteSummary> titleMatches(const std::vector<NoteSummary> &notes, const QString &filter,
                                      const QString &excludedNoteId, int limit,
                                      const QHash<QString, QString> &notebookNameById)
{
    // Sorting pointers avoids copying summaries that the limit will cut off; they point into
    // notes, which stays untouched until the results are copied out.
    std::vector<const NoteSummary *> sorted;
    sorted.reserve(notes.size());
    for (const NoteSummary &note : notes)
        if (note.id != excludedNoteId)
            sorted.push_back(&note);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const NoteSummary *a, const NoteSummary *b) { return a->updatedAt > b->updatedAt; });

    // A negative limit becomes 0 and gives no results; converted directly to size_t it would be a
    // huge number.
    const size_t max = size_t(std::max(limit, 0));
    std::vector<NoteSummary> out;
    const QString q = foldText(filter.trimmed());
    if (q.isEmpty()) {
        for (size_t i = 0; i < sorted.size() && i < max; ++i)
            out.push_back(*sorted[i]);
        return out;
    }

    std::vector<std::pair<int, const NoteSummary *>> matches;
    for (const NoteSummary *note : sorted) {
        const QString title = foldText(note->title);
        const qsizetype p = title.indexOf(q);
        int rank;
        // Lower ranks come first. For the filter "plan", the title "plan b" gets 0, "my plan" gets
        // 1 because a space stands before the match, and "airplane" gets 2.
        if (p == 0) {
            rank = 0;
        } else if (p > 0) {
            const QChar before = title[p - 1];
            rank = before.isSpace() || before.isPunct() ? 1 : 2;
        } else {
            // A title without the filter can still match through the name of its notebook, after
            // all title matches. A notebook id that is not in the map counts as no match.
            const auto name = notebookNameById.constFind(note->notebookId);
            if (name == notebookNameById.constEnd() || !foldText(*name).contains(q))
                continue;
            rank = 3;
        }
        matches.emplace_back(rank, note);
    }
    // The sort must be stable: it keeps the order by latest update, made above, within each rank.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (size_t i = 0; i < matches.size() && i < max; ++i)
        out.push_back(*matches[i].second);
    return out;
}

} // namespace velm::store
