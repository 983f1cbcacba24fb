#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Which text extraction a stored file gets, and the text it yields, so that search finds notes by
// the words inside their attachments. Pure functions, called from the GUI and the job thread.
namespace velm::files {

// The text-bearing type of a file.
enum class TypeKind { rtf = 0, docx = 1, doc = 2, odt = 3, html = 4, text = 5 };

// How a stored file's text is obtained.
enum class Extraction { image = 0, pdf = 1, document = 2, html = 3, text = 4 };

// kind is the stored kind ("image", "pdf" or "file"); nothing means no extraction job at all.
std::optional<Extraction> classify(const QString &kind, const QString &typeIdentifier,
                                   const QString &fileName, const QString &mimeType);

// Type identifier first, then the file name's extension, then the MIME type; a type known to
// carry no text ends the search.
std::optional<TypeKind> classifyByType(const QString &typeIdentifier, const QString &fileName,
                                       const QString &mimeType);

// The visible text of HTML with white space collapsed and blocks on lines of their own; at most
// limit UTF-16 units.
QString htmlText(const QString &html, qsizetype limit);

// Extracted text tidied for the search index: control characters become spaces, lines are
// trimmed and blank lines dropped; at most limit UTF-16 units.
QString clipText(const QString &text, qsizetype limit);

// Bytes of a text file to text; empty for binary content.
QString decodeText(QByteArray bytes);

} // namespace velm::files
