#pragma once

// The steps of the three-way merge that merge.h offers: documents block by block, text word by
// word (marks character by character), Paper Notes page by page and object by object. Only the merge and its tests use
// these. Every function is pure, never throws, and answers "can't merge" with an empty optional;
// where both sides changed one thing differently, local's version stands and the context counts
// one overlap.

#include "sync/engine/merge.h"
#include "sync/engine/strokecut.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace velm::merge {

using NodeList = std::vector<QJsonValue>;

// Lives for one document merge; every step adds the overlaps it finds.
struct Context {
    int overlaps = 0;
};

// One entry of an alignment: the counterpart's position in the other list, and whether the two
// nodes are equal (rather than only sharing an identity key).
struct Match {
    int index = -1;
    bool exact = false;

    friend bool operator==(const Match &, const Match &) = default;
};
using Alignment = std::vector<std::optional<Match>>;

// --- shared helpers

// Deep equality: types must agree, numbers compare as doubles (NaN never equal), undefined and
// null are different values.
bool jsonEqual(const QJsonValue &a, const QJsonValue &b);
// The key's value when value is an object; undefined otherwise.
QJsonValue member(const QJsonValue &value, const QString &key);
std::optional<QString> attrId(const QJsonValue &node);
bool equalsString(const QJsonValue &value, const QString &text);
NodeList arrayItems(const QJsonValue &value);
QJsonArray toArray(const NodeList &list);
QStringList stringItems(const QJsonValue &value);
// Every key of the three objects once, in UTF-16 order.
QStringList unionKeys(const QJsonObject &a, const QJsonObject &b, const QJsonObject &c);

// --- notes and documents

// The longest common subsequence of 0..n-1 and 0..m-1 under equal: for each i the matched j or
// -1. Nothing when the changed middle would need more than 4,000,000 table cells.
std::optional<std::vector<int>> matchSequences(int n, int m, const std::function<bool(int, int)> &equal);
// The same over precomputed class numbers (equal elements share a number): what the list
// matchers use, so that a large table costs integer compares.
std::optional<std::vector<int>> matchClasses(const std::vector<int> &a, const std::vector<int> &b);
// The same, cut first at the elements that occur once in each list and keep their order (the
// longest increasing run of their positions), each stretch between matched on its own: an
// element that can't be mistaken for another stays matched where equal ones around it could
// pair either way.
std::optional<std::vector<int>> matchAroundUnique(const std::vector<int> &a, const std::vector<int> &b);
// Numbers for the values of both lists such that two values share a number exactly when they
// are jsonEqual.
std::pair<std::vector<int>, std::vector<int>> valueClasses(const NodeList &a, const NodeList &b);

QString identityKey(const QJsonValue &node);
std::optional<Alignment> align(const NodeList &base, const NodeList &other);
std::optional<QJsonValue> mergeNode(const QJsonValue &base, const QJsonValue &local, const QJsonValue &remote,
                                    Context &context);
std::optional<NodeList> mergeChildren(const NodeList &base, const NodeList &local, const NodeList &remote,
                                      Context &context);
// The merged value (undefined: leave the key out) and its overlaps.
std::pair<QJsonValue, int> mergeValue(const QJsonValue &base, const QJsonValue &local, const QJsonValue &remote,
                                      bool deep);
QJsonArray mergeTagIds(const QJsonValue &base, const QJsonValue &local, const QJsonValue &remote);
bool identitiesPreserved(const QJsonValue &merged, const QJsonValue &local, const QJsonValue &remote);

// --- text inside a block

// One character of a text node, or one other inline node (without its marks).
struct InlineUnit {
    bool isChar = false;
    int codePoint = 0;
    QJsonValue atom;
    QJsonValue marks = QJsonValue(QJsonValue::Undefined);
};

std::vector<InlineUnit> inlineUnits(const NodeList &nodes);
// Whether an inline node is the break the block merge puts between the paragraphs of a split or
// a joined one while it merges their texts as one.
bool isPieceBreak(const QJsonValue &node);
std::optional<NodeList> mergeInline(const NodeList &base, const NodeList &local, const NodeList &remote,
                                    Context &context);

// --- cut and converted ink strokes

using PiecesMap = std::map<QString, NodeList>;

struct StrokeEdit {
    std::map<QString, QJsonValue> updated;
    bool overlap = false;
};

struct MergedPieces {
    std::vector<NodeList> perLocalPiece;
    bool overlap = false;
};

// "color", "width", "opacity", "group": what a shape takes over from an edit of its stroke.
const QStringList &strokeStyleKeys();

std::optional<std::map<QString, QJsonValue>> indexById(const NodeList &list);
QJsonValue withoutPointData(const QJsonValue &node);
std::optional<std::pair<NodeList, NodeList>> reconcileInk(const NodeList &base, const NodeList &local,
                                                          const NodeList &remote, const QSet<QString> &localIds,
                                                          const QSet<QString> &remoteIds, Context &context);
PiecesMap piecesByStroke(const NodeList &baseStrokes, const NodeList &side, const QSet<QString> &baseIds);
std::optional<MergedPieces> mergePieces(const QJsonValue &stroke, const NodeList &localPieces,
                                        const NodeList &remotePieces);
StrokeEdit carryStrokeEdit(const NodeList &pieces, const QJsonValue &stroke, const QJsonValue &edited,
                           bool piecesAreLocal, const std::optional<QStringList> &keys);
std::optional<QJsonValue> recognizedShape(const NodeList &side, const QSet<QString> &baseIds,
                                          const QJsonValue &stroke, const QJsonValue &otherStroke);
using Transform = std::array<double, 6>;
Transform transformOf(const QJsonValue &m);
QJsonValue mapPoint(const Transform &t, const QJsonValue &point);
NodeList replaceById(const NodeList &list, const QString &id, const NodeList &replacement);
NodeList substituteById(const NodeList &list, const std::map<QString, QJsonValue> &nodes);
NodeList withoutIds(const NodeList &list, const QSet<QString> &ids);

// --- paper pages and objects

using KeyGroup = QStringList;

// "x", "y", "w", "h", "m": a picture's or text box's placement, merged as one unit.
const QStringList &placementKeys();

// A stroke's reference into an ink chunk.
struct InkRef {
    QString resourceId;
    double entry = 0;
};

QJsonValue keyGroupValue(const QJsonObject &attrs, const KeyGroup &group);
std::optional<QJsonObject> mergePaperAttrs(const QJsonValue &base, const QJsonValue &local, const QJsonValue &remote,
                                           const std::vector<KeyGroup> &groups, Context &context);
std::optional<QJsonValue> settlePointData(const QJsonValue &local, const QJsonValue &remote);
std::optional<QJsonValue> mergePaperObject(const QJsonValue &base, const QJsonValue &local, const QJsonValue &remote,
                                           Context &context);
std::optional<QJsonValue> mergePage(const QJsonValue &base, const QJsonValue &local, const QJsonValue &remote,
                                    const QSet<QString> &localIds, const QSet<QString> &remoteIds, Context &context);

// --- id-keyed lists and paper nodes

using ElementMerge =
    std::function<std::optional<QJsonValue>(const QJsonValue &, const QJsonValue &, const QJsonValue &, Context &)>;

std::optional<NodeList> mergeById(const NodeList &base, const NodeList &local, const NodeList &remote,
                                  Context &context, const ElementMerge &merge);
std::optional<QJsonValue> mergePaper(const QJsonObject &base, const QJsonObject &local, const QJsonObject &remote,
                                     Context &context);
QSet<QString> paperIds(const QJsonObject &paper);
bool changedFrom(const QJsonValue &base, const QJsonValue &side);
QStringList idsInOrder(const QSet<QString> &ids, const NodeList &list);

} // namespace velm::merge
