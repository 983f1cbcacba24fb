#pragma once

#include "document/blocks.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Whole text, Markdown and HTML files to a title and a note body. None of them throws for bad
// content: the worst a file can give is one empty paragraph under its fallback title.
namespace velm::importing {

struct ImportedText {
    QString title;
    velm::blocks::BlockList blocks;
};

// A paragraph outside containers holding the text without marks (no run when empty).
velm::blocks::Block paragraphBlock(const QString &text);

// One paragraph a line; trailing empty lines dropped, at least one paragraph.
ImportedText fromPlainText(const QString &text, const QString &fallbackTitle);

// A leading level-1 heading becomes the title; headings end up at levels 1 to 4. The image lookup,
// given the destination and alternative text of each image of a paragraph, gives the node of the
// picture it brings in; without one (or without an answer) an image is its alternative text.
ImportedText fromMarkdown(const QString &text, const QString &fallbackTitle,
                          const std::function<std::optional<QJsonObject>(const QString &, const QString &)>
                              &imageLookup = {});

// The page's title element names the note, or its leading level-1 heading when that agrees.
ImportedText fromHtml(const QString &html, const QString &fallbackTitle,
                      const std::function<std::optional<QJsonObject>(const QString &)> &imageLookup,
                      const std::function<std::optional<QString>(const QString &)> &linkLookup);

// The text lines of a PDF's pages (one text a page) as paragraphs under the given title; no empty
// paragraph when the pages hold no text.
ImportedText fromPdfText(const QStringList &pageTexts, const QString &title);

// The paragraphs of the pages' text lines: a hyphen at a line's end joins a word broken over two
// lines, a short line ending a sentence ends its paragraph, and no paragraph runs across pages.
QStringList pdfParagraphs(const QStringList &pageTexts);

// The line without tabs and space separators (category Zs) at either end.
QString trimLine(const QString &line);

// The title element's text with entities decoded and white space collapsed; nothing when there
// is none, when it is empty or when it is unreasonably long.
std::optional<QString> htmlTitle(const QString &html);

// The non-empty src of every img element, in document order, as the page spells them.
QStringList htmlImageSources(const QString &html);

// An href or src as a relative path with forward slashes; nothing for remote, absolute, rooted
// and drive references. Parent segments stay: the caller checks where the path lands.
std::optional<QString> localReference(const QString &reference);

// "%" and two hexadecimal digits become that byte; nothing when a "%" lacks its digits or the
// bytes are not UTF-8.
std::optional<QString> percentDecode(const QString &text);

} // namespace velm::importing
