/*
 * Sorts the notes by time, gives each a rank by where the folded text is found, then sorts by
 * rank. Both sorts are stable, so notes of equal rank stay newest first.
 */
#include "store/search/notematch.h"

#include "store/search/querylanguage.h"

#include <algorithm>

namespace velm::store {

QList<NoteSummary> matchNotes(const QList<NoteSummary> &notes, const QString &text, const QString &leaveOut,
                              int limit, const QHash<QString, QString> &notebookNames)
{
    QList<NoteSummary> newest;
    newest.reserve(notes.size());
    for (const NoteSummary &note : notes)
        if (note.id != leaveOut)
            newest.append(note);
    std::stable_sort(newest.begin(), newest.end(),
                     [](const NoteSummary &a, const NoteSummary &b) { return a.updatedAt > b.updatedAt; });

    // Folding both sides lets "resume" find "Résumé".
    const QString wanted = foldText(text.trimmed());
    if (wanted.trimmed().isEmpty())
        return newest.mid(0, std::max(limit, 0));

    std::vector<std::pair<int, const NoteSummary *>> ranked;
    for (const NoteSummary &note : newest) {
        const QString title = foldText(note.title);
        const qsizetype at = title.indexOf(wanted);
        int rank = -1;
        if (at == 0) {
            rank = 0;
        } else if (at > 0) {
            // Only the first occurrence is judged: "plan" ranks 1 in "my-plan" and 2 in
            // "airplane".
            const QChar before = title.at(at - 1);
            rank = before.isSpace() || before.isPunct() ? 1 : 2;
        } else if (foldText(notebookNames.value(note.notebookId)).contains(wanted)) {
            rank = 3;
        }
        // The pointers lead into newest, which must not change from here on.
        if (rank >= 0)
            ranked.emplace_back(rank, &note);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<NoteSummary> out;
    for (const auto &[rank, note] : ranked) {
        // A limit of zero or less gives an empty list.
        if (out.size() >= limit)
            break;
        out.append(*note);
    }
    return out;
}

} // namespace velm::store
