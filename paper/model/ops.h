#pragma once

#include "document/node.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

// Every change of a Paper Note is a list of these operations on its "paper" node. They are
// applied (and give back the operations that undo them), kept on the undo stack, and journalled
// one per entry in the JSON of toJson(). That JSON is a stored format: journals written now are
// replayed by later versions, so its keys and reading rules must not change.
namespace velm::paper::ops {

struct Op;

// A list of operations that its copies share instead of duplicating: the undo command, the change
// every subscriber is told of and the autosave's unsaved entries all hold the same list of one edit
// (a nudge of a full page is five thousand operations). Read-only once made.
class OpList {
public:
    OpList() = default;
    OpList(std::vector<Op> ops);

    const std::vector<Op> &list() const;
    operator const std::vector<Op> &() const { return list(); }
    std::vector<Op>::const_iterator begin() const;
    std::vector<Op>::const_iterator end() const;
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    const Op &operator[](std::size_t i) const;
    const Op &front() const { return (*this)[0]; }
    const Op &back() const { return (*this)[size() - 1]; }

private:
    std::shared_ptr<const std::vector<Op>> m_ops;
};

// One object to insert and the position it takes once the whole insert is done.
struct Item {
    qint32 index = 0;
    velm::doc::Node object;

    friend bool operator==(const Item &, const Item &) = default;
};

// Every field exists in every operation; each kind uses some of them and leaves the rest empty.
struct Op {
    // The numbers are fixed; the JSON names are "insert", "delete", "update", "move",
    // "insertPage", "deletePage", "movePage", "updatePage", "updatePaper".
    enum class Kind : qint32 {
        insert = 0,
        remove = 1,
        update = 2,
        move = 3,
        insertPage = 4,
        deletePage = 5,
        movePage = 6,
        updatePage = 7,
        updatePaper = 8,
    };

    Kind kind = Kind::insert;
    // The page an insert, delete or move works in.
    QString page;
    // The object of an update or move, or the page of a deletePage, movePage or updatePage.
    QString id;
    std::vector<Item> items;
    // The objects a delete removes.
    QStringList ids;
    // Attributes to set; a null value removes one. A text box's update may carry "content".
    QJsonObject after;
    // The target of a move or movePage, the position of an insertPage.
    qint32 index = 0;
    velm::doc::Node pageNode;

    // Memberwise; attribute values compare as velm::json::equal does.
    friend bool operator==(const Op &a, const Op &b);
};

// Defined once Op is complete: the vector's size needs the element's.
inline std::size_t OpList::size() const { return m_ops ? m_ops->size() : 0; }

// The objects on top of the page unless a position is given, with consecutive indexes.
Op insert(const velm::doc::Node &page, const std::vector<velm::doc::Node> &objects,
          std::optional<qint32> position = std::nullopt);
Op insertItems(const QString &page, std::vector<Item> items);
Op remove(const QString &page, const QStringList &ids);
Op update(const QString &id, const QJsonObject &after);
Op move(const QString &page, const QString &id, qint32 index);
Op insertPage(qint32 index, const velm::doc::Node &pageNode);
Op deletePage(const QString &id);
Op movePage(const QString &id, qint32 index);
Op updatePage(const QString &id, const QJsonObject &after);
Op updatePaper(const QJsonObject &after);

// The journal form: "op" and the keys of the kind, nothing else.
QJsonObject toJson(const Op &op);
// Nothing when the value is not a readable operation. A position keeps the low 32 bits of its
// whole number; apply() reports or clamps one that does not fit the paper.
std::optional<Op> fromJson(const QJsonValue &value);

// For each key of after, the node's current value: its content as JSON for "content", else the
// attribute, null when the node lacks it. Undoing an update sets these back.
QJsonObject priorValues(const velm::doc::Node &node, const QJsonObject &after);
// The node's attributes with after's members set (a null removes one; "content" is not an
// attribute), then every null and every value at the type's default left out.
QJsonObject mergedAttributes(const QString &type, const std::optional<QJsonObject> &current,
                             const QJsonObject &after);
// The same on attributes handed over: an object no one else holds is changed where it stands.
QJsonObject mergedAttributes(const QString &type, QJsonObject current, const QJsonObject &after);

// The message is one of apply()'s fixed English texts.
class OpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Applied {
    velm::doc::Node paper;
    // Undoes the applied operations, in the order to apply it.
    std::vector<Op> inverse;
};

// Applies the operations in order to a copy of the paper node. Strict use (a new edit, lenient
// false) throws OpError at the first operation that does not fit, and the caller's node stays
// as it was. Lenient use (undo, redo, journal replay, rebase) skips or clamps what no longer
// fits and never throws; a skipped operation records no inverse. Values are not checked: nodes
// from outside pass velm::paper::checkedNode first.
Applied apply(const std::vector<Op> &ops, velm::doc::Node paper, bool lenient);
// The same on a paper node some of whose objects are kept elsewhere meanwhile: takenElsewhere
// says whether such an object holds an id, which a new object or page may then not take.
Applied apply(const std::vector<Op> &ops, velm::doc::Node paper, bool lenient,
              const std::function<bool(const QString &)> &takenElsewhere);
// Where each object of a paper node stands: the position of its page, then its own on the page.
// A repeated id answers its first place, as a walk of the pages from the top meets it. Updates
// leave every place as it was (they move no object and change no id), so one made before a run
// of them serves the builder, the checks, the applier and the records' refresh alike.
struct ObjectPlaces {
    struct Place {
        std::size_t page = 0;
        std::size_t object = 0;
        friend bool operator==(const Place &, const Place &) = default;
    };
    QHash<QString, Place> at;
    // Some id stands more than once.
    bool repeated = false;

    static ObjectPlaces of(const velm::doc::Node &paper);
    // The place of the object with the id in the node, nothing when none has it. A place that
    // does not hold that id in the node (places kept past a change) is not trusted: the node is
    // walked from the top instead.
    std::optional<Place> find(const velm::doc::Node &paper, const QString &id) const;
    // The object node with the id, null when none has it.
    const velm::doc::Node *node(const velm::doc::Node &paper, const QString &id) const;
};

// The same for a list made only of updates, on the caller's node itself: nothing is copied, and
// each object's attributes are changed where they stand. Strictly, every update is checked before
// the first is made (an update moves no object, so the checks come out as they would one by one),
// and a misfit throws OpError with the node untouched. Answers the inverse. places, when given,
// must be those of the node as it is; the objects are then found there.
std::vector<Op> applyUpdatesInPlace(const std::vector<Op> &ops, velm::doc::Node &paper, bool lenient,
                                    const ObjectPlaces *places = nullptr);

} // namespace velm::paper::ops
