// An edit of many objects at once (a nudge or restyle of a whole page) finds its objects through
// an index made once. These tests hold it to the plain form: the same edit made one object at a
// time, each call walking the paper afresh.

#include "paper/model/document.h"

#include "document/json.h"
#include "document/paperrules.h"
#include "document/paperrulechanges.h"
#include "paper/model/autosave.h"
#include "paper/model/papers.h"
#include "paperedits.h"
#include "paperops.h"
#include "paperstores.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QTest>
#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>

namespace tst_manyobjects {

namespace pe = velm::testing::paperedits;
namespace po = velm::testing::paperops;
using velm::doc::Node;
using namespace velm::paper;

namespace {

// A paper of one to three pages, the first holding a few hundred objects of every kind: the
// objects of many random papers brought onto it under their own ids.
Node crowdedDocument(quint32 seed)
{
    // The seed fixes the whole paper, so a test can build the same one twice and a failing row can
    // be run again. One source of ids serves all 81 random papers, which is what lets their
    // objects share a page without repeating an id.
    QRandomGenerator random(seed);
    pe::Ids ids(1);
    Node document = pe::randomPaperDocument(random, ids);
    Node &paper = document.content.front();
    for (int i = 0; i < 80; ++i) {
        const Node more = pe::randomPaperDocument(random, ids);
        // Objects from all pages of the extra papers land on the first page; the extra pages
        // themselves are dropped. The other pages of the starting paper stay as they were, so
        // objects are still found on more than one page.
        for (const Node &page : more.content.front().content) {
            for (const Node &object : page.content)
                paper.content.front().content.push_back(object);
        }
    }
    return document;
}

// An id that stands twice is listed twice, and objects the records cannot read are listed too,
// since this walks the nodes.
QStringList objectIds(const Node &paper)
{
    QStringList ids;
    for (const Node &page : paper.content) {
        for (const Node &object : page.content)
            ids.append(nodeId(object));
    }
    return ids;
}

// Every object id with its first place, pages walked from the top; whether an id stands twice.
struct WalkedPlaces {
    QHash<QString, std::pair<std::size_t, std::size_t>> at;
    bool repeated = false;
};

// The first place wins and a later one only raises the flag. Ids a, b, a on one page give a at (0,
// 0), b at (0, 1) and repeated set.
WalkedPlaces walkedPlaces(const Node &paper)
{
    WalkedPlaces walked;
    for (std::size_t p = 0; p < paper.content.size(); ++p) {
        for (std::size_t o = 0; o < paper.content[p].content.size(); ++o) {
            const QString id = nodeId(paper.content[p].content[o]);
            if (walked.at.contains(id))
                walked.repeated = true;
            else
                walked.at.insert(id, {p, o});
        }
    }
    return walked;
}

// The places against the walk, and each id's node found there against the walk's node.
bool placesAsWalked(const ops::ObjectPlaces &places, const Node &paper)
{
    const WalkedPlaces walked = walkedPlaces(paper);
    // Equal sizes, together with finding each walked id below, also rule out extra ids in the
    // places.
    if (places.repeated != walked.repeated || places.at.size() != walked.at.size())
        return false;
    for (auto it = walked.at.constBegin(); it != walked.at.constEnd(); ++it) {
        const auto found = places.at.constFind(it.key());
        if (found == places.at.constEnd() || found->page != it->first || found->object != it->second)
            return false;
        // The address is compared and not the content, so an equal copy of the object standing
        // elsewhere would not pass.
        if (places.node(paper, it.key()) != &paper.content[it->first].content[it->second])
            return false;
    }
    return places.node(paper, QStringLiteral("no-such-object")) == nullptr;
}

// Some of the ids in a random order, and one no object has.
QStringList someShuffled(const QStringList &all, QRandomGenerator &random)
{
    QStringList picked;
    for (const QString &id : all) {
        // Keeps about three ids in four, so that a call has to leave some objects alone.
        if (random.bounded(4) != 0)
            picked.append(id);
    }
    std::shuffle(picked.begin(), picked.end(), random);
    // The upper bound is one past the size, so the unknown id can also land at the end, and an
    // empty list still gives the valid position 0.
    picked.insert(random.bounded(int(picked.size()) + 1), QStringLiteral("no-such-object"));
    return picked;
}

enum class Builder { transform, restyle, group, ungroup };

// Both sides of a comparison go through this one function with the same fixed values, so the only
// thing that differs between them is how many ids are handed over in a call.
std::vector<ops::Op> build(Builder builder, const Node &paper, const QStringList &ids)
{
    switch (builder) {
    case Builder::transform:
        return ops::transform(paper, ids, Affine{1, 0, 0, 1, 3, -2});
    case Builder::restyle:
        return ops::restyle(paper, ids, QJsonObject{{QStringLiteral("color"), QStringLiteral("#AA0000")}});
    case Builder::group:
        return ops::group(paper, ids, QStringLiteral("g1"));
    case Builder::ungroup:
        return ops::group(paper, ids, std::nullopt);
    }
    return {};
}

// Undo records come back last first; those of single calls are joined the same way.
Node appliedOneByOne(const std::vector<ops::Op> &all, Node paper, std::vector<ops::Op> &inverse)
{
    // Each operation's inverse comes before those of the ones applied earlier. Putting the steps
    // together from the last once, rather than inserting at the front each time, gives the same
    // list without moving it all again per operation (thousands of them).
    std::vector<std::vector<ops::Op>> steps;
    steps.reserve(all.size());
    // The paper is moved into each step and taken back from its result, which spares a copy of
    // several hundred objects per operation. Between the two lines the local paper must not be
    // read.
    for (const ops::Op &op : all) {
        ops::Applied step = ops::apply({op}, std::move(paper), true);
        steps.push_back(std::move(step.inverse));
        paper = std::move(step.paper);
    }
    inverse.clear();
    // Steps are joined from the last to the first, but the order inside a step is kept: operations
    // A then B, with inverses A' and B', give the list B', A'.
    for (auto step = steps.rbegin(); step != steps.rend(); ++step)
        inverse.insert(inverse.end(), std::make_move_iterator(step->begin()), std::make_move_iterator(step->end()));
    return paper;
}

// Comparing the written form covers attributes, children and their order in one go, and a mismatch
// prints something readable.
QByteArray text(const Node &node)
{
    return velm::json::compact(node.toJson());
}

// Puts a damage into one line that can be compared: a layout change and one rectangle on p1, with
// p2 repainted whole, read "layout;p1:0,0,10,10 whole:p2". The page ids are sorted so that the
// text does not depend on the order in which the collection hands them out.
QByteArray damageText(const PaperDamage &damage)
{
    QByteArray out = damage.layoutChanged ? "layout;" : "";
    for (auto it = damage.rects.constBegin(); it != damage.rects.constEnd(); ++it) {
        out += it.key().toLatin1() + ":";
        for (const QRectF &r : it.value())
            out += QByteArray::number(r.x()) + "," + QByteArray::number(r.y()) + "," + QByteArray::number(r.width()) +
                   "," + QByteArray::number(r.height()) + " ";
    }
    QStringList whole(damage.wholePages.cbegin(), damage.wholePages.cend());
    whole.sort();
    return out + "whole:" + whole.join(u',').toLatin1();
}

// The object a page's records cannot read: a stroke without its brush.
Node unreadableStroke(const QString &id)
{
    Node node;
    node.type = QStringLiteral("inkStroke");
    node.attrs = QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("color"), QStringLiteral("#000000")}};
    return node;
}

// Ways to make a paper irregular. The first three after none are built into the node before the
// document is opened; the last leaves the node as it is and is carried out by an edit in the
// middle of a test.
enum class Twist { none, unreadableObject, idTwiceOnAPage, pageIdTwice, updateLeavesUnreadable };

// The attributes after an update, made member by member as the operations were first written.
QJsonObject plainMerged(const QString &type, const std::optional<QJsonObject> &current, const QJsonObject &after)
{
    QJsonObject merged = current.value_or(QJsonObject());
    for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
        // Content stands for the children of the node and not for an attribute, so it must not end
        // up in the merged attributes.
        if (it.key() == QLatin1String("content"))
            continue;
        // A null in the change means removal. With current {color, m}, the change {m: null, width:
        // 3} leaves {color, width: 3}, as long as neither value is the default of its type.
        if (it.value().isNull())
            merged.remove(it.key());
        else
            merged.insert(it.key(), it.value());
    }
    const QJsonObject &defaults = velm::paper::defaultAttributes(type);
    QJsonObject kept;
    for (auto it = merged.constBegin(); it != merged.constEnd(); ++it) {
        // The second pass runs over everything merged and not just the changed keys, so a null or
        // a default value that was already in the current attributes goes as well.
        if (it.value().isNull() || it.value().isUndefined())
            continue;
        const auto byDefault = defaults.constFind(it.key());
        // Setting an attribute to its default has the same result as removing it, which keeps one
        // stored form for one meaning.
        if (byDefault != defaults.constEnd() && velm::json::equal(it.value(), *byDefault))
            continue;
        kept.insert(it.key(), it.value());
    }
    return kept;
}

// The values an update replaces, gathered key by key into a new object as first written.
QJsonObject plainPriorValues(const Node &node, const QJsonObject &after)
{
    QJsonObject prior;
    for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
        if (it.key() == QLatin1String("content")) {
            QJsonArray content;
            for (const Node &child : node.content)
                content.append(child.toJson());
            prior.insert(it.key(), content);
        } else {
            // A key the node lacks is recorded as null, so that applying the prior values removes
            // it again. For a node {x: 5} and the change {x: 7, y: 1} the result is {x: 5, y:
            // null}.
            const QJsonValue current = node.attrs ? node.attrs->value(it.key()) : QJsonValue(QJsonValue::Undefined);
            prior.insert(it.key(), current.isUndefined() ? QJsonValue(QJsonValue::Null) : current);
        }
    }
    return prior;
}

QJsonValue randomValue(QRandomGenerator &random)
{
    // Values of all JSON kinds are mixed without regard to the key they will be put under, because
    // merging compares and copies them without checking their meaning. The null is there to
    // exercise removal.
    const QJsonValue values[] = {QJsonValue(QJsonValue::Null), QStringLiteral("t"), QStringLiteral("tp"),
                                 QStringLiteral("blank"), QStringLiteral("white"), QStringLiteral("#AA0000"),
                                 false, true, 1, 1.5, QJsonArray{1, 0, 0, 1, 3, 4}, QJsonObject{{QStringLiteral("a"), 1}}};
    return values[random.bounded(int(std::size(values)))];
}

QJsonObject randomAttributes(QRandomGenerator &random)
{
    const QString keys[] = {QStringLiteral("ch"),     QStringLiteral("color"),    QStringLiteral("template"),
                            QStringLiteral("tint"),   QStringLiteral("margin"),   QStringLiteral("bookmark"),
                            QStringLiteral("m"),      QStringLiteral("content"), QStringLiteral("width")};
    QJsonObject out;
    // Draws up to five keys; a key drawn twice keeps its last value, so fewer may come out, and
    // none at all is a case too. The key "content" is in the list to reach the branches that treat
    // it apart.
    const int count = random.bounded(6);
    for (int i = 0; i < count; ++i)
        out.insert(keys[random.bounded(int(std::size(keys)))], randomValue(random));
    return out;
}

// One to three attributes set, removed or set again to what the node holds: values that keep the
// rules and values that break them, for every type's keys.
QJsonObject randomChange(QRandomGenerator &random, const Node &node)
{
    // Several keys appear with more than one value so that the same rule can be met and broken.
    // Nothing here marks which is which; the tests that care ask canonical.
    const std::pair<const char *, QJsonValue> pool[] = {
        {"m", QJsonArray{1, 0, 0, 1, 3, 4}},     {"m", QJsonArray{0, 0, 0, 0, 1, 1}},
        {"m", QStringLiteral("m")},              {"x", 10.5},
        {"x", 1e9},                              {"y", QStringLiteral("y")},
        {"w", 20},                               {"h", -1},
        {"pts", QJsonArray{QJsonArray{0, 0}, QJsonArray{10, 10}}},
        {"pts", QStringLiteral("!!!")},          {"n", 3},
        {"n", 0},                                {"ch", QStringLiteral("t")},
        {"ch", QStringLiteral("tp")},            {"ch", QStringLiteral("x")},
        {"ink", QJsonArray{QStringLiteral("r"), 1}},
        {"color", QStringLiteral("#aa0000")},    {"color", QStringLiteral("red")},
        {"fill", QStringLiteral("#00AA00")},     {"width", 2.5},
        {"width", 300},                          {"opacity", 0},
        {"opacity", 0.5},                        {"template", QStringLiteral("ruled")},
        {"template", QStringLiteral("blank")},   {"template", QStringLiteral("Not a name")},
        {"tint", QStringLiteral("#EEEEEE")},     {"margin", true},
        {"margin", QStringLiteral("yes")},       {"label", QStringLiteral("Page")},
        {"shape", QStringLiteral("line")},       {"sourceInk", QJsonObject{}},
        {"group", QStringLiteral("not-a-uuid")}, {"sticky", QStringLiteral("yellow")},
        {"box", QJsonArray{0, 0, 10}},           {"spacing", 2},
    };
    const QJsonObject attrs = node.attrs.value_or(QJsonObject());
    const QStringList own = attrs.keys();
    QJsonObject out;
    const int count = 1 + random.bounded(3);
    for (int i = 0; i < count; ++i) {
        switch (random.bounded(3)) {
        // Sets a value the node already holds, a change that must count as harmless. A node
        // without attributes adds nothing in this branch, so the whole result can be empty and
        // callers have to allow for that.
        case 0:
            if (!own.isEmpty()) {
                const QString key = own.at(random.bounded(int(own.size())));
                out.insert(key, attrs.value(key));
            }
            break;
        case 1: {
            const auto &[key, value] = pool[random.bounded(int(std::size(pool)))];
            out.insert(QLatin1String(key), value);
            break;
        }
        // Removes a key the node may not even have; the value paired with it in the pool plays no
        // part.
        default: {
            const auto &[key, value] = pool[random.bounded(int(std::size(pool)))];
            out.insert(QLatin1String(key), QJsonValue(QJsonValue::Null));
            break;
        }
        }
    }
    return out;
}

// Stands in for the library and, while a save runs, lets the test edit the note; the save then
// answers the document it was given as merged, so the edits made meanwhile are re-applied on it.
class EditingPersistence final : public PaperPersistence {
public:
    Base loadBase(const QString &noteId) override { return inner.loadBase(noteId); }
    std::vector<JournalEntry> journal(const QString &noteId) override { return inner.journal(noteId); }
    void appendJournal(const QString &noteId, const std::vector<JournalEntry> &entries) override
    {
        inner.appendJournal(noteId, entries);
    }
    // The edit runs after the autosave has handed over its document but before the save is
    // answered, the moment in which newer operations exist that the saved document does not hold.
    SaveOutcome saveBase(const QString &noteId, const Node &document, int baseRevision,
                         std::optional<qint64> journalUpTo) override
    {
        if (duringSave) {
            // The callback is taken out before it runs, so it runs for one save only, and a later
            // save goes straight through.
            const auto edit = std::exchange(duringSave, nullptr);
            edit();
            // The answer is the very document handed in, under the next revision, so whatever
            // differs after the save comes from re-applying the later edits and not from a foreign
            // change.
            inner.mergeOnSave = Base{document, inner.revision + 1};
        }
        return inner.saveBase(noteId, document, baseRevision, journalUpTo);
    }

    velm::testing::paperstores::FakePersistence inner;
    std::function<void()> duringSave;
};

// Kinds of update that do not fit their object. Strictly applied they make the whole list be
// refused, leniently they raise no error.
enum class Misfit { none, unknownObject, idChanged, contentOnAStroke, contentNotAList };

// Updates of some objects of the paper, their values random (some break the stored rules, which
// applying does not check), with one misfit put at a random place.
std::vector<ops::Op> randomUpdates(QRandomGenerator &random, const Node &paper, Misfit misfit)
{
    // These point into the paper, so they hold only as long as nobody changes it, which is so for
    // the whole function.
    std::vector<const Node *> objects;
    for (const Node &page : paper.content) {
        for (const Node &object : page.content)
            objects.push_back(&object);
    }
    std::vector<ops::Op> out;
    for (const Node *object : objects) {
        if (random.bounded(3) == 0)
            continue;
        QJsonObject after = randomChange(random, *object);
        // Its own id set again would already be a misfit.
        after.remove(QStringLiteral("id"));
        // The change can be empty from the start, or because the id was all it held; an update
        // that changes nothing is not worth listing.
        if (after.isEmpty())
            continue;
        // Only text objects are given content, since content on a stroke is one of the misfits and
        // would spoil the lists meant to fit.
        if (object->type == u"paperText" && random.bounded(2) == 0)
            after.insert(QStringLiteral("content"),
                         QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("paragraph")}}});
        out.push_back(ops::update(nodeId(*object), after));
    }
    // The first stroke serves as the victim of two misfits. A paper without strokes would give an
    // empty id, which the crowded papers are large enough to avoid.
    const QString strokeId = [&] {
        for (const Node *object : objects) {
            if (object->type == u"inkStroke")
                return nodeId(*object);
        }
        return QString();
    }();
    ops::Op bad;
    switch (misfit) {
    case Misfit::none:
        return out;
    case Misfit::unknownObject:
        bad = ops::update(QStringLiteral("no-such-object"), {{QStringLiteral("x"), 1}});
        break;
    case Misfit::idChanged:
        bad = ops::update(strokeId, {{QStringLiteral("id"), QStringLiteral("other")}});
        break;
    case Misfit::contentOnAStroke:
        bad = ops::update(strokeId, {{QStringLiteral("content"), QJsonArray()}});
        break;
    // The loop runs to the end, so the last text object of the paper is the one whose update
    // carries a string in place of a list.
    case Misfit::contentNotAList:
        for (const Node *object : objects) {
            if (object->type == u"paperText")
                bad = ops::update(nodeId(*object), {{QStringLiteral("content"), QStringLiteral("text")}});
        }
        break;
    }
    // At a random place there are usually good updates before the misfit, so a strict refusal has
    // something to take back.
    out.insert(out.begin() + random.bounded(int(out.size()) + 1), bad);
    return out;
}

} // namespace

namespace {
} // namespace

// Each test holds a fast path to a slow reference: the same work done object by object, a plain
// form written out above, or a fresh reading of the paper node. Qt Test takes the rows of a test
// from the slot of the same name ending in _data, so such a pair has to be renamed together.
class TestManyObjects : public QObject {
    Q_OBJECT

private slots:
    void builtAtOnceMatchesOneByOne_data();
    void builtAtOnceMatchesOneByOne();
    void appliedAtOnceMatchesOneByOne_data();
    void appliedAtOnceMatchesOneByOne();
    void wholePageNudgeThroughTheDocument_data();
    void wholePageNudgeThroughTheDocument();
    void styledAmongKeepsStrokesAndShapesInTheGivenOrder();
    void updatesKeepTheRecordsAsReadFromTheNode_data();
    void updatesKeepTheRecordsAsReadFromTheNode();
    void mergedAttributesMatchesTheMemberByMemberForm_data();
    void mergedAttributesMatchesTheMemberByMemberForm();
    void journalTextsAreTheOperationsJson_data();
    void journalTextsAreTheOperationsJson();
    void changedRulesGiveTheWholeCheck_data();
    void changedRulesGiveTheWholeCheck();
    void editsDuringASaveComeBackWhole_data();
    void editsDuringASaveComeBackWhole();
    void updatesInPlaceMatchTheCopyingApply_data();
    void updatesInPlaceMatchTheCopyingApply();
    void nudgeJournalsAndSavesAsObjectByObject_data();
    void nudgeJournalsAndSavesAsObjectByObject();
    void inlineInkSizeIsTheListedTexts();
    void priorValuesMatchTheKeyByKeyForm();
    void placesAreWhereAWalkFindsEachId_data();
    void placesAreWhereAWalkFindsEachId();
    void placesKeptPastAChangeAreNotTrusted();
    void documentPlacesFollowEveryEdit_data();
    void documentPlacesFollowEveryEdit();
};

void TestManyObjects::builtAtOnceMatchesOneByOne_data()
{
    QTest::addColumn<Builder>("builder");
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {1u, 2u, 3u}) {
        QTest::addRow("transform %u", seed) << Builder::transform << seed;
        QTest::addRow("restyle %u", seed) << Builder::restyle << seed;
        QTest::addRow("group %u", seed) << Builder::group << seed;
        QTest::addRow("ungroup %u", seed) << Builder::ungroup << seed;
    }
}

void TestManyObjects::builtAtOnceMatchesOneByOne()
{
    QFETCH(Builder, builder);
    QFETCH(quint32, seed);
    const Node document = crowdedDocument(seed);
    // The paper is copied because it is changed below before the comparison starts.
    Node paper = document.content.front();
    // Some objects grouped already, so that both group and ungroup have work and things to skip.
    QRandomGenerator random(seed);
    const QStringList all = objectIds(paper);
    // The group "g1" is the same name that the group builder uses later, so about three objects in
    // four already have the value it would set.
    paper = ops::apply(ops::group(paper, someShuffled(all, random), QStringLiteral("g1")), paper, false).paper;

    const QStringList ids = someShuffled(all, random);
    const std::vector<ops::Op> atOnce = build(builder, paper, ids);
    std::vector<ops::Op> oneByOne;
    // The paper is not changed between the single calls. Both lists are therefore made against the
    // same state, and any difference comes from how the objects were found.
    for (const QString &id : ids) {
        const std::vector<ops::Op> single = build(builder, paper, {id});
        oneByOne.insert(oneByOne.end(), single.begin(), single.end());
    }
    // Two empty lists would compare equal, so the size shows that there was real work to compare.
    QVERIFY(atOnce.size() > 50);
    QCOMPARE(po::describe(atOnce), po::describe(oneByOne));
    // A nudge finds its objects at the document's places instead.
    if (builder != Builder::transform)
        return;
    QCOMPARE(po::describe(ops::transform(paper, ids, Affine{1, 0, 0, 1, 3, -2}, ops::ObjectPlaces::of(paper))),
             po::describe(oneByOne));
    // A stroke's new "m" against the object built afresh.
    const Affine t{1, 0, 0, 1, 3, -2};
    // These places stay right for the loop because the operations are only looked at and not
    // applied.
    const ops::ObjectPlaces places = ops::ObjectPlaces::of(paper);
    int strokes = 0;
    for (const ops::Op &op : atOnce) {
        const Node *node = places.node(paper, op.id);
        QVERIFY(node);
        if (node->type != u"inkStroke")
            continue;
        const std::optional<Affine> m = readAffine(node->attrs->value(QStringLiteral("m")));
        // A stroke without "m" counts as unmoved, so the identity takes its place. For a stroke
        // already moved by (5, 5) the product with (3, -2) is a move by (8, 3).
        const std::optional<Affine> moved = t.multiply(m.value_or(Affine{})).normalized();
        // When normalized gives no matrix the change carries null, which removes the attribute
        // instead of storing a value.
        const QJsonObject plain{{QStringLiteral("m"), moved ? writeAffine(*moved) : QJsonValue(QJsonValue::Null)}};
        QCOMPARE(velm::json::compact(op.after), velm::json::compact(plain));
        ++strokes;
    }
    QVERIFY(strokes > 10);
}

void TestManyObjects::appliedAtOnceMatchesOneByOne_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {11u, 12u, 13u, 14u})
        QTest::addRow("seed %u", seed) << seed;
}

// Updates mixed with inserts, deletes and moves, which change where objects stand between them.
void TestManyObjects::appliedAtOnceMatchesOneByOne()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    const Node original = crowdedDocument(seed).content.front();
    // Ids for pasted copies start far above those the crowded paper counts up from 1, so a copy
    // does not meet an id already in use.
    pe::Ids fresh(100000);

    // Each operation is made against the paper as the ones before it left it.
    Node paper = original;
    std::vector<ops::Op> all;
    for (int step = 0; step < 12; ++step) {
        const QStringList ids = objectIds(paper);
        std::vector<ops::Op> made;
        // One case in four does nothing, which leaves two runs of updates next to each other in
        // the list. The move also makes nothing when the picked object is not on the first page.
        switch (random.bounded(4)) {
        case 0:
            made = ops::deleteObjects(paper, {ids.at(random.bounded(int(ids.size())))});
            break;
        // Moving an object to index 0 pushes all objects that stood before it back by one, so
        // places found earlier in the list are out of date afterwards.
        case 1: {
            const Node &page = paper.content.front();
            const QString id = ids.at(random.bounded(int(ids.size())));
            if (const auto at = std::find_if(page.content.begin(), page.content.end(),
                                             [&](const Node &n) { return nodeId(n) == id; });
                at != page.content.end())
                made = {ops::move(nodeId(page), id, 0)};
            break;
        }
        case 2: {
            // The copy differs from its source in the id alone; the fresh id is what keeps the
            // paper free of repeats.
            Node copy = paper.content.front().content.at(random.bounded(int(paper.content.front().content.size())));
            QJsonObject attrs = copy.attrs.value_or(QJsonObject());
            attrs.insert(QStringLiteral("id"), fresh.next());
            copy.attrs = attrs;
            made = {ops::insert(paper.content.front(), {copy}, qint32(random.bounded(5)))};
            break;
        }
        default:
            break;
        }
        // The structural change is applied before the nudge is built, since the nudge has to name
        // the objects as they stand after it. The list below gathers both in that same order.
        paper = ops::apply(made, std::move(paper), false).paper;
        const std::vector<ops::Op> moved =
            ops::transform(paper, someShuffled(objectIds(paper), random), Affine{1, 0, 0, 1, 1, 0});
        paper = ops::apply(moved, std::move(paper), false).paper;
        all.insert(all.end(), made.begin(), made.end());
        all.insert(all.end(), moved.begin(), moved.end());
    }

    std::vector<ops::Op> plainInverse;
    // This replay applies one operation per call, so it finds each object in a paper that is up to
    // date and serves as the reference for the single call below.
    const Node plain = appliedOneByOne(all, original, plainInverse);
    const ops::Applied fast = ops::apply(all, original, false);
    QCOMPARE(text(fast.paper), text(plain));
    // Three results have to agree: the list applied at once, the list applied one by one, and the
    // paper that grew while the list was made.
    QCOMPARE(text(fast.paper), text(paper));
    QCOMPARE(po::describe(fast.inverse), po::describe(plainInverse));
    // The inverse must be in the right order to get through strictly, because an update of an
    // object deleted later can only be undone once the object is back.
    QCOMPARE(text(ops::apply(fast.inverse, fast.paper, false).paper), text(original));
}

void TestManyObjects::wholePageNudgeThroughTheDocument_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {21u, 22u})
        QTest::addRow("seed %u", seed) << seed;
}

// Damage, undo and redo of one nudge of everything match the same nudge made object by object.
void TestManyObjects::wholePageNudgeThroughTheDocument()
{
    QFETCH(quint32, seed);
    const Node document = crowdedDocument(seed);
    PaperDocument atOnce(document);
    PaperDocument oneByOne(document);
    // A copy of the records as they were, needed because the document changes its own under the
    // edits that follow.
    const Paper before = atOnce.paper();
    const QByteArray beforeText = text(atOnce.paperNode());
    const QStringList ids = objectIds(atOnce.paperNode());

    std::optional<PaperDocument::Change> change;
    const int subscription = atOnce.subscribe([&](const PaperDocument::Change &c) { change = c; });
    atOnce.transform(ids, Affine{1, 0, 0, 1, 1, 0}, QStringLiteral("Move"));
    // Unsubscribing right away keeps the stored change that of the nudge; the undo and redo below
    // would otherwise overwrite it.
    atOnce.unsubscribe(subscription);
    for (const QString &id : ids)
        oneByOne.transform({id}, Affine{1, 0, 0, 1, 1, 0}, QStringLiteral("Move"));

    const QByteArray afterText = text(atOnce.paperNode());
    QCOMPARE(afterText, text(oneByOne.paperNode()));
    QVERIFY(afterText != beforeText);
    QVERIFY(change);
    // A shift by 1 changes each object, so none may be missing from the operations or be named
    // twice.
    QCOMPARE(change->ops.size(), std::size_t(ids.size()));
    // The plain damage: every page read again on both sides.
    QCOMPARE(damageText(change->damage), damageText(damageBetween(before, atOnce.paper())));
    QVERIFY(!change->damage.rects.isEmpty());

    atOnce.undo();
    QCOMPARE(text(atOnce.paperNode()), beforeText);
    atOnce.redo();
    QCOMPARE(text(atOnce.paperNode()), afterText);
    // However many objects it moved, the nudge is a single step for the user, and undoing and
    // redoing it adds no further one.
    QCOMPARE(atOnce.undoStack().count(), 1);
}

void TestManyObjects::styledAmongKeepsStrokesAndShapesInTheGivenOrder()
{
    const Node document = crowdedDocument(31);
    PaperDocument paper(document);
    QRandomGenerator random(31);
    const QStringList ids = someShuffled(objectIds(paper.paperNode()), random);
    QStringList expected;
    for (const QString &id : ids) {
        const PaperObject *object = paper.object(id);
        // The unknown id has no object and is passed over here, so the call under test must leave
        // it out as well.
        if (object && (std::holds_alternative<InkStroke>(*object) || std::holds_alternative<PaperShape>(*object)))
            expected.append(id);
    }
    QVERIFY(expected.size() > 20);
    // One is taken off for the unknown id. What remains is the number of real objects picked, so
    // passing means that at least one of them is neither stroke nor shape and was filtered out.
    QVERIFY(expected.size() < ids.size() - 1);
    QCOMPARE(ops::styledAmong(paper, ids), expected);
}

void TestManyObjects::updatesKeepTheRecordsAsReadFromTheNode_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<Twist>("twist");
    QTest::addRow("plain 41") << 41u << Twist::none;
    QTest::addRow("plain 42") << 42u << Twist::none;
    QTest::addRow("an unreadable object") << 43u << Twist::unreadableObject;
    QTest::addRow("an id twice on a page") << 44u << Twist::idTwiceOnAPage;
    QTest::addRow("a page id twice") << 45u << Twist::pageIdTwice;
    QTest::addRow("an update leaves an object unreadable") << 46u << Twist::updateLeavesUnreadable;
}

// Edits that only update objects refresh just the objects they name. Whatever the paper holds, the
// records after every edit, undo and redo must be those read afresh from the paper node, and the
// damage the comparison of the whole records before and after.
void TestManyObjects::updatesKeepTheRecordsAsReadFromTheNode()
{
    QFETCH(quint32, seed);
    QFETCH(Twist, twist);
    Node document = crowdedDocument(seed);
    Node &paperNode = document.content.front();
    std::vector<Node> &first = paperNode.content.front().content;
    switch (twist) {
    case Twist::unreadableObject:
        // In the middle of the page, the unreadable stroke makes node positions and record
        // positions differ for the objects after it: a node has a place for it, the records do
        // not.
        first.insert(first.begin() + qsizetype(first.size() / 2), unreadableStroke(QStringLiteral("unreadable-1")));
        break;
    case Twist::idTwiceOnAPage:
        // The copy goes to the end, so the first place of the repeated id stays at the top of the
        // page.
        first.push_back(first.front());
        break;
    case Twist::pageIdTwice:
        // Repeating the whole page repeats its page id and the ids of all its objects. Growing the
        // page list may move the pages in memory, so the reference to the first page's objects
        // must not be used after this.
        paperNode.content.push_back(paperNode.content.front());
        break;
    case Twist::none:
    case Twist::updateLeavesUnreadable:
        break;
    }
    PaperDocument paper(document);
    QRandomGenerator random(seed);
    const QStringList all = objectIds(paper.paperNode());
    QString strokeId;
    for (const PaperPage &page : paper.paper().pages) {
        for (const PaperObject &object : page.objects) {
            if (std::holds_alternative<InkStroke>(object) && strokeId.isEmpty())
                strokeId = object.id();
        }
    }
    QVERIFY(!strokeId.isEmpty());

    std::optional<PaperDocument::Change> change;
    // This subscription lasts for the whole test, so edits, undos and redos all report through the
    // same variable.
    paper.subscribe([&](const PaperDocument::Change &c) { change = c; });
    int steps = 0;
    // A failed check inside a lambda leaves only the lambda. The failure is recorded, but the test
    // goes on with its next step, so one broken step can bring further failures after it.
    const auto check = [&](const Paper &before, const char *what) {
        const auto fresh = readPaper(paper.paperNode());
        QVERIFY2(fresh, what);
        QVERIFY2(paper.paper() == *fresh, what);
        QVERIFY2(placesAsWalked(paper.objectPlaces(), paper.paperNode()), what);
        QVERIFY2(change, what);
        QCOMPARE(damageText(change->damage), damageText(damageBetween(before, *fresh)));
        // Clearing the change makes the next check fail if its step reports nothing, instead of
        // reading this step's damage again.
        change.reset();
    };
    // The records are copied before the commit, because the expected damage needs both sides. The
    // count of steps tells the loops below how many undos lead back to the start.
    const auto edit = [&](const std::vector<ops::Op> &ops) {
        const Paper before = paper.paper();
        paper.commit(QStringLiteral("Edit"), ops);
        ++steps;
        check(before, "after the edit");
    };

    // Each list is built from the paper as the edit before it left it, so these lines depend on
    // their order.
    edit(ops::transform(paper.paperNode(), all, Affine{1, 0, 0, 1, 2, -1}));
    edit(ops::restyle(paper.paperNode(), someShuffled(all, random),
                      QJsonObject{{QStringLiteral("color"), QStringLiteral("#00AA00")}}));
    edit(ops::group(paper.paperNode(), someShuffled(all, random), QStringLiteral("g2")));
    if (twist == Twist::updateLeavesUnreadable) {
        // A width given as text makes the stroke unreadable, and the same commit changes a second
        // object, which must still be refreshed although a record disappears beside it.
        edit({ops::update(strokeId, QJsonObject{{QStringLiteral("width"), QStringLiteral("wide")}}),
              ops::update(all.back(), QJsonObject{{QStringLiteral("opacity"), 0.5}})});
        QVERIFY(!paper.object(strokeId));
    }
    QVERIFY(steps >= 3);

    // Undoing in the unreadable case also runs the other way round: an object without a record has
    // to gain one again from an update alone.
    for (int i = 0; i < steps; ++i) {
        const Paper before = paper.paper();
        paper.undo();
        check(before, "after an undo");
    }
    QCOMPARE(text(paper.paperNode()), text(document.content.front()));
    for (int i = 0; i < steps; ++i) {
        const Paper before = paper.paper();
        paper.redo();
        check(before, "after a redo");
    }
}

void TestManyObjects::mergedAttributesMatchesTheMemberByMemberForm_data()
{
    QTest::addColumn<QString>("type");
    for (const char *type : {"inkStroke", "paper", "paperPage", "paperShape"})
        QTest::addRow("%s", type) << QString::fromLatin1(type);
}

void TestManyObjects::mergedAttributesMatchesTheMemberByMemberForm()
{
    // Seeding from the type name gives each row its own run of values that stays the same from one
    // run to the next.
    QFETCH(QString, type);
    QRandomGenerator random(qHash(type));
    int changed = 0;
    for (int i = 0; i < 500; ++i) {
        // About one node in five has no attributes at all, which must merge just like an empty set
        // of them.
        const std::optional<QJsonObject> current =
            random.bounded(5) == 0 ? std::nullopt : std::optional<QJsonObject>(randomAttributes(random));
        const QJsonObject after = randomAttributes(random);
        const QJsonObject fast = ops::mergedAttributes(type, current, after);
        const QJsonObject plain = plainMerged(type, current, after);
        QCOMPARE(fast.keys(), plain.keys());
        QCOMPARE(velm::json::compact(fast), velm::json::compact(plain));
        // Counts the merges that had an effect, so that the test cannot pass on changes that all
        // come to nothing.
        if (fast != current.value_or(QJsonObject()))
            ++changed;
    }
    QVERIFY(changed > 100);
}

void TestManyObjects::journalTextsAreTheOperationsJson_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {51u, 52u})
        QTest::addRow("seed %u", seed) << seed;
}

// The autosave writes updates' texts straight; every entry must still be the compact JSON of the
// operation's object form, for the kinds written straight and the others, and read back as it.
void TestManyObjects::journalTextsAreTheOperationsJson()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    const Node document = crowdedDocument(seed);
    PaperDocument paper(document);
    velm::testing::paperstores::FakePersistence persistence;
    PaperAutosave autosave(QStringLiteral("note"), paper, persistence, 1, 7, {});
    std::vector<ops::Op> made;
    // The listener sees the operations of undos and redos too, in the order they are journalled,
    // and so gives the expected journal without asking the autosave.
    paper.subscribe([&](const PaperDocument::Change &c) { made.insert(made.end(), c.ops.begin(), c.ops.end()); });

    const QStringList all = objectIds(paper.paperNode());
    const QString pageId = paper.paper().pages.front().id;
    paper.transform(all, Affine{1, 0, 0, 1, -1, 2}, QStringLiteral("Move"));
    paper.restyle(someShuffled(all, random), QStringLiteral("#0000AA"), 2.5, 0.5);
    // The quotes and the accented letter have to be escaped or encoded the same way by the text
    // written straight and by the JSON writer.
    paper.group(someShuffled(all, random), QStringLiteral("group \"quoted\" \u00e9"));
    paper.updatePage(pageId, QStringLiteral("Tint"), [](PaperPage &page) { page.tint = QStringLiteral("#EEEEEE"); });
    paper.arrange(someShuffled(all, random).mid(0, 5), ops::ZOrder::bringToFront);
    paper.deleteObjects(someShuffled(all, random).mid(0, 7), QStringLiteral("Delete"));
    // The first undo takes back the delete and is the one source of insert operations here; the
    // second takes back the arrange, which the redo then makes again.
    paper.undo();
    paper.undo();
    paper.redo();
    autosave.flushJournal();

    QVERIFY(made.size() > std::size_t(all.size()));
    // One entry per operation: nothing may be joined, dropped or written twice on the way to the
    // store.
    QCOMPARE(persistence.entries.size(), made.size());
    QSet<int> kinds;
    // The autosave was told that 7 was the last number used, so the first operation is expected
    // under 8.
    qint64 seq = 7;
    for (const ops::Op &op : made) {
        ++seq;
        kinds.insert(int(op.kind));
        const auto entry = persistence.entries.find(seq);
        QVERIFY(entry != persistence.entries.end());
        QCOMPARE(entry->second, QString::fromUtf8(velm::json::compact(ops::toJson(op))));
        const auto read = velm::json::parse(entry->second.toUtf8(), 192);
        QVERIFY(read);
        QVERIFY(ops::fromJson(*read) == op);
    }
    // The list shows that the test reached updates, which are written straight, as well as the
    // kinds that go the general way.
    for (const ops::Op::Kind kind : {ops::Op::Kind::update, ops::Op::Kind::updatePage, ops::Op::Kind::move,
                                     ops::Op::Kind::remove, ops::Op::Kind::insert})
        QVERIFY(kinds.contains(int(kind)));
}

void TestManyObjects::changedRulesGiveTheWholeCheck_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {61u, 62u, 63u})
        QTest::addRow("seed %u", seed) << seed;
}

// A change to a node that keeps the rules is checked by the rules its values reach; the answer and
// its message must be those of the whole check of the merged attributes.
void TestManyObjects::changedRulesGiveTheWholeCheck()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    const Node document = crowdedDocument(seed);
    const Node &paperNode = document.content.front();
    // The paper and its pages are tested next to their objects, since they have attributes and
    // rules of their own.
    std::vector<const Node *> nodes{&paperNode};
    for (const Node &page : paperNode.content) {
        nodes.push_back(&page);
        for (const Node &object : page.content)
            nodes.push_back(&object);
    }
    int kept = 0;
    int broken = 0;
    QSet<QString> types;
    for (const Node *node : nodes) {
        const QJsonObject attrs = node->attrs.value_or(QJsonObject());
        QString error;
        // The short check may only be asked about a node that already keeps the rules, because it
        // looks at what the change touches and takes the rest as right. This makes sure of that
        // before each run of changes.
        QVERIFY(canonical(node->type, attrs, error));
        types.insert(node->type);
        for (int i = 0; i < 8; ++i) {
            const QJsonObject changed = randomChange(random, *node);
            QString plainError;
            QString fastError;
            const bool plain =
                canonical(node->type, ops::mergedAttributes(node->type, node->attrs, changed), plainError).has_value();
            const bool fast = changeKeepsRules(node->type, attrs, changed, fastError);
            // The answer is compared before the message, and a mismatch prints the type and the
            // change that caused it.
            QVERIFY2(fast == plain, qPrintable(node->type + QLatin1Char(' ') +
                                               QString::fromUtf8(velm::json::compact(changed))));
            // A change can break several rules at once, so equal messages also mean that both ways
            // report the same one first.
            QCOMPARE(fastError, plainError);
            ++(plain ? kept : broken);
        }
    }
    // The paper, its pages and four kinds of object must all turn up, or the rules of some type
    // would go untested without notice.
    QCOMPARE(types.size(), 6);
    // Both outcomes need a good number of cases; a check that gave one answer for everything would
    // otherwise look right on a lopsided sample.
    QVERIFY(kept > 200);
    QVERIFY(broken > 200);
}

void TestManyObjects::editsDuringASaveComeBackWhole_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {71u, 72u})
        QTest::addRow("seed %u", seed) << seed;
}

// The autosave keeps an update as its id and values. Edits journalled while a save runs are
// re-applied from what it kept on the merged document the save answers; they must come back as
// they were made, every kind of them, and the note must reopen as it is shown.
void TestManyObjects::editsDuringASaveComeBackWhole()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    const Node document = crowdedDocument(seed);
    PaperDocument paper(document);
    EditingPersistence persistence;
    persistence.inner.document = document;
    PaperAutosave autosave(QStringLiteral("note"), paper, persistence, 1, 0, {});
    std::vector<ops::Op> made;
    paper.subscribe([&](const PaperDocument::Change &c) {
        // Only edits are gathered. The rebased change after the save carries operations too, and
        // taking those in would make the comparison below meet itself. An undo counts as an edit
        // here.
        if (c.kind == PaperDocument::Change::Kind::edit)
            made.insert(made.end(), c.ops.begin(), c.ops.end());
    });
    const QStringList all = objectIds(paper.paperNode());
    const QString pageId = paper.paper().pages.front().id;
    // This edit gives the save something to write, and it is already part of the document handed
    // over, so it must not be among the operations re-applied later.
    paper.transform(all, Affine{1, 0, 0, 1, 2, 2}, QStringLiteral("Move"));

    QByteArray shown;
    persistence.duringSave = [&] {
        // Drops the nudge made before the save, which leaves only the operations journalled while
        // the save runs.
        made.clear();
        paper.transform(all, Affine{1, 0, 0, 1, -1, 3}, QStringLiteral("Move"));
        paper.restyle(someShuffled(all, random), QStringLiteral("#00AA00"), 3.0, std::nullopt);
        paper.updatePage(pageId, QStringLiteral("Tint"), [](PaperPage &page) { page.tint = QStringLiteral("#EEEEEE"); });
        paper.group(someShuffled(all, random), QStringLiteral("group"));
        paper.arrange(someShuffled(all, random).mid(0, 4), ops::ZOrder::sendToBack);
        paper.deleteObjects(someShuffled(all, random).mid(0, 5), QStringLiteral("Delete"));
        // Taking back the delete brings the objects back through insert operations, a kind that no
        // other edit in this callback makes.
        paper.undo();
        shown = text(paper.paperNode());
    };
    std::optional<PaperDocument::Change> rebased;
    paper.subscribe([&](const PaperDocument::Change &c) {
        if (c.kind == PaperDocument::Change::Kind::rebased)
            rebased = c;
    });
    // The save, the edits made inside it and their return on the merged document all happen within
    // this call, so everything can be checked once it is back.
    QVERIFY(autosave.flush());

    QVERIFY(rebased);
    QVERIFY(made.size() > std::size_t(all.size()));
    // What came back has to match in order and values, although the autosave held the updates in a
    // shorter form than the operations themselves.
    QCOMPARE(po::describe(rebased->ops), po::describe(made));
    QSet<int> kinds;
    for (const ops::Op &op : made)
        kinds.insert(int(op.kind));
    for (const ops::Op::Kind kind : {ops::Op::Kind::update, ops::Op::Kind::updatePage, ops::Op::Kind::move,
                                     ops::Op::Kind::remove, ops::Op::Kind::insert})
        QVERIFY(kinds.contains(int(kind)));
    QCOMPARE(text(paper.paperNode()), shown);
    // The stored note holds the late edits as well, so the flush may not end with the first save's
    // document alone.
    QCOMPARE(text(persistence.inner.document.content.front()), shown);
    PaperDocument reopened(persistence.inner.document);
    QCOMPARE(text(reopened.paperNode()), shown);
}

void TestManyObjects::updatesInPlaceMatchTheCopyingApply_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<Misfit>("misfit");
    QTest::addColumn<bool>("lenient");
    QTest::addRow("strict, all fit") << 81u << Misfit::none << false;
    QTest::addRow("lenient, all fit") << 82u << Misfit::none << true;
    QTest::addRow("strict, unknown object") << 83u << Misfit::unknownObject << false;
    // The strict and lenient rows of one misfit share a seed. They meet the same list of updates,
    // and only the way of applying it differs.
    QTest::addRow("lenient, unknown object") << 83u << Misfit::unknownObject << true;
    QTest::addRow("strict, an id changed") << 84u << Misfit::idChanged << false;
    QTest::addRow("lenient, an id changed") << 84u << Misfit::idChanged << true;
    QTest::addRow("strict, content on a stroke") << 85u << Misfit::contentOnAStroke << false;
    QTest::addRow("strict, content not a list") << 86u << Misfit::contentNotAList << false;
    QTest::addRow("lenient, content not a list") << 86u << Misfit::contentNotAList << true;
}

// Updates made on the node itself against the same list applied to a copy: the same node, the
// same inverse and, strictly, the same refusal with the node left as it was.
void TestManyObjects::updatesInPlaceMatchTheCopyingApply()
{
    QFETCH(quint32, seed);
    QFETCH(Misfit, misfit);
    QFETCH(bool, lenient);
    QRandomGenerator random(seed);
    const Node original = crowdedDocument(seed).content.front();
    const std::vector<ops::Op> updates = randomUpdates(random, original, misfit);
    QVERIFY(updates.size() > 100);

    QString plainError;
    std::optional<ops::Applied> plain;
    // On a refusal the result stays empty and the message is kept, to be compared with the message
    // of the other ways.
    try {
        plain = ops::apply(updates, original, lenient);
    } catch (const ops::OpError &e) {
        plainError = QString::fromUtf8(e.what());
    }
    Node node = original;
    QString error;
    std::vector<ops::Op> inverse;
    try {
        inverse = ops::applyUpdatesInPlace(updates, node, lenient);
    } catch (const ops::OpError &e) {
        error = QString::fromUtf8(e.what());
    }
    QCOMPARE(error, plainError);
    // The same with the objects found at places made beforehand.
    Node placed = original;
    // Places made beforehand stay right through the whole list, because an update changes an
    // object where it stands and moves none.
    const ops::ObjectPlaces places = ops::ObjectPlaces::of(placed);
    QString placedError;
    std::vector<ops::Op> placedInverse;
    try {
        placedInverse = ops::applyUpdatesInPlace(updates, placed, lenient, &places);
    } catch (const ops::OpError &e) {
        placedError = QString::fromUtf8(e.what());
    }
    QCOMPARE(placedError, plainError);
    QCOMPARE(text(placed), text(node));
    QCOMPARE(po::describe(placedInverse), po::describe(inverse));
    // An error is expected exactly when a misfit is applied strictly; a lenient run has to get
    // through whatever the list holds.
    QCOMPARE(error.isEmpty(), lenient || misfit == Misfit::none);
    if (!error.isEmpty()) {
        // Good updates that came before the misfit must leave no trace. Since they are made on the
        // node itself, a refusal has to be settled before the first of them or take them back.
        QCOMPARE(text(node), text(original));
        return;
    }
    QVERIFY(plain);
    QCOMPARE(text(node), text(plain->paper));
    // Shows that the updates did something, so that the equal results above are not two untouched
    // papers.
    QVERIFY(text(node) != text(original));
    QCOMPARE(po::describe(inverse), po::describe(plain->inverse));
    // Undone in place as well, the node comes back.
    ops::applyUpdatesInPlace(inverse, node, true);
    // The copying way is the measure here and not the original, because merging drops values equal
    // to a default: an attribute the original spelled out may be absent after the undo.
    QCOMPARE(text(node), text(ops::apply(plain->inverse, plain->paper, true).paper));
}

void TestManyObjects::nudgeJournalsAndSavesAsObjectByObject_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {91u, 92u})
        QTest::addRow("seed %u", seed) << seed;
}

// One nudge of everything, its undo and redo, and a second nudge of some, against the same made
// object by object: the change, the undo command and the autosave share the operations of a
// nudge, so the journal, the saved note and the note reopened must be the same either way.
void TestManyObjects::nudgeJournalsAndSavesAsObjectByObject()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    const Node document = crowdedDocument(seed);
    PaperDocument atOnce(document);
    PaperDocument oneByOne(document);
    // Each document has a store of its own, both starting from the same note, so the two journals
    // and the two saved notes can be compared as wholes.
    velm::testing::paperstores::FakePersistence atOnceStore;
    velm::testing::paperstores::FakePersistence oneByOneStore;
    atOnceStore.document = document;
    oneByOneStore.document = document;
    PaperAutosave atOnceSave(QStringLiteral("note"), atOnce, atOnceStore, 1, 3, {});
    PaperAutosave oneByOneSave(QStringLiteral("note"), oneByOne, oneByOneStore, 1, 3, {});

    // Object by object, each is an undo step of its own, and the stack keeps 500.
    const QStringList all = objectIds(atOnce.paperNode()).mid(0, 450);
    QVERIFY(all.size() > 100);
    // The unknown id is in this list too. In the object by object run it becomes a call that finds
    // nothing, which must add neither an operation nor a journal entry.
    const QStringList some = someShuffled(all, random);
    const Affine right{1, 0, 0, 1, 1, 0};
    const Affine down{1, 0, 0, 1, 0, -2.5};
    const QByteArray before = text(atOnce.paperNode());
    PaperDamage atOnceDamage;
    atOnce.subscribe([&](const PaperDocument::Change &c) { atOnceDamage.merge(c.damage); });

    atOnce.transform(all, right, QStringLiteral("Move"));
    const QByteArray moved = text(atOnce.paperNode());
    atOnce.undo();
    QCOMPARE(text(atOnce.paperNode()), before);
    atOnce.redo();
    QCOMPARE(text(atOnce.paperNode()), moved);
    atOnce.transform(some, down, QStringLiteral("Move"));

    for (const QString &id : all)
        oneByOne.transform({id}, right, QStringLiteral("Move"));
    // All undos run before the first redo, as in the single nudge. For objects a and b the journal
    // then reads a, b, undo of b, undo of a, a, b, and the single nudge must write the same order.
    for (qsizetype i = 0; i < all.size(); ++i)
        oneByOne.undo();
    for (qsizetype i = 0; i < all.size(); ++i)
        oneByOne.redo();
    for (const QString &id : some)
        oneByOne.transform({id}, down, QStringLiteral("Move"));

    const QByteArray shown = text(atOnce.paperNode());
    QCOMPARE(shown, text(oneByOne.paperNode()));
    QVERIFY(shown != moved);
    // The records kept up through nudge, undo, redo and second nudge must be those a fresh reading
    // of the node gives.
    QVERIFY(atOnce.paper() == *readPaper(atOnce.paperNode()));
    QVERIFY(!atOnceDamage.rects.isEmpty());

    // The journal as written, before the save cuts it; what waited is what was written.
    const std::vector<JournalEntry> waiting = atOnceSave.pending();
    atOnceSave.flushJournal();
    QVERIFY(atOnceSave.pending().empty());
    QCOMPARE(waiting.size(), atOnceStore.entries.size());
    // Looking up by number fails if an entry is missing, so equal sizes and this loop together
    // show that the store got exactly what was waiting.
    for (const JournalEntry &entry : waiting)
        QCOMPARE(atOnceStore.entries.at(entry.seq), entry.opJson);
    oneByOneSave.flushJournal();
    // The journal is copied because the saves below cut the entries they cover from the store, and
    // the replay at the end still needs them.
    const std::map<qint64, QString> journal = atOnceStore.entries;
    // Nudge, undo and redo give one operation per object each, which makes three times the number
    // of objects; the second nudge has to add to that.
    QVERIFY(journal.size() > std::size_t(3 * all.size()));
    QVERIFY(journal == oneByOneStore.entries);
    // Numbering goes on from the 3 the autosave was started with.
    QCOMPARE(journal.begin()->first, qint64(4));
    QVERIFY(atOnceSave.flush());
    QVERIFY(oneByOneSave.flush());
    QCOMPARE(text(atOnceStore.document), text(oneByOneStore.document));
    QCOMPARE(text(atOnceStore.document.content.front()), shown);
    QVERIFY(atOnceStore.saves == oneByOneStore.saves);
    PaperDocument reopened(atOnceStore.document);
    QCOMPARE(text(reopened.paperNode()), shown);
    QVERIFY(reopened.paper() == atOnce.paper());

    // The journal replayed on the note as it was gives what is shown.
    std::vector<ops::Op> journalled;
    // The map is ordered by number, so walking it gives the operations in the order they were
    // made, which the replay relies on.
    for (const auto &[seq, entry] : journal) {
        const auto read = ops::fromJson(*velm::json::parse(entry.toUtf8(), 192));
        QVERIFY(read);
        journalled.push_back(*read);
    }
    PaperDocument replayed(document);
    replayed.replay(journalled);
    QCOMPARE(text(replayed.paperNode()), shown);
}

void TestManyObjects::inlineInkSizeIsTheListedTexts()
{
    for (quint32 seed : {101u, 102u, 103u}) {
        const PaperDocument paper(crowdedDocument(seed));
        qint64 total = 0;
        // Page by page, so that a size too large on one page cannot be evened out by one too small
        // on another.
        for (const PaperPage &page : paper.paper().pages) {
            qint64 listed = 0;
            for (const auto &[id, pts] : inlineInk(page))
                listed += pts.size();
            QCOMPARE(inlineInkSize(page), listed);
            total += listed;
        }
        // Pages without inline ink would compare as 0 and 0, so the total shows that there were
        // texts to measure.
        QVERIFY(total > 1000);
    }
}

// Every kind of object, with and without attributes, against changes of every key (content too,
// absent keys, nulls): the same values, and after itself left as it was.
void TestManyObjects::priorValuesMatchTheKeyByKeyForm()
{
    QRandomGenerator random(131);
    const Node paper = crowdedDocument(131).content.front();
    int compared = 0;
    for (const Node &page : paper.content) {
        // The objects are copied so that one more can be added: a stroke with no attributes at
        // all, for which each changed key other than content has a null as its prior value.
        std::vector<Node> objects = page.content;
        objects.push_back(Node{QStringLiteral("inkStroke"), std::nullopt, {}, {}, std::nullopt});
        for (const Node &object : objects) {
            for (int i = 0; i < 3; ++i) {
                // The first round uses changes made for this very object, which often name keys it
                // has. The other two use random keys, among them content and keys the object
                // lacks.
                QJsonObject after = i == 0 ? randomChange(random, object) : randomAttributes(random);
                // The text is taken before the call, to show afterwards that filling in the prior
                // values did not write into the change it was given.
                const QByteArray afterBefore = velm::json::compact(after);
                const QJsonObject fast = ops::priorValues(object, after);
                QCOMPARE(velm::json::compact(fast), velm::json::compact(plainPriorValues(object, after)));
                QCOMPARE(velm::json::compact(after), afterBefore);
                QCOMPARE(fast.keys(), after.keys());
                ++compared;
            }
        }
    }
    QVERIFY(compared > 300);
}

void TestManyObjects::placesAreWhereAWalkFindsEachId_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<Twist>("twist");
    QTest::addRow("plain") << 111u << Twist::none;
    QTest::addRow("an unreadable object") << 112u << Twist::unreadableObject;
    QTest::addRow("an id twice on a page") << 113u << Twist::idTwiceOnAPage;
    QTest::addRow("a page twice") << 114u << Twist::pageIdTwice;
}

void TestManyObjects::placesAreWhereAWalkFindsEachId()
{
    QFETCH(quint32, seed);
    QFETCH(Twist, twist);
    Node paper = crowdedDocument(seed).content.front();
    std::vector<Node> &first = paper.content.front().content;
    switch (twist) {
    case Twist::unreadableObject:
        // An unreadable stroke still has an id and a place, because places are taken from the
        // nodes and not from the records.
        first.insert(first.begin() + qsizetype(first.size() / 3), unreadableStroke(QStringLiteral("unreadable-1")));
        break;
    case Twist::idTwiceOnAPage:
        first.push_back(first[first.size() / 2]);
        break;
    case Twist::pageIdTwice:
        paper.content.push_back(paper.content.front());
        break;
    case Twist::none:
    case Twist::updateLeavesUnreadable:
        break;
    }
    const ops::ObjectPlaces places = ops::ObjectPlaces::of(paper);
    QVERIFY(places.at.size() > 100);
    // The flag has to be set when an id repeats on one page as well as when it repeats across two,
    // and must stay clear for a merely unreadable object.
    QCOMPARE(places.repeated, twist == Twist::idTwiceOnAPage || twist == Twist::pageIdTwice);
    QVERIFY(placesAsWalked(places, paper));
}

// Places made before objects moved never lead to another object, or past a page's end: each id is
// found where a walk of the node as it is now finds it, and a removed one nowhere.
void TestManyObjects::placesKeptPastAChangeAreNotTrusted()
{
    Node paper = crowdedDocument(115).content.front();
    // The last page is taken away below and the first has to remain, so two pages are the least
    // this test can work with.
    QVERIFY(paper.content.size() > 1);
    const ops::ObjectPlaces places = ops::ObjectPlaces::of(paper);
    std::vector<Node> &first = paper.content.front().content;
    const QString removed = nodeId(first.front());
    // Everything behind the erased object moves up by one: an object the places put at index 5 now
    // stands at 4, and index 5 holds its neighbour.
    first.erase(first.begin());
    // The ids are gathered before the page goes, since there is nothing left to read them from
    // afterwards.
    const QStringList lastPage = [&] {
        QStringList ids;
        for (const Node &object : paper.content.back().content)
            ids.append(nodeId(object));
        return ids;
    }();
    // The places still name this page by its index, which now lies past the end of the list and
    // must not be used to reach into it.
    paper.content.pop_back();
    const WalkedPlaces walked = walkedPlaces(paper);
    QVERIFY(walked.at.size() > 100);
    // An old place can only be a hint: the id found there has to be compared with the one asked
    // for, and on a mismatch the object has to be looked for in the node as it is now.
    for (auto it = walked.at.constBegin(); it != walked.at.constEnd(); ++it) {
        const std::optional<ops::ObjectPlaces::Place> found = places.find(paper, it.key());
        QVERIFY2(found && found->page == it->first && found->object == it->second, qPrintable(it.key()));
        QCOMPARE(places.node(paper, it.key()), &paper.content[it->first].content[it->second]);
    }
    QVERIFY(!places.find(paper, removed));
    for (const QString &id : lastPage) {
        // An id that also stood on another page is still there and may be found, so only ids gone
        // from the paper are expected to give nothing.
        if (!walked.at.contains(id))
            QVERIFY2(!places.node(paper, id), qPrintable(id));
    }
}

void TestManyObjects::documentPlacesFollowEveryEdit_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {121u, 122u, 123u})
        QTest::addRow("seed %u", seed) << seed;
}

// The document keeps its places across edits made only of updates and makes them again after any
// other: after every kind of edit, undo, redo, replay and reload, asked just before and after,
// they are where a walk of the paper node finds each object.
void TestManyObjects::documentPlacesFollowEveryEdit()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    const Node document = crowdedDocument(seed);
    PaperDocument paper(document);
    pe::Ids fresh(200000);
    int checked = 0;
    // Asking for the places also makes the document hold them, so the next step starts with places
    // that it must either carry over rightly or drop. A failed check returns before the count goes
    // up.
    const auto check = [&](const char *what) {
        QVERIFY2(placesAsWalked(paper.objectPlaces(), paper.paperNode()), what);
        ++checked;
    };
    check("opened");
    for (int step = 0; step < 40; ++step) {
        // The ids are read again in each step, because the steps before may have deleted, added or
        // brought back objects.
        const QStringList ids = objectIds(paper.paperNode());
        const QString pageId = paper.paper().pages.front().id;
        const QString some = ids.at(random.bounded(int(ids.size())));
        switch (random.bounded(8)) {
        case 0:
            paper.deleteObjects(someShuffled(ids, random).mid(0, 3), QStringLiteral("Delete"));
            break;
        case 1:
            paper.arrange({some}, random.bounded(2) ? ops::ZOrder::bringToFront : ops::ZOrder::sendToBack);
            break;
        case 2: {
            // The page node belongs to the document, so the insert is built from it before the
            // commit changes that node; afterwards the pointer is not used.
            const Node *page = paper.pageNode(pageId);
            Node copy = page->content.at(random.bounded(int(page->content.size())));
            QJsonObject attrs = copy.attrs.value_or(QJsonObject());
            attrs.insert(QStringLiteral("id"), fresh.next());
            copy.attrs = attrs;
            paper.commit(QStringLiteral("Paste"), {ops::insert(*page, {copy}, qint32(random.bounded(5)))});
            break;
        }
        case 3:
            paper.transform(ids, Affine{1, 0, 0, 1, 1, 0}, QStringLiteral("Move"));
            break;
        case 4:
            paper.undo();
            break;
        case 5:
            paper.redo();
            break;
        // A replay changes the order of objects from outside the usual edits, and the places have
        // to be made again after it just the same.
        case 6:
            paper.replay({ops::move(pageId, some, 0)});
            break;
        default:
            // A reload with the document's own content replaces all nodes by equal ones. It is
            // kept to one in four of this branch, so that moves of some objects remain the common
            // case.
            if (random.bounded(4) == 0)
                paper.reload(paper.toNode());
            else
                paper.transform(someShuffled(ids, random), Affine{1, 0, 0, 1, 0, 2}, QStringLiteral("Move"));
            break;
        }
        check("after a step");
    }
    // One check on opening and one after each of the 40 steps. Since a failed check does not
    // count, a lower number also tells that one of them stopped early.
    QCOMPARE(checked, 41);
}

VELM_TEST_GUILESS_MAIN(TestManyObjects)

#include "tst_manyobjects.moc"

} // namespace tst_manyobjects
