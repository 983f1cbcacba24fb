// The three-way merge of notes and documents: the block-level cases, the note fields, the
// matcher's table limit, properties over seeded random documents, and git merge-file as the
// reference for edits in separate places.

#include "sync/engine/mergeparts.h"
#include "tests/fuzz/mergecheck.h"
#include "tests/sync/engine/gitmerge.h"
#include "tests/testmain.h"

#include "document/json.h"
#include "document/parse.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

namespace tst_merge {

using namespace velm::merge;
using velm::testing::GitMerge;
using velm::testing::gitMerge;

namespace {

QJsonObject textNode(const QString &text)
{
    return QJsonObject{{"type", "text"}, {"text", text}};
}

QJsonObject para(const QString &text)
{
    QJsonObject node{{"type", "paragraph"}};
    if (!text.isEmpty())
        node.insert("content", QJsonArray{textNode(text)});
    return node;
}

QJsonObject heading(const QString &anchor, const QString &text, int level = 1, bool collapsed = false)
{
    return QJsonObject{{"type", "heading"},
                       {"attrs", QJsonObject{{"anchorId", anchor}, {"level", level}, {"collapsed", collapsed}}},
                       {"content", QJsonArray{textNode(text)}}};
}

QJsonObject table(const QString &cell)
{
    const QJsonObject tableCell{{"type", "tableCell"}, {"content", QJsonArray{para(cell)}}};
    return QJsonObject{{"type", "table"},
                       {"content", QJsonArray{QJsonObject{{"type", "tableRow"}, {"content", QJsonArray{tableCell}}}}}};
}

QJsonObject task(const QString &taskId, const QString &blockId)
{
    return QJsonObject{{"type", "task"}, {"attrs", QJsonObject{{"taskId", taskId}, {"blockId", blockId}}}};
}

// A document in the form the editor stores, with every default attribute the reader supplies.
QJsonObject doc(const QJsonArray &blocks)
{
    const velm::doc::ParseResult parsed = velm::doc::parse(QJsonObject{{"type", "doc"}, {"content", blocks}});
    if (!parsed.document)
        qFatal("test document refused: %s", qPrintable(parsed.error));
    return parsed.document->toJson();
}

QJsonObject paragraphs(const QStringList &texts)
{
    QJsonArray blocks;
    for (const QString &text : texts)
        blocks.append(para(text));
    return doc(blocks);
}

QStringList paragraphTexts(const QJsonValue &document)
{
    QStringList out;
    for (const QJsonValue &block : arrayItems(member(document, "content"))) {
        QString text;
        for (const QJsonValue &inline_ : arrayItems(member(block, "content")))
            text += member(inline_, "text").toString();
        out.append(text);
    }
    return out;
}

// A bullet list or a checklist of one-paragraph items.
QJsonObject list(const QString &type, const QStringList &texts)
{
    const QString item = type == QLatin1String("taskList") ? QStringLiteral("taskItem") : QStringLiteral("listItem");
    QJsonArray items;
    for (const QString &text : texts)
        items.append(QJsonObject{{"type", item}, {"content", QJsonArray{para(text)}}});
    return QJsonObject{{"type", type}, {"content", items}};
}

// A table of one-paragraph cells, row by row; a cell's words may come as inline nodes.
QJsonObject grid(const QList<QJsonArray> &rows)
{
    QJsonArray out;
    for (const QJsonArray &cells : rows) {
        QJsonArray row;
        for (const QJsonValue &cell : cells) {
            QJsonObject paragraph{{"type", "paragraph"}};
            const QJsonArray content = cell.isString() ? QJsonArray{textNode(cell.toString())} : cell.toArray();
            if (!(cell.isString() && cell.toString().isEmpty()))
                paragraph.insert("content", content);
            row.append(QJsonObject{{"type", "tableCell"}, {"content", QJsonArray{paragraph}}});
        }
        out.append(QJsonObject{{"type", "tableRow"}, {"content", row}});
    }
    return QJsonObject{{"type", "table"}, {"content", out}};
}

QJsonObject marked(const QString &text, const QString &mark)
{
    return QJsonObject{{"type", "text"}, {"text", text}, {"marks", QJsonArray{QJsonObject{{"type", mark}}}}};
}

// The heading of the document's first block, with one attribute changed.
QJsonObject withHeadingAttr(QJsonObject document, int block, const QString &key, const QJsonValue &value)
{
    QJsonArray content = document.value("content").toArray();
    QJsonObject node = content.at(block).toObject();
    QJsonObject attrs = node.value("attrs").toObject();
    if (value.isUndefined())
        attrs.remove(key);
    else
        attrs.insert(key, value);
    node.insert("attrs", attrs);
    content.replace(block, node);
    document.insert("content", content);
    return document;
}

const QString anchor = QStringLiteral("h-1");
const QString blockA = QStringLiteral("0190c4a2-7f3e-7a1b-8c2d-1e2f3a4b5c6d");

QJsonObject notePayload(const QJsonObject &document)
{
    return QJsonObject{{"id", "n1"},
                       {"title", "Plan"},
                       {"createdAt", "2026-01-01T00:00:00.000Z"},
                       {"updatedAt", "2026-01-02T00:00:00.000Z"},
                       {"notebookId", "nb"},
                       {"tagIds", QJsonArray{"a", "b"}},
                       {"document", document}};
}

QJsonObject with(QJsonObject object, const QJsonObject &changes)
{
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isNull())
            object.remove(it.key());
        else
            object.insert(it.key(), it.value());
    }
    return object;
}

// Seeded random documents: paragraphs over a small alphabet (so texts repeat), some bold, headings
// with their own anchors, and bullet lists.
class DocumentMaker {
public:
    explicit DocumentMaker(quint32 seed) : m_random(seed) {}

    QString text()
    {
        QString out;
        const int length = m_random.bounded(0, 8);
        for (int i = 0; i < length; ++i)
            out += QChar(u'a' + m_random.bounded(0, 4));
        return out;
    }

    QJsonObject block()
    {
        const int kind = m_random.bounded(0, 10);
        if (kind < 6) {
            QJsonObject p = para(text());
            if (kind == 5 && p.contains("content"))
                p.insert("content", QJsonArray{QJsonObject{{"type", "text"},
                                                           {"text", text() + "x"},
                                                           {"marks", QJsonArray{QJsonObject{{"type", "bold"}}}}}});
            return p;
        }
        if (kind < 8) {
            const QString words = text() + "h";
            return heading(QStringLiteral("h%1").arg(m_next++), words, m_random.bounded(1, 4));
        }
        QJsonArray items;
        for (int i = m_random.bounded(1, 3); i > 0; --i)
            items.append(QJsonObject{{"type", "listItem"}, {"content", QJsonArray{para(text())}}});
        return QJsonObject{{"type", "bulletList"}, {"content", items}};
    }

    QJsonObject document()
    {
        QJsonArray blocks;
        for (int i = m_random.bounded(1, 12); i > 0; --i)
            blocks.append(block());
        return doc(blocks);
    }

    // Some blocks deleted, edited, replaced or added.
    QJsonObject edited(const QJsonObject &document)
    {
        QJsonArray blocks;
        for (const QJsonValue &b : document.value("content").toArray()) {
            const int what = m_random.bounded(0, 10);
            if (what == 0)
                continue;
            if (what == 1) {
                blocks.append(block());
            } else if (what == 2 && b.toObject().value("type") == QLatin1String("paragraph")) {
                blocks.append(para(text() + "e"));
            } else {
                blocks.append(b);
            }
            if (what == 3)
                blocks.append(block());
        }
        if (m_random.bounded(0, 3) == 0 || blocks.isEmpty())
            blocks.insert(0, block());
        return doc(blocks);
    }

private:
    QRandomGenerator m_random;
    int m_next = 0;
};

// A word of a text block with its marks (undefined: none).
struct Word {
    QString text;
    QJsonValue marks = QJsonValue(QJsonValue::Undefined);
};

// A text block's words with their marks, from its text nodes.
QList<Word> wordsOf(const QJsonValue &block)
{
    QList<Word> out;
    for (const QJsonValue &node : arrayItems(member(block, "content")))
        for (const QString &text : member(node, "text").toString().split(u' ', Qt::SkipEmptyParts))
            out.append(Word{text, member(node, "marks")});
    return out;
}

// Inline nodes for words: the space between two words of the same marks carries them too.
QJsonArray inlinesOf(const QList<Word> &words)
{
    QJsonArray out;
    QString run;
    QJsonValue runMarks = QJsonValue(QJsonValue::Undefined);
    const auto add = [&](const QString &text, const QJsonValue &marks) {
        if (!run.isEmpty() && !jsonEqual(runMarks, marks)) {
            QJsonObject node = textNode(run);
            if (!runMarks.isUndefined())
                node.insert("marks", runMarks);
            out.append(node);
            run.clear();
        }
        runMarks = marks;
        run += text;
    };
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (i > 0)
            add(QStringLiteral(" "), jsonEqual(words[i - 1].marks, words[i].marks) ? words[i].marks
                                                                                   : QJsonValue(QJsonValue::Undefined));
        add(words[i].text, words[i].marks);
    }
    add(QString(), QJsonValue(QJsonValue::Null)); // flushes the last run
    return out;
}

QJsonObject withWords(QJsonObject block, const QList<Word> &words)
{
    const QJsonArray content = inlinesOf(words);
    if (content.isEmpty())
        block.remove("content");
    else
        block.insert("content", content);
    return block;
}

// Seeded random notes for the word-keeping properties, of the kinds a note holds: paragraphs
// with bold, italic and linked words, headings, bullet lists, checklists, tables, pictures and
// task rows, edited as a user does (words typed, taken out or typed over, marks set and cleared,
// items and rows added and removed, boxes checked, blocks moved, paragraphs split and joined).
// Words are mostly unique ("b17", and "l4"/"r9" for words a side typed) beside a few common ones
// that repeat, so that a word's count says where it came from.
class WordNotes {
public:
    explicit WordNotes(quint32 seed) : m_random(seed) {}

    int pick(int count) { return int(m_random.bounded(count)); }

    static const QStringList &commonWords()
    {
        static const QStringList common{"the", "and", "note", "plan", "a"};
        return common;
    }
    static bool isCommon(const QString &word) { return commonWords().contains(word); }

    QString word(const QString &prefix)
    {
        const QStringList &common = commonWords();
        if (prefix == QLatin1String("b") && pick(4) == 0)
            return common.at(pick(int(common.size())));
        return prefix + QString::number(++m_words);
    }

    QJsonValue someMarks()
    {
        switch (pick(4)) {
        case 0:
            return QJsonArray{QJsonObject{{"type", "bold"}}};
        case 1:
            return QJsonArray{QJsonObject{{"type", "italic"}}};
        case 2:
            return QJsonArray{QJsonObject{{"type", "link"},
                                          {"attrs", QJsonObject{{"href", QStringLiteral("https://example.com/%1").arg(++m_links)}}}}};
        default:
            return QJsonValue(QJsonValue::Undefined);
        }
    }

    QList<Word> words(const QString &prefix, int count)
    {
        QList<Word> out;
        const bool marks = pick(3) == 0;
        for (int i = 0; i < count; ++i)
            out.append(Word{word(prefix), marks && pick(3) == 0 ? someMarks() : QJsonValue(QJsonValue::Undefined)});
        return out;
    }

    QJsonObject paragraphOf(const QList<Word> &words) { return withWords(QJsonObject{{"type", "paragraph"}}, words); }

    QString uuid(int kind) { return QStringLiteral("0190c4a2-7f3e-7a1b-8c2d-%1%2").arg(kind).arg(++m_ids, 11, 10, QLatin1Char('0')); }

    QJsonObject item(const QString &type, const QString &prefix)
    {
        QJsonObject out{{"type", type}, {"content", QJsonArray{paragraphOf(words(prefix, 4 + pick(4)))}}};
        if (type == QLatin1String("taskItem"))
            out.insert("attrs", QJsonObject{{"checked", pick(2) == 0}});
        return out;
    }

    QJsonObject row(const QString &prefix, int cells)
    {
        QJsonArray out;
        for (int k = 0; k < cells; ++k)
            out.append(QJsonObject{{"type", "tableCell"}, {"content", QJsonArray{paragraphOf(words(prefix, 1 + pick(3)))}}});
        return QJsonObject{{"type", "tableRow"}, {"content", out}};
    }

    QJsonObject block(const QString &prefix)
    {
        switch (pick(12)) {
        case 0:
        case 1: {
            const QJsonObject shell{{"type", "heading"},
                                    {"attrs", QJsonObject{{"anchorId", QStringLiteral("h%1").arg(++m_anchors)},
                                                          {"level", 1 + pick(3)}}}};
            return withWords(shell, words(prefix, 1 + pick(5)));
        }
        case 2:
        case 3: {
            const QString type = pick(2) == 0 ? QStringLiteral("bulletList") : QStringLiteral("taskList");
            QJsonArray items;
            for (int n = 1 + pick(3); n > 0; --n)
                items.append(item(type == QLatin1String("taskList") ? "taskItem" : "listItem", prefix));
            return QJsonObject{{"type", type}, {"content", items}};
        }
        case 4: {
            QJsonArray rows;
            for (int n = 1 + pick(3); n > 0; --n)
                rows.append(row(prefix, 2));
            return QJsonObject{{"type", "table"}, {"content", rows}};
        }
        case 5:
            return QJsonObject{{"type", "image"}, {"attrs", QJsonObject{{"resourceId", QStringLiteral("res-%1").arg(++m_ids)}}}};
        case 6:
            return QJsonObject{{"type", "task"}, {"attrs", QJsonObject{{"taskId", uuid(1)}, {"blockId", uuid(2)}}}};
        default:
            return paragraphOf(words(prefix, 5 + pick(6)));
        }
    }

    QJsonObject document()
    {
        QJsonArray blocks;
        for (int n = 1 + pick(9); n > 0; --n)
            blocks.append(block(QStringLiteral("b")));
        return doc(blocks);
    }

    // One or two edits in a text block: a word typed, removed or typed over, or a word's marks
    // set or cleared.
    QJsonObject editedText(const QJsonObject &node, const QString &prefix)
    {
        QList<Word> list = wordsOf(node);
        for (int n = 1 + pick(2); n > 0; --n) {
            const int at = list.isEmpty() ? 0 : pick(int(list.size()));
            switch (list.isEmpty() ? 0 : pick(4)) {
            case 0:
                list.insert(pick(int(list.size()) + 1), Word{word(prefix)});
                break;
            case 1:
                if (list.size() > 1 && m_removed)
                    m_removed->insert(list.takeAt(at).text);
                break;
            case 2:
                if (m_removed)
                    m_removed->insert(list.at(at).text);
                list[at] = Word{word(prefix)};
                break;
            default: {
                Word &w = list[at];
                const QJsonValue marks = w.marks.isUndefined() ? someMarks() : QJsonValue(QJsonValue::Undefined);
                if (!jsonEqual(marks, w.marks))
                    m_marked.insert(w.text, marks);
                w.marks = marks;
            }
            }
        }
        return withWords(node, list);
    }

    // A list with one item's words edited, an item added or removed, or a task checked.
    QJsonObject editedList(const QJsonObject &node, const QString &prefix)
    {
        QJsonArray items = node.value("content").toArray();
        const int at = pick(int(items.size()));
        QJsonObject one = items.at(at).toObject();
        switch (pick(4)) {
        case 0: {
            // The place is drawn before the item, whatever order a compiler gives arguments.
            const int place = pick(int(items.size()) + 1);
            items.insert(place, item(one.value("type").toString(), prefix));
            break;
        }
        case 1:
            if (items.size() > 1) {
                items.removeAt(at);
                break;
            }
            [[fallthrough]];
        case 2:
            one.insert("content", QJsonArray{editedText(one.value("content").toArray().at(0).toObject(), prefix)});
            items.replace(at, one);
            break;
        default:
            if (one.value("type") == QLatin1String("taskItem")) {
                one.insert("attrs", QJsonObject{{"checked", !one.value("attrs").toObject().value("checked").toBool()}});
                items.replace(at, one);
            }
        }
        QJsonObject out = node;
        out.insert("content", items);
        return out;
    }

    // A table with one cell's words edited, or a row added or removed.
    QJsonObject editedTable(const QJsonObject &node, const QString &prefix)
    {
        QJsonArray rows = node.value("content").toArray();
        const int at = pick(int(rows.size()));
        switch (pick(4)) {
        case 0: {
            const int place = pick(int(rows.size()) + 1);
            rows.insert(place, row(prefix, 2));
            break;
        }
        case 1:
            if (rows.size() > 1) {
                rows.removeAt(at);
                break;
            }
            [[fallthrough]];
        default: {
            QJsonObject one = rows.at(at).toObject();
            QJsonArray cells = one.value("content").toArray();
            const int c = pick(int(cells.size()));
            QJsonObject cell = cells.at(c).toObject();
            cell.insert("content", QJsonArray{editedText(cell.value("content").toArray().at(0).toObject(), prefix)});
            cells.replace(c, cell);
            one.insert("content", cells);
            rows.replace(at, one);
        }
        }
        QJsonObject out = node;
        out.insert("content", rows);
        return out;
    }

    static bool isPlainParagraph(const QJsonValue &node) { return member(node, "type") == QLatin1String("paragraph"); }

    // One side's edits, remembering which words it deleted or typed over inside blocks it kept
    // and which words' marks it changed.
    QJsonObject edited(const QJsonObject &document, const QString &prefix, QSet<QString> &removed)
    {
        m_removed = &removed;
        m_marked.clear();
        moved = false;
        QJsonArray blocks;
        QJsonArray movedBlocks;
        const QJsonArray content = document.value("content").toArray();
        for (qsizetype i = 0; i < content.size(); ++i) {
            const QJsonObject node = content.at(i).toObject();
            const QString type = node.value("type").toString();
            switch (pick(14)) {
            case 0: // deleted
                break;
            case 1: // a new block before it
                blocks.append(block(prefix));
                blocks.append(node);
                break;
            case 2: // moved, as it is
                movedBlocks.append(node);
                moved = true;
                break;
            case 3:
            case 4:
            case 5:
                if (type == QLatin1String("bulletList") || type == QLatin1String("taskList"))
                    blocks.append(editedList(node, prefix));
                else if (type == QLatin1String("table"))
                    blocks.append(editedTable(node, prefix));
                else if (type == QLatin1String("paragraph") || type == QLatin1String("heading"))
                    blocks.append(editedText(node, prefix));
                else
                    blocks.append(node);
                break;
            case 6: { // split in two
                const QList<Word> words = wordsOf(node);
                if (!isPlainParagraph(node) || words.size() < 2) {
                    blocks.append(node);
                    break;
                }
                const int cut = 1 + pick(int(words.size()) - 1);
                blocks.append(withWords(node, words.mid(0, cut)));
                blocks.append(withWords(node, words.mid(cut)));
                break;
            }
            case 8: { // rewritten past resembling it: all words typed over but one of its own, and
                      // more typed (with only a common word left, it is another paragraph)
                QList<Word> words = wordsOf(node);
                const int kept = words.isEmpty() ? 0 : pick(int(words.size()));
                if (!isPlainParagraph(node) || words.size() < 2 || pick(2) == 0 ||
                    isCommon(words.at(kept).text)) {
                    blocks.append(node);
                    break;
                }
                for (int k = 0; k < words.size(); ++k) {
                    if (k == kept)
                        continue;
                    m_removed->insert(words.at(k).text);
                    words[k] = Word{word(prefix)};
                }
                words.insert(pick(int(words.size()) + 1), Word{word(prefix)});
                blocks.append(withWords(node, words));
                break;
            }
            case 7: // joined with the next one
                if (isPlainParagraph(node) && i + 1 < content.size() && isPlainParagraph(content.at(i + 1))) {
                    blocks.append(withWords(node, wordsOf(node) + wordsOf(content.at(i + 1))));
                    ++i;
                    break;
                }
                [[fallthrough]];
            default:
                blocks.append(node);
            }
        }
        for (const QJsonValue &node : movedBlocks)
            blocks.insert(pick(int(blocks.size()) + 1), node);
        if (blocks.isEmpty())
            blocks.append(block(prefix));
        m_removed = nullptr;
        marked = m_marked;
        return doc(blocks);
    }

    // Words typed on inside some of the blocks, as a device goes on writing in a note it has
    // just merged: no block deleted, moved or put in.
    QJsonObject typedInto(const QJsonObject &document, const QString &prefix)
    {
        QJsonArray blocks;
        for (const QJsonValue &value : document.value("content").toArray()) {
            const QJsonObject node = value.toObject();
            const QString type = node.value("type").toString();
            if (pick(3) != 0 || (type != QLatin1String("paragraph") && type != QLatin1String("heading")) ||
                !node.contains("content")) {
                blocks.append(node);
                continue;
            }
            QList<Word> list = wordsOf(node);
            for (int n = 1 + pick(2); n > 0; --n)
                list.insert(pick(int(list.size()) + 1), Word{word(prefix)});
            blocks.append(withWords(node, list));
        }
        return doc(blocks);
    }

    static QStringList textWords(const QJsonValue &node)
    {
        QStringList out;
        const QJsonObject object = node.toObject();
        if (object.value("type") == QLatin1String("text"))
            out += object.value("text").toString().split(u' ', Qt::SkipEmptyParts);
        for (const QJsonValue &child : object.value("content").toArray())
            out += textWords(child);
        return out;
    }

private:
    QRandomGenerator m_random;
    int m_words = 0;
    int m_anchors = 0;
    int m_links = 0;
    int m_ids = 0;
    QSet<QString> *m_removed = nullptr;
    QHash<QString, QJsonValue> m_marked;

public:
    // Whether the last edited() moved a block.
    bool moved = false;
    // The words whose marks the last edited() changed, with their new marks.
    QHash<QString, QJsonValue> marked;
};

// Every word of a document with the marks it stands with (of its first place).
QHash<QString, QJsonValue> wordMarks(const QJsonValue &node)
{
    QHash<QString, QJsonValue> out;
    const QJsonObject object = node.toObject();
    if (object.value("type") == QLatin1String("text"))
        for (const QString &w : object.value("text").toString().split(u' ', Qt::SkipEmptyParts))
            if (!out.contains(w))
                out.insert(w, object.value("marks"));
    for (const QJsonValue &child : object.value("content").toArray()) {
        const QHash<QString, QJsonValue> inner = wordMarks(child);
        for (auto it = inner.cbegin(); it != inner.cend(); ++it)
            if (!out.contains(it.key()))
                out.insert(it.key(), it.value());
    }
    return out;
}

QHash<QString, int> wordCounts(const QJsonValue &document)
{
    QHash<QString, int> counts;
    for (const QString &w : WordNotes::textWords(document))
        ++counts[w];
    return counts;
}

// An edit script over distinct items: stretches are deleted, replaced or get new items inserted,
// each side in its own stretches, with an unchanged item between any two changes of different
// sides.
std::pair<QStringList, QStringList> separatedEdits(const QStringList &base, QRandomGenerator &random,
                                                   const std::function<QString()> &fresh)
{
    QStringList local;
    QStringList remote;
    int previous = -1; // the side that changed the item before, or -1
    for (int i = 0; i < base.size(); ++i) {
        const int side = random.bounded(0, 3) == 0 ? random.bounded(0, 2) : -1; // 0 local, 1 remote
        if (side < 0 || (previous >= 0 && previous != side)) {
            local.append(base[i]);
            remote.append(base[i]);
            previous = -1;
            continue;
        }
        QStringList &changed = side == 0 ? local : remote;
        QStringList &other = side == 0 ? remote : local;
        other.append(base[i]);
        previous = side;
        switch (random.bounded(0, 3)) {
        case 0: // deleted
            break;
        case 1: // replaced
            changed.append(fresh());
            break;
        default: // new items before it, which stays and separates them from what follows
            for (int k = random.bounded(1, 3); k > 0; --k)
                changed.append(fresh());
            changed.append(base[i]);
            previous = -1;
            break;
        }
    }
    return {local, remote};
}

// Edits over distinct items where some changes are made on both sides alike (as when one device's
// merge reaches another as its "remote"): at each item nothing, or a deletion, a replacement or new
// items before it, made by local, by remote or by both; a change made by both may get more new
// items of one side beside it.
std::pair<QStringList, QStringList> sharedEdits(const QStringList &base, QRandomGenerator &random,
                                                const std::function<QString()> &fresh)
{
    QStringList local;
    QStringList remote;
    for (const QString &item : base) {
        if (random.bounded(0, 3) != 0) {
            local.append(item);
            remote.append(item);
            continue;
        }
        const int who = random.bounded(0, 3); // 0 local, 1 remote, 2 both alike
        QStringList change;
        bool kept = false;
        switch (random.bounded(0, 3)) {
        case 0:
            break;
        case 1:
            change.append(fresh());
            break;
        default:
            for (int k = random.bounded(1, 3); k > 0; --k)
                change.append(fresh());
            kept = true;
        }
        QStringList forLocal = who == 1 ? QStringList() : change;
        QStringList forRemote = who == 0 ? QStringList() : change;
        if (who == 2 && random.bounded(0, 2) == 0) {
            QStringList &more = random.bounded(0, 2) == 0 ? forLocal : forRemote;
            more.insert(random.bounded(0, int(more.size()) + 1), fresh());
        }
        const bool localChanged = who != 1;
        const bool remoteChanged = who != 0;
        local += forLocal;
        remote += forRemote;
        if (kept || !localChanged)
            local.append(item);
        if (kept || !remoteChanged)
            remote.append(item);
    }
    return {local, remote};
}

// Words whose count in a merge may not exceed their count on either side: every word but the
// common ones, which stand in many places.
bool countsOnce(const QString &word)
{
    static const QSet<QString> common{"the", "and", "note", "plan", "a"};
    return !common.contains(word);
}

// Whether a merge holds a word that counts once more often than either side does.
bool doublesAWord(const QHash<QString, int> &m, const QHash<QString, int> &l, const QHash<QString, int> &r)
{
    for (auto it = m.cbegin(); it != m.cend(); ++it)
        if (countsOnce(it.key()) && it.value() > std::max(l.value(it.key()), r.value(it.key())))
            return true;
    return false;
}

// The same over lines: a block per line, or a node or a word per line.
bool doublesAWord(const QStringList &merged, const QStringList &local, const QStringList &remote)
{
    const auto counts = [](const QStringList &lines) {
        QHash<QString, int> out;
        for (const QString &line : lines)
            for (const QString &part : line.split(u' ', Qt::SkipEmptyParts))
                if (!part.startsWith(u'<'))
                    ++out[part.section(u'*', 0, 0)];
        return out;
    };
    return doublesAWord(counts(merged), counts(local), counts(remote));
}

} // namespace

class TestMerge : public QObject {
    Q_OBJECT

private slots:
    void documents_data()
    {
        QTest::addColumn<QJsonObject>("base");
        QTest::addColumn<QJsonObject>("local");
        QTest::addColumn<QJsonObject>("remote");
        QTest::addColumn<QJsonValue>("expected"); // null: no result
        QTest::addColumn<int>("overlaps");

        const QJsonObject abc = paragraphs({"a", "b", "c"});
        QTest::newRow("all equal") << abc << abc << abc << QJsonValue(abc) << 0;
        QTest::newRow("only remote changed") << abc << abc << paragraphs({"a", "b", "c", "x"})
                                             << QJsonValue(paragraphs({"a", "b", "c", "x"})) << 0;
        QTest::newRow("only local changed") << abc << paragraphs({"x", "b", "c"}) << abc
                                            << QJsonValue(paragraphs({"x", "b", "c"})) << 0;
        QTest::newRow("deleted here, unchanged there")
            << abc << paragraphs({"a", "c"}) << paragraphs({"a", "b", "c", "d"})
            << QJsonValue(paragraphs({"a", "c", "d"})) << 0;
        QTest::newRow("deleted here, edited there")
            << abc << paragraphs({"a", "c"}) << paragraphs({"a", "b edited", "c"})
            << QJsonValue(paragraphs({"a", "b edited", "c"})) << 0;
        QTest::newRow("edited here, deleted there")
            << abc << paragraphs({"a", "b edited", "c"}) << paragraphs({"a", "c"})
            << QJsonValue(paragraphs({"a", "b edited", "c"})) << 0;
        QTest::newRow("different insertions at one place")
            << paragraphs({"a", "c"}) << paragraphs({"a", "L1", "L2", "c"}) << paragraphs({"a", "R", "c"})
            << QJsonValue(paragraphs({"a", "L1", "L2", "R", "c"})) << 0;
        QTest::newRow("same insertions at one place")
            << paragraphs({"a", "c", "e"}) << paragraphs({"a", "S", "c", "e"}) << paragraphs({"a", "S", "c", "e2"})
            << QJsonValue(paragraphs({"a", "S", "c", "e2"})) << 0;
        QTest::newRow("same insertions at one place, in another order")
            << paragraphs({"a", "c"}) << paragraphs({"a", "X x", "Y y", "c"}) << paragraphs({"a", "Y y", "X x", "c"})
            << QJsonValue(paragraphs({"a", "X x", "Y y", "c"})) << 0;
        QTest::newRow("rewritten on both sides alike, a first word kept here, replaced there")
            << paragraphs({"b1 b2 b3 b4 b5", "note"}) << paragraphs({"b1 r1 r2 r3 r4 r5", "note"})
            << paragraphs({"l1 r1 r2 r3 r4 r5", "note"}) << QJsonValue(paragraphs({"l1 r1 r2 r3 r4 r5", "note"})) << 0;
        QTest::newRow("rewritten on both sides alike, a first word taken out here")
            << paragraphs({"b1 b2", "note"}) << paragraphs({"r1 r2", "note"}) << paragraphs({"b1 r1 r2", "note"})
            << QJsonValue(paragraphs({"r1 r2", "note"})) << 0;
        QTest::newRow("rewritten on both sides alike, a first word taken out there")
            << paragraphs({"b1 b2", "note"}) << paragraphs({"b1 r1 r2", "note"}) << paragraphs({"r1 r2", "note"})
            << QJsonValue(paragraphs({"r1 r2", "note"})) << 0;
        // Split here, its version moved past the next one, a word of the first put at the start
        // of the piece; that word typed over there. Met again, from either side, the piece is the
        // split's, beside the moved version that holds more of its words, not the end of the
        // first, whose version lost the same word there.
        const QJsonObject pastMovedBase = paragraphs({"d1 d2 d3 and", "e1 e2 e3 e4", "f1 and f2 f3 f4"});
        const QJsonObject pastMovedThere = paragraphs({"d1 d2 d3 r1", "e1 e2 e3 e4", "f1 and f2 f3 f4"});
        const QJsonObject pastMovedMerged = paragraphs({"d1 d2 d3 r1", "f1 and", "f2 f3 f4", "e1 e2 e3 e4"});
        QTest::newRow("split and moved past the next one here, the first's last word typed over there")
            << pastMovedBase << paragraphs({"d1 d2 d3 and", "f1 and", "f2 f3 f4", "e1 e2 e3 e4"})
            << pastMovedThere << QJsonValue(pastMovedMerged) << 0;
        QTest::newRow("the merge that split and moved one past the next here, a word typed over there")
            << pastMovedBase << pastMovedMerged << pastMovedThere << QJsonValue(pastMovedMerged) << 0;
        QTest::newRow("a word typed over here, the merge that split and moved one past the next there")
            << pastMovedBase << pastMovedThere << pastMovedMerged << QJsonValue(pastMovedMerged) << 0;
        // A piece beside a version moved there that holds more words of the paragraph it was cut
        // from is still that one's split: its word typed over here stands in it, once.
        const QJsonObject splitBesideMovedBase = paragraphs({"d1 d2 d3 d4 d5", "e1 e2 e3", "f1 f2 f3"});
        const QJsonObject splitBesideMoved = paragraphs({"d1 d2 d3", "d4 d5", "f1 f2 X", "e1 e2 e3"});
        const QJsonObject splitBesideMovedTypedOver = paragraphs({"d1 d2 d3 d4 R", "e1 e2 e3", "f1 f2 f3"});
        QTest::newRow("split beside a paragraph moved and edited here, a word of the piece typed over there")
            << splitBesideMovedBase << splitBesideMoved << splitBesideMovedTypedOver
            << QJsonValue(paragraphs({"d1 d2 d3", "d4 R", "f1 f2 X", "e1 e2 e3"})) << 0;
        QTest::newRow("a word typed over here, split beside a paragraph moved and edited there")
            << splitBesideMovedBase << splitBesideMovedTypedOver << splitBesideMoved
            << QJsonValue(paragraphs({"d1 d2 d3", "d4 R", "f1 f2 X", "e1 e2 e3"})) << 0;
        // Joined here, the next one also split there before its first words "and a", which the
        // paragraph between starts with too: that piece is the next one's, and the one between,
        // gone here, is joined to the first, typed over there. Each word stands once, with and
        // without a list put in after the first there.
        const QJsonObject andABase = paragraphs({"x1 plan x2 x3", "and a y1 y2 a y3", "and a z1 z2 and z3"});
        const QJsonObject andAJoined = paragraphs({"x1 plan x2 x3 and a y1 y2 a y3", "and a", "z1 z2 and z3"});
        const QJsonObject andATypedOver = paragraphs({"l1 plan x3", "and a y1 y2 a y3", "and a z1 z2 and z3"});
        const QJsonObject andAMerged = paragraphs({"l1 plan x3 and a y1 y2 a y3", "and a", "z1 z2 and z3"});
        QTest::newRow("two words of the first typed over here, it joined to the next and the last split there")
            << andABase << andATypedOver << andAJoined << QJsonValue(andAMerged) << 0;
        QTest::newRow("the first joined to the next and the last split here, two words of the first typed over there")
            << andABase << andAJoined << andATypedOver << QJsonValue(andAMerged) << 0;
        QJsonArray andAListBetween = andATypedOver.value("content").toArray();
        andAListBetween.insert(1, list("taskList", {"l5 l6 l7"}));
        QJsonArray andAListMerged = andAMerged.value("content").toArray();
        andAListMerged.insert(1, list("taskList", {"l5 l6 l7"}));
        QTest::newRow("the first typed over and a list put in after it here, joined to the next and the last split there")
            << andABase << doc(andAListBetween) << andAJoined << QJsonValue(doc(andAListMerged)) << 0;
        // Only where the first's version holds every word of the one between: with two of them
        // moved up into it, the one between is taken out here, and its edit there stands.
        const QJsonObject andATwoUp = paragraphs({"x1 x2 x3 y1 y2", "and a", "z1 z2 and z3"});
        const QJsonObject andATypedIn = paragraphs({"x1 x2 x3", "and a y1 r1 y2 a y3", "and a z1 z2 and z3"});
        const QJsonObject andATwoUpMerged = paragraphs({"x1 x2 x3 y1 y2", "and a y1 r1 y2 a y3", "and a", "z1 z2 and z3"});
        QTest::newRow("two words moved up into the first and the last split here, a word typed into the one between there")
            << paragraphs({"x1 x2 x3", "and a y1 y2 a y3", "and a z1 z2 and z3"}) << andATwoUp << andATypedIn
            << QJsonValue(andATwoUpMerged) << 0;
        QTest::newRow("a word typed into the one between here, two words moved up into the first and the last split there")
            << paragraphs({"x1 x2 x3", "and a y1 y2 a y3", "and a z1 z2 and z3"}) << andATypedIn << andATwoUp
            << QJsonValue(andATwoUpMerged) << 0;
        // Of two equal words, one taken out with the word beside it here, the other replaced
        // there: one stays. Met again from either side, the merge is that text once more.
        QTest::newRow("one of two equal words taken out here, the other replaced there")
            << paragraphs({"and x1 and y1", "note"}) << paragraphs({"and and y1", "note"})
            << paragraphs({"r1 x1 and y1", "note"}) << QJsonValue(paragraphs({"r1 and y1", "note"})) << 0;
        QTest::newRow("that merge here, the replacement there")
            << paragraphs({"and x1 and y1", "note"}) << paragraphs({"r1 and y1", "note"})
            << paragraphs({"r1 x1 and y1", "note"}) << QJsonValue(paragraphs({"r1 and y1", "note"})) << 0;
        QTest::newRow("the replacement here, that merge there")
            << paragraphs({"and x1 and y1", "note"}) << paragraphs({"r1 x1 and y1", "note"})
            << paragraphs({"r1 and y1", "note"}) << QJsonValue(paragraphs({"r1 and y1", "note"})) << 0;
        // A word this side kept between the two tells which of them it took out: both go.
        QTest::newRow("the second of two equal words taken out here, the first there")
            << paragraphs({"and x1 and y1", "note"}) << paragraphs({"and x1 y1", "note"})
            << paragraphs({"x1 and y1", "note"}) << QJsonValue(paragraphs({"x1 y1", "note"})) << 0;
        // A paragraph joined to the one before it here, another split there, its first piece
        // made of words the joined paragraph holds: met again from either side, the piece stays
        // with the paragraph it was split from, not with the join.
        const QJsonObject joinedBefore =
            paragraphs({"b1 b2 b3 plan b4 b5", "b6 the a b7 plan", "x1", "the plan c1 c2 c3"});
        const QJsonObject splitThere =
            paragraphs({"b1 b2 b3 plan b4 b5", "b6 the a b7 plan", "x1", "the plan", "c1 c2 c3"});
        const QJsonObject joinedAndSplit =
            paragraphs({"b1 b2 b3 plan b4 b5 b6 the a b7 plan", "x1", "the plan", "c1 c2 c3"});
        QTest::newRow("joined here, split there")
            << joinedBefore << paragraphs({"b1 b2 b3 plan b4 b5 b6 the a b7 plan", "x1", "the plan c1 c2 c3"})
            << splitThere << QJsonValue(joinedAndSplit) << 0;
        QTest::newRow("that merge here, split there")
            << joinedBefore << joinedAndSplit << splitThere << QJsonValue(joinedAndSplit) << 0;
        QTest::newRow("split here, that merge there")
            << joinedBefore << splitThere << joinedAndSplit << QJsonValue(joinedAndSplit) << 0;
        // Two paragraphs joined here, each split there, the second's first piece a word the first
        // also holds (in its own first piece): met again from either side, the word stands once, at
        // the end of the join, and the other side's pieces of the second don't bring it back.
        const QJsonObject splitTwiceBase = paragraphs({"b1 a plan b2 b3 the b4", "plan the b5 b6"});
        const QJsonObject splitTwice = paragraphs({"b1 a plan", "b2 b3 the b4", "plan", "the b5 b6"});
        const QJsonObject joinedAndSplitTwice = paragraphs({"b1 a plan", "b2 b3 the b4 plan", "the b5 b6"});
        QTest::newRow("joined here, both split there")
            << splitTwiceBase << paragraphs({"b1 a plan b2 b3 the b4 plan the b5 b6"}) << splitTwice
            << QJsonValue(joinedAndSplitTwice) << 0;
        QTest::newRow("that merge here, both split there")
            << splitTwiceBase << joinedAndSplitTwice << splitTwice << QJsonValue(joinedAndSplitTwice) << 0;
        QTest::newRow("both split here, that merge there")
            << splitTwiceBase << splitTwice << joinedAndSplitTwice << QJsonValue(joinedAndSplitTwice) << 0;
        // The same where both paragraphs start with that word and each is split right after it:
        // the join ends with the second one's, the first piece is the first one's. Met again from
        // either side the join keeps its place between the pieces and the word stands twice, as
        // in the merge.
        const QJsonObject alikeStartsBase = paragraphs({"plan a b1 b2 b3 the b4", "plan the b5 b6"});
        const QJsonObject alikeStartsSplit = paragraphs({"plan", "a b1 b2 b3 the b4", "plan", "the b5 b6"});
        const QJsonObject alikeStartsMerged = paragraphs({"plan", "a b1 b2 b3 the b4 plan", "the b5 b6"});
        QTest::newRow("joined here, both split after a first word they share there")
            << alikeStartsBase << paragraphs({"plan a b1 b2 b3 the b4 plan the b5 b6"}) << alikeStartsSplit
            << QJsonValue(alikeStartsMerged) << 0;
        QTest::newRow("that merge here, both split after a first word they share there")
            << alikeStartsBase << alikeStartsMerged << alikeStartsSplit << QJsonValue(alikeStartsMerged) << 0;
        QTest::newRow("both split after a first word they share here, that merge there")
            << alikeStartsBase << alikeStartsSplit << alikeStartsMerged << QJsonValue(alikeStartsMerged) << 0;
        // The same word taken out of the first one's middle into a paragraph of its own before it
        // there: that piece is still the first one's, beside its version, whose word at the end
        // came from the second.
        const QJsonObject fromMiddleBase = paragraphs({"a b1 plan b2 b3 the b4", "plan the b5 b6"});
        const QJsonObject fromMiddleSplit = paragraphs({"plan", "a b1 b2 b3 the b4", "plan", "the b5 b6"});
        const QJsonObject fromMiddleMerged = paragraphs({"plan", "a b1 b2 b3 the b4 plan", "the b5 b6"});
        QTest::newRow("joined here, a shared word split off the first one's middle and the second split there")
            << fromMiddleBase << paragraphs({"a b1 plan b2 b3 the b4 plan the b5 b6"}) << fromMiddleSplit
            << QJsonValue(fromMiddleMerged) << 0;
        QTest::newRow("that merge here, a shared word split off the first one's middle and the second split there")
            << fromMiddleBase << fromMiddleMerged << fromMiddleSplit << QJsonValue(fromMiddleMerged) << 0;
        QTest::newRow("a shared word split off the first one's middle and the second split here, that merge there")
            << fromMiddleBase << fromMiddleSplit << fromMiddleMerged << QJsonValue(fromMiddleMerged) << 0;
        // The first one's first word split off and the second one's put into the first one's
        // middle here, the second typed over there: the piece stays first, the first one next.
        QTest::newRow("a first word split off and the next one's moved into it here, the next one typed over there")
            << alikeStartsBase << paragraphs({"plan", "a b1 plan b2 b3 the b4", "the b5 b6"})
            << paragraphs({"plan a b1 b2 b3 the b4", "plan the b5 r1"})
            << QJsonValue(paragraphs({"plan", "a b1 plan b2 b3 the b4", "the b5 r1"})) << 0;
        // A paragraph split here, its rest joined to the next one there; the paragraph after those
        // edited here and taken out there. Met again from either side, the edit stands on its own:
        // the second "the" in the join came with the split paragraph's rest, no sign that words
        // moved across from the one edited.
        const QJsonObject splitJoinedBase = paragraphs({"b1 b2 b3 the and", "b4 the b5", "b6 a and b7 the b8"});
        const QJsonObject splitJoinedEdited = paragraphs({"b1 b2", "b3 the and b4 the b5", "b6 a l1 b7 the b8"});
        const QJsonObject joinedTakenOut = paragraphs({"b1 b2 b3 the and b4 the b5"});
        QTest::newRow("split and edited here, joined and taken out there")
            << splitJoinedBase << paragraphs({"b1 b2", "b3 the and", "b4 the b5", "b6 a l1 b7 the b8"})
            << joinedTakenOut << QJsonValue(splitJoinedEdited) << 0;
        QTest::newRow("that merge here, joined and taken out there")
            << splitJoinedBase << splitJoinedEdited << joinedTakenOut << QJsonValue(splitJoinedEdited) << 0;
        QTest::newRow("joined and taken out here, that merge there")
            << splitJoinedBase << joinedTakenOut << splitJoinedEdited << QJsonValue(splitJoinedEdited) << 0;
        // Two paragraphs joined here; there the first split before its last two words, and one of
        // the second's first two words taken out. Met again from either side, the piece stays
        // joined to the second: its "plan", a word another paragraph holds too, came with the piece.
        const QJsonObject cutEndBase = paragraphs({"b1 b2 plan b3", "b4 b5 the a a plan", "a a b6 b7 b8"});
        const QJsonObject cutEnd = paragraphs({"b1 b2 plan b3", "b4 b5 the a", "a plan", "a b6 b7 b8"});
        const QJsonObject cutEndJoined = paragraphs({"b1 b2 plan b3", "b4 b5 the a", "a plan a b6 b7 b8"});
        QTest::newRow("joined here, an end split off and a word taken out there")
            << cutEndBase << paragraphs({"b1 b2 plan b3", "b4 b5 the a a plan a a b6 b7 b8"}) << cutEnd
            << QJsonValue(cutEndJoined) << 0;
        QTest::newRow("that merge here, an end split off and a word taken out there")
            << cutEndBase << cutEndJoined << cutEnd << QJsonValue(cutEndJoined) << 0;
        QTest::newRow("an end split off and a word taken out here, that merge there")
            << cutEndBase << cutEnd << cutEndJoined << QJsonValue(cutEndJoined) << 0;
        // A common word moved here from a paragraph's end into the middle of the next one, which
        // starts with the word the first now ends with; there the first edited, the next taken
        // out. No piece was cut off and joined: the edit here stands against the deletion, and
        // the edit there beside it, with no overlap.
        QTest::newRow("a word moved into the next paragraph here, that one taken out there")
            << paragraphs({"b1 plan b3", "b4 b5 the plan a", "a b6 b7"})
            << paragraphs({"b1 plan b3", "b4 b5 the a", "a b6 plan b7"})
            << paragraphs({"b1 plan b3", "b4 b5 the plan a r1"})
            << QJsonValue(paragraphs({"b1 plan b3", "b4 b5 the a r1", "a b6 plan b7"})) << 0;
        // Two paragraphs with a heading between split, one on each side, the first piece of the
        // second only a word the first paragraph holds: met again from either side, that piece
        // stays after the heading, with the paragraph it was split from.
        const QJsonObject twoSplitsBase =
            doc({para("and and b10 b11 b12"), heading(anchor, "H1"), para("and b18 b19")});
        const QJsonObject firstSplit =
            doc({para("and and"), para("b10 b11 b12"), heading(anchor, "H1"), para("and b18 b19")});
        const QJsonObject bothSplit =
            doc({para("and and"), para("b10 b11 b12"), heading(anchor, "H1"), para("and"), para("b18 b19")});
        QTest::newRow("the second split here, the first there")
            << twoSplitsBase
            << doc({para("and and b10 b11 b12"), heading(anchor, "H1"), para("and"), para("b18 b19")})
            << firstSplit << QJsonValue(bothSplit) << 0;
        QTest::newRow("both split here, the first there")
            << twoSplitsBase << bothSplit << firstSplit << QJsonValue(bothSplit) << 0;
        QTest::newRow("the first split here, both there")
            << twoSplitsBase << firstSplit << bothSplit << QJsonValue(bothSplit) << 0;
        // Two paragraphs joined and the paragraph after them split there, a checklist put in
        // between them here: the joined paragraph holds words the split one shares with the
        // first of the two, which did not move across the checklist. Met again from either side,
        // the checklist stays between them.
        const QJsonObject joinedSplitBase =
            paragraphs({"b15 the and", "plan note", "the and b27 b28 note note", "b29"});
        const QJsonObject joinedSplitThere =
            paragraphs({"b15 the and plan note", "the and b27 b28 note", "note", "b29"});
        const QJsonObject listBetween =
            doc({para("l43 the and plan note"), list("taskList", {"l44"}), para("the and b27 b28"),
                 para("note"), para("note"), para("b29")});
        QTest::newRow("a checklist put in here, joined and split there")
            << joinedSplitBase
            << doc({para("l43 the and"), list("taskList", {"l44"}), para("plan note"),
                    para("the and b27 b28"), para("note note"), para("b29")})
            << joinedSplitThere << QJsonValue(listBetween) << 0;
        QTest::newRow("that merge here, joined and split there")
            << joinedSplitBase << listBetween << joinedSplitThere << QJsonValue(listBetween) << 0;
        QTest::newRow("joined and split here, that merge there")
            << joinedSplitBase << joinedSplitThere << listBetween << QJsonValue(listBetween) << 0;
        // A paragraph split here, another rewritten on both sides alike: the split's first piece
        // shares its words with the rewritten paragraph's base, and holds with the next piece
        // exactly the paragraph it was split from. Met again from either side, the split stands.
        const QJsonObject rewrittenBase = paragraphs({"b1 b2 note plan", "x1 x2", "note plan the c1 c2"});
        const QJsonObject rewrittenThere = paragraphs({"r1 r2 b2 r3", "x1 x2", "note plan the c1 c2"});
        const QJsonObject rewrittenAndSplit = paragraphs({"r1 r2 b2 r3", "x1 x2", "note plan", "the c1 c2"});
        QTest::newRow("rewritten there, rewritten and split here")
            << rewrittenBase << rewrittenAndSplit << rewrittenThere << QJsonValue(rewrittenAndSplit) << 0;
        QTest::newRow("rewritten here, rewritten and split there")
            << rewrittenBase << rewrittenThere << rewrittenAndSplit << QJsonValue(rewrittenAndSplit) << 0;
        QTest::newRow("rewritten here, rewritten and split right after it there")
            << paragraphs({"b1 b2 note plan", "note plan the c1 c2"}) << paragraphs({"r1 r2 b2 r3", "note plan the c1 c2"})
            << paragraphs({"r1 r2 b2 r3", "note plan", "the c1 c2"})
            << QJsonValue(paragraphs({"r1 r2 b2 r3", "note plan", "the c1 c2"})) << 0;
        // A paragraph split here past a picture after it, its first piece a word another paragraph
        // before the picture lost on both sides: met again from either side, the piece stays with
        // the paragraph it was split from.
        const QJsonObject picture{{"type", "image"},
                                  {"attrs", QJsonObject{{"alignment", QJsonValue::Null},
                                                        {"alt", QJsonValue::Null},
                                                        {"displayWidth", QJsonValue::Null},
                                                        {"resourceId", "res-1"},
                                                        {"wrap", QJsonValue::Null}}}};
        const QJsonObject pieceBase =
            doc({para("plan x6 plan x7 a the the"), picture, para("a b11 plan b12 b13"), para("c1 c2")});
        const QJsonObject typedThere =
            doc({para("plan x6 plan x7 the the"), picture, para("a b11 r48 plan b12 b13"), para("c1 c2")});
        const QJsonObject splitPastPicture =
            doc({para("plan x6 plan x7 the the"), picture, para("a"), para("b11 r48 plan b12 b13"), para("c1 c2")});
        QTest::newRow("typed there, split past a picture here")
            << pieceBase << splitPastPicture << typedThere << QJsonValue(splitPastPicture) << 0;
        QTest::newRow("typed here, split past a picture there")
            << pieceBase << typedThere << splitPastPicture << QJsonValue(splitPastPicture) << 0;
        // The same with the last paragraph moved to the top on both sides: the blocks above it
        // then count as moved, and the moved version beside the piece keeps it as a version in
        // place does.
        const QJsonObject typedAndMoved =
            doc({para("c1 c2"), para("plan x6 plan x7 the the"), picture, para("a b11 r48 plan b12 b13")});
        const QJsonObject splitAndMoved = doc({para("c1 c2"), para("plan x6 plan x7 the the"), picture,
                                               para("a"), para("b11 r48 plan b12 b13")});
        QTest::newRow("typed there, split past a picture here, a paragraph moved to the top on both sides")
            << pieceBase << splitAndMoved << typedAndMoved << QJsonValue(splitAndMoved) << 0;
        QTest::newRow("typed here, split past a picture there, a paragraph moved to the top on both sides")
            << pieceBase << typedAndMoved << splitAndMoved << QJsonValue(splitAndMoved) << 0;
        // The same with the picture moved to the top here instead: the piece stands between the
        // two paragraphs' versions, and each base paragraph holds its word once. It was cut from
        // the start of the second, not from the first, whose "a" stood between other words.
        const QJsonObject splitUnderPicture = doc(
            {picture, para("plan x6 plan x7 the the"), para("a"), para("b11 plan b12 b13"), para("c1 c2")});
        const QJsonObject splitUnderPictureTyped = doc({picture, para("plan x6 plan x7 the the"), para("a"),
                                                        para("b11 r48 plan b12 b13"), para("c1 c2")});
        QTest::newRow("typed there, split and a picture moved to the top here")
            << pieceBase << splitUnderPicture << typedThere << QJsonValue(splitUnderPictureTyped) << 0;
        QTest::newRow("that merge here, typed there")
            << pieceBase << splitUnderPictureTyped << typedThere << QJsonValue(splitUnderPictureTyped) << 0;
        QTest::newRow("typed here, that merge there")
            << pieceBase << typedThere << splitUnderPictureTyped
            << QJsonValue(doc({para("plan x6 plan x7 the the"), picture, para("a"),
                               para("b11 r48 plan b12 b13"), para("c1 c2")}))
            << 0;
        // A word that ends the first paragraph and starts the second, split off the first here
        // with the picture moved to the top, the second edited but still holding its own: the
        // piece is the first's, and the word typed after it there stands in it.
        QTest::newRow(
            "the end of one split off here beside another that starts with that word, typed after it there")
            << doc({para("x1 x2 a"), picture, para("a y1 y2")})
            << doc({picture, para("x1 x2"), para("a"), para("a y1 y2 L1")})
            << doc({para("x1 x2 a R1"), picture, para("a y1 y2")})
            << QJsonValue(doc({picture, para("x1 x2"), para("a R1"), para("a y1 y2 L1")})) << 0;
        // A paragraph split there, its second piece starting with a word a paragraph before the
        // heading above it lost there; that paragraph moved past the pieces here. Met again from
        // either side, the piece stays with the paragraph it was split from, not with the moved
        // one beside it, whose own word it only repeats.
        const QJsonObject besideMovedBase =
            doc({para("b1 note b2"), heading("h1", "c1"), para("d1 d2 d3 note d4")});
        const QJsonObject splitPastHeading =
            doc({para("b1 R1 b2"), heading("h1", "c1"), para("d1 d2 d3"), para("note d4")});
        const QJsonObject movedPastPieces =
            doc({heading("h1", "c1"), para("d1 d2 d3"), para("note d4"), para("b1 R1 b2")});
        QTest::newRow("moved here, typed over and split past a heading there")
            << besideMovedBase << doc({heading("h1", "c1"), para("d1 d2 d3 note d4"), para("b1 note b2")})
            << splitPastHeading << QJsonValue(movedPastPieces) << 0;
        QTest::newRow("typed over and split past a heading here, the merge that moved a paragraph past the "
                      "pieces there")
            << besideMovedBase << splitPastHeading << movedPastPieces << QJsonValue(splitPastHeading) << 0;
        QTest::newRow("the merge that moved a paragraph past the pieces here, typed over and split past a "
                      "heading there")
            << besideMovedBase << movedPastPieces << splitPastHeading << QJsonValue(movedPastPieces) << 0;
        // A paragraph split here with a heading put between the pieces, rewritten there past
        // resembling it: the merge keeps the first piece and the rewrite. Met again from either
        // side, the first piece is this side's own paragraph beside the rewrite both now hold,
        // not the other side's version the rewrite would stand for.
        const QJsonObject splitOrRewriteBase = paragraphs({"a1 a2", "b1 b2 b3 b4 b5 b6 b7", "c1 c2"});
        const QJsonObject rewritten = paragraphs({"a1 a2", "r1 r2 r3 r4 b5 r5 r6", "c1 c2"});
        const QJsonObject pieceBesideRewrite = doc({para("a1 a2"), para("b1 b2"), heading("h1", "n1 n2"),
                                                    para("r1 r2 r3 r4 b5 r5 r6"), para("c1 c2")});
        QTest::newRow("split with a heading between the pieces here, rewritten there")
            << splitOrRewriteBase
            << doc({para("a1 a2"), para("b1 b2"), heading("h1", "n1 n2"), para("b3 b4 b5 b6 b7"),
                    para("c1 c2")})
            << rewritten << QJsonValue(pieceBesideRewrite) << 0;
        QTest::newRow("the merge that kept a piece beside the rewrite here, rewritten there")
            << splitOrRewriteBase << pieceBesideRewrite << rewritten << QJsonValue(pieceBesideRewrite) << 0;
        QTest::newRow("rewritten here, the merge that kept a piece beside the rewrite there")
            << splitOrRewriteBase << rewritten << pieceBesideRewrite
            << QJsonValue(doc({para("a1 a2"), para("r1 r2 r3 r4 b5 r5 r6"), para("b1 b2"),
                               heading("h1", "n1 n2"), para("c1 c2")}))
            << 0;
        // Rewritten here into the words another paragraph there was edited into, typed over
        // there: the block there is that other paragraph's version, not one both put in, and the
        // rewrite takes in the typed word.
        QTest::newRow("rewritten here as another paragraph is edited there, typed over there")
            << paragraphs({"a1 a2", "x1 x2 x3", "c1 c2", "q1 x2 q3"})
            << paragraphs({"a1 a2", "n1 x2 q3", "c1 c2", "q1 x2 q3"})
            << paragraphs({"a1 a2", "x1 R1 x3", "c1 c2", "n1 x2 q3"})
            << QJsonValue(paragraphs({"a1 a2", "n1 R1 q3", "c1 c2", "n1 x2 q3"})) << 0;
        QTest::newRow("typed over here, rewritten there as another paragraph is edited here")
            << paragraphs({"a1 a2", "x1 x2 x3", "c1 c2", "q1 x2 q3"})
            << paragraphs({"a1 a2", "x1 R1 x3", "c1 c2", "n1 x2 q3"})
            << paragraphs({"a1 a2", "n1 x2 q3", "c1 c2", "q1 x2 q3"})
            << QJsonValue(paragraphs({"a1 a2", "n1 R1 q3", "c1 c2", "n1 x2 q3"})) << 0;
        // A paragraph split in three past another block, met again: its first piece, a word the
        // paragraph before that block lost there, stays with the pieces it was split from.
        const QJsonObject threeBase = paragraphs({"b1 b2 and b3 the the b4", "c1 c2", "the plan a d1 d2 the"});
        const QJsonObject splitInTwo = paragraphs({"b1 b2 and b3 r1 the b4", "c1 c2", "the", "plan a d1 d2 the"});
        const QJsonObject splitInThree =
            paragraphs({"b1 b2 and b3 r1 the b4", "c1 c2", "the", "plan", "a d1 d2 the"});
        QTest::newRow("split in three past a block by a merge, split in two there")
            << threeBase << splitInThree << splitInTwo << QJsonValue(splitInThree) << 0;
        QTest::newRow("split in two past a block here, split in three by a merge there")
            << threeBase << splitInTwo << splitInThree << QJsonValue(splitInThree) << 0;
        // Two paragraphs split here, the first one's end joined to the next one there and the
        // third taken out: met again, the piece split off the third stays after it, not with the
        // first one, whose end it repeats a word of.
        const QJsonObject endBase = paragraphs({"b1 note b2 b3 the", "plan c1 c2 a c3", "d1 a d2 plan d3 the"});
        const QJsonObject endJoined = paragraphs({"b1 note b2 b3 the plan c1 c2 a c3"});
        const QJsonObject endsSplitOff =
            paragraphs({"b1 note b2", "b3 the plan c1 c2 a c3", "d1 a d2 plan d3", "the"});
        QTest::newRow("an end split off past a join by a merge, joined there")
            << endBase << endsSplitOff << endJoined << QJsonValue(endsSplitOff) << 0;
        QTest::newRow("joined here, an end split off past a join by a merge there")
            << endBase << endJoined << endsSplitOff << QJsonValue(endsSplitOff) << 0;
        // A word that, split off, makes up the words of either paragraph with the piece beside it,
        // where the other side took it out of the first and holds it in the second: met again
        // from either side, it is the second's piece, and that loss doesn't take it out. Beside
        // it, one where the other side still holds the word in the first (it is the first's
        // piece, as before), one where this side took the word out of both (it stays out), and
        // the same past a picture, where the word doesn't make up the second with its piece.
        const QJsonObject eitherBase = paragraphs({"x1 note", "note y1"});
        const QJsonObject eitherSplit = paragraphs({"x1", "note", "y1"});
        const QJsonObject lostInFirst = paragraphs({"x1", "note y1"});
        QTest::newRow("a piece of either paragraph split off by a merge, the first's word taken out there")
            << eitherBase << eitherSplit << lostInFirst << QJsonValue(eitherSplit) << 0;
        QTest::newRow("the first's word taken out here, a piece of either paragraph split off by a merge there")
            << eitherBase << lostInFirst << eitherSplit << QJsonValue(eitherSplit) << 0;
        QTest::newRow("a piece of either paragraph split off, typed on in both, the first's word taken out there")
            << eitherBase << paragraphs({"x1 note r9", "note y1 r9"}) << eitherSplit
            << QJsonValue(paragraphs({"x1", "note r9", "y1 r9"})) << 0;
        const QJsonObject pastPicture = doc({para("x1 note"), picture, para("note y1 y2")});
        const QJsonObject splitPast = paragraphs({"x1", "note", "y1 y2"});
        const QJsonObject lostBeforePicture = doc({para("x1"), picture, para("note y1 y2")});
        QTest::newRow("a piece cut alike past a picture by a merge, the first's word taken out there")
            << pastPicture << splitPast << lostBeforePicture << QJsonValue(splitPast) << 0;
        QTest::newRow("the first's word taken out here, a piece cut alike past a picture by a merge there")
            << pastPicture << lostBeforePicture << splitPast << QJsonValue(splitPast) << 0;
        QTest::newRow("the word taken out of both here, a piece cut alike past a picture there")
            << pastPicture << doc({para("x1"), picture, para("y1 y2")}) << splitPast
            << QJsonValue(paragraphs({"x1", "y1 y2"})) << 0;
        // A paragraph split in three whose middle piece holds only common words that the
        // paragraph before it, joined to the first, holds too: met again from either side, the
        // piece stays between the other two, also where the last piece pairs with the split
        // paragraph. Where the pieces hold fewer words than the paragraph, they are no sign of
        // it: the common words that the paragraph before, edited there, still holds stand once.
        const QJsonObject threeWays = paragraphs({"x1 x2 note", "the the y1", "z1 the the note"});
        const QJsonObject joinedSplitInThree = paragraphs({"x1 x2 note the the y1", "z1", "the the", "note"});
        const QJsonObject splitInTwoThere = paragraphs({"x1 x2 note", "the the y1", "z1 the the", "note"});
        QTest::newRow("joined and split in three by a merge, split in two there")
            << threeWays << joinedSplitInThree << splitInTwoThere << QJsonValue(joinedSplitInThree) << 0;
        QTest::newRow("split in two here, joined and split in three by a merge there")
            << threeWays << splitInTwoThere << joinedSplitInThree << QJsonValue(joinedSplitInThree) << 0;
        const QJsonObject threeLonger = paragraphs({"x1 x2 note", "the the y1", "z1 z2 the the note z3"});
        const QJsonObject lastPaired = paragraphs({"x1 x2 note the the y1", "z1 z2", "the the", "note z3"});
        QTest::newRow("joined and split in three by a merge, its last piece the paragraph's, split in two there")
            << threeLonger << lastPaired << paragraphs({"x1 x2 note", "the the y1", "z1 z2 the the", "note z3"})
            << QJsonValue(lastPaired) << 0;
        QTest::newRow("common words left of a paragraph beside another's pieces, that one typed in there")
            << paragraphs({"a1 a2", "the the y1", "z1 the the note"}) << paragraphs({"a1 a2", "the the", "z1"})
            << paragraphs({"a1 a2", "the the y1 r1", "z1 the the note"})
            << QJsonValue(paragraphs({"a1 a2", "the the", "z1"})) << 1;
        // The other side's merge met again: it took out a task between two paragraphs and split
        // the second, and the first, typed over on both sides, starts with a common word that
        // ends the second. Beside the first piece, the first is not a piece of that split: it
        // holds more words of the paragraph before the task, and stands once, as that merge has it.
        const QJsonObject taskBetween = doc({para("and b1 b2 b3 b4"), task("0190c4a2-7f3e-7a1b-8c2d-100000000001",
                                                                          "0190c4a2-7f3e-7a1b-8c2d-200000000001"),
                                             para("c1 c2 plan c3 c4 and")});
        const QJsonObject taskGoneSplit = paragraphs({"and R1 M1 L1 b3 b4 R2", "c1 c2 plan", "c3 c4 and"});
        QTest::newRow("the merge that took out a task and split the paragraph after it here, typed over there")
            << taskBetween << taskGoneSplit << paragraphs({"and R1 b2 b3 b4 R2", "c1 c2 plan c3 c4 and"})
            << QJsonValue(taskGoneSplit) << 0;
        // A paragraph typed over there, where the block before it went after it, and rewritten
        // around that word here: the merge holds the rewrite, the typed word in it, where the other
        // side put the paragraph. Met again from either side, the rewrite stands once. Where the
        // typed word is one the note holds elsewhere, a paragraph holding it there is not taken
        // for the rewrite: the other side's version stands beside it.
        const QJsonObject movedPastBase = doc({para("b1 b2 b3"), task("0190c4a2-7f3e-7a1b-8c2d-100000000002",
                                                                      "0190c4a2-7f3e-7a1b-8c2d-200000000002"),
                                               para("c1 c2 c3 c4")});
        const QJsonObject movedPastThere =
            doc({task("0190c4a2-7f3e-7a1b-8c2d-100000000002", "0190c4a2-7f3e-7a1b-8c2d-200000000002"),
                 para("c1 R1 c3 c4"), para("b1 b2 b3")});
        const QJsonObject movedPastMerge = paragraphs({"L1 R1 L2 L3 L4", "b1 b2 b3"});
        QTest::newRow("the merge that took a rewrite where the other side put it here, typed over there")
            << movedPastBase << movedPastMerge << movedPastThere << QJsonValue(movedPastMerge) << 0;
        QTest::newRow("typed over here, the merge that took a rewrite where this side put it there")
            << movedPastBase << movedPastThere << movedPastMerge << QJsonValue(movedPastMerge) << 0;
        // Rewritten here around a word that stays, the heading below moved to the top; that word
        // typed over there and the next paragraph's first words, which the first one holds too,
        // split off. Met again from either side the piece is the split's, beside what is left of
        // the next one, not the first one moved, and the rewrite holding the typed word stands once.
        const QJsonObject pieceOfNextBase = paragraphs({"b1 b2 and plan b3", "and plan c1 c2", "h1 h2"});
        const QJsonObject pieceOfNextThere = paragraphs({"b1 r1 and plan b3", "and plan", "c1 c2", "h1 h2"});
        const QJsonObject pieceOfNextMerged = paragraphs({"h1 h2", "l1 r1 l2", "and plan", "c1 c2"});
        QTest::newRow("rewritten and the last one moved up here, typed over and the next one's start split off there")
            << pieceOfNextBase << paragraphs({"h1 h2", "l1 b2 l2", "and plan c1 c2"}) << pieceOfNextThere
            << QJsonValue(pieceOfNextMerged) << 0;
        QTest::newRow("that merge here, typed over and the next one's start split off there")
            << pieceOfNextBase << pieceOfNextMerged << pieceOfNextThere << QJsonValue(pieceOfNextMerged) << 0;
        QTest::newRow("typed over and the next one's start split off here, that merge there")
            << pieceOfNextBase << pieceOfNextThere << pieceOfNextMerged
            << QJsonValue(paragraphs({"l1 r1 l2", "and plan", "c1 c2", "h1 h2"})) << 0;
        // Beside a new paragraph that is no other one's rest, a shortened paragraph of common words
        // is still the first one moved and cut down: typed over there, the two edits meet.
        QTest::newRow(
            "the first cut down to common words and the next rewritten here, the first typed over there")
            << paragraphs({"b1 b2 and plan b3", "c0 and plan c1 c2", "h1 h2"})
            << paragraphs({"h1 h2", "and plan", "z1 z2"})
            << paragraphs({"b1 r1 and plan b3", "c0 and plan c1 c2", "h1 h2"})
            << QJsonValue(paragraphs({"h1 h2", "and plan", "z1 z2"})) << 1;
        // Unless the words are the next one's start as the other side holds it: then they are that
        // one's, cut down here, and the first, taken out here and typed over there, stands with its
        // edit; met again from either side, the merge stays as it is.
        const QJsonObject startOfNextMerged = paragraphs({"b1 r1 and plan b3", "h1 h2", "and plan", "z1 z2"});
        QTest::newRow("the next cut down to its start and rewritten here, the first typed over there")
            << pieceOfNextBase << paragraphs({"h1 h2", "and plan", "z1 z2"})
            << paragraphs({"b1 r1 and plan b3", "and plan c1 c2", "h1 h2"}) << QJsonValue(startOfNextMerged)
            << 0;
        QTest::newRow("that merge here, the first typed over there")
            << pieceOfNextBase << startOfNextMerged
            << paragraphs({"b1 r1 and plan b3", "and plan c1 c2", "h1 h2"}) << QJsonValue(startOfNextMerged)
            << 0;
        QTest::newRow("the first typed over here, that merge there")
            << pieceOfNextBase << paragraphs({"b1 r1 and plan b3", "and plan c1 c2", "h1 h2"})
            << startOfNextMerged << QJsonValue(startOfNextMerged) << 0;
        // A table's first cell typed over and the heading above it moved below it here; its second
        // cell cut down to a word the paragraph before it holds too, the next heading edited and
        // that paragraph moved to the end there. The merge's table holds one word of the base
        // table's three: met again, it is still that table, moved, where its cut-down cell stands
        // at its place, and it stands once.
        const QJsonObject cellsBase = doc({heading("x", "x1 x2", 2), heading("y", "y1 y2", 2),
                                           para("p1 plan p3"), grid({{"c1", "c2 plan"}}), para("q1 q2")});
        const QJsonObject cellsThere = doc({heading("x", "x1 x2", 2), heading("y", "y1 y3", 2),
                                            grid({{"c1", "plan"}}), para("q1 q2"), para("p1 plan p3")});
        const QJsonObject cellsMerged = doc({heading("y", "y1 y3", 2), grid({{"l1 l2", "plan"}}),
                                             heading("x", "x1 x2", 2), para("q1 q2"), para("p1 plan p3")});
        QTest::newRow("a cell typed over and a heading moved here, another cut down there")
            << cellsBase
            << doc({heading("y", "y1 y2", 2), para("p1 plan p3"), grid({{"l1 l2", "c2 plan"}}),
                    heading("x", "x1 x2", 2), para("q1 q2")})
            << cellsThere << QJsonValue(cellsMerged) << 0;
        QTest::newRow("that merge here, a cell cut down there")
            << cellsBase << cellsMerged << cellsThere << QJsonValue(cellsMerged) << 0;
        QTest::newRow("a cell cut down here, that merge there")
            << cellsBase << cellsThere << cellsMerged
            << QJsonValue(doc({heading("x", "x1 x2", 2), heading("y", "y1 y3", 2), grid({{"l1 l2", "plan"}}),
                               para("q1 q2"), para("p1 plan p3")}))
            << 0;
        // A table taken out and the next one typed in and moved up here, a row of the first taken
        // out there: the moved table, which still resembles its own base, is not the first one by
        // a cell of a common word at the same place, and the first one, edited there, stands.
        QTest::newRow("a table taken out and the next one moved up here, a row of the first taken out there")
            << doc({grid({{"a1 a2", "n1"}, {"c1 c2", "the d1 and"}}), para("p1 p2"), grid({{"e1 e2", "f1 f2"}, {"g1", "the"}})})
            << doc({grid({{"e1 e2 l1", "f1 f2"}, {"g1", "the"}}), para("p1 p2")})
            << doc({grid({{"a1 a2", "n1"}}), para("p1 p2"), grid({{"e1 e2", "f1 f2"}, {"g1", "the"}})})
            << QJsonValue(doc({grid({{"e1 e2 l1", "f1 f2"}, {"g1", "the"}}), grid({{"a1 a2", "n1"}}), para("p1 p2")}))
            << 0;
        // Both sides took the first table out, the second typed over in its first cell here and
        // there, its second cell kept whole: met again, the second is not the first moved by a
        // cell of a common word at the same place, so it stands once.
        QTest::newRow("two tables, the first taken out on both sides, the second typed in, met again")
            << doc({grid({{"a1 a2", "plan note"}, {"c1", "d1"}}), grid({{"e1 a e2", "plan"}}), para("p1 p2")})
            << doc({grid({{"l1 a r1 r2", "plan"}}), para("p1 p2")})
            << doc({grid({{"e1 a r1 r2", "plan"}}), para("p1 p2")})
            << QJsonValue(doc({grid({{"l1 a r1 r2", "plan"}}), para("p1 p2")})) << 0;
        QTest::newRow("two tables, the first taken out on both sides, the second typed in, met again the other way")
            << doc({grid({{"a1 a2", "plan note"}, {"c1", "d1"}}), grid({{"e1 a e2", "plan"}}), para("p1 p2")})
            << doc({grid({{"e1 a r1 r2", "plan"}}), para("p1 p2")})
            << doc({grid({{"l1 a r1 r2", "plan"}}), para("p1 p2")})
            << QJsonValue(doc({grid({{"l1 a r1 r2", "plan"}}), para("p1 p2")})) << 0;
        // A table moved below the next here, its second cell typed over; its first typed over
        // there, where it stays. Their merge holds no cell of the base table: met again, its table
        // is still that table, by the other side's cell at its place, and stands once.
        const QJsonObject cellsPastBase = doc({grid({{"a1 a2", "b1"}}), para("p1 p2"), grid({{"c1 plan", "d1 d2"}})});
        const QJsonObject cellsPastThere = doc({grid({{"r1 r2", "b1"}}), para("p1 p2"), grid({{"c1 plan", "d1 d2"}})});
        const QJsonObject cellsPastMerged = doc({para("p1 p2"), grid({{"c1 plan", "d1 d2"}}), grid({{"r1 r2", "l1"}})});
        QTest::newRow("a table moved and typed over past its base here, a cell of it typed over there, met again")
            << cellsPastBase << cellsPastMerged << cellsPastThere << QJsonValue(cellsPastMerged) << 0;
        QTest::newRow("a table moved and typed over past its base there, a cell of it typed over here, met again")
            << cellsPastBase << cellsPastThere << cellsPastMerged
            << QJsonValue(doc({grid({{"r1 r2", "l1"}}), para("p1 p2"), grid({{"c1 plan", "d1 d2"}})})) << 0;
        QTest::newRow("a paragraph holding a word of the note put in here, typed over with it there")
            << paragraphs({"b1 b2 b3", "c1 c2 c3 c4"}) << paragraphs({"Z1 b3 Z2", "b1 b2 b3"})
            << paragraphs({"c1 b3 c3 c4", "b1 b2 b3"}) << QJsonValue(paragraphs({"Z1 b3 Z2", "c1 b3 c3 c4", "b1 b2 b3"}))
            << 0;
        // A common word taken out of one paragraph and the paragraph after it taken out here, the
        // next one split after a word the first shared with it; that one rewritten there. The
        // piece beside the first holds more of the split paragraph's words than of the first's:
        // it is a piece of the split, both sides changed that paragraph, and this device's
        // version stands, with an overlap.
        QTest::newRow("a word taken out, the next paragraph too and the one after split here, that one rewritten there")
            << paragraphs({"a1 a2 the a3", "b1 b2", "the c1 c2 c3 c4"}) << paragraphs({"a1 a2 a3", "the c1", "c2 c3 c4"})
            << paragraphs({"a1 a2 the a3", "R1 R2 c3 R3"}) << QJsonValue(paragraphs({"a1 a2 a3", "the c1", "c2 c3 c4"}))
            << 1;
        // A word taken out of a paragraph here; there the paragraph typed over and moved to the top,
        // and a common word of it and of the next one split off that next one and put past a
        // paragraph of its own. Past those blocks the word is no piece of the moved paragraph:
        // met again from either side, the merge's words stand, with no overlap.
        const QJsonObject commonBase = paragraphs({"b1 b2 b3 b4", "c1 c2 c3 plan c4", "d1 d2 d3 plan", "x1 x2"});
        const QJsonObject commonThere = paragraphs({"c1 c2 c3 R1", "d1 d2 d3", "b1 b2 b3 b4", "plan", "x1 x2"});
        const QJsonObject commonMerge = paragraphs({"d1 d2 d3", "b1 b2 b4", "plan", "c2 c3 R1", "x1 x2"});
        QTest::newRow("a word taken out here, typed over, moved and a common word split off the next one there")
            << commonBase << paragraphs({"b1 b2 b4", "c2 c3 plan c4", "d1 d2 d3 plan", "x1 x2"}) << commonThere
            << QJsonValue(commonMerge) << 0;
        QTest::newRow("that merge here, typed over, moved and a common word split off the next one there")
            << commonBase << commonMerge << commonThere << QJsonValue(commonMerge) << 0;
        QTest::newRow("typed over, moved and a common word split off the next one here, that merge there")
            << commonBase << commonThere << commonMerge
            << QJsonValue(paragraphs({"c2 c3 R1", "d1 d2 d3", "plan", "b1 b2 b4", "x1 x2"})) << 0;
        // There a common word split off a paragraph and put past a moved one, the paragraph
        // before it joined to the one before that; the next paragraph, which holds the word too,
        // kept it. The word is that paragraph's piece: the merge, and the merge met again, keep
        // the piece before the rest of the paragraph, the word once.
        const QJsonObject keptBase = paragraphs({"note b15 plan b16 b17 b18 and", "b19 b20 b21 the b22", "and b23 b24 b25 b26",
                                                 "b27 and b28 b29 plan b30 b31 note", "b32 b33 b34 b35 b36 b37"});
        const QJsonObject keptThere = paragraphs({"note b15 plan b16 b17 b18 and b19 b20 b21 the b22", "and",
                                                  "b32 b33 b34 b35 b36 b37", "b23 b24 b25 b26",
                                                  "b27 and b28 b29 plan b30 b31 note"});
        const QJsonObject keptMerge =
            paragraphs({"note b15 plan b16 b17", "b19 b20 b21 the b22", "and", "b23 b24 b25 b26", "b32 b33 b34 b35 b36 b37",
                        "b27 and b28 b29 plan b30 b31 note"});
        QTest::newRow("moved and rewritten here, a common word split off past a moved paragraph there, the next one keeping it")
            << keptBase
            << paragraphs({"note b15 plan b16 b17", "and b23 b24 b25 b26", "b27 and b28 b29 plan b30 b31 note",
                           "b32 b33 b34 b35 b36 b37", "b19 b20 b21 the b22"})
            << keptThere << QJsonValue(keptMerge) << 0;
        QTest::newRow("a common word split off past a moved paragraph here, the next one keeping it, that merge there")
            << keptBase << keptThere << keptMerge << QJsonValue(keptMerge) << 0;
        // Rewritten around a word here; split there, the second piece past a picture, right beside
        // the next paragraph's edit, with a common word that paragraph lost. The piece holds more
        // of the split paragraph's words: it is that paragraph's, both sides changed it, and this
        // device's rewrite stands, with an overlap.
        QTest::newRow("rewritten around a word here, split past a picture beside the next one's edit there")
            << doc({para("b13 b14 b15 and b16 b17"), picture, para("b29 b30 b31 b32 b33 a and and b34 b35")})
            << doc({para("l42 b14 l43 l44"), picture, para("b29 b30 b31 b32 b33 a and and b34 b35")})
            << doc({para("b13 b14"), picture, para("b15 and b16 b17"), para("b29 b30 b31 b33 a and r53 b34 b35")})
            << QJsonValue(doc({para("l42 b14 l43 l44"), picture, para("b29 b30 b31 b33 a and r53 b34 b35")})) << 1;
        QTest::newRow("rewritten on both sides alike and put before the block before it")
            << paragraphs({"x y", "b1 b2 b3 b4 b5", "note"}) << paragraphs({"b1 r1 r2 r3 r4 r5", "x y", "note"})
            << paragraphs({"l1 r1 r2 r3 r4 r5", "x y", "note"})
            << QJsonValue(paragraphs({"l1 r1 r2 r3 r4 r5", "x y", "note"})) << 0;
        QTest::newRow("moved here, untouched there")
            << paragraphs({"a", "b", "c", "d"}) << paragraphs({"b", "c", "d", "a"})
            << paragraphs({"a", "b", "c", "d", "e"}) << QJsonValue(paragraphs({"b", "c", "d", "a", "e"})) << 0;
        // The heading once, moved and edited, rather than both copies.
        QTest::newRow("heading moved here, edited there")
            << doc({heading(anchor, "H"), para("a"), para("b")}) << doc({para("a"), para("b"), heading(anchor, "H")})
            << doc({heading(anchor, "H edited"), para("a"), para("b")})
            << QJsonValue(doc({para("a"), para("b"), heading(anchor, "H edited")})) << 0;
        QTest::newRow("heading moved and edited here, edited there")
            << doc({heading(anchor, "H"), para("a"), para("b")})
            << doc({para("a"), para("b"), heading(anchor, "H here")})
            << doc({heading(anchor, "H edited"), para("a"), para("b")})
            << QJsonValue(doc({para("a"), para("b"), heading(anchor, "H here")})) << 1;
        QTest::newRow("heading moved there, edited here")
            << doc({heading(anchor, "H"), para("a"), para("b")}) << doc({heading(anchor, "H edited"), para("a"), para("b")})
            << doc({para("a"), para("b"), heading(anchor, "H")})
            << QJsonValue(doc({heading(anchor, "H edited"), para("a"), para("b")})) << 0;
        QTest::newRow("table changed on both sides")
            << doc({para("a"), table("cells of a table")}) << doc({para("a"), table("cells of a table one")})
            << doc({para("a"), table("cells of a table two")})
            << QJsonValue(doc({para("a"), table("cells of a table one")})) << 1;
        // A block whose every word changed is no longer that block: the other side's edit of it
        // stands beside it, and nothing overlaps.
        QTest::newRow("table rewritten on both sides")
            << doc({para("a"), table("t")}) << doc({para("a"), table("t1")}) << doc({para("a"), table("t2")})
            << QJsonValue(doc({para("a"), table("t1"), table("t2")})) << 0;
        QTest::newRow("paragraph turned heading, its text edited there")
            << doc({para("a"), para("text")}) << doc({para("a"), heading(anchor, "text")})
            << doc({para("a"), para("text edited")})
            << QJsonValue(doc({para("a"), heading(anchor, "text"), para("text edited")})) << 0;
        const QJsonObject headed = doc({heading(anchor, "H"), para("a")});
        QTest::newRow("level here, collapsed there")
            << headed << withHeadingAttr(headed, 0, "level", 2) << withHeadingAttr(headed, 0, "collapsed", true)
            << QJsonValue(withHeadingAttr(withHeadingAttr(headed, 0, "level", 2), 0, "collapsed", true)) << 0;
        QTest::newRow("level on both sides")
            << headed << withHeadingAttr(headed, 0, "level", 2) << withHeadingAttr(headed, 0, "level", 3)
            << QJsonValue(withHeadingAttr(headed, 0, "level", 2)) << 1;
        QTest::newRow("heading left without anchor")
            << headed << withHeadingAttr(headed, 0, "anchorId", QJsonValue::Undefined)
            << doc({heading(anchor, "H"), para("a edited")}) << QJsonValue() << 0;
        QTest::newRow("two tasks with one block id")
            << doc({para("a"), para("b")}) << doc({task(QStringLiteral("0190c4a2-7f3e-7a1b-8c2d-1e2f3a4b5c01"), blockA), para("a"), para("b")})
            << doc({para("a"), para("b"), task(QStringLiteral("0190c4a2-7f3e-7a1b-8c2d-1e2f3a4b5c02"), blockA)}) << QJsonValue() << 0;
        QTest::newRow("both edit one paragraph apart")
            << paragraphs({"start middle end"}) << paragraphs({"START middle end"})
            << paragraphs({"start middle END"}) << QJsonValue(paragraphs({"START middle END"})) << 0;
        QTest::newRow("list item edited on both sides apart")
            << doc({QJsonObject{{"type", "bulletList"},
                                {"content", QJsonArray{QJsonObject{{"type", "listItem"}, {"content", QJsonArray{para("one")}}},
                                                       QJsonObject{{"type", "listItem"}, {"content", QJsonArray{para("two")}}}}}}})
            << doc({QJsonObject{{"type", "bulletList"},
                                {"content", QJsonArray{QJsonObject{{"type", "listItem"}, {"content", QJsonArray{para("one!")}}},
                                                       QJsonObject{{"type", "listItem"}, {"content", QJsonArray{para("two")}}}}}}})
            << doc({QJsonObject{{"type", "bulletList"},
                                {"content", QJsonArray{QJsonObject{{"type", "listItem"}, {"content", QJsonArray{para("one")}}},
                                                       QJsonObject{{"type", "listItem"}, {"content", QJsonArray{para("two?")}}}}}}})
            << QJsonValue(doc({QJsonObject{{"type", "bulletList"},
                                           {"content", QJsonArray{QJsonObject{{"type", "listItem"}, {"content", QJsonArray{para("one!")}}},
                                                                  QJsonObject{{"type", "listItem"}, {"content", QJsonArray{para("two?")}}}}}}}))
            << 0;
        QTest::newRow("root not a doc") << abc << QJsonObject{{"type", "paragraph"}} << abc << QJsonValue() << 0;
        // Two devices' notes that lost or invented words when paragraphs paired by their type alone.
        QTest::newRow("rewritten there beyond recognition, edited and added to here")
            << paragraphs({"Line [B4425]"}) << paragraphs({"Line [L4426]", "Line [L4428]"})
            << paragraphs({"Line [R4430] [R4429]"})
            << QJsonValue(paragraphs({"Line [L4426]", "Line [L4428]"})) << 1;
        QTest::newRow("one word typed over there, a word typed before it here")
            << paragraphs({"Line [B299]"}) << paragraphs({"Line [L300] [B299]"}) << paragraphs({"Line [R302]"})
            << QJsonValue(paragraphs({"Line [L300] [B299]"})) << 1;
        QTest::newRow("first paragraph deleted and second edited here, second edited there")
            << paragraphs({"Line [B911]", "Line [B912]"}) << paragraphs({"Line [L914] [B912]"})
            << paragraphs({"Line [B911]", "[R915] Line [B912]"})
            << QJsonValue(paragraphs({"[R915] Line [L914] [B912]"})) << 0;
        QTest::newRow("the same words typed over on both sides")
            << paragraphs({"L-6 paragraph 0 4207"}) << paragraphs({"L-9 paragraph 0 803799"})
            << paragraphs({"R-9 paragraph 0 790065"}) << QJsonValue(paragraphs({"L-9 paragraph 0 803799"})) << 1;
        QTest::newRow("moved here, edited there")
            << paragraphs({"one two three", "four five six", "seven eight"})
            << paragraphs({"four five six", "seven eight", "one two three"})
            << paragraphs({"one two THREE", "four five six", "seven eight"})
            << QJsonValue(paragraphs({"four five six", "seven eight", "one two THREE"})) << 0;
        QTest::newRow("moved here, deleted there")
            << paragraphs({"one two three", "four five six", "seven eight"})
            << paragraphs({"four five six", "seven eight", "one two three"})
            << paragraphs({"four five six", "seven eight"}) << QJsonValue(paragraphs({"four five six", "seven eight"}))
            << 0;
        // A change met on both sides is taken once, also with other changes beside it.
        QTest::newRow("a paragraph both put in, one more here")
            << paragraphs({"Body"}) << paragraphs({"Body", "Line X", "Line Y"}) << paragraphs({"Body", "Line X"})
            << QJsonValue(paragraphs({"Body", "Line X", "Line Y"})) << 0;
        QTest::newRow("a paragraph both put in, one more there")
            << paragraphs({"Body"}) << paragraphs({"Body", "Line X"}) << paragraphs({"Body", "Line W", "Line X"})
            << QJsonValue(paragraphs({"Body", "Line W", "Line X"})) << 0;
        QTest::newRow("words both typed, one more word here")
            << paragraphs({"Line [B37]"}) << paragraphs({"[L38] Line [R40] [B37]"})
            << paragraphs({"Line [R40] [B37]"}) << QJsonValue(paragraphs({"[L38] Line [R40] [B37]"})) << 0;
        QTest::newRow("words both typed, another word changed here")
            << paragraphs({"Please call and ask for the form"})
            << paragraphs({"Kindly call the bank and ask for the form"})
            << paragraphs({"Please call the bank and ask for the form"})
            << QJsonValue(paragraphs({"Kindly call the bank and ask for the form"})) << 0;
        QTest::newRow("edited here, rewritten around a few words there")
            << paragraphs({"Meet Tom at noon"}) << paragraphs({"Meet Tom at one"})
            << paragraphs({"Lunch with Anna at noon"}) << QJsonValue(paragraphs({"Lunch with Anna at one"})) << 0;
        // A list or a table whose items both sides edited is merged item by item, never kept
        // twice whole; where both changed one item, this device's stands.
        QTest::newRow("checklist item rewritten here, a word taken out there")
            << doc({list("taskList", {"Buy milk today", "Call bank"})})
            << doc({list("taskList", {"Get oat milk and fresh bread", "Call bank"})})
            << doc({list("taskList", {"Buy milk", "Call bank"})})
            << QJsonValue(doc({list("taskList", {"Get oat milk and fresh bread", "Call bank"})})) << 0;
        QTest::newRow("bullet item rewritten here, another edited there")
            << doc({list("bulletList", {"Buy milk today", "Call bank"})})
            << doc({list("bulletList", {"Get oat milk and fresh bread", "Call bank"})})
            << doc({list("bulletList", {"Buy milk today", "Call the bank"})})
            << QJsonValue(doc({list("bulletList", {"Get oat milk and fresh bread", "Call the bank"})})) << 0;
        QTest::newRow("table cells 1 and 3 edited here, cell 1 emptied there")
            << doc({grid({{"Mon", "gym"}, {"Tue", "swim"}})})
            << doc({grid({{"Monday morning early", "gym"}, {"Tuesday evening late", "swim"}})})
            << doc({grid({{"", "gym"}, {"Tue", "swim"}})})
            << QJsonValue(doc({grid({{"Monday morning early", "gym"}, {"Tuesday evening late", "swim"}})})) << 0;
        QTest::newRow("table row 3 typed in here, row 2 bolded there")
            << doc({grid({{"Day", "Plan"}, {"Tuesday", "swim"}, {"Friday", "run"}})})
            << doc({grid({{"Day", "Plan"}, {"Tuesday", "swim"}, {"Friday", "run far"}})})
            << doc({grid({{"Day", "Plan"}, {QJsonArray{marked("Tuesday", "bold")}, "swim"}, {"Friday", "run"}})})
            << QJsonValue(doc({grid({{"Day", "Plan"}, {QJsonArray{marked("Tuesday", "bold")}, "swim"}, {"Friday", "run far"}})}))
            << 0;
        // A split or a join on one side and an edit on the other: the edit once, in the joined
        // block or in its part of the split one.
        QTest::newRow("joined here, the second edited there")
            << paragraphs({"b1 b2 b3", "b4 b5 b6"}) << paragraphs({"b1 b2 b3 b4 b5 b6"})
            << paragraphs({"b1 b2 b3", "b4 R1 b5 b6"}) << QJsonValue(paragraphs({"b1 b2 b3 b4 R1 b5 b6"})) << 0;
        QTest::newRow("split here, edited there")
            << paragraphs({"b1 b2 b3 b4 b5 b6"}) << paragraphs({"b1 b2 b3", "b4 b5 b6"})
            << paragraphs({"b1 b2 b3 b4 R1 b5 b6"}) << QJsonValue(paragraphs({"b1 b2 b3", "b4 R1 b5 b6"})) << 0;
        QTest::newRow("edited here, joined there")
            << paragraphs({"b1 b2 b3", "b4 b5 b6"}) << paragraphs({"L1 b1 b2 b3", "b4 b5 b6"})
            << paragraphs({"b1 b2 b3 b4 b5 b6"}) << QJsonValue(paragraphs({"L1 b1 b2 b3 b4 b5 b6"})) << 0;
        QTest::newRow("edited here, split there")
            << paragraphs({"b1 b2 b3 b4 b5 b6"}) << paragraphs({"b1 b2 b3 b4 b5 L1 b6"})
            << paragraphs({"b1 b2 b3", "b4 b5 b6"}) << QJsonValue(paragraphs({"b1 b2 b3", "b4 b5 L1 b6"})) << 0;
        // There the first paragraph rewritten and its first word moved to the end of the second;
        // here a word taken out of the second (the merge of that with "a x1", "y2"). The merge's
        // two paragraphs hold the first one's words in the other order, so they are no split of
        // it, nor the second a join of both: met again from either side, the merge stands, and
        // the word taken out here stays out.
        const QJsonObject reorderedBase = paragraphs({"a x1", "y1 y2"});
        const QJsonObject reorderedThere = paragraphs({"r1 r2 x1", "y1 y2 z1 a"});
        const QJsonObject reorderedMerged = paragraphs({"r1 r2 x1", "y2 z1 a"});
        QTest::newRow("the merge of a word moved on there and one taken out here, met again")
            << reorderedBase << reorderedMerged << reorderedThere << QJsonValue(reorderedMerged) << 0;
        QTest::newRow("a word moved on there, met again as the merge there")
            << reorderedBase << reorderedThere << reorderedMerged << QJsonValue(reorderedMerged) << 0;
        // The same with a new paragraph here holding the moved word too: three paragraphs that
        // hold its two words in the other order are no split of the first one either.
        const QJsonObject reorderedTwiceMerged = paragraphs({"r1 r2 x1", "y3 y2 a", "l1 a w1"});
        QTest::newRow("a word moved on there, met again as the merge with it put in a new paragraph here")
            << reorderedBase << reorderedTwiceMerged << paragraphs({"r1 r2 x1", "y1 y2 a"})
            << QJsonValue(reorderedTwiceMerged) << 0;
        // A paragraph one device put in reaches the others, and two of them type on in it: it
        // stands once.
        QTest::newRow("a paragraph both put in, typed on there")
            << paragraphs({"Body"}) << paragraphs({"Body", "[t1]"}) << paragraphs({"Body", "[t1] [t3]"})
            << QJsonValue(paragraphs({"Body", "[t1] [t3]"})) << 0;
        QTest::newRow("a paragraph both put in, typed on on both sides")
            << paragraphs({"Body"}) << paragraphs({"Body", "[t1] [t2]"}) << paragraphs({"Body", "[t1] [t3]"})
            << QJsonValue(paragraphs({"Body", "[t1] [t2]"})) << 1;
        QTest::newRow("moved on both sides")
            << paragraphs({"one two three", "four five six", "seven eight"})
            << paragraphs({"four five six", "one two three", "seven eight"})
            << paragraphs({"four five six", "seven eight", "one two three"})
            << QJsonValue(paragraphs({"four five six", "one two three", "seven eight"})) << 0;
        // A paragraph rewritten until it no longer resembles its base, while the other side
        // edited it too, still holds a word both kept: it is one paragraph, merged, this device's
        // words standing where the two disagree; not two paragraphs that each hold that word.
        QTest::newRow("rewritten on both sides, a word kept on both")
            << paragraphs({"Body", "[b1] [b2]"}) << paragraphs({"Body", "[l1] [b2] [l2]"})
            << paragraphs({"Body", "[r1] [b2] [r2]"}) << QJsonValue(paragraphs({"Body", "[l1] [b2] [l2]"}))
            << 1;
        QTest::newRow("rewritten here, typed in there")
            << paragraphs({"Body", "[b1] [b2]"}) << paragraphs({"Body", "[l1] [b2] [l2]"})
            << paragraphs({"Body", "[b1] [r1] [b2]"})
            << QJsonValue(paragraphs({"Body", "[l1] [r1] [b2] [l2]"})) << 0;
        QTest::newRow("rewritten here, typed in there where it was rewritten")
            << paragraphs({"Body", "[b1] [b2]"}) << paragraphs({"Body", "[l1] [b2] [l2]"})
            << paragraphs({"Body", "[r1] [b1] [b2]"}) << QJsonValue(paragraphs({"Body", "[l1] [b2] [l2]"}))
            << 1;
        QTest::newRow("typed in here where it was rewritten there")
            << paragraphs({"Body", "[b1] [b2]"}) << paragraphs({"Body", "[l1] [b1] [b2]"})
            << paragraphs({"Body", "[r1] [b2] [r2]"}) << QJsonValue(paragraphs({"Body", "[l1] [b1] [b2]"}))
            << 1;
        QTest::newRow("rewritten on both sides, each keeping another word")
            << paragraphs({"Body", "[b1] [b2] [b3]"}) << paragraphs({"Body", "[l1] [b1] [l2] [l3]"})
            << paragraphs({"Body", "[r1] [r2] [b3] [r3]"})
            << QJsonValue(paragraphs({"Body", "[l1] [b1] [l2] [l3]"})) << 1;
        QTest::newRow("a word taken out here, rewritten around it there")
            << paragraphs({"Body", "[b1] [b2] [b3] [b4]"}) << paragraphs({"Body", "[b1] [b2] [b4]"})
            << paragraphs({"Body", "[r1] [r2] [b3] [r3] [r4]"})
            << QJsonValue(paragraphs({"Body", "[b1] [b2] [b4]"})) << 1;
        // Rewritten with nothing of the base kept, it is a deletion and a new paragraph: the other
        // side's edit stands beside it.
        QTest::newRow("rewritten here with no word kept, typed in there")
            << paragraphs({"Body", "[b1] [b2]"}) << paragraphs({"Body", "[l1] [l2]"})
            << paragraphs({"Body", "[b1] [r1] [b2]"})
            << QJsonValue(paragraphs({"Body", "[l1] [l2]", "[b1] [r1] [b2]"})) << 0;
        // A piece of a split holds a word of the next paragraph too ("plan"): it is still that
        // split's piece, and the next paragraph, gone here and edited there, stands on its own.
        QTest::newRow("split alike on both sides, the next one gone here and edited there")
            << paragraphs({"b1 b2 b3 plan b4", "plan b5 b6 b7"}) << paragraphs({"b1 b2 b3", "plan b4"})
            << paragraphs({"b1 b2 b3", "plan b4", "R1 b5 b6 b7"})
            << QJsonValue(paragraphs({"b1 b2 b3", "plan b4", "R1 b5 b6 b7"})) << 0;
        // The merge met again after words were typed on in it: the first paragraph joined to the
        // second's first piece no longer resembles either.
        QTest::newRow("joined and split here, edited and split there")
            << paragraphs({"b1 b2 b3 b4", "b5 b6 b7 b8"}) << paragraphs({"b1 R1 b3 L1 b4 b5 b6 b7", "L2 b8"})
            << paragraphs({"b1 R1 b3 b4", "b5 b6 b7", "b8"})
            << QJsonValue(paragraphs({"b1 R1 b3 L1 b4 b5 b6 b7", "L2 b8"})) << 0;
        QTest::newRow("split here, joined and split again there")
            << paragraphs({"b1 the b2 b3", "b4 b5 b6 the b7"}) << paragraphs({"b1 the b2 b3", "b4", "b5 b6 the b7"})
            << paragraphs({"b1 the b2 b3 b4", "b5 b6 the b7"})
            << QJsonValue(paragraphs({"b1 the b2 b3 b4", "b5 b6 the b7"})) << 0;
        // There the split paragraph's place is the matcher's guess of what moved: it stands where
        // this device, which split it where it was, has it.
        QTest::newRow("split here, a piece joined to the next one and a paragraph moved there")
            << paragraphs({"b0 b1 b2", "b3 b4 b5 b6 b7 b8", "the b9 b10 b11 b12 the", "b13 b14 b15"})
            << paragraphs({"b0 b1 b2", "b3 b4 b5 b6", "the b7 b8", "the b9 b10 b11 b12 the", "b13 b14 b15"})
            << paragraphs({"b0 b1 b2", "b13 b14 b15", "b3 b4 b5 b6", "the b7 b8 the b9 b10 b11 b12 the"})
            << QJsonValue(paragraphs({"b0 b1 b2", "b3 b4 b5 b6", "the b7 b8 the b9 b10 b11 b12 the", "b13 b14 b15"}))
            << 0;
        // The other side's change already stands in this side's version (a merge that took it
        // in, rewritten since): that version, with no overlap, whichever side holds it.
        QTest::newRow("rewritten here, holding the word typed there")
            << paragraphs({"Body", "b1 b2 b3 b4"}) << paragraphs({"Body", "L1 R1 L2 L3"})
            << paragraphs({"Body", "b1 R1 b3 b4"}) << QJsonValue(paragraphs({"Body", "L1 R1 L2 L3"})) << 0;
        QTest::newRow("a word typed here, rewritten around it there")
            << paragraphs({"Body", "b1 b2 b3 b4"}) << paragraphs({"Body", "b1 R1 b3 b4"})
            << paragraphs({"Body", "L1 R1 L2 L3"}) << QJsonValue(paragraphs({"Body", "L1 R1 L2 L3"})) << 0;
        QTest::newRow("a word marked here, the paragraph rewritten around it there")
            << paragraphs({"Body", "b1 b2 b3"})
            << doc({para("Body"), QJsonObject{{"type", "paragraph"},
                                              {"content", QJsonArray{textNode("b1 "), marked("b2", "bold"), textNode(" b3")}}}})
            << paragraphs({"Body", "L1 b2 L2"})
            << QJsonValue(doc({para("Body"), QJsonObject{{"type", "paragraph"},
                                                         {"content", QJsonArray{textNode("L1 "), marked("b2", "bold"),
                                                                                textNode(" L2")}}}}))
            << 0;
        // The paragraph break moved past a word on one side and taken out on the other: the word
        // stays matched, and the break stands where it was moved to.
        QTest::newRow("joined here, split before its last word there")
            << paragraphs({"b1 b2 b3 and", "b4 b5 b6"}) << paragraphs({"b1 b2 b3 and b4 b5 b6"})
            << paragraphs({"b1 b2 b3", "and b4 b5 b6"}) << QJsonValue(paragraphs({"b1 b2 b3", "and b4 b5 b6"})) << 0;
        // One word of a paragraph (a common one) split off is not that paragraph: the rewritten
        // version both hold is.
        QTest::newRow("rewritten alike on both sides, a word split off there")
            << paragraphs({"b1 and b2", "and b4 b5 b6 b7"}) << paragraphs({"b1 and b2", "R1 R2 b6 R3"})
            << paragraphs({"b1 and b2", "and", "R1 R2 b6 R3"})
            << QJsonValue(paragraphs({"b1 and b2", "and", "R1 R2 b6 R3"})) << 0;
        // Joined after both were edited there, the paragraph resembles neither half alone.
        QTest::newRow("joined here with the other's edits, edited there")
            << paragraphs({"b1 b2 plan b3 b4 b5 b6", "a b7 b8 the note b9 the"})
            << paragraphs({"b1 b2 plan R1 b4 b5 b6 a b7 b8 the note R2 b9"})
            << paragraphs({"b1 b2 plan R1 b4 b5 b6", "a b7 b8 the note R2 b9"})
            << QJsonValue(paragraphs({"b1 b2 plan R1 b4 b5 b6 a b7 b8 the note R2 b9"})) << 0;
        // Two paragraphs joined there, the one before them typed over past its common word
        // ("plan", which the second holds too); each of the two typed in here. Met again, from
        // either side, the merge's join is neither pieces of a split of the one before nor a join
        // that starts at it: it shares with that one only "plan", and holds words only the two it
        // joined had. Taken for either, that side's version stood and this side's typing was lost.
        const QJsonObject commonJoinBase = paragraphs({"x1 plan", "y1", "z1 z2 plan"});
        const QJsonObject commonJoinThere = paragraphs({"x1 r1 r2", "y1 z1 z2 plan"});
        const QJsonObject commonJoinMerged = paragraphs({"x1 r1 r2", "l1 y1 z1 l2 plan"});
        QTest::newRow("the merge that typed into two paragraphs here, joined past a common word there")
            << commonJoinBase << commonJoinMerged << commonJoinThere << QJsonValue(commonJoinMerged) << 0;
        QTest::newRow("joined past a common word here, the merge that typed into the two there")
            << commonJoinBase << commonJoinThere << commonJoinMerged << QJsonValue(commonJoinMerged) << 0;
        // The same with a common word taken out of the first of the two here and more like
        // paragraphs after them: met again the join starting at the one before took in "and"
        // again, with no overlap.
        const QJsonObject commonJoinAndBase = paragraphs({"x1 plan", "y1 and y2", "z1 z2 plan", "and plan", "and"});
        const QJsonObject commonJoinAndThere = paragraphs({"x1 r1 r2", "y1 and y2 z1 z2 plan", "and plan", "and"});
        const QJsonObject commonJoinAndMerged = paragraphs({"x1 r1 r2", "y1 y2 z1 l1 plan", "and plan", "and"});
        QTest::newRow("the merge that took a common word out of a joined paragraph here, joined there")
            << commonJoinAndBase << commonJoinAndMerged << commonJoinAndThere << QJsonValue(commonJoinAndMerged) << 0;
        QTest::newRow("joined here, the merge that took a common word out of the joined paragraph there")
            << commonJoinAndBase << commonJoinAndThere << commonJoinAndMerged << QJsonValue(commonJoinAndMerged) << 0;
        // Split after a word here and a word of the next one taken out; there the two joined and
        // the last rewritten around its own word, its common words ("plan", "the") typed over.
        // Met again, from either side, the last is no part of the joins for the common words they
        // hold: none of its own words is in them, and its rewrite stands apart. Taken in, the
        // other side's join stood and this side's split and deletion were lost.
        const QJsonObject rewriteBesideJoinBase = paragraphs({"the x1 plan plan the", "y1 y2 y3 the", "z1 plan the"});
        const QJsonObject rewriteBesideJoinThere = paragraphs({"the x1 plan plan the y1 y2 y3 the", "z1 r1 r2"});
        const QJsonObject rewriteBesideJoinMerged = paragraphs({"the x1", "plan plan the y1 y3 the", "z1 r1 r2"});
        QTest::newRow("the merge that split one and joined its end to the next here, the last rewritten there")
            << rewriteBesideJoinBase << rewriteBesideJoinMerged << rewriteBesideJoinThere
            << QJsonValue(rewriteBesideJoinMerged) << 0;
        QTest::newRow("joined and the last rewritten here, the merge that split one and joined its end there")
            << rewriteBesideJoinBase << rewriteBesideJoinThere << rewriteBesideJoinMerged
            << QJsonValue(rewriteBesideJoinMerged) << 0;
        // Split in two here and the next one taken out; there typed into the first and the next
        // split after its own first word, which follows a common one ("a") the first ends with.
        // Met again from either side, that piece is the next one's, kept, not a third piece of
        // the first's split for the "a" alone: taken for one, its own word was lost.
        const QJsonObject pieceOfKeptBase = paragraphs({"x1 x2 y1 y2 a", "a z1 z2 and w1", "and"});
        const QJsonObject pieceOfKeptThere = paragraphs({"x1 r1 x2 y1 y2 r2", "a z1", "z2 and w1", "and"});
        const QJsonObject pieceOfKeptMerged = paragraphs({"x1 r1 x2", "y1 y2 r2", "a z1", "z2 and w1", "and"});
        QTest::newRow("the merge that split one and kept the next one's split here, typed in and split there")
            << pieceOfKeptBase << pieceOfKeptMerged << pieceOfKeptThere << QJsonValue(pieceOfKeptMerged) << 0;
        QTest::newRow("typed in and split here, the merge that split one and kept the next one's split there")
            << pieceOfKeptBase << pieceOfKeptThere << pieceOfKeptMerged << QJsonValue(pieceOfKeptMerged) << 0;
        // A bold common word ("the") split off here and the next paragraph, which holds the word
        // too, typed into; there the bold taken off and the next one taken out. The piece, bold
        // taken off, is that paragraph's word, not a copy of the next one's: it was dropped as
        // one, with no overlap.
        const QJsonObject boldCommonBase =
            doc({QJsonObject{{"type", "paragraph"}, {"content", QJsonArray{textNode("x1 "), marked("the", "bold")}}},
                 para("the y1")});
        QTest::newRow("a bold common word split off and the next one typed into here, bold off and the next out there")
            << boldCommonBase
            << doc({para("x1"), QJsonObject{{"type", "paragraph"}, {"content", QJsonArray{marked("the", "bold")}}},
                    para("the y1 l1")})
            << paragraphs({"x1 the"}) << QJsonValue(paragraphs({"x1", "the", "the y1 l1"})) << 0;
        // Here the bold taken off and the next one taken out; there the word taken out and the
        // next one typed into. This side's version of the first stands, with an overlap, and the
        // other side's edit of the next one stands beside it: its "the" is no rival of the first's.
        QTest::newRow("bold off a common word and the next one out here, the word out and the next one typed into there")
            << boldCommonBase << paragraphs({"x1 the"}) << paragraphs({"x1", "the y1 l1"})
            << QJsonValue(paragraphs({"x1 the", "the y1 l1"})) << 1;
        QTest::newRow("split there beside a paragraph that shares a word with its first piece")
            << paragraphs({"note b1 a b2 b3", "note the b4 the b5 and"})
            << paragraphs({"note b1 a b2 b3", "note R1 b4 the b5 and"})
            << paragraphs({"b1 a b2 b3", "note R1 b4", "the b5 and"})
            << QJsonValue(paragraphs({"b1 a b2 b3", "note R1 b4", "the b5 and"})) << 0;
        // One device's merge met again: a piece of a split that the merge joined to its
        // neighbour, or the neighbour's rewrite it joined to a piece, stands once.
        QTest::newRow("a piece joined to the paragraph before it here, that one edited and split there")
            << paragraphs({"and b42 b43 b44 b45", "b46 b47 b48 b49 b50 b51 b52 b53"})
            << paragraphs({"m82 and r72 b43 b44 m83 b45 b46 b47 b48 b49 b50", "b51 b52 b53"})
            << paragraphs({"and r72 b43 b44 b45", "b46 b47 b48 b49 b50", "b51 b52 b53"})
            << QJsonValue(paragraphs({"m82 and r72 b43 b44 m83 b45 b46 b47 b48 b49 b50", "b51 b52 b53"})) << 0;
        QTest::newRow("a piece joined to the paragraph before it here, a word of that one taken out")
            << paragraphs({"and b42 b43 b44 b45", "b46 b47 b48 b49 b50 b51 b52 b53"})
            << paragraphs({"m82 and r72 b43 m83 b45 b46 b47 b48 b49 b50", "b51 b52 b53"})
            << paragraphs({"and r72 b43 b44 b45", "b46 b47 b48 b49 b50", "b51 b52 b53"})
            << QJsonValue(paragraphs({"m82 and r72 b43 m83 b45 b46 b47 b48 b49 b50", "b51 b52 b53"})) << 0;
        QTest::newRow("split alike, the next one's rewrite joined to a piece here")
            << paragraphs({"b59 b60 note b61 the b62 a", "b63 b64 b65 b66 and b67 b68 b69 b70 and"})
            << paragraphs({"b59 b60 note b61", "the b62 a b63 r76 r77 r78 r79"})
            << paragraphs({"b59 b60 note b61", "the b62 a", "b63 r76 r77 r78 r79"})
            << QJsonValue(paragraphs({"b59 b60 note b61", "the b62 a b63 r76 r77 r78 r79"})) << 0;
        QTest::newRow("split alike, the next one's rewrite joined to a piece and typed in here")
            << paragraphs({"b59 b60 note b61 the b62 a", "b63 b64 b65 b66 and b67 b68 b69 b70 and"})
            << paragraphs({"b59 b60 note b61", "the b62 a b63 r76 r77 m1 r78 r79"})
            << paragraphs({"b59 b60 note b61", "the b62 a", "b63 r76 r77 r78 r79"})
            << QJsonValue(paragraphs({"b59 b60 note b61", "the b62 a b63 r76 r77 m1 r78 r79"})) << 0;
        QTest::newRow("split alike, the next one's rewrite joined to a piece there")
            << paragraphs({"b59 b60 note b61 the b62 a", "b63 b64 b65 b66 and b67 b68 b69 b70 and"})
            << paragraphs({"b59 b60 note b61", "the b62 a", "b63 r76 r77 r78 r79"})
            << paragraphs({"b59 b60 note b61", "the b62 a b63 r76 r77 r78 r79"})
            << QJsonValue(paragraphs({"b59 b60 note b61", "the b62 a b63 r76 r77 r78 r79"})) << 0;
        // Split and moved here; split there too, the first piece rewritten and put after the
        // second: this device only split where the other took the piece's words out and typed
        // them anew after, so the rewrite stands where the other device put it, its kept word
        // once, with no overlap.
        QTest::newRow("split and moved here, a piece rewritten and a paragraph joined there")
            << paragraphs({"b53 b54 b55 the b56 b57 note", "b58 plan b59 b60", "b72 b73 b74 b75 plan b76 b77 b78 a"})
            << paragraphs({"b58 plan b59 b60", "b72 b73 b74 b75 plan b76", "b53 b54 b55 the b56 b57 note", "b77 b78 a"})
            << paragraphs({"b53 b54 b55 the b56 b57 note b58 plan b59 b60", "b77 b78 a", "b72 l88 l80 l81 l82"})
            << QJsonValue(paragraphs({"b53 b54 b55 the b56 b57 note b58 plan b59 b60", "b77 b78 a", "b72 l88 l80 l81 l82"}))
            << 0;
        // One device took out the paragraph before and typed over a word that the other device
        // kept while it rewrote the paragraph around it: that merge, met again from either side,
        // is the merge, its typed word in place of the kept one, with no overlap.
        QTest::newRow("rewritten around a word here, the merge that typed over it there")
            << paragraphs({"Body", "b1 b2 b3 b4"}) << paragraphs({"Body", "R1 R2 b3 R3"})
            << paragraphs({"R1 R2 L1 R3"}) << QJsonValue(paragraphs({"R1 R2 L1 R3"})) << 0;
        QTest::newRow("the merge that typed over a word here, rewritten around it there")
            << paragraphs({"Body", "b1 b2 b3 b4"}) << paragraphs({"R1 R2 L1 R3"})
            << paragraphs({"Body", "R1 R2 b3 R3"}) << QJsonValue(paragraphs({"R1 R2 L1 R3"})) << 0;
        // One device joined two paragraphs, the other took a word out of the first, leaving a
        // common word alone; both took out the paragraph after, which held that word too. The
        // merge met again holds the word once, in the joined paragraph.
        QTest::newRow("a word taken out here, leaving a common one, the merge that joined it there")
            << paragraphs({"b1 the", "b2 b3", "the b4"}) << paragraphs({"the", "b2 b3"})
            << paragraphs({"the b2 b3"}) << QJsonValue(paragraphs({"the b2 b3"})) << 0;
        QTest::newRow("the merge that joined a paragraph here, a word taken out of it there")
            << paragraphs({"b1 the", "b2 b3", "the b4"}) << paragraphs({"the b2 b3"})
            << paragraphs({"the", "b2 b3"}) << QJsonValue(paragraphs({"the b2 b3"})) << 0;
        // A word typed at the start here and the last one taken out there, both a word the
        // paragraph holds twice: the merge met again pairs the word it holds once, and takes
        // both changes with no overlap.
        QTest::newRow("the last of a repeated word taken out here, the merge that typed one at the start there")
            << paragraphs({"Body", "the b1 the"}) << paragraphs({"Body", "the b1"})
            << paragraphs({"Body", "the the b1"}) << QJsonValue(paragraphs({"Body", "the the b1"})) << 0;
        // A common word split off here, joined to the next paragraph by the merge there: the
        // split between words no longer there is moot, and the merge met again is the merge,
        // from either side, with no overlap.
        QTest::newRow("a common word split off here, the merge that joined it to the next one there")
            << doc({para("b1 a"), para("plan"), table("a")}) << paragraphs({"b1", "a", "plan"})
            << paragraphs({"b1", "a plan"}) << QJsonValue(paragraphs({"b1", "a plan"})) << 0;
        QTest::newRow("the merge that joined a common word to the next one here, split off there")
            << doc({para("b1 a"), para("plan"), table("a")}) << paragraphs({"b1", "a plan"})
            << paragraphs({"b1", "a", "plan"}) << QJsonValue(paragraphs({"b1", "a plan"})) << 0;
        // A word typed over here where the other side took the stretch out, and a split here
        // where the other side typed over a word: each side changed words there, or kept them,
        // so both changed the stretch and this device's version stands, with an overlap.
        QTest::newRow("a word typed over here, the stretch taken out there")
            << paragraphs({"x1 a1 c1 b1"}) << paragraphs({"x1 R1 c1 b1"}) << paragraphs({"x1 b1"})
            << QJsonValue(paragraphs({"x1 R1 c1 b1"})) << 1;
        QTest::newRow("split here, a word typed over there")
            << paragraphs({"x1 a1 b1"}) << paragraphs({"x1", "a1 b1"}) << paragraphs({"x1 L1 b1"})
            << QJsonValue(paragraphs({"x1", "a1 b1"})) << 1;
        // The pieces of a paragraph split and moved apart there, edited here, stand in their
        // order: the piece moved away goes back after the one it was split from.
        QTest::newRow("edited here, split there and its second piece moved")
            << paragraphs({"x1 x2", "b94 b95 b96 b97 b98 a", "H1 H2"})
            << paragraphs({"x1 x2", "b94 b95 b96 b97 l10 a", "H1 H2"})
            << paragraphs({"x1 x2", "b94 b95 b96", "H1 H2", "b97 b98 a"})
            << QJsonValue(paragraphs({"x1 x2", "b94 b95 b96", "b97 l10 a", "H1 H2"})) << 0;
        // Split and its first paragraph moved to the top here, the paragraph after it joined to
        // the next and a word typed over there: the merge holds the first piece's edit, where this
        // device moved the piece. Met again from either side, it is the merge, its piece and the
        // edit in it once, with no overlap.
        const QJsonObject joinedBase =
            paragraphs({"plan the b1 b2 b3 plan b4 b5", "and c1 c2 c3 c4 c5 a c6",
                        "d1 and plan d2 and plan d3 d4 d5 a", "e1 plan e2 note e3", "f1 f2 f3 f4 plan"});
        const QJsonObject joinedThere =
            paragraphs({"plan the b1 b2 b3 r1 b4 b5",
                        "and c1 c2 c3 c4 c5 a c6 d1 and plan d2 and plan d3 d4 d5 a", "e1 plan e2 note e3"});
        const QJsonObject mergedHere =
            paragraphs({"l1 c1 c2 c3 c4 c5 a c6 d1 and plan d2 and plan d3 d4 d5 a", "plan the",
                        "b1 b2 b3 r1 b4 b5", "e1 plan e2 note e3", "f1 f2 f4 plan", "L2 L3"});
        QTest::newRow("split and moved, a word typed over here, joined there")
            << joinedBase
            << paragraphs({"d1 and plan d2 and plan d3 d4 d5 a", "plan the", "b1 b2 b3 plan b4 b5",
                           "l1 c1 c2 c3 c4 c5 a c6", "e1 plan e2 note e3", "f1 f2 f4 plan", "L2 L3"})
            << joinedThere << QJsonValue(mergedHere) << 0;
        // From this side, the paragraph this device typed over where it was stands at its place
        // here, its pieces before the join, as a block moved there and edited here does.
        QTest::newRow("joined here, the merge that split and moved it there")
            << joinedBase << joinedThere << mergedHere
            << QJsonValue(paragraphs({"plan the", "b1 b2 b3 r1 b4 b5",
                                      "l1 c1 c2 c3 c4 c5 a c6 d1 and plan d2 and plan d3 d4 d5 a",
                                      "e1 plan e2 note e3", "f1 f2 f4 plan", "L2 L3"}))
            << 0;
        QTest::newRow("the merge that split and moved it here, joined there")
            << joinedBase << mergedHere << joinedThere << QJsonValue(mergedHere) << 0;
        // Words typed over here, the stretch taken out there: where the other side's new words
        // don't hold this side's edit, or hold few of the words around it, or it put words of
        // its own in the stretch's place, it didn't move this stretch; this device's version
        // stands, with an overlap.
        QTest::newRow("a word typed over here, the stretch moved unchanged there")
            << paragraphs({"x1 a1 c1 b1 y1 y2 y3"}) << paragraphs({"x1 R1 c1 b1 y1 y2 y3"})
            << paragraphs({"x1 b1 y1 y2 y3 a1 c1"}) << QJsonValue(paragraphs({"x1 R1 c1 b1 y1 y2 y3"})) << 1;
        QTest::newRow("a word typed over here, that word alone typed elsewhere there")
            << paragraphs({"x1 a1 c1 b1 y1 y2 y3"}) << paragraphs({"x1 R1 c1 b1 y1 y2 y3"})
            << paragraphs({"x1 b1 y1 y2 y3 R1"}) << QJsonValue(paragraphs({"x1 R1 c1 b1 y1 y2 y3"})) << 1;
        const QJsonObject brokenThere =
            doc({QJsonObject{{"type", "paragraph"},
                             {"content", QJsonArray{textNode("x1 "), QJsonObject{{"type", "hardBreak"}},
                                                    textNode("b1 y1 y2 y3 R1 c1")}}}});
        QTest::newRow("a word typed over here, the stretch moved with it and a break put in its place there")
            << paragraphs({"x1 a1 c1 b1 y1 y2 y3"}) << paragraphs({"x1 R1 c1 b1 y1 y2 y3"}) << brokenThere
            << QJsonValue(paragraphs({"x1 R1 c1 b1 y1 y2 y3"})) << 1;
        QTest::newRow(
            "the stretch moved with a word typed over and a break put in its place here, that word there")
            << paragraphs({"x1 a1 c1 b1 y1 y2 y3"}) << brokenThere << paragraphs({"x1 R1 c1 b1 y1 y2 y3"})
            << QJsonValue(brokenThere) << 1;
        // Here a word typed over "the" and one after "and", there "and" typed over: merged word by
        // word. Met again from either side, the merge is itself, though it holds one "the" of
        // two, which the matcher may pair with either.
        const QJsonObject twoEqualBase = paragraphs({"x1 the x2 the and the x3 x4 and"});
        const QJsonObject typedOverThere = paragraphs({"x1 the x2 the R1 the x3 x4 and"});
        const QJsonObject wordByWord = paragraphs({"x1 the x2 L1 R1 L2 the x3 x4 and"});
        QTest::newRow("words typed over one of two equal words here, the word between them there")
            << twoEqualBase << paragraphs({"x1 the x2 L1 and L2 the x3 x4 and"}) << typedOverThere
            << QJsonValue(wordByWord) << 0;
        QTest::newRow("that merge here, the word between the equal words typed over there")
            << twoEqualBase << wordByWord << typedOverThere << QJsonValue(wordByWord) << 0;
        QTest::newRow("the word between the equal words typed over here, that merge there")
            << twoEqualBase << typedOverThere << wordByWord << QJsonValue(wordByWord) << 0;
        // The same with the change cut after the shared word: here a word typed over the word
        // between two "note"s and one put in after the second, there the first typed over.
        const QJsonObject twoNotesBase = paragraphs({"x1 note a1 note b1 b2"});
        const QJsonObject firstTypedOverThere = paragraphs({"x1 R1 a1 note b1 b2"});
        const QJsonObject typedOverAround = paragraphs({"x1 R1 L1 note L2 b1 b2"});
        QTest::newRow("a word typed over and one put in here, the first of two equal words typed over there")
            << twoNotesBase << paragraphs({"x1 note L1 note L2 b1 b2"}) << firstTypedOverThere
            << QJsonValue(typedOverAround) << 0;
        QTest::newRow("that merge here, the first of two equal words typed over there")
            << twoNotesBase << typedOverAround << firstTypedOverThere << QJsonValue(typedOverAround) << 0;
        QTest::newRow("the first of two equal words typed over here, that merge there")
            << twoNotesBase << firstTypedOverThere << typedOverAround << QJsonValue(typedOverAround) << 0;
        // A change cut apart that way is met whole only where, after the stretch both changed,
        // one side alone changes on and its version holds the other's change. Where both changed
        // a later stretch too (the first row), or each side alone changed one of the stretches
        // after it (the second), this device's version stands, with an overlap: else the other
        // side's typed "the", or this side's third "a3", would go unseen.
        QTest::newRow("two words typed over and a word taken out here, one word typed over there")
            << paragraphs({"and a1 a1 the the the"}) << paragraphs({"and L2 L1 the the"})
            << paragraphs({"and the a1 the the the"}) << QJsonValue(paragraphs({"and L2 L1 the the"})) << 1;
        QTest::newRow("equal words put in here, a word typed over and one taken out there")
            << paragraphs({"a3 a1 a3 a2 the a2 the"}) << paragraphs({"a3 a3 a1 a3 a2 a2 the"})
            << paragraphs({"a3 R1 a3 a2 the a2"}) << QJsonValue(paragraphs({"a3 a3 a1 a3 a2 a2 the"})) << 1;
        // A piece split off a paragraph there, holding only common words, is that paragraph's
        // piece, not another paragraph both took out moved and edited: this device rewrote the
        // paragraph, so the split meets its rewrite, and its version stands with an overlap.
        QTest::newRow("rewritten here, split there into a piece of common words")
            << paragraphs({"the c1 c2 and c3 the", "b1 plan b2 and the the"}) << paragraphs({"b1 L1 L2 L3"})
            << paragraphs({"b1 plan b2", "and the the"}) << QJsonValue(paragraphs({"b1 L1 L2 L3"})) << 1;
        // Only the side that changed the stretch before the shared word may stand for both
        // stretches: here a word typed over the first "the" and a second "x2" put in, there the
        // last "the" typed over. The other side's version would hold this side's first change
        // but drop the "x2" it put in; this device's version stands, with an overlap.
        QTest::newRow("a word typed over and one put in here, a later word typed over there")
            << paragraphs({"x3 the the the x2 the"}) << paragraphs({"x3 L1 the the x2 x2 the"})
            << paragraphs({"x3 the the the x2 R1"}) << QJsonValue(paragraphs({"x3 L1 the the x2 x2 the"})) << 1;
        // A paragraph rewritten around a kept word here, beside a heading that stayed while the
        // block after the paragraph moved above it; that word typed over there. The merge met
        // again from either side holds the rewrite once, with the typed word in it, and not the
        // other side's version beside it. A paragraph that holds the typed word elsewhere than
        // where the rewritten one stood is no version of it: the other side's edit stands too.
        const QJsonObject besideBase =
            doc({heading("h1", "b1 b2"), para("b3 b4 b5 b6"), para("c1 c2 c3"), para("d1 d2")});
        const QJsonObject besideThere =
            doc({heading("h1", "b1 b2"), para("b3 b4 R1 b6"), para("c1 c2 c3"), para("d1 d2")});
        const QJsonObject besideMerged =
            doc({para("c1 c2 c3"), heading("h1", "b1 b2"), para("L1 L2 R1 L3"), para("d1 d2")});
        QTest::newRow("rewritten around a word beside a block moved here, the word typed over there")
            << besideBase << doc({para("c1 c2 c3"), heading("h1", "b1 b2"), para("L1 L2 b5 L3"), para("d1 d2")})
            << besideThere << QJsonValue(besideMerged) << 0;
        QTest::newRow("the merge that moved a block beside a rewrite here, a word typed over there")
            << besideBase << besideMerged << besideThere << QJsonValue(besideMerged) << 0;
        QTest::newRow("a word typed over here, the merge that moved a block beside a rewrite there")
            << besideBase << besideThere << besideMerged
            << QJsonValue(doc({para("L1 L2 R1 L3"), para("c1 c2 c3"), heading("h1", "b1 b2"), para("d1 d2")})) << 0;
        QTest::newRow("a block moved and the typed word in a paragraph at the end here, typed over there")
            << besideBase << doc({para("c1 c2 c3"), heading("h1", "b1 b2"), para("d1 d2"), para("L1 L2 R1 L3")})
            << besideThere
            << QJsonValue(doc({para("b3 b4 R1 b6"), para("c1 c2 c3"), heading("h1", "b1 b2"), para("d1 d2"),
                               para("L1 L2 R1 L3")}))
            << 0;
        // A rewrite that took in the word typed over there, typed on since: met again with that
        // version, from either side, it stands alone. Where the other side typed a word more
        // that the rewrite doesn't hold, both versions stand.
        QTest::newRow("a merge's rewrite typed on here, a word typed over there")
            << paragraphs({"b3 b4 b5 b6"}) << paragraphs({"L2 M1 L3 R1 L4 M2"}) << paragraphs({"b3 b4 R1 b6"})
            << QJsonValue(paragraphs({"L2 M1 L3 R1 L4 M2"})) << 0;
        QTest::newRow("a word typed over here, a merge's rewrite typed on there")
            << paragraphs({"b3 b4 b5 b6"}) << paragraphs({"b3 b4 R1 b6"}) << paragraphs({"L2 M1 L3 R1 L4 M2"})
            << QJsonValue(paragraphs({"L2 M1 L3 R1 L4 M2"})) << 0;
        QTest::newRow("a merge's rewrite typed on here, two words typed over there, one not in it")
            << paragraphs({"b3 b4 b5 b6"}) << paragraphs({"L2 M1 L3 R1 L4 M2"}) << paragraphs({"b3 b4 R1 R2 b6"})
            << QJsonValue(paragraphs({"L2 M1 L3 R1 L4 M2", "b3 b4 R1 R2 b6"})) << 0;
        // Joined to the next paragraph there, with two paragraphs put in after it, and taken out
        // here: the merge met again, from either side, holds each paragraph put in once, not
        // one of them again from inside the joined paragraph. A paragraph a side holds twice
        // stands twice, though another paragraph holds its word too.
        const QJsonObject joinedOut = paragraphs({"b1 b2 b3 b4", "b8 a"});
        const QJsonObject joinedAndPutIn = paragraphs({"b1 b2 b3 b4 b8 a", "r1 r2", "a b9"});
        const QJsonObject mergedOut = paragraphs({"b8 a", "r1 r2", "a b9"});
        QTest::newRow("taken out here, joined to the next one and paragraphs put in there")
            << joinedOut << paragraphs({"b8 a"}) << joinedAndPutIn << QJsonValue(mergedOut) << 0;
        QTest::newRow("the merge that took out a paragraph here, joined and paragraphs put in there")
            << joinedOut << mergedOut << joinedAndPutIn << QJsonValue(mergedOut) << 0;
        QTest::newRow("joined and paragraphs put in here, the merge that took out a paragraph there")
            << joinedOut << joinedAndPutIn << mergedOut << QJsonValue(mergedOut) << 0;
        QTest::newRow("a word put in here, a paragraph of it put in twice there")
            << paragraphs({"c1", "c2"}) << paragraphs({"c1", "r1 z1", "c2"}) << paragraphs({"c1", "c2", "r1", "r1"})
            << QJsonValue(paragraphs({"c1", "r1 z1", "c2", "r1", "r1"})) << 0;
        // A word made bold in one paragraph here and split off the end of another, made bold
        // there in that other one: the piece stands, bold, though the first paragraph holds the
        // word bold too and neither side holds the piece so.
        const auto inlines = [](const QJsonArray &content) {
            return QJsonObject{{"type", "paragraph"}, {"content", content}};
        };
        const QJsonObject boldHere = inlines({textNode("c1 "), marked("and", "bold"), textNode(" c2")});
        QTest::newRow("made bold and split off here, made bold there")
            << paragraphs({"c1 and c2", "x1 x2 and"}) << doc({boldHere, para("x1 x2"), para("and")})
            << doc({para("c1 and c2"), inlines({textNode("x1 x2 "), marked("and", "bold")})})
            << QJsonValue(doc({boldHere, para("x1 x2"), inlines({marked("and", "bold")})})) << 0;
        // A paragraph moved unchanged there past the one after it, rewritten there, with which it
        // shares common words ("plan a note"): it is that paragraph moved, not the rewrite of the
        // other. Split here, its pieces stand once, where this device has them; an edit here of
        // the rewritten one is that one's, met against the rewrite, never typed into the moved one.
        const QJsonObject movedBase =
            paragraphs({"plan x1 x2 and a note", "a1 a2", "b1 b2", "y1 y2 plan a note", "c1 c2"});
        const QJsonObject movedThere =
            paragraphs({"a1 a2", "b1 b2", "y1 r1 r2 r3 r4 r5", "plan x1 x2 and a note", "c1 c2"});
        const QJsonObject movedAndSplit =
            paragraphs({"plan", "x1 x2 and a note", "a1 a2", "b1 b2", "y1 r1 r2 r3 r4 r5", "c1 c2"});
        QTest::newRow("split here, moved unchanged past a paragraph rewritten there")
            << movedBase
            << paragraphs({"plan", "x1 x2 and a note", "a1 a2", "b1 b2", "y1 y2 plan a note", "c1 c2"})
            << movedThere << QJsonValue(movedAndSplit) << 0;
        QTest::newRow("moved unchanged past a paragraph rewritten here, the merge that split it there")
            << movedBase << movedThere << movedAndSplit
            << QJsonValue(
                   paragraphs({"a1 a2", "b1 b2", "y1 r1 r2 r3 r4 r5", "plan", "x1 x2 and a note", "c1 c2"}))
            << 0;
        const QJsonObject typedInNext =
            paragraphs({"plan x1 x2 and a note", "a1 a2", "b1 b2", "y1 y2 plan a note l1", "c1 c2"});
        QTest::newRow("typed on here, rewritten there past a paragraph moved unchanged")
            << movedBase << typedInNext << movedThere
            << QJsonValue(
                   paragraphs({"a1 a2", "b1 b2", "plan x1 x2 and a note", "y1 y2 plan a note l1", "c1 c2"}))
            << 1;
        QTest::newRow("rewritten here past a paragraph moved unchanged, typed on there")
            << movedBase << movedThere << typedInNext << QJsonValue(movedThere) << 1;
        // Four paragraphs joined into one here by a merge, typed on since; joined two by two
        // there: one paragraph, though no two of the four explain half of its words. Where all
        // the base words it holds are fewer than half of its words, it is no join: the other
        // side's edit stands beside it.
        const QJsonObject fourBase = paragraphs({"a1 a2 a3 a4 a5", "b1 b2 b3", "c1 c2 c3", "d1 d2 d3 d4 d5"});
        const QJsonObject allJoined = paragraphs({"a1 a2 a3 a4 a5 b1 b2 b3 c1 M1 c2 c3 d1 L1 M2 d3 d4 L2"});
        const QJsonObject twoByTwo = paragraphs({"a1 a2 a3 a4 a5 b1 b2 b3", "c1 c2 c3 d1 d2 d3 d4 d5"});
        QTest::newRow("the merge that joined four paragraphs typed on here, joined two by two there")
            << fourBase << allJoined << twoByTwo << QJsonValue(allJoined) << 0;
        QTest::newRow("joined two by two here, the merge that joined four paragraphs typed on there")
            << fourBase << twoByTwo << allJoined << QJsonValue(allJoined) << 0;
        QTest::newRow("joined here with more words typed than kept, edited there")
            << paragraphs({"a1 a2 a3", "b1 b2 b3"}) << paragraphs({"a1 a2 a3 b1 b2 N1 N2 N3 N4 N5 N6"})
            << paragraphs({"a1 a2 a3", "b1 R1 b3"})
            << QJsonValue(paragraphs({"a1 a2 a3 b1 b2 N1 N2 N3 N4 N5 N6", "b1 R1 b3"})) << 0;
        // Joined here by a merge that took in the words typed there, typed on since past half its
        // words: what it holds of the other side's version counts as explained, so it is one
        // paragraph with that version. The first paragraph, taken out there and typed on here in
        // the join, is a stretch both changed: this device's version stands, with an overlap.
        QTest::newRow("joined by a merge and typed on past half its words here, the words it took in there")
            << paragraphs({"c1 c2 c3", "e1 e2 e3 e4 e5"})
            << paragraphs({"a1 c1 c2 c3 d1 d2 M1 e1 L1 M2 e3 e4 L2"}) << paragraphs({"d1 d2 e1 e2 e3 e4 e5"})
            << QJsonValue(paragraphs({"a1 c1 c2 c3 d1 d2 M1 e1 L1 M2 e3 e4 L2"})) << 1;
        // The one before it taken out and a paragraph rewritten around a kept word here; that
        // one edited and the word typed over there: the merge puts the rewrite before the other
        // side's edit. Met again, from either side, the rewrite stands once, the typed word in
        // it: the edit before it stands as the other side made it. Where this side typed on in
        // that edit since, the rewrite is still known by its place beside it, and stands once.
        const QJsonObject rewriteBase = paragraphs({"a1 a2", "b1 b2 b3", "c1 c2 c3", "d1 d2 d3 d4 d5"});
        const QJsonObject editedThere = paragraphs({"a1 a2", "R1 c2 c3", "d1 d2 R2 d4 d5"});
        const QJsonObject rewriteFirst = paragraphs({"a1 a2", "L1 L2 R2 L3 L4 L5", "R1 c2 c3"});
        QTest::newRow("one taken out and the next rewritten around a word here, both edited there")
            << rewriteBase << paragraphs({"a1 a2", "b1 b2 b3", "L1 L2 d3 L3 L4 L5"}) << editedThere
            << QJsonValue(rewriteFirst) << 0;
        QTest::newRow("the merge that put a rewrite before the other side's edit here, both edited there")
            << rewriteBase << rewriteFirst << editedThere << QJsonValue(rewriteFirst) << 0;
        QTest::newRow("both edited here, the merge that put a rewrite before the other side's edit there")
            << rewriteBase << editedThere << rewriteFirst
            << QJsonValue(paragraphs({"a1 a2", "R1 c2 c3", "L1 L2 R2 L3 L4 L5"})) << 0;
        QTest::newRow("the merge that put a rewrite before the other side's edit, typed on in that, here")
            << rewriteBase << paragraphs({"a1 a2", "L1 L2 R2 L3 L4 L5", "R1 c2 c3 M1"}) << editedThere
            << QJsonValue(paragraphs({"a1 a2", "L1 L2 R2 L3 L4 L5", "R1 c2 c3 M1"})) << 0;
        // Two tables; the first taken out and two rows of the second there, the first row of the
        // second here. The one row left is kept as it was: met again, from either side, the table
        // holding it is the second table, though a row of the first shares half its words.
        const QJsonObject twoTables = doc({grid({{"the b1 plan", "b2"}, {"b3 and b4", "b5"}}),
                                           grid({{"c1", "a"}, {"d1 d2", "the d3"}, {"e1 plan e2", "the"}})});
        const QJsonObject oneRowLeft = doc({grid({{"e1 plan e2", "the"}})});
        const QJsonObject firstRowOut = doc({grid({{"d1 d2", "the d3"}, {"e1 plan e2", "the"}})});
        QTest::newRow("the merge that left one row of a table here, a row taken out of it there")
            << twoTables << oneRowLeft << firstRowOut << QJsonValue(oneRowLeft) << 0;
        QTest::newRow("a row taken out of a table here, the merge that left one row of it there")
            << twoTables << firstRowOut << oneRowLeft << QJsonValue(oneRowLeft) << 0;
        // A table's first cell typed over here, a word taken out of its second there, and a
        // neighbour moved past it here, its only word left of its base a common one ("a") another
        // paragraph holds too. Met again, from either side, the merge's table stands beside the
        // neighbour that changed places with it, as it would at its place: it is the table both
        // edited, and the word typed over doesn't come back in a second table.
        const QJsonObject movedTableBase = doc({grid({{"c1", "c2 a"}}), para("p1 plan p2"), para("q1 a q2")});
        const QJsonObject movedTableThere = doc({grid({{"c1", "a"}}), para("p1 plan p2"), para("q1 a q2")});
        const QJsonObject lastUpMerged = doc({para("q1 a q2"), grid({{"L1", "a"}}), para("p1 plan p2")});
        QTest::newRow(
            "the merge that moved the last up past a table edited on both sides here, the edit there")
            << movedTableBase << lastUpMerged << movedTableThere << QJsonValue(lastUpMerged) << 0;
        QTest::newRow(
            "the edit here, the merge that moved the last up past a table edited on both sides there")
            << movedTableBase << movedTableThere << lastUpMerged
            << QJsonValue(doc({grid({{"L1", "a"}}), para("q1 a q2"), para("p1 plan p2")})) << 0;
        // The same with the next one moved up above it, as it was: it stands before the table.
        const QJsonObject nextUpMerged = doc({para("p1 plan p2"), grid({{"L1", "a"}}), para("q1 a q2")});
        QTest::newRow(
            "the merge that moved the next up past a table edited on both sides here, the edit there")
            << movedTableBase << nextUpMerged << movedTableThere << QJsonValue(nextUpMerged) << 0;
        QTest::newRow(
            "the edit here, the merge that moved the next up past a table edited on both sides there")
            << movedTableBase << movedTableThere << nextUpMerged
            << QJsonValue(doc({grid({{"L1", "a"}}), para("p1 plan p2"), para("q1 a q2")})) << 0;
        // Or with the table moved down past the next one, edited here: an edited neighbour changed
        // places with it too.
        const QJsonObject pastEditedMerged =
            doc({para("p1 plan p2 L2"), grid({{"L1", "a"}}), para("q1 a q2")});
        QTest::newRow(
            "the merge that moved a table edited on both sides past one edited here, the edit there")
            << movedTableBase << pastEditedMerged << movedTableThere << QJsonValue(pastEditedMerged) << 0;
        QTest::newRow(
            "the edit here, the merge that moved a table edited on both sides past one edited there")
            << movedTableBase << movedTableThere << pastEditedMerged
            << QJsonValue(doc({grid({{"L1", "a"}}), para("p1 plan p2 L2"), para("q1 a q2")})) << 0;
        // And with the table moved up above the one before it, which stands after it as it was.
        const QJsonObject upBase = doc({para("p1 plan p2"), grid({{"c1", "c2 a"}}), para("q1 a q2")});
        const QJsonObject upThere = doc({para("p1 plan p2"), grid({{"c1", "a"}}), para("q1 a q2")});
        const QJsonObject upMerged = doc({grid({{"L1", "a"}}), para("p1 plan p2"), para("q1 a q2")});
        QTest::newRow("the merge that moved a table edited on both sides up here, the edit there")
            << upBase << upMerged << upThere << QJsonValue(upMerged) << 0;
        QTest::newRow("the edit here, the merge that moved a table edited on both sides up there")
            << upBase << upThere << upMerged
            << QJsonValue(doc({para("p1 plan p2"), grid({{"L1", "a"}}), para("q1 a q2")})) << 0;
        // Joined to the next two there, and the one before rewritten around a word; here a word
        // taken out of the join, by a merge. The join stands for the second paragraph on one side
        // and for the third on the other; the first paragraph's "the" and "and", which the third
        // holds too, are no sign that it was joined as well: met again, from either side, the
        // rewrite and the join with the word taken out stand, with no overlap.
        const QJsonObject joinBase =
            paragraphs({"the a2 and", "c1 c2 c3 c4 c5 c6 c7", "d1 d2 d3 the and d4"});
        const QJsonObject joinThere = paragraphs({"a2 r8 r9", "c1 c2 c3 c4 c5 c6 c7 d1 d2 d3 the and d4"});
        const QJsonObject joinMerged = paragraphs({"a2 r8 r9", "c1 c3 c4 c5 c6 c7 d1 d2 d3 the and d4"});
        QTest::newRow("the merge that took a word out of a join here, joined and one rewritten there")
            << joinBase << joinMerged << joinThere << QJsonValue(joinMerged) << 0;
        QTest::newRow("joined and one rewritten here, the merge that took a word out of the join there")
            << joinBase << joinThere << joinMerged << QJsonValue(joinMerged) << 0;
        // The first two joined there, the third taken out; the first typed on here. The first and
        // the third hold the same words: only one of them is joined, and the word typed stands in
        // the join, not in a paragraph of its own beside the join's copy of its words.
        QTest::newRow(
            "the first of two alike joined to the second and the other taken out there, typed on here")
            << paragraphs({"a and", "b1 b2 b3", "a and"}) << paragraphs({"a L1 and", "b1 b2 b3", "a and"})
            << paragraphs({"a and b1 b2 b3"}) << QJsonValue(paragraphs({"a L1 and b1 b2 b3"})) << 0;
        // The first two joined there and the third taken out; typed on in the second and the
        // third here, by a merge that kept the third. The join's words of the first are no sign
        // that words moved across from the third: met again, from either side, the third
        // stands as typed on, beside the join.
        const QJsonObject acrossBase = paragraphs({"a and", "b1 a b2", "a and and"});
        const QJsonObject acrossThere = paragraphs({"a and b1 a b2"});
        const QJsonObject acrossMerged = paragraphs({"a and b1 a b2 L2", "a and L1 and"});
        QTest::newRow("the merge that kept a paragraph typed on here, joined and it taken out there")
            << acrossBase << acrossMerged << acrossThere << QJsonValue(acrossMerged) << 0;
        QTest::newRow("joined and a paragraph taken out here, the merge that kept it typed on there")
            << acrossBase << acrossThere << acrossMerged << QJsonValue(acrossMerged) << 0;
        // The same where the merge rewrote one of the common words ("the") the third shares with
        // the first: the join still holds it, the third no longer does, and still nothing moved
        // across. Met again from either side, it is the merge, with no overlap.
        const QJsonObject wordRewrittenBase =
            paragraphs({"the a x1 x2", "y1 y2 y3 y4 y5 y6", "the a z1 z2 z3"});
        const QJsonObject wordRewrittenJoined = paragraphs({"the a x1 x2 y1 y2 y3 y4 y5 y6"});
        const QJsonObject wordRewrittenMerged = paragraphs({"the a x2 y1 y2 y3 y4 y5 y6", "w1 a z1 z2 z3"});
        QTest::newRow("the merge that kept a paragraph rewritten here, joined and it taken out there")
            << wordRewrittenBase << wordRewrittenMerged << wordRewrittenJoined
            << QJsonValue(wordRewrittenMerged) << 0;
        QTest::newRow("joined and a paragraph taken out here, the merge that kept it rewritten there")
            << wordRewrittenBase << wordRewrittenJoined << wordRewrittenMerged
            << QJsonValue(wordRewrittenMerged) << 0;
        // The start of a paragraph moved to the end of the one before it here, typed into there:
        // its words moved across, though the paragraph before those two, kept in place here (or a
        // heading, taken out here), holds them too. The word typed there stands in them.
        const QJsonObject acrossEnd = paragraphs({"m1 m2 k1", "y1 y2 y3 m1 m2", "z1 z2"});
        const QJsonObject typedAcross = paragraphs({"m1 m2 k1", "y1 y2 y3", "m1 X m2 z1 z2"});
        QTest::newRow("moved across here beside a paragraph holding its words, typed into there")
            << paragraphs({"m1 m2 k1", "y1 y2 y3", "m1 m2 z1 z2"}) << acrossEnd << typedAcross
            << QJsonValue(paragraphs({"m1 m2 k1", "y1 y2 y3 m1 X m2", "z1 z2"})) << 0;
        const QJsonObject headingFirst = heading("h1", "m1 m2 k1");
        QTest::newRow("moved across here, a heading holding its words taken out, typed into there")
            << doc({headingFirst, para("y1 y2 y3"), para("m1 m2 z1 z2")})
            << paragraphs({"y1 y2 y3 m1 m2", "z1 z2"})
            << doc({headingFirst, para("y1 y2 y3"), para("m1 X m2 z1 z2")})
            << QJsonValue(paragraphs({"y1 y2 y3 m1 X m2", "z1 z2"})) << 0;
        // Joined with the one before it here, the one after it rewritten around a word of its
        // own; that one moved to the top there. The joined paragraph holds the words the one
        // after it shares with the two ("plan", "the"), but those words are the two's: the one
        // after it was rewritten, not joined, and its word stands once.
        const QJsonObject joinBesideBase = paragraphs({"b1 plan the", "c1 c2 c3 plan", "p1 p2 plan p3 the"});
        const QJsonObject joinedHere = paragraphs({"b1 plan the c1 c2 c3 plan", "L1 L2 p3 L3"});
        QTest::newRow("joined here beside one rewritten around a word of its own, that one moved up there")
            << joinBesideBase << joinedHere << paragraphs({"p1 p2 plan p3 the", "b1 plan the", "c1 c2 c3 plan"})
            << QJsonValue(joinedHere) << 0;
        // Where the joined paragraph pairs with the middle one, the last one's own words still
        // join it after the first one's are held.
        QTest::newRow("three joined into one here, the last edited there")
            << paragraphs({"b1 plan the", "c1 c2 c3 c4 c5 c6 plan", "p1 p2 plan p3 the"})
            << paragraphs({"b1 plan the c1 c2 c3 c4 c5 c6 plan p1 p2 plan p3 the"})
            << paragraphs({"b1 plan the", "c1 c2 c3 c4 c5 c6 plan", "p1 p2 plan R1 the"})
            << QJsonValue(paragraphs({"b1 plan the c1 c2 c3 c4 c5 c6 plan p1 p2 plan R1 the"})) << 0;
        // A paragraph rewritten around a kept word and moved above the paragraph before it
        // here, that word typed over there: the merge holds the rewrite with the typed word in
        // it. Met again, from either side, the rewrite is that paragraph, though it no longer
        // holds a word of it: it stands where the paragraph's neighbour, unchanged, puts it.
        const QJsonObject aboveBase = paragraphs({"x1", "d1 d2 d3"});
        const QJsonObject overThere = paragraphs({"x1", "d1 R1 d3"});
        QTest::newRow("the merge that put a rewrite above its unchanged neighbour here, a word typed over there")
            << aboveBase << paragraphs({"L1 R1 L2", "x1"}) << overThere
            << QJsonValue(paragraphs({"L1 R1 L2", "x1"})) << 0;
        QTest::newRow("a word typed over here, the merge that put a rewrite above its unchanged neighbour there")
            << aboveBase << overThere << paragraphs({"L1 R1 L2", "x1"})
            << QJsonValue(paragraphs({"x1", "L1 R1 L2"})) << 0;
        // The same where the paragraph before it moved to the end and the one after it stands
        // edited: the rewrite still stands before the base paragraphs that followed it.
        const QJsonObject amongBase = paragraphs({"x1", "d1 d2 d3", "e1 e2", "y1 y2"});
        const QJsonObject amongMerged = paragraphs({"L1 R1 L2", "y1 y2 L3", "x1"});
        QTest::newRow("the merge that kept a rewrite before the paragraphs after it here, a word typed over there")
            << amongBase << amongMerged << overThere << QJsonValue(amongMerged) << 0;
        QTest::newRow("a word typed over here, the merge that kept a rewrite before the paragraphs after it there")
            << amongBase << overThere << amongMerged
            << QJsonValue(paragraphs({"y1 y2 L3", "x1", "L1 R1 L2"})) << 0;
        // The same where words were typed on into the merge, into the rewrite and into the
        // neighbour it changed places with, before it met the other side's version again: the
        // rewrite is still that paragraph, and the other side's word stands once.
        const QJsonObject typedOnBase = paragraphs({"n1 b1 a1 b2", "q1 q2"});
        const QJsonObject typedOnThere = paragraphs({"n1 R1 a1 b2", "q1 q2"});
        const QJsonObject typedOnBelow = paragraphs({"q1 q2 M1", "L1 R1 L2 M2"});
        QTest::newRow("the merge that put a rewrite below its neighbour, both typed on here, a word typed over there")
            << typedOnBase << typedOnBelow << typedOnThere << QJsonValue(typedOnBelow) << 0;
        QTest::newRow("a word typed over here, the merge that put a rewrite below its neighbour, both typed on there")
            << typedOnBase << typedOnThere << typedOnBelow
            << QJsonValue(paragraphs({"L1 R1 L2 M2", "q1 q2 M1"})) << 0;
        const QJsonObject typedOnAboveBase = paragraphs({"q1 q2", "n1 b1 a1 b2"});
        const QJsonObject typedOnAboveThere = paragraphs({"q1 q2", "n1 R1 a1 b2"});
        const QJsonObject typedOnAbove = paragraphs({"L1 R1 L2 M2", "q1 q2 M1"});
        QTest::newRow("the merge that put a rewrite above its neighbour, both typed on here, a word typed over there")
            << typedOnAboveBase << typedOnAbove << typedOnAboveThere << QJsonValue(typedOnAbove) << 0;
        QTest::newRow("a word typed over here, the merge that put a rewrite above its neighbour, both typed on there")
            << typedOnAboveBase << typedOnAboveThere << typedOnAbove
            << QJsonValue(paragraphs({"q1 q2 M1", "L1 R1 L2 M2"})) << 0;
        // A paragraph rewritten around a kept word, the one after it moved to the top and a
        // later one moved in above it here, that word typed over there: met again, the rewrite
        // is found past the paragraph moved in above it, which stands out of order with the one
        // after it, and the other side's word stands once.
        const QJsonObject movedInBase = paragraphs({"c1 c2", "d1 d2 d3", "e1 e2", "g1", "h1"});
        const QJsonObject movedInThere = paragraphs({"c1 c2", "R1 d2 d3", "e1 e2", "g1", "h1"});
        const QJsonObject movedInMerged = paragraphs({"e1 e2", "c1 c2", "h1", "R1 L1 L2", "g1"});
        QTest::newRow("the merge that put a rewrite past a paragraph moved in above it here, a word typed over there")
            << movedInBase << movedInMerged << movedInThere << QJsonValue(movedInMerged) << 0;
        QTest::newRow("a word typed over here, the merge that put a rewrite past a paragraph moved in above it there")
            << movedInBase << movedInThere << movedInMerged
            << QJsonValue(paragraphs({"R1 L1 L2", "e1 e2", "c1 c2", "h1", "g1"})) << 0;
        // A new paragraph holding the other side's typed word, past paragraphs moved out of
        // order, is no version of the paragraph edited there when the nearest paragraph before
        // it that stands in order stands after that one in the base, or the paragraph after it
        // stands before it: the edit stands.
        const QJsonObject typedInThere = paragraphs({"c1 c2", "d1 R1 d3", "e1 e2", "g1", "h1"});
        QTest::newRow("taken out here, a new paragraph with the word typed there past a later one moved up")
            << movedInBase << paragraphs({"c1 c2", "e1 e2", "h1", "R1 L1 L2", "g1"}) << typedInThere
            << QJsonValue(paragraphs({"c1 c2", "d1 R1 d3", "e1 e2", "h1", "R1 L1 L2", "g1"})) << 0;
        QTest::newRow("taken out here, a new paragraph with the word typed there before an earlier one moved down")
            << paragraphs({"a1 a2", "c1 c2", "d1 d2 d3", "e1 e2", "g1"})
            << paragraphs({"g1", "R1 L1 L2", "a1 a2", "c1 c2", "e1 e2"})
            << paragraphs({"a1 a2", "c1 c2", "d1 R1 d3", "e1 e2", "g1"})
            << QJsonValue(paragraphs({"g1", "R1 L1 L2", "a1 a2", "c1 c2", "d1 R1 d3", "e1 e2"})) << 0;
        // Two tables whose second rows hold the same words: one edited and moved above the other
        // here, the other edited there. Met again, the merge's copy of the table edited there is
        // that table, not the one it only shares a row's words with, and the typed word stands
        // once, from either side.
        const QJsonObject firstTable = grid({{"x1", "x2"}, {"n1", "s1"}});
        const QJsonObject secondTable = grid({{"y1 y2", "y3 y4"}, {"s1", "n1"}});
        const QJsonObject firstThere = grid({{"x1", "x2 R1"}, {"n1", "s1"}});
        const QJsonObject secondHere = grid({{"y1 y2", "y3 y4 L1"}, {"s1", "n1"}});
        const QJsonObject tablesBase = doc({firstTable, secondTable});
        const QJsonObject tablesThere = doc({firstThere, secondTable});
        const QJsonObject tablesMerged = doc({secondHere, firstThere});
        QTest::newRow("one table moved above the other and edited here, the other edited there")
            << tablesBase << doc({secondHere, firstTable}) << tablesThere << QJsonValue(tablesMerged) << 0;
        QTest::newRow("the merge that moved one table above the other here, the other edited there")
            << tablesBase << tablesMerged << tablesThere << QJsonValue(tablesMerged) << 0;
        QTest::newRow("the other table edited here, the merge that moved one table above it there")
            << tablesBase << tablesThere << tablesMerged << QJsonValue(doc({firstThere, secondHere})) << 0;
        // Taken out here, with a new paragraph put in at its place among those moved: a word
        // the base holds elsewhere, typed over there, doesn't make that paragraph its version,
        // and the other side's edit stands.
        QTest::newRow("taken out and a paragraph put in among those moved here, a common word typed over there")
            << paragraphs({"x1 the", "d1 d2 d3", "e1 e2", "y1 y2"}) << paragraphs({"N1 the N2", "y1 y2 L3", "x1 the"})
            << paragraphs({"x1 the", "d1 the d3"})
            << QJsonValue(paragraphs({"N1 the N2", "y1 y2 L3", "x1 the", "d1 the d3"})) << 0;
        // The first of two equal words typed over and a word put in after the word between them
        // there; that word typed over here: the merge holds the other side's words once. Met
        // again, from either side, the word put in stands once, though this side's version no
        // longer holds the word it followed.
        const QJsonObject equalPairBase = paragraphs({"x1 a y1 a z1"});
        const QJsonObject equalPairThere = paragraphs({"x1 R1 y1 R2 a z1"});
        const QJsonObject equalPairMerged = paragraphs({"x1 R1 L1 R2 a z1"});
        QTest::newRow("the merge that typed over a word beside one put in here, that word kept there")
            << equalPairBase << equalPairMerged << equalPairThere << QJsonValue(equalPairMerged) << 0;
        QTest::newRow("a word kept beside one put in here, the merge that typed over that word there")
            << equalPairBase << equalPairThere << equalPairMerged << QJsonValue(equalPairMerged) << 0;
        // Here the second and third paragraphs joined and the first moved to the end; there a word
        // taken out of the first and the same two joined. The first paragraph shares "the" and
        // "and" with the third, which is no sign that it was joined too: the word it lost there
        // stays out.
        QTest::newRow(
            "joined and one moved past the join here, a word taken out of that one and the same join there")
            << paragraphs({"b1 the and b2 b3 b4", "c1 c2 c3 c4", "the d1 and d2"})
            << paragraphs({"c1 c2 c3 c4 the d1 and d2", "b1 the and b2 b3 b4"})
            << paragraphs({"b1 the and b2 b4", "c1 c2 c3 c4 the d1 and d2"})
            << QJsonValue(paragraphs({"c1 c2 c3 c4 the d1 and d2", "b1 the and b2 b4"})) << 0;
        // Here the first paragraph taken out and "the" taken out of the second; there the first
        // given a prefix ending in "the" and the second taken out. Met again, the first
        // paragraph's version holds "the", the second's word, yet no word moved across: the
        // other side's version holds it too, and the second paragraph, edited here and taken out
        // there, stays.
        const QJsonObject prefixBase = paragraphs({"a1 a2 a3 a4 a5", "b1 the b2 b3 b4"});
        const QJsonObject prefixThere = paragraphs({"r1 the a1 a2 a3 a4 a5"});
        const QJsonObject prefixMerged = paragraphs({"r1 the a1 a2 a3 a4 a5", "b1 b2 b3 b4"});
        QTest::newRow("taken out and a word taken out of the next here, a prefix with that word there")
            << prefixBase << paragraphs({"b1 b2 b3 b4"}) << prefixThere << QJsonValue(prefixMerged) << 0;
        QTest::newRow("that merge here, the prefix there")
            << prefixBase << prefixMerged << prefixThere << QJsonValue(prefixMerged) << 0;
        QTest::newRow("the prefix here, that merge there")
            << prefixBase << prefixThere << prefixMerged << QJsonValue(prefixMerged) << 0;
        // Met by the side that made the deletions: the first paragraph's version there holds
        // "the", and the second's there lost it, but so did the second's here, and "the" stands
        // nowhere here: that loss is a change met twice, no word moved across. The prefix, given
        // to a paragraph taken out here, stands with no overlap.
        QTest::newRow("taken out and a word taken out of the next here, that merge there")
            << prefixBase << paragraphs({"b1 b2 b3 b4"}) << prefixMerged << QJsonValue(prefixMerged) << 0;
        QTest::newRow("that merge here, taken out and a word taken out of the next there")
            << prefixBase << prefixMerged << paragraphs({"b1 b2 b3 b4"}) << QJsonValue(prefixMerged) << 0;
        // A word taken out of the first paragraph here; the other two joined there, the first taken
        // out. The join holds the words the first shares with the third ("the", "a"), but they
        // came with the third: met again, from either side, the first stands as this side edited
        // it, not merged into the join and lost with the other side's deletion.
        const QJsonObject farJoinBase = paragraphs({"the a c1", "d1 d2 d3", "a the e1"});
        const QJsonObject farJoinThere = paragraphs({"d1 d2 d3 a the e1"});
        const QJsonObject farJoinMerged = paragraphs({"a c1", "d1 d2 d3 a the e1"});
        QTest::newRow("a word taken out here, the next two joined and it taken out there")
            << farJoinBase << paragraphs({"a c1", "d1 d2 d3", "a the e1"}) << farJoinThere
            << QJsonValue(farJoinMerged) << 0;
        QTest::newRow("the merge that kept an edited paragraph beside a join here, the join there")
            << farJoinBase << farJoinMerged << farJoinThere << QJsonValue(farJoinMerged) << 0;
        QTest::newRow("a join here, the merge that kept an edited paragraph beside it there")
            << farJoinBase << farJoinThere << farJoinMerged << QJsonValue(farJoinMerged) << 0;
        // A paragraph rewritten around two common words here, one of its words taken out there,
        // and "note" taken out of the next one here: the merge holds the rewrite with the word
        // gone, no longer like its base. Met again, from either side, it stands where that
        // paragraph stood, the other side's edit of which it is: no piece of the next one, whose
        // "note" it shares, and the other side's edit doesn't stand beside it.
        const QJsonObject goneBase = paragraphs({"x1", "c1 c2 note", "note d1"});
        const QJsonObject goneThere = paragraphs({"x1", "c1 note"});
        const QJsonObject goneMerged = paragraphs({"x1", "L1 note L2", "d1"});
        QTest::newRow("rewritten and a word taken out of the next here, a word taken out and the next taken out there")
            << goneBase << paragraphs({"x1", "L1 c2 note L2", "d1"}) << goneThere << QJsonValue(goneMerged) << 0;
        QTest::newRow("the merge that kept a rewrite unlike its base here, its word taken out there")
            << goneBase << goneMerged << goneThere << QJsonValue(goneMerged) << 0;
        QTest::newRow("its word taken out here, the merge that kept a rewrite unlike its base there")
            << goneBase << goneThere << goneMerged << QJsonValue(goneMerged) << 0;
        // The last word split off here where the next paragraph stood, that one taken out here and
        // edited there: the piece, made of nothing but the word its paragraph lost, is that one's
        // end, though the next one held the word too. Met again, from either side, the edit stands
        // and the piece stays the split's.
        const QJsonObject lostEndBase = paragraphs({"c1 c2 a", "d1 a d2"});
        const QJsonObject lostEndHere = paragraphs({"c1 c2", "a"});
        const QJsonObject lostEndMerged = paragraphs({"c1 c2", "a", "d1 a L1 d2"});
        QTest::newRow("the last word split off and the next taken out here, the next edited there")
            << lostEndBase << lostEndHere << paragraphs({"c1 c2 a", "d1 a L1 d2"}) << QJsonValue(lostEndMerged) << 0;
        QTest::newRow("the merge that kept an edit beside a split here, the split there")
            << lostEndBase << lostEndMerged << lostEndHere << QJsonValue(lostEndMerged) << 0;
        QTest::newRow("a split here, the merge that kept an edit beside it there")
            << lostEndBase << lostEndHere << lostEndMerged << QJsonValue(lostEndMerged) << 0;
        // The same where the other side split the next one instead: that split is its edit, and
        // its pieces stand after this side's.
        // The last two words split off here, the paragraph moved down past the next one, and the
        // word that was split off rewritten there, where the next two were joined: the merge holds
        // the piece with the other side's word. Met again, from either side, the piece holds
        // nothing but the word its paragraph's version lost and the word the other side typed
        // into that paragraph: it is that one's end, not the last paragraph, gone in the join,
        // and the other side's word stands once.
        const QJsonObject typedEndBase =
            paragraphs({"a c0 c1 c2 c3 a c4 a c5", "d0 plan d1 the d2", "note e0 e1 e2 a e3 e4 a"});
        const QJsonObject typedEndThere =
            paragraphs({"a c0 c1 c2 R1 a c4 a R2", "d0 plan d1 the d2 note e0 e1 e2 a e3 e4 a"});
        const QJsonObject typedEndMerged =
            paragraphs({"d0 plan d1 the d2 note e0 e1 e2 a e3 e4 a", "a c0 c1 c2 R1 a c4", "a R2"});
        QTest::newRow("split and moved down past the next here, edited there where the next two were joined")
            << typedEndBase
            << paragraphs({"d0 plan d1 the d2", "a c0 c1 c2 c3 a c4", "a c5", "note e0 e1 e2 a e3 e4 a"})
            << typedEndThere << QJsonValue(typedEndMerged) << 0;
        QTest::newRow("the merge that kept a piece with a word typed there here, the edit there")
            << typedEndBase << typedEndMerged << typedEndThere << QJsonValue(typedEndMerged) << 0;
        // With the sides the other way round, the blocks stand where this side holds them.
        QTest::newRow("the edit here, the merge that kept a piece with a word typed here there")
            << typedEndBase << typedEndThere << typedEndMerged
            << QJsonValue(paragraphs({"a c0 c1 c2 R1 a c4", "a R2", "d0 plan d1 the d2 note e0 e1 e2 a e3 e4 a"}))
            << 0;
        const QJsonObject endSplitBase = paragraphs({"c1 c2 and", "plan and d1 d2"});
        const QJsonObject endSplitHere = paragraphs({"c1 c2", "and"});
        const QJsonObject endSplitThere = paragraphs({"c1 c2 and", "plan and d1", "d2"});
        const QJsonObject endSplitMerged = paragraphs({"c1 c2", "and", "plan and d1", "d2"});
        QTest::newRow("the last word split off and the next taken out here, the next split there")
            << endSplitBase << endSplitHere << endSplitThere << QJsonValue(endSplitMerged) << 0;
        QTest::newRow("the merge that kept a split beside a split here, the next split there")
            << endSplitBase << endSplitMerged << endSplitThere << QJsonValue(endSplitMerged) << 0;
        QTest::newRow("the next split here, the merge that kept a split beside a split there")
            << endSplitBase << endSplitThere << endSplitMerged << QJsonValue(endSplitMerged) << 0;
        // Split here before a paragraph that stands here still: the piece is the split's, though
        // it holds as many words of that paragraph, which the other side edited, and the word
        // typed after it there stands in it.
        QTest::newRow("split before a paragraph sharing its word here, a word typed after it and the next edited there")
            << paragraphs({"i1 i2 the", "the g1 g2"}) << paragraphs({"i1 i2", "the", "the g1 g2"})
            << paragraphs({"i1 i2 the R2", "the g1 R1 g2"})
            << QJsonValue(paragraphs({"i1 i2", "the R2", "the g1 R1 g2"})) << 0;
        // Split here where the paragraph after it stood, taken out here and edited there: the
        // piece holds none of that one's words, so it is the split's, and with the word the other
        // side took out of it, it is gone.
        QTest::newRow("split and the next taken out here, the piece's word taken out and the next edited there")
            << paragraphs({"note c1", "d1"}) << paragraphs({"note", "c1"}) << paragraphs({"note", "R1 d1"})
            << QJsonValue(paragraphs({"note", "R1 d1"})) << 0;
        // A word split off past another paragraph there, where the last paragraph stood, which
        // lost that word here: past another block, the piece is still the split's, and it stays
        // after the paragraph it was split from. Met again, from either side, it stands there.
        const QJsonObject pastBase = paragraphs({"c1 a", "x1", "d1 d2 a"});
        const QJsonObject pastHere = paragraphs({"x1", "d1 d2"});
        const QJsonObject pastThere = paragraphs({"c1", "x1", "a"});
        const QJsonObject pastMerged = paragraphs({"c1", "a", "x1", "d1 d2"});
        QTest::newRow("the first taken out and a word of the last here, the last's place taken by a piece there")
            << pastBase << pastHere << pastThere << QJsonValue(pastMerged) << 0;
        QTest::newRow("the merge that kept a piece split off past a paragraph here, the piece there")
            << pastBase << pastMerged << pastThere << QJsonValue(pastMerged) << 0;
        QTest::newRow("a piece split off past a paragraph here, the merge that kept it there")
            << pastBase << pastThere << pastMerged << QJsonValue(pastMerged) << 0;
        // Split here beside paragraphs of a common word, joined and moved up there: a piece
        // standing where a paragraph stood that the other side didn't edit in place is no
        // version of it, whatever word it shares. Met again, from either side, the merge stands.
        const QJsonObject notEditedBase = paragraphs({"and c1", "c2", "and", "and c3 plan"});
        const QJsonObject notEditedThere = paragraphs({"and and c3 plan", "c2"});
        const QJsonObject notEditedMerged = paragraphs({"and", "c1", "and", "L1 c2"});
        QTest::newRow("split and one taken out here, joined and moved up there")
            << notEditedBase << paragraphs({"and", "c1", "L1 c2", "and"}) << notEditedThere
            << QJsonValue(notEditedMerged) << 0;
        QTest::newRow("the merge that kept a split beside a paragraph taken out here, joined and moved up there")
            << notEditedBase << notEditedMerged << notEditedThere << QJsonValue(notEditedMerged) << 0;
        QTest::newRow("joined and moved up here, the merge that kept a split beside a paragraph taken out there")
            << notEditedBase << notEditedThere << notEditedMerged << QJsonValue(notEditedMerged) << 0;
        // The first word typed over here, the rest typed over there, past an empty paragraph both
        // took out: the merge holds both rewrites in one. Met again, from either side, neither
        // side's version resembles the base any more, and the merge holds the other side's words
        // where its kept word stood: it is that paragraph, found by them, and stands once.
        const QJsonObject firstWordBase = paragraphs({"", "c1 c2"});
        const QJsonObject firstWordThere = paragraphs({"c1 R1 R2"});
        const QJsonObject firstWordMerged = paragraphs({"L1 R1 R2"});
        QTest::newRow("a first word typed over here, the rest there, an empty paragraph taken out on both sides")
            << firstWordBase << paragraphs({"L1 c2"}) << firstWordThere << QJsonValue(firstWordMerged) << 0;
        QTest::newRow("the merge that took in both rewrites here, the rest typed over there")
            << firstWordBase << firstWordMerged << firstWordThere << QJsonValue(firstWordMerged) << 0;
        QTest::newRow("the rest typed over here, the merge that took in both rewrites there")
            << firstWordBase << firstWordThere << firstWordMerged << QJsonValue(firstWordMerged) << 0;
        // Its first word split off there, and a common word taken out of the last paragraph, which
        // with the word split off holds that paragraph's words again; the rest joined to the next
        // one here. Met again, from either side, the word split off is the end of the paragraph
        // joined beside it, not a piece of the last paragraph past the join: it stands once.
        const QJsonObject splitOffBase = paragraphs({"plan b1 b2 b3 b4", "c1 c2 c3 c4 c5 c6 c7", "plan note e1 e2 plan"});
        const QJsonObject splitOffThere = paragraphs({"plan", "b1 b2 b3 b4", "c1 c2 c3 c4 c5 c6 c7", "note e1 e2 plan"});
        const QJsonObject splitOffMerged = paragraphs({"plan", "b1 b2 b3 b4 c1 c2 c3 c4 c5 c6 c7", "note e1 e2 plan"});
        QTest::newRow("joined here, a word split off and a word of the last taken out there")
            << splitOffBase << paragraphs({"plan b1 b2 b3 b4 c1 c2 c3 c4 c5 c6 c7", "plan note e1 e2 plan"})
            << splitOffThere << QJsonValue(splitOffMerged) << 0;
        QTest::newRow("the merge that joined beside a word split off here, that word split off there")
            << splitOffBase << splitOffMerged << splitOffThere << QJsonValue(splitOffMerged) << 0;
        QTest::newRow("a word split off here, the merge that joined beside that word there")
            << splitOffBase << splitOffThere << splitOffMerged << QJsonValue(splitOffMerged) << 0;
        // Joined here; there a word of the first typed over and the second split after its first
        // word, a common word the first also had: the merge holds the join's break moved to the
        // split's place. Met again, from either side, the word between the two versions there is
        // the end of the first or the start of the second alike: the two are one text with it, and
        // the break stands where the merge put it.
        const QJsonObject commonPieceBase = paragraphs({"b1 a b2 b3 b4", "a a c5 c6 c7"});
        const QJsonObject commonPieceThere = paragraphs({"b1 r8 b2 b3 b4", "a", "a c5 c6 c7"});
        const QJsonObject commonPieceMerged = paragraphs({"b1 r8 b2 b3 b4 a", "a c5 c6 c7"});
        QTest::newRow("joined here, one typed over and the next split after a common word there")
            << commonPieceBase << paragraphs({"b1 a b2 b3 b4 a a c5 c6 c7"}) << commonPieceThere
            << QJsonValue(commonPieceMerged) << 0;
        QTest::newRow("the merge that moved a join's break to a split here, that split there")
            << commonPieceBase << commonPieceMerged << commonPieceThere << QJsonValue(commonPieceMerged) << 0;
        QTest::newRow("a split after a common word here, the merge that moved a join's break to it there")
            << commonPieceBase << commonPieceThere << commonPieceMerged << QJsonValue(commonPieceMerged) << 0;
        // A piece split off the start of the second here, whose words the edited first still holds
        // there: the piece is the second's alone, and the first is no text with it. Taken out there,
        // the second stands split as here.
        QTest::newRow("split here beside one that still holds the piece's words, that one edited and this taken out there")
            << paragraphs({"n1 plan the n2", "plan the b1 b2 b3"})
            << paragraphs({"n1 plan the r1 n2", "plan the", "b1 b2 b3"}) << paragraphs({"n1 plan the r1 n2"})
            << QJsonValue(paragraphs({"n1 plan the r1 n2", "plan the", "b1 b2 b3"})) << 0;
        // A common word split off between the versions of the first and the third, both of which
        // lost one, the second taken out here; the second edited there. The first and the third
        // are no text with the piece past the second, which stands between them as edited.
        QTest::newRow("a common word split off past one taken out here, that one edited there")
            << paragraphs({"x1 a x2 x3", "m1 m2 m3", "a a y1 y2"}) << paragraphs({"x1 x2 x3", "a", "a y1 y2"})
            << paragraphs({"x1 a x2 x3", "m1 L1 m3", "a a y1 y2"})
            << QJsonValue(paragraphs({"x1 x2 x3", "a", "m1 L1 m3", "a y1 y2"})) << 0;
        // A common word that ends the first and starts the second: split off the second here, the
        // first's typed over there. Met again, from either side, the word between the two is the
        // second's: the other side's second still holds it, its first doesn't. The split stands.
        const QJsonObject endsAndStartsBase = paragraphs({"x1 x2 x3 a", "a y1 y2 y3"});
        const QJsonObject endsAndStartsMerged = paragraphs({"x1 x2 x3 r9", "a", "y1 y2 y3"});
        const QJsonObject firstTypedOver = paragraphs({"x1 x2 x3 r9", "a y1 y2 y3"});
        QTest::newRow("split after a common word here, the word the paragraph before ends with typed over there")
            << endsAndStartsBase << paragraphs({"x1 x2 x3 a", "a", "y1 y2 y3"}) << firstTypedOver
            << QJsonValue(endsAndStartsMerged) << 0;
        QTest::newRow("the merge that split after a common word here, the word before it typed over there")
            << endsAndStartsBase << endsAndStartsMerged << firstTypedOver << QJsonValue(endsAndStartsMerged) << 0;
        QTest::newRow("the word before a common word typed over here, the merge that split after it there")
            << endsAndStartsBase << firstTypedOver << endsAndStartsMerged << QJsonValue(endsAndStartsMerged) << 0;
        // A common word split off the first here, past which the third's version follows, the
        // second taken out; the first typed on and the second edited there, the third's word taken
        // out alike. The piece is no text with the third across the second: the second stands
        // between them as edited, and the word split off stands (the first's end both changed).
        QTest::newRow("a common word split off here before the third, past one taken out, all edited there")
            << paragraphs({"x1 a x2 x3", "m1 m2 m3", "a a y1 y2"}) << paragraphs({"x1 x2 x3", "a", "a y1 y2"})
            << paragraphs({"x1 a x2 X3", "m1 L1 m3", "a y1 y2"})
            << QJsonValue(paragraphs({"x1 x2 x3", "a", "m1 L1 m3", "a y1 y2"})) << 1;
        // Split here and the next one edited; the first edited on both sides of the split and the
        // next taken out there. Met again, from either side, the piece is the first's end: the
        // next one never held its words, and its edit stands on its own after the split.
        const QJsonObject endOffBase = paragraphs({"b1 b2 b3 b4 the b5 and b6 a b7", "c1 c2 c3 c4 c5 the"});
        const QJsonObject endOffThere = paragraphs({"b1 r1 b2 b3 b4 the b5 and b6 r2 b7"});
        const QJsonObject endOffMerged =
            paragraphs({"b1 r1 b2 b3 b4 the b5", "and b6 r2 b7", "c1 c2 c3 L1 c4 c5 the"});
        QTest::newRow("split and the next edited here, both halves edited and the next taken out there")
            << endOffBase << paragraphs({"b1 b2 b3 b4 the b5", "and b6 a b7", "c1 c2 c3 L1 c4 c5 the"}) << endOffThere
            << QJsonValue(endOffMerged) << 0;
        QTest::newRow("the merge that split and kept the next one's edit here, the next taken out there")
            << endOffBase << endOffMerged << endOffThere << QJsonValue(endOffMerged) << 0;
        QTest::newRow("the next taken out here, the merge that split and kept the next one's edit there")
            << endOffBase << endOffThere << endOffMerged << QJsonValue(endOffMerged) << 0;
        // A word typed over in the first here and the second taken out; there the first's last
        // word split off, the second's end, which holds that word too, taken out. The second's
        // edit there stands on its own: the word split off is no text with it, as this side took
        // the second out.
        QTest::newRow("one typed over and the next taken out here, an end split off and the next's end taken out there")
            << paragraphs({"b1 b2 b3 b4 plan", "c1 c2 and c3 c4 a c5 c6 plan"}) << paragraphs({"b1 L1 b3 b4 plan"})
            << paragraphs({"b1 b2 b3 b4", "plan", "c1 c2 and c3 c4"})
            << QJsonValue(paragraphs({"b1 L1 b3 b4", "plan", "c1 c2 and c3 c4"})) << 0;
        // The first's last word split off there, and the same word, struck through, taken out of
        // the next one; the first rewritten around a word here. The piece is the first's end, not
        // the next one's word, which had marks of its own: both sides changed the first, and this
        // device's rewrite stands, with an overlap.
        QTest::newRow("rewritten around a word here, its end split off and a marked word of the next taken out there")
            << doc({para("b1 b2 b3 b4 a"),
                    QJsonObject{{"type", "paragraph"},
                                {"content", QJsonArray{textNode("c1 c2 "), marked("c3", "strike"), textNode(" "),
                                                       marked("a", "strike"), textNode(" c4 c5")}}}})
            << doc({para("b1 L1 L2 L3 L4 L5"),
                    QJsonObject{{"type", "paragraph"},
                                {"content", QJsonArray{textNode("c1 c2 "), marked("c3", "strike"), textNode(" "),
                                                       marked("a", "strike"), textNode(" c4 c5")}}}})
            << doc({para("b1 b2 b3 b4"), para("a"),
                    QJsonObject{{"type", "paragraph"},
                                {"content", QJsonArray{textNode("c1 c2 "), marked("c3", "strike"), textNode(" c5")}}}})
            << QJsonValue(doc({para("b1 L1 L2 L3 L4 L5"),
                               QJsonObject{{"type", "paragraph"},
                                           {"content", QJsonArray{textNode("c1 c2 "), marked("c3", "strike"),
                                                                  textNode(" c5")}}}}))
            << 1;
        // A checklist taken out and a word typed over here; a paragraph of common words put in
        // there, two of which the list held and one the edited paragraph lost. Met again, from
        // either side, the paragraph both put in is no piece of a split of the edited one: it
        // stands once.
        const QJsonObject putInBase = doc({list("taskList", {"b13 note and and", "b14 b15 b16 b17 plan"}),
                                           para("b33 note note b34 a note")});
        const QJsonObject putInThere = doc({list("taskList", {"b13 note and and", "b14 b15 b16 b17 plan"}),
                                            para("b33 note note b34 a note"), para("and note")});
        const QJsonObject putInMerged = paragraphs({"b33 l44 note b34 a note", "and note"});
        QTest::newRow("a list taken out and a word typed over here, a paragraph of common words put in there")
            << putInBase << paragraphs({"b33 l44 note b34 a note"}) << putInThere << QJsonValue(putInMerged) << 0;
        QTest::newRow("the merge that took in a paragraph of common words here, that paragraph put in there")
            << putInBase << putInMerged << putInThere << QJsonValue(putInMerged) << 0;
        QTest::newRow("a paragraph of common words put in here, the merge that took it in there")
            << putInBase << putInThere << putInMerged << QJsonValue(putInMerged) << 0;
        // Split alike on both sides, by a merge here: the piece both hold is the split's, not a
        // paragraph put in there, as the other side's version of the split one lost its words.
        // Met again, from either side, the split stands once and the rewrite after it is the next
        // one's version, beside no copy of that one.
        const QJsonObject splitBothBase = paragraphs({"b1 plan b2 b3 b4 the", "c1 c2 c3 the c4 c5 and c6 c7 c8"});
        const QJsonObject splitBothThere = paragraphs({"b1 plan b2 b3", "b4 the", "c2 c3 the c4 c5 and c6 c7 c8"});
        const QJsonObject splitBothMerged = paragraphs({"b1 plan b2 b3", "b4 the", "L1 L2 L3 L4 c4 L5 L6 L7 L8 L9 L10"});
        QTest::newRow("the next rewritten around a word here, split and a word of the next taken out there")
            << splitBothBase << paragraphs({"b1 plan b2 b3 b4 the", "L1 L2 L3 L4 c4 L5 L6 L7 L8 L9 L10"})
            << splitBothThere << QJsonValue(splitBothMerged) << 0;
        QTest::newRow("the merge that split and kept a rewrite here, split and a word taken out there")
            << splitBothBase << splitBothMerged << splitBothThere << QJsonValue(splitBothMerged) << 0;
        QTest::newRow("split and a word taken out here, the merge that split and kept a rewrite there")
            << splitBothBase << splitBothThere << splitBothMerged << QJsonValue(splitBothMerged) << 0;
        // The first two joined and the third rewritten around a word here; there the third moved
        // to the top as it was and the first two edited. The third shares only a common word with
        // the join, so it is not joined in: met again, from either side, its rewrite stands once
        // and the moved copy doesn't come back beside it.
        const QJsonObject joinedPastBase = paragraphs({"plan x1 x2", "y1 y2 y3 y4", "z1 plan note"});
        const QJsonObject joinedPastHere = paragraphs({"plan x1 x2 y1 y2 y3 y4", "z1 L1 L2"});
        const QJsonObject joinedPastThere = paragraphs({"z1 plan note", "plan R1 x2", "y1 R2 y3 y4"});
        const QJsonObject joinedPastMerged = paragraphs({"plan R1 x2 y1 R2 y3 y4", "z1 L1 L2"});
        QTest::newRow("joined and the next rewritten here, that one moved and the joined ones edited there")
            << joinedPastBase << joinedPastHere << joinedPastThere << QJsonValue(joinedPastMerged) << 0;
        QTest::newRow("the merge that joined and kept a rewrite here, the rewritten one moved there")
            << joinedPastBase << joinedPastMerged << joinedPastThere << QJsonValue(joinedPastMerged) << 0;
        QTest::newRow("the rewritten one moved here, the merge that joined and kept its rewrite there")
            << joinedPastBase << joinedPastThere << joinedPastMerged
            << QJsonValue(paragraphs({"z1 L1 L2", "plan R1 x2 y1 R2 y3 y4"})) << 0;
        QTest::newRow("joined and the next rewritten here, the merge that took both sides' edits there")
            << joinedPastBase << joinedPastHere << joinedPastMerged << QJsonValue(joinedPastMerged) << 0;
        // The first ends with the words the third starts with; there the first lost its last word,
        // the third its first two, split off as a piece, and the second was edited; here the
        // second moved to the top. The piece holds as many words of each, and only the third's
        // version lost both: met again, from either side, it is the third's start and stands.
        const QJsonObject endsAsNextStartsBase = paragraphs({"x1 x2 a note", "y1 y2 y3", "a note z1 z2 z3"});
        const QJsonObject endsAsNextStartsThere = paragraphs({"x1 x2 a", "y1 y3", "a note", "z1 z2 z3"});
        const QJsonObject endsAsNextStartsMerged = paragraphs({"y1 y3", "x1 x2 a", "a note", "z1 z2 z3"});
        QTest::newRow("the second moved up here, a piece the first or the third may hold split off there")
            << endsAsNextStartsBase << paragraphs({"y1 y2 y3", "x1 x2 a note", "a note z1 z2 z3"})
            << endsAsNextStartsThere << QJsonValue(endsAsNextStartsMerged) << 0;
        QTest::newRow("the merge that took in the piece here, split off there")
            << endsAsNextStartsBase << endsAsNextStartsMerged << endsAsNextStartsThere
            << QJsonValue(endsAsNextStartsMerged) << 0;
        QTest::newRow("the piece split off here, the merge that took it in there")
            << endsAsNextStartsBase << endsAsNextStartsThere << endsAsNextStartsMerged
            << QJsonValue(endsAsNextStartsThere) << 0;
        // Here the first lost its "plan" and the last its "plan" split off; there the last was
        // joined to the one before. Met again, from either side, the piece stands past the join
        // as the end split off the last one joined into it, not as the first one's "plan" split
        // off past the join before the join is known.
        const QJsonObject pastJoinBase = paragraphs({"a1 plan a2", "n1 n2 n3", "c1 c2 plan"});
        const QJsonObject pastJoinThere = paragraphs({"a1 plan a2", "n1 n2 n3 c1 c2 plan"});
        const QJsonObject pastJoinMerged = paragraphs({"a1 a2", "n1 n2 n3 c1 c2", "plan"});
        QTest::newRow("a common word taken out of the first and split off the last here, the last joined there")
            << pastJoinBase << paragraphs({"a1 a2", "n1 n2 n3", "c1 c2", "plan"}) << pastJoinThere
            << QJsonValue(pastJoinMerged) << 0;
        QTest::newRow("the merge that split a common word off a join here, the join there")
            << pastJoinBase << pastJoinMerged << pastJoinThere << QJsonValue(pastJoinMerged) << 0;
        QTest::newRow("a join here, the merge that split a common word off it there")
            << pastJoinBase << pastJoinThere << pastJoinMerged << QJsonValue(pastJoinMerged) << 0;
        // The same piece where the last stands as it was here and the one before it holds that
        // one's first words too: it is no piece of the first, which there was typed on, and
        // stands where it is, with the first merged and no overlap.
        QTest::newRow("a common word taken out of the first and put past the next holding the last's words here, the first typed on there")
            << pastJoinBase << paragraphs({"a1 a2", "n1 n2 n3 c1 c2", "plan", "c1 c2 plan"})
            << paragraphs({"a1 plan a2 R1", "n1 n2 n3", "c1 c2 plan"})
            << QJsonValue(paragraphs({"a1 a2 R1", "n1 n2 n3 c1 c2", "plan", "c1 c2 plan"})) << 0;
        // Joined to the next here; there the first "the" split off and the next two joined. Met
        // again, from either side, the merge's "the" beside the three joined into one is their
        // start split off: no paragraph but those three holds the word, and it stands once.
        const QJsonObject theSplitBase = paragraphs({"the the the c1 c2", "d1 plan d2", "the plan e1 the e2"});
        const QJsonObject theSplitThere = paragraphs({"the", "the the c1 c2", "d1 plan d2 the plan e1 the e2"});
        const QJsonObject theSplitMerged = paragraphs({"the", "the the c1 c2 d1 plan d2 the plan e1 the e2"});
        QTest::newRow("joined here, a common word split off and the next two joined there")
            << theSplitBase << paragraphs({"the the the c1 c2 d1 plan d2", "the plan e1 the e2"}) << theSplitThere
            << QJsonValue(theSplitMerged) << 0;
        QTest::newRow("the merge that split a common word off three joined here, that split there")
            << theSplitBase << theSplitMerged << theSplitThere << QJsonValue(theSplitMerged) << 0;
        QTest::newRow("a common word split off here, the merge that split it off three joined there")
            << theSplitBase << theSplitThere << theSplitMerged << QJsonValue(theSplitMerged) << 0;
        // The first ends with the word the second starts with. Here the second's "plan" split off;
        // there the first's "plan" typed over and the last moved up above the second, as it was.
        // Met again, from either side, the piece is the second's start, which the other side still
        // holds where it moved it, not the first's end: with no overlap, it stands.
        const QJsonObject startOrEndBase = paragraphs({"p1 p2 plan", "plan c1 c2 c3", "d1 d2 plan"});
        const QJsonObject startOrEndThere = paragraphs({"p1 p2 r71", "d1 d2 plan", "plan c1 c2 c3"});
        const QJsonObject startOrEndMerged = paragraphs({"p1 p2 r71", "plan", "c1 c2 c3", "d1 d2 plan"});
        QTest::newRow("the merge that split off a word the paragraph before lost here, that one edited there")
            << startOrEndBase << startOrEndMerged << startOrEndThere << QJsonValue(startOrEndMerged) << 0;
        QTest::newRow("the paragraph before edited here, the merge that split off a word it lost there")
            << startOrEndBase << startOrEndThere << startOrEndMerged
            << QJsonValue(paragraphs({"p1 p2 r71", "d1 d2 plan", "plan", "c1 c2 c3"})) << 0;
        // Split here with the second moved between the pieces; there the first two joined and a
        // word typed into the third where the piece was cut. The merge's piece holds that word,
        // which neither base paragraph had: it is no sign the piece's own words are still held
        // beside it, and met again, from either side, the piece stays the third's and the typed
        // word stands once.
        const QJsonObject typedIntoPieceBase = paragraphs({"y1", "note note c1", "note d1 note d2 d3"});
        const QJsonObject typedIntoPieceThere = paragraphs({"y1 note note c1", "note R1 note d2 d3"});
        const QJsonObject typedIntoPieceMerged = paragraphs({"y1 note note c1", "note R1 note", "d2 d3"});
        QTest::newRow("the merge that kept a word typed where a piece was cut here, typed there")
            << typedIntoPieceBase << typedIntoPieceMerged << typedIntoPieceThere << QJsonValue(typedIntoPieceMerged)
            << 0;
        QTest::newRow("a word typed where a piece was cut here, the merge that kept it there")
            << typedIntoPieceBase << typedIntoPieceThere << typedIntoPieceMerged << QJsonValue(typedIntoPieceMerged)
            << 0;
        // The first rewritten and the third moved past a task here; there the first two joined,
        // the third moved to the end as it was, and the last lost its "the". The third, held
        // unchanged elsewhere, is that one moved, not joined into the first two for their "the":
        // met again, from either side, it stands, at the place of the side that merges.
        const QJsonObject taskPast =
            task("0190c4a2-7f3e-7a1b-8c2d-100000000003", "0190c4a2-7f3e-7a1b-8c2d-200000000003");
        const QJsonObject movedAsItWasBase =
            doc({para("x1 the"), para("y1 y2"), para("z1 the"), taskPast, para("the"), para("e1 the")});
        const QJsonObject movedAsItWasThere = doc({para("x1 the y1 y2"), taskPast, para("e1"), para("z1 the")});
        const QJsonObject movedAsItWasMerged = doc({para("L1 the y1 y2"), taskPast, para("z1 the"), para("e1")});
        QTest::newRow("rewritten and one moved here, joined and that one moved as it was there")
            << movedAsItWasBase << doc({para("L1 the"), para("y1 y2"), taskPast, para("z1 the")})
            << movedAsItWasThere << QJsonValue(movedAsItWasMerged) << 0;
        QTest::newRow("the merge that moved one as it was here, that one moved there")
            << movedAsItWasBase << movedAsItWasMerged << movedAsItWasThere << QJsonValue(movedAsItWasMerged) << 0;
        QTest::newRow("one moved as it was here, the merge that moved it there")
            << movedAsItWasBase << movedAsItWasThere << movedAsItWasMerged
            << QJsonValue(doc({para("L1 the y1 y2"), taskPast, para("e1"), para("z1 the")})) << 0;
        // A paragraph rewritten here, rewritten there but for one word, the paragraph before it
        // taken out there and the heading before that moved down past it here: the merge holds
        // the rewrites in one where it stood, and the heading after it. Met again, the merge's
        // paragraph holds none of its base's words, stands on the other side of its unchanged
        // neighbour, and the paragraph between them is gone on both sides: it is found by the
        // words the other side typed, and the other side's rewrite doesn't come back.
        const QJsonObject swapBase = paragraphs({"a1 a2", "h1 h2", "p1 p2", "n1 n2 n3 note n4 n5 n6", "z1"});
        const QJsonObject swapThere = paragraphs({"a1 a2", "h1 h2", "R1 R2 n3 R3 R4 R5 R6 R7", "z1"});
        const QJsonObject swapMerged = paragraphs({"a1 a2", "R1 R2 L1 R3 R4 R5 R6 R7", "h1 h2", "z1"});
        QTest::newRow("rewritten and a neighbour moved past it here, rewritten and the one between taken out there")
            << swapBase << paragraphs({"a1 a2", "p1 p2", "n1 n2 L1 note n4 n6", "h1 h2", "z1"}) << swapThere
            << QJsonValue(swapMerged) << 0;
        QTest::newRow("the merge that kept two rewrites past a moved neighbour here, a rewrite there")
            << swapBase << swapMerged << swapThere << QJsonValue(swapMerged) << 0;
        // With the sides the other way round, the heading stands where this side holds it.
        QTest::newRow("a rewrite here, the merge that kept two rewrites past a moved neighbour there")
            << swapBase << swapThere << swapMerged
            << QJsonValue(paragraphs({"a1 a2", "h1 h2", "R1 R2 L1 R3 R4 R5 R6 R7", "z1"})) << 0;
        // Here the first two joined ("a" and "a x1"), and the next two joined past the last,
        // moved up; there a word typed into the fourth. The third is found moved into the second
        // join, not joined to the first one's version for its second "a", which the first join
        // took in from the paragraph before: the typed word stands inside the join, once.
        QTest::newRow("two joins and one moved past the second here, a word typed into the second join there")
            << paragraphs({"a", "a x1", "n1 n2 a", "y1 y2", "z1 z2"})
            << paragraphs({"a a x1", "z1 z2", "n1 n2 a y1 y2"})
            << paragraphs({"a", "a x1", "n1 n2 a", "y1 r1 y2", "z1 z2"})
            << QJsonValue(paragraphs({"a a x1", "z1 z2", "n1 n2 a y1 r1 y2"})) << 0;
        // Here the third joined to the second and a new paragraph typed that holds its word;
        // there a word typed into the third. The word the second's version holds beyond its own
        // is the third's: the paragraph before the second explains none of it, as it stands here
        // as it was, or is gone but the join holds too few of its words, or is no paragraph.
        QTest::newRow("joined to the one after a paragraph kept here, a word typed into it there")
            << paragraphs({"y1", "x1", "y1", "p1 p2"}) << paragraphs({"y1", "x1 y1", "p1 p2", "y1 q1"})
            << paragraphs({"y1", "x1", "y1 r1", "p1 p2"})
            << QJsonValue(paragraphs({"y1", "x1 y1 r1", "p1 p2", "y1 q1"})) << 0;
        QTest::newRow("joined to the one after a paragraph taken out here, a word typed into it there")
            << paragraphs({"y1 w1 w2", "x1", "y1", "p1 p2"}) << paragraphs({"x1 y1", "p1 p2", "y1 q1"})
            << paragraphs({"y1 w1 w2", "x1", "y1 r1", "p1 p2"})
            << QJsonValue(paragraphs({"x1 y1 r1", "p1 p2", "y1 q1"})) << 0;
        QTest::newRow("joined to the one after a heading taken out here, a word typed into it there")
            << doc({heading("h1", "y1"), para("x1"), para("y1"), para("p1 p2")})
            << paragraphs({"x1 y1", "p1 p2", "y1 q1"})
            << doc({heading("h1", "y1"), para("x1"), para("y1 r1"), para("p1 p2")})
            << QJsonValue(paragraphs({"x1 y1 r1", "p1 p2", "y1 q1"})) << 0;
        // The first ends with the words the third starts with; there both lost them, they stand
        // as a piece of their own before the third, and a word of the second was taken out; here
        // the second moved up (or down). The merge's piece stands between the first's and the
        // third's versions, cut alike from both: met again, from either side, it is the third's
        // start, as the other side has it, and stands. Taken for the first's end on one side and
        // the third's start on the other, each side's merge took it out of its paragraph.
        const QJsonObject pieceOfEitherBase = paragraphs({"x1 x2 a note", "y1 y2 y3", "a note z1 z2 z3"});
        const QJsonObject pieceOfEitherThere = paragraphs({"x1 x2", "y1 y3", "a note", "z1 z2 z3"});
        const QJsonObject pieceOfEitherUp = paragraphs({"y1 y3", "x1 x2", "a note", "z1 z2 z3"});
        const QJsonObject pieceOfEitherDown = paragraphs({"x1 x2", "a note", "z1 z2 z3", "y1 y3"});
        QTest::newRow("the second moved up here, a piece of the first or the third split off there")
            << pieceOfEitherBase << paragraphs({"y1 y2 y3", "x1 x2 a note", "a note z1 z2 z3"})
            << pieceOfEitherThere << QJsonValue(pieceOfEitherUp) << 0;
        QTest::newRow("the merge that moved the second up here, the piece of either split off there")
            << pieceOfEitherBase << pieceOfEitherUp << pieceOfEitherThere << QJsonValue(pieceOfEitherUp) << 0;
        QTest::newRow("the piece of either split off here, the merge that moved the second up there")
            << pieceOfEitherBase << pieceOfEitherThere << pieceOfEitherUp << QJsonValue(pieceOfEitherThere) << 0;
        QTest::newRow("the second moved down here, a piece of the first or the third split off there")
            << pieceOfEitherBase << paragraphs({"x1 x2 a note", "a note z1 z2 z3", "y1 y2 y3"})
            << pieceOfEitherThere << QJsonValue(pieceOfEitherDown) << 0;
        QTest::newRow("the merge that moved the second down here, the piece of either split off there")
            << pieceOfEitherBase << pieceOfEitherDown << pieceOfEitherThere << QJsonValue(pieceOfEitherDown) << 0;
        QTest::newRow("the piece of either split off here, the merge that moved the second down there")
            << pieceOfEitherBase << pieceOfEitherThere << pieceOfEitherDown << QJsonValue(pieceOfEitherThere) << 0;
        // There a "note" stands as a piece between the second's version and the third's, cut alike
        // from both, and the first moved down; the merge here holds such a piece too, and also
        // the fourth's "note" split off between the third's version and its own. That one stands
        // beside the third's version but holds the fourth's word: it is no sign the first piece is
        // the third's, and met again, from either side, both pieces stand.
        const QJsonObject twoPiecesBase = paragraphs({"a the", "b1 note", "note the b2", "note b3 b4"});
        const QJsonObject twoPiecesThere = paragraphs({"b1", "note", "the b2", "a the", "note b3 b4"});
        const QJsonObject twoPiecesMerged = paragraphs({"a the", "b1", "note", "the b2", "note", "b3 b4"});
        QTest::newRow("the merge that holds two pieces of common words here, one of them split off there")
            << twoPiecesBase << twoPiecesMerged << twoPiecesThere << QJsonValue(twoPiecesMerged) << 0;
        QTest::newRow("a piece of common words split off here, the merge that holds two such pieces there")
            << twoPiecesBase << twoPiecesThere << twoPiecesMerged
            << QJsonValue(paragraphs({"b1", "note", "the b2", "a the", "note", "b3 b4"})) << 0;
        // Here the "a" the second ends with split off; there the second moved up before the
        // first, and the first's "a" taken out. The merge's "a" stands after the second's version
        // and before the first's: it can only be the end cut off the second, as the first held it
        // between two words, and met again from either side it stays the second's piece. Taken
        // for the first's start, it met the other side's deletion there and was lost.
        const QJsonObject endOrMiddleBase = paragraphs({"x1 a x2", "y1 y2 a"});
        const QJsonObject endOrMiddleThere = paragraphs({"y1 y2 a", "x1 x2"});
        const QJsonObject endOrMiddleMerged = paragraphs({"y1 y2", "a", "x1 x2"});
        QTest::newRow("the merge that split a common word off the second here, the second moved up there")
            << endOrMiddleBase << endOrMiddleMerged << endOrMiddleThere << QJsonValue(endOrMiddleMerged) << 0;
        QTest::newRow("the second moved up here, the merge that split a common word off it there")
            << endOrMiddleBase << endOrMiddleThere << endOrMiddleMerged << QJsonValue(endOrMiddleMerged) << 0;
        // The first ends with "a" and the third starts with two; here the third's first "a" split
        // off, there the first's "a" typed over and the second taken out. The merge's "a" stands
        // where the second stood, cut alike from the first's end and the third's start: the other
        // side's third still holds it and its first doesn't, so met again it is the third's piece,
        // not the first's end meeting the other side's change there and lost.
        const QJsonObject inPlaceOfGoneBase = paragraphs({"x1 x2 a", "c1 c2", "a a y1 y2"});
        const QJsonObject inPlaceOfGoneThere = paragraphs({"x1 x2 r1", "a a y1 y2"});
        const QJsonObject inPlaceOfGoneMerged = paragraphs({"x1 x2 r1", "a", "a y1 y2"});
        QTest::newRow("the merge that split a common word off the third here, the first's typed over there")
            << inPlaceOfGoneBase << inPlaceOfGoneMerged << inPlaceOfGoneThere << QJsonValue(inPlaceOfGoneMerged)
            << 0;
        QTest::newRow("the first's common word typed over here, the merge that split one off the third there")
            << inPlaceOfGoneBase << inPlaceOfGoneThere << inPlaceOfGoneMerged << QJsonValue(inPlaceOfGoneMerged)
            << 0;
        // Here "note a" split off the third's start; there the first rewritten past resembling it
        // and the second taken out. The merge's "note a" stands where those two stood and shares a
        // word with each, but with the third's version it holds the third's words exactly: met
        // again it is the third's piece, not the first two joined and cut down, which lost it.
        const QJsonObject notAJoinBase = paragraphs({"note b1 b2", "b3 a b4", "note a b5 b6 b7"});
        const QJsonObject notAJoinThere = paragraphs({"r1 b1 r2", "note a b5 b6 b7"});
        const QJsonObject notAJoinMerged = paragraphs({"r1 b1 r2", "note a", "b5 b6 b7"});
        QTest::newRow("the merge that split two common words off the third here, the two before changed there")
            << notAJoinBase << notAJoinMerged << notAJoinThere << QJsonValue(notAJoinMerged) << 0;
        QTest::newRow("the two before changed here, the merge that split two common words off the third there")
            << notAJoinBase << notAJoinThere << notAJoinMerged << QJsonValue(notAJoinMerged) << 0;
        // The first ends with "a" and the second starts with it; here the heading moved up between
        // them and typed in, there the "a" split off as a piece of its own, cut alike from both.
        // The merge holds it before the second's version, past the heading; met again, the other
        // side's piece between the two versions is the second's too, as the merge (moved there)
        // has it: taken for the first's end there and the second's start here, each side's merge
        // cut it off, and it was lost with no overlap.
        const QJsonObject wordPastHeadingBase = doc({para("x1 x2 a"), para("a y1 y2 y3"), heading("h1", "h1 h2")});
        const QJsonObject wordPastHeadingThere =
            doc({para("x1 x2"), para("a"), para("y1 y2 y3"), heading("h1", "h1 h2")});
        const QJsonObject wordPastHeadingMerged =
            doc({para("x1 x2"), heading("h1", "l1 h1 h2"), para("a"), para("y1 y2 y3")});
        QTest::newRow("the merge that moved a heading up past a common word here, the word split off there")
            << wordPastHeadingBase << wordPastHeadingMerged << wordPastHeadingThere << QJsonValue(wordPastHeadingMerged) << 0;
        QTest::newRow("a common word split off here, the merge that moved a heading up past it there")
            << wordPastHeadingBase << wordPastHeadingThere << wordPastHeadingMerged
            << QJsonValue(doc({para("x1 x2"), para("a"), para("y1 y2 y3"), heading("h1", "l1 h1 h2")})) << 0;
        // The first ends with "note a3" and the second starts with "note"; there the first lost
        // "note a3" and "note" split off the second, cut alike from both. The merge moved the last
        // paragraph up as it was, so the piece stands past it before the second's version. Met
        // again, the moved paragraph holds "note" too, but as the base had it: nothing was cut off
        // it, and the piece is the second's on both sides. Taken for the first's end there, each
        // side cut it off the paragraph the other put it with, and it was lost with an overlap.
        const QJsonObject pieceByMovedBase = paragraphs({"a1 note the note a3", "note b1 b2", "t1", "c1 note"});
        const QJsonObject pieceByMovedMerged = paragraphs({"a1 note the", "c1 note", "note", "b1 b2", "t1"});
        QTest::newRow("the merge that moved a paragraph up as it was past a common word here, the word split off there")
            << pieceByMovedBase << pieceByMovedMerged << paragraphs({"a1 note the", "note", "b1 b2", "t1", "c1 note"})
            << QJsonValue(pieceByMovedMerged) << 0;
        // The first holds "a" twice, the second starts with it: here the first's first "a" typed
        // over, there its second, and "a" split off the second. There the first still holds one
        // "a", but fewer than it had, so it stays a candidate for the piece beside it: taken for
        // the second's on one side only, the piece stood twice met again, or was set aside.
        const QJsonObject twiceHeldBase = paragraphs({"x1 a b1 a", "a a y1 a"});
        const QJsonObject twiceHeldThere = paragraphs({"x1 a b1 r1", "a", "a y1 a"});
        const QJsonObject twiceHeldMerged = paragraphs({"x1 l1 b1 r1", "a", "a y1 a"});
        QTest::newRow("the merge that typed over both of a word's two places here, one there")
            << twiceHeldBase << twiceHeldMerged << twiceHeldThere << QJsonValue(twiceHeldMerged) << 0;
        QTest::newRow("one of a word's two places typed over here, the merge that typed over both there")
            << twiceHeldBase << twiceHeldThere << twiceHeldMerged << QJsonValue(twiceHeldMerged) << 0;
        // The first ends with "note" and the last starts with it, a heading between them. Here
        // "note" split off the last and the heading moved down, there the first lost its "note":
        // the merge holds the piece between the two versions, beside the last's, which now stands
        // moved past the heading. Met again, the piece is the last's where the other side's
        // version of that one still holds "note" and this side's lacks it; taken for the first's
        // end it met the other side's loss there and was lost with no overlap. Where the other
        // side's version of the last lost "note" too, the first's end it stays.
        const QJsonObject pastHeadingBase = doc({para("p1 note"), heading("h1", "h1"), para("note q1")});
        const QJsonObject pastHeadingThere = doc({para("p1"), heading("h1", "h1"), para("note q1")});
        const QJsonObject pastHeadingMerged = doc({para("p1"), para("note"), para("q1"), heading("h1", "h1")});
        QTest::newRow("the merge that split a common word off the last here, the first's lost there")
            << pastHeadingBase << pastHeadingMerged << pastHeadingThere << QJsonValue(pastHeadingMerged) << 0;
        QTest::newRow("the first's common word lost here, the merge that split it off the last there")
            << pastHeadingBase << pastHeadingThere << pastHeadingMerged << QJsonValue(pastHeadingMerged) << 0;
        const QJsonObject pastHeadingTyped =
            doc({para("p1"), para("note"), para("q1"), heading("h1", "h1"), para("l9")});
        QTest::newRow("the merge that split a common word off the last here, the last's lost there")
            << pastHeadingBase << pastHeadingTyped << doc({heading("h1", "h1"), para("p1 note"), para("q1")})
            << QJsonValue(pastHeadingTyped) << 0;
        // The same with the first moved down past the second and typed over at its end there, the
        // third's "plan" split off here: the piece stands between the first's version and the
        // third's, both in place, and is the third's, whose version there still holds it.
        const QJsonObject pastSecondBase = paragraphs({"a1 plan plan", "plan b1 and", "plan c1 plan and", "d1"});
        const QJsonObject pastSecondThere = paragraphs({"plan b1 and", "a1 plan r1", "plan c1 plan and", "d1"});
        const QJsonObject pastSecondMerged = paragraphs({"plan b1 and", "a1 plan r1", "plan", "c1 plan and", "d1"});
        QTest::newRow("the merge that split a common word off the third here, the first moved past the second there")
            << pastSecondBase << pastSecondMerged << pastSecondThere << QJsonValue(pastSecondMerged) << 0;
        QTest::newRow("the first moved past the second here, the merge that split a common word off the third there")
            << pastSecondBase << pastSecondThere << pastSecondMerged << QJsonValue(pastSecondMerged) << 0;
        // Here the first split after its first word and the second taken out, there the first split
        // after "and": the merge holds the first in three, its middle "the and" beside no version
        // of the second. Met again, that middle piece, which with the two beside it holds exactly
        // the first's words, is the first's, not the second's version (it holds two of its words)
        // put where the second stood, after the first's end.
        const QJsonObject inThreeBase = paragraphs({"a1 the and a2 a3", "b1 the b2 b3 and", "c1 c2"});
        const QJsonObject inThreeThere = paragraphs({"a1 the and", "a2 a3", "b1 the b2 b3 and", "c1 c2"});
        const QJsonObject inThreeMerged = paragraphs({"a1", "the and", "a2 a3", "c1 c2"});
        QTest::newRow("the merge that split a paragraph in three here, split in two there")
            << inThreeBase << inThreeMerged << inThreeThere << QJsonValue(inThreeMerged) << 0;
        QTest::newRow("a paragraph split in two here, the merge that split it in three there")
            << inThreeBase << inThreeThere << inThreeMerged << QJsonValue(inThreeMerged) << 0;
        // Here a paragraph split and a task and two tables moved in between its pieces; there the
        // tables taken out and a word of the second piece's. Blocks this side moved in don't keep
        // the pieces apart: the second is still found as the split's, and the other side's
        // deletion is taken, not set aside by the piece standing as a paragraph of its own.
        const QJsonObject splitTask = task(QStringLiteral("0190c4a2-7f3e-7a1b-8c2d-100000000001"),
                                           QStringLiteral("0190c4a2-7f3e-7a1b-8c2d-200000000001"));
        QTest::newRow("a split with three blocks moved in between here, a word of its second piece taken out there")
            << doc({grid({{"a1", "a2"}}), grid({{"c1", "c2"}}), para("b1 b2 b3 b4 b5 b6"), splitTask})
            << doc({para("b1 b2 b3"), splitTask, grid({{"c1", "c2"}}), grid({{"a1", "a2"}}), para("b4 b5 b6")})
            << doc({para("b1 b2 b3 b4 b6"), splitTask})
            << QJsonValue(doc({para("b1 b2 b3"), para("b4 b6"), splitTask})) << 0;
        // Two tables that share common words ("plan", "the"), left unpaired where a paragraph
        // after them moved to the top: here a row put into the first, there a row put into it and
        // a cell of the second typed in. The first resembles the second's edited version a little
        // more than its own, which grew by two rows; the second resembles its own most, and each
        // pairs with its own: merged crosswise, met again, each table held the other's rows.
        const QJsonObject likeTablesBase =
            doc({grid({{"t1 plan", "the the"}}), grid({{"t2 plan", "the"}}), para("x1 x2")});
        const QJsonObject likeTablesThere =
            doc({grid({{"r2", "r3"}, {"t1 plan", "the the"}}), grid({{"t2 plan", "r1 the"}}), para("x1 x2")});
        const QJsonObject likeTablesMerged =
            doc({para("x1 x2"), grid({{"l1 l2", "l3"}, {"r2", "r3"}, {"t1 plan", "the the"}}),
                 grid({{"t2 plan", "r1 the"}})});
        QTest::newRow("a row put into one of two like tables and a paragraph moved up here, rows and a cell "
                      "edited there")
            << likeTablesBase
            << doc({para("x1 x2"), grid({{"l1 l2", "l3"}, {"t1 plan", "the the"}}),
                    grid({{"t2 plan", "the"}})})
            << likeTablesThere << QJsonValue(likeTablesMerged) << 0;
        QTest::newRow(
            "the merge that put rows into one of two like tables here, the rows and a cell edited there")
            << likeTablesBase << likeTablesMerged << likeTablesThere << QJsonValue(likeTablesMerged) << 0;
        // With the sides the other way round, the tables stand where this side edited them.
        QTest::newRow(
            "rows and a cell edited here, the merge that put rows into one of two like tables there")
            << likeTablesBase << likeTablesThere << likeTablesMerged
            << QJsonValue(doc({grid({{"l1 l2", "l3"}, {"r2", "r3"}, {"t1 plan", "the the"}}),
                               grid({{"t2 plan", "r1 the"}}), para("x1 x2")}))
            << 0;
        // Split after a common word here and a word typed over as there, then typed on (a merge
        // met again after more typing): the word both typed stands once in the piece.
        const QJsonObject splitTypedOnBase = paragraphs({"plan plan b1 b2 b3"});
        const QJsonObject splitTypedOnThere = paragraphs({"plan plan r1 b2 r2"});
        const QJsonObject splitTypedOnHere = paragraphs({"plan", "m1 plan r1 b2 r2 m2"});
        QTest::newRow("the merge that split after a common word here, typed on, words typed over there")
            << splitTypedOnBase << splitTypedOnHere << splitTypedOnThere << QJsonValue(splitTypedOnHere) << 0;
        QTest::newRow("words typed over here, the merge that split after a common word there, typed on")
            << splitTypedOnBase << splitTypedOnThere << splitTypedOnHere << QJsonValue(splitTypedOnHere) << 0;
        // Rewritten here past resemblance, a word only it had kept, and the next one cut down to a
        // common word the first held too and typed on; there a common word taken out of the first
        // and the next taken out. Of the two that keep one word of the first each, the rewrite is
        // its version, not the one holding "the": the first stood a second time with its word.
        const QJsonObject ownWordBase = paragraphs({"b1 the b2", "b3 b4 the"});
        const QJsonObject ownWordHere = paragraphs({"the m1", "m2 l1 b2"});
        QTest::newRow("rewritten keeping a word of its own and the next cut down to a shared common word here")
            << ownWordBase << ownWordHere << paragraphs({"b1 b2"}) << QJsonValue(ownWordHere) << 0;
        QTest::newRow("a common word out there, rewritten keeping a word of its own and the next cut down here")
            << ownWordBase << paragraphs({"b1 b2"}) << ownWordHere << QJsonValue(ownWordHere) << 0;
        // Taken out here, where a paragraph moved up past its place, and a new one put in there
        // holding the very word typed into it there: no word of it is left here to say the new
        // one is its rewrite, and a merge that took the typed word in looks the same. This
        // side's version stands and the other's is set aside with an overlap, not dropped.
        // With the sides the other way round, the new one there still stands for this side's
        // edit, as a merge met again would have it.
        const QJsonObject newBesideMovedBase = paragraphs({"p0 p1", "a b69 b70 plan b71 note", "q1 q2", "s1 s2"});
        const QJsonObject newBesideMovedHere = paragraphs({"p0 p1", "s1 s2", "l1 r06 l2", "q1 q2"});
        const QJsonObject newBesideMovedThere = paragraphs({"p0 p1", "a r06 b70 plan b71 note", "q1 q2", "s1 s2"});
        QTest::newRow("taken out and one put in with the word typed there past one moved up here, typed over there")
            << newBesideMovedBase << newBesideMovedHere << newBesideMovedThere << QJsonValue(newBesideMovedHere) << 1;
        QTest::newRow("typed over here, taken out and one put in with the word typed here past one moved up there")
            << newBesideMovedBase << newBesideMovedThere << newBesideMovedHere
            << QJsonValue(paragraphs({"p0 p1", "l1 r06 l2", "s1 s2", "q1 q2"})) << 0;
        // The same with the new one holding a word of the paragraph besides the typed one: it is
        // the paragraph's rewrite, from either side.
        const QJsonObject rewriteBesideMovedHere = paragraphs({"p0 p1", "s1 s2", "l1 r06 b70 l2", "q1 q2"});
        QTest::newRow("rewritten around a kept word and the typed one past one moved up here, typed over there")
            << newBesideMovedBase << rewriteBesideMovedHere << newBesideMovedThere
            << QJsonValue(rewriteBesideMovedHere) << 0;
        QTest::newRow("typed over here, rewritten around a kept word and the typed one past one moved up there")
            << newBesideMovedBase << newBesideMovedThere << rewriteBesideMovedHere
            << QJsonValue(paragraphs({"p0 p1", "l1 r06 b70 l2", "s1 s2", "q1 q2"})) << 0;
        // Two paragraphs of many common words ("and", "a", "the"): here the second edited and
        // moved above the first, and the paragraph before them split; there a word typed over in
        // the first and in the one before. Met again from the other side, the two kept in order
        // paired crosswise by their common words outweighed either one paired with its own
        // version, and the second, with its edit, was set aside. Each resembles its own version
        // more than the other's: they pair as moved, and the merge stands as it is.
        const QJsonObject commonPairBase =
            paragraphs({"c1 c2 c3 c4 c5 c6 c7", "d1 and plan d2 the a d3 and d4 a", "and a e1 the a e2 e3 and e4 e5"});
        const QJsonObject commonPairThere =
            paragraphs({"c1 c2 c3 c4 c5 c6 R1", "d1 and R2 d2 the a d3 and d4 a", "and a e1 the a e2 e3 and e4 e5"});
        const QJsonObject commonPairMerged = paragraphs(
            {"c1 c2 c3", "c4 c5 c6 R1", "and a e1 the a e2 e3 and L1 e5", "d1 and R2 d2 the a d3 and d4 a"});
        QTest::newRow("two paragraphs of common words changed places and one edited here, the other edited there")
            << commonPairBase
            << paragraphs({"c1 c2 c3", "c4 c5 c6 c7", "and a e1 the a e2 e3 and L1 e5", "d1 and plan d2 the a d3 and d4 a"})
            << commonPairThere << QJsonValue(commonPairMerged) << 0;
        QTest::newRow("the merge that changed places of two paragraphs of common words here, one edited there")
            << commonPairBase << commonPairMerged << commonPairThere << QJsonValue(commonPairMerged) << 0;
        QTest::newRow("one of two paragraphs of common words edited here, the merge that changed their places there")
            << commonPairBase << commonPairThere << commonPairMerged << QJsonValue(commonPairMerged) << 0;
        // With no split before them, the second moved up there stands where that side put it.
        QTest::newRow("one of two paragraphs of common words edited here, the other edited and moved above it there")
            << paragraphs({"d1 and plan d2 the a d3 and d4 a", "and a e1 the a e2 e3 and e4 e5"})
            << paragraphs({"d1 and R2 d2 the a d3 and d4 a", "and a e1 the a e2 e3 and e4 e5"})
            << paragraphs({"and a e1 the a e2 e3 and L1 e5", "d1 and R2 d2 the a d3 and d4 a"})
            << QJsonValue(paragraphs({"and a e1 the a e2 e3 and L1 e5", "d1 and R2 d2 the a d3 and d4 a"})) << 0;
        // Rewritten around a kept word and moved to the top with the next one here, that word
        // typed over there: met again, from either side, the rewrite before the moved block is
        // the paragraph's, with no block standing before them that could have come in at its
        // place. With the sides the other way round, the rewrite stands where this side has it.
        const QJsonObject movedAlongBase = paragraphs({"o1 o2", "p1 p2", "a1 a2 a3", "q1 q2", "s1 s2"});
        const QJsonObject movedAlongThere = paragraphs({"o1 o2", "p1 p2", "a1 R1 a3", "q1 q2", "s1 s2"});
        const QJsonObject movedAlongMerged = paragraphs({"L1 R1 L2", "q1 q2", "o1 o2", "p1 p2", "s1 s2"});
        QTest::newRow("rewritten and moved up with the next one here, a word typed over there")
            << movedAlongBase << paragraphs({"L1 a2 L2", "q1 q2", "o1 o2", "p1 p2", "s1 s2"}) << movedAlongThere
            << QJsonValue(movedAlongMerged) << 0;
        QTest::newRow("the merge that moved a rewrite up with the next one here, a word typed over there")
            << movedAlongBase << movedAlongMerged << movedAlongThere << QJsonValue(movedAlongMerged) << 0;
        QTest::newRow("a word typed over here, the merge that moved a rewrite up with the next one there")
            << movedAlongBase << movedAlongThere << movedAlongMerged
            << QJsonValue(paragraphs({"q1 q2", "o1 o2", "p1 p2", "L1 R1 L2", "s1 s2"})) << 0;
    }
    void documents()
    {
        QFETCH(QJsonObject, base);
        QFETCH(QJsonObject, local);
        QFETCH(QJsonObject, remote);
        QFETCH(QJsonValue, expected);
        QFETCH(int, overlaps);
        const std::optional<Merged> merged = mergeDocument(base, local, remote);
        QCOMPARE(merged.has_value(), !expected.isNull());
        if (!merged)
            return;
        QCOMPARE(merged->value, expected);
        QCOMPARE(merged->overlaps, overlaps);
    }

    void notes_data()
    {
        QTest::addColumn<QJsonObject>("local");  // changes to the base payload; null removes
        QTest::addColumn<QJsonObject>("remote");
        QTest::addColumn<QJsonObject>("expected"); // changes to the base payload; {"none": true}: no result
        QTest::addColumn<int>("overlaps");

        const QJsonObject none{{"none", true}};
        QTest::newRow("tags added and removed")
            << QJsonObject{{"tagIds", QJsonArray{"a", "b", "c"}}} << QJsonObject{{"tagIds", QJsonArray{"b"}}}
            << QJsonObject{{"tagIds", QJsonArray{"b", "c"}}} << 0;
        QTest::newRow("later updatedAt, local createdAt")
            << QJsonObject{{"updatedAt", "2026-01-03T00:00:00.000Z"}, {"createdAt", "2026-01-01T00:00:01.000Z"}}
            << QJsonObject{{"updatedAt", "2026-01-04T00:00:00.000Z"}, {"createdAt", "2026-01-01T00:00:02.000Z"}}
            << QJsonObject{{"updatedAt", "2026-01-04T00:00:00.000Z"}, {"createdAt", "2026-01-01T00:00:01.000Z"}} << 0;
        QTest::newRow("title on both sides") << QJsonObject{{"title", "Mine"}} << QJsonObject{{"title", "Theirs"}}
                                             << QJsonObject{{"title", "Mine"}} << 1;
        QTest::newRow("title there, notebook here")
            << QJsonObject{{"notebookId", "nb2"}} << QJsonObject{{"title", "Theirs"}}
            << QJsonObject{{"notebookId", "nb2"}, {"title", "Theirs"}} << 0;
        QTest::newRow("deleted on both sides")
            << QJsonObject{{"deletedAt", "2026-01-05T00:00:00.000Z"}}
            << QJsonObject{{"deletedAt", "2026-01-06T00:00:00.000Z"}}
            << QJsonObject{{"deletedAt", "2026-01-05T00:00:00.000Z"}} << 0;
        QTest::newRow("deleted here, retitled there")
            << QJsonObject{{"deletedAt", "2026-01-05T00:00:00.000Z"}} << QJsonObject{{"title", "Theirs"}}
            << QJsonObject{{"deletedAt", "2026-01-05T00:00:00.000Z"}, {"title", "Theirs"}} << 0;
        const QJsonObject here{{"lat", 1}};
        const QJsonObject there{{"lat", 2}};
        QTest::newRow("location, remote later")
            << QJsonObject{{"location", here}, {"updatedAt", "2026-01-03T00:00:00.000Z"}}
            << QJsonObject{{"location", there}, {"updatedAt", "2026-01-04T00:00:00.000Z"}}
            << QJsonObject{{"location", there}, {"updatedAt", "2026-01-04T00:00:00.000Z"}} << 0;
        QTest::newRow("location, same time")
            << QJsonObject{{"location", here}} << QJsonObject{{"location", there}} << QJsonObject{{"location", here}}
            << 0;
        QTest::newRow("location, local later")
            << QJsonObject{{"location", here}, {"updatedAt", "2026-01-05T00:00:00.000Z"}}
            << QJsonObject{{"location", there}, {"updatedAt", "2026-01-04T00:00:00.000Z"}}
            << QJsonObject{{"location", here}, {"updatedAt", "2026-01-05T00:00:00.000Z"}} << 0;
        QTest::newRow("documents merged, overlaps added")
            << QJsonObject{{"document", paragraphs({"a", "b text one"})}, {"title", "Mine"}}
            << QJsonObject{{"document", paragraphs({"a", "b text two"})}, {"title", "Theirs"}}
            << QJsonObject{{"document", paragraphs({"a", "b text one"})}, {"title", "Mine"}} << 2;
        QTest::newRow("no document here") << QJsonObject{{"document", QJsonValue::Null}}
                                          << QJsonObject{{"title", "x"}} << none << 0;
        QTest::newRow("root not a doc there")
            << QJsonObject{{"title", "x"}} << QJsonObject{{"document", QJsonObject{{"type", "paper"}}}} << none << 0;
    }
    void notes()
    {
        QFETCH(QJsonObject, local);
        QFETCH(QJsonObject, remote);
        QFETCH(QJsonObject, expected);
        QFETCH(int, overlaps);
        const QJsonObject base = notePayload(paragraphs({"a", "b text"}));
        const std::optional<Merged> merged = mergeNote(base, with(base, local), with(base, remote));
        QCOMPARE(merged.has_value(), !expected.contains("none"));
        if (!merged)
            return;
        QCOMPARE(merged->value, QJsonValue(with(base, expected)));
        QCOMPARE(merged->overlaps, overlaps);
        QVERIFY(!mergeNote(QJsonValue(), local, remote));
    }

    void values_data()
    {
        QTest::addColumn<QJsonValue>("base");
        QTest::addColumn<QJsonValue>("local");
        QTest::addColumn<QJsonValue>("remote");
        QTest::addColumn<QJsonValue>("expected");
        QTest::addColumn<int>("overlaps");
        const QJsonObject a{{"k", 1}};
        const QJsonObject b{{"k", 2}};
        QTest::newRow("null base, two objects") << QJsonValue() << QJsonValue(a) << QJsonValue(b) << QJsonValue(a) << 1;
        QTest::newRow("absent base, keys apart")
            << QJsonValue(QJsonValue::Undefined) << QJsonValue(a) << QJsonValue(QJsonObject{{"j", 1}})
            << QJsonValue(QJsonObject{{"k", 1}, {"j", 1}}) << 0;
        QTest::newRow("keys emptied") << QJsonValue(QJsonObject{{"k", 1}, {"j", 1}}) << QJsonValue(QJsonObject{{"j", 1}})
                                      << QJsonValue(QJsonObject{{"k", 1}}) << QJsonValue(QJsonValue::Undefined) << 0;
        QTest::newRow("undefined is not null") << QJsonValue(QJsonValue::Undefined) << QJsonValue() << QJsonValue(5)
                                               << QJsonValue() << 1;
    }
    void values()
    {
        QFETCH(QJsonValue, base);
        QFETCH(QJsonValue, local);
        QFETCH(QJsonValue, remote);
        QFETCH(QJsonValue, expected);
        QFETCH(int, overlaps);
        const auto [value, count] = mergeValue(base, local, remote, true);
        QCOMPARE(value.type(), expected.type());
        QVERIFY(jsonEqual(value, expected));
        QCOMPARE(count, overlaps);
    }

    void identityKeys_data()
    {
        QTest::addColumn<QJsonValue>("node");
        QTest::addColumn<QString>("key");
        QTest::newRow("paragraph") << QJsonValue(para("x")) << "paragraph";
        QTest::newRow("heading") << QJsonValue(heading("h9", "x")) << "heading#h9";
        QTest::newRow("image") << QJsonValue(QJsonObject{{"type", "image"}, {"attrs", QJsonObject{{"resourceId", "r"}}}})
                               << "image#r";
        QTest::newRow("stroke without attrs") << QJsonValue(QJsonObject{{"type", "inkStroke"}}) << "inkStroke#";
        QTest::newRow("id not text")
            << QJsonValue(QJsonObject{{"type", "paper"}, {"attrs", QJsonObject{{"id", 4}}}}) << "paper#";
        QTest::newRow("type not text") << QJsonValue(QJsonObject{{"type", 1}}) << "?";
        QTest::newRow("not an object") << QJsonValue(3) << "?";
    }
    void identityKeys()
    {
        QFETCH(QJsonValue, node);
        QFETCH(QString, key);
        QCOMPARE(identityKey(node), key);
    }

    void matcherTableLimit_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("m");
        QTest::addColumn<bool>("matched");
        QTest::newRow("1999 against 1999") << 1999 << 1999 << true;
        QTest::newRow("2000 against 2000") << 2000 << 2000 << false;
        QTest::newRow("1 against 1999999") << 1 << 1999999 << true;
        QTest::newRow("1 against 2000000") << 1 << 2000000 << false;
    }
    void matcherTableLimit()
    {
        QFETCH(int, n);
        QFETCH(int, m);
        QFETCH(bool, matched);
        const auto result = matchSequences(n, m, [](int, int) { return false; });
        QCOMPARE(result.has_value(), matched);
        // Equal ends are trimmed before any table is built.
        const auto same = matchSequences(n + 5, n + 5, [](int i, int j) { return i == j; });
        QVERIFY(same);
    }

    // The largest changed middle that the table allows is merged; one more block each is not.
    void documentAtTheTableLimit_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("merged");
        QTest::newRow("1999") << 1999 << true;
        QTest::newRow("2000") << 2000 << false;
    }
    void documentAtTheTableLimit()
    {
        QFETCH(int, count);
        QFETCH(bool, merged);
        QStringList base;
        QStringList local;
        for (int i = 0; i < count; ++i) {
            base.append(QStringLiteral("base %1").arg(i));
            local.append(QStringLiteral("local %1").arg(i));
        }
        const QStringList remote = base + QStringList{QStringLiteral("added")};
        const auto result = mergeDocument(paragraphs(base), paragraphs(local), paragraphs(remote));
        QCOMPARE(result.has_value(), merged);
        if (result) {
            QCOMPARE(paragraphTexts(result->value), local + QStringList{QStringLiteral("added")});
            QCOMPARE(result->overlaps, 0);
        }
    }

    // The matcher over class numbers, which the list merges use, against the matcher over an
    // equality function; and the class numbers against jsonEqual.
    void fastMatchingAgreesWithThePlainForm()
    {
        QRandomGenerator random(7);
        for (int round = 0; round < 200; ++round) {
            NodeList a;
            NodeList b;
            for (int i = random.bounded(0, 30); i > 0; --i)
                a.push_back(QJsonObject{{"v", random.bounded(0, 5)}, {"w", random.bounded(0, 2) ? QJsonValue(1.0) : QJsonValue("1")}});
            for (int i = random.bounded(0, 30); i > 0; --i)
                b.push_back(QJsonObject{{"v", random.bounded(0, 5)}, {"w", random.bounded(0, 2) ? QJsonValue(1.0) : QJsonValue("1")}});
            const auto [ca, cb] = valueClasses(a, b);
            for (size_t i = 0; i < a.size(); ++i)
                for (size_t j = 0; j < b.size(); ++j)
                    QCOMPARE(ca[i] == cb[j], jsonEqual(a[i], b[j]));
            const auto plain = matchSequences(int(a.size()), int(b.size()),
                                              [&](int i, int j) { return jsonEqual(a[size_t(i)], b[size_t(j)]); });
            QCOMPARE(matchClasses(ca, cb), plain);
        }
    }

    void equality_data()
    {
        QTest::addColumn<QJsonValue>("a");
        QTest::addColumn<QJsonValue>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("int and double") << QJsonValue(1) << QJsonValue(1.0) << true;
        QTest::newRow("null and undefined") << QJsonValue() << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("objects, other order") << QJsonValue(QJsonObject{{"a", 1}, {"b", 2}})
                                              << QJsonValue(QJsonObject{{"b", 2}, {"a", 1}}) << true;
        QTest::newRow("objects, one more key") << QJsonValue(QJsonObject{{"a", 1}})
                                               << QJsonValue(QJsonObject{{"a", 1}, {"b", 2}}) << false;
        QTest::newRow("arrays in order") << QJsonValue(QJsonArray{1, 2}) << QJsonValue(QJsonArray{2, 1}) << false;
        QTest::newRow("number and text") << QJsonValue(1) << QJsonValue("1") << false;
    }
    void equality()
    {
        QFETCH(QJsonValue, a);
        QFETCH(QJsonValue, b);
        QFETCH(bool, equal);
        QCOMPARE(jsonEqual(a, b), equal);
        QCOMPARE(jsonEqual(b, a), equal);
        const auto [ca, cb] = valueClasses({a}, {b});
        QCOMPARE(ca[0] == cb[0], equal);
    }

    void conflictCopiesThatAddSomething_data()
    {
        QTest::addColumn<QJsonObject>("copy");
        QTest::addColumn<QJsonObject>("note");
        QTest::addColumn<bool>("adds");
        const QJsonObject picture{{"type", "attachment"},
                                  {"attrs", QJsonObject{{"resourceId", "0190c4a2-7f3e-7a1b-8c2d-1e2f3a4b5c6d"}}}};
        QTest::newRow("the same words") << notePayload(paragraphs({"b a", "c"})) << notePayload(paragraphs({"a b c"}))
                                        << false;
        QTest::newRow("a word the note lacks") << notePayload(paragraphs({"a b d"}))
                                               << notePayload(paragraphs({"a b c"})) << true;
        QTest::newRow("a word more often") << notePayload(paragraphs({"a a"})) << notePayload(paragraphs({"a b"}))
                                           << true;
        QTest::newRow("another title") << with(notePayload(paragraphs({"a"})), {{"title", "Other"}})
                                       << notePayload(paragraphs({"a"})) << true;
        QTest::newRow("an attachment the note lacks") << notePayload(doc({para("a"), picture}))
                                                      << notePayload(paragraphs({"a"})) << true;
        // Formatting set aside at an overlap is something the note doesn't show.
        const auto text = [](const QJsonArray &inlines) {
            return doc({QJsonObject{{"type", "paragraph"}, {"content", inlines}}});
        };
        const QJsonObject link{{"type", "text"},
                               {"text", "Tuesday"},
                               {"marks", QJsonArray{QJsonObject{{"type", "link"},
                                                                {"attrs", QJsonObject{{"href", "https://example.com"}}}}}}};
        QTest::newRow("a bold word the note has plain")
            << notePayload(text({textNode("on "), marked("Tuesday", "bold")})) << notePayload(paragraphs({"on Tuesday"}))
            << true;
        QTest::newRow("a plain word the note has bold")
            << notePayload(paragraphs({"on Tuesday"})) << notePayload(text({textNode("on "), marked("Tuesday", "bold")}))
            << true;
        QTest::newRow("italic against bold")
            << notePayload(text({marked("Tuesday", "italic")})) << notePayload(text({marked("Tuesday", "bold")})) << true;
        QTest::newRow("a link the note lacks") << notePayload(text({link})) << notePayload(paragraphs({"Tuesday"}))
                                               << true;
        QTest::newRow("a box the note has unchecked")
            << notePayload(doc({QJsonObject{{"type", "taskList"},
                                            {"content", QJsonArray{QJsonObject{{"type", "taskItem"},
                                                                               {"attrs", QJsonObject{{"checked", true}}},
                                                                               {"content", QJsonArray{para("Call")}}}}}}}))
            << notePayload(doc({list("taskList", {"Call"})})) << true;
        QTest::newRow("another heading level")
            << notePayload(doc({heading(anchor, "Plan", 2)})) << notePayload(doc({heading(anchor, "Plan", 1)})) << true;
        QTest::newRow("the same formatting elsewhere")
            << notePayload(text({marked("Tuesday", "bold"), textNode(" on")}))
            << notePayload(doc({para("on"), QJsonObject{{"type", "paragraph"}, {"content", QJsonArray{marked("Tuesday", "bold")}}}}))
            << false;
    }
    // A conflict copy is kept only for what it holds that the merged note doesn't.
    void conflictCopiesThatAddSomething()
    {
        QFETCH(QJsonObject, copy);
        QFETCH(QJsonObject, note);
        QFETCH(bool, adds);
        QCOMPARE(addsToNote(copy, note), adds);
        QVERIFY(!addsToNote(note, note));
    }

    void tagIds()
    {
        QCOMPARE(mergeTagIds(QJsonArray{"a", "b"}, QJsonArray{"a", "b", "c"}, QJsonArray{"b"}), (QJsonArray{"b", "c"}));
        QCOMPARE(mergeTagIds(QJsonValue(), QJsonArray{"z", 3, "a"}, QJsonArray{"a", "m"}), (QJsonArray{"a", "m", "z"}));
    }

    // (b, b, x) and (b, x, b) give x; (b, x, x) gives x with no overlap; every merge of two
    // random edits gives the same answer each time, and a document the reader takes as it is.
    void randomDocumentProperties()
    {
        DocumentMaker maker(20261216);
        int merged = 0;
        for (int round = 0; round < 300; ++round) {
            const QJsonObject b = maker.document();
            const QJsonObject x = maker.edited(b);
            const QJsonObject y = maker.edited(b);
            for (const auto &[local, remote] : {std::pair{b, x}, std::pair{x, b}, std::pair{x, x}}) {
                const auto result = mergeDocument(b, local, remote);
                QVERIFY(result);
                QCOMPARE(result->value, QJsonValue(x));
                QCOMPARE(result->overlaps, 0);
            }
            const auto first = mergeDocument(b, x, y);
            const auto second = mergeDocument(b, x, y);
            QCOMPARE(first.has_value(), second.has_value());
            if (first) {
                ++merged;
                QCOMPARE(first->value, second->value);
                QCOMPARE(first->overlaps, second->overlaps);
                const velm::doc::ParseResult parsed = velm::doc::parse(first->value);
                QVERIFY2(parsed.document, qPrintable(parsed.error));
                QCOMPARE(QJsonValue(parsed.document->toJson()), first->value);
            }
        }
        QVERIFY(merged > 150);
    }

    // Over seeded random notes edited on two devices: no word nobody typed, none more often than
    // the two sides hold it together, every word this device added kept, every word the other
    // device added kept unless an overlap sent it to the conflict copy, and a word one side took
    // out of a block the other left it in is gone when nothing overlapped.
    // VELMORA_MERGE_ROUNDS sets how many merges (500 by default), VELMORA_MERGE_SEED
    // the seed.
    void mergesKeepEveryWord()
    {
        bool given = false;
        const int rounds = qEnvironmentVariable("VELMORA_MERGE_ROUNDS").toInt(&given);
        const quint32 seed = qEnvironmentVariableIsSet("VELMORA_MERGE_SEED")
                                 ? qEnvironmentVariable("VELMORA_MERGE_SEED").toUInt()
                                 : 20261229u;
        WordNotes notes(seed);
        int merged = 0;
        int overlapping = 0;
        const int count = given ? rounds : 500;
        for (int round = 0; round < count; ++round) {
            const QJsonObject b = notes.document();
            QSet<QString> removedLocally;
            QSet<QString> removedRemotely;
            const QJsonObject l = notes.edited(b, QStringLiteral("l"), removedLocally);
            const QHash<QString, QJsonValue> markedLocally = notes.marked;
            const QJsonObject r = notes.edited(b, QStringLiteral("r"), removedRemotely);
            const QHash<QString, QJsonValue> markedRemotely = notes.marked;
            const auto result = mergeDocument(b, l, r);
            if (!result)
                continue;
            ++merged;
            if (result->overlaps > 0)
                ++overlapping;
            const QHash<QString, int> cb = wordCounts(b);
            const QHash<QString, int> cl = wordCounts(l);
            const QHash<QString, int> cr = wordCounts(r);
            const QHash<QString, int> cm = wordCounts(result->value);
            // The whole case goes to the log: a failure's message is cut short.
            const auto where = [&](const QString &what, const QString &w) {
                const QByteArray text = QStringLiteral("round %1 (seed %2): %3 %4\nbase   %5\nlocal  %6\nremote %7\nmerged %8")
                                      .arg(round)
                                      .arg(seed)
                                      .arg(what, w, QString::fromUtf8(velm::json::compact(b)),
                                           QString::fromUtf8(velm::json::compact(l)),
                                           QString::fromUtf8(velm::json::compact(r)),
                                           QString::fromUtf8(velm::json::compact(result->value)))
                                           .toUtf8();
                qWarning("%s", text.constData());
                return (what + u' ' + w).toUtf8();
            };
            for (auto it = cm.cbegin(); it != cm.cend(); ++it) {
                if (!cb.contains(it.key()) && !cl.contains(it.key()) && !cr.contains(it.key()))
                    QFAIL(where("invented", it.key()).constData());
                if (it.value() > cl.value(it.key()) + cr.value(it.key()))
                    QFAIL(where("too often", it.key()).constData());
                // A word each side holds once stands once: nothing is taken twice.
                if (countsOnce(it.key()) && it.value() > std::max(cl.value(it.key()), cr.value(it.key())))
                    QFAIL(where("doubled", it.key()).constData());
            }
            for (auto it = cl.cbegin(); it != cl.cend(); ++it)
                if (it.value() > cb.value(it.key()) && !cm.contains(it.key()))
                    QFAIL(where("local word lost", it.key()).constData());
            // What the other device typed stands, or the overlap keeps its version as a copy.
            const bool copyKept = result->overlaps > 0 && addsToNote(r, result->value);
            for (auto it = cr.cbegin(); it != cr.cend(); ++it)
                if (it.value() > cb.value(it.key()) && !cm.contains(it.key()) && !copyKept)
                    QFAIL(where("remote word lost", it.key()).constData());
            // A word's marks as either side set them stand, or that side's version is kept.
            const QHash<QString, QJsonValue> mm = wordMarks(result->value);
            const QHash<QString, QJsonValue> baseMarks = wordMarks(b);
            for (const auto &[side, marked, other] : {std::tuple{&l, &markedLocally, &r}, std::tuple{&r, &markedRemotely, &l}}) {
                const QHash<QString, QJsonValue> sideMarks = wordMarks(*side);
                const QHash<QString, QJsonValue> otherMarks = wordMarks(*other);
                for (auto it = marked->cbegin(); it != marked->cend(); ++it) {
                    // Only a word that still stands on that side with marks other than the base's.
                    if (!countsOnce(it.key()) || !sideMarks.contains(it.key()) ||
                        !jsonEqual(sideMarks.value(it.key()), it.value()) ||
                        jsonEqual(baseMarks.value(it.key()), it.value()))
                        continue;
                    // Gone from the merge only as the other side took the word out.
                    if (mm.contains(it.key()) ? jsonEqual(mm.value(it.key()), it.value()) : !otherMarks.contains(it.key()))
                        continue;
                    if (side == &l || !copyKept)
                        QFAIL(where("marks lost", it.key()).constData());
                }
            }
            if (result->overlaps > 0)
                continue;
            for (const auto &[removed, other] : {std::pair{&removedLocally, &cr}, std::pair{&removedRemotely, &cl}})
                for (const QString &w : *removed)
                    if (cb.value(w) == 1 && other->value(w) == 1 && cm.contains(w))
                        QFAIL(where("deleted word back", w).constData());
        }
        qInfo("%d of %d merged, %d with overlaps", merged, count, overlapping);
        QVERIFY(merged > count * 9 / 10);
    }

    // A change both sides made is taken once: over seeded random notes where one device's merge
    // is the other's starting point, no word stands more often than either side holds it, and a
    // merge met again changes nothing: with M = merge(b, l, r) and no overlap, merge(b, M, r) and
    // merge(b, r, M) are M (up to the place of a moved block); and words typed on in M, merged
    // with r again, take r's words once.
    // VELMORA_MERGE_ROUNDS and VELMORA_MERGE_SEED as above.
    void aChangeMetTwiceIsTakenOnce()
    {
        bool given = false;
        const int rounds = qEnvironmentVariable("VELMORA_MERGE_ROUNDS").toInt(&given);
        const quint32 seed = qEnvironmentVariableIsSet("VELMORA_MERGE_SEED")
                                 ? qEnvironmentVariable("VELMORA_MERGE_SEED").toUInt()
                                 : 20261230u;
        WordNotes notes(seed);
        const int count = given ? rounds : 600;
        int checked = 0;
        for (int round = 0; round < count; ++round) {
            const QJsonObject b = notes.document();
            QSet<QString> removed;
            const QJsonObject l = notes.edited(b, QStringLiteral("l"), removed);
            const bool localMoved = notes.moved;
            const QJsonObject r = notes.edited(b, QStringLiteral("r"), removed);
            const bool moved = localMoved || notes.moved;
            const auto first = mergeDocument(b, l, r);
            if (!first || first->overlaps > 0)
                continue;
            const QJsonObject m = first->value.toObject();
            const QJsonObject further = notes.typedInto(m, QStringLiteral("m"));
            const auto boundedBy = [](const QJsonValue &merged, const QJsonValue &x, const QJsonValue &y) {
                return !doublesAWord(wordCounts(merged), wordCounts(x), wordCounts(y));
            };
            const auto where = [&](const QString &what, const QJsonValue &result) {
                const QByteArray text = QStringLiteral("round %1 (seed %2): %3\nbase   %4\nlocal  %5\nremote %6\nmerged "
                                                       "%7\nfurther %8\nresult %9")
                                            .arg(round)
                                            .arg(seed)
                                            .arg(what, QString::fromUtf8(velm::json::compact(b)),
                                                 QString::fromUtf8(velm::json::compact(l)),
                                                 QString::fromUtf8(velm::json::compact(r)),
                                                 QString::fromUtf8(velm::json::compact(m)),
                                                 QString::fromUtf8(velm::json::compact(further)),
                                                 QString::fromUtf8(velm::json::compact(result)))
                                            .toUtf8();
                qWarning("%s", text.constData());
                return what.toUtf8();
            };
            // Where a side moved blocks, which blocks moved is the matcher's guess, which may
            // fall otherwise against M than against that side: a moved block may then stand
            // elsewhere, with the same words.
            const auto same = [&](const QJsonValue &value) {
                return moved ? wordCounts(value) == wordCounts(m) : value == QJsonValue(m);
            };
            if (!boundedBy(m, l, r))
                QFAIL(where(QStringLiteral("a word doubled in M"), m).constData());
            // One version met on both sides is that version.
            const auto alike = mergeDocument(b, l, l);
            if (!alike || alike->value != QJsonValue(l) || alike->overlaps != 0)
                QFAIL(where(QStringLiteral("merge(b, l, l) is not l"), alike ? alike->value : QJsonValue()).constData());
            // M met again, from either side, doubles nothing and is M again. With the sides the
            // other way round, a block each side moved stands where the device merging moved it:
            // the same blocks, the same words.
            const auto again = mergeDocument(b, m, r);
            const auto swapped = mergeDocument(b, r, m);
            // However M comes out when met again, it never shows a word twice.
            if (again && !boundedBy(again->value, m, r))
                QFAIL(where(QStringLiteral("a word doubled when M is met again"), again->value).constData());
            if (swapped && !boundedBy(swapped->value, r, m))
                QFAIL(where(QStringLiteral("a word doubled when M is met again"), swapped->value).constData());
            // Nor does it lose a word of M or bring one back that M doesn't hold (one a side took
            // out, kept by the other side and by the merge no longer).
            const auto wordsAsInM = [&](const QJsonValue &value) {
                const QHash<QString, int> counts = wordCounts(value);
                const QHash<QString, int> inM = wordCounts(m);
                for (auto it = inM.cbegin(); it != inM.cend(); ++it)
                    if (countsOnce(it.key()) && !counts.contains(it.key()))
                        return false;
                for (auto it = counts.cbegin(); it != counts.cend(); ++it)
                    if (countsOnce(it.key()) && !inM.contains(it.key()))
                        return false;
                return true;
            };
            if (again && !wordsAsInM(again->value))
                QFAIL(where(QStringLiteral("M met again holds other words"), again->value).constData());
            if (swapped && !wordsAsInM(swapped->value))
                QFAIL(where(QStringLiteral("M met again holds other words"), swapped->value).constData());
            if (!again || !swapped)
                QFAIL(where(QStringLiteral("M met again doesn't merge"), QJsonValue()).constData());
            if (!same(again->value))
                QFAIL(where(QStringLiteral("M met again is not M"), again->value).constData());
            if (wordCounts(swapped->value) != wordCounts(m))
                QFAIL(where(QStringLiteral("M met again is not M"), swapped->value).constData());
            // Words typed on in M, merged with r again (a pass ended before it recorded its
            // merge), take r's words once.
            const auto later = mergeDocument(b, further, r);
            if (!later)
                continue;
            if (!boundedBy(later->value, further, r))
                QFAIL(where(QStringLiteral("a word doubled in merge(b, M typed on, r)"), later->value).constData());
            ++checked;
        }
        qInfo("%d of %d merges checked", checked, count);
        QVERIFY(checked > count / 3);
    }

    // Edits of which some were made on both sides alike, against git merge-file: where git merges
    // cleanly, the merge gives its lines, paragraphs as lines and words as lines.
    void sharedEditsMergeAsGitDoes()
    {
        QRandomGenerator random(11);
        int fresh = 0;
        int clean = 0;
        for (int round = 0; round < 200; ++round) {
            QStringList base;
            for (int i = random.bounded(1, 20); i > 0; --i)
                base.append(QStringLiteral("line %1").arg(fresh++));
            const auto [local, remote] =
                sharedEdits(base, random, [&] { return QStringLiteral("new %1").arg(fresh++); });
            const GitMerge git = gitMerge(base, local, remote);
            if (!git.clean || local.isEmpty() || remote.isEmpty() || git.lines.isEmpty())
                continue;
            ++clean;
            const auto merged = mergeDocument(paragraphs(base), paragraphs(local), paragraphs(remote));
            QVERIFY(merged);
            QCOMPARE(paragraphTexts(merged->value), git.lines);
            QCOMPARE(merged->overlaps, 0);
        }
        for (int round = 0; round < 200; ++round) {
            char16_t next = 0x4E00;
            QStringList base;
            for (int i = random.bounded(1, 30); i > 0; --i)
                base.append(QString(QChar(next++)));
            const auto [local, remote] = sharedEdits(base, random, [&] { return QString(QChar(next++)); });
            const GitMerge git = gitMerge(base, local, remote);
            if (!git.clean)
                continue;
            ++clean;
            Context context;
            const auto merged = mergeInline({textNode(base.join(u' '))}, {textNode(local.join(u' '))},
                                            {textNode(remote.join(u' '))}, context);
            QVERIFY(merged);
            QString text;
            for (const QJsonValue &node : *merged)
                text += member(node, "text").toString();
            if (text.split(u' ', Qt::SkipEmptyParts) != git.lines)
                qWarning("base %s\nlocal %s\nremote %s\ngit %s\nours %s", qPrintable(base.join(u' ')),
                         qPrintable(local.join(u' ')), qPrintable(remote.join(u' ')), qPrintable(git.lines.join(u' ')),
                         qPrintable(text));
            QCOMPARE(text.split(u' ', Qt::SkipEmptyParts), git.lines);
            QCOMPARE(context.overlaps, 0);
        }
        qInfo("%d clean merges compared", clean);
        QVERIFY(clean > 100);
    }

    // The same over realistic notes, one device's merge met again as the other's version: where
    // git merges the notes' words cleanly, blocks as lines or words as lines, the merge gives
    // the same words in the same order.
    void realisticEditsMergeAsGitDoes_data()
    {
        QTest::addColumn<bool>("wordsAsLines");
        QTest::newRow("blocks as lines") << false;
        QTest::newRow("words as lines") << true;
    }
    void realisticEditsMergeAsGitDoes()
    {
        QFETCH(bool, wordsAsLines);
        WordNotes notes(wordsAsLines ? 4242u : 4243u);
        // A block as its nodes' kinds and attributes and its words with their marks (an edit
        // that changes only a mark or a checked box is a change there too), on one line; or each
        // node and each word on a line of its own.
        const std::function<void(const QJsonValue &, QStringList &)> items = [&](const QJsonValue &node,
                                                                                 QStringList &out) {
            const QJsonObject object = node.toObject();
            if (object.value("type") == QLatin1String("text")) {
                const QJsonValue marks = object.value("marks");
                for (const QString &w : object.value("text").toString().split(u' ', Qt::SkipEmptyParts))
                    out.append(marks.isUndefined() ? w : w + u'*' + QString::fromUtf8(velm::json::compact(marks)));
                return;
            }
            out.append(u'<' + object.value("type").toString() + QString::fromUtf8(velm::json::compact(object.value("attrs"))) + u'>');
            for (const QJsonValue &child : object.value("content").toArray())
                items(child, out);
        };
        const auto lines = [&](const QJsonValue &document) {
            QStringList out;
            for (const QJsonValue &block : arrayItems(member(document, "content"))) {
                QStringList parts;
                items(block, parts);
                if (wordsAsLines)
                    out += parts;
                else
                    out.append(parts.join(u' '));
            }
            return out;
        };
        int clean = 0;
        for (int round = 0; round < 200; ++round) {
            const QJsonObject b = notes.document();
            QSet<QString> removed;
            const QJsonObject l = notes.edited(b, QStringLiteral("l"), removed);
            const bool localMoved = notes.moved;
            const QJsonObject r = notes.edited(b, QStringLiteral("r"), removed);
            // Git sees a moved block as taken out and put in again: a block moved on one side
            // and taken out on the other would stand at its new place there, where here the
            // deletion wins over a move that changed nothing in it.
            if (localMoved || notes.moved)
                continue;
            const auto first = mergeDocument(b, l, r);
            // Each pair: two sides' own edits, and a merge met again against either side.
            QList<std::pair<QJsonValue, QJsonValue>> pairs{{l, r}};
            if (first && first->overlaps == 0)
                pairs += {{first->value, r}, {r, first->value}, {first->value, l}};
            for (const auto &[local, remote] : pairs) {
                const GitMerge git = gitMerge(lines(b), lines(local), lines(remote));
                // Where git takes a block both sides put in, at different places, twice, it is no
                // reference: here such a block stands once.
                if (!git.clean || doublesAWord(git.lines, lines(local), lines(remote)))
                    continue;
                const auto merged = mergeDocument(b, local, remote);
                QVERIFY(merged);
                ++clean;
                if (lines(merged->value) != git.lines)
                    qWarning("round %d\nbase   %s\nlocal  %s\nremote %s\ngit    %s\nours   %s", round,
                             velm::json::compact(b).constData(), velm::json::compact(local).constData(),
                             velm::json::compact(remote).constData(), qPrintable(git.lines.join(u'|')),
                             qPrintable(lines(merged->value).join(u'|')));
                QCOMPARE(lines(merged->value), git.lines);
            }
        }
        qInfo("%d clean merges compared", clean);
        QVERIFY(clean > 100);
    }

    // The fuzz target's check over its corpus and over seeded bytes: every merge of related
    // documents and Paper Notes, or of arbitrary JSON, is a document the reader takes unchanged,
    // or there is none; nothing throws.
    void fuzzCheckHolds()
    {
        const QDir corpus(QStringLiteral(VELMORA_FUZZ_CORPUS "/merge"));
        const QStringList files = corpus.entryList(QDir::Files);
        QVERIFY(files.size() >= 3);
        QList<QByteArray> inputs;
        for (const QString &name : files) {
            QFile file(corpus.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            inputs.append(file.readAll());
        }
        QRandomGenerator random(5150);
        for (int k = 0; k < 3000; ++k) {
            QByteArray bytes(random.bounded(1, 160), Qt::Uninitialized);
            for (char &b : bytes)
                b = char(random.bounded(256));
            bytes[0] = char(bytes[0] | 1);
            inputs.append(bytes);
        }
        for (const QByteArray &input : inputs) {
            bool held = false;
            try {
                held = velm::testing::mergefuzz::check(reinterpret_cast<const uint8_t *>(input.constData()),
                                                       size_t(input.size()));
            } catch (const std::exception &) {
                held = false;
            }
            QVERIFY2(held, input.toBase64().constData());
        }
    }

    // Edits in separate places, against git merge-file: git merges cleanly, and the merged
    // paragraphs are its lines, with no overlap.
    void separateEditsMergeAsGitDoes()
    {
        QRandomGenerator random(9);
        int fresh = 0;
        for (int round = 0; round < 40; ++round) {
            QStringList base;
            for (int i = random.bounded(1, 30); i > 0; --i)
                base.append(QStringLiteral("line %1").arg(fresh++));
            const auto [local, remote] =
                separatedEdits(base, random, [&] { return QStringLiteral("new %1").arg(fresh++); });
            const GitMerge git = gitMerge(base, local, remote);
            QVERIFY(git.clean);
            const auto merged = mergeDocument(paragraphs(base), paragraphs(local), paragraphs(remote));
            QVERIFY(merged);
            QCOMPARE(paragraphTexts(merged->value), git.lines);
            QCOMPARE(merged->overlaps, 0);
        }
    }

    // Cases of paragraphs where git merge-file, words as lines and a mark line before each
    // paragraph, merges cleanly: the merge gives its words and breaks, with no overlap. A word
    // split off past the two equal words after it, into a paragraph of its own, and taken out on
    // the other side: the word each version holds once ("a") would pair with the piece, across
    // the equal words, which pair more. As git's diff pairs them, both took "a" out where it
    // stood and the side that split put it in after them.
    void handCasesMergeAsGitDoes_data()
    {
        QTest::addColumn<QStringList>("base");
        QTest::addColumn<QStringList>("local");
        QTest::addColumn<QStringList>("remote");
        QTest::newRow("a word split off past equal words here, taken out there")
            << QStringList{"x7 a the the"} << QStringList{"x7 the the", "a"} << QStringList{"x7 the the"};
        QTest::newRow("a word taken out here, split off past equal words there")
            << QStringList{"x7 a the the"} << QStringList{"x7 the the"} << QStringList{"x7 the the", "a"};
    }
    void handCasesMergeAsGitDoes()
    {
        QFETCH(QStringList, base);
        QFETCH(QStringList, local);
        QFETCH(QStringList, remote);
        const auto lines = [](const QStringList &texts) {
            QStringList out;
            for (const QString &text : texts)
                out += QStringList{QStringLiteral("<paragraph>")} + text.split(u' ', Qt::SkipEmptyParts);
            return out;
        };
        const GitMerge git = gitMerge(lines(base), lines(local), lines(remote));
        QVERIFY(git.clean);
        const auto merged = mergeDocument(paragraphs(base), paragraphs(local), paragraphs(remote));
        QVERIFY(merged);
        QCOMPARE(lines(paragraphTexts(merged->value)), git.lines);
        QCOMPARE(merged->overlaps, 0);
    }

    // The same, one distinct word per line against the merge of one paragraph's text.
    void separateTextEditsMergeAsGitDoes()
    {
        QRandomGenerator random(10);
        for (int round = 0; round < 40; ++round) {
            char16_t next = 0x4E00;
            QStringList base;
            for (int i = random.bounded(1, 40); i > 0; --i)
                base.append(QString(QChar(next++)));
            const auto [local, remote] = separatedEdits(base, random, [&] { return QString(QChar(next++)); });
            const GitMerge git = gitMerge(base, local, remote);
            QVERIFY(git.clean);
            Context context;
            const auto merged = mergeInline({textNode(base.join(u' '))}, {textNode(local.join(u' '))},
                                            {textNode(remote.join(u' '))}, context);
            QVERIFY(merged);
            QString text;
            for (const QJsonValue &node : *merged)
                text += member(node, "text").toString();
            QCOMPARE(text.split(u' ', Qt::SkipEmptyParts), git.lines);
            QCOMPARE(context.overlaps, 0);
        }
    }
};

VELM_TEST_GUILESS_MAIN(TestMerge)

#include "tst_merge.moc"

} // namespace tst_merge
