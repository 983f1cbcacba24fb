/*
 * Opens a store library in a temporary folder, under a clock that the test moves by hand, and
 * writes rows straight into its tables through SQL. The row helpers go through run() and stamp
 * their rows with nowText(), so setNow() must come before a helper whose row is to carry another
 * time. Documents and payloads are built as plain JSON. A time that cannot be read or a document
 * that the store refuses ends the test program at once.
 */
#include "clockedlibrary.h"

#include "store/core/statements.h"

#include "document/ids.h"
#include "document/timecodec.h"

#include <QCryptographicHash>
#include <QJsonArray>

namespace velm::testing {

// The clock is set before the library opens, so a time read while opening is not the zero that
// `now` starts with. The callback reads the member on each call, so a later setNow() counts
// without opening the library again.
ClockedLibrary::ClockedLibrary()
{
    if (!m_dir.isValid())
        qFatal("no temporary folder");
    setNow(QStringLiteral("2025-06-01T12:00:00.000Z"));
    m_library =
        store::Library::open(m_dir.filePath(QStringLiteral("velmora.sqlite3")), [this] { return now; });
}

// Members go in reverse order of declaration: the library closes first, then the temporary folder
// is removed with the database in it.
ClockedLibrary::~ClockedLibrary() = default;

void ClockedLibrary::setNow(const QString &iso)
{
    const auto ms = time::parseIsoUtc(iso);
    if (!ms)
        qFatal("bad time %s", qPrintable(iso));
    now = *ms;
}

QString ClockedLibrary::nowText() const
{
    return time::isoUtc(now);
}

QString ClockedLibrary::notebook(const QString &name)
{
    const QString id = ids::newId();
    run(QStringLiteral("INSERT INTO notebooks (id, name, created_at, updated_at) VALUES (?, ?, ?, ?)"),
        {id, name, nowText(), nowText()});
    return id;
}

QString ClockedLibrary::tag(const QString &name)
{
    const QString id = ids::newId();
    // The key is the name in lower case: "Work" is stored with the key "work".
    run(QStringLiteral(
            "INSERT INTO tags (id, name, name_key, created_at, updated_at) VALUES (?, ?, ?, ?, ?)"),
        {id, name, name.toLower(), nowText(), nowText()});
    return id;
}

void ClockedLibrary::resource(const QString &id)
{
    // The hash is taken from the id, not from file bytes, so different ids give rows with
    // different hashes. This helper writes no file to go with the row.
    const QByteArray hash = QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex();
    run(QStringLiteral("INSERT INTO resources (id, sha256, filename, mime_type, byte_size, kind, created_at) "
                       "VALUES (?, ?, 'file.bin', 'application/octet-stream', 1, 'file', ?)"),
        {id, QString::fromLatin1(hash), nowText()});
}

void ClockedLibrary::task(const QString &noteId, const QString &title)
{
    // The block id is a new one, so it matches no block of the note's document.
    run(QStringLiteral(
            "INSERT INTO tasks (id, note_id, block_id, title, created_at, updated_at) VALUES (?, ?, ?, "
            "?, ?, ?)"),
        {ids::newId(), noteId, ids::newId(), title, nowText(), nowText()});
}

QVariant ClockedLibrary::value(const QString &sql, const QVariantList &values)
{
    return store::queryValue(m_library->database(), sql, values);
}

void ClockedLibrary::run(const QString &sql, const QVariantList &values)
{
    store::execute(m_library->database(), sql, values);
}

int ClockedLibrary::count(const QString &table, const QString &where, const QVariantList &values)
{
    // Only `values` are bound; the table and the condition become part of the SQL text. The
    // condition must not be empty, so a caller that wants all rows passes one that holds for each,
    // such as "1".
    return value(QStringLiteral("SELECT count(*) FROM ") + table + QStringLiteral(" WHERE ") + where, values)
        .toInt();
}

QJsonObject ClockedLibrary::documentOf(const QString &body)
{
    QJsonArray content;
    // Empty lines are kept: "a\n\nb" gives three paragraphs, the middle one without content, and
    // an empty body gives one empty paragraph.
    for (const QString &line : body.split(u'\n')) {
        QJsonObject paragraph{{"type", "paragraph"}};
        if (!line.isEmpty())
            paragraph["content"] = QJsonArray{QJsonObject{{"type", "text"}, {"text", line}}};
        content.append(paragraph);
    }
    return QJsonObject{{"type", "doc"}, {"content", content}};
}

store::PreparedNote ClockedLibrary::prepared(const QString &body)
{
    return prepared(documentOf(body));
}

store::PreparedNote ClockedLibrary::prepared(const QJsonObject &document)
{
    QString error;
    auto result = store::prepareNoteJson(document, &error);
    // Stopping here lets callers use the result without checking it.
    if (!result)
        qFatal("test document refused: %s", qPrintable(error));
    return *result;
}

QJsonObject ClockedLibrary::notePayload(const QString &id, const QString &title, const QJsonValue &document,
                                        const QString &createdAt, const QString &updatedAt)
{
    // The document goes in unchecked and may be any JSON value, not just an object.
    return QJsonObject{{"id", id},
                       {"title", title},
                       {"document", document},
                       {"createdAt", createdAt},
                       {"updatedAt", updatedAt},
                       {"isPinned", false},
                       {"tagIds", QJsonArray()}};
}

} // namespace velm::testing
