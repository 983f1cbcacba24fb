/*
 * Opens a keyed archive and lets callers walk its objects as nodes. unarchive() checks the outer
 * shape and fills the two reference tables; from then on Archive::node() resolves the references,
 * following a Uid through objectRefs. Node's member look-ups ask keyPosition() for a slot and
 * resolve the value in that slot, and the typed accessors build on them. Nodes hold only an
 * archive pointer and an index, so moving or destroying the archive invalidates them.
 */
#include "notability/plist/archive.h"

#include <cmath>
#include <unordered_set>

namespace velm::plist {

namespace {

using Type = Object::Type;

// Dictionaries up to this many keys are scanned; an index costs more than it saves there.
constexpr std::size_t kScannedKeys = 16;

} // namespace

// The key index is replaced, not copied: a mutex cannot be copied, and the cached positions
// describe this archive's former dictionaries. A fresh index also makes a moved-from archive
// usable again.
Archive &Archive::operator=(const Archive &other)
{
    if (this != &other) {
        Document::operator=(other);
        objectRefs = other.objectRefs;
        topRefs = other.topRefs;
        m_keys = std::make_unique<KeyIndex>();
    }
    return *this;
}

std::optional<Node> Archive::node(qint64 ref) const
{
    // Out-of-range references count as absent, so callers may pass unchecked numbers from the
    // archive.
    if (ref < 0 || ref >= qint64(objects.size()))
        return std::nullopt;
    const Object &object = objects[std::size_t(ref)];
    if (object.type != Type::Uid)
        return Node(this, qint32(ref));
    const qint64 u = object.integer;
    if (u < 0 || u >= qint64(objectRefs.size()))
        return std::nullopt;
    // With objectRefs[5] equal to 12, a Uid of 5 leads to object 12. The target is used as an
    // index without a range check, so objectRefs must hold only valid object indices.
    const qint32 target = objectRefs[std::size_t(u)];
    // A Uid that leads to another Uid is refused. This keeps Uids out of nodes and rules out
    // endless chains.
    if (objects[std::size_t(target)].type == Type::Uid)
        return std::nullopt;
    return Node(this, target);
}

std::optional<Node> Archive::topNode(const QString &key) const
{
    const auto found = topRefs.constFind(key);
    if (found == topRefs.cend())
        return std::nullopt;
    return node(*found);
}

qint64 scanKeys(const Document &document, qint32 dictionary, const QString &key)
{
    const std::vector<qint32> &keys = document.objects[std::size_t(dictionary)].refs;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const Object &k = document.objects[std::size_t(keys[i])];
        if (k.type == Type::String && k.string == key)
            return qint64(i);
    }
    return -1;
}

qint64 Archive::keyPosition(qint32 dictionary, const QString &key) const
{
    const std::vector<qint32> &keys = objects[std::size_t(dictionary)].refs;
    // Up to 16 keys are scanned without taking the lock.
    if (keys.size() <= kScannedKeys)
        return scanKeys(*this, dictionary, key);
    // The lock is held until the value is read, since an insert from another thread could move the
    // hash's contents and invalidate found.
    std::lock_guard lock(m_keys->mutex);
    auto found = m_keys->byDictionary.find(dictionary);
    if (found == m_keys->byDictionary.end()) {
        // A key object named again cannot come first, so only its first naming is hashed as text:
        // a dictionary whose keys all name one long string costs one hash of it, not one a key.
        QHash<QString, qint32> index;
        std::unordered_set<qint32> seen;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // The comparison with the previous key skips runs of repeats without touching the set;
            // seen catches the repeats further apart.
            if ((i > 0 && keys[i] == keys[i - 1]) || !seen.insert(keys[i]).second)
                continue;
            const Object &k = objects[std::size_t(keys[i])];
            // Two different key objects can hold equal text. Keeping the first position gives the
            // same answer as scanKeys: for "a", "b", "a" the index holds 0 for "a".
            if (k.type == Type::String && !index.contains(k.string))
                index.insert(k.string, qint32(i));
        }
        found = m_keys->byDictionary.insert(dictionary, std::move(index));
    }
    return found->value(key, -1);
}

Archive unarchive(const QByteArray &bytes, const Limits &limits)
{
    Archive archive(read(bytes, limits));
    const Object &top = archive.objects[std::size_t(archive.top)];
    if (top.type != Type::Dictionary)
        throw Failure("not a keyed archive");
    QHash<QString, qint32> roots;
    for (std::size_t i = 0; i < top.refs.size(); ++i) {
        const Object &key = archive.objects[std::size_t(top.refs[i])];
        // insert() replaces, so for a repeated top-level key the last value counts, unlike in
        // keyPosition(), where the first does.
        if (key.type == Type::String)
            roots.insert(key.string, top.valueRefs[i]);
    }
    // Both entries must exist and have the right type before their references are used below.
    const auto objects = roots.constFind(QStringLiteral("$objects"));
    const auto tops = roots.constFind(QStringLiteral("$top"));
    if (objects == roots.cend() || tops == roots.cend() ||
        archive.objects[std::size_t(*objects)].type != Type::Array ||
        archive.objects[std::size_t(*tops)].type != Type::Dictionary)
        throw Failure("not a keyed archive");
    archive.objectRefs = archive.objects[std::size_t(*objects)].refs;
    const Object &topDictionary = archive.objects[std::size_t(*tops)];
    for (std::size_t i = 0; i < topDictionary.refs.size(); ++i) {
        const Object &key = archive.objects[std::size_t(topDictionary.refs[i])];
        if (key.type == Type::String)
            archive.topRefs.insert(key.string, topDictionary.valueRefs[i]);
    }
    return archive;
}

const Object &Node::object() const
{
    return m_archive->objects[std::size_t(m_index)];
}

bool Node::isNull() const
{
    // Archives mark an absent object with the string "$null", so that text counts as null here.
    const Object &o = object();
    return o.type == Type::Null || (o.type == Type::String && o.string == QLatin1String("$null"));
}

std::optional<qint32> Node::memberIndex(const QString &key) const
{
    const Object &o = object();
    if (o.type != Type::Dictionary)
        return std::nullopt;
    // refs and valueRefs run in parallel, so the position of a key is also the position of its
    // value.
    const qint64 position = m_archive->keyPosition(m_index, key);
    if (position < 0)
        return std::nullopt;
    const std::optional<Node> resolved = m_archive->node(o.valueRefs[std::size_t(position)]);
    if (!resolved)
        return std::nullopt;
    return resolved->m_index;
}

std::optional<Node> Node::member(const QString &key) const
{
    const std::optional<qint32> index = memberIndex(key);
    if (!index)
        return std::nullopt;
    // The null test is made here and not in memberIndex(), which still reports the index of a null
    // value.
    const Node found(m_archive, *index);
    if (found.isNull())
        return std::nullopt;
    return found;
}

void Node::forEachElement(const std::function<void(const Node &)> &visit) const
{
    const Object *array = &object();
    if (array->type == Type::Dictionary) {
        // An archived NSArray is a dictionary whose members sit under "NS.objects"; a plain array
        // skips this step. If the inner object is not an array, nothing is visited.
        const std::optional<qint32> inner = memberIndex(QStringLiteral("NS.objects"));
        if (!inner)
            return;
        array = &m_archive->objects[std::size_t(*inner)];
    }
    if (array->type != Type::Array)
        return;
    for (const qint32 ref : array->refs) {
        const std::optional<Node> resolved = m_archive->node(ref);
        if (resolved && !resolved->isNull())
            visit(*resolved);
    }
}

std::vector<Node> Node::elements() const
{
    std::vector<Node> result;
    forEachElement([&result](const Node &element) { result.push_back(element); });
    return result;
}

QHash<QString, Node> Node::entries() const
{
    const std::optional<qint32> keysIndex = memberIndex(QStringLiteral("NS.keys"));
    const std::optional<qint32> valuesIndex = memberIndex(QStringLiteral("NS.objects"));
    if (!keysIndex || !valuesIndex)
        return {};
    const Object &keys = m_archive->objects[std::size_t(*keysIndex)];
    const Object &values = m_archive->objects[std::size_t(*valuesIndex)];
    if (keys.type != Type::Array || values.type != Type::Array)
        return {};
    QHash<QString, Node> result;
    // Lists of unequal length are paired up to the shorter one: three keys and two values give at
    // most two pairs.
    const std::size_t n = std::min(keys.refs.size(), values.refs.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::optional<Node> key = m_archive->node(keys.refs[i]);
        // A key without text, "$null" included, drops its pair.
        const std::optional<QString> text = key ? key->toString() : std::nullopt;
        if (!text)
            continue;
        const std::optional<Node> value = m_archive->node(values.refs[i]);
        if (value && !value->isNull())
            result.insert(*text, *value);
    }
    return result;
}

std::optional<bool> Node::toBool() const
{
    const Object &o = object();
    if (o.type == Type::Bool)
        return o.boolean;
    // Integers serve as booleans too, with any value but 0 true; reals are not accepted.
    if (o.type == Type::Integer)
        return o.integer != 0;
    return std::nullopt;
}

std::optional<qint64> Node::toInteger() const
{
    const Object &o = object();
    if (o.type == Type::Integer)
        return o.integer;
    // Converting a double outside the qint64 range is undefined, so reals must stay below 9e18,
    // just under the limit of about 9.22e18. The fraction is cut toward zero: -2.7 gives -2.
    if (o.type == Type::Real && std::isfinite(o.real) && std::abs(o.real) < 9e18)
        return qint64(std::trunc(o.real));
    return std::nullopt;
}

std::optional<double> Node::toDouble() const
{
    const Object &o = object();
    if (o.type == Type::Real && std::isfinite(o.real))
        return o.real;
    // Integers beyond 2^53 may be rounded here.
    if (o.type == Type::Integer)
        return double(o.integer);
    return std::nullopt;
}

std::optional<double> Node::toDate() const
{
    const Object &o = object();
    if (o.type == Type::Date)
        return std::isfinite(o.real) ? std::optional<double>(o.real) : std::nullopt;
    // A date that is not a plain Date object must be a dictionary with its seconds in "NS.time",
    // stored as a real or an integer.
    if (o.type != Type::Dictionary)
        return std::nullopt;
    const std::optional<Node> time = member(QStringLiteral("NS.time"));
    if (!time)
        return std::nullopt;
    const Object &t = time->object();
    if (t.type == Type::Real && std::isfinite(t.real))
        return t.real;
    if (t.type == Type::Integer)
        return double(t.integer);
    return std::nullopt;
}

std::optional<QByteArray> Node::toData() const
{
    const Object &o = object();
    if (o.type == Type::Data)
        return o.data;
    if (o.type != Type::Dictionary)
        return std::nullopt;
    // Wrapped data sits under "NS.data"; a member of another type there gives nothing.
    const std::optional<Node> data = member(QStringLiteral("NS.data"));
    if (data && data->object().type == Type::Data)
        return data->object().data;
    return std::nullopt;
}

std::optional<QString> Node::toString() const
{
    const Object &o = object();
    // "$null" gives no text, so callers cannot mistake the marker for a real string.
    if (o.type == Type::String)
        return o.string == QLatin1String("$null") ? std::nullopt : std::optional<QString>(o.string);
    if (o.type != Type::Dictionary)
        return std::nullopt;
    // "NS.string" is preferred. "NS.bytes" is the fallback and is read as UTF-8, where invalid
    // sequences become replacement characters instead of an error.
    if (const std::optional<Node> string = member(QStringLiteral("NS.string"));
        string && string->object().type == Type::String)
        return string->object().string;
    if (const std::optional<Node> bytes = member(QStringLiteral("NS.bytes")); bytes && bytes->object().type == Type::Data)
        return QString::fromUtf8(bytes->object().data);
    return std::nullopt;
}

std::optional<QString> Node::className() const
{
    // member() has already followed the Uid, so cls is the class description itself, and its
    // "$classname" holds the name.
    const std::optional<Node> cls = member(QStringLiteral("$class"));
    if (!cls || cls->object().type != Type::Dictionary)
        return std::nullopt;
    const std::optional<Node> name = cls->member(QStringLiteral("$classname"));
    return name ? name->toString() : std::nullopt;
}

} // namespace velm::plist
