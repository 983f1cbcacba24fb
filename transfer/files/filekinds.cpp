/*
 * Turns HTML, extracted text and raw bytes into plain text for search. The three functions hold no
 * shared mutable state and don't call each other. The HTML path makes one pass over the
 * tokenizer's output, building lines as it goes, while the tidying path cuts its input into lines
 * and rebuilds it from the non-blank ones. Raw bytes are first tested for binary content and a cut
 * last character, then handed to the importing decoder.
 */
#include "transfer/files/filekinds.h"

#include "importing/html/tokenizer.h"
#include "importing/textdecoding.h"

#include <QByteArrayView>
#include <QSet>

namespace velm::files {

namespace {

// Elements that put their content on a line of its own.
const QSet<QString> &blockElements()
{
    // Built once, on first use; C++ makes that initialisation safe when two threads arrive
    // together, and the set is only read afterwards.
    static const QSet<QString> names = [] {
        QSet<QString> set;
        for (const char *name :
             {"p",     "div",     "section",    "article", "header",   "footer",     "main",  "aside",
              "nav",   "figure",  "figcaption", "address", "center",   "blockquote", "dl",    "dt",
              "dd",    "details", "summary",    "form",    "fieldset", "legend",     "table", "caption",
              "thead", "tbody",   "tfoot",      "tr",      "li",       "ul",         "ol",    "pre",
              "h1",    "h2",      "h3",         "h4",      "h5",       "h6",         "hr",    "br",
              "body",  "html",    "title"})
            set.insert(QString::fromLatin1(name));
        return set;
    }();
    return names;
}

bool isLineTerminator(QChar c)
{
    // The range takes in line feed, vertical tab, form feed and carriage return.
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool isValidUtf8(const QByteArray &bytes)
{
    return QByteArrayView(bytes).isValidUtf8();
}

constexpr qsizetype binaryProbe = 8192;
constexpr qsizetype readLimit = 8 * 1024 * 1024;

} // namespace

QString htmlText(const QString &html, qsizetype limit)
{
    // QString::left() returns the whole string for a negative count, so such limits must not reach
    // the end of the function.
    if (limit <= 0)
        return QString();
    QString result;
    // White space is only noted here and written before the next visible character, so runs
    // collapse to one space and none is left at a line's start or the text's end.
    bool pendingSpace = false;
    const auto endsLine = [&] { return result.isEmpty() || result.endsWith(QLatin1Char('\n')); };
    html::Tokenizer tokenizer;
    tokenizer.setInput(html);
    while (const std::optional<html::Token> token = tokenizer.next()) {
        if (token->kind == html::Token::Kind::text) {
            for (const QChar c : token->data) {
                if (c.isSpace()) {
                    pendingSpace = true;
                    continue;
                }
                if (pendingSpace && !endsLine())
                    result.append(QLatin1Char(' '));
                result.append(c);
                pendingSpace = false;
            }
        } else if (blockElements().contains(token->name)) {
            if (!endsLine())
                result.append(QLatin1Char('\n'));
            pendingSpace = false;
        } else if (token->name == QLatin1String("td") || token->name == QLatin1String("th")) {
            // Cells stay on their row's line but must not run together: "a" and "b" in
            // neighbouring cells give "a b".
            pendingSpace = true;
        }
        // Checked once per token, so a long text token can overshoot; the final left() trims it.
        if (result.size() >= limit)
            break;
    }
    return result.left(limit);
}

QString clipText(const QString &text, qsizetype limit)
{
    QString result;
    qsizetype position = 0;
    while (result.size() < limit) {
        qsizetype end = position;
        while (end < text.size() && !isLineTerminator(text.at(end)))
            ++end;
        QString line = text.mid(position, end - position);
        for (QChar &c : line) {
            if (c.category() == QChar::Other_Control)
                c = QLatin1Char(' ');
        }
        qsizetype first = 0;
        qsizetype last = line.size();
        const auto trimmable = [](QChar c) {
            return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
        };
        while (first < last && trimmable(line.at(first)))
            ++first;
        while (last > first && trimmable(line.at(last - 1)))
            --last;
        if (last > first) {
            if (!result.isEmpty())
                result.append(QLatin1Char('\n'));
            result.append(QStringView(line).mid(first, last - first));
        }
        if (end >= text.size())
            break;
        // Steps over one terminator only; CR LF therefore gives an extra empty line, which is
        // dropped like other blank ones.
        position = end + 1;
    }
    return result.left(limit);
}

QString decodeText(QByteArray bytes)
{
    // UTF-16 text normally holds zero bytes, so a byte order mark must exempt it from the binary
    // test.
    const bool utf16 = bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
    if (!utf16) {
        if (QByteArrayView(bytes).first(std::min(bytes.size(), binaryProbe)).contains('\0'))
            return QString();
        // The job performer reads at most 8 MiB, which can cut a character in two.
        if (bytes.size() >= readLimit && !isValidUtf8(bytes)) {
            // A UTF-8 character has at most four bytes, so a cut one leaves one to three. If no
            // shorter length is valid, the bytes go on unchanged.
            for (qsizetype drop = 1; drop <= 3; ++drop) {
                const QByteArrayView shorter = QByteArrayView(bytes).chopped(drop);
                if (shorter.isValidUtf8()) {
                    bytes.truncate(shorter.size());
                    break;
                }
            }
        }
    }
    return importing::decodeText(bytes);
}

} // namespace velm::files
