#include "vim/vimtypes.h"

namespace velm::vim {

namespace {

// The code point of a text that is exactly one: one unit, or one surrogate pair. A lone
// surrogate counts as U+FFFD.
std::optional<char32_t> singleCodePoint(const QString &text)
{
    if (text.size() == 1) {
        const QChar c = text.at(0);
        return c.isSurrogate() ? char32_t(0xFFFD) : char32_t(c.unicode());
    }
    if (text.size() == 2 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate())
        return QChar::surrogateToUcs4(text.at(0), text.at(1));
    return std::nullopt;
}

bool isCasedLetter(char32_t c)
{
    const auto category = QChar::category(c);
    return category == QChar::Letter_Uppercase || category == QChar::Letter_Lowercase
        || category == QChar::Letter_Titlecase;
}

bool isUpperText(const QString &text)
{
    if (const auto c = singleCodePoint(text); c && QChar::isUpper(*c))
        return true;
    if (text != text.toUpper())
        return false;
    const auto c = singleCodePoint(text);
    return (c && isCasedLetter(*c)) || text.toLower() != text;
}

} // namespace

bool VimKey::isEscape() const
{
    return kind == VimKeyKind::escape
        || (control && (text == QLatin1String("[") || text == QLatin1String("c")));
}

VimKey parseKey(const QString &text, bool control)
{
    VimKey key{text, VimKeyKind::text, control};
    if (const auto c = singleCodePoint(text)) {
        const char32_t u = *c;
        if (u == 0x0000) {
        } else if (u == 0x0003) {
            if (control)
                key.text = QStringLiteral("c");
            else
                key.kind = VimKeyKind::enter;
        } else if (u == 0x000A || u == 0x000D) {
            key.kind = VimKeyKind::enter;
        } else if (u == 0x0008 || u == 0x007F) {
            key.kind = VimKeyKind::backspace;
        } else if (u == 0x0009) {
            key.kind = VimKeyKind::tab;
        } else if (u == 0x001B) {
            key.kind = VimKeyKind::escape;
        } else if (u >= 0xF700 && u <= 0xF703) {
            static constexpr VimKeyKind arrows[] = {VimKeyKind::up, VimKeyKind::down,
                                                    VimKeyKind::left, VimKeyKind::right};
            key.kind = arrows[u - 0xF700];
        } else if (u >= 0x0001 && u <= 0x001A) {
            key.text = QChar(char16_t(u'a' + (u - 1)));
            key.control = true;
        } else if (u >= 0x001C && u <= 0x001F) {
            static constexpr char16_t marks[] = {u'\\', u']', u'^', u'_'};
            key.text = QChar(marks[u - 0x001C]);
            key.control = true;
        }
    }
    if (key.kind != VimKeyKind::text) {
        key.text.clear();
        if (key.kind == VimKeyKind::escape)
            key.control = false;
    } else if (key.control && !key.text.isEmpty() && isUpperText(key.text)) {
        key.text = key.text.toLower();
    }
    return key;
}

QString modeName(int mode)
{
    switch (mode) {
    case 0: return QStringLiteral("NORMAL");
    case 1: return QStringLiteral("INSERT");
    case 2: return QStringLiteral("VISUAL");
    case 3: return QStringLiteral("V-LINE");
    default: return {};
    }
}

QString modeBanner(int mode)
{
    switch (mode) {
    case 1: return QStringLiteral("-- INSERT --");
    case 2: return QStringLiteral("-- VISUAL --");
    case 3: return QStringLiteral("-- VISUAL LINE --");
    default: return {};
    }
}

} // namespace velm::vim
