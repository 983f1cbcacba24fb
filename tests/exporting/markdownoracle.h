#pragma once

#include <QString>

namespace markdownoracle {

// cmark-gfm's HTML for the text, with tables, task lists, strikethrough and bare-address links,
// raw HTML kept.
QString cmark(const QString &markdown);

} // namespace markdownoracle
