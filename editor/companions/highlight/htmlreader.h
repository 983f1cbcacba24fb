#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace velm::highlight {

// One coloured run of code: offsets in UTF-16 units, never empty, scope never empty.
struct Span {
    int start = 0;
    int length = 0;
    QString scope;

    bool operator==(const Span &) const = default;
};

// The coloured runs of highlight.js's HTML, read against the code it highlighted. Empty when
// the HTML's text is not exactly the code or the HTML is not of the simple form highlight.js
// writes (escaped text and span elements with a class).
std::optional<std::vector<Span>> readHighlightHtml(const QString &html, const QString &code);

// The dotted scope a class attribute names ("hljs-title function_" gives "title.function"), or
// empty when it names none.
QString classScope(const QString &attribute);

} // namespace velm::highlight
