/*
 * Turns typed text and the Control state into a VimKey, and mode numbers into the strings shown
 * for them. parseKey brings different spellings of a key to one form, which is what isEscape and
 * the comparison of keys rely on.
 */
#include "vim/vimtypes.h"

#include "vim/textview.h"

namespace velm::vim {


bool VimKey::isEscape() const
{
    // The lower-case "c" is enough for keys from parseKey, which lower-cases control letters.
    return kind == VimKeyKind::escape
        || (control && (text == QLatin1String("[") || text == QLatin1String("c")));
}

VimKey parseKey(const QString &text, bool control)
{
    VimKey key{text, VimKeyKind::text, control};
    if (const auto c = singleCodePoint(text)) {
        const char32_t u = *c;
        // The specific codes must come before the 0x0001 to 0x001A range, which also contains
        // backspace, tab and both line breaks. A null character stays a text key.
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
            // The table follows the code points, not the order of VimKeyKind: 0xF702 gives index
            // 2, left.
            static constexpr VimKeyKind arrows[] = {VimKeyKind::up, VimKeyKind::down,
                                                    VimKeyKind::left, VimKeyKind::right};
            key.kind = arrows[u - 0xF700];
        } else if (u >= 0x0001 && u <= 0x001A) {
            // Control codes map back to their letters: 0x17 is 'a' + 22, Ctrl-w.
            key.text = QChar(char16_t(u'a' + (u - 1)));
            key.control = true;
        } else if (u >= 0x001C && u <= 0x001F) {
            static constexpr char16_t marks[] = {u'\\', u']', u'^', u'_'};
            key.text = QChar(marks[u - 0x001C]);
            key.control = true;
        }
    }
    if (key.kind != VimKeyKind::text) {
        // Named keys carry no text, so equal keys compare equal however they were typed. Escape
        // also drops Control; the others keep it.
        key.text.clear();
        if (key.kind == VimKeyKind::escape)
            key.control = false;
    } else if (key.control && !key.text.isEmpty() && isUpperCase(key.text)) {
        key.text = key.text.toLower();
    }
    return key;
}

// The numbers are the values of VimMode, so a change to that enum must be repeated here and in
// modeBanner.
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
