/*
 * Turns what a user types in the search box into an SQL condition with bound values. tokenizeQuery
 * splits the text, QueryParser builds a tree of terms, fields and groups, and compileNode walks
 * that tree, adding SQL text and values side by side. The values must stay in the order of the "?"
 * marks, because that order is all that ties them together. Input that makes no sense is dropped
 * or skipped instead of reported. The folding and matching helpers further down serve the
 * compiler, and some serve other code that compares names or titles.
 */
#include "store/search/querylanguage.h"

#include "document/text.h"
#include "document/timecodec.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTime>

namespace velm::store {

// The condition has one "?", for a full-text match expression, and expects the surrounding
// statement to call the notes table n. The join on generation leaves out pieces of any generation
// other than the one the index records for that text.
QString noteFilesMatchCondition()
{
    // A file holds a word or phrase when a piece of its text that search reads does; pieces
    // overlap, so a short phrase across a cut lies whole in one of them.
    return QStringLiteral("n.id IN (SELECT nr.note_id FROM resource_fts JOIN resource_text_pieces p ON p.id = "
                          "resource_fts.rowid JOIN resource_text_index x ON x.text_id = p.text_id AND x.indexed = "
                          "p.generation JOIN resource_text t ON t.id = p.text_id JOIN resources r ON r.sha256 = t.sha256 JOIN note_resources nr ON nr.resource_id = r.id "
                          "WHERE resource_fts MATCH ?)");
}

namespace {

const QChar quoteChar = u'"';
const QChar backslash = u'\\';

// Reads a phrase that starts after its opening quote. A quote closes the phrase only where a word
// could end (end of text, white space or ")"), so quotes inside words survive; \" and \\ escape.
QString readQuotedText(const QString &text, qsizetype &pos)
{
    QString phrase;
    const qsizetype size = text.size();
    while (pos < size) {
        const QChar c = text.at(pos);
        if (c == quoteChar) {
            // After the opening quote, a"b" gives a"b: the first quote is followed by a letter and
            // kept, the second ends the text and closes the phrase.
            const bool closes = pos + 1 == size || text.at(pos + 1).isSpace() || text.at(pos + 1) == u')';
            ++pos;
            if (closes)
                return phrase;
            phrase += c;
        } else if (c == backslash && pos + 1 < size &&
                   (text.at(pos + 1) == quoteChar || text.at(pos + 1) == backslash)) {
            phrase += text.at(pos + 1);
            pos += 2;
        } else {
            phrase += c;
            ++pos;
        }
    }
    // A phrase that is never closed runs to the end of the text.
    return phrase;
}

// Nothing gives no node and a single node is returned as it is, so a group made here has at least
// two children and compileNode never writes empty brackets for it.
std::optional<QueryNode> groupNodes(std::vector<QueryNode> nodes, QueryNodeKind kind)
{
    if (nodes.empty())
        return std::nullopt;
    if (nodes.size() == 1)
        return std::move(nodes.front());
    QueryNode group;
    group.kind = kind;
    group.children = std::move(nodes);
    return group;
}

// A recursive descent parser in which OR binds tighter than plain adjacency: a b OR c means a AND
// (b OR c). Each level returns nothing when it found nothing usable, and its caller leaves that
// part out. It consumes its tokens, so one parser serves one parseAll.
class QueryParser {
public:
    explicit QueryParser(QList<QueryToken> tokens) : tokens(std::move(tokens)) {}

    std::optional<QueryNode> parseAll()
    {
        std::vector<QueryNode> nodes;
        while (hasToken()) {
            if (auto node = parseSequence())
                nodes.push_back(std::move(*node));
            // parseSequence stops only at the end or at a ")", so a token left here is a ")" that
            // closes no group. Stepping over it keeps the loop moving, and "a) b" reads as "a b".
            if (hasToken())
                ++position; // a stray ")"
        }
        return groupNodes(std::move(nodes), QueryNodeKind::conjunction);
    }

private:
    bool hasToken() const { return position < tokens.size(); }
    bool nextIs(QueryTokenKind kind) const { return hasToken() && tokens.at(position).kind == kind; }

    std::optional<QueryNode> parseSequence()
    {
        std::vector<QueryNode> nodes;
        while (hasToken() && !nextIs(QueryTokenKind::closeGroup)) {
            // Neighbours are joined by AND anyway, so the word AND adds nothing, and an OR with
            // nothing before it is skipped.
            if (nextIs(QueryTokenKind::andWord) || nextIs(QueryTokenKind::orWord)) {
                ++position;
                continue;
            }
            if (auto node = parseDisjunction())
                nodes.push_back(std::move(*node));
        }
        return groupNodes(std::move(nodes), QueryNodeKind::conjunction);
    }

    // An OR with nothing after it leaves just the left side: "a OR" is the same as "a".
    std::optional<QueryNode> parseDisjunction()
    {
        std::vector<QueryNode> nodes;
        if (auto node = parseUnary())
            nodes.push_back(std::move(*node));
        while (nextIs(QueryTokenKind::orWord)) {
            ++position;
            if (auto node = parseUnary())
                nodes.push_back(std::move(*node));
        }
        return groupNodes(std::move(nodes), QueryNodeKind::disjunction);
    }

    std::optional<QueryNode> parseUnary()
    {
        int negations = 0;
        while (nextIs(QueryTokenKind::minus) || nextIs(QueryTokenKind::notWord)) {
            ++negations;
            ++position;
        }
        auto primary = parsePrimary();
        // Pairs of negations cancel out, so "NOT -a" is simply a.
        if (!primary || negations % 2 == 0)
            return primary;
        // A bracketed group can itself come back as a negation. For "-(-a)" the inner node's child
        // is returned, so a negation never directly holds another.
        if (primary->kind == QueryNodeKind::negation)
            return std::move(primary->children.front());
        QueryNode negation;
        negation.kind = QueryNodeKind::negation;
        negation.children.push_back(std::move(*primary));
        return negation;
    }

    std::optional<QueryNode> parsePrimary()
    {
        if (!hasToken())
            return std::nullopt;
        // The token is consumed whatever its kind, which guarantees that the loops above move on
        // even when nothing is returned.
        const QueryToken &token = tokens.at(position++);
        switch (token.kind) {
        case QueryTokenKind::word: {
            // Words and fields share one count. Once it is used up, further ones are consumed and
            // left out, and the query goes on with those it has.
            if (leafCount >= maxQueryNodes)
                return std::nullopt;
            ++leafCount;
            QueryNode node;
            node.kind = QueryNodeKind::term;
            node.text = token.text;
            node.exact = token.quoted;
            return node;
        }
        case QueryTokenKind::fieldValue: {
            const auto field = fieldOfName(token.text);
            if (leafCount >= maxQueryNodes || !field)
                return std::nullopt;
            ++leafCount;
            QueryNode node;
            node.kind = QueryNodeKind::field;
            node.field = *field;
            node.text = token.value;
            return node;
        }
        case QueryTokenKind::openGroup: {
            // The limit bounds the recursion here and, through the depth of the tree, in
            // compileNode and collectTerms. Past it only the "(" is dropped, and what follows is
            // read as part of the enclosing group.
            if (depth >= maxQueryDepth)
                return std::nullopt;
            ++depth;
            auto inner = parseSequence();
            // A group still open at the end of the text is accepted as if it were closed there.
            if (nextIs(QueryTokenKind::closeGroup))
                ++position;
            --depth;
            return inner;
        }
        default:
            return std::nullopt;
        }
    }

    QList<QueryToken> tokens;
    qsizetype position = 0;
    int depth = 0;
    int leafCount = 0;
};

// Counts a surrogate pair as one, so a single character outside the basic plane has length 1 and
// not 2 when matchExpression decides about prefixes.
qsizetype codePointCount(const QString &text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

// Several ids travel as one bound JSON array, so a list never changes the statement's shape.
QString idListSql(const QStringList &ids, CompiledQuery &out)
{
    // The callers deal with an empty list themselves and return before they get here.
    if (ids.isEmpty())
        return QStringLiteral("0");
    out.values.append(
        QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact)));
    return QStringLiteral("(SELECT value FROM json_each(?))");
}

QString kindExists(const char *kind, CompiledQuery &out)
{
    out.values.append(QString::fromLatin1(kind));
    return QStringLiteral("EXISTS (SELECT 1 FROM note_resources r JOIN resources x ON x.id = r.resource_id "
                          "WHERE r.note_id = n.id AND x.kind = ?)");
}

// Returns the condition for one field and appends to out.values exactly one value for each "?" in
// it. A name, word or date that isn't recognised gives "0", which no note meets, and so every note
// meets its negation.
QString compileField(const QueryNode &node, const QueryContext &context, CompiledQuery &out)
{
    const QString &value = node.text;
    switch (node.field) {
    case QueryField::tag: {
        const QStringList ids = tagWithDescendantIds(value, context);
        if (ids.isEmpty())
            return QStringLiteral("0");
        return QStringLiteral(
                   "EXISTS (SELECT 1 FROM note_tags nt WHERE nt.note_id = n.id AND nt.tag_id IN ") +
               idListSql(ids, out) + u')';
    }
    case QueryField::notebook: {
        const QString wanted = foldName(value);
        QStringList ids;
        // Notebooks may share a folded name; all of them are taken.
        for (const auto &notebook : context.notebooks) {
            if (foldName(notebook.name) == wanted)
                ids.append(notebook.id);
        }
        if (ids.isEmpty())
            return QStringLiteral("0");
        return QStringLiteral("n.notebook_id IN ") + idListSql(ids, out);
    }
    case QueryField::stack: {
        const QStringList ids = stackNotebookIds(value, context);
        if (ids.isEmpty())
            return QStringLiteral("0");
        return QStringLiteral("n.notebook_id IN ") + idListSql(ids, out);
    }
    case QueryField::intitle: {
        // A value with a space is matched as a phrase, a single word as a prefix. A value without
        // any letter or digit the index could hold sets no condition at all, hence the "1".
        const auto expression = matchExpression(value, value.contains(u' '), QStringLiteral("title"));
        if (!expression)
            return QStringLiteral("1");
        out.values.append(*expression);
        return QStringLiteral("n.seq IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?)");
    }
    case QueryField::is: {
        const QString word = value.toLower();
        if (word == u"pinned")
            return QStringLiteral("n.is_pinned = 1");
        if (word == u"tagged")
            return QStringLiteral("EXISTS (SELECT 1 FROM note_tags nt WHERE nt.note_id = n.id)");
        if (word == u"untagged")
            return QStringLiteral("NOT EXISTS (SELECT 1 FROM note_tags nt WHERE nt.note_id = n.id)");
        if (word == u"paper")
            return QStringLiteral("n.body_kind = 'paper'");
        if (word == u"text")
            return QStringLiteral("n.body_kind = 'text'");
        return QStringLiteral("0");
    }
    case QueryField::has: {
        const QString word = value.toLower();
        if (word == u"image" || word == u"images")
            return kindExists("image", out);
        if (word == u"pdf" || word == u"pdfs")
            return kindExists("pdf", out);
        if (word == u"file" || word == u"files")
            return kindExists("file", out);
        if (word == u"location")
            return QStringLiteral("n.location IS NOT NULL");
        if (word == u"attachment" || word == u"attachments" || word == u"resource" || word == u"resources")
            return QStringLiteral("EXISTS (SELECT 1 FROM note_resources r WHERE r.note_id = n.id)");
        return QStringLiteral("0");
    }
    case QueryField::created:
    case QueryField::updated: {
        const auto date = parseQueryDate(value);
        if (!date)
            return QStringLiteral("0");
        // The column is compared with UTC text, while the date the user typed stands for midnight
        // in local time; date->ms already carries that shift.
        out.values.append(velm::time::isoUtc(date->ms));
        const QString column = node.field == QueryField::created ? QStringLiteral("n.created_at")
                                                                 : QStringLiteral("n.updated_at");
        // For "<2024-03-05" this gives "< ?"; a bare date and one with ">" both give ">= ?", so
        // the day itself is included.
        return column + (date->before ? QStringLiteral(" < ?") : QStringLiteral(" >= ?"));
    }
    case QueryField::near: {
        // Place words are looked up in the index's tags column. With nothing to look up, any note
        // that has a location fits.
        const auto expression = matchExpression(value, value.contains(u' '), QStringLiteral("tags"));
        if (!expression)
            return QStringLiteral("n.location IS NOT NULL");
        out.values.append(*expression);
        return QStringLiteral(
            "(n.location IS NOT NULL AND n.seq IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?))");
    }
    }
    return QStringLiteral("0");
}

// Every call appends one complete condition to out.sql, so the caller can put NOT, AND or OR
// around it without knowing what kind of node it was.
void compileNode(const QueryNode &node, const QueryContext &context, CompiledQuery &out)
{
    switch (node.kind) {
    case QueryNodeKind::term: {
        const auto expression = matchExpression(node.text, node.exact, QString());
        if (!expression) {
            out.sql += u'1';
            return;
        }
        out.sql += QStringLiteral("(n.seq IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?) OR ") +
                   noteFilesMatchCondition() + u')';
        // The condition has two marks, one for the note index and one for the files, and both take
        // the same expression.
        out.values.append(*expression);
        out.values.append(*expression);
        return;
    }
    case QueryNodeKind::field:
        // compileField adds only to out.values and leaves out.sql alone. The text of earlier nodes
        // is already in place, so the marks and values stay in step.
        out.sql += compileField(node, context, out);
        return;
    case QueryNodeKind::negation: {
        const QueryNode &child = node.children.front();
        // "Not anything" would hide every note; a word the index can't see is simply ignored.
        if (child.kind == QueryNodeKind::term && !hasTokenCharacter(child.text)) {
            out.sql += u'1';
            return;
        }
        out.sql += QStringLiteral("NOT (");
        compileNode(child, context, out);
        out.sql += u')';
        return;
    }
    case QueryNodeKind::conjunction:
    case QueryNodeKind::disjunction: {
        const QString separator =
            node.kind == QueryNodeKind::conjunction ? QStringLiteral(" AND ") : QStringLiteral(" OR ");
        // The brackets keep the tree's grouping, since SQL on its own would bind AND tighter than
        // OR.
        out.sql += u'(';
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            if (i > 0)
                out.sql += separator;
            compileNode(node.children[i], context, out);
        }
        out.sql += u')';
        return;
    }
    }
}

// Gathers only the words a note is wanted for: "a -b tag:c" gives just a, since negations and
// fields are passed over.
void collectTerms(const QueryNode &node, QStringList &terms)
{
    switch (node.kind) {
    case QueryNodeKind::term:
        terms.append(node.text);
        return;
    case QueryNodeKind::conjunction:
    case QueryNodeKind::disjunction:
        for (const auto &child : node.children)
            collectTerms(child, terms);
        return;
    default:
        return;
    }
}

// Accepts only 0 to 9, not the digits of other scripts. Empty text passes, so callers check the
// length first.
bool isAsciiDigits(QStringView text)
{
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

} // namespace

std::optional<QueryField> fieldOfName(const QString &name)
{
    static const std::pair<const char16_t *, QueryField> keywords[] = {
        {u"tag", QueryField::tag},         {u"notebook", QueryField::notebook},
        {u"stack", QueryField::stack},     {u"intitle", QueryField::intitle},
        {u"is", QueryField::is},           {u"has", QueryField::has},
        {u"created", QueryField::created}, {u"updated", QueryField::updated},
        {u"near", QueryField::near},
    };
    // Names match in any letter case, so "Tag:" works like "tag:"; the keywords in the table must
    // therefore be lower case.
    const QString lower = name.toLower();
    for (const auto &[keyword, field] : keywords) {
        if (lower == QStringView(keyword))
            return field;
    }
    return std::nullopt;
}

QList<QueryToken> tokenizeQuery(const QString &input)
{
    // A lone surrogate would reach SQLite's UTF-16 binding, which pairs it with the next unit
    // (swallowing a closing quote), and the direct reads, which make it "?"; it is dropped so
    // that every statement sees the same words.
    QString text = velm::text::withoutLoneSurrogates(input);
    // Tabs, line breaks and other control characters become spaces, inside quotes as well, so they
    // separate words and never reach the index query.
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control)
            c = u' ';
    }

    QList<QueryToken> tokens;
    const qsizetype size = text.size();
    qsizetype pos = 0;
    while (pos < size) {
        const QChar c = text.at(pos);
        if (c.isSpace()) {
            ++pos;
            continue;
        }
        if (c == quoteChar) {
            ++pos;
            const QString phrase = readQuotedText(text, pos);
            // An empty or blank phrase yields no token, as there would be nothing to search for.
            if (!phrase.trimmed().isEmpty())
                tokens.append({QueryTokenKind::word, phrase, QString(), true});
            continue;
        }
        if (c == u'(') {
            tokens.append({QueryTokenKind::openGroup, {}, {}, false});
            ++pos;
            continue;
        }
        if (c == u')') {
            tokens.append({QueryTokenKind::closeGroup, {}, {}, false});
            ++pos;
            continue;
        }
        // This sees a hyphen only at the start of a word; the loop further down keeps the one in
        // "well-known". A hyphen followed by a space, a ")" or the end is dropped.
        if (c == u'-') {
            ++pos;
            if (pos < size && !text.at(pos).isSpace() && text.at(pos) != u')')
                tokens.append({QueryTokenKind::minus, {}, {}, false});
            continue;
        }

        // The characters that stop this loop have all been handled above, so the word has at least
        // one character and pos always advances.
        const qsizetype start = pos;
        while (pos < size) {
            const QChar w = text.at(pos);
            if (w.isSpace() || w == u'(' || w == u')' || w == quoteChar)
                break;
            ++pos;
        }
        const QString word = text.mid(start, pos - start);

        // In notebook:"My notes" the loop stopped at the quote, leaving the word "notebook:". The
        // quoted text becomes its value, which is how a value can contain spaces.
        if (word.endsWith(u':') && pos < size && text.at(pos) == quoteChar && fieldOfName(word.chopped(1))) {
            ++pos;
            const QString value = readQuotedText(text, pos);
            tokens.append({QueryTokenKind::fieldValue, word.chopped(1).toLower(), value, true});
            continue;
        }
        // Operators count only in capitals and unquoted; "and" is an ordinary word to search for.
        if (word == u"AND") {
            tokens.append({QueryTokenKind::andWord, word, {}, false});
            continue;
        }
        if (word == u"OR" || word == u"|") {
            tokens.append({QueryTokenKind::orWord, word, {}, false});
            continue;
        }
        if (word == u"NOT") {
            tokens.append({QueryTokenKind::notWord, word, {}, false});
            continue;
        }
        const qsizetype colon = word.indexOf(u':');
        // The first colon divides name from value, so tag:a:b has the value "a:b". A word whose
        // left part is no field, such as 10:30, and a bare "tag:" stay plain words.
        if (colon > 0 && colon < word.size() - 1 && fieldOfName(word.left(colon))) {
            tokens.append(
                {QueryTokenKind::fieldValue, word.left(colon).toLower(), word.mid(colon + 1), false});
            continue;
        }
        tokens.append({QueryTokenKind::word, word, {}, false});
    }
    return tokens;
}

// Empty when nothing usable remains, as for blank text or "()".
std::optional<QueryNode> parseQuery(const QString &text)
{
    return QueryParser(tokenizeQuery(text)).parseAll();
}

CompiledQuery compileQuery(const QueryNode &tree, const QueryContext &context)
{
    CompiledQuery out;
    compileNode(tree, context, out);
    return out;
}

// The terms come in the order typed, with repeats kept.
QStringList queryTerms(const QueryNode &tree)
{
    QStringList terms;
    collectTerms(tree, terms);
    return terms;
}

// Writes text so that tokenizeQuery reads it back as one phrase. Backslashes must be doubled
// first, or the ones added in front of quotes would be doubled too. a"b becomes "a\"b" with its
// outer quotes.
QString quoteQueryTerm(const QString &text)
{
    QString escaped = text;
    escaped.replace(backslash, QStringLiteral("\\\\"));
    escaped.replace(quoteChar, QStringLiteral("\\\""));
    return quoteChar + escaped + quoteChar;
}

// Decomposing splits "É" into a letter and a combining accent, the accent is dropped, and case
// folding leaves "e". Both sides of a comparison must go through this, since the result stays
// decomposed.
QString foldText(const QString &text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString kept;
    kept.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            kept += c;
    }
    return kept.toCaseFolded();
}

// The form in which names of tags, notebooks and stacks are compared. Unlike foldText it keeps
// accents, so "resume" and "résumé" are different names.
QString foldName(const QString &name)
{
    QString folded = name.trimmed().normalized(QString::NormalizationForm_C).toCaseFolded();
    for (QChar &c : folded) {
        // Full-width forms map to their ASCII counterparts. A full-width "A", U+FF21, has been
        // case folded to U+FF41, and FF41 - FF01 + 21 is 61 in hexadecimal, the plain "a".
        if (c.unicode() >= 0xFF01 && c.unicode() <= 0xFF5E)
            c = QChar(char16_t(c.unicode() - 0xFF01 + 0x21));
    }
    // A letter that has just become ASCII may now combine with an accent that follows it, so the
    // text is composed once more.
    return folded.normalized(QString::NormalizationForm_C);
}

// Letters, numbers and private-use characters make up words; punctuation, symbols and combining
// marks do not.
bool isTokenCharacter(char32_t code)
{
    switch (QChar::category(code)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    case QChar::Other_PrivateUse:
        return true;
    default:
        return false;
    }
}

bool hasTokenCharacter(const QString &text)
{
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        char32_t code = text.at(i).unicode();
        if (QChar::isHighSurrogate(code) && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            // The two halves must be joined before the test, because half a pair has the surrogate
            // category and would never count as a letter.
            code = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        if (isTokenCharacter(code))
            return true;
    }
    return false;
}

// Builds a full-text expression in which the user's text is always a quoted string, so that none
// of it is read as query syntax. The word plan gives "plan"*, which also finds "planning"; exact
// gives "plan" without the star. Text with no token character gives nothing, and each caller
// decides what that means.
std::optional<QString> matchExpression(const QString &text, bool exact, const QString &column)
{
    const QString trimmed = text.trimmed();
    if (!hasTokenCharacter(trimmed))
        return std::nullopt;
    QString phrase = trimmed;
    // Inside an FTS5 string a quote is written as two.
    phrase.replace(quoteChar, QStringLiteral("\"\""));
    QString expression = quoteChar + phrase + quoteChar;
    // A single character gets no star, so "a" doesn't match every word that begins with a.
    if (!exact && !trimmed.contains(u' ') && codePointCount(trimmed) >= 2)
        expression += u'*';
    // Limits the match to one column, as in title : "plan"*.
    if (!column.isEmpty())
        expression = column + QStringLiteral(" : ") + expression;
    return expression;
}

// Finds the notebooks directly inside every stack of this name. The result is empty both when no
// stack has the name and when the stacks found hold no notebook.
QStringList stackNotebookIds(const QString &name, const QueryContext &context)
{
    const QString wanted = foldName(name);
    QSet<QString> stackIds;
    for (const auto &stack : context.stacks) {
        if (foldName(stack.name) == wanted)
            stackIds.insert(stack.id);
    }
    QStringList ids;
    if (stackIds.isEmpty())
        return ids;
    for (const auto &notebook : context.notebooks) {
        if (!notebook.parentId.isEmpty() && stackIds.contains(notebook.parentId))
            ids.append(notebook.id);
    }
    return ids;
}

QStringList tagWithDescendantIds(const QString &name, const QueryContext &context)
{
    const QString wanted = foldName(name);
    QStringList result;
    const QueryContext::Entry *root = nullptr;
    // The first tag with the name is the root; later ones with the same folded name are not
    // considered.
    for (const auto &tag : context.tags) {
        if (foldName(tag.name) == wanted) {
            root = &tag;
            break;
        }
    }
    if (!root)
        return result;

    // Listing children by parent once saves going through all tags again for each tag visited.
    QHash<QString, QStringList> childrenOf;
    for (const auto &tag : context.tags) {
        if (!tag.parentId.isEmpty())
            childrenOf[tag.parentId].append(tag.id);
    }
    QStringList pending{root->id};
    QSet<QString> taken;
    while (!pending.isEmpty()) {
        const QString id = pending.takeLast();
        // Without this check, tags whose parents form a circle, a under b and b under a, would
        // keep the loop running forever.
        if (taken.contains(id))
            continue;
        taken.insert(id);
        result.append(id);
        pending.append(childrenOf.value(id));
    }
    return result;
}

// Reads year, month and day with an optional "<" or ">" in front: "<2024-3-5" sets before and
// gives local midnight on 5 March 2024. Anything else gives nothing.
std::optional<QueryDate> parseQueryDate(const QString &value)
{
    QueryDate date;
    QStringView rest(value);
    date.before = rest.startsWith(u'<');
    if (rest.startsWith(u'<') || rest.startsWith(u'>'))
        rest = rest.mid(1);
    // Empty parts are kept so that "2024-03-05-" has four parts and is refused, and the empty
    // month in "2024--5" is caught by the length test.
    const auto parts = rest.split(u'-', Qt::KeepEmptyParts);
    if (parts.size() != 3)
        return std::nullopt;
    const QStringView year = parts[0], month = parts[1], day = parts[2];
    if (year.size() != 4 || month.isEmpty() || month.size() > 2 || day.isEmpty() || day.size() > 2)
        return std::nullopt;
    // toInt would also accept a sign, as in "+5", so the digits are checked beforehand.
    if (!isAsciiDigits(year) || !isAsciiDigits(month) || !isAsciiDigits(day))
        return std::nullopt;
    const QDate calendarDate(year.toInt(), month.toInt(), day.toInt());
    // Turns down days the calendar doesn't have, such as 2023-02-29.
    if (!calendarDate.isValid())
        return std::nullopt;
    date.ms = QDateTime(calendarDate, QTime(0, 0)).toMSecsSinceEpoch();
    return date;
}

} // namespace velm::store
