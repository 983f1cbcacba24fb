/*
 * Compares blocks, reads their plain text, and turns inline runs into document nodes. inlineText
 * gathers the text of neighbouring runs in a pending string and writes it out as a node when the
 * marks change or a line break comes. Each run's marks first go through cleanMarks, so runs are
 * compared by their cleaned marks and not by what the importer or editor gave. isFigureAt decides
 * whether an image and the block after it belong together.
 */
#include "document/blocks.h"

#include "document/json.h"
#include "document/marks.h"
#include "document/output.h"
#include "document/schema.h"
#include "document/text.h"

#include <algorithm>

namespace velm::blocks {

namespace {

QList<velm::doc::Mark> cleanMarks(const QList<velm::doc::Mark> &given)
{
    // Most text carries no mark; sorting even an empty list would allocate one.
    if (given.isEmpty())
        return {};
    // Each mark as the document reader keeps it (its value normalised); one the reader refuses
    // (an unknown name, a value out of range, a link target not allowed) is dropped.
    QList<velm::doc::Mark> marks;
    // The error text is not used; a refused mark is dropped and the text itself stays.
    for (const velm::doc::Mark &mark : given) {
        QString error;
        if (auto readable = velm::doc::readMark(mark.type, mark.attrs, error))
            marks.append(std::move(*readable));
    }
    const auto isCode = [](const velm::doc::Mark &m) { return m.type == QLatin1String("code"); };
    // Code shuts out every other mark: bold, code and link together leave one code mark without
    // attributes.
    if (std::any_of(marks.cbegin(), marks.cend(), isCode))
        return {velm::doc::Mark{QStringLiteral("code"), {}}};
    const bool superscript = std::any_of(marks.cbegin(), marks.cend(), [](const velm::doc::Mark &m) {
        return m.type == QLatin1String("superscript");
    });
    QList<velm::doc::Mark> kept;
    QStringList seen;
    for (const velm::doc::Mark &mark : marks) {
        if (seen.contains(mark.type))
            continue;
        // Superscript wins over subscript in whichever order they came; otherwise the first mark
        // of a type is the one kept.
        if (superscript && mark.type == QLatin1String("subscript"))
            continue;
        seen.append(mark.type);
        kept.append(mark);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const velm::doc::Mark &a, const velm::doc::Mark &b) {
        return velm::doc::markRank(a.type) < velm::doc::markRank(b.type);
    });
    return kept;
}

velm::doc::Node hardBreakNode()
{
    velm::doc::Node node;
    node.type = QStringLiteral("hardBreak");
    return node;
}

} // namespace

bool isListKind(LevelKind kind)
{
    return kind == LevelKind::bullet || kind == LevelKind::ordered || kind == LevelKind::task;
}

bool operator==(const Level &a, const Level &b)
{
    // type is a JSON value, so it is compared through the JSON helper instead of its own operator.
    return a.kind == b.kind && a.id == b.id && a.start == b.start && velm::json::equal(a.type, b.type) &&
           a.tone == b.tone && a.open == b.open;
}

bool operator==(const Block &a, const Block &b)
{
    return a.kind == b.kind && a.level == b.level && a.anchorId == b.anchorId && a.collapsed == b.collapsed &&
           a.textAlign == b.textAlign && velm::json::equal(a.language, b.language) && a.runs == b.runs &&
           a.levels == b.levels && a.continuation == b.continuation && a.checked == b.checked &&
           a.node == b.node;
}

QString Block::objectType() const
{
    const QJsonValue type = node.value(QLatin1String("type"));
    return type.isString() ? type.toString() : QString();
}

QString Block::plainText() const
{
    if (kind == BlockKind::node) {
        const QString type = objectType();
        const QJsonObject attrs = node.value(QLatin1String("attrs")).toObject();
        if (type == QLatin1String("image"))
            return attrs.value(QLatin1String("alt")).toString();
        if (type == QLatin1String("attachment"))
            return attrs.value(QLatin1String("filename")).toString();
        return {};
    }
    QString out;
    for (const Run &run : runs)
        out += run.hardBreak ? QStringLiteral("\n") : run.text;
    return out;
}

bool isFigureAt(const BlockList &blocks, qsizetype i)
{
    // The size is cast to a signed type so that it compares correctly with i. The last block gives
    // false, as nothing follows it.
    if (i < 0 || i + 1 >= qsizetype(blocks.size()))
        return false;
    const Block &image = blocks[size_t(i)];
    const Block &caption = blocks[size_t(i + 1)];
    if (image.kind != BlockKind::node || image.objectType() != QLatin1String("image"))
        return false;
    if (caption.kind != BlockKind::caption)
        return false;
    // A caption that starts a list item of its own is in a different item from the image before
    // it, even when the list ids match.
    if (!caption.continuation && !caption.levels.isEmpty() && isListKind(caption.levels.constLast().kind))
        return false;
    if (image.levels.size() != caption.levels.size())
        return false;
    // Only ids are compared, at each depth; a different start or tone does not part the two.
    for (qsizetype d = 0; d < image.levels.size(); ++d) {
        if (image.levels.at(d).id != caption.levels.at(d).id)
            return false;
    }
    return true;
}

std::vector<velm::doc::Node> inlineText(const QList<Run> &runs)
{
    std::vector<velm::doc::Node> out;
    // Runs most often become one node each.
    out.reserve(std::size_t(runs.size()));
    QString pending;
    QList<velm::doc::Mark> current;
    // Stamps the pending text with the current marks. With nothing pending it adds no node, so
    // breaks in a row leave no empty text nodes between them.
    const auto flush = [&] {
        if (pending.isEmpty())
            return;
        velm::doc::Node text;
        text.type = QStringLiteral("text");
        text.marks = current;
        // Repaired here rather than per run, so that a pair split over two runs stays one character.
        text.text = velm::text::replaceLoneSurrogates(pending);
        out.push_back(std::move(text));
        pending.clear();
    };
    for (const Run &run : runs) {
        if (run.hardBreak) {
            flush();
            out.push_back(hardBreakNode());
            continue;
        }
        // Skipped before its marks are looked at, so an empty run between two bold runs does not
        // split them.
        if (run.text.isEmpty())
            continue;
        QList<velm::doc::Mark> cleaned = cleanMarks(run.marks);
        // The flush has to come before current is replaced, or the earlier text would get the new
        // run's marks.
        if (!velm::doc::sameMarks(cleaned, current))
            flush();
        current = std::move(cleaned);
        // Most runs hold no line break, and need no list of lines.
        if (std::none_of(run.text.cbegin(), run.text.cend(), velm::doc::isLineBreak)) {
            pending += run.text;
            continue;
        }
        const QStringList lines = velm::doc::splitLines(run.text);
        // Breaks go between lines, so two lines give text, break, text. The last line stays
        // pending and can still merge with the next run.
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0) {
                flush();
                out.push_back(hardBreakNode());
            }
            pending += lines.at(i);
        }
    }
    flush();
    return out;
}

} // namespace velm::blocks
