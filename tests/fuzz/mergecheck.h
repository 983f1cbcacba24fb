/*
 * The input bytes act as a script: check builds a base document, edited derives two versions from
 * that same base, and holds merges them and tests the outcome. The generators draw from one
 * Choices cursor and take ids from one counter, both passed by reference. What a byte means
 * therefore depends on every draw before it, so adding, removing or reordering a draw changes what
 * the existing corpus inputs stand for.
 */
#pragma once

// The merge's fuzz check, shared by the libFuzzer target and the unit test that replays the
// corpus and seeded inputs under the sanitizers. From the bytes it merges three related documents
// or Paper Notes (a base and two versions edited from it), or, when the first byte is even, three
// JSON texts separated by zero bytes, read as another device's payloads would be. A merged
// document must come back from the document reader unchanged; there may also be none.

#include "document/inkcodec.h"
#include "document/json.h"
#include "document/parse.h"
#include "sync/engine/merge.h"
#include "sync/engine/strokecut.h"

#include <QJsonArray>
#include <QJsonObject>
#include <cstdint>

namespace velm::testing::mergefuzz {


// Draws small choices from the input; zeros once it runs out.
class Choices {
public:
    Choices(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    int next(int bound)
    {
        // The bound test also keeps the modulo below from dividing by zero, and such a call uses
        // up no byte. Otherwise one byte is spent per draw: byte 200 with bound 7 gives 4.
        if (m_at >= m_size || bound <= 0)
            return 0;
        return m_data[m_at++] % bound;
    }

private:
    // Borrowed from the caller, so the input must outlive this object.
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

inline QString text(Choices &c)
{
    QString out;
    for (int n = c.next(7); n > 0; --n) {
        // 0 to 4 give the letters a to e; 5 gives a character outside the basic plane, which takes
        // two UTF-16 units, so offsets in the text can fall inside a pair.
        const int k = c.next(6);
        out += k == 5 ? QString::fromUtf8("\xF0\x9F\x98\x80") : QString(QChar(u'a' + k));
    }
    return out;
}

inline QJsonArray inlines(Choices &c)
{
    QJsonArray out;
    for (int n = c.next(4); n > 0; --n) {
        if (c.next(5) == 0) {
            out.append(QJsonObject{{"type", "hardBreak"}});
            continue;
        }
        // The added x keeps the node's text from being empty when text draws a length of zero.
        QJsonObject node{{"type", "text"}, {"text", text(c) + QLatin1Char('x')}};
        if (c.next(3) == 0)
            node.insert("marks", QJsonArray{QJsonObject{{"type", c.next(2) ? "bold" : "italic"}}});
        out.append(node);
    }
    return out;
}

inline QJsonObject stroke(Choices &c, const QString &id)
{
    // The three channels must stay equally long, and the n attribute below must equal that length,
    // here 2 to 9 points.
    velm::paper::Points points{QStringLiteral("t"), std::vector<std::vector<qint32>>(3)};
    const int n = 2 + c.next(8);
    for (int i = 0; i < n; ++i) {
        // Neighbouring values may run backwards: offset 39 at i = 0 gives 39, then offset 0 at i =
        // 1 gives 20.
        points.channels[0].push_back(20 * i + c.next(40));
        points.channels[1].push_back(c.next(200));
        points.channels[2].push_back(i);
    }
    return QJsonObject{{"type", "inkStroke"},
                       {"attrs", QJsonObject{{"id", id},
                                             {"n", n},
                                             {"pts", velm::ink::toBase64(*velm::ink::encodePoints(points))},
                                             {"color", c.next(2) ? "#000000" : "#ff0000"},
                                             {"width", 1 + c.next(3)}}}};
}

inline QJsonObject paper(Choices &c, int &ids)
{
    QJsonArray pages;
    for (int p = 1 + c.next(2); p > 0; --p) {
        QJsonArray objects;
        for (int o = c.next(5); o > 0; --o)
            objects.append(stroke(c, QStringLiteral("0190c4a2-7f3e-7a1b-8c2d-%1").arg(ids++, 12, 10, QLatin1Char('0'))));
        // The strokes took their numbers first, so a first page with two strokes holds 1 and 2 and
        // is itself 3, padded to twelve digits.
        pages.append(QJsonObject{{"type", "paperPage"},
                                 {"attrs", QJsonObject{{"id", QStringLiteral("0190c4a2-7f3e-7a1b-8c2d-%1")
                                                                  .arg(ids++, 12, 10, QLatin1Char('0'))},
                                                       {"w", 600},
                                                       {"h", 800}}},
                                 {"content", objects}});
    }
    return QJsonObject{{"type", "paper"}, {"attrs", QJsonObject{{"id", QStringLiteral("0190c4a2-7f3e-7a1b-8c2d-000000000000")}}}, {"content", pages}};
}

inline QJsonObject block(Choices &c, int &ids)
{
    switch (c.next(6)) {
    case 0:
        // Only h0 to h3 exist, so several headings in one document can share an anchor.
        return QJsonObject{{"type", "heading"},
                           {"attrs", QJsonObject{{"anchorId", QStringLiteral("h%1").arg(c.next(4))}, {"level", 1 + c.next(3)}}},
                           {"content", inlines(c)}};
    case 1: {
        QJsonArray items;
        for (int n = 1 + c.next(2); n > 0; --n)
            items.append(QJsonObject{{"type", "listItem"},
                                     {"content", QJsonArray{QJsonObject{{"type", "paragraph"}, {"content", inlines(c)}}}}});
        return QJsonObject{{"type", "bulletList"}, {"content", items}};
    }
    case 2:
        return paper(c, ids);
    default:
        return QJsonObject{{"type", "paragraph"}, {"content", inlines(c)}};
    }
}

// A Paper Note's objects changed: recoloured, erased in part, deleted or new.
inline QJsonObject editedPaper(Choices &c, const QJsonObject &node, int &ids)
{
    QJsonArray pages;
    for (const QJsonValue &pageValue : node.value("content").toArray()) {
        QJsonObject page = pageValue.toObject();
        QJsonArray objects;
        for (const QJsonValue &objectValue : page.value("content").toArray()) {
            QJsonObject object = objectValue.toObject();
            QJsonObject attrs = object.value("attrs").toObject();
            switch (c.next(5)) {
            case 0:
                break; // deleted
            case 1:
                attrs.insert("color", "#00ff00");
                object.insert("attrs", attrs);
                objects.append(object);
                break;
            // Erases about one unit around a cut that lies between 0.25 and n. With n = 4 and a
            // draw of 7 the cut is 2, leaving 0 to 1.5 and 2.5 to 3. Near the ends a range can be
            // reversed, as 0 to -0.25 for a cut of 0.25, or end past the last point; strokePiece
            // gets it as it is, and an empty answer adds no piece.
            case 2: {
                const double n = attrs.value("n").toDouble();
                const double cut = 0.25 * (1 + c.next(4 * int(n)));
                const QString root = velm::merge::sourceRange(object).value_or(velm::merge::SourceRange{}).root;
                for (const auto &[from, to] : {std::pair{0.0, cut - 0.5}, std::pair{cut + 0.5, n - 1}})
                    if (const auto piece = velm::merge::strokePiece(attrs, root, from, to))
                        objects.append(QJsonObject{{"type", "inkStroke"}, {"attrs", *piece}});
                break;
            }
            case 3:
                objects.append(object);
                objects.append(stroke(c, QStringLiteral("0190c4a2-7f3e-7a1b-8c2d-%1").arg(ids++, 12, 10, QLatin1Char('0'))));
                break;
            default:
                objects.append(object);
            }
        }
        // The page is a copy, so the base stays as it was, and it keeps its own id while its
        // objects change.
        page.insert("content", objects);
        pages.append(page);
    }
    QJsonObject out = node;
    out.insert("content", pages);
    return out;
}

inline QJsonObject edited(Choices &c, const QJsonObject &document, int &ids)
{
    QJsonArray blocks;
    for (const QJsonValue &b : document.value("content").toArray()) {
        switch (c.next(6)) {
        case 0:
            break;
        case 1:
            blocks.append(block(c, ids));
            break;
        case 2:
            blocks.append(block(c, ids));
            blocks.append(b);
            break;
        // Replaces the inline content but keeps type and attrs. A bullet list is left alone
        // because its content is list items, not inlines. A paragraph has no attrs, and inserting
        // the undefined value adds no key.
        case 3:
            if (b.toObject().value("type") == QLatin1String("paper"))
                blocks.append(editedPaper(c, b.toObject(), ids));
            else if (b.toObject().contains("content") && b.toObject().value("type") != QLatin1String("bulletList"))
                blocks.append(QJsonObject{{"type", b.toObject().value("type")},
                                          {"attrs", b.toObject().value("attrs")},
                                          {"content", inlines(c)}});
            else
                blocks.append(b);
            break;
        default:
            blocks.append(b);
        }
    }
    // Every block may have been deleted. An input of one odd byte gives a base with one empty
    // heading, and both versions drop it and end up here.
    if (blocks.isEmpty())
        blocks.append(QJsonObject{{"type", "paragraph"}});
    return QJsonObject{{"type", "doc"}, {"content", blocks}};
}

// The merge's own promise: a result is a document the reader takes as it stands, and the note
// merge agrees with the document merge.
inline bool holds(const QJsonValue &base, const QJsonValue &local, const QJsonValue &remote)
{
    const auto merged = velm::merge::mergeDocument(base, local, remote);
    if (merged) {
        const velm::doc::ParseResult parsed = velm::doc::parse(merged->value);
        if (!parsed.document || velm::json::compact(parsed.document->toJson()) != velm::json::compact(merged->value))
            return false;
        if (merged->overlaps < 0)
            return false;
    }
    // The title is the same in all three notes, so they differ only in their documents. Only the
    // presence of a result is compared, not its content.
    QJsonObject note{{"title", "t"}, {"document", base}};
    const auto withDocument = [&](const QJsonValue &d) {
        QJsonObject n = note;
        n.insert("document", d);
        return n;
    };
    return velm::merge::mergeNote(note, withDocument(local), withDocument(remote)).has_value() == merged.has_value();
}


// False for a finding. Exceptions pass to the caller, for whom they are findings too.
inline bool check(const uint8_t *data, size_t size)
{
    if (size == 0)
        return true;
    if (data[0] % 2 == 0) {
        // Three parts need exactly two zero bytes after the first byte; a trailing zero makes a
        // fourth, empty part and the input is skipped.
        const QList<QByteArray> parts = QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1).split('\0');
        if (parts.size() != 3)
            return true;
        std::optional<QJsonValue> values[3];
        for (int i = 0; i < 3; ++i) {
            values[i] = velm::json::parse(parts[i], 192);
            if (!values[i])
                return true;
        }
        return holds(*values[0], *values[1], *values[2]);
    }
    Choices c(data + 1, size - 1);
    // Starts at 1 because paper gives its own node the id ending in twelve zeros. The count runs
    // on through both versions, so strokes added in local and remote get different ids.
    int ids = 1;
    QJsonArray blocks;
    for (int n = 1 + c.next(6); n > 0; --n)
        blocks.append(block(c, ids));
    const QJsonObject base{{"type", "doc"}, {"content", blocks}};
    const QJsonObject local = edited(c, base, ids);
    const QJsonObject remote = edited(c, base, ids);
    // The same pair is merged in both directions, so a fault that shows only when the sides are
    // swapped is found too.
    return holds(base, local, remote) && holds(base, remote, local);
}

} // namespace velm::testing::mergefuzz
