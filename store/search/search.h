#pragma once

// Ranked full-text search over the notes' search rows.

#include "store/notes/notes.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace velm::store {

struct QueryNode;

// One note found by the search box. In the snippet a match is enclosed between U+0002 and U+0003,
// and an elided part is "…".
struct SearchHit {
    NoteSummary summary;
    QString snippet;
    QString resourceId; // for a note found only through an attached file: that file
    QString fileName;
};

// A single term, or a conjunction of terms only: such queries are ranked.
bool isPlainTextQuery(const QueryNode &tree);
// The terms as FTS5 strings; only the last one, when it is a bare word of two or more code points,
// becomes a prefix search. Nothing when no term holds a character the index keeps.
std::optional<QStringList> ftsTerms(const QueryNode &tree);
QString foldTrimmed(const QString &text);
// The numbers as a compact JSON array, bound where a statement reads json_each(?).
QString seqArrayJson(const std::vector<qint64> &seqs);

} // namespace velm::store
