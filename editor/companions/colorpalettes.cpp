/*
 * Supplies the fixed colour lists for text and highlighting, and turns an entry's stored English
 * name into the shown one. The lists hold only marked source texts, because translation waits
 * until paletteColorName is called; the marking macro and that lookup must name the same context.
 */
#include "editor/companions/colorpalettes.h"

#include <QCoreApplication>

namespace velm::editor {

const QList<PaletteEntry> &textColorPalette()
{
    // Built once, on the first call, and kept until the program ends, so callers may hold the
    // reference.
    static const QList<PaletteEntry> palette{
        {QT_TRANSLATE_NOOP("velm::editor::ColorPalette", "Gray"), QStringLiteral("#6B7280")},
        {QT_TRANSLATE_NOOP("velm::editor::ColorPalette", "Red"), QStringLiteral("#DC2626")},
        {QT_TRANSLATE_NOOP("velm::editor::ColorPalette", "Orange"), QStringLiteral("#EA580C")},
        {QT_TRANSLATE_NOOP("velm::editor::ColorPalette", "Yellow"), QStringLiteral("#CA8A04")},
        {QT_TRANSLATE_NOOP("velm::editor::ColorPalette", "Green"), QStringLiteral("#16A34A")},
        {QT_TRANSLATE_NOOP("velm::editor::ColorPalette", "Teal"), QStringLiteral("#0D9488")},
        {QT_TRANSLATE_NOOP("velm::editor::ColorPalette", "Blue"), QStringLiteral("#2563EB")},
        {QT_TRANSLATE_NOOP("velm::editor::ColorPalette", "Indigo"), QStringLiteral("#4F46E5")},
        {QT_TRANSLATE_NOOP("velm::editor::ColorPalette", "Purple"), QStringLiteral("#9333EA")},
        {QT_TRANSLATE_NOOP("velm::editor::ColorPalette", "Pink"), QStringLiteral("#DB2777")},
    };
    return palette;
}

const QList<PaletteEntry> &highlightPalette()
{
    // An order of its own, and Indigo has no counterpart here, so an index into one list doesn't
    // fit the other.
    static const QList<PaletteEntry> palette{
        {QT_TRANSLATE_NOOP("velm::editor::ColorPalette", "Yellow"), QStringLiteral("#FEF08A")},
        {QT_TRANSLATE_NOOP("velm::editor::ColorPalette", "Orange"), QStringLiteral("#FED7AA")},
        {QT_TRANSLATE_NOOP("velm::editor::ColorPalette", "Red"), QStringLiteral("#FECACA")},
        {QT_TRANSLATE_NOOP("velm::editor::ColorPalette", "Pink"), QStringLiteral("#FBCFE8")},
        {QT_TRANSLATE_NOOP("velm::editor::ColorPalette", "Purple"), QStringLiteral("#E9D5FF")},
        {QT_TRANSLATE_NOOP("velm::editor::ColorPalette", "Blue"), QStringLiteral("#BFDBFE")},
        {QT_TRANSLATE_NOOP("velm::editor::ColorPalette", "Teal"), QStringLiteral("#99F6E4")},
        {QT_TRANSLATE_NOOP("velm::editor::ColorPalette", "Green"), QStringLiteral("#BBF7D0")},
        {QT_TRANSLATE_NOOP("velm::editor::ColorPalette", "Gray"), QStringLiteral("#E5E7EB")},
    };
    return palette;
}

QString paletteColorName(const PaletteEntry &entry)
{
    // Looked up on each call, so the name follows a translator installed later; without a
    // translation the English name comes back.
    return QCoreApplication::translate("velm::editor::ColorPalette", entry.name);
}

} // namespace velm::editor
