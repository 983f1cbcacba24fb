/*
 * Answers which languages to offer or detect, what to call them and which colour a scope gets, all
 * from fixed tables. A colour is found in two steps: a scope is mapped to a Tone, first as a whole
 * and then by its first component, and the Tone picks a light and dark pair. The tables are
 * function-local statics, built on first use and unchanged afterwards, so the returned references
 * stay valid while the program runs.
 */
#include "editor/companions/highlight/languages.h"

#include <QHash>
#include <array>

namespace velm::highlight {

namespace {

// The order is the row order of toneColors, which is indexed by the enumerator's value. A new tone
// needs a row at the same position and a larger array size there.
enum class Tone { keyword, type, string, number, comment, meta, title, variable, regexp, addition, deletion };

struct ToneColors {
    QColor light;
    QColor dark;
};

const std::array<ToneColors, 11> &toneColors()
{
    // Too few rows would still compile and leave invalid colours at the end, so the count has to
    // be kept equal to the number of tones by hand.
    static const std::array<ToneColors, 11> colors = {{
        {QColor(173, 61, 164), QColor(252, 95, 163)},   // keyword
        {QColor(62, 128, 135), QColor(93, 216, 255)},   // type
        {QColor(209, 47, 27), QColor(252, 106, 93)},    // string
        {QColor(39, 42, 216), QColor(208, 191, 105)},   // number
        {QColor(112, 127, 140), QColor(108, 121, 134)}, // comment
        {QColor(120, 73, 42), QColor(253, 143, 63)},    // meta
        {QColor(50, 109, 116), QColor(103, 183, 164)},  // title
        {QColor(15, 104, 160), QColor(65, 161, 192)},   // variable
        {QColor(138, 110, 11), QColor(217, 201, 124)},  // regexp
        {QColor(28, 127, 60), QColor(107, 203, 119)},   // addition
        {QColor(192, 57, 43), QColor(255, 107, 107)},   // deletion
    }};
    return colors;
}

// Whole scopes that take a colour other than their first component's.
const QHash<QString, Tone> &exactScopes()
{
    // Keys match only in full. "title.class.inherited" needs its own entry because a failed lookup
    // goes straight to "title" and does not try "title.class". The names "type", "built_in" and
    // "literal" are missing from firstComponents, so they are coloured only when they stand
    // without a suffix.
    static const QHash<QString, Tone> scopes = {
        {QStringLiteral("title.function"), Tone::title},
        {QStringLiteral("title.function.invoke"), Tone::title},
        {QStringLiteral("title.class"), Tone::type},
        {QStringLiteral("title.class.inherited"), Tone::type},
        {QStringLiteral("type"), Tone::type},
        {QStringLiteral("built_in"), Tone::type},
        {QStringLiteral("variable.language"), Tone::keyword},
        {QStringLiteral("variable.constant"), Tone::keyword},
        {QStringLiteral("literal"), Tone::keyword},
    };
    return scopes;
}

// Tones by the part of a scope before its first dot, so a key containing a dot would never be
// found.
const QHash<QString, Tone> &firstComponents()
{
    static const QHash<QString, Tone> components = [] {
        QHash<QString, Tone> table;
        // Inserting a name again replaces its tone, so a name listed under two tones would take
        // the later one.
        const auto add = [&table](std::initializer_list<const char *> names, Tone tone) {
            for (const char *name : names)
                table.insert(QString::fromLatin1(name), tone);
        };
        add({"keyword", "selector-tag", "section", "tag"}, Tone::keyword);
        add({"string", "char", "template-tag", "subst"}, Tone::string);
        add({"number", "bullet"}, Tone::number);
        add({"comment", "doctag", "quote"}, Tone::comment);
        add({"meta", "attr", "attribute", "selector-id", "selector-class", "selector-attr",
             "selector-pseudo"},
            Tone::meta);
        add({"title", "name", "symbol", "property"}, Tone::title);
        add({"variable", "params", "template-variable"}, Tone::variable);
        add({"regexp", "link"}, Tone::regexp);
        add({"addition"}, Tone::addition);
        add({"deletion"}, Tone::deletion);
        return table;
    }();
    return components;
}

QStringList idList(std::initializer_list<const char *> ids)
{
    QStringList list;
    for (const char *id : ids)
        list.append(QString::fromLatin1(id));
    return list;
}

} // namespace

const QStringList &languageList()
{
    // Each id here is also an auto-detection candidate; an id added to this list alone could be
    // picked but not detected.
    static const QStringList list =
        idList({"c",      "cpp",   "fortran",    "java",   "javascript", "perl",    "python", "rust",
                "go",     "swift", "typescript", "bash",   "sql",        "json",    "xml",    "css",
                "kotlin", "ruby",  "php",        "csharp", "yaml",       "markdown"});
    return list;
}

const QStringList &autoDetectCandidates()
{
    // Holds the menu's languages and nine more, such as "haskell" and "diff", which detection can
    // report although the menu does not put them first.
    static const QStringList list =
        idList({"c",   "cpp",    "fortran",    "perl",     "javascript", "java",       "python",  "rust",
                "go",  "swift",  "typescript", "bash",     "sql",        "json",       "yaml",    "xml",
                "css", "kotlin", "ruby",       "php",      "csharp",     "objectivec", "haskell", "scala",
                "r",   "matlab", "lua",        "makefile", "dockerfile", "markdown",   "diff"});
    return list;
}

QString languageLabel(const QString &id)
{
    // Also names "shell" and "plaintext", which are in neither list above, so that these ids get a
    // proper label wherever they turn up.
    static const QHash<QString, QString> labels = [] {
        QHash<QString, QString> table;
        const std::initializer_list<std::pair<const char *, const char *>> pairs = {
            {"cpp", "C++"},
            {"c", "C"},
            {"csharp", "C#"},
            {"objectivec", "Objective-C"},
            {"javascript", "JavaScript"},
            {"typescript", "TypeScript"},
            {"python", "Python"},
            {"fortran", "Fortran"},
            {"perl", "Perl"},
            {"java", "Java"},
            {"rust", "Rust"},
            {"go", "Go"},
            {"bash", "Bash"},
            {"shell", "Shell"},
            {"sql", "SQL"},
            {"json", "JSON"},
            {"xml", "HTML/XML"},
            {"css", "CSS"},
            {"kotlin", "Kotlin"},
            {"ruby", "Ruby"},
            {"php", "PHP"},
            {"yaml", "YAML"},
            {"markdown", "Markdown"},
            {"swift", "Swift"},
            {"plaintext", "Plain Text"},
            {"haskell", "Haskell"},
            {"scala", "Scala"},
            {"matlab", "MATLAB"},
            {"r", "R"},
            {"lua", "Lua"},
            {"makefile", "Makefile"},
            {"dockerfile", "Dockerfile"},
            {"diff", "Diff"}};
        for (const auto &[id, label] : pairs)
            table.insert(QString::fromLatin1(id), QString::fromUtf8(label));
        return table;
    }();
    // The id doubles as the default: "cpp" gives "C++", while an id missing from the table comes
    // back unchanged.
    return labels.value(id, id);
}

QColor scopeColor(const QString &scope, bool dark)
{
    const auto colorOf = [dark](Tone tone) {
        const ToneColors &colors = toneColors()[static_cast<size_t>(tone)];
        return dark ? colors.dark : colors.light;
    };
    // The whole scope has to be tried first, or "title.class" would take the title colour of its
    // first component instead of the type colour.
    const auto exact = exactScopes().constFind(scope);
    if (exact != exactScopes().cend())
        return colorOf(*exact);
    const qsizetype dot = scope.indexOf(QLatin1Char('.'));
    // A scope without a dot is looked up as it is. "title.function.call" has no exact entry, so it
    // is cut to "title" and gets QColor(50, 109, 116) in the light palette.
    const auto first = firstComponents().constFind(dot < 0 ? scope : scope.left(dot));
    if (first != firstComponents().cend())
        return colorOf(*first);
    // Unknown and empty scopes end here with a default QColor, which isValid() tells apart from
    // black.
    return {};
}

} // namespace velm::highlight
