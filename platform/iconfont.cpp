#include "platform/iconfont.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QHash>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cmath>

namespace velm::platform {

namespace {

struct GlyphFallback {
    char16_t codePoint;
    const char16_t *text;
};

// Sorted by code point. Each stand-in is in DejaVu Sans, the font Debian installs by default.
constexpr std::array kFallbacks{
    GlyphFallback{0x2316, u"\u25CE"}, // position indicator: no default font has it
    GlyphFallback{0xE16E, u"\u25BC"}, // filter on
    GlyphFallback{0xE710, u"+"},      // add
    GlyphFallback{0xE713, u"\u2699"}, // settings
    GlyphFallback{0xE718, u"\u2691"}, // pin
    GlyphFallback{0xE71C, u"\u25BD"}, // filter
    GlyphFallback{0xE71E, u"\u26B2"}, // saved search
    GlyphFallback{0xE721, u"\u26B2"}, // search
    GlyphFallback{0xE72A, u"\u2192"}, // forward: a move to another place
    GlyphFallback{0xE72E, u"\u26B7"}, // lock: private to the account
    GlyphFallback{0xE73E, u"\u2713"}, // check mark: synced
    GlyphFallback{0xE74D, u"\u2715"}, // trash
    GlyphFallback{0xE74E, u"\u2606"}, // save
    GlyphFallback{0xE753, u"\u2601"}, // cloud
    GlyphFallback{0xE76D, u"\u270E"}, // ink
    GlyphFallback{0xE77B, u"\u263A"}, // person: sign in again
    GlyphFallback{0xE783, u"\u2297"}, // error
    GlyphFallback{0xE787, u"\u25A6"}, // calendar
    GlyphFallback{0xE7A6, u"\u21B7"}, // redo
    GlyphFallback{0xE7A7, u"\u21B6"}, // undo
    GlyphFallback{0xE7B8, u"\u25C6"}, // Dropbox
    GlyphFallback{0xE7BA, u"\u26A0"}, // warning
    GlyphFallback{0xE82D, u"\u25E7"}, // notebook: a cover with its spine
    GlyphFallback{0xE895, u"\u27F3"}, // sync
    GlyphFallback{0xE898, u"\u2191"}, // upload: changes waiting
    GlyphFallback{0xE8A5, u"\u25A4"}, // all notes
    GlyphFallback{0xE8B7, u"\u25B1"}, // folder
    GlyphFallback{0xE8CB, u"\u21C5"}, // sort
    GlyphFallback{0xE8CD, u"\u2298"}, // offline
    GlyphFallback{0xE8EC, u"#"},      // tag
    GlyphFallback{0xE8F1, u"\u2261"}, // stack
    GlyphFallback{0xE8FD, u"\u2630"}, // list view
    GlyphFallback{0xE930, u"\u2611"}, // tasks
    GlyphFallback{0xE977, u"\u2328"}, // this PC
};

bool isIconFontCodePoint(char16_t codePoint)
{
    return codePoint >= 0xE000 && codePoint <= 0xF8FF;
}

// Whether the code point itself can be drawn here: an icon-font one when an icon font is
// installed, any other when the program's font (with its fallbacks) has it. Asked once per code
// point; painting runs on the GUI thread only.
bool drawsItself(char16_t codePoint)
{
    if (isIconFontCodePoint(codePoint)) {
        static const bool haveIconFont = iconFontInstalled();
        return haveIconFont;
    }
    static QHash<char16_t, bool> known;
    const auto it = known.constFind(codePoint);
    if (it != known.constEnd())
        return *it;
    const bool draws = fontDraws(QFont(), QString(QChar(codePoint)));
    known.insert(codePoint, draws);
    return draws;
}

} // namespace

QStringList iconFontFamilies()
{
    return {QStringLiteral("Segoe Fluent Icons"), QStringLiteral("Segoe MDL2 Assets")};
}

bool iconFontInstalled()
{
    const QStringList installed = QFontDatabase::families();
    const QStringList wanted = iconFontFamilies();
    return std::any_of(wanted.begin(), wanted.end(),
                       [&](const QString &family) { return installed.contains(family); });
}

QString iconGlyphFallback(char16_t codePoint)
{
    const auto it =
        std::lower_bound(kFallbacks.begin(), kFallbacks.end(), codePoint,
                         [](const GlyphFallback &entry, char16_t value) { return entry.codePoint < value; });
    if (it == kFallbacks.end() || it->codePoint != codePoint)
        return {};
    return QString::fromUtf16(it->text);
}

std::vector<char16_t> iconGlyphCodePoints()
{
    std::vector<char16_t> codePoints;
    codePoints.reserve(kFallbacks.size());
    for (const GlyphFallback &entry : kFallbacks)
        codePoints.push_back(entry.codePoint);
    return codePoints;
}

IconGlyph iconGlyph(char16_t codePoint, int pixelSize)
{
    IconGlyph glyph{QString(QChar(codePoint)), QFont()};
    const QString fallback = drawsItself(codePoint) ? QString() : iconGlyphFallback(codePoint);
    if (fallback.isEmpty()) {
        if (isIconFontCodePoint(codePoint))
            glyph.font.setFamilies(iconFontFamilies());
        glyph.font.setPixelSize(std::max(1, pixelSize));
    } else {
        // Text symbols sit lower and smaller in their em box than icon glyphs do.
        glyph.text = fallback;
        glyph.font.setPixelSize(std::max(1, int(std::lround(pixelSize * 1.1))));
    }
    return glyph;
}

QString symbolText(char16_t codePoint)
{
    const QString fallback = drawsItself(codePoint) ? QString() : iconGlyphFallback(codePoint);
    return fallback.isEmpty() ? QString(QChar(codePoint)) : fallback;
}

bool fontDraws(const QFont &font, const QString &text)
{
    if (text.isEmpty())
        return true;
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int glyphs = 0;
    for (const QGlyphRun &run : layout.glyphRuns()) {
        for (const quint32 index : run.glyphIndexes()) {
            // Glyph 0 is the font's "missing glyph" box.
            if (index == 0)
                return false;
            ++glyphs;
        }
    }
    return glyphs > 0;
}

void drawIconGlyph(QPainter &painter, const QRectF &rect, char16_t codePoint, int pixelSize)
{
    const IconGlyph glyph = iconGlyph(codePoint, pixelSize);
    painter.save();
    painter.setFont(glyph.font);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.drawText(rect, Qt::AlignCenter, glyph.text);
    painter.restore();
}

} // namespace velm::platform
