#pragma once

// The search query language: the words, phrases, fields and operators users type into the search
// field and store in saved searches, parsed into a tree and compiled into an SQL condition over the
// notes table (alias n). User text only ever reaches SQL as a bound value; text that goes to an
// FTS5 MATCH is always written as one FTS5 string.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <vector>

namespace velm::store {

enum class QueryTokenKind {
    word = 0,
    fieldValue = 1,
    openGroup = 2,
    closeGroup = 3,
    minus = 4,
    andWord = 5,
    orWord = 6,
    notWord = 7,
};

struct QueryToken {
    QueryTokenKind kind = QueryTokenKind::word;
    QString text;  // the word or phrase; for fieldValue the keyword, lower-cased
    QString value; // for fieldValue, what follows the colon
    bool quoted = false;
};

enum class QueryNodeKind {
    term = 0,
    field = 1,
    negation = 2,
    conjunction = 3,
    disjunction = 4,
};

enum class QueryField {
    tag = 0,
    notebook = 1,
    stack = 2,
    intitle = 3,
    is = 4,
    has = 5,
    created = 6,
    updated = 7,
    near = 8,
};

struct QueryNode {
    QueryNodeKind kind = QueryNodeKind::term;
    QString text;
    bool exact = false;
    QueryField field = QueryField::tag;
    std::vector<QueryNode> children;
};

// The names that field values are resolved against, read once per query.
struct QueryContext {
    struct Entry {
        QString id;
        QString name;
        QString parentId;
    };
    QList<Entry> notebooks; // parentId: the stack id
    QList<Entry> stacks;
    QList<Entry> tags; // parentId: the parent tag id
};

// An SQL condition over notes (alias n) and one value per "?" in it, in text order.
struct CompiledQuery {
    QString sql;
    QList<QVariant> values;
};

struct QueryDate {
    qint64 ms = 0;
    bool before = false;
};

inline constexpr int maxQueryNodes = 64;
inline constexpr int maxQueryDepth = 8;

std::optional<QueryNode> parseQuery(const QString &text);
CompiledQuery compileQuery(const QueryNode &tree, const QueryContext &context);
QStringList queryTerms(const QueryNode &tree);
QString quoteQueryTerm(const QString &text);
QString foldText(const QString &text);

// An FTS5 expression for one phrase, optionally restricted to one column; nothing when the text has
// no character the tokenizer would index.
std::optional<QString> matchExpression(const QString &text, bool exact, const QString &column);
// The characters FTS5's unicode61 tokenizer keeps in words (its default categories).
bool isTokenCharacter(char32_t code);
bool hasTokenCharacter(const QString &text);
// The condition over notes (alias n), with one bound MATCH value, that a text read from a file
// the note uses holds the match. Each file's text is indexed once, however many notes use it, so
// storing a long text never indexes it again for every note.
QString noteFilesMatchCondition();

// The steps above, exposed for the search and suggestion code and for tests.
QList<QueryToken> tokenizeQuery(const QString &text);
std::optional<QueryField> fieldOfName(const QString &name);
QString foldName(const QString &name);
std::optional<QueryDate> parseQueryDate(const QString &value);
QStringList stackNotebookIds(const QString &name, const QueryContext &context);
QStringList tagWithDescendantIds(const QString &name, const QueryContext &context);

} // namespace velm::store
