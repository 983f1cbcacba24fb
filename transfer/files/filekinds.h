#pragma once

#include <QByteArray>
#include <QString>

#include "filekinds/filekinds.h"

#include <optional>

// The text a stored file yields, so that search finds notes by the words inside their
// attachments; which extraction a file gets is filekinds/. Pure functions, called from the GUI and
// the job thread.
namespace velm::files {

// The visible text of HTML with white space collapsed and blocks on lines of their own; at most
// limit UTF-16 units.
QString htmlText(const QString &html, qsizetype limit);

// Extracted text tidied for the search index: control characters become spaces, lines are
// trimmed and blank lines dropped; at most limit UTF-16 units.
QString clipText(const QString &text, qsizetype limit);

// Bytes of a text file to text; empty for binary content.
QString decodeText(QByteArray bytes);

} // namespace velm::files
