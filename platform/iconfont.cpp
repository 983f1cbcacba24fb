#include "platform/iconfont.h"

#include <QFont>
#include <QFontDatabase>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>

namespace velm::platform {

namespace {

struct GlyphFallback {
    char16_t codePoint;
    const char16_t *text;
};

// Sorted by code point.
constexpr std::array kFallbacks{
    GlyphFallback{0xE16E, u"\u25BC"}, // filter on
    GlyphFallback{0xE710, u"+"},      // add
    GlyphFallback{0xE713, u"\u2699"}, // settings
    GlyphFallback{0xE718, u"\u2691"}, // pin
    GlyphFallback{0xE71C, u"\u25BD"}, // filter
    GlyphFallback{0xE71E, u"\u26B2"}, // saved search
    GlyphFallback{0xE721, u"\u26B2"}, // search
    GlyphFallback{0xE74D, u"\u2715"}, // trash
    GlyphFallback{0xE74E, u"\u2606"}, // save
    GlyphFallback{0xE753, u"\u2601"}, // cloud
    GlyphFallback{0xE76D, u"\u270E"}, // ink
    GlyphFallback{0xE787, u"\u25A6"}, // calendar
    GlyphFallback{0xE7A6, u"\u21B7"}, // redo
    GlyphFallback{0xE7A7, u"\u21B6"}, // undo
    GlyphFallback{0xE7BA, u"\u26A0"}, // warning
    GlyphFallback{0xE82D, u"\u25AF"}, // notebook
    GlyphFallback{0xE895, u"\u27F3"}, // sync
    GlyphFallback{0xE8A5, u"\u25A4"}, // all notes
    GlyphFallback{0xE8CB, u"\u21C5"}, // sort
    GlyphFallback{0xE8EC, u"#"},      // tag
    GlyphFallback{0xE8F1, u"\u2261"}, // stack
    GlyphFallback{0xE8FD, u"\u2630"}, // list view
    GlyphFallback{0xE930, u"\u2611"}, // tasks
};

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

void drawIconGlyph(QPainter &painter, const QRectF &rect, char16_t codePoint, int pixelSize)
{
    static const bool haveIconFont = iconFontInstalled();
    QFont font;
    QString text = QString(QChar(codePoint));
    const QString fallback = haveIconFont ? QString() : iconGlyphFallback(codePoint);
    if (fallback.isEmpty()) {
        font.setFamilies(iconFontFamilies());
        font.setPixelSize(pixelSize);
    } else {
        // Text symbols sit lower and smaller in their em box than icon glyphs do.
        text = fallback;
        font.setPixelSize(std::max(1, int(std::lround(pixelSize * 1.1))));
    }
    painter.save();
    painter.setFont(font);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.drawText(rect, Qt::AlignCenter, text);
    painter.restore();
}

} // namespace velm::platform
