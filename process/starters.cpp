/*
 * Builds new diagrams from three sources: a fixed default, pasted or selected text, and built-in
 * templates. For text, each line is split at arrows, each part is stripped of its bullet and then
 * its number, and what remains becomes a plain step. Templates are written as tables of rows that
 * build turns into steps, with way supplying the links between them by id.
 */
#include "process/starters.h"

#include "document/output.h"

#include <QStringList>

namespace velm::process {

namespace {

// Leaves id and links absent, so the steps of a list simply flow on in order.
Step plainStep(const QString &text)
{
    Step step;
    step.text = text;
    return step;
}

struct TemplateStep {
    const char *text;
    const char *shape;
    const char *color;
    const char *id;
    // Target ids with their labels; empty for a step that goes on to the next one.
    QList<Link> links;
    bool filled = false;
};

Diagram build(std::initializer_list<TemplateStep> rows)
{
    Diagram diagram;
    for (const TemplateStep &row : rows) {
        Step step;
        step.text = QString::fromUtf8(row.text);
        step.shape = QString::fromLatin1(row.shape);
        step.color = QString::fromLatin1(row.color);
        step.id = QString::fromLatin1(row.id);
        step.filled = row.filled;
        // An empty list in the table must leave links absent: a present but empty list would mean
        // that the step has no way on.
        if (!row.links.isEmpty())
            step.links = row.links;
        diagram.steps.append(step);
    }
    return diagram;
}

Link way(const char *to, const char *label = nullptr)
{
    return label ? Link{QString::fromLatin1(to), QString::fromLatin1(label)} : Link{QString::fromLatin1(to), {}};
}

// The bullet marks a list item may start with. A mark standing alone (trimmed to "-") is
// nothing but a bullet too, so it leaves no step behind.
QString withoutBullets(QString text)
{
    static const QStringList bullets{QStringLiteral("- "), QStringLiteral("* "), QStringLiteral("\u2022 "),
                                     QStringLiteral("+ ")};
    for (const QString &bullet : bullets) {
        // Expects trimmed text. Each mark is tried once in the order above, so "- * Pack" loses
        // both marks while "* - Pack" keeps the "-". For a lone "-", mid() starts past the end and
        // gives an empty string.
        if (text.startsWith(bullet) || text == bullet.trimmed())
            text = text.mid(bullet.size()).trimmed();
    }
    return text;
}

// "12. Pack" and "3) Ship" lose their numbers; "1.5 kg" and "1.Pack" keep them.
QString withoutNumber(const QString &text)
{
    qsizetype mark = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'.' || text[i] == u')') {
            mark = i;
            break;
        }
    }
    // The first "." or ")" must have something before it and white space after it. In "1.5 kg" the
    // mark is at 1 and a "5" follows, so the text stays whole; "12." has nothing after the mark
    // and stays too.
    if (mark <= 0 || mark + 1 >= text.size() || !text[mark + 1].isSpace())
        return text;
    // Everything before the mark must be numeric, so "Mr. Smith" is left alone.
    for (qsizetype i = 0; i < mark; ++i) {
        if (!text[i].isNumber())
            return text;
    }
    return text.mid(mark + 1).trimmed();
}

// Empty pieces are kept, for instance between two arrows in a row; fromListText drops them.
// Splitting at "->" happens before bullets are looked for, so the "-" of an arrow is not taken for
// one.
QStringList listParts(const QString &line)
{
    QStringList parts;
    QString piece;
    auto splitPiece = [&parts](const QString &p) { parts.append(p.split(QStringLiteral("->"))); };
    for (const QChar c : line) {
        if (c == u'\u2192' || c == u'\u27F6' || c == u'\u2794') {
            splitPiece(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    splitPiece(piece);
    return parts;
}

} // namespace

Diagram defaultDiagram()
{
    Step step;
    step.color = QStringLiteral("blue");
    return Diagram{{step, step, step}, Direction::right};
}

Diagram fromListText(const QString &text)
{
    constexpr qsizetype kMostSteps = 100;
    Diagram diagram;
    for (const QString &line : velm::doc::splitLines(text)) {
        for (const QString &part : listParts(line)) {
            // Bullets go before numbers: "- 3) Ship" becomes "Ship", but "3) - Ship" becomes "-
            // Ship".
            const QString item = withoutNumber(withoutBullets(part.trimmed()));
            if (item.isEmpty())
                continue;
            diagram.steps.append(plainStep(item));
            if (diagram.steps.size() == kMostSteps)
                return diagram;
        }
    }
    return diagram;
}

Diagram starterDiagram(int index)
{
    switch (index) {
    case 0:
        return build({
            {"Request", "start", "green", "request", {}},
            {"Draft", "process", "blue", "draft", {}},
            {"Review", "process", "blue", "review", {}},
            {"Approved?", "decision", "yellow", "approved", {way("publish", "Yes"), way("draft", "No")}},
            {"Publish", "end", "green", "publish", {}, true},
        });
    case 1:
        // "Do this" needs its explicit way to "done", because without one it would flow on into
        // "Do that", the other answer. "Do that" stands right before "Done" and needs none.
        return build({
            {"Start", "start", "green", "start", {}},
            {"Question?", "decision", "yellow", "question", {way("this", "Yes"), way("that", "No")}},
            {"Do this", "process", "blue", "this", {way("done")}},
            {"Do that", "process", "blue", "that", {}},
            {"Done", "end", "green", "done", {}, true},
        });
    case 2:
        // "Design" links past "Build" to the joining gate for the same reason, so that the two run
        // side by side.
        return build({
            {"Kick-off", "start", "green", "kickoff", {}},
            {"", "parallelGate", "purple", "split", {way("design"), way("build")}},
            {"Design", "process", "blue", "design", {way("join")}},
            {"Build", "process", "blue", "build", {}},
            {"", "parallelGate", "purple", "join", {}},
            {"Launch", "end", "green", "launch", {}, true},
        });
    default:
        return defaultDiagram();
    }
}

QString templateTitle(int index)
{
    switch (index) {
    case 0:
        return QStringLiteral("Approval loop");
    case 1:
        return QStringLiteral("Decision");
    case 2:
        return QStringLiteral("Parallel work");
    default:
        return {};
    }
}

// These must match the cases in starterDiagram and templateTitle: an index missing there would
// give the default steps and an empty title.
const QList<int> &templateIndexes()
{
    static const QList<int> indexes{0, 1, 2};
    return indexes;
}

} // namespace velm::process
