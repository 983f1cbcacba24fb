/*
 * Turns the bytes of a note file into a note, or into the reason why there is none. The checks run
 * from the outside in: JSON and format name, then the two version numbers, then migration and
 * parsing of the document. Each failure returns at once, so the note is filled in only after its
 * document has parsed. From there on nothing fails: metadata of the wrong type falls back to a
 * default or is left out.
 */
#include "importing/notejson.h"

#include "document/json.h"
#include "document/parse.h"
#include "document/schema.h"
#include "document/timecodec.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <limits>

namespace velm::importing {

namespace {

constexpr int nestingLimit = 192;
constexpr int formatVersion = 1;
const QString formatName = QStringLiteral("velmora-note");

std::optional<qint64> wholeNumber(const QJsonObject &object, const QString &key)
{
    return velm::json::toInt64(object.value(key));
}

// Keeps a huge version from wrapping when narrowed: 5000000000 is reported as 2147483647.
int cappedVersion(qint64 version)
{
    return int(std::min<qint64>(version, std::numeric_limits<int>::max()));
}

} // namespace

std::optional<qint64> optionalTime(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return velm::time::parseIsoUtc(value.toString());
}

NoteFileResult readNoteJson(const QByteArray &bytes)
{
    const std::optional<QJsonValue> parsed = velm::json::parse(bytes, nestingLimit);
    if (!parsed || !parsed->isObject())
        return {};
    const QJsonObject file = parsed->toObject();
    const QJsonValue format = file.value(QStringLiteral("format"));
    if (!format.isString() || format.toString() != formatName)
        return {};

    // A missing number counts as 0 and passes, so only a version above the supported one stops the
    // file here.
    const qint64 version = wholeNumber(file, QStringLiteral("formatVersion")).value_or(0);
    if (version > formatVersion)
        return {NoteFileProblem::newerFormat, cappedVersion(version), QString()};
    const qint64 schema = wholeNumber(file, QStringLiteral("documentSchemaVersion")).value_or(1);
    if (schema > velm::doc::kSchemaVersion)
        return {NoteFileProblem::newerSchema, cappedVersion(schema), QString()};

    if (!file.contains(QStringLiteral("document")))
        return {NoteFileProblem::unusable, 0, QStringLiteral("missing document")};
    // Migration comes before parsing, since the parser is given the current schema's form. A
    // schema number of 0 or less is treated as 1.
    const std::optional<QJsonValue> migrated =
        velm::doc::migrate(file.value(QStringLiteral("document")), qint32(std::max<qint64>(schema, 1)),
                           velm::doc::kSchemaVersion);
    if (!migrated)
        return {NoteFileProblem::unusable, 0, QStringLiteral("cannot migrate")};
    velm::doc::ParseResult document = velm::doc::parse(*migrated);
    if (!document.document)
        return {NoteFileProblem::unusable, 0, document.error};

    NoteFile note;
    const QJsonValue title = file.value(QStringLiteral("title"));
    note.title = title.isString() ? title.toString() : QString();
    note.document = std::move(*document.document);
    note.createdAt = optionalTime(file.value(QStringLiteral("createdAt")));
    note.updatedAt = optionalTime(file.value(QStringLiteral("updatedAt")));
    // Only a JSON true pins the note; 1 or "true" leaves it unpinned.
    note.isPinned = file.value(QStringLiteral("isPinned")) == QJsonValue(true);
    const QJsonValue tags = file.value(QStringLiteral("tags"));
    if (tags.isArray()) {
        for (const QJsonValue &tag : tags.toArray()) {
            // Entries that aren't strings are skipped; the others keep their order, duplicates
            // included.
            if (tag.isString())
                note.tags.append(tag.toString());
        }
    }
    if (file.contains(QStringLiteral("location")))
        note.location = velm::payload::locationFromValue(file.value(QStringLiteral("location")));
    return NoteFileResult(std::move(note));
}

} // namespace velm::importing
