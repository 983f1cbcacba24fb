/*
 * Walks highlighted HTML and the code it came from in step, and turns the elements' classes into
 * coloured runs over the code. Text and character references must match the code unit by unit
 * while tags only change a stack of scopes, so offsets are counted in the code and not in the
 * HTML. Any mismatch or unexpected markup abandons the whole result instead of returning part of
 * it.
 */
#include "editor/companions/highlight/htmlreader.h"

#include <QHash>
#include <QStringList>

namespace velm::highlight {

namespace {

// Holds references to both strings, so they must outlive it. One reader serves one read, which
// moves the spans out and leaves the position at the end.
class Reader {
public:
    Reader(const QString &html, const QString &code) : html(html), code(code) {}

    std::optional<std::vector<Span>> read()
    {
        while (pos < html.size()) {
            const QChar c = html.at(pos);
            bool ok = true;
            if (c == QLatin1Char('<')) {
                // The run must end before the tag is read, because closeRun labels it with the
                // scope on top of the stack and the tag changes that.
                closeRun();
                ok = readTag();
            } else if (c == QLatin1Char('&')) {
                ok = readReference();
            } else {
                ok = copyText();
            }
            if (!ok)
                return std::nullopt;
        }
        // An element left open, or code that goes on after the HTML has ended, also counts as a
        // mismatch.
        if (!stack.isEmpty() || count != code.size())
            return std::nullopt;
        closeRun();
        return std::move(spans);
    }

private:
    const QString &html;
    const QString &code;
    qsizetype pos = 0;
    qsizetype count = 0;
    qsizetype runStart = 0;
    QStringList stack;
    std::vector<Span> spans;
    QHash<QString, QString> classCache;

    // Ends the run from runStart to count. A run that continues the previous span with the same
    // scope extends it: string runs at 0 to 3 and 3 to 5 become one span of start 0 and length 5.
    // Text without a scope yields no span, but runStart still moves past it.
    void closeRun()
    {
        const QString scope = stack.isEmpty() ? QString() : stack.last();
        if (runStart < count && !scope.isEmpty()) {
            if (!spans.empty() && spans.back().scope == scope &&
                spans.back().start + spans.back().length == runStart)
                spans.back().length += int(count - runStart);
            else
                spans.push_back(Span{int(runStart), int(count - runStart), scope});
        }
        runStart = count;
    }

    bool readTag()
    {
        static const QString close = QStringLiteral("</span>");
        static const QString open = QStringLiteral("<span class=\"");
        // The view avoids copying the rest of the HTML for each tag.
        if (QStringView(html).mid(pos).startsWith(close)) {
            pos += close.size();
            if (stack.isEmpty())
                return false;
            stack.removeLast();
            return true;
        }
        if (!QStringView(html).mid(pos).startsWith(open))
            return false;
        pos += open.size();
        const qsizetype begin = pos;
        while (pos < html.size() && html.at(pos) != QLatin1Char('"')) {
            if (html.at(pos) == QLatin1Char('<') || html.at(pos) == QLatin1Char('>'))
                return false;
            ++pos;
        }
        // Covers a missing closing quote as well: the loop then stopped at the end of the HTML.
        // Further attributes after the class are refused too.
        if (pos + 1 >= html.size() || html.at(pos + 1) != QLatin1Char('>'))
            return false;
        const QString attribute = html.mid(begin, pos - begin);
        pos += 2;
        // Scopes are cached by the whole attribute text, including the empty result for a class
        // that names none.
        auto cached = classCache.constFind(attribute);
        if (cached == classCache.cend())
            cached = classCache.insert(attribute, classScope(attribute));
        // An element without a scope of its own still pushes an entry, inheriting the one around
        // it, so that its closing tag pops the right one.
        if (cached->isEmpty())
            stack.append(stack.isEmpty() ? QString() : stack.last());
        else
            stack.append(*cached);
        return true;
    }

    bool readReference()
    {
        qsizetype semicolon = -1;
        // The semicolon may stand at most 11 units after the ampersand, which leaves up to 10 for
        // the name.
        for (qsizetype i = pos + 1; i < html.size() && i <= pos + 11; ++i) {
            if (html.at(i) == QLatin1Char(';')) {
                semicolon = i;
                break;
            }
        }
        if (semicolon < 0)
            return false;
        const QString name = html.mid(pos + 1, semicolon - pos - 1);
        char32_t value = 0;
        if (name.startsWith(QLatin1Char('#'))) {
            QStringView digits = QStringView(name).mid(1);
            int base = 10;
            if (digits.startsWith(QLatin1Char('x')) || digits.startsWith(QLatin1Char('X'))) {
                digits = digits.mid(1);
                base = 16;
            }
            bool ok = false;
            // Without digits ok stays false, so an empty number is refused below.
            const uint number = digits.isEmpty() ? 0 : digits.toUInt(&ok, base);
            // toUInt accepts a sign and surrounding space, which a reference may not hold.
            for (const QChar digit : digits)
                if (!(digit.isDigit() || (base == 16 && QStringLiteral("abcdefABCDEF").contains(digit))))
                    ok = false;
            // Surrogate values and values above 0x10FFFF are not characters that a reference can
            // stand for.
            if (!ok || (number >= 0xD800 && number < 0xE000) || number > 0x10FFFF)
                return false;
            value = number;
        } else if (name == QLatin1String("amp")) {
            value = '&';
        } else if (name == QLatin1String("lt")) {
            value = '<';
        } else if (name == QLatin1String("gt")) {
            value = '>';
        } else if (name == QLatin1String("quot")) {
            value = '"';
        } else if (name == QLatin1String("apos")) {
            value = '\'';
        } else {
            return false;
        }
        // A value above 0xFFFF becomes two UTF-16 units: 0x1F600 must match two units of the code
        // and moves count by 2.
        const QString units = QString::fromUcs4(&value, 1);
        for (const QChar unit : units) {
            if (count >= code.size() || code.at(count) != unit)
                return false;
            ++count;
        }
        pos = semicolon + 1;
        return true;
    }

    bool copyText()
    {
        while (pos < html.size() && html.at(pos) != QLatin1Char('<') && html.at(pos) != QLatin1Char('&')) {
            if (count >= code.size() || code.at(count) != html.at(pos))
                return false;
            ++pos;
            ++count;
        }
        return true;
    }
};

} // namespace

std::optional<std::vector<Span>> readHighlightHtml(const QString &html, const QString &code)
{
    return Reader(html, code).read();
}

// Only the first class needs the prefix, and it alone keeps its trailing underscores. For
// "hljs-title class_ inherited__" the parts are "title", "class" and "inherited", joined as
// "title.class.inherited". A later part made of underscores alone is left out.
QString classScope(const QString &attribute)
{
    const QStringList parts = attribute.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    static const QString prefix = QStringLiteral("hljs-");
    if (parts.isEmpty() || !parts.first().startsWith(prefix))
        return {};
    QStringList scope{parts.first().mid(prefix.size())};
    if (scope.first().isEmpty())
        return {};
    for (qsizetype i = 1; i < parts.size(); ++i) {
        QString part = parts.at(i);
        while (part.endsWith(QLatin1Char('_')))
            part.chop(1);
        if (!part.isEmpty())
            scope.append(part);
    }
    return scope.join(QLatin1Char('.'));
}

} // namespace velm::highlight
