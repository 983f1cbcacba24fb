#pragma once

#include <QString>

namespace markdownoracle {

// cmark-gfm's HTML for the text, with tables, task lists and strikethrough, raw HTML kept.
QString cmark(const QString &markdown);

} // namespace markdownoracle
