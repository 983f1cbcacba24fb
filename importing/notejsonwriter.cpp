/*
 * Serialises one note into a pretty-printed JSON object, with the format name, format version and
 * document schema version beside the note's own fields.
 */
#include "importing/notejson.h"

#include "document/json.h"
#include "document/schema.h"
#include "document/timecodec.h"

#include <QJsonArray>
#include <QJsonObject>

namespace velm::importing {

QByteArray writeNoteJson(const NoteFile &note)
{
    QJsonArray tags;
    for (const QString &name : note.tags)
        tags.append(name);
    QJsonObject object{
        {QStringLiteral("format"), QStringLiteral("velmora-note")},
        {QStringLiteral("formatVersion"), 1},
        {QStringLiteral("documentSchemaVersion"), velm::doc::kSchemaVersion},
        {QStringLiteral("title"), note.title},
        {QStringLiteral("isPinned"), note.isPinned},
        {QStringLiteral("tags"), tags},
        {QStringLiteral("document"), note.document.toJson()},
    };
    // An unset time or location leaves its key out instead of writing null, so a reader must take
    // a missing key as no value. Set times are written through isoUtc.
    if (note.createdAt)
        object.insert(QStringLiteral("createdAt"), velm::time::isoUtc(*note.createdAt));
    if (note.updatedAt)
        object.insert(QStringLiteral("updatedAt"), velm::time::isoUtc(*note.updatedAt));
    if (note.location)
        object.insert(QStringLiteral("location"), velm::payload::locationToJson(*note.location));
    return velm::json::pretty(object);
}

} // namespace velm::importing
