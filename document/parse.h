#pragma once

#include "document/node.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <functional>
#include <optional>

// The strict reader of document JSON: it checks a document against the schema and normalises
// it in the same pass. The result is a whole tree or one error text, never a partial tree.
namespace velm::doc {

struct ParseOptions {
    // Makes the ids of headings and task nodes that lack a usable one; velm::ids::newId when
    // empty.
    std::function<QString()> idGenerator;
    // Threads that read the pages of a paper and the rows of a table: 0 lets the reader choose by
    // their number and that of processors; 1 reads them one after another on the calling thread.
    // The result is the same either way. One by default: a save's check runs beside the window's
    // thread, and more readers there only take cores from the drawing; opening a note, which the
    // user waits for, asks for more.
    int pageReaders = 1;
};

struct ParseResult {
    std::optional<Node> document;
    // Empty on success; otherwise the first rule broken.
    QString error;
};

// Never throws for a document it refuses; only the id generator's own exceptions pass through.
ParseResult parse(const QJsonValue &value, const ParseOptions &options = {});

// Reads the bytes as JSON (at most 192 levels of nesting), then parses the value.
ParseResult parseBytes(const QByteArray &bytes, const ParseOptions &options = {});

// Writes the document's canonical text (compactText) into text and gives what parseBytes gives
// for that text. Where the text holds the tree exactly, the tree is read instead of the text,
// which spares building and taking apart a JSON tree of the whole document.
ParseResult parseWritten(const Node &document, QByteArray &text, const ParseOptions &options = {});

// The schema version gate for stored documents: the value unchanged when
// 1 <= fromVersion <= toVersion <= kSchemaVersion, nothing otherwise.
std::optional<QJsonValue> migrate(const QJsonValue &document, qint32 fromVersion, qint32 toVersion);

} // namespace velm::doc
