/*
 * Turns a typed query into an ordered list of note hits. The text is parsed into a tree; a tree of
 * plain terms goes to the ranked path, while one with fields or other operators is compiled to an
 * SQL condition and listed pinned first, then newest. The ranked path collects note sequence
 * numbers in three steps (exact titles, matches in the note's own row, matches that need file
 * text) and only then loads summaries and snippets for the numbers it kept. The steps share one
 * growing list whose order is the final order, so each must append behind the earlier ones and
 * skip numbers already there.
 */
#include "store/search/search.h"

#include "store/core/library.h"
#include "store/core/nativerows.h"
#include "store/search/querylanguage.h"
#include "store/core/statements.h"

#include "document/text.h"

#include <QHash>
#include <QSqlQuery>
#include <algorithm>
#include <array>
#include <optional>

namespace velm::store {

namespace {

// One weight per notes_fts column, in column order: title, headings, tags, files, body, tasks. A
// title match thus counts ten times a body match. The text is pasted between single quotes in the
// rank statement, so it must not contain one.
const QString kRankExpression = QStringLiteral("bm25(10.0, 4.0, 3.0, 2.0, 1.0, 2.0)");
// The index is the field number used for sorting, lower being better. It is not the FTS column
// number: tasks is 4 here, while column 4 of the table is the body, which has no entry and counts
// as field 5.
const char *const kFieldColumns[] = {"title", "headings", "tags", "files", "tasks"};

// A linear scan, because the lists it is used on are in result order, not sorted by number.
bool contains(const std::vector<qint64> &list, qint64 seq)
{
    return std::find(list.begin(), list.end(), seq) != list.end();
}

} // namespace

bool isPlainTextQuery(const QueryNode &tree)
{
    if (tree.kind == QueryNodeKind::term)
        return true;
    if (tree.kind != QueryNodeKind::conjunction)
        return false;
    // Only direct children are looked at, so a conjunction holding a negation, a field or a nested
    // group is not plain and takes the compiled path.
    return std::all_of(tree.children.begin(), tree.children.end(),
                       [](const QueryNode &child) { return child.kind == QueryNodeKind::term; });
}

std::optional<QStringList> ftsTerms(const QueryNode &tree)
{
    // Points into the caller's tree, which therefore has to outlive this list; the returned
    // phrases are copies.
    std::vector<const QueryNode *> collected;
    if (tree.kind == QueryNodeKind::term) {
        collected.push_back(&tree);
    } else if (tree.kind == QueryNodeKind::conjunction) {
        for (const QueryNode &child : tree.children)
            if (child.kind == QueryNodeKind::term)
                collected.push_back(&child);
    }
    QStringList phrases;
    for (size_t j = 0; j < collected.size(); ++j) {
        const QString text = collected[j]->text.trimmed();
        // A term of punctuation alone is dropped, since the index holds nothing it could match.
        // The remaining terms still make up the query.
        if (!hasTokenCharacter(text))
            continue;
        // Inside an FTS5 string a quote is written twice, so say "hi" becomes "say ""hi""" and no
        // typed character can act as an operator.
        QString phrase = QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QLatin1String("\"\"")) +
                         QLatin1Char('"');
        // Only the word still being typed is a prefix; a skipped last term leaves no star at all.
        const bool last = j + 1 == collected.size();
        // Code points are counted, not UTF-16 units, so a single character stored as a surrogate
        // pair gets no star. With the bare words foo and ba the phrases are "foo" and "ba"*; the
        // star has to stand outside the quotes to mean a prefix.
        if (last && !collected[j]->exact && text.toUcs4().size() >= 2)
            phrase += QLatin1Char('*');
        phrases.append(phrase);
    }
    if (phrases.isEmpty())
        return std::nullopt;
    return phrases;
}

// Both sides of the exact title comparison go through this, so outer spaces and whatever foldText
// evens out don't keep a title from being equal.
QString foldTrimmed(const QString &text)
{
    return foldText(text.trimmed());
}

// The list {3, 7} gives [3,7]. An empty list gives [], from which json_each yields no rows.
QString seqArrayJson(const std::vector<qint64> &seqs)
{
    QString out = QStringLiteral("[");
    for (size_t i = 0; i < seqs.size(); ++i) {
        if (i)
            out += QLatin1Char(',');
        out += QString::number(seqs[i]);
    }
    return out + QLatin1Char(']');
}

std::vector<SearchHit> Library::search(const QString &typed, const Scope &scope, int limit)
{
    // Later code relies on a positive limit: it is cast to size_t, and SQLite reads a negative
    // LIMIT as no limit.
    if (limit <= 0)
        return {};
    // What the user typed reaches every statement in one form: see tokenizeQuery.
    const QString query = text::withoutLoneSurrogates(typed);
    const std::optional<QueryNode> tree = parseQuery(query);
    if (!tree)
        return {};
    try {
        if (isPlainTextQuery(*tree)) {
            const std::optional<QStringList> terms = ftsTerms(*tree);
            if (!terms)
                return {};
            // For a single term the node's text is compared with titles, without any quotes typed
            // around it. For several terms the whole query is used, as a title would contain them
            // in that order.
            const QString titleText = tree->kind == QueryNodeKind::term ? tree->text : query;
            return rankedSearch(*terms, titleText, scope, limit);
        }
        const QueryContext context = queryContext();
        const CompiledQuery where = scopeCondition(scope, [&] { return context; });
        const CompiledQuery compiled = compileQuery(*tree, context);
        // The values must follow the order of the question marks in the statement: scope, query,
        // then the limit.
        QList<QVariant> values = where.values;
        values += compiled.values;
        values.append(limit);
        std::vector<SearchHit> hits;
        for (NoteSummary &summary :
             noteSummaries(where.sql + QStringLiteral(" AND ") + compiled.sql, values,
                           QStringLiteral("n.is_pinned DESC, n.updated_at DESC, n.id DESC LIMIT ?"))) {
            SearchHit hit;
            // Copied before the summary is moved away on the next line.
            hit.snippet = summary.snippet;
            hit.summary = std::move(summary);
            hits.push_back(std::move(hit));
        }
        return hits;
    } catch (const StoreError &failure) {
        // The driver's message and the statement stay out of what the search box may show.
        if (failure.code() == StoreError::databaseFailure)
            throw StoreError(StoreError::databaseFailure, QStringLiteral("search failed"));
        throw;
    }
}

std::vector<SearchHit> Library::rankedSearch(const QList<QString> &terms, const QString &text,
                                             const Scope &scope, int limit)
{
    // FTS5 reads strings separated by spaces as AND, so this expression needs every term somewhere
    // in the row, not necessarily in the same column.
    const QString all = terms.join(QLatin1Char(' '));
    // Stays alive until the function returns, around all the statements below, which hand note
    // numbers from one to the next.
    const ReadSnapshot snapshot(m_connection);
    // Filled on the first request from scopeCondition and reused after that, so a scope that
    // doesn't ask for names costs no reading of them.
    std::optional<QueryContext> context;
    const CompiledQuery where = scopeCondition(scope, [&] {
        if (!context)
            context = queryContext();
        return *context;
    });

    QString titleText = text;
    for (QChar &c : titleText)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    titleText = titleText.trimmed();

    // Exact title matches first, in the order the notes were made.
    std::vector<qint64> order;
    // With no indexable character in the text there is no expression, and the exact title step is
    // left out.
    if (const std::optional<QString> titleExpression =
            matchExpression(titleText, true, QStringLiteral("title"))) {
        // The title expression comes first because its MATCH stands before the scope condition in
        // the statement.
        QList<QVariant> values{*titleExpression};
        values += where.values;
        const QString wanted = foldTrimmed(titleText);
        const auto rows =
            queryRows(m_connection,
                      QStringLiteral("SELECT n.seq, n.title FROM notes_fts JOIN notes n ON n.seq = "
                                     "notes_fts.rowid WHERE notes_fts MATCH ? AND ") +
                          where.sql + QStringLiteral(" ORDER BY length(trim(n.title)) LIMIT 100"),
                      values);
        // The phrase match also returns longer titles: "tax" finds "Tax return" too. Comparing the
        // folded titles keeps the equal ones. Shorter titles are read first, so the cap of 100
        // cuts off the longest, which are the least likely to be equal.
        for (const QList<QVariant> &row : rows)
            if (foldTrimmed(row[1].toString()) == wanted)
                order.push_back(row[0].toLongLong());
        std::sort(order.begin(), order.end());
    }

    // Then the notes whose own text holds every term, by the field that matched and bm25. Each
    // part is one plain full-text pass, put together here: one statement that asked the field of
    // every match through sub-selects and sorted them all took most of a search's time.
    {
        std::vector<qint64> inScope;
        {
            NativeRows seqs(m_connection, QStringLiteral("SELECT n.seq FROM notes n WHERE ") + where.sql,
                            where.values);
            seqs.require();
            while (seqs.next())
                inScope.push_back(seqs.integer(0));
        }
        // The binary search over the matches below needs this order.
        std::sort(inScope.begin(), inScope.end());
        // The first of title, headings, tags, files and tasks that holds every term; the body
        // (5) for the rest.
        QHash<qint64, int> fieldOf;
        NativeRows inField(
            m_connection, QStringLiteral("SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?"), {QString()});
        inField.require();
        for (int i = 4; i >= 0; --i) {
            // The parentheses make the column filter cover all terms. Without them title : "a" "b"
            // would tie only the first term to the title.
            inField.rebind(
                {QString::fromLatin1(kFieldColumns[i]) + QStringLiteral(" : (") + all + QLatin1Char(')')});
            while (inField.next())
                fieldOf.insert(inField.integer(0), i); // the earlier field, read later, wins
        }

        struct Candidate {
            int field;
            double rank;
            qint64 seq;
        };
        std::vector<Candidate> candidates;
        std::array<size_t, 6> perField{};
        inField.rebind({all});
        while (inField.next()) {
            const qint64 seq = inField.integer(0);
            // The full-text passes run over the whole library, so the scope is applied here.
            if (!std::binary_search(inScope.begin(), inScope.end(), seq))
                continue;
            // Field 5 also covers notes whose terms are spread over columns, say one in the title
            // and another in the tags, because no single column held them all.
            const int field = fieldOf.value(seq, 5);
            candidates.push_back({field, 0, seq});
            ++perField[size_t(field)];
        }
        // The exact titles already in the list may turn up again among the best candidates and be
        // skipped. With a limit of 20 and 3 exact titles, 23 candidates still leave 20 new ones.
        const size_t wanted = std::min(candidates.size(), order.size() + size_t(limit));

        // bm25 is the costly part, and only the fields that the wanted rows reach need it: when
        // the title matches alone are enough, the body matches are never ranked.
        int lastField = 0;
        // Adds up whole fields until enough rows are reached. With counts 5, 0, 4, 0, 0, 90 and 8
        // wanted, the sum goes 5, 5, 9 and stops at field 2, so the 90 are never ranked. At least
        // the wanted number of candidates survives the erase, which the partial sort relies on.
        for (size_t reached = perField[0]; reached < wanted && lastField < 5;)
            reached += perField[size_t(++lastField)];
        std::erase_if(candidates, [&](const Candidate &c) { return c.field > lastField; });
        QString rankSql =
            QStringLiteral("SELECT rowid, rank FROM notes_fts WHERE notes_fts MATCH ? AND rank MATCH '") +
            kRankExpression + QLatin1Char('\'');
        QList<QVariant> rankValues{all};
        // At field 5 nothing was erased, so the whole match is ranked without a list. Ranks of
        // notes outside the scope are then read too, but no candidate looks them up.
        if (lastField < 5) {
            std::vector<qint64> seqs;
            seqs.reserve(candidates.size());
            for (const Candidate &c : candidates)
                seqs.push_back(c.seq);
            // The unary plus keeps the list out of the full-text index's own look-up, which would
            // run the match again for every listed row.
            rankSql += QStringLiteral(" AND +rowid IN (SELECT value FROM json_each(?))");
            rankValues.append(seqArrayJson(seqs));
        }
        QHash<qint64, double> rankOf;
        rankOf.reserve(qsizetype(candidates.size()));
        NativeRows ranked(m_connection, rankSql, rankValues);
        ranked.require();
        while (ranked.next())
            rankOf.insert(ranked.integer(0), ranked.real(1));
        for (Candidate &c : candidates)
            c.rank = rankOf.value(c.seq);

        // FTS5 ranks are smaller for better matches, hence ascending. The field outweighs the
        // rank, and the sequence number settles ties so that the order is repeatable.
        const auto before = [](const Candidate &a, const Candidate &b) {
            if (a.field != b.field)
                return a.field < b.field;
            if (a.rank != b.rank)
                return a.rank < b.rank;
            return a.seq < b.seq;
        };
        std::partial_sort(candidates.begin(), candidates.begin() + qsizetype(wanted), candidates.end(),
                          before);
        for (size_t i = 0; i < wanted; ++i)
            if (!contains(order, candidates[i].seq))
                order.push_back(candidates[i].seq);
    }

    // Then notes that need their files' text to hold every term.
    std::vector<qint64> fileMatches;
    if (qint64(order.size()) < limit) {
        QStringList perTerm;
        QList<QVariant> termValues;
        // Each term may be met by the note's own row or by one of its files, so a note titled
        // "budget" with "report" in an attachment is found for both words. Every term binds two
        // values, one for each side of the OR.
        for (const QString &term : terms) {
            perTerm.append(QStringLiteral("(n.seq IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?) OR ") +
                           noteFilesMatchCondition() + u')');
            termValues << term << term;
        }
        QList<QVariant> values = where.values;
        // The first value asks that some file holds at least one term; the second excludes notes
        // whose own row holds them all, which the step above dealt with. Their order follows the
        // statement's question marks.
        values << terms.join(QStringLiteral(" OR ")) << all;
        values += termValues;
        // Computed in 64 bits so the added one can't overflow. The extra row, if it comes, is cut
        // by the resize below.
        values.append(qint64(limit) - qint64(order.size()) + 1);
        const auto rows = queryRows(
            m_connection,
            QStringLiteral("SELECT n.seq FROM notes n WHERE ") + where.sql + QStringLiteral(" AND ") +
                noteFilesMatchCondition() +
                QStringLiteral(" AND n.seq NOT IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?) AND ") +
                perTerm.join(QStringLiteral(" AND ")) +
                QStringLiteral(" ORDER BY n.is_pinned DESC, n.updated_at DESC, n.id DESC LIMIT ?"),
            values);
        for (const QList<QVariant> &row : rows) {
            const qint64 seq = row[0].toLongLong();
            if (!contains(order, seq) && !contains(fileMatches, seq))
                fileMatches.push_back(seq);
        }
    }
    order.insert(order.end(), fileMatches.begin(), fileMatches.end());
    if (qint64(order.size()) > limit)
        order.resize(size_t(limit));
    if (order.empty())
        return {};

    QHash<qint64, SearchHit> hits;
    {
        // Only notes whose own row matches are loaded here; file matches fail this MATCH and are
        // read separately. The numbers 11, 12 and 13 below are the columns that follow those of
        // noteSummaryColumns, so they have to change along with that list.
        QSqlQuery query = runStatement(
            m_connection,
            QStringLiteral("SELECT ") + noteSummaryColumns +
                QStringLiteral(
                    ", snippet(notes_fts, 4, char(2), char(3), '…', 12), highlight(notes_fts, 0, "
                    "char(2), char(3)), n.seq FROM notes_fts JOIN notes n ON n.seq = notes_fts.rowid "
                    "WHERE notes_fts MATCH ? AND +notes_fts.rowid IN (SELECT value FROM json_each(?))"),
            {all, seqArrayJson(order)});
        while (query.next()) {
            SearchHit hit;
            hit.summary = readNoteSummary(query);
            const QString bodySnippet = query.value(11).toString();
            // The marker is present only when the body itself matched. Otherwise the stored
            // snippet is used, and for a note without one, the title with its matches marked.
            if (bodySnippet.contains(QChar(0x0002)))
                hit.snippet = bodySnippet;
            else if (!hit.summary.snippet.isEmpty())
                hit.snippet = hit.summary.snippet;
            else
                hit.snippet = query.value(12).toString();
            hits.insert(query.value(13).toLongLong(), std::move(hit));
        }
    }
    if (!fileMatches.empty()) {
        QSqlQuery query =
            runStatement(m_connection,
                         QStringLiteral("SELECT ") + noteSummaryColumns +
                             QStringLiteral(", n.seq FROM notes n WHERE n.seq IN (SELECT value FROM "
                                            "json_each(?))"),
                         {seqArrayJson(fileMatches)});
        while (query.next()) {
            SearchHit hit;
            hit.summary = readNoteSummary(query);
            hit.snippet = hit.summary.snippet;
            hits.insert(query.value(11).toLongLong(), std::move(hit));
        }
        // Replaces the plain snippet in place with one from the file that matched, where there is
        // one.
        for (const qint64 seq : fileMatches) {
            const auto found = hits.find(seq);
            if (found != hits.end())
                bestFileSnippet(*found, terms);
        }
    }

    std::vector<SearchHit> result;
    // The statements above return rows in no set order, so the list decides. A number for which no
    // hit was loaded is skipped, and the result may then be shorter than the limit.
    for (const qint64 seq : order) {
        const auto found = hits.find(seq);
        if (found == hits.end())
            continue;
        result.push_back(std::move(*found));
        hits.erase(found);
    }
    return result;
}

void Library::bestFileSnippet(SearchHit &hit, const QList<QString> &terms)
{
    // Grouping by text means a text shared by several attachments is examined once. Files without
    // text or not yet indexed are left out, and at most 50 are tried, oldest first.
    const auto files = queryRows(
        m_connection,
        QStringLiteral(
            "SELECT t.id, r.id, r.filename, x.indexed FROM note_resources nr JOIN resources r ON r.id = "
            "nr.resource_id JOIN resource_text t ON t.sha256 = r.sha256 JOIN resource_text_index x ON x.text_id = "
            "t.id WHERE nr.note_id = ? AND t.text != '' AND x.indexed IS NOT NULL GROUP BY t.id ORDER BY "
            "min(r.created_at) LIMIT 50"),
        {hit.summary.id});
    struct Found {
        double rank = 0;
        QString snippet;
    };
    // The best piece of a file for the expression: a file holds a match when one of its pieces does.
    const auto bestPiece = [&](const QList<QVariant> &file, const QString &expression) -> std::optional<Found> {
        // The pieces are restricted to the generation recorded as indexed for this text, so pieces
        // of another generation never supply the snippet.
        const auto rows = queryRows(
            m_connection,
            QStringLiteral("SELECT snippet(resource_fts, 0, char(2), char(3), '…', 12), rank FROM resource_fts "
                           "WHERE resource_fts MATCH ? AND rowid IN (SELECT id FROM resource_text_pieces WHERE "
                           "text_id = ? AND generation = ?) ORDER BY rank LIMIT 1"),
            {expression, file[0], file[3]});
        if (rows.empty())
            return std::nullopt;
        return Found{rows.front()[1].toDouble(), rows.front()[0].toString()};
    };
    const QString every = terms.join(QStringLiteral(" "));
    const QString any = terms.join(QStringLiteral(" OR "));
    // First look for a file that holds every term, in one piece or spread over several, then for
    // the best one holding any of them.
    for (const bool wantsEvery : {true, false}) {
        std::optional<Found> best;
        QString resourceId, fileName;
        for (const QList<QVariant> &file : files) {
            std::optional<Found> found = bestPiece(file, wantsEvery ? every : any);
            // The terms may lie in different pieces, where no single piece matches them all. The
            // file still counts if each term is found in some piece, and the snippet comes from
            // its best piece for any term. With one term this would only repeat the query that
            // just failed.
            if (!found && wantsEvery && terms.size() > 1 &&
                std::all_of(terms.begin(), terms.end(),
                            [&](const QString &term) { return bestPiece(file, term).has_value(); }))
                found = bestPiece(file, any);
            // Smaller is better, and on equal ranks the file read earlier stays.
            if (found && (!best || found->rank < best->rank)) {
                best = found;
                resourceId = file[1].toString();
                fileName = file[2].toString();
            }
        }
        // The second pass runs only when no file holds every term. If that finds nothing either,
        // the hit keeps its snippet and names no file.
        if (best) {
            hit.snippet = best->snippet;
            hit.resourceId = resourceId;
            hit.fileName = fileName;
            return;
        }
    }
}

} // namespace velm::store
