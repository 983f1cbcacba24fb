#pragma once

#include "notability/plist/plist.h"

#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Keyed archives: a property list whose "$objects" array holds the objects and whose "$top"
// dictionary names the roots, objects referring to each other by UID. Nodes walk the graph by key
// without showing UIDs, "$null" or Foundation's wrappers; every accessor is lenient (a missing,
// damaged or mistyped member is simply absent) and only unarchive throws.
namespace velm::plist {

class Archive;

// A view of one object of an archive, which must outlive it. Never a Uid.
class Node {
public:
    Node(const Archive *archive, qint32 index) : m_archive(archive), m_index(index) {}

    qint32 index() const { return m_index; }
    const Object &object() const;

    // Null or the string "$null".
    bool isNull() const;
    // A dictionary member; absent when it does not resolve or is null. The first equal key wins.
    std::optional<Node> member(const QString &key) const;
    // The same without the null test.
    std::optional<qint32> memberIndex(const QString &key) const;
    // An array's members, or an NSArray's "NS.objects"; null and unresolved members dropped.
    std::vector<Node> elements() const;
    // The same members handed to visit one by one, without a list of them all.
    void forEachElement(const std::function<void(const Node &)> &visit) const;
    // An NSDictionary's pairs; a later equal key replaces an earlier one.
    QHash<QString, Node> entries() const;

    std::optional<bool> toBool() const;
    std::optional<qint64> toInteger() const;
    std::optional<double> toDouble() const;
    // Seconds since 2001-01-01 00:00:00 UTC.
    std::optional<double> toDate() const;
    std::optional<QByteArray> toData() const;
    std::optional<QString> toString() const;
    std::optional<QString> className() const;

private:
    const Archive *m_archive;
    qint32 m_index;
};

class Archive : public Document {
public:
    Archive() = default;
    explicit Archive(Document document) : Document(std::move(document)) {}
    // A copy starts with an empty key index of its own.
    Archive(const Archive &other) : Document(other), objectRefs(other.objectRefs), topRefs(other.topRefs) {}
    Archive &operator=(const Archive &other);
    Archive(Archive &&) = default;
    Archive &operator=(Archive &&) = default;

    // The "$objects" array's members: a Uid of value u stands for objectRefs[u].
    std::vector<qint32> objectRefs;
    // The "$top" dictionary, by string key.
    QHash<QString, qint32> topRefs;

    // A reference resolved through at most one Uid.
    std::optional<Node> node(qint64 ref) const;
    std::optional<Node> topNode(const QString &key) const;

    // Where the first key equal to key sits in the dictionary's keys, or -1. Large dictionaries
    // are indexed on first look-up, so that many look-ups into one shared dictionary stay
    // linear; the index is guarded for use from several threads.
    qint64 keyPosition(qint32 dictionary, const QString &key) const;

private:
    struct KeyIndex {
        std::mutex mutex;
        QHash<qint32, QHash<QString, qint32>> byDictionary;
    };
    mutable std::unique_ptr<KeyIndex> m_keys = std::make_unique<KeyIndex>();
};

// Throws Failure: read's texts, or "not a keyed archive".
Archive unarchive(const QByteArray &bytes, const Limits &limits);

// The position of the first string key equal to key, scanning in stored order; -1 when none.
// The plain form of Archive::keyPosition.
qint64 scanKeys(const Document &document, qint32 dictionary, const QString &key);

} // namespace velm::plist
