#pragma once

// Everything the library derives from a note's document before it stores it: the canonical JSON
// text, the plain text and snippet, the texts searched besides the body, and the resources, links,
// task blocks and calendar blocks the document refers to. Preparation reads nothing from the
// library and never fails, so callers run it before they open the transaction that stores it.

#include "document/node.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace velm::store {

struct NoteLinkRef {
    QString noteId;
    QString blockId; // empty when the link names the whole note

    friend bool operator==(const NoteLinkRef &, const NoteLinkRef &) = default;
};

struct TaskBlockRef {
    QString taskId;
    QString blockId;
    qint32 position = 0; // how many positioned blocks come before the task block

    friend bool operator==(const TaskBlockRef &, const TaskBlockRef &) = default;
};

struct PreparedNote {
    doc::Node document;
    QByteArray documentJson; // canonical compact JSON, exactly what is stored and compared
    qint32 schemaVersion = 19;
    QString bodyText;
    QString snippet;
    QString headingsText;
    QString filesText;
    QStringList resourceIds;          // distinct, sorted
    QString coverResourceId;          // the first image's resource, or empty
    QList<NoteLinkRef> noteLinks;     // distinct, in order of first appearance
    QList<TaskBlockRef> tasks;        // in document order
    QStringList calendarLinkIds;      // distinct, sorted
    QStringList signatureResourceIds; // distinct, sorted
    QString bodyKind;                 // "text" or "paper"
};

// The node types that each count as one block when task blocks are positioned.
const QSet<QString> &positionedBlockTypes();

PreparedNote prepareNote(const doc::Node &document);

// Empty when the value is not a valid document; the parser's message then goes to *error.
std::optional<PreparedNote> prepareNoteJson(const QJsonValue &value, QString *error = nullptr);

// A stored document text made ready again; empty when it doesn't parse.
std::optional<PreparedNote> documentFromJson(const QByteArray &bytes);

} // namespace velm::store
