/*
 * Turns a palette, a text size and a paragraph's record into the formats Qt draws note content
 * with. A Style is built first and handed to the two format builders: one completes a paragraph's
 * block format, the other makes the character format of a run from its paragraph and marks.
 * MarkFormats stands in front of the second and remembers its results for one fixed style. Its key
 * has to cover whatever that builder reads of the paragraph, so the two must change together.
 */
#include "editor/core/text/style.h"

#include "document/color.h"
#include "editor/core/text/markformats.h"
#include "editor/core/text/textproperty.h"
#include "platform/fonts.h"

#include <QFontDatabase>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace velm::editor {

namespace {

using velm::blocks::BlockKind;
using velm::blocks::LevelKind;

// Pixel sizes are whole numbers, rounded half away from zero.
int roundPixels(double value)
{
    return static_cast<int>(std::lround(value));
}

// t is the share of b: 0 gives a and 1 gives b. Black mixed 0.45 toward white is a grey of about
// 115. The result is opaque whatever the alpha of either colour.
QColor mix(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(static_cast<float>(a.redF() * (1 - t) + b.redF() * t),
                            static_cast<float>(a.greenF() * (1 - t) + b.greenF() * t),
                            static_cast<float>(a.blueF() * (1 - t) + b.blueF() * t), 1.0f);
}

double luminanceOf(const QColor &color)
{
    return velm::color::luminance(color.red(), color.green(), color.blue());
}

// An unknown family gives an empty list, which the caller takes as leaving the font alone.
QStringList familiesFor(const QString &family, const Style &style)
{
    if (family == QLatin1String("serif"))
        return {QStringLiteral("Georgia"), QStringLiteral("Cambria"), QStringLiteral("Times New Roman")};
    if (family == QLatin1String("slabSerif"))
        return {QStringLiteral("Rockwell"), QStringLiteral("Roboto Slab"), QStringLiteral("Georgia")};
    if (family == QLatin1String("monospace"))
        return style.codeFont.families();
    if (family == QLatin1String("script"))
        return {QStringLiteral("Segoe Script"), QStringLiteral("Gabriola")};
    if (family == QLatin1String("handwritten"))
        return {QStringLiteral("Segoe Print"), QStringLiteral("Ink Free")};
    return {};
}

} // namespace

Style editorFont(const QPalette &palette, double textSize)
{
    Style style;
    style.font.setFamilies(velm::platform::withStandInFamilies(
        {QStringLiteral("Segoe UI Variable Text"), QStringLiteral("Segoe UI")}));
    style.font.setPixelSize(roundPixels(textSize));

    style.codeFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Read before the families are replaced below, so that the system's own fixed font can still
    // be named as the last choice.
    const QString systemFixed = style.codeFont.family();
    style.codeFont.setFamilies(velm::platform::withStandInFamilies(
        {QStringLiteral("Cascadia Mono"), QStringLiteral("Consolas"), systemFixed}));
    // Code is set a little smaller than the text: 16 pixels give 14.4, rounded to 14.
    style.codeFont.setPixelSize(roundPixels(textSize * 0.9));

    const QColor text = palette.color(QPalette::Text);
    const QColor base = palette.color(QPalette::Base);
    style.dark = base.lightnessF() < 0.5;
    style.textColor = text;
    style.baseColor = base;
    // The order of the arguments decides which colour dominates: text first stays close to the
    // text, base first, as for borders and code backgrounds, stays close to the page.
    style.mutedColor = mix(text, base, 0.45);
    style.linkColor = style.dark ? QColor(138, 180, 248) : QColor(26, 95, 208);
    style.accentColor = velm::platform::accentColor(palette);
    style.codeBackground = mix(base, text, style.dark ? 0.1 : 0.05);
    style.quoteBarColor = mix(base, text, 0.25);
    style.borderColor = mix(base, text, 0.2);
    style.faintColor = mix(text, base, 0.55);
    style.fadedColor = mix(text, base, 0.55);
    return style;
}

Style overSelection(const Style &style, const QColor &text, const QColor &highlight)
{
    Style selected = style;
    selected.selected = true;
    selected.textColor = text;
    selected.baseColor = highlight;
    selected.mutedColor = text;
    selected.faintColor = text;
    selected.fadedColor = text;
    selected.accentColor = text;
    selected.borderColor = text;
    selected.linkColor = text;
    // Decided anew from the highlight, which can be dark on a light page or light on a dark one.
    // The code background, quote bar colour and fonts stay those of the given style.
    selected.dark = highlight.lightnessF() < 0.5;
    return selected;
}

QColor calloutColor(const QString &tone)
{
    if (tone == QLatin1String("success"))
        return QColor(46, 160, 67);
    if (tone == QLatin1String("warning"))
        return QColor(217, 140, 0);
    if (tone == QLatin1String("danger"))
        return QColor(209, 52, 56);
    if (tone == QLatin1String("note"))
        return QColor(138, 99, 210);
    return QColor(47, 123, 217);
}

int codeBadgePixelSize(const Style &style)
{
    // Whole-number division: text of 16 pixels gives 12, and text of 12 gives 9, raised to 10.
    return std::max(10, style.font.pixelSize() * 3 / 4);
}

int codeBadgeBand(const Style &style)
{
    // Adding 1 before halving rounds up: a badge of 12 gives 18, and one of 11 gives 17 instead of
    // 16.5.
    return (codeBadgePixelSize(style) * 3 + 1) / 2;
}

QTextBlockFormat applyBlockLayout(const QTextBlockFormat &base, const velm::blocks::Block &block,
                                  const Style &style)
{
    // Starts from a copy, so the properties of the record already on the base survive; the layout
    // properties set below replace whatever the base held.
    QTextBlockFormat format = base;
    const bool code = block.kind == BlockKind::codeBlock;
    // At the default indent of 26, a code block two containers deep gets 2 × 26 + 10 = 62.
    format.setLeftMargin(block.levels.size() * style.levelIndent + (code ? 10 : 0));
    format.setRightMargin(code ? 10 : 0);

    const int lineHeight = block.kind == BlockKind::node ? 100 : code ? 120 : 135;
    format.setLineHeight(lineHeight, QTextBlockFormat::ProportionalHeight);

    if (block.kind == BlockKind::heading) {
        format.setTopMargin(block.level == 1 || block.level == 2 ? 16 : 10);
        format.setBottomMargin(4);
    } else {
        // A code block's badge stands in a band of its own above the code.
        format.setTopMargin(code ? 3 + codeBadgeBand(style) : 3);
        format.setBottomMargin(3);
    }

    // Code comes first, so a code block inside a callout keeps the code background. Only the
    // innermost container is looked at: a list item within a callout gets no tint.
    if (code) {
        format.setBackground(style.codeBackground);
    } else if (!block.levels.isEmpty() && block.levels.constLast().kind == LevelKind::callout) {
        // The tint is mixed with a fixed page colour, not the style's base colour. On white, the
        // default tone at 0.12 comes to about (230, 239, 250).
        const QColor page = style.dark ? QColor(32, 32, 32) : QColor(Qt::white);
        const double t = style.dark ? 0.22 : 0.12;
        format.setBackground(mix(page, calloutColor(block.levels.constLast().tone), t));
    } else {
        // Without this, a background the base already had would stay after the paragraph stopped
        // being code or a callout.
        format.clearBackground();
    }

    // Nodes keep left alignment whatever their record says, and so does text with an empty or
    // unknown value.
    Qt::Alignment alignment = Qt::AlignLeft;
    if (block.kind != BlockKind::node) {
        if (block.textAlign == QLatin1String("center"))
            alignment = Qt::AlignHCenter;
        else if (block.textAlign == QLatin1String("right"))
            alignment = Qt::AlignRight;
        else if (block.textAlign == QLatin1String("justify"))
            alignment = Qt::AlignJustify;
    }
    format.setAlignment(alignment);
    // Code wraps like any text: an unbroken line wider than the editor would widen the whole
    // document, and scrolling to it would push every other paragraph out of view.
    format.setNonBreakableLines(false);
    return format;
}

// MarkFormats tells formats apart by what this reads of the block: its kind, a heading's level,
// the innermost container and whether that is a finished task. Reading more means keying on more.
QTextCharFormat applyMarks(const QList<velm::doc::Mark> &marks, const velm::blocks::Block &block,
                           const Style &style)
{
    QTextCharFormat format;
    QFont font = block.kind == BlockKind::codeBlock ? style.codeFont : style.font;
    // Headings, captions and font sizes scale from this body size, not from the code font's.
    const double bodySize = style.font.pixelSize();

    if (block.kind == BlockKind::heading) {
        // With a body of 16 pixels the levels come to 28, 23, 19 and, from level 4 on, 17.
        const double factor = block.level == 1   ? 1.75
                              : block.level == 2 ? 1.45
                              : block.level == 3 ? 1.2
                                                 : 1.05;
        font.setPixelSize(roundPixels(bodySize * factor));
        font.setWeight(block.level == 1 || block.level == 2 ? QFont::Bold : QFont::DemiBold);
    } else if (block.kind == BlockKind::caption) {
        font.setPixelSize(roundPixels(bodySize * 0.87));
    }

    QColor color = block.kind == BlockKind::caption ? style.mutedColor : style.textColor;
    bool underline = false;
    bool strike = false;
    if (!block.levels.isEmpty()) {
        // Only the innermost container colours the text, so a finished task's look doesn't reach
        // paragraphs in a container nested inside it. Its continuation paragraphs aren't struck
        // out either.
        const velm::blocks::Level &inner = block.levels.constLast();
        if (inner.kind == LevelKind::quote) {
            color = style.mutedColor;
        } else if (inner.kind == LevelKind::task && block.checked && !block.continuation) {
            color = style.faintColor;
            strike = true;
        }
    }

    bool explicitColor = false;
    bool highlighted = false;
    QColor highlightColor;
    std::optional<QColor> background;
    // Marks apply in list order, and a later one wins where two set the same thing. A link
    // followed by a text colour shows that colour but keeps the underline; in the other order the
    // link colour wins.
    for (const velm::doc::Mark &mark : marks) {
        const QString &type = mark.type;
        if (type == QLatin1String("bold")) {
            font.setWeight(QFont::Bold);
        } else if (type == QLatin1String("italic")) {
            font.setItalic(true);
        } else if (type == QLatin1String("underline")) {
            underline = true;
        } else if (type == QLatin1String("strike")) {
            strike = true;
        } else if (type == QLatin1String("code")) {
            // Scales the size reached so far, so code in a heading stays large: 28 gives 25.76,
            // rounded to 26. A font size mark later in the list replaces this, as it counts from
            // the body size.
            const int size = font.pixelSize();
            font.setFamilies(style.codeFont.families());
            font.setPixelSize(roundPixels(size * 0.92));
            background = style.codeBackground;
        } else if (type == QLatin1String("link")) {
            format.setAnchor(true);
            format.setAnchorHref(mark.attrs.value(QLatin1String("href")).toString());
            color = style.linkColor;
            underline = true;
        } else if (type == QLatin1String("textColor")) {
            const QString text = mark.attrs.value(QLatin1String("color")).toString();
            explicitColor = true;
            // The base colour is tested because a Style that editorFont didn't build may have none
            // to measure contrast against.
            if (style.highContrastColors && style.baseColor.isValid()) {
                color = QColor(velm::color::adjustForContrast(text, 4.5, style.baseColor.name()));
            } else {
                color = QColor(text);
                // Lifts very dark colours off a dark page: black becomes a grey of about 115,
                // while lighter colours are shown as given.
                if (style.dark && color.isValid() && luminanceOf(color) < 0.2)
                    color = mix(color, QColor(Qt::white), 0.45);
            }
        } else if (type == QLatin1String("highlight")) {
            highlightColor = QColor(mark.attrs.value(QLatin1String("color")).toString());
            highlighted = true;
            // A colour that doesn't parse would paint as black; such a highlight shows nothing.
            if (highlightColor.isValid()) {
                QColor fill = highlightColor;
                // On a dark page the fill is let through at 35 %, so that light text stays
                // readable on it; high contrast keeps the full colour.
                if (style.dark && !style.highContrastColors)
                    fill.setAlphaF(0.35f);
                background = fill;
            }
        } else if (type == QLatin1String("fontFamily")) {
            const QStringList families =
                familiesFor(mark.attrs.value(QLatin1String("family")).toString(), style);
            if (!families.isEmpty())
                font.setFamilies(velm::platform::withStandInFamilies(families));
        } else if (type == QLatin1String("fontSize")) {
            const QJsonValue size = mark.attrs.value(QLatin1String("size"));
            // 12 stands for the body size, also when the value isn't a number. With a body of 16,
            // 18 gives 24 pixels, and 3 would give 4 but is held at 6.
            const double points = size.isDouble() ? size.toDouble() : 12.0;
            font.setPixelSize(std::max(6, roundPixels(bodySize * points / 12.0)));
        } else if (type == QLatin1String("superscript")) {
            format.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
        } else if (type == QLatin1String("subscript")) {
            format.setVerticalAlignment(QTextCharFormat::AlignSubScript);
        }
    }

    // Waits until all marks are read, because a text colour may come after the highlight and takes
    // precedence over this choice. A dark highlight gets white text; on a lighter one the text
    // turns black only in high contrast.
    if (highlighted && !explicitColor && highlightColor.isValid()) {
        if (luminanceOf(highlightColor) < 0.2)
            color = Qt::white;
        else if (style.highContrastColors)
            color = Qt::black;
    }

    // Has to come before the underline and strikeout: with FontPropertiesAll it writes those from
    // the font too and would undo them.
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    format.setUnderlineStyle(underline ? QTextCharFormat::SingleUnderline : QTextCharFormat::NoUnderline);
    format.setFontStrikeOut(strike);
    format.setForeground(QBrush(color));
    // Left unset without a code or highlight mark, so the paragraph's own background shows
    // through.
    if (background)
        format.setBackground(*background);
    if (!marks.isEmpty())
        setJsonProperty(format, Marks, marksToJson(marks));
    return format;
}

MarkFormats::Key MarkFormats::keyOf(const QList<velm::doc::Mark> &marks, const velm::blocks::Block &block)
{
    Key key;
    key.kind = int(block.kind);
    // Set to 0 outside headings, where the level doesn't affect the format, so such paragraphs
    // share one entry.
    key.level = block.kind == BlockKind::heading ? block.level : 0;
    if (!block.levels.isEmpty()) {
        const LevelKind inner = block.levels.constLast().kind;
        key.inner = int(inner);
        // The same condition that strikes out text in applyMarks; if the two differ, finished and
        // open tasks could be given each other's format.
        key.finishedTask = inner == LevelKind::task && block.checked && !block.continuation;
    }
    // The order of the marks is part of the key, because it can change the result.
    key.marks = marks;
    return key;
}

bool operator==(const MarkFormats::Key &a, const MarkFormats::Key &b)
{
    // The counts are compared here, so the loop below can index both lists with one counter.
    if (a.kind != b.kind || a.level != b.level || a.inner != b.inner || a.finishedTask != b.finishedTask ||
        a.marks.size() != b.marks.size())
        return false;
    // Attribute objects compared as Qt compares them, the way the format's stored marks are.
    for (qsizetype i = 0; i < a.marks.size(); ++i) {
        if (a.marks.at(i).type != b.marks.at(i).type || a.marks.at(i).attrs != b.marks.at(i).attrs)
            return false;
    }
    return true;
}

size_t qHash(const MarkFormats::Key &key, size_t seed)
{
    // Hashes the fields that equality compares, as equal keys must hash alike. Each mark is seeded
    // with the hash so far, which makes their order count.
    size_t hash = qHashMulti(seed, key.kind, key.level, key.inner, key.finishedTask);
    for (const velm::doc::Mark &mark : key.marks)
        hash = qHashMulti(hash, mark.type, mark.attrs);
    return hash;
}

QTextCharFormat MarkFormats::format(const QList<velm::doc::Mark> &marks, const velm::blocks::Block &block)
{
    // Skips the table entirely, neither reading nor filling it.
    if (!rememberMarkFormats)
        return applyMarks(marks, block, style);
    Key key = keyOf(marks, block);
    if (const auto found = known.constFind(key); found != known.constEnd())
        return *found;
    const QTextCharFormat made = applyMarks(marks, block, style);
    // Entries stay as long as this object does. They can't go stale, since the style is const and
    // the key covers the rest.
    known.insert(std::move(key), made);
    return made;
}

} // namespace velm::editor
