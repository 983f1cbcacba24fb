#pragma once

#include <QString>
#include <optional>

namespace velm::editor {

// The strict form of a colour in documents: "#" and exactly six ASCII hex digits. Gives the
// text upper-cased, or nothing. Defined here in the header because the document layer's colour
// helpers, which this library builds on, apply the same check.
inline std::optional<QString> parseHexColor(const QString &text)
{
    if (text.size() != 7 || text.at(0) != u'#')
        return std::nullopt;
    for (qsizetype i = 1; i < 7; ++i) {
        const char16_t c = text.at(i).unicode();
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex)
            return std::nullopt;
    }
    return text.toUpper();
}

} // namespace velm::editor
