/*
 * Decides how a file's text can be extracted from the descriptions that come with it, without
 * opening the file. classify settles images and PDFs by their kind and leaves the rest to
 * classifyByType, which asks the type identifier, then the file extension, then the MIME type. The
 * first source that recognises its value decides, even when its answer is that there is no text.
 * An empty result therefore covers both known textless types and unknown ones.
 */
#include "filekinds/filekinds.h"

#include <QHash>

namespace velm::files {

namespace {

using KindTable = QHash<QString, std::optional<TypeKind>>;

// An empty kind is stored like any other, so lookups must tell a key that is present without a
// value from a missing key. A key added twice keeps the later kind.
void addKeys(KindTable &table, std::initializer_list<const char *> keys, std::optional<TypeKind> kind)
{
    for (const char *key : keys)
        table.insert(QString::fromLatin1(key), kind);
}

// Keys with no value are types known to carry no text: finding one ends the search.
const KindTable &extensionKinds()
{
    // Built on the first call and shared afterwards, so references and iterators into it stay
    // valid between calls.
    static const KindTable table = [] {
        KindTable t;
        addKeys(t, {"svg", "svgz", "rtfd", "webarchive"}, std::nullopt);
        addKeys(t, {"rtf"}, TypeKind::rtf);
        addKeys(t, {"docx"}, TypeKind::docx);
        addKeys(t, {"doc"}, TypeKind::doc);
        addKeys(t, {"odt"}, TypeKind::odt);
        addKeys(t, {"html", "htm", "xhtml", "xht"}, TypeKind::html);
        // Keys must be lower case, because the extension is lowered before the lookup.
        addKeys(t,
                {"txt",   "text", "md",   "markdown", "mdown", "mkd",  "mkdn",  "csv",  "tsv",  "tab",
                 "json",  "xml",  "yaml", "yml",      "log",   "ini",  "cfg",   "conf", "toml", "properties",
                 "c",     "h",    "cc",   "cpp",      "cxx",   "hpp",  "hh",    "hxx",  "m",    "mm",
                 "swift", "java", "kt",   "kts",      "js",    "mjs",  "cjs",   "ts",   "tsx",  "jsx",
                 "py",    "rb",   "pl",   "pm",       "php",   "sh",   "bash",  "zsh",  "ps1",  "bat",
                 "cmd",   "css",  "scss", "less",     "sql",   "go",   "rs",    "cs",   "lua",  "r",
                 "tex",   "srt",  "vtt",  "ics",      "vcf",   "diff", "patch", "s",    "asm"},
                TypeKind::text);
        return t;
    }();
    return table;
}

// Uniform type identifiers as files from Apple platforms carry them, compared exactly.
const KindTable &typeIdentifierKinds()
{
    // No case folding happens for these keys, so they have to be spelled just as the files carry
    // them.
    static const KindTable table = [] {
        KindTable t;
        addKeys(t, {"com.apple.rtfd", "com.apple.flat-rtfd", "com.apple.webarchive", "public.svg-image"},
                std::nullopt);
        addKeys(t, {"public.rtf"}, TypeKind::rtf);
        addKeys(t, {"org.openxmlformats.wordprocessingml.document"}, TypeKind::docx);
        addKeys(t, {"com.microsoft.word.doc"}, TypeKind::doc);
        addKeys(t, {"org.oasis-open.opendocument.text"}, TypeKind::odt);
        addKeys(t, {"public.html", "public.xhtml"}, TypeKind::html);
        addKeys(t,
                {"public.text",
                 "public.plain-text",
                 "public.utf8-plain-text",
                 "public.utf16-plain-text",
                 "public.utf16-external-plain-text",
                 "public.delimited-values-text",
                 "public.comma-separated-values-text",
                 "public.tab-separated-values-text",
                 "public.utf8-tab-separated-values-text",
                 "net.daringfireball.markdown",
                 "public.json",
                 "public.xml",
                 "public.yaml",
                 "public.source-code",
                 "public.script",
                 "public.shell-script",
                 "public.python-script",
                 "public.ruby-script",
                 "public.perl-script",
                 "public.php-script",
                 "com.netscape.javascript-source",
                 "public.swift-source",
                 "public.c-source",
                 "public.c-header",
                 "public.c-plus-plus-source",
                 "public.c-plus-plus-header",
                 "public.objective-c-source",
                 "public.objective-c-plus-plus-source",
                 "com.sun.java-source",
                 "public.css",
                 "public.log",
                 "public.make-source",
                 "public.assembly-source",
                 "public.vcard",
                 "com.apple.log"},
                TypeKind::text);
        return t;
    }();
    return table;
}

// The last resort, used when neither identifier nor extension is known. Unlike the tables it
// cannot tell a textless type from an unknown one; both give an empty result.
std::optional<TypeKind> mimeKind(const QString &mimeType)
{
    // Drops parameters and case: "Text/HTML; charset=utf-8" becomes "text/html".
    const QString type = mimeType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (type.isEmpty() || type == QLatin1String("image/svg+xml"))
        return std::nullopt;
    if (type == QLatin1String("text/html") || type == QLatin1String("application/xhtml+xml"))
        return TypeKind::html;
    if (type == QLatin1String("text/rtf") || type == QLatin1String("application/rtf"))
        return TypeKind::rtf;
    if (type == QLatin1String("application/vnd.openxmlformats-officedocument.wordprocessingml.document"))
        return TypeKind::docx;
    if (type == QLatin1String("application/msword"))
        return TypeKind::doc;
    if (type == QLatin1String("application/vnd.oasis.opendocument.text"))
        return TypeKind::odt;
    // Must follow the HTML and RTF tests, since text/html and text/rtf share this prefix and would
    // otherwise count as plain text.
    if (type.startsWith(QLatin1String("text/")))
        return TypeKind::text;
    // Textual types registered under application/, which the prefix test does not catch.
    for (const char *textType : {"application/json", "application/xml", "application/x-yaml",
                                 "application/yaml", "application/javascript", "application/x-shellscript"}) {
        if (type == QLatin1String(textType))
            return TypeKind::text;
    }
    return std::nullopt;
}

} // namespace

// A kind of image or pdf wins at once, whatever the name or types say. The other kinds are judged
// by type, and the four word-processor formats share one extraction.
std::optional<Extraction> classify(const QString &kind, const QString &typeIdentifier,
                                   const QString &fileName, const QString &mimeType)
{
    if (kind == QLatin1String("image"))
        return Extraction::image;
    if (kind == QLatin1String("pdf"))
        return Extraction::pdf;
    const std::optional<TypeKind> type = classifyByType(typeIdentifier, fileName, mimeType);
    if (!type)
        return std::nullopt;
    switch (*type) {
    case TypeKind::rtf:
    case TypeKind::docx:
    case TypeKind::doc:
    case TypeKind::odt:
        return Extraction::document;
    case TypeKind::html:
        return Extraction::html;
    case TypeKind::text:
        return Extraction::text;
    }
    return std::nullopt;
}

// Use this when the exact format matters, since classify merges the document formats.
std::optional<TypeKind> classifyByType(const QString &typeIdentifier, const QString &fileName,
                                       const QString &mimeType)
{
    if (!typeIdentifier.isEmpty()) {
        const auto found = typeIdentifierKinds().constFind(typeIdentifier);
        // A hit ends the search even when its value is empty: "public.svg-image" with the name
        // "a.txt" gives no kind. An identifier missing from the table falls through to the
        // extension.
        if (found != typeIdentifierKinds().constEnd())
            return found.value();
    }
    // Only the part after the last dot counts, so "notes.v2.TXT" is looked up as "txt". A name
    // without a dot, or one ending in a dot, has no extension and goes on to the MIME type.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    if (!extension.isEmpty()) {
        const auto found = extensionKinds().constFind(extension);
        if (found != extensionKinds().constEnd())
            return found.value();
    }
    return mimeKind(mimeType);
}

} // namespace velm::files
