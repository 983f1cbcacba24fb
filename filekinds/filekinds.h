#pragma once

#include <QString>

#include <optional>

// Which text extraction a stored file gets: table lookups on the file's kind, type identifier,
// name and MIME type. The store asks them when it queues a file's jobs, so they sit below it.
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

} // namespace velm::files
