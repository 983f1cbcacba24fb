#pragma once

#include <QString>

// A long article page of at least targetBytes UTF-16 units: head with script and style,
// navigation, chapters of paragraphs full of inline markup, entities and links, tables, inline
// SVG icons and comments.
QString largeHtmlPage(qsizetype targetBytes);
