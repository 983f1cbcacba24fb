/*
 * Brings a library to the schema version this program works with and sees that it has a default
 * notebook. prepareSchema reads user_version and then refuses, creates, migrates or leaves the
 * library alone. Creation runs the built-in script through splitSqlStatements; migration passes
 * the lists of a JSON resource to runMigrationStep one version at a time. Both write the new
 * version in the same transaction as the tables it describes. The notebook functions need those
 * tables to exist.
 */
#include "store/core/schema.h"

#include "document/ids.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/workingcopy/workingcopy.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace velm::store {

namespace {

const QString schemaResource = QStringLiteral(":/schema/schema-v31.sql");
const QString migrationsResource = QStringLiteral(":/schema/migrations.json");

bool isWordCharacter(QChar c)
{
    // Digits and underscores belong to a word, so a column named end_date is not taken for END.
    return c.isLetterOrNumber() || c == u'_';
}

// The backup sits beside the library: its name followed by the old version and the time digits.
QString backupPath(const QString &path, int version, const QString &now)
{
    QString digits = now;
    digits.remove(u'-').remove(u':').remove(u'.');
    return QFileInfo(path).absoluteFilePath() + QStringLiteral(".backup-v%1-").arg(version) + digits;
}

} // namespace

// One pass copies the text into statement while word gathers the current run of word characters.
// depth counts open BEGIN and CASE words, and a semicolon splits only at 0. In "BEGIN DELETE FROM
// a; END;" BEGIN makes depth 1, the first semicolon is kept, END brings it back to 0 and the
// second one splits.
QStringList splitSqlStatements(const QString &script)
{
    QStringList statements;
    QString statement;
    QString word;
    int depth = 0;
    auto endWord = [&] {
        const QString upper = word.toUpper();
        if (upper == u"BEGIN" || upper == u"CASE")
            ++depth;
        else if (upper == u"END" && depth > 0)
            --depth;
        word.clear();
    };
    auto endStatement = [&] {
        const QString trimmed = statement.trimmed();
        if (!trimmed.isEmpty())
            statements << trimmed;
        statement.clear();
    };

    const qsizetype n = script.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = script.at(i);
        const QChar next = i + 1 < n ? script.at(i + 1) : QChar();
        if (c == u'-' && next == u'-') {
            endWord();
            while (i < n && script.at(i) != u'\n')
                ++i;
            if (i < n)
                ++i; // the comment's line break
            statement += u'\n';
        } else if (c == u'/' && next == u'*') {
            endWord();
            const qsizetype close = script.indexOf(QStringLiteral("*/"), i + 2);
            // A block comment that is never closed runs to the end of the script.
            i = close < 0 ? n : close + 2;
            statement += u' ';
        } else if (c == u'\'' || c == u'"' || c == u'`' || c == u'[') {
            endWord();
            // Quoted text goes to statement but never to word, so a quoted 'end' leaves depth
            // alone.
            const QChar closing = c == u'[' ? QChar(u']') : c;
            const bool doubling = c != u'[';
            statement += c;
            ++i;
            while (i < n) {
                const QChar q = script.at(i);
                statement += q;
                ++i;
                if (q == closing) {
                    // A doubled quote stands for one quote inside the text: in 'it''s' the second
                    // mark does not close it. Brackets have no such form, so the first ] closes.
                    if (doubling && i < n && script.at(i) == closing) {
                        statement += closing;
                        ++i;
                        continue;
                    }
                    break;
                }
            }
        } else if (isWordCharacter(c)) {
            word += c;
            statement += c;
            ++i;
        } else {
            // The word must be counted before the semicolon is judged; otherwise the one in "END;"
            // would still be seen at depth 1.
            endWord();
            if (c == u';' && depth == 0)
                endStatement();
            else
                statement += c;
            ++i;
        }
    }
    // A last statement without a semicolon is still counted and kept.
    endWord();
    endStatement();
    return statements;
}

void Library::prepareSchema(const QString &path)
{
    const int version = userVersion();
    if (version > kSchemaVersion)
        throw StoreError(StoreError::unsupportedSchema,
                         QStringLiteral("This library was made by a newer Velmora."));
    if (version == 0) {
        // Two first opens of a new library meet here: the write lock comes first, then the
        // version is read again, so only one of them creates the tables.
        const bool created = immediateTransaction([&] {
            if (userVersion() != 0)
                return false;
            // Qt's SQLite driver runs one statement per query, so the script has to be split
            // first.
            for (const QString &statement : splitSqlStatements(builtInText(schemaResource)))
                execute(m_connection, statement);
            execute(m_connection, QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
            return true;
        });
        // Another open created the tables first. Starting over reads the version it left and
        // treats the library like any existing one.
        if (!created)
            prepareSchema(path);
        return;
    }
    if (version < kOldestMigratedVersion)
        throw StoreError(StoreError::unsupportedSchema,
                         QStringLiteral("This library's schema can't be read."));
    if (version == kSchemaVersion)
        return;

    // VACUUM can't run inside a transaction, so the backup is made before the first step opens
    // one. If it fails, the throw leaves the library unmigrated.
    if (!isWorkingCopyName(path)) {
        // A working copy has handed its unmigrated snapshot to its journal before it was opened.
        execute(m_connection, QStringLiteral("VACUUM INTO ?"), {backupPath(path, version, now())});
    }

    const QJsonObject file = QJsonDocument::fromJson(builtInText(migrationsResource).toUtf8()).object();
    // target is the version the current entry leads to. If "from" were 20 and the library at 22,
    // the entries for 21 and 22 would be skipped and the one for 23 would run first.
    int target = file.value(QStringLiteral("from")).toInt(0);
    for (const QJsonValue &step : file.value(QStringLiteral("migrations")).toArray()) {
        ++target;
        if (version >= target)
            continue;
        QStringList statements;
        for (const QJsonValue &statement : step.toObject().value(QStringLiteral("statements")).toArray())
            statements << statement.toString();
        // Each step has a transaction of its own, so after a failure the next open goes on from
        // the last finished version.
        runMigrationStep(target, statements);
    }
}

void Library::runMigrationStep(int target, const QStringList &statements)
{
    transaction([&] {
        // Another connection may have taken this step meanwhile.
        if (userVersion() >= target)
            return;
        for (const QString &statement : statements)
            execute(m_connection, statement);
        execute(m_connection, QStringLiteral("PRAGMA user_version = %1").arg(target));
    });
}

void Library::ensureDefaultNotebook()
{
    // Nearly every open finds the notebook; reading first keeps those opens from taking the write
    // lock, and the write, when there is one, waits for other connections like any transaction.
    if (queryValue(m_connection, QStringLiteral("SELECT 1 FROM notebooks WHERE is_default = 1 LIMIT 1")).isValid())
        return;
    const QString time = now();
    transaction([&] {
        // Two connections can both find no notebook in the read above; the NOT EXISTS inside the
        // insert lets only the first one add it.
        execute(m_connection,
            QStringLiteral(
                "INSERT INTO notebooks (id, name, is_default, created_at, updated_at) "
                "SELECT ?, ?, 1, ?, ? WHERE NOT EXISTS (SELECT 1 FROM notebooks WHERE is_default = 1)"),
            {velm::ids::newId(), QStringLiteral("My Notebook"), time, time});
    });
}

QString Library::defaultNotebookId()
{
    const QString sql = QStringLiteral("SELECT id FROM notebooks WHERE is_default = 1 LIMIT 1");
    QVariant id = queryValue(m_connection, sql);
    if (!id.isValid()) {
        ensureDefaultNotebook();
        // The id is read back because the notebook may have come from another connection.
        id = queryValue(m_connection, sql);
    }
    return id.toString();
}

} // namespace velm::store
