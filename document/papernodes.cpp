/*
 * Answers which node types belong to a paper, which attributes each may carry and whether a text
 * is a name, and gathers a paper's plain text. The type test and the attribute lists read one
 * table, built on first use, so the two can't disagree. Plain text is collected page by page
 * through two attribute readers that turn a missing or wrongly typed value into an empty text or
 * zero, so gathering it has no failure path.
 */
#include "document/papernodes.h"

#include "document/json.h"
#include "document/node.h"

#include <QHash>
#include <algorithm>

namespace velm::paper {

namespace {

using Table = QHash<QString, QStringList>;

const Table &attributeTable()
{
    // Built on the first call and unchanged afterwards. C++ runs this initialisation once even
    // when threads race for it, and since nothing is inserted later, references into the table
    // stay valid.
    static const Table table = [] {
        auto names = [](std::initializer_list<const char *> list) {
            QStringList out;
            for (const char *name : list)
                out.append(QString::fromLatin1(name));
            return out;
        };
        Table t;
        t.insert(QStringLiteral("paper"), names({"id", "size", "template", "spacing", "tint"}));
        t.insert(QStringLiteral("paperPage"),
                 names({"id", "w", "h", "template", "spacing", "tint", "margin", "bookmark", "label"}));
        t.insert(QStringLiteral("inkStroke"), names({"id", "brush", "color", "width", "opacity", "box", "n",
                                                     "ch", "pts", "ink", "m", "src", "group"}));
        t.insert(QStringLiteral("paperShape"), names({"id", "shape", "pts", "color", "width", "opacity",
                                                      "fill", "heads", "sourceInk", "group"}));
        t.insert(QStringLiteral("paperText"), names({"id", "x", "y", "w", "h", "m", "sticky", "group"}));
        t.insert(QStringLiteral("paperImage"),
                 names({"id", "resourceId", "x", "y", "w", "h", "m", "alt", "group"}));
        return t;
    }();
    return table;
}

QString stringAttr(const velm::doc::Node &node, const QString &key)
{
    if (!node.attrs)
        return {};
    const QJsonValue v = node.attrs->value(key);
    return v.isString() ? v.toString() : QString();
}

double numberAttr(const velm::doc::Node &node, const QString &key)
{
    if (!node.attrs)
        return 0;
    return velm::json::toFiniteDouble(node.attrs->value(key)).value_or(0);
}

} // namespace

bool isPaperNodeType(const QString &type)
{
    return attributeTable().contains(type);
}

const QStringList &attributeNames(const QString &type)
{
    static const QStringList empty;
    const Table &t = attributeTable();
    // The iterator points at the stored list, so a reference to it can be returned; QHash::value
    // would give a temporary copy and leave the reference dangling.
    const auto it = t.constFind(type);
    return it == t.constEnd() ? empty : *it;
}

bool isName(const QString &text)
{
    if (text.isEmpty() || text.size() > 32)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        // Plain ASCII ranges, since QChar's letter tests would also take accented and non-Latin
        // letters. "blank2" passes; "2blank" and "Blank" fail at their first character.
        const bool lower = u >= 'a' && u <= 'z';
        const bool ok = i == 0 ? lower : (lower || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'));
        if (!ok)
            return false;
    }
    return true;
}

bool isName(const QJsonValue &value)
{
    return value.isString() && isName(value.toString());
}

// Stands in until the paper model's canonical checks are built: every attribute object is
// accepted as it is given.
std::optional<QJsonObject> canonical(const QString &type, const QJsonObject &attrs, QString &error)
{
    Q_UNUSED(type)
    Q_UNUSED(error)
    return attrs;
}

// Stands in until the paper model's limit checks are built: no paper-wide limit is tested.
bool checkLimits(const velm::doc::Node &paper, QString &error)
{
    Q_UNUSED(paper)
    Q_UNUSED(error)
    return true;
}

QString plainText(const velm::doc::Node &paper)
{
    QStringList lines;
    for (const velm::doc::Node &page : paper.content) {
        const QString label = stringAttr(page, QStringLiteral("label"));
        if (!label.isEmpty())
            lines.append(label);
        // The node pointer borrows from the paper, which stays unchanged during the call.
        struct Box {
            double y;
            double x;
            qsizetype position;
            const velm::doc::Node *node;
        };
        std::vector<Box> boxes;
        for (qsizetype i = 0; i < qsizetype(page.content.size()); ++i) {
            const velm::doc::Node &object = page.content[size_t(i)];
            if (object.type == QLatin1String("paperText"))
                boxes.push_back({numberAttr(object, QStringLiteral("y")),
                                 numberAttr(object, QStringLiteral("x")), i, &object});
        }
        // Top to bottom, then left to right. std::sort isn't stable, so the position in the page
        // settles boxes at the same place. Boxes at (x 50, y 10), (x 5, y 10) and (x 90, y 2) come
        // out as third, second, first.
        std::sort(boxes.begin(), boxes.end(), [](const Box &a, const Box &b) {
            if (a.y != b.y)
                return a.y < b.y;
            if (a.x != b.x)
                return a.x < b.x;
            return a.position < b.position;
        });
        for (const Box &box : boxes) {
            for (const velm::doc::Node &block : box.node->content) {
                // Reads just the block's direct children, so text nested deeper doesn't appear. A
                // block without text still adds an empty line.
                QString line;
                for (const velm::doc::Node &child : block.content) {
                    if (child.type == QLatin1String("text"))
                        line += child.text.value_or(QString());
                    else if (child.type == QLatin1String("hardBreak"))
                        line += QLatin1Char('\n');
                }
                lines.append(line);
            }
        }
    }
    return lines.join(QLatin1Char('\n')).trimmed();
}

} // namespace velm::paper
