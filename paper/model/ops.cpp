/*
 * Builds the operations that change a paper node and turns them into journal JSON and back.
 * toJson() writes the keys of an operation's kind; fromJson() checks the keys that kind needs and
 * then goes through the builder functions, so a read operation has the same shape as a built one.
 * The kind's number is the index into kNames in both directions, which ties the enum to the order
 * of that table. OpList wraps a finished list in shared, constant storage.
 */
#include "paper/model/ops.h"

#include "document/json.h"
#include "paper/model/papers.h"

#include <QJsonArray>
#include <array>

namespace velm::paper::ops {

namespace {

using Kind = Op::Kind;

// In the order of the kinds' numbers.
constexpr std::array<const char *, 9> kNames{"insert",     "delete",     "update",     "move",       "insertPage",
                                             "deletePage", "movePage",   "updatePage", "updatePaper"};

QString kindName(Kind kind)
{
    // The array is indexed unchecked, so the kind must be one of the numbers 0 to 8; Kind::remove,
    // number 1, gives "delete".
    return QString::fromLatin1(kNames[std::size_t(kind)]);
}

std::optional<Kind> kindNamed(const QString &name)
{
    // The index found is the kind's number, so "move" at index 3 becomes Kind::move. The match is
    // exact, case included.
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (name == QLatin1String(kNames[i]))
            return Kind(qint32(i));
    }
    return std::nullopt;
}

Op make(Kind kind)
{
    // Fields a builder does not set keep their defaults. operator== compares those too, so
    // operations of one kind built from equal arguments compare equal.
    Op op;
    op.kind = kind;
    return op;
}

// A whole number kept in a position field: the low 32 bits, as the journal has always read it.
std::optional<qint32> position(const QJsonValue &value)
{
    const auto whole = velm::json::toInt64(value);
    if (!whole)
        return std::nullopt;
    // The mask makes the wrap explicit: 4294967297 is read as 1, and 4294967295 as -1.
    return qint32(quint32(quint64(*whole) & 0xFFFFFFFFu));
}

std::optional<Op> readItems(const QJsonObject &json)
{
    const QJsonValue page = json.value(QLatin1String("page"));
    const QJsonValue items = json.value(QLatin1String("items"));
    if (!page.isString() || !items.isArray())
        return std::nullopt;
    std::vector<Item> read;
    // One item without a readable index or object rejects the whole insert; a shortened list is
    // never returned.
    for (const QJsonValue &element : items.toArray()) {
        const QJsonObject item = element.toObject();
        const auto index = position(item.value(QLatin1String("index")));
        auto object = velm::paper::readNode(item.value(QLatin1String("object")));
        if (!index || !object)
            return std::nullopt;
        read.push_back({*index, std::move(*object)});
    }
    return insertItems(page.toString(), std::move(read));
}

} // namespace

// The vector is moved into storage that copies of this OpList point to. It is const, so no holder
// can change the list for the others.
OpList::OpList(std::vector<Op> ops) : m_ops(std::make_shared<const std::vector<Op>>(std::move(ops))) {}

const std::vector<Op> &OpList::list() const
{
    // A default-made list has no storage, so this empty vector gives the returned reference
    // something to refer to. Being static it outlives the call, and begin() and end() then come
    // from the same vector.
    static const std::vector<Op> none;
    return m_ops ? *m_ops : none;
}

std::vector<Op>::const_iterator OpList::begin() const
{
    return list().begin();
}

std::vector<Op>::const_iterator OpList::end() const
{
    return list().end();
}

const Op &OpList::operator[](std::size_t i) const
{
    // Unchecked, as in std::vector: i must be below size(), so front() and back() need a list that
    // is not empty.
    return list()[i];
}

bool operator==(const Op &a, const Op &b)
{
    return a.kind == b.kind && a.page == b.page && a.id == b.id && a.items == b.items && a.ids == b.ids
           && velm::json::equal(a.after, b.after) && a.index == b.index && a.pageNode == b.pageNode;
}

Op insert(const velm::doc::Node &page, const std::vector<velm::doc::Node> &objects, std::optional<qint32> position)
{
    // Without a position the first object goes after the page's current content: with 3 objects
    // there, two new ones get the indexes 3 and 4.
    qint32 index = position.value_or(qint32(page.content.size()));
    std::vector<Item> items;
    items.reserve(objects.size());
    for (const velm::doc::Node &object : objects)
        items.push_back({index++, object});
    return insertItems(velm::paper::nodeId(page), std::move(items));
}

Op insertItems(const QString &page, std::vector<Item> items)
{
    Op op = make(Kind::insert);
    op.page = page;
    op.items = std::move(items);
    return op;
}

Op remove(const QString &page, const QStringList &ids)
{
    Op op = make(Kind::remove);
    op.page = page;
    op.ids = ids;
    return op;
}

Op update(const QString &id, const QJsonObject &after)
{
    Op op = make(Kind::update);
    op.id = id;
    op.after = after;
    return op;
}

Op move(const QString &page, const QString &id, qint32 index)
{
    Op op = make(Kind::move);
    op.page = page;
    op.id = id;
    op.index = index;
    return op;
}

Op insertPage(qint32 index, const velm::doc::Node &pageNode)
{
    Op op = make(Kind::insertPage);
    op.index = index;
    op.pageNode = pageNode;
    return op;
}

Op deletePage(const QString &id)
{
    Op op = make(Kind::deletePage);
    op.id = id;
    return op;
}

Op movePage(const QString &id, qint32 index)
{
    Op op = make(Kind::movePage);
    op.id = id;
    op.index = index;
    return op;
}

Op updatePage(const QString &id, const QJsonObject &after)
{
    Op op = make(Kind::updatePage);
    op.id = id;
    op.after = after;
    return op;
}

Op updatePaper(const QJsonObject &after)
{
    Op op = make(Kind::updatePaper);
    op.after = after;
    return op;
}

QJsonObject toJson(const Op &op)
{
    QJsonObject json{{QStringLiteral("op"), kindName(op.kind)}};
    switch (op.kind) {
    case Kind::insert: {
        QJsonArray items;
        for (const Item &item : op.items)
            items.append(QJsonObject{{QStringLiteral("index"), item.index},
                                     {QStringLiteral("object"), item.object.toJson()}});
        json.insert(QStringLiteral("page"), op.page);
        json.insert(QStringLiteral("items"), items);
        break;
    }
    case Kind::remove:
        json.insert(QStringLiteral("page"), op.page);
        json.insert(QStringLiteral("ids"), QJsonArray::fromStringList(op.ids));
        break;
    // Both kinds carry an id and attributes under the same keys, so "op" alone tells an object's
    // update from a page's when it is read back.
    case Kind::update:
    case Kind::updatePage:
        json.insert(QStringLiteral("id"), op.id);
        json.insert(QStringLiteral("after"), op.after);
        break;
    case Kind::move:
        json.insert(QStringLiteral("page"), op.page);
        json.insert(QStringLiteral("id"), op.id);
        // The target is stored under "to" here and in movePage, while insertPage and the items of
        // an insert use "index"; fromJson() reads the same names.
        json.insert(QStringLiteral("to"), op.index);
        break;
    case Kind::insertPage:
        json.insert(QStringLiteral("index"), op.index);
        // Here "page" holds a whole node, where insert, delete and move store a page id under that
        // key.
        json.insert(QStringLiteral("page"), op.pageNode.toJson());
        break;
    case Kind::deletePage:
        json.insert(QStringLiteral("id"), op.id);
        break;
    case Kind::movePage:
        json.insert(QStringLiteral("id"), op.id);
        json.insert(QStringLiteral("to"), op.index);
        break;
    case Kind::updatePaper:
        json.insert(QStringLiteral("after"), op.after);
        break;
    }
    return json;
}

std::optional<Op> fromJson(const QJsonValue &value)
{
    // A value that is not an object turns into an empty one, whose missing "op" matches no name,
    // so it is answered with nothing just below.
    const QJsonObject json = value.toObject();
    const auto kind = kindNamed(json.value(QLatin1String("op")).toString());
    if (!kind)
        return std::nullopt;
    const QJsonValue page = json.value(QLatin1String("page"));
    const QJsonValue id = json.value(QLatin1String("id"));
    const QJsonValue after = json.value(QLatin1String("after"));
    // Read ahead for move and movePage, which reject the operation without it; for the other kinds
    // an empty result has no effect.
    const auto to = position(json.value(QLatin1String("to")));
    switch (*kind) {
    case Kind::insert:
        return readItems(json);
    case Kind::remove: {
        const QJsonValue ids = json.value(QLatin1String("ids"));
        if (!page.isString() || !ids.isArray())
            return std::nullopt;
        QStringList strings;
        for (const QJsonValue &element : ids.toArray()) {
            // Elements that are not strings are dropped and the rest kept, so ["a", 5, "b"] gives
            // two ids. An insert is stricter: there one bad item rejects the operation.
            if (element.isString())
                strings.append(element.toString());
        }
        return remove(page.toString(), strings);
    }
    case Kind::update:
        if (!id.isString() || !after.isObject())
            return std::nullopt;
        return update(id.toString(), after.toObject());
    case Kind::move:
        if (!to || !page.isString() || !id.isString())
            return std::nullopt;
        return move(page.toString(), id.toString(), *to);
    case Kind::insertPage: {
        const auto index = position(json.value(QLatin1String("index")));
        // The "page" value is a node for this kind, so it is parsed rather than tested for being a
        // string.
        auto node = velm::paper::readNode(page);
        if (!index || !node)
            return std::nullopt;
        return insertPage(*index, *node);
    }
    case Kind::deletePage:
        if (!id.isString())
            return std::nullopt;
        return deletePage(id.toString());
    case Kind::movePage:
        if (!to || !id.isString())
            return std::nullopt;
        return movePage(id.toString(), *to);
    case Kind::updatePage:
        if (!id.isString() || !after.isObject())
            return std::nullopt;
        return updatePage(id.toString(), after.toObject());
    case Kind::updatePaper:
        if (!after.isObject())
            return std::nullopt;
        return updatePaper(after.toObject());
    }
    // Not reached for a kind that kindNamed() gives, as each case above returns.
    return std::nullopt;
}

} // namespace velm::paper::ops
