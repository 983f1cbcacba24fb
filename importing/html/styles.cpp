/*
 * Works out how text looks from element names, attributes and inline CSS. styleOf copies the style
 * of the innermost open element and changes what the new element says, so inheritance is that
 * copy, and the walk's element stack is the only state read for it. When text is appended,
 * Style::marks reduces the style to what a run can carry, and markList later writes this as
 * document marks. parseStyle supplies lower-cased declarations, which is why the comparisons here
 * are with lower-case words. The free functions at the end recognise code languages and monospace
 * fonts.
 */
#include "importing/html/converter.h"

#include "document/color.h"
#include "document/ids.h"
#include "document/text.h"

namespace velm::html {

namespace {

// One bit for each mark that has no value of its own, so comparing the marks of two runs stays
// cheap. superBit and subBit exclude each other; setScript sees to that.
enum : quint8 {
    boldBit = 1,
    italicBit = 2,
    underlineBit = 4,
    strikeBit = 8,
    codeBit = 16,
    superBit = 32,
    subBit = 64
};

// Elements whose CSS text-align counts. On other elements, such as a span, the property is passed
// over, because alignment belongs to a whole paragraph.
const QSet<QString> &alignableElementNames()
{
    static const QSet<QString> names = [] {
        QSet<QString> set = blockElementNames();
        for (const char *name :
             {"h1", "h2", "h3", "h4", "h5", "h6", "li", "ul", "ol", "td", "th", "tr", "pre"})
            set.insert(QLatin1String(name));
        return set;
    }();
    return names;
}

// Elements whose align attribute speaks of their text. An img is left out: its align="right"
// places the picture and must not align the paragraph around it.
const QSet<QString> &alignAttributeElementNames()
{
    static const QSet<QString> names{"p",  "div", "h1", "h2",    "h3",    "h4",    "h5",     "h6",
                                     "td", "th",  "tr", "thead", "tbody", "tfoot", "caption"};
    return names;
}

// The alignment a text-align value or align attribute asks for; nothing leaves it as inherited.
std::optional<QString> alignmentOf(const QString &value)
{
    // An empty text is an answer too: "left" inside a centred div gives "" and ends the centring,
    // while "inherit" is not in the map and keeps it.
    static const QHash<QString, QString> map{{"center", "center"},
                                             {"-webkit-center", "center"},
                                             {"-moz-center", "center"},
                                             {"middle", "center"},
                                             {"right", "right"},
                                             {"end", "right"},
                                             {"-webkit-right", "right"},
                                             {"-moz-right", "right"},
                                             {"justify", "justify"},
                                             {"justify-all", "justify"},
                                             {"left", ""},
                                             {"start", ""},
                                             {"-webkit-left", ""},
                                             {"-moz-left", ""},
                                             {"initial", ""},
                                             {"-webkit-auto", ""}};
    const auto found = map.constFind(velm::text::trimBlank(value.toLower()));
    if (found == map.constEnd())
        return std::nullopt;
    return *found;
}

void setScript(quint8 &bits, quint8 set)
{
    // Both script bits are cleared before the new one is set: italic superscript is 2 + 32 = 34,
    // and setting subBit turns it into 2 + 64 = 66.
    bits = quint8((bits & ~(superBit | subBit)) | set);
}

// A colour worth keeping from an imported value: nothing when the value does not parse (the
// inherited colour stays), an empty text when it parses but is a near-grey (the default colour).
std::optional<QString> importedColor(const QString &value, std::optional<QString> (*keep)(const QString &))
{
    const std::optional<QString> parsed = velm::color::parseCss(value);
    if (!parsed)
        return std::nullopt;
    // The empty text is what lets a near-grey inside coloured text put the default colour back,
    // instead of keeping the colour of the element around it.
    return keep(*parsed).value_or(QString());
}

} // namespace

QHash<QString, QString> parseStyle(const QString &style)
{
    QHash<QString, QString> declarations;
    const QStringList parts = velm::text::splitOn(style, QLatin1Char(';'), -1);
    for (const QString &part : parts) {
        // Only the first colon divides name from value, so a value may hold further colons. A part
        // without a colon is skipped.
        const qsizetype colon = part.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString name = part.first(colon).trimmed().toLower();
        QString value = part.sliced(colon + 1).trimmed().toLower();
        const qsizetype important = value.indexOf(QLatin1String("!important"));
        if (important >= 0)
            value = velm::text::trimBlank(QStringView(value).first(important));
        // An empty value does not count as a later declaration: "color:red;color:" still gives
        // red.
        if (name.isEmpty() || value.isEmpty())
            continue;
        declarations.insert(name, value);
    }
    return declarations;
}

Importer::Marks Importer::Style::marks() const
{
    Marks marks;
    marks.link = link;
    // Code carries no other mark than a link: bold, coloured code inside an anchor keeps just the
    // code bit and the href.
    if (markBits & codeBit) {
        marks.bits = codeBit;
        return marks;
    }
    // Bold lives outside markBits until here, because a font-weight on an inner element can take
    // it away again, while italic, underline and strike are only ever added.
    marks.bits = quint8(markBits | (bold ? boldBit : 0));
    marks.textColor = textColor;
    marks.highlight = highlight;
    return marks;
}

QList<velm::doc::Mark> markList(const Importer::Marks &marks)
{
    // The marks are listed in one fixed order, whatever order the elements were nested in, so
    // equal Marks give equal lists.
    QList<velm::doc::Mark> list;
    const auto plain = [&](quint8 bit, const char *name) {
        if (marks.bits & bit)
            list.append({QLatin1String(name), {}});
    };
    plain(boldBit, "bold");
    plain(italicBit, "italic");
    plain(underlineBit, "underline");
    plain(strikeBit, "strike");
    plain(codeBit, "code");
    if (marks.link)
        list.append({QStringLiteral("link"), QJsonObject{{QStringLiteral("href"), *marks.link}}});
    if (!marks.textColor.isEmpty())
        list.append({QStringLiteral("textColor"), QJsonObject{{QStringLiteral("color"), marks.textColor}}});
    if (!marks.highlight.isEmpty())
        list.append({QStringLiteral("highlight"), QJsonObject{{QStringLiteral("color"), marks.highlight}}});
    plain(superBit, "superscript");
    plain(subBit, "subscript");
    return list;
}

const Importer::Style &Importer::currentStyle() const
{
    // With no element open the default style applies. Otherwise the reference points into the
    // element stack and must not be used once the stack has changed.
    static const Style none;
    return elements.empty() ? none : elements.back().style;
}

std::optional<QString> Importer::linkOf(const QString &href) const
{
    // The resolver's answer counts only when it reads as a note link. In other cases the original
    // href goes through cleanHref, which may leave no link.
    if (linkResolver) {
        if (const std::optional<QString> resolved = linkResolver(href))
            if (velm::ids::parseNoteLink(*resolved))
                return resolved;
    }
    return velm::ids::cleanHref(href);
}

Importer::Style Importer::styleOf(const QString &name, const Attributes &attributes,
                                  const QHash<QString, QString> &css) const
{
    // Starting from the parent's style is what makes properties inherit. The element's name is
    // applied before its CSS, so a b element with font-weight:normal ends up not bold.
    Style style = currentStyle();
    // Most elements carry no style attribute; they skip the property lookups.
    const bool anyCss = !css.isEmpty();
    const auto cssValue = [&](const char *property) {
        return anyCss ? css.value(QLatin1String(property)) : QString();
    };
    const auto declared = [&](const char *property) {
        return anyCss && css.contains(QLatin1String(property));
    };

    // Once set, hidden stays set for everything inside, since nothing below clears it. Visibility
    // differs: a "visible" child of a "hidden" parent shows again.
    if (attributes.contains(QStringLiteral("hidden")) || cssValue("display") == QLatin1String("none"))
        style.hidden = true;
    const QString visibility = cssValue("visibility");
    if (visibility == QLatin1String("hidden") || visibility == QLatin1String("collapse"))
        style.visibilityHidden = true;
    else if (visibility == QLatin1String("visible"))
        style.visibilityHidden = false;
    if (cssValue("mso-list") == QLatin1String("ignore"))
        style.msoIgnore = true;
    if (declared("white-space")) {
        const QString value = cssValue("white-space");
        // The values pre, pre-wrap and pre-line share the prefix. Another declared value, such as
        // normal, switches the inherited setting off.
        style.preserveWhitespace =
            value.startsWith(QLatin1String("pre")) || value == QLatin1String("break-spaces");
    }

    if (name == QLatin1String("b") || name == QLatin1String("strong")) {
        style.bold = true;
    } else if (name == QLatin1String("i") || name == QLatin1String("em") || name == QLatin1String("cite") ||
               name == QLatin1String("dfn") || name == QLatin1String("var")) {
        style.markBits |= italicBit;
    } else if (name == QLatin1String("u") || name == QLatin1String("ins")) {
        style.markBits |= underlineBit;
    } else if (name == QLatin1String("s") || name == QLatin1String("strike") ||
               name == QLatin1String("del")) {
        style.markBits |= strikeBit;
    } else if (name == QLatin1String("sup")) {
        setScript(style.markBits, superBit);
    } else if (name == QLatin1String("sub")) {
        setScript(style.markBits, subBit);
    } else if (name == QLatin1String("code") || name == QLatin1String("kbd") ||
               name == QLatin1String("samp") || name == QLatin1String("tt")) {
        // Text inside pre is already code, so a code element there adds no mark.
        if (preDepth == 0)
            style.markBits |= codeBit;
    } else if (name == QLatin1String("a") && attributes.contains(QStringLiteral("href"))) {
        // An href that linkOf refuses leaves the link as inherited, and the text stays.
        if (std::optional<QString> link = linkOf(attributes.value(QStringLiteral("href"))))
            style.link = std::move(link);
    }

    if (anyCss) {
        if (declared("font-weight")) {
            const QString weight = cssValue("font-weight");
            const std::optional<qint64> number = velm::text::parseInt64(velm::text::leadingDigits(weight));
            // A declared weight decides in both directions: "bolder" and "600" make text bold,
            // "500" and "normal" end an inherited bold.
            style.bold = weight.startsWith(QLatin1String("bold")) || (number && *number > 599);
        }
        const QString fontStyle = cssValue("font-style");
        if (fontStyle.contains(QLatin1String("italic")) || fontStyle.contains(QLatin1String("oblique")))
            style.markBits |= italicBit;
        // The two properties are joined with a space and searched as one, so "underline
        // line-through" sets both bits whichever property holds it. A value of none removes
        // nothing inherited.
        const QString decoration =
            cssValue("text-decoration") + QLatin1Char(' ') + cssValue("text-decoration-line");
        if (decoration.contains(QLatin1String("underline")))
            style.markBits |= underlineBit;
        if (decoration.contains(QLatin1String("line-through")))
            style.markBits |= strikeBit;
        const QString vertical = cssValue("vertical-align");
        if (vertical == QLatin1String("super"))
            setScript(style.markBits, superBit);
        else if (vertical == QLatin1String("sub"))
            setScript(style.markBits, subBit);
    }

    if (name == QLatin1String("center"))
        style.align = QStringLiteral("center");
    std::optional<QString> alignValue;
    // CSS goes before the attribute, even when its value is unknown: an h1 with align="right" and
    // text-align:inherit keeps its parent's alignment.
    if (alignableElementNames().contains(name) && declared("text-align"))
        alignValue = cssValue("text-align");
    else if (alignAttributeElementNames().contains(name) && attributes.contains(QStringLiteral("align")))
        alignValue = attributes.value(QStringLiteral("align"));
    if (alignValue)
        if (std::optional<QString> align = alignmentOf(*alignValue))
            style.align = *align;

    // Many sources mark inline code by its font alone. Inside pre the font says nothing new.
    if (declared("font-family") && preDepth == 0 && isMonospaceFamily(cssValue("font-family")))
        style.markBits |= codeBit;

    // Set before the background is looked at, so that a background colour on the same element can
    // replace it where one is read.
    if (name == QLatin1String("mark"))
        style.highlight = QStringLiteral("#FEF08A");
    if (name == QLatin1String("font") && attributes.contains(QStringLiteral("color")))
        if (auto color =
                importedColor(attributes.value(QStringLiteral("color")), velm::color::keepImportedTextColor))
            style.textColor = *color;
    // Read after the font element's color attribute, so the CSS colour wins when both are given.
    if (declared("color"))
        if (auto color = importedColor(cssValue("color"), velm::color::keepImportedTextColor))
            style.textColor = *color;
    // Only inline elements highlight; the background of a block would otherwise colour all of its
    // text. The shorthand is asked only when background-color is not declared.
    if (velm::color::inlineElementNames().contains(name)) {
        const char *property = declared("background-color") ? "background-color" : "background";
        if (declared(property))
            if (auto color = importedColor(cssValue(property), velm::color::keepImportedHighlight))
                style.highlight = *color;
    }
    // The exported outline of a diagram's flow repeats what the steps' links already say.
    if (processDiagram && name == QLatin1String("span") &&
        attributes.value(QStringLiteral("data-type")) == QLatin1String("process-flow"))
        style.hidden = true;
    return style;
}

std::optional<QString> codeLanguage(const Attributes &attributes)
{
    // Candidates stand in order of preference, attributes before classes. The first valid one
    // wins, so an unusable attribute does not hide a good class.
    QStringList candidates;
    for (const char *name : {"data-language", "data-lang", "lang"}) {
        const auto found = attributes.constFind(QLatin1String(name));
        if (found != attributes.constEnd())
            candidates.append(*found);
    }
    const QStringList tokens =
        velm::text::splitOn(attributes.value(QStringLiteral("class")), QLatin1Char(' '), -1);
    for (const QString &token : tokens) {
        for (const char *prefix : {"language-", "lang-", "highlight-source-"}) {
            // The class "language-C++" gives the candidate "C++", which the check below
            // lower-cases to "c++".
            if (token.startsWith(QLatin1String(prefix)))
                candidates.append(token.sliced(qstrlen(prefix)));
        }
    }
    for (const QString &candidate : std::as_const(candidates)) {
        const QString lower = candidate.toLower();
        const QStringList clusters = velm::text::graphemes(lower);
        // The length is counted in characters as a reader sees them, not in UTF-16 units; empty
        // names and those over 32 are passed over.
        if (clusters.isEmpty() || clusters.size() > 32)
            continue;
        const bool valid = std::all_of(clusters.cbegin(), clusters.cend(), [](const QString &cluster) {
            static const QStringList punctuation{"+", "#", "-", "_", "."};
            // One space or quote in the name is enough to refuse it.
            return QChar::isLetterOrNumber(velm::text::firstCodePoint(cluster)) ||
                   punctuation.contains(cluster);
        });
        if (valid)
            return lower;
    }
    return std::nullopt;
}

bool isMonospaceFamily(const QString &family)
{
    const QStringList parts = velm::text::splitOn(family, QLatin1Char(','), -1);
    if (parts.isEmpty())
        return false;
    // Only the preferred font counts: "Courier New", serif is monospace once its quotes are
    // stripped, but Arial, monospace is not, since there monospace is just the fallback.
    QString first = parts.first();
    const auto isQuoteOrSpace = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('"') || c == QLatin1Char('\'');
    };
    while (!first.isEmpty() && isQuoteOrSpace(first.front()))
        first.remove(0, 1);
    while (!first.isEmpty() && isQuoteOrSpace(first.back()))
        first.chop(1);
    static const QSet<QString> monospace{"monospace", "courier",  "courier new", "menlo",
                                         "monaco",    "consolas", "sf mono",     "source code pro"};
    return monospace.contains(first.toLower());
}

} // namespace velm::html
