/*
 * Turns Mermaid flowchart text into a Diagram, refusing the whole text at the first header or
 * statement it cannot read. readMermaid() first sorts the lines into comments, header, styles and
 * statements; the statement readers move one shared Cursor and fill a MermaidParse with nodes and
 * edges. After the last line it counts links, derives shapes, decides which links must be explicit
 * and only then builds the steps. That order matters, because shapes need the full incoming counts
 * and steps need the ids handed out while links are written. Comments and styles are looked up by
 * node id at the end, so they may stand before or after the node they describe.
 */
#include "document/ids.h"
#include "process/mermaid.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <array>

// Reading Mermaid flowcharts one line at a time. Input comes from files of any origin, so every
// scan moves forward only: a label's closer is found by one pass that stops where any closer
// starts, never by searching for each closer in turn.
namespace velm::process {

namespace {


// Space and tab only: line breaks are gone once mermaidLines() has split the text, and a no-break
// space counts as label text.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// ASCII only and without the hyphen, so in "A-->B" the id ends at "A" and the arrow is left for
// readArrow().
bool isWordChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

// The size check comes before the comparison, so a position near or past the end of the text gives
// false.
bool startsAt(const QString &text, qsizetype p, QStringView what)
{
    return p >= 0 && p + what.size() <= text.size() && QStringView(text).mid(p, what.size()) == what;
}

struct MermaidNode {
    QString id;
    // Empty while the node has been named without brackets; its id then serves as the step text.
    // An empty label, as in A[""], is a present value and gives an empty text.
    std::optional<QString> label;
    // The NodeShape word of the last bracket form read, or empty if there was none.
    QString word;
};

struct MermaidEdge {
    QString from;
    QString to;
    // Empty for a plain arrow and also for a blank label such as "-->||", which readStatement()
    // drops.
    std::optional<QString> label;
};

struct MermaidParse {
    // In order of first mention, which becomes the order of the steps. Other code refers to nodes
    // by index, so entries are never removed or moved.
    QList<MermaidNode> nodes;
    QHash<QString, int> ids;
    QList<MermaidEdge> edges;
    // The (from, to) pairs of the edges kept: only the first edge between two nodes counts, so a
    // long line repeating the same few arrows keeps a few edges, not one per arrow.
    QSet<quint64> pairs;
    // Set once a statement names more nodes than a diagram may hold: reading stops there.
    bool tooMany = false;

    // Returns the index of the id, adding a node at its first mention. The node that breaks the
    // limit is still appended, so the index returned is valid even when tooMany is set; callers
    // have to test the flag.
    int node(const QString &id)
    {
        if (const auto hit = ids.constFind(id); hit != ids.constEnd())
            return hit.value();
        nodes.append(MermaidNode{id, std::nullopt, QString()});
        ids.insert(id, int(nodes.size() - 1));
        if (nodes.size() > kMaxSteps)
            tooMany = true;
        return int(nodes.size() - 1);
    }
    // Unknown ids would give 0, which is also the first node. The ids asked for here come from
    // edges or the current chain, and those went through node() first.
    int indexOf(const QString &id) const { return ids.value(id, 0); }
};

struct NodeShape {
    QString open;
    // Any one of these ends the label, so "[/text/]" and "[/text\]" both read as a slant.
    QStringList closers;
    QString word;
};

// The order is part of the logic: readBrackets() takes the first opener that matches, so a longer
// opener must stand before its own prefix. With "[" ahead of "[[", the text "[[Pay]]" would be
// tried as a rect and fail on the inner bracket.
const std::array<NodeShape, 12> &nodeShapes()
{
    static const std::array<NodeShape, 12> shapes{{
        {QStringLiteral("((("), {QStringLiteral(")))")}, QStringLiteral("circle")},
        {QStringLiteral("(["), {QStringLiteral("])")}, QStringLiteral("stadium")},
        {QStringLiteral("(("), {QStringLiteral("))")}, QStringLiteral("circle")},
        {QStringLiteral("("), {QStringLiteral(")")}, QStringLiteral("rounded")},
        {QStringLiteral("[["), {QStringLiteral("]]")}, QStringLiteral("subroutine")},
        {QStringLiteral("[("), {QStringLiteral(")]")}, QStringLiteral("cylinder")},
        {QStringLiteral("[/"), {QStringLiteral("/]"), QStringLiteral("\\]")}, QStringLiteral("slant")},
        {QStringLiteral("[\\"), {QStringLiteral("\\]"), QStringLiteral("/]")}, QStringLiteral("slant")},
        {QStringLiteral("["), {QStringLiteral("]")}, QStringLiteral("rect")},
        {QStringLiteral("{{"), {QStringLiteral("}}")}, QStringLiteral("hexagon")},
        {QStringLiteral("{"), {QStringLiteral("}")}, QStringLiteral("rhombus")},
        {QStringLiteral(">"), {QStringLiteral("]")}, QStringLiteral("flag")},
    }};
    return shapes;
}

struct StepComment {
    QString node;
    QHash<QString, QString> attributes;
};

struct StyleLine {
    QString node;
    QHash<QString, QString> properties;
};

// Splits at LF, CR or CRLF. "a\r\nb" gives "a" and "b", since the LF after a CR is skipped. The
// piece after the last break is appended even when empty, so empty text gives one empty line.
QStringList mermaidLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype p = 0; p < text.size(); ++p) {
        const QChar c = text[p];
        if (c == u'\r' || c == u'\n') {
            lines.append(text.mid(start, p - start));
            if (c == u'\r' && p + 1 < text.size() && text[p + 1] == u'\n')
                ++p;
            start = p + 1;
        }
    }
    lines.append(text.mid(start));
    return lines;
}

QString trimBlanks(const QString &text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isBlank(text[from]))
        ++from;
    while (to > from && isBlank(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

// Accepts "flowchart" or "graph", blanks, a two-letter direction and at most one closing
// semicolon. For "graph TD;" the code is read at 6 and the semicolon at 8 is the last character,
// so it passes; "graph TDX" does not. Expects a trimmed line.
std::optional<Direction> readHeader(const QString &line)
{
    qsizetype p = 0;
    if (line.startsWith(QLatin1String("flowchart")))
        p = 9;
    else if (line.startsWith(QLatin1String("graph")))
        p = 5;
    else
        return std::nullopt;
    if (p >= line.size() || !isBlank(line[p]))
        return std::nullopt;
    while (p < line.size() && isBlank(line[p]))
        ++p;
    if (line.size() - p < 2)
        return std::nullopt;
    const QStringView code = QStringView(line).mid(p, 2);
    std::optional<Direction> direction;
    // Diagram directions carry no reversed form here, so RL reads as right and BT as down; the
    // order of the steps stays as written.
    if (code == u"LR" || code == u"RL")
        direction = Direction::right;
    else if (code == u"TD" || code == u"TB" || code == u"BT")
        direction = Direction::down;
    else
        return std::nullopt;
    p += 2;
    while (p < line.size() && isBlank(line[p]))
        ++p;
    if (p < line.size() && !(line[p] == u';' && p + 1 == line.size()))
        return std::nullopt;
    return direction;
}

// Two passes, in this order: "#lt;br#gt;" must end as the visible text "<br>", and would become a
// line feed if the codes were decoded first.
QString decodeLabel(const QString &raw)
{
    // Pass 1: "<br>" in its spellings becomes a line feed.
    QString broken;
    broken.reserve(raw.size());
    for (qsizetype p = 0; p < raw.size(); ++p) {
        const QChar c = raw[p];
        if (c == u'<' && p + 2 < raw.size() && (raw[p + 1] == u'b' || raw[p + 1] == u'B') &&
            (raw[p + 2] == u'r' || raw[p + 2] == u'R')) {
            qsizetype q = p + 3;
            while (q < raw.size() && isBlank(raw[q]))
                ++q;
            if (q < raw.size() && raw[q] == u'/')
                ++q;
            // Reached for "<br>", "<br/>" and "<BR />". Without the ">" nothing is consumed and
            // the "<" is copied as ordinary text.
            if (q < raw.size() && raw[q] == u'>') {
                broken += u'\n';
                p = q;
                continue;
            }
        }
        broken += c;
    }
    // Pass 2: "#123;" and "#quot;" character codes.
    static const QHash<QString, char32_t> names{
        {QStringLiteral("quot"), U'"'}, {QStringLiteral("amp"), U'&'}, {QStringLiteral("lt"), U'<'},
        {QStringLiteral("gt"), U'>'},   {QStringLiteral("apos"), U'\''}, {QStringLiteral("nbsp"), U'\u00a0'},
    };
    QString out;
    out.reserve(broken.size());
    for (qsizetype p = 0; p < broken.size(); ++p) {
        const QChar c = broken[p];
        if (c == u'#') {
            qsizetype q = p + 1;
            // Looks at most eight digits ahead, one more than is accepted, so a longer run is
            // recognised as too long and a row of "#" signs cannot cause long rescans. Seven
            // digits always fit in a uint.
            while (q < broken.size() && q - p - 1 < 8 && broken[q] >= u'0' && broken[q] <= u'9')
                ++q;
            const qsizetype digits = q - p - 1;
            if (digits >= 1 && digits <= 7 && q < broken.size() && broken[q] == u';') {
                const uint code = QStringView(broken).mid(p + 1, digits).toUInt();
                // Zero, surrogates and values past the last Unicode code point are not characters;
                // such a code stays in the label as written.
                if (code >= 1 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
                    const char32_t point = code;
                    out += QString::fromUcs4(&point, 1);
                    // Continues after the semicolon, so decoded text is not decoded again:
                    // "#35;quot;" gives "#quot;" and not a quotation mark.
                    p = q;
                    continue;
                }
            }
            q = p + 1;
            while (q < broken.size() && q - p - 1 < 7 && broken[q] >= u'a' && broken[q] <= u'z')
                ++q;
            const qsizetype letters = q - p - 1;
            if (letters >= 2 && letters <= 6 && q < broken.size() && broken[q] == u';') {
                // An unknown name, such as "#foo;", falls through and is copied unchanged.
                if (const auto hit = names.constFind(broken.mid(p + 1, letters)); hit != names.constEnd()) {
                    const char32_t point = hit.value();
                    out += QString::fromUcs4(&point, 1);
                    p = q;
                    continue;
                }
            }
        }
        out += c;
    }
    return out;
}

// One line's reading position, shared by the node, arrow and label readers.
struct Cursor {
    // A reference, not a copy: the line has to outlive the cursor.
    const QString &line;
    qsizetype p = 0;

    bool atEnd() const { return p >= line.size(); }
    void skipBlanks()
    {
        while (p < line.size() && isBlank(line[p]))
            ++p;
    }
    // Returns an empty string and stays in place when no word character stands here; callers take
    // that as "no node id".
    QString word()
    {
        const qsizetype start = p;
        while (p < line.size() && isWordChar(line[p]))
            ++p;
        return line.mid(start, p - start);
    }
};

// Reads from the cursor through one of the closers and returns the decoded text, with the cursor
// after the closer. Nothing means the label is unreadable; the position is then not restored, so
// callers give up on the statement.
std::optional<QString> readLabel(Cursor &at, const QStringList &closers)
{
    const QString &line = at.line;
    if (!at.atEnd() && line[at.p] == u'"') {
        // Quoted text runs to the next quotation mark and may hold brackets and pipes, as in ["a
        // (b) | c"]. A quotation mark inside it has to be written as "#quot;".
        const qsizetype close = line.indexOf(u'"', at.p + 1);
        if (close < 0)
            return std::nullopt;
        QString raw = line.mid(at.p + 1, close - at.p - 1);
        at.p = close + 1;
        // A pair of backticks just inside the quotes is dropped. The size test keeps a single
        // backtick from counting as both ends.
        if (raw.size() >= 2 && raw.startsWith(u'`') && raw.endsWith(u'`'))
            raw = raw.mid(1, raw.size() - 2);
        // The closer must follow the quotation mark directly; even a blank between them makes the
        // label unreadable, unless the closer itself starts with one, as " -->" does.
        for (const QString &closer : closers) {
            if (startsAt(line, at.p, closer)) {
                at.p += closer.size();
                return decodeLabel(raw);
            }
        }
        return std::nullopt;
    }
    // One forward scan to the first place where any closer starts; list order breaks ties.
    for (qsizetype q = at.p; q < line.size(); ++q) {
        for (const QString &closer : closers) {
            if (line[q] != closer[0] || !startsAt(line, q, closer))
                continue;
            // Bare text is trimmed and may not contain brackets, quotation marks or pipes: "[a
            // (b)]" stops at "]" with "a (b)" and is refused for its "(".
            const QString raw = trimBlanks(line.mid(at.p, q - at.p));
            for (const QChar c : raw) {
                if (c == u'"' || c == u'[' || c == u']' || c == u'(' || c == u')' || c == u'{' || c == u'}' ||
                    c == u'|')
                    return std::nullopt;
            }
            at.p = q + closer.size();
            return decodeLabel(raw);
        }
    }
    return std::nullopt;
}

// Reads a bracket form right at the position, if one starts there. False when one starts but its
// label cannot be read.
bool readBrackets(MermaidParse &parse, Cursor &at, int node)
{
    // The first opener that matches settles the shape. If its label fails, shorter openers are not
    // tried; if no opener matches, the node was named without brackets and that is a success.
    for (const NodeShape &shape : nodeShapes()) {
        if (!startsAt(at.line, at.p, shape.open))
            continue;
        at.p += shape.open.size();
        const std::optional<QString> label = readLabel(at, shape.closers);
        if (!label)
            return false;
        // A later bracket form replaces an earlier one: after "A[One] --> B" and "A[Two]" the
        // label is "Two". A later mention without brackets leaves it alone.
        parse.nodes[node].label = *label;
        parse.nodes[node].word = shape.word;
        return true;
    }
    return true;
}

// Has two ways to fail: no result when there is no id, and failed when the id was read but its
// brackets or the node limit were not met. It only sets failed to true, so the caller must start
// it at false.
std::optional<QString> readNodeRef(MermaidParse &parse, Cursor &at, bool &failed)
{
    at.skipBlanks();
    const QString id = at.word();
    if (id.isEmpty())
        return std::nullopt;
    const int node = parse.node(id);
    if (parse.tooMany || !readBrackets(parse, at, node))
        failed = true;
    return id;
}

// none means that the statement ends here, at a semicolon or the end of the line; error means that
// something else stands where an arrow should.
enum class ArrowRead { none, error, arrow };

ArrowRead readArrow(Cursor &at, std::optional<QString> &label)
{
    label.reset();
    at.skipBlanks();
    if (at.atEnd() || at.line[at.p] == u';')
        return ArrowRead::none;
    // In "-->|yes| B" the opening pipe must touch the arrow, and readLabel() takes the text up to
    // the second pipe.
    if (startsAt(at.line, at.p, u"-->")) {
        at.p += 3;
        if (!at.atEnd() && at.line[at.p] == u'|') {
            ++at.p;
            label = readLabel(at, {QStringLiteral("|")});
            if (!label)
                return ArrowRead::error;
        }
        return ArrowRead::arrow;
    }
    if (startsAt(at.line, at.p, u"-- ")) {
        at.p += 3;
        // The closer includes its leading blank, so in "A -- yes --> B" the label is "yes" and a
        // hyphen or "-->" glued to a word does not end it.
        label = readLabel(at, {QStringLiteral(" -->")});
        if (!label)
            return ArrowRead::error;
        // readLabel() does not trim quoted text, so -- " yes " --> is trimmed here.
        label = trimBlanks(*label);
        return ArrowRead::arrow;
    }
    return ArrowRead::error;
}

// Reads a trimmed line of chains separated by semicolons. "A --> B --> C; D" adds the edges A to B
// and B to C and then the lone node D. False means the text is to be refused; nodes and edges
// already added stay in parse, which the caller then discards.
bool readStatement(MermaidParse &parse, const QString &line)
{
    Cursor at{line};
    while (true) {
        if (at.atEnd())
            return true;
        bool failed = false;
        const std::optional<QString> first = readNodeRef(parse, at, failed);
        if (!first || failed)
            return false;
        QString current = *first;
        while (true) {
            std::optional<QString> label;
            const ArrowRead arrow = readArrow(at, label);
            if (arrow == ArrowRead::none)
                break;
            if (arrow == ArrowRead::error)
                return false;
            at.skipBlanks();
            const QString target = at.word();
            if (target.isEmpty())
                return false;
            const int node = parse.node(target);
            if (parse.tooMany || !readBrackets(parse, at, node))
                return false;
            // Packs both indexes into one key, the source in the high half: 2 to 5 gives
            // 0x0000000200000005, and 5 to 2 a different key. For a repeated pair the first edge
            // stays, with its label or lack of one.
            const quint64 pair = (quint64(quint32(parse.indexOf(current))) << 32) | quint32(node);
            if (!parse.pairs.contains(pair)) {
                parse.pairs.insert(pair);
                parse.edges.append(MermaidEdge{current, target,
                                               label && !label->isEmpty() ? label : std::optional<QString>()});
            }
            // The target becomes the source of the next arrow in the chain.
            current = target;
        }
        at.skipBlanks();
        if (at.atEnd())
            continue;
        if (line[at.p] != u';')
            return false;
        // One closing semicolon is fine, since the loop then finds the end. A second one in a row
        // has no node id before it and fails.
        ++at.p;
        at.skipBlanks();
    }
}

// Reads "style A stroke:#3B82C4,fill:#3B82C4" into node A and two properties. No result does not
// mean an error: the caller then tries the line as a statement, which lets "style --> B" use
// "style" as a node id.
std::optional<StyleLine> readStyleLine(const QString &line)
{
    if (!line.startsWith(QLatin1String("style")) || line.size() < 6 || !isBlank(line[5]))
        return std::nullopt;
    Cursor at{line, 5};
    at.skipBlanks();
    const QString node = at.word();
    if (node.isEmpty() || at.atEnd() || !isBlank(line[at.p]))
        return std::nullopt;
    at.skipBlanks();
    QString rest = line.mid(at.p);
    if (rest.isEmpty())
        return std::nullopt;
    if (rest.endsWith(u';'))
        rest.chop(1);
    if (rest.isEmpty() || rest.contains(u';'))
        return std::nullopt;
    StyleLine style{node, {}};
    for (const QString &part : rest.split(u',')) {
        const qsizetype colon = part.indexOf(u':');
        // Parts with no colon or with nothing before it are passed over; the other properties
        // still count.
        if (colon <= 0)
            continue;
        style.properties.insert(trimBlanks(part.left(colon)), trimBlanks(part.mid(colon + 1)));
    }
    return style;
}

// Reads "%% velm A shape=delay id=s1" into node A and its attributes. Ordinary comments and
// malformed ones give nothing, and the caller ignores both, so a bad comment never refuses the
// diagram.
std::optional<StepComment> readStepComment(const QString &line)
{
    if (!line.startsWith(QLatin1String("%%")))
        return std::nullopt;
    Cursor at{line, 2};
    at.skipBlanks();
    if (!startsAt(line, at.p, u"velm"))
        return std::nullopt;
    at.p += 4;
    if (at.atEnd() || !isBlank(line[at.p]))
        return std::nullopt;
    QStringList tokens;
    while (true) {
        at.skipBlanks();
        if (at.atEnd())
            break;
        const qsizetype start = at.p;
        while (!at.atEnd() && !isBlank(line[at.p]))
            ++at.p;
        tokens.append(line.mid(start, at.p - start));
    }
    if (tokens.isEmpty())
        return std::nullopt;
    StepComment comment;
    comment.node = tokens.first();
    for (const QChar c : comment.node)
        if (!isWordChar(c))
            return std::nullopt;
    for (qsizetype i = 1; i < tokens.size(); ++i) {
        const QString &token = tokens[i];
        const qsizetype equals = token.indexOf(u'=');
        // Splits at the first equals sign, so a value may contain more of them. One bad token,
        // such as "shape=" or a key that is not lower-case ASCII letters, discards the whole
        // comment.
        if (equals <= 0 || token.endsWith(u'=') )
            return std::nullopt;
        const QString key = token.left(equals);
        for (const QChar c : key)
            if (c < u'a' || c > u'z')
                return std::nullopt;
        comment.attributes.insert(key, token.mid(equals + 1));
    }
    return comment;
}

// What the second phase learns about the node at the same index. Targets in out are node indexes;
// stepId stays empty until a comment or a link supplies an id.
struct NodeLinks {
    QList<QPair<int, std::optional<QString>>> out;
    int incoming = 0;
    QString shape;
    std::optional<QString> stepId;
};

std::optional<Diagram> readMermaid(const QString &text)
{
    MermaidParse parse;
    std::optional<Direction> direction;
    QHash<QString, QHash<QString, QString>> comments;
    QHash<QString, QHash<QString, QString>> styles;

    for (const QString &raw : mermaidLines(text)) {
        const QString line = trimBlanks(raw);
        if (line.isEmpty())
            continue;
        // Tested before the header, so comments may stand above the "flowchart" line.
        if (line.startsWith(QLatin1String("%%"))) {
            if (const std::optional<StepComment> comment = readStepComment(line))
                comments.insert(comment->node, comment->attributes);
            continue;
        }
        if (!direction) {
            direction = readHeader(line);
            if (!direction)
                return std::nullopt;
            continue;
        }
        if (const std::optional<StyleLine> style = readStyleLine(line)) {
            styles.insert(style->node, style->properties);
            continue;
        }
        if (!readStatement(parse, line) || parse.nodes.size() > kMaxSteps)
            return std::nullopt;
    }
    if (!direction || parse.nodes.isEmpty())
        return std::nullopt;

    const int n = int(parse.nodes.size());
    QList<NodeLinks> links(n);
    for (const MermaidEdge &edge : std::as_const(parse.edges)) {
        const int from = parse.indexOf(edge.from);
        const int to = parse.indexOf(edge.to);
        bool seen = false;
        for (const auto &link : std::as_const(links[from].out))
            seen = seen || link.first == to;
        if (seen)
            continue;
        // An arrow label over 80 units, or one holding a line feed as "<br>" decodes to, refuses
        // the text. It is not shortened as normalized() would do.
        if (edge.label && !isValidWayLabel(*edge.label))
            return std::nullopt;
        links[from].out.append({to, edge.label});
        if (links[from].out.size() > kMaxLinks)
            return std::nullopt;
        ++links[to].incoming;
    }

    // Ids given in comments are collected for all nodes before stepIdFor() runs, so a generated id
    // cannot clash with one that belongs to a later node.
    QSet<QString> used;
    for (int i = 0; i < n; ++i) {
        const MermaidNode &node = parse.nodes[i];
        NodeLinks &info = links[i];
        const auto comment = comments.constFind(node.id);
        // A shape named in a comment wins over the brackets, which cannot express gates, for
        // example. A malformed name falls back to "process".
        if (comment != comments.constEnd() && comment->contains(QStringLiteral("shape"))) {
            const QString shape = comment->value(QStringLiteral("shape"));
            info.shape = isValidShapeToken(shape) ? shape : QStringLiteral("process");
        } else if (node.word == QLatin1String("rhombus")) {
            info.shape = QStringLiteral("decision");
        } else if (node.word == QLatin1String("subroutine")) {
            info.shape = QStringLiteral("subprocess");
        } else if (node.word == QLatin1String("cylinder")) {
            info.shape = QStringLiteral("database");
        } else if (node.word == QLatin1String("slant")) {
            info.shape = QStringLiteral("inputOutput");
        } else if (node.word == QLatin1String("stadium") || node.word == QLatin1String("circle")) {
            // Round forms take their meaning from position. In "A([Go]) --> B --> C([Done])" A has
            // no incoming link and is the start, C has no outgoing one and is the end. A node with
            // no links at all is a start.
            info.shape = info.incoming == 0      ? QStringLiteral("start")
                         : info.out.isEmpty()    ? QStringLiteral("end")
                                                 : QStringLiteral("process");
        } else {
            info.shape = QStringLiteral("process");
        }
        if (comment != comments.constEnd()) {
            const QString id = comment->value(QStringLiteral("id"));
            if (comment->contains(QStringLiteral("id")) && isValidStepId(id)) {
                info.stepId = id;
                used.insert(id);
            }
        }
    }

    // Gives a node an id the first time a link points at it, so steps that no explicit link
    // targets stay without one. It tries the Mermaid id, then the numbered form, then suffixes:
    // the third node tries "s3", then "s3_2", "s3_3" and so on until one is free.
    const auto stepIdFor = [&](int index) {
        NodeLinks &info = links[index];
        if (info.stepId)
            return *info.stepId;
        QString chosen;
        const QString numbered = QStringLiteral("s%1").arg(index + 1);
        for (const QString &candidate : {parse.nodes[index].id, numbered}) {
            if (isValidStepId(candidate) && !used.contains(candidate)) {
                chosen = candidate;
                break;
            }
        }
        for (int k = 2; chosen.isEmpty(); ++k) {
            const QString candidate = numbered + QStringLiteral("_%1").arg(k);
            if (!used.contains(candidate))
                chosen = candidate;
        }
        used.insert(chosen);
        info.stepId = chosen;
        return chosen;
    };

    Diagram diagram;
    diagram.direction = *direction;
    // No value means the step simply flows on to the next one; an empty list means it stops. For
    // "A --> B" and "A --> C", A gets links to B and C, B gets an empty list so that it does not
    // run into C, and C, being last, gets no value.
    QList<std::optional<QList<Link>>> ways(n);
    for (int i = 0; i < n; ++i) {
        const NodeLinks &info = links[i];
        // An end has no ways out, so arrows leaving a node that a comment marks as an end are
        // dropped.
        if (info.shape == QLatin1String("end"))
            continue;
        if (info.out.isEmpty()) {
            if (i != n - 1)
                ways[i] = QList<Link>{};
            continue;
        }
        // A single unlabelled arrow to the next node is the implicit flow already. A label has no
        // place there, so a labelled one is kept as an explicit link.
        if (info.out.size() == 1 && info.out[0].first == i + 1 && !info.out[0].second)
            continue;
        QList<Link> list;
        for (const auto &[target, label] : info.out)
            list.append(Link{stepIdFor(target), label});
        ways[i] = list;
    }

    // Needs its own loop after the links: an arrow back to an earlier node gives that node its id
    // late, and building steps in the loop above would miss it.
    for (int i = 0; i < n; ++i) {
        const MermaidNode &node = parse.nodes[i];
        const NodeLinks &info = links[i];
        Step step;
        step.text = node.label.value_or(node.id);
        const QString symbol = gateSymbol(info.shape);
        // A gate whose label is just its own symbol, such as "+" for "parallelGate", has no text
        // of its own.
        if (!symbol.isEmpty() && step.text == symbol)
            step.text.clear();
        step.shape = info.shape;
        step.id = info.stepId;
        step.links = ways[i];
        if (const auto comment = comments.constFind(node.id); comment != comments.constEnd()) {
            const QString note = comment->value(QStringLiteral("note"));
            if (comment->contains(QStringLiteral("note")) && velm::ids::parseNoteLink(note))
                step.note = note;
        }
        if (const auto style = styles.constFind(node.id); style != styles.constEnd()) {
            // The colour is recognised by its stroke alone, in either letter case; a missing or
            // unknown stroke leaves the step's default colour.
            const QString stroke = style->value(QStringLiteral("stroke")).toUpper();
            for (const QString &name : colorNames()) {
                if (strokeColor(name).toUpper() != stroke)
                    continue;
                step.filled = style->value(QStringLiteral("fill")).toUpper() == stroke;
                // Unfilled gray is stored as no colour, since strokeColor() gives gray for an
                // empty name too. Filled gray keeps its name.
                step.color = name == QLatin1String("gray") && !step.filled ? QString() : name;
                break;
            }
        }
        diagram.steps.append(step);
    }
    return diagram;
}

} // namespace

std::optional<Diagram> fromMermaid(const QString &text)
{
    return readMermaid(text);
}

} // namespace velm::process
