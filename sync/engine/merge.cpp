// Notes and documents: field by field, then block by block. Blocks are aligned first by whole
// equality, then, inside the stretches between equal blocks, by identity (a heading's anchor, a
// picture's resource) or, for a block without one, by the words it still shares with the base
// block, so an unchanged block keeps its place and an edited one finds its counterpart, while a
// block rewritten beyond recognition is a deletion and an insertion rather than two unrelated
// texts merged into one, unless both sides' versions still hold words of it: kept apart, such a
// word would stand twice.

#include "sync/engine/mergeparts.h"

#include "document/json.h"
#include "document/parse.h"

#include <QCborValue>
#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <iterator>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace velm::merge {

namespace {

// The most cells the matcher's table may have: 16 MB of ints. A larger changed middle can't be
// merged and takes the conflict path instead of exhausting memory.
constexpr qint64 maxTableCells = 4000000;

// The matcher over any equality of positions; both public forms share it.
template<typename Equal>
std::optional<std::vector<int>> longestCommon(int n, int m, const Equal &equal)
{
    n = std::max(n, 0);
    m = std::max(m, 0);
    std::vector<int> out(size_t(n), -1);
    int p = 0;
    while (p < n && p < m && equal(p, p)) {
        out[size_t(p)] = p;
        ++p;
    }
    int s = 0;
    while (s < n - p && s < m - p && equal(n - 1 - s, m - 1 - s)) {
        out[size_t(n - 1 - s)] = m - 1 - s;
        ++s;
    }
    const int a = n - p - s;
    const int b = m - p - s;
    if (a == 0 || b == 0)
        return out;
    if ((qint64(a) + 1) * (qint64(b) + 1) > maxTableCells)
        return std::nullopt;
    const size_t width = size_t(b) + 1;
    std::vector<int> table((size_t(a) + 1) * width, 0);
    for (int x = a - 1; x >= 0; --x) {
        int *row = table.data() + size_t(x) * width;
        const int *below = row + width;
        for (int y = b - 1; y >= 0; --y)
            row[y] = equal(p + x, p + y) ? below[y + 1] + 1 : std::max(below[y], row[y + 1]);
    }
    int x = 0;
    int y = 0;
    while (x < a && y < b) {
        if (equal(p + x, p + y)) {
            out[size_t(p + x)] = p + y;
            ++x;
            ++y;
        } else if (table[size_t(x + 1) * width + size_t(y)] >= table[size_t(x) * width + size_t(y) + 1]) {
            ++x;
        } else {
            ++y;
        }
    }
    return out;
}

quint64 mix(quint64 seed, quint64 value)
{
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// A hash that agrees with jsonEqual: equal values hash alike.
quint64 valueHash(const QJsonValue &value, quint64 seed)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return mix(seed, 1);
    case QJsonValue::Bool:
        return mix(seed, value.toBool() ? 3 : 2);
    case QJsonValue::Double: {
        double d = value.toDouble();
        if (d == 0)
            d = 0; // -0 equals 0
        quint64 bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        return mix(mix(seed, 4), bits);
    }
    case QJsonValue::String:
        return mix(mix(seed, 5), qHash(value.toString()));
    case QJsonValue::Array: {
        quint64 h = mix(seed, 6);
        const QJsonArray array = value.toArray();
        for (const QJsonValue &element : array)
            h = valueHash(element, h);
        return mix(h, quint64(array.size()));
    }
    case QJsonValue::Object: {
        quint64 h = mix(seed, 7);
        const QJsonObject object = value.toObject();
        // Keys are left out: they are sorted, so equal objects meet their values in one order,
        // and a key costs a copy to read while the values tell blocks apart well enough.
        for (auto it = object.begin(); it != object.end(); ++it)
            h = valueHash(it.value(), h);
        return mix(h, quint64(object.size()));
    }
    case QJsonValue::Undefined:
        break;
    }
    return mix(seed, 8);
}

// Numbers for values, equal numbers exactly for jsonEqual values.
class ValueInterner {
public:
    int number(const QJsonValue &value)
    {
        std::vector<std::pair<int, QJsonValue>> &bucket = m_buckets[valueHash(value, 0)];
        for (const auto &[number, kept] : bucket)
            if (jsonEqual(kept, value))
                return number;
        bucket.emplace_back(m_next, value);
        return m_next++;
    }

private:
    std::unordered_map<quint64, std::vector<std::pair<int, QJsonValue>>> m_buckets;
    int m_next = 0;
};

// Blocks that their place in the list or table names: an item, a row, a cell.
bool positional(const QString &type)
{
    return type == QLatin1String("listItem") || type == QLatin1String("taskItem") ||
           type == QLatin1String("tableRow") || type == QLatin1String("tableCell") ||
           type == QLatin1String("tableHeader");
}

const QSet<QString> &containerTypes()
{
    static const QSet<QString> types{QStringLiteral("doc"),      QStringLiteral("bulletList"),
                                     QStringLiteral("orderedList"), QStringLiteral("taskList"),
                                     QStringLiteral("listItem"), QStringLiteral("taskItem"),
                                     QStringLiteral("blockquote"), QStringLiteral("callout"),
                                     QStringLiteral("toggle"),   QStringLiteral("table"),
                                     QStringLiteral("tableRow"), QStringLiteral("tableCell"),
                                     QStringLiteral("tableHeader")};
    return types;
}

bool isTextBlock(const QString &type)
{
    return type == QLatin1String("paragraph") || type == QLatin1String("heading") ||
           type == QLatin1String("codeBlock");
}

bool isAttributeOnly(const QString &type)
{
    return type == QLatin1String("image") || type == QLatin1String("attachment") || type == QLatin1String("task") ||
           type == QLatin1String("calendarEvent");
}

QString identityAttribute(const QString &type)
{
    if (type == QLatin1String("heading"))
        return QStringLiteral("anchorId");
    if (type == QLatin1String("task"))
        return QStringLiteral("blockId");
    if (type == QLatin1String("calendarEvent"))
        return QStringLiteral("linkId");
    if (type == QLatin1String("image") || type == QLatin1String("attachment"))
        return QStringLiteral("resourceId");
    if (type == QLatin1String("paper") || type == QLatin1String("paperPage") || type == QLatin1String("inkStroke") ||
        type == QLatin1String("paperShape") || type == QLatin1String("paperText") ||
        type == QLatin1String("paperImage"))
        return QStringLiteral("id");
    return QString();
}

void countIdentities(const QJsonValue &node, QHash<QString, int> &counts)
{
    if (!node.isObject())
        return;
    const QJsonObject object = node.toObject();
    const QJsonValue type = object.value(QLatin1StringView("type"));
    // Most nodes (text, paragraphs) have no identity: their key isn't built at all, and a text
    // node holds nothing more.
    if (type.isString()) {
        const QString name = type.toString();
        if (name == QLatin1StringView("text"))
            return;
        if (!identityAttribute(name).isEmpty())
            ++counts[identityKey(node)];
    }
    const QJsonValue content = object.value(QStringLiteral("content"));
    if (content.isArray()) {
        const QJsonArray children = content.toArray();
        for (const QJsonValue &child : children)
            countIdentities(child, counts);
    }
}

// The three-way rule on whole values: local when remote made no change of its own, remote when
// only remote changed; nothing when both changed differently.
std::optional<QJsonValue> oneSided(const QJsonValue &base, const QJsonValue &local, const QJsonValue &remote)
{
    if (jsonEqual(local, remote) || jsonEqual(base, remote))
        return local;
    if (jsonEqual(base, local))
        return remote;
    return std::nullopt;
}

// A block's words in their order, hashed; with marks, each word's hash also takes in the marks it
// carries. A piece break between them is no word.
void collectWords(const QJsonValue &node, std::vector<size_t> &out, bool withMarks = false)
{
    if (!node.isObject())
        return;
    const QJsonObject object = node.toObject();
    const QJsonValue text = object.value(QStringLiteral("text"));
    if (text.isString() && equalsString(object.value(QStringLiteral("type")), QStringLiteral("text"))) {
        size_t marked = 0;
        if (withMarks) {
            const QJsonValue marks = object.value(QStringLiteral("marks"));
            marked = marks.isUndefined() ? 0 : qHash(json::compact(marks));
        }
        const QString chars = text.toString();
        qsizetype start = -1;
        for (qsizetype i = 0; i <= chars.size(); ++i) {
            const bool space = i == chars.size() || chars.at(i).isSpace();
            if (!space && start < 0)
                start = i;
            if (space && start >= 0) {
                const size_t word = qHash(QStringView(chars).mid(start, i - start));
                out.push_back(withMarks ? size_t(mix(word, marked)) : word);
                start = -1;
            }
        }
        return;
    }
    const QJsonValue content = object.value(QStringLiteral("content"));
    if (content.isArray()) {
        const QJsonArray children = content.toArray();
        for (const QJsonValue &child : children)
            collectWords(child, out, withMarks);
    }
}

// The words of a block's text, hashed and sorted, so that two blocks' shared words are counted
// in one walk.
std::vector<size_t> wordPrint(const QJsonValue &node)
{
    std::vector<size_t> out;
    collectWords(node, out);
    std::sort(out.begin(), out.end());
    return out;
}

// How recognisably a block without an identity is still the base block, from 0 (not at all) to
// 1000 (the same words): a block is recognisable when it shares at least half the words of the
// longer of the two, or when one holds every word of the other (words only typed on, or only
// taken out; a list whose items came and went). Below that the two texts are unrelated, and
// merging them word by word would splice one device's words into another's sentence.
size_t sharedWords(const std::vector<size_t> &a, const std::vector<size_t> &b)
{
    size_t shared = 0;
    for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        if (a[i] == b[j]) {
            ++shared;
            ++i;
            ++j;
        } else if (a[i] < b[j]) {
            ++i;
        } else {
            ++j;
        }
    }
    return shared;
}

int resemblance(const std::vector<size_t> &a, const std::vector<size_t> &b)
{
    const size_t longer = std::max(a.size(), b.size());
    const size_t shorter = std::min(a.size(), b.size());
    if (longer == 0)
        return 1000;
    if (shorter == 0)
        return 0;
    const size_t shared = sharedWords(a, b);
    if (2 * shared < longer && shared < shorter)
        return 0;
    return 1 + int(999 * shared / longer);
}

// What a block is recognised by: its words, and for a list, a table or a row, those of each of
// its children that hold words.
struct Print {
    std::vector<size_t> words;
    std::vector<std::vector<size_t>> children;
};

Print printOf(const QJsonValue &node)
{
    Print out{wordPrint(node), {}};
    const QJsonObject object = node.toObject();
    const QJsonValue content = object.value(QStringLiteral("content"));
    if (content.isArray() && !isTextBlock(object.value(QStringLiteral("type")).toString())) {
        const QJsonArray children = content.toArray();
        for (const QJsonValue &child : children) {
            std::vector<size_t> words = wordPrint(child);
            if (!words.empty())
                out.children.push_back(std::move(words));
        }
    }
    return out;
}

// How many of two containers' children pair one to one by resemblance.
size_t sharedChildren(const Print &a, const Print &b)
{
    size_t shared = 0;
    std::vector<bool> used(b.children.size(), false);
    for (const std::vector<size_t> &child : a.children) {
        for (size_t k = 0; k < b.children.size(); ++k) {
            if (!used[k] && resemblance(child, b.children[k]) > 0) {
                used[k] = true;
                ++shared;
                break;
            }
        }
    }
    return shared;
}

// Two containers' children paired one to one, each with the one it resembles most, their
// resemblances summed: a row kept as it was weighs more than a row that shares a word or two, so
// a table that kept one of a base table's rows is that table, not another whose row it only
// resembles.
qint64 childResemblance(const Print &a, const Print &b)
{
    qint64 sum = 0;
    std::vector<bool> used(b.children.size(), false);
    for (const std::vector<size_t> &child : a.children) {
        int best = 0;
        size_t bestAt = 0;
        for (size_t k = 0; k < b.children.size() && best < 1000; ++k) {
            if (used[k])
                continue;
            if (const int score = resemblance(child, b.children[k]); score > best) {
                best = score;
                bestAt = k;
            }
        }
        if (best > 0) {
            used[bestAt] = true;
            sum += best;
        }
    }
    return sum;
}

// Resemblance by words, or for two containers by the children they still share: a list whose
// items were mostly rewritten is still the list whose other items stand in it recognisably.
int likeness(const Print &a, const Print &b)
{
    int score = resemblance(a.words, b.words);
    if (!a.children.empty() && !b.children.empty() && score < 1000) {
        const qint64 shared = childResemblance(a, b);
        const qint64 most = 1000 * qint64(std::max(a.children.size(), b.children.size()));
        if (shared > 0)
            score = std::max(score, 1 + int(999 * shared / most));
    }
    return score;
}

// How closely the cells of two tables, at the same row and column, still resemble each other:
// the sum of their resemblance, so that a cell kept whole outweighs one sharing a common word.
size_t cellsInPlace(const QJsonValue &a, const QJsonValue &b)
{
    const NodeList rowsA = arrayItems(member(a, QStringLiteral("content")));
    const NodeList rowsB = arrayItems(member(b, QStringLiteral("content")));
    size_t shared = 0;
    for (size_t r = 0; r < std::min(rowsA.size(), rowsB.size()); ++r) {
        const NodeList cellsA = arrayItems(member(rowsA[r], QStringLiteral("content")));
        const NodeList cellsB = arrayItems(member(rowsB[r], QStringLiteral("content")));
        for (size_t c = 0; c < std::min(cellsA.size(), cellsB.size()); ++c) {
            const std::vector<size_t> wordsA = wordPrint(cellsA[c]);
            const std::vector<size_t> wordsB = wordPrint(cellsB[c]);
            if (!wordsA.empty() && !wordsB.empty())
                shared += size_t(resemblance(wordsA, wordsB));
        }
    }
    return shared;
}

// The most cells of a stretch whose pairs are weighed by resemblance; a larger stretch pairs on
// keys alone.
constexpr qint64 maxWeighedCells = 250000;

// The pairing of two lists that keeps their order and has the greatest total weight (weight 0:
// the two can't pair), so that of two candidates a block pairs with the one it resembles most.
// Nothing when the table would exceed the matcher's limit.
template<typename Weight>
std::optional<std::vector<int>> heaviestCommon(int n, int m, const Weight &weight)
{
    std::vector<int> out(size_t(std::max(n, 0)), -1);
    if (n <= 0 || m <= 0)
        return out;
    if ((qint64(n) + 1) * (qint64(m) + 1) > maxTableCells)
        return std::nullopt;
    const size_t width = size_t(m) + 1;
    std::vector<qint64> table((size_t(n) + 1) * width, 0);
    for (int x = n - 1; x >= 0; --x) {
        qint64 *row = table.data() + size_t(x) * width;
        const qint64 *below = row + width;
        for (int y = m - 1; y >= 0; --y) {
            qint64 best = std::max(below[y], row[y + 1]);
            if (const int w = weight(x, y); w > 0)
                best = std::max(best, below[y + 1] + w);
            row[y] = best;
        }
    }
    int x = 0;
    int y = 0;
    while (x < n && y < m) {
        const qint64 here = table[size_t(x) * width + size_t(y)];
        const int w = weight(x, y);
        if (w > 0 && here == table[size_t(x + 1) * width + size_t(y) + 1] + w) {
            out[size_t(x)] = y;
            ++x;
            ++y;
        } else if (table[size_t(x + 1) * width + size_t(y)] >= table[size_t(x) * width + size_t(y) + 1]) {
            ++x;
        } else {
            ++y;
        }
    }
    return out;
}

std::vector<int> keyNumbers(const NodeList &list, qsizetype from, qsizetype to, QHash<QString, int> &numbers)
{
    std::vector<int> out;
    out.reserve(size_t(to - from));
    for (qsizetype i = from; i < to; ++i) {
        const QString key = identityKey(list[size_t(i)]);
        const auto it = numbers.constFind(key);
        out.push_back(it != numbers.constEnd() ? *it : *numbers.insert(key, int(numbers.size())));
    }
    return out;
}

} // namespace

bool jsonEqual(const QJsonValue &a, const QJsonValue &b)
{
    if (a.type() != b.type())
        return false;
    // Two objects or arrays stored alike are equal: compared as stored, keys and texts need no
    // copies, where a merge compares thousands of equal blocks. Stored otherwise (1 and 1.0), the
    // shared equality decides. (Stored alike, a NaN inside equals itself; no JSON text, and so no
    // note or payload, holds one.) Undefined can only stand at the top (objects and arrays don't
    // hold it), so with the types equal that equality, which takes null for undefined, is exact.
    if ((a.isObject() || a.isArray()) && QCborValue::fromJsonValue(a) == QCborValue::fromJsonValue(b))
        return true;
    return velm::json::equal(a, b);
}

QJsonValue member(const QJsonValue &value, const QString &key)
{
    if (!value.isObject())
        return QJsonValue(QJsonValue::Undefined);
    return value.toObject().value(key);
}

std::optional<QString> attrId(const QJsonValue &node)
{
    const QJsonValue id = member(member(node, QStringLiteral("attrs")), QStringLiteral("id"));
    if (!id.isString())
        return std::nullopt;
    return id.toString();
}

bool equalsString(const QJsonValue &value, const QString &text)
{
    return value.isString() && value.toString() == text;
}

NodeList arrayItems(const QJsonValue &value)
{
    if (!value.isArray())
        return {};
    const QJsonArray array = value.toArray();
    return NodeList(array.begin(), array.end());
}

QJsonArray toArray(const NodeList &list)
{
    QJsonArray out;
    for (const QJsonValue &v : list)
        out.append(v);
    return out;
}

QStringList stringItems(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &v : arrayItems(value))
        if (v.isString())
            out.append(v.toString());
    return out;
}

QStringList unionKeys(const QJsonObject &a, const QJsonObject &b, const QJsonObject &c)
{
    QStringList keys = a.keys() + b.keys() + c.keys();
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

std::optional<std::vector<int>> matchSequences(int n, int m, const std::function<bool(int, int)> &equal)
{
    return longestCommon(n, m, equal);
}

std::optional<std::vector<int>> matchClasses(const std::vector<int> &a, const std::vector<int> &b)
{
    const int *x = a.data();
    const int *y = b.data();
    return longestCommon(int(a.size()), int(b.size()), [x, y](int i, int j) { return x[i] == y[j]; });
}

std::pair<std::vector<int>, std::vector<int>> valueClasses(const NodeList &a, const NodeList &b)
{
    ValueInterner interner;
    std::pair<std::vector<int>, std::vector<int>> out;
    out.first.reserve(a.size());
    out.second.reserve(b.size());
    for (const QJsonValue &v : a)
        out.first.push_back(interner.number(v));
    for (const QJsonValue &v : b)
        out.second.push_back(interner.number(v));
    return out;
}

QString identityKey(const QJsonValue &node)
{
    if (!node.isObject())
        return QStringLiteral("?");
    const QJsonObject object = node.toObject();
    const QJsonValue typeValue = object.value(QStringLiteral("type"));
    const QString type = typeValue.isString() ? typeValue.toString() : QStringLiteral("?");
    const QString attribute = identityAttribute(type);
    if (attribute.isEmpty())
        return type;
    const QJsonValue value = member(object.value(QStringLiteral("attrs")), attribute);
    return type + QLatin1Char('#') + (value.isString() ? value.toString() : QString());
}

namespace {

// The exact pass over two lists of class numbers. A long note edited near both ends leaves a
// changed middle too large for one table; then the values that occur once on each side and keep
// their order (the longest increasing run of their positions) cut it into stretches, each matched
// on its own.
std::optional<std::vector<int>> matchLongLists(const std::vector<int> &a, const std::vector<int> &b)
{
    const int n = int(a.size());
    const int m = int(b.size());
    int p = 0;
    while (p < n && p < m && a[size_t(p)] == b[size_t(p)])
        ++p;
    int s = 0;
    while (s < n - p && s < m - p && a[size_t(n - 1 - s)] == b[size_t(m - 1 - s)])
        ++s;
    if ((qint64(n - p - s) + 1) * (qint64(m - p - s) + 1) <= maxTableCells)
        return matchClasses(a, b);
    return matchAroundUnique(a, b);
}

} // namespace

std::optional<std::vector<int>> matchAroundUnique(const std::vector<int> &a, const std::vector<int> &b)
{
    const int n = int(a.size());
    const int m = int(b.size());
    std::unordered_map<int, std::pair<int, int>> seen; // class: count in a, count in b
    std::unordered_map<int, int> positionInB;
    for (const int c : a)
        ++seen[c].first;
    for (int j = 0; j < m; ++j) {
        ++seen[b[size_t(j)]].second;
        positionInB[b[size_t(j)]] = j;
    }
    std::vector<std::pair<int, int>> candidates;
    for (int i = 0; i < n; ++i) {
        const auto found = seen.find(a[size_t(i)]);
        if (found->second.first == 1 && found->second.second == 1)
            candidates.emplace_back(i, positionInB[a[size_t(i)]]);
    }
    // Longest increasing run of the positions in b, by patience.
    std::vector<int> tails;
    std::vector<int> before(candidates.size(), -1);
    for (int k = 0; k < int(candidates.size()); ++k) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), candidates[size_t(k)].second,
                                         [&](int t, int value) { return candidates[size_t(t)].second < value; });
        if (at != tails.begin())
            before[size_t(k)] = *(at - 1);
        if (at == tails.end())
            tails.push_back(k);
        else
            *at = k;
    }
    std::vector<std::pair<int, int>> anchors;
    for (int k = tails.empty() ? -1 : tails.back(); k >= 0; k = before[size_t(k)])
        anchors.push_back(candidates[size_t(k)]);
    std::reverse(anchors.begin(), anchors.end());
    anchors.emplace_back(n, m);

    std::vector<int> out(size_t(n), -1);
    int fromA = 0;
    int fromB = 0;
    for (const auto &[i, j] : anchors) {
        if (i > fromA && j > fromB) {
            const auto matched = matchClasses(std::vector<int>(a.begin() + fromA, a.begin() + i),
                                              std::vector<int>(b.begin() + fromB, b.begin() + j));
            if (!matched)
                return std::nullopt;
            for (size_t k = 0; k < matched->size(); ++k)
                if ((*matched)[k] >= 0)
                    out[size_t(fromA) + k] = fromB + (*matched)[k];
        }
        if (i < n)
            out[size_t(i)] = j;
        fromA = i + 1;
        fromB = j + 1;
    }
    return out;
}

namespace {

// For every node of a side: whether it is an unchanged base node (an exact match), or with
// exactOnly false, whether it is matched to a base node at all.
std::vector<bool> matchedOnSide(const Alignment &alignment, size_t count, bool exactOnly)
{
    std::vector<bool> marked(count, false);
    for (const auto &match : alignment)
        if (match && (match->exact || !exactOnly))
            marked[size_t(match->index)] = true;
    return marked;
}

// The most pairs of left-over nodes compared for being one block moved: beyond that, left-over
// nodes are taken as they are (deleted and inserted).
constexpr qint64 maxMoveComparisons = 250000;

// For every base node that the alignment left without a counterpart: the side's node, also
// left over, that is that node moved (equal to it, or recognisably it), else -1.
std::vector<int> movedNodes(const NodeList &base, const NodeList &side, const Alignment &alignment)
{
    std::vector<int> out(base.size(), -1);
    const std::vector<bool> matched = matchedOnSide(alignment, side.size(), false);
    std::vector<int> lostBase;
    for (size_t i = 0; i < base.size(); ++i)
        if (!alignment[i])
            lostBase.push_back(int(i));
    std::vector<int> unmatched;
    for (size_t j = 0; j < side.size(); ++j)
        if (!matched[j])
            unmatched.push_back(int(j));
    if (lostBase.empty() || unmatched.empty())
        return out;

    NodeList lostNodes;
    NodeList unmatchedNodes;
    for (const int i : lostBase)
        lostNodes.push_back(base[size_t(i)]);
    for (const int j : unmatched)
        unmatchedNodes.push_back(side[size_t(j)]);
    const auto [baseClasses, sideClasses] = valueClasses(lostNodes, unmatchedNodes);
    std::unordered_map<int, std::vector<int>> byClass;
    for (size_t k = unmatched.size(); k-- > 0;)
        byClass[sideClasses[k]].push_back(int(k));
    std::vector<bool> taken(unmatched.size(), false);
    for (size_t k = 0; k < lostBase.size(); ++k) {
        const auto found = byClass.find(baseClasses[k]);
        if (found == byClass.end() || found->second.empty())
            continue;
        const int at = found->second.back();
        found->second.pop_back();
        taken[size_t(at)] = true;
        out[size_t(lostBase[k])] = unmatched[size_t(at)];
    }
    if (qint64(lostBase.size()) * qint64(unmatched.size()) > maxMoveComparisons)
        return out;
    std::vector<QString> sideKeys;
    std::vector<Print> sidePrints;
    for (const QJsonValue &node : unmatchedNodes) {
        sideKeys.push_back(identityKey(node));
        sidePrints.push_back(printOf(node));
    }
    // Whether a left-over paragraph holds only words that the side's version of the base
    // paragraph beside it lost: a piece split off that one, not another block moved here, however
    // much it resembles that one (common words).
    std::vector<int> sideToBase;
    const auto paragraph = [](const QJsonValue &node) {
        return equalsString(member(node, QStringLiteral("type")), QStringLiteral("paragraph"));
    };
    // The neighbour's base paragraph is the one the alignment pairs it with or, where the
    // neighbour is left over too, any other base paragraph gone from its place that it still
    // resembles: what is left of that one, moved along with the piece. (Not the one weighed: its
    // own rest beside the piece makes the piece its split, and the weighing picks the rest.)
    std::vector<int> sideAt(side.size(), -1);
    for (size_t at = 0; at < unmatched.size(); ++at)
        sideAt[size_t(unmatched[at])] = int(at);
    const auto splitOffNeighbour = [&](size_t at, size_t lostAt) {
        if (sideToBase.empty()) {
            sideToBase.assign(side.size(), -1);
            for (size_t i = 0; i < base.size(); ++i)
                if (alignment[i])
                    sideToBase[size_t(alignment[i]->index)] = int(i);
        }
        const int j = unmatched[at];
        const std::vector<size_t> &piece = sidePrints[at].words;
        if (piece.empty() || !paragraph(side[size_t(j)]))
            return false;
        const auto lostThere = [&](const QJsonValue &was, size_t n) {
            const std::vector<size_t> wasWords = wordPrint(was);
            const std::vector<size_t> kept = wordPrint(side[n]);
            std::vector<size_t> lost;
            std::set_difference(wasWords.begin(), wasWords.end(), kept.begin(), kept.end(),
                                std::back_inserter(lost));
            return std::includes(lost.begin(), lost.end(), piece.begin(), piece.end());
        };
        for (const int n : {j - 1, j + 1}) {
            if (n < 0 || n >= int(side.size()) || !paragraph(side[size_t(n)]))
                continue;
            if (sideToBase[size_t(n)] >= 0) {
                if (lostThere(base[size_t(sideToBase[size_t(n)])], size_t(n)))
                    return true;
                continue;
            }
            if (const int left = sideAt[size_t(n)]; left >= 0)
                for (size_t k = 0; k < lostNodes.size(); ++k)
                    if (k != lostAt && likeness(printOf(lostNodes[k]), sidePrints[size_t(left)]) > 0 &&
                        lostThere(lostNodes[k], size_t(n)))
                        return true;
        }
        return false;
    };
    // Every pair that resembles, taken from the most alike down: a block pairs with the one it
    // resembles most only where that one resembles no other left-over block more. Taken in base
    // order, two tables that share common words ("plan", "the") crossed: the first took the
    // second's version, which it resembled a little more than its own.
    struct Candidate {
        int score;
        size_t k;
        size_t at;
    };
    std::vector<Candidate> candidates;
    for (size_t k = 0; k < lostBase.size(); ++k) {
        if (out[size_t(lostBase[k])] >= 0)
            continue;
        const QString key = identityKey(lostNodes[k]);
        const bool identified = key.contains(QLatin1Char('#'));
        const Print print = identified ? Print() : printOf(lostNodes[k]);
        for (size_t at = 0; at < unmatched.size(); ++at) {
            if (taken[at] || sideKeys[at] != key)
                continue;
            int score = identified ? 1000 : likeness(print, sidePrints[at]);
            // A short block that holds a word of a long one (a piece split off another block, a
            // common word) is not that block moved.
            if (!identified && score > 0) {
                const size_t shared = sharedWords(print.words, sidePrints[at].words);
                if (shared < 2 && 2 * shared < std::max(print.words.size(), sidePrints[at].words.size()))
                    score = 0;
                else if (splitOffNeighbour(at, k))
                    score = 0;
            }
            if (score > 0)
                candidates.push_back(Candidate{score, k, at});
        }
    }
    // Pairs are taken from the most alike down, each block at most once.
    const auto takeMostAlikeFirst = [&] {
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate &a, const Candidate &b) { return a.score > b.score; });
        for (const Candidate &c : candidates) {
            if (taken[c.at] || out[size_t(lostBase[c.k])] >= 0)
                continue;
            taken[c.at] = true;
            out[size_t(lostBase[c.k])] = unmatched[c.at];
        }
    };
    takeMostAlikeFirst();
    // A table whose words changed past resemblance as a whole (one cell typed over, another cut
    // down) is still that table, moved, where a cell of it stands recognisably at its row and
    // column: it is no new table beside it. Only among the tables the words left over, so that a
    // table another one resembles as a whole stays that one's. Taken from the most alike down:
    // taken in base order, a table taken out here took the next one's version by a cell of a
    // common word, which kept its other cell whole, and that one stood twice met again.
    candidates.clear();
    for (size_t k = 0; k < lostBase.size(); ++k) {
        if (out[size_t(lostBase[k])] >= 0 || identityKey(lostNodes[k]) != QLatin1String("table"))
            continue;
        for (size_t at = 0; at < unmatched.size(); ++at)
            if (!taken[at] && sideKeys[at] == QLatin1String("table"))
                if (const size_t alike = cellsInPlace(lostNodes[k], unmatchedNodes[at]); alike > 0)
                    candidates.push_back(
                        Candidate{int(std::min<size_t>(alike, size_t(std::numeric_limits<int>::max()))), k, at});
    }
    takeMostAlikeFirst();
    return out;
}

// A table one side took out where the other kept it and typed in it, while the first side put in
// a table a cell of which stands at its row and column as the other side's version has it: that
// is the table, moved and typed over past resemblance with its base (a merge met again, which
// took in the other side's cell), not one taken out beside a new one that would stand twice.
void tablesMovedPastBase(const NodeList &base, const NodeList &side, const Alignment &aligned,
                         std::vector<int> &moved, const NodeList &other, const Alignment &alignedOther,
                         const std::vector<int> &movedOther)
{
    std::vector<bool> used = matchedOnSide(aligned, side.size(), false);
    for (const int j : moved)
        if (j >= 0)
            used[size_t(j)] = true;
    std::vector<size_t> lost;
    std::vector<size_t> putIn;
    for (size_t i = 0; i < base.size(); ++i)
        if (!aligned[i] && moved[i] < 0 && identityKey(base[i]) == QLatin1String("table"))
            lost.push_back(i);
    for (size_t j = 0; j < side.size(); ++j)
        if (!used[j] && identityKey(side[j]) == QLatin1String("table"))
            putIn.push_back(j);
    if (lost.empty() || putIn.empty() || qint64(lost.size()) * qint64(putIn.size()) > maxMoveComparisons)
        return;
    struct Pair {
        size_t alike;
        size_t i;
        size_t j;
    };
    std::vector<Pair> pairs;
    for (const size_t i : lost) {
        const int there = alignedOther[i] ? alignedOther[i]->index : movedOther[i];
        if (there < 0)
            continue;
        for (const size_t j : putIn)
            if (const size_t alike = cellsInPlace(other[size_t(there)], side[j]); alike > 0)
                pairs.push_back(Pair{alike, i, j});
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair &a, const Pair &b) { return a.alike > b.alike; });
    for (const Pair &p : pairs) {
        if (used[p.j] || moved[p.i] >= 0)
            continue;
        used[p.j] = true;
        moved[p.i] = int(p.j);
    }
}

} // namespace

namespace {

// Class numbers for base, local and remote in one go: the base list is hashed once for both
// alignments.
struct ThreeClasses {
    std::vector<int> base;
    std::vector<int> local;
    std::vector<int> remote;
};

ThreeClasses threeClasses(const NodeList &base, const NodeList &local, const NodeList &remote)
{
    ValueInterner interner;
    ThreeClasses out;
    for (const auto &[list, numbers] : {std::pair{&base, &out.base}, std::pair{&local, &out.local},
                                        std::pair{&remote, &out.remote}}) {
        numbers->reserve(list->size());
        for (const QJsonValue &v : *list)
            numbers->push_back(interner.number(v));
    }
    return out;
}

std::optional<Alignment> alignClasses(const NodeList &base, const NodeList &other, const std::vector<int> &baseClasses,
                                      const std::vector<int> &otherClasses);

} // namespace

std::optional<Alignment> align(const NodeList &base, const NodeList &other)
{
    const auto [baseClasses, otherClasses] = valueClasses(base, other);
    return alignClasses(base, other, baseClasses, otherClasses);
}

namespace {

std::optional<Alignment> alignClasses(const NodeList &base, const NodeList &other, const std::vector<int> &baseClasses,
                                      const std::vector<int> &otherClasses)
{
    const auto exact = matchLongLists(baseClasses, otherClasses);
    if (!exact)
        return std::nullopt;
    Alignment out(base.size());
    QHash<QString, int> keys;
    // The classes of the base blocks the exact pass left unpaired, read at the first gap: a block
    // of the other list equal to one of them is that block, moved, and no edit of another.
    std::optional<std::unordered_set<int>> looseBase;
    const auto movedCopy = [&](qsizetype j) {
        if (!looseBase) {
            looseBase.emplace();
            for (size_t k = 0; k < base.size(); ++k)
                if ((*exact)[k] < 0)
                    looseBase->insert(baseClasses[k]);
        }
        return looseBase->count(otherClasses[size_t(j)]) > 0;
    };
    qsizetype previousBase = -1;
    qsizetype previousOther = -1;
    for (qsizetype i = 0; i <= qsizetype(base.size()); ++i) {
        const bool end = i == qsizetype(base.size());
        if (!end && (*exact)[size_t(i)] < 0)
            continue;
        const qsizetype j = end ? qsizetype(other.size()) : (*exact)[size_t(i)];
        if (!end)
            out[size_t(i)] = Match{int(j), true};
        const qsizetype baseFrom = previousBase + 1;
        const qsizetype otherFrom = previousOther + 1;
        if (i > baseFrom && j > otherFrom) {
            const std::vector<int> baseKeys = keyNumbers(base, baseFrom, i, keys);
            const std::vector<int> otherKeys = keyNumbers(other, otherFrom, j, keys);
            // A key with an identity names the block whatever became of its text; a key that is
            // only a type pairs blocks that still share their words.
            std::vector<char> identified(baseKeys.size());
            std::vector<Print> basePrints(baseKeys.size());
            std::vector<Print> otherPrints(otherKeys.size());
            for (size_t k = 0; k < baseKeys.size(); ++k) {
                const QJsonValue &node = base[size_t(baseFrom) + k];
                identified[k] = identityKey(node).contains(QLatin1Char('#'));
                if (!identified[k])
                    basePrints[k] = printOf(node);
            }
            std::vector<char> copies(otherKeys.size());
            for (size_t k = 0; k < otherKeys.size(); ++k) {
                otherPrints[k] = printOf(other[size_t(otherFrom) + k]);
                copies[k] = movedCopy(otherFrom + qsizetype(k));
            }
            const auto weight = [&](int x, int y) {
                if (baseKeys[size_t(x)] != otherKeys[size_t(y)] || copies[size_t(y)])
                    return 0;
                if (identified[size_t(x)])
                    return 1000;
                // One word of a longer paragraph (a piece split off it, a common word) is not
                // that paragraph.
                const Print &a = basePrints[size_t(x)];
                const Print &b = otherPrints[size_t(y)];
                if (a.children.empty() && b.children.empty() && std::min(a.words.size(), b.words.size()) == 1 &&
                    std::max(a.words.size(), b.words.size()) >= 3)
                    return 0;
                return likeness(a, b);
            };
            // A long stretch changed on one side is matched on keys alone, as integer compares,
            // and a pair that shares no recognisable content is then left unpaired: weighing
            // every pair of a 2,000 by 2,000 table would cost ten times as much.
            const bool weighed = qint64(baseKeys.size()) * qint64(otherKeys.size()) <= maxWeighedCells;
            const auto matched = weighed ? heaviestCommon(int(baseKeys.size()), int(otherKeys.size()), weight)
                                         : matchClasses(baseKeys, otherKeys);
            if (!matched)
                return std::nullopt;
            // Two paragraphs that changed places, each edited, pair crosswise where the words
            // they share with each other's version (common words) outweigh one pair kept in
            // order; each resembling the other's partner more than its own, both are left to
            // pair as moved, each with its own version.
            std::vector<int> pairs = *matched;
            if (weighed) {
                const auto plain = [&](int x, int y) {
                    return basePrints[size_t(x)].children.empty() && otherPrints[size_t(y)].children.empty();
                };
                int previous = -1;
                for (int k = 0; k < int(pairs.size()); ++k) {
                    if (pairs[size_t(k)] < 0)
                        continue;
                    if (previous >= 0) {
                        const int x = previous;
                        const int y = pairs[size_t(x)];
                        const int v = pairs[size_t(k)];
                        if (plain(x, y) && plain(k, v) && weight(x, v) > weight(x, y) &&
                            weight(k, y) > weight(k, v)) {
                            pairs[size_t(x)] = -1;
                            pairs[size_t(k)] = -1;
                            previous = -1;
                            continue;
                        }
                    }
                    previous = k;
                }
            }
            for (size_t k = 0; k < pairs.size(); ++k)
                if (pairs[k] >= 0 && (weighed || weight(int(k), pairs[k]) > 0))
                    out[size_t(baseFrom) + k] = Match{int(otherFrom) + pairs[k], false};
        }
        previousBase = i;
        previousOther = j;
    }
    // A block the other list holds unchanged elsewhere, where nothing pairs with that copy, was
    // moved there: what stands at its old place and resembles it is a new block.
    std::vector<bool> taken(other.size(), false);
    bool loose = false;
    for (const auto &match : out)
        if (match) {
            taken[size_t(match->index)] = true;
            loose = loose || !match->exact;
        }
    if (loose) {
        std::unordered_map<int, int> spare; // class: unpaired copies
        for (size_t j = 0; j < other.size(); ++j)
            if (!taken[j])
                ++spare[otherClasses[j]];
        for (size_t i = 0; i < out.size(); ++i) {
            if (!out[i] || out[i]->exact)
                continue;
            const auto found = spare.find(baseClasses[i]);
            if (found != spare.end() && found->second > 0) {
                --found->second;
                out[i].reset();
            }
        }
    }
    return out;
}

// A block that is something of its own: one with words, or with an identity (a picture, a task).
// Two sides that each put in an empty paragraph put in two.
bool holdsSomething(const QJsonValue &node)
{
    return identityKey(node).contains(QLatin1Char('#')) || !wordPrint(node).empty();
}

// What both sides put in at one place, where each node both put in stands once: the two runs are
// matched on whole equality, and between matched nodes this device's come first.
NodeList unionOfRuns(const NodeList &local, const NodeList &remote)
{
    if (local.empty())
        return remote;
    if (remote.empty())
        return local;
    const auto classes = valueClasses(local, remote);
    const std::vector<int> &localClasses = classes.first;
    const std::vector<int> &remoteClasses = classes.second;
    const auto matched = matchClasses(localClasses, remoteClasses);
    NodeList out = local;
    if (!matched) {
        out.insert(out.end(), remote.begin(), remote.end());
        return out;
    }
    // A block both put in, each at another place of its run, is one block too: it stands where
    // this device put it. (Two empty paragraphs are two.)
    QHash<int, int> unmatchedHere;
    std::vector<bool> pairedThere(remote.size(), false);
    for (size_t i = 0; i < local.size(); ++i) {
        if (const int j = (*matched)[i]; j >= 0)
            pairedThere[size_t(j)] = true;
        else if (holdsSomething(local[i]))
            ++unmatchedHere[localClasses[i]];
    }
    const auto append = [&](size_t from, size_t to) {
        for (size_t j = from; j < to; ++j) {
            if (!pairedThere[j]) {
                if (auto it = unmatchedHere.find(remoteClasses[j]); it != unmatchedHere.end() && *it > 0) {
                    --*it;
                    continue;
                }
            }
            out.push_back(remote[j]);
        }
    };
    out.clear();
    size_t next = 0;
    for (size_t i = 0; i < local.size(); ++i) {
        if (const int j = (*matched)[i]; j >= 0) {
            append(next, size_t(j));
            next = size_t(j) + 1;
        }
        out.push_back(local[i]);
    }
    append(next, remote.size());
    return out;
}

// The words that stand in one block of the list only (once or more there): what names a block
// wherever a side put it.
std::vector<size_t> distinctWords(const NodeList &list)
{
    std::vector<size_t> all;
    for (const QJsonValue &node : list) {
        std::vector<size_t> words = wordPrint(node);
        words.erase(std::unique(words.begin(), words.end()), words.end());
        all.insert(all.end(), words.begin(), words.end());
    }
    std::sort(all.begin(), all.end());
    std::vector<size_t> out;
    for (size_t k = 0; k < all.size();) {
        size_t end = k;
        while (end < all.size() && all[end] == all[k])
            ++end;
        if (end - k == 1)
            out.push_back(all[k]);
        k = end;
    }
    return out;
}

// Of a base block's words, those that no other block of its list holds.
std::vector<size_t> ownWords(const std::vector<size_t> &words, const std::vector<size_t> &distinct)
{
    std::vector<size_t> out;
    std::set_intersection(words.begin(), words.end(), distinct.begin(), distinct.end(),
                          std::back_inserter(out));
    return out;
}

// Whether a word of a base block stands in both sides' versions of it: then the two are that
// block, however much else either rewrote, and keeping both would show the word twice.
bool keptOnBoth(const QJsonValue &base, const QJsonValue &local, const QJsonValue &remote)
{
    const std::vector<size_t> b = wordPrint(base);
    const std::vector<size_t> l = wordPrint(local);
    std::vector<size_t> kept;
    std::set_intersection(b.begin(), b.end(), l.begin(), l.end(), std::back_inserter(kept));
    return sharedWords(kept, wordPrint(remote)) > 0;
}

// For every position of a list: the position in the other list of the last base node before it
// that the alignment pairs, or -1.
std::vector<int> previousMatched(const Alignment &alignment)
{
    std::vector<int> previous(alignment.size() + 1, -1);
    for (size_t i = 0; i < alignment.size(); ++i)
        previous[i + 1] = alignment[i] ? alignment[i]->index : previous[i];
    return previous;
}

// For every position of a list: the position in the other list of the first base node from it on
// that the alignment pairs, or count (the other list's size).
std::vector<size_t> nextMatched(const Alignment &alignment, size_t count)
{
    std::vector<size_t> next(alignment.size() + 1, count);
    for (size_t i = alignment.size(); i-- > 0;)
        next[i] = alignment[i] ? size_t(alignment[i]->index) : next[i + 1];
    return next;
}

// Where a neighbour of a base block moved on a side, the stretches of that side where the block
// stands had it gone along: after the block before it, or before the block after it, up to the
// nearest other base block on that side (held: positions paired with a base block, in place or
// moved). As (from, to), both ends left out.
std::vector<std::pair<int, size_t>> besideMovedNeighbours(size_t i, const Alignment &aligned,
                                                          const std::vector<int> &moved, const std::vector<bool> &held)
{
    std::vector<std::pair<int, size_t>> out;
    if (i > 0 && !aligned[i - 1] && moved[i - 1] >= 0) {
        const int from = moved[i - 1];
        size_t to = size_t(from) + 1;
        while (to < held.size() && !held[to])
            ++to;
        out.emplace_back(from, to);
    }
    if (i + 1 < aligned.size() && !aligned[i + 1] && moved[i + 1] >= 0) {
        const size_t to = size_t(moved[i + 1]);
        int from = int(to) - 1;
        while (from >= 0 && !held[size_t(from)])
            --from;
        out.emplace_back(from, to);
    }
    return out;
}

} // namespace

bool isPieceBreak(const QJsonValue &node)
{
    return equalsString(member(node, QStringLiteral("type")), QStringLiteral("\u0001piece"));
}

namespace {

// Between the paragraphs of a split or a joined one, while they are merged as one paragraph.
QJsonObject pieceBreak()
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("\u0001piece")}};
}

bool isParagraph(const QJsonValue &node)
{
    return equalsString(member(node, QStringLiteral("type")), QStringLiteral("paragraph"));
}

// Paragraphs of one look, whose text may be put together and taken apart again.
bool sameShell(const QJsonValue &a, const QJsonValue &b)
{
    return isParagraph(a) && isParagraph(b) &&
           jsonEqual(member(a, QStringLiteral("attrs")), member(b, QStringLiteral("attrs")));
}

// A merged list with every paragraph that holds piece breaks taken apart at them again; flags
// (one per block) go along, each piece with its paragraph's.
NodeList splitPieces(const NodeList &list, std::vector<char> &flags)
{
    NodeList out;
    std::vector<char> outFlags;
    for (size_t k = 0; k < list.size(); ++k) {
        const QJsonValue &node = list[k];
        const NodeList content = arrayItems(member(node, QStringLiteral("content")));
        if (!isParagraph(node) || std::none_of(content.begin(), content.end(), isPieceBreak)) {
            out.push_back(node);
            outFlags.resize(out.size(), flags[k]);
            continue;
        }
        QJsonObject piece = node.toObject();
        QJsonArray text;
        const auto flush = [&] {
            if (text.isEmpty())
                piece.remove(QStringLiteral("content"));
            else
                piece.insert(QStringLiteral("content"), text);
            out.push_back(piece);
            text = QJsonArray();
        };
        for (const QJsonValue &inline_ : content) {
            if (isPieceBreak(inline_))
                flush();
            else
                text.append(inline_);
        }
        flush();
        outFlags.resize(out.size(), 0);
    }
    flags = std::move(outFlags);
    return out;
}

std::vector<size_t> unitedPrint(const std::vector<size_t> &a, const std::vector<size_t> &b)
{
    std::vector<size_t> out;
    out.reserve(a.size() + b.size());
    std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

// Whether a paragraph (whole) holds, beside the words of one paragraph (first), words of
// another (second) of its own: two of them at least, or most of a shorter one.
bool addsWords(const std::vector<size_t> &whole, const std::vector<size_t> &first, const std::vector<size_t> &second,
               bool beside = false)
{
    if (second.empty())
        return false;
    // What the second adds to what the first already explains of the whole.
    const size_t added = sharedWords(whole, unitedPrint(first, second)) - sharedWords(whole, first);
    // Right beside the first, one word of the whole is enough: a short piece split off the end,
    // with a word typed in it.
    return added >= 2 || 2 * added >= second.size() + 1 || (beside && added >= 1);
}

// Whether the words a paragraph (version) holds of two base paragraphs (both) beyond those of its
// own (own) all stand in the other one's version still.
bool stillHeld(const std::vector<size_t> &version, const std::vector<size_t> &own,
               const std::vector<size_t> &both, const std::vector<size_t> &otherVersion)
{
    std::vector<size_t> held;
    std::vector<size_t> mine;
    std::vector<size_t> beyond;
    std::set_intersection(version.begin(), version.end(), both.begin(), both.end(), std::back_inserter(held));
    std::set_intersection(version.begin(), version.end(), own.begin(), own.end(), std::back_inserter(mine));
    std::set_difference(held.begin(), held.end(), mine.begin(), mine.end(), std::back_inserter(beyond));
    return sharedWords(beyond, otherVersion) == beyond.size();
}

// Whether the words of a piece that a base paragraph holds are, in their order, that paragraph's
// first words (atEnd: its last): where it was cut to split the piece off.
bool cutFrom(const QJsonValue &paragraph, const QJsonValue &piece, bool atEnd)
{
    std::vector<size_t> whole;
    collectWords(paragraph, whole);
    std::vector<size_t> sorted = whole;
    std::sort(sorted.begin(), sorted.end());
    std::vector<size_t> all;
    collectWords(piece, all);
    std::vector<size_t> words;
    for (const size_t w : all)
        if (std::binary_search(sorted.begin(), sorted.end(), w))
            words.push_back(w);
    if (words.empty() || words.size() > whole.size())
        return false;
    return std::equal(words.begin(), words.end(),
                      atEnd ? whole.end() - qsizetype(words.size()) : whole.begin());
}

// Whether words held (of paragraphs read one after the other) keep the words they share with
// whole (base paragraphs read one after the other) in whole's order. Cutting a paragraph in
// pieces or joining paragraphs keeps the order of their words, so a later word held before an
// earlier one tells of other paragraphs rewritten, not of a split or a join. Only words that
// stand once in whole are weighed, each where held first has it: a word typed again later can't
// be told from the one kept.
bool keepsWordOrder(const std::vector<size_t> &whole, const std::vector<size_t> &held)
{
    std::unordered_map<size_t, qsizetype> place; // a word once in whole: its place there, or -1
    for (size_t at = 0; at < whole.size(); ++at)
        if (const auto [it, added] = place.try_emplace(whole[at], qsizetype(at)); !added)
            it->second = -1;
    qsizetype last = -1;
    for (const size_t w : held) {
        const auto it = place.find(w);
        if (it == place.end() || it->second < 0)
            continue;
        if (it->second < last)
            return false;
        last = it->second;
        place.erase(it);
    }
    return true;
}

// The words of blocks from up to to of a list, in their order, one block after the other.
std::vector<size_t> wordsInOrder(const NodeList &list, size_t from, size_t to)
{
    std::vector<size_t> out;
    for (size_t k = from; k < to; ++k)
        collectWords(list[k], out);
    return out;
}

// Whether a paragraph's version starts (atStart; else ends) with words another paragraph ended
// (started) with in the base, in their order, the given words among them: a piece cut off there
// and joined here.
bool joinedAtEdge(const QJsonValue &version, const QJsonValue &other, const std::vector<size_t> &words,
                  bool atStart)
{
    std::vector<size_t> here;
    collectWords(version, here);
    std::vector<size_t> there;
    collectWords(other, there);
    for (size_t k = 1; k <= std::min(here.size(), there.size()); ++k) {
        const auto piece = atStart ? here.begin() : here.end() - qsizetype(k);
        if (!std::equal(piece, piece + qsizetype(k), atStart ? there.end() - qsizetype(k) : there.begin()))
            continue;
        std::vector<size_t> sorted(piece, piece + qsizetype(k));
        std::sort(sorted.begin(), sorted.end());
        if (std::includes(sorted.begin(), sorted.end(), words.begin(), words.end()))
            return true;
    }
    return false;
}

// Whether one paragraph holds the words of two: its own (first) and, beside them, most of
// another's (second: two words of it at least, or most of a shorter one), each word once; a
// paragraph made of two by joining them, or, the other way round, one of two paragraphs a
// paragraph was split into.
bool holdsBoth(const std::vector<size_t> &whole, const std::vector<size_t> &first, const std::vector<size_t> &second,
               bool beside = false)
{
    return addsWords(whole, first, second, beside) &&
           2 * sharedWords(whole, unitedPrint(first, second)) > whole.size();
}

// Where one side joined paragraphs or split one, the lists with those paragraphs put together as
// one (piece breaks between their texts) on every side, so that the other side's edit inside
// them is merged into the joined paragraph, or into its piece of the split one, instead of
// standing beside it. The paragraphs that hold one text are found as groups: a base paragraph
// and each side's paragraph paired with it (in place or moved) are one group, and so are a
// side's new paragraph beside its version of a base paragraph that holds the rest of that base
// paragraph's words (a split) and a base paragraph gone from a side beside one whose words that
// side's paragraph holds too (a join). A group is put together only where it stands as one
// stretch of like paragraphs in each list.
struct Regrouped {
    NodeList base;
    NodeList local;
    NodeList remote;
    // Each put-together group's place in the new lists (-1: none on that side).
    std::vector<std::array<int, 3>> groups;
};

std::optional<Regrouped> regroup(const NodeList &base, const NodeList &local, const NodeList &remote,
                                 const Alignment &alignedLocal, const Alignment &alignedRemote)
{
    const std::array<const NodeList *, 3> lists{&base, &local, &remote};
    const std::array<size_t, 3> offsets{0, base.size(), base.size() + local.size()};
    const size_t total = base.size() + local.size() + remote.size();
    std::vector<size_t> parent(total);
    std::iota(parent.begin(), parent.end(), size_t(0));
    std::vector<size_t> size(total, 1);
    const auto find = [&](size_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    };
    const auto unite = [&](size_t a, size_t b) {
        a = find(a);
        b = find(b);
        if (a == b)
            return;
        if (size[a] < size[b])
            std::swap(a, b);
        parent[b] = a;
        size[a] += size[b];
    };
    std::vector<std::optional<std::vector<size_t>>> prints(total);
    const auto printAt = [&](size_t list, size_t at) -> const std::vector<size_t> & {
        std::optional<std::vector<size_t>> &print = prints[offsets[list] + at];
        if (!print)
            print = wordPrint((*lists[list])[at]);
        return *print;
    };

    // Whether each base block is a paragraph, read once: the walks below ask it often.
    std::vector<char> baseParagraph(base.size());
    for (size_t i = 0; i < base.size(); ++i)
        baseParagraph[i] = isParagraph(base[i]);

    // A base block's neighbour is the nearest paragraph before it (step -1) or after it (step 1),
    // past a picture or a task between the two; base.size() or more where there is none.
    const auto nearestParagraph = [&](size_t i, size_t step) {
        size_t m = i + step;
        while (m < base.size() && !baseParagraph[m])
            m += step;
        return m;
    };
    const auto heldMoreByNeighbour = [&](size_t i, size_t s, size_t k) {
        const size_t own = sharedWords(printAt(s, k), printAt(0, i));
        for (const size_t step : {size_t(-1), size_t(1)}) {
            const size_t m = nearestParagraph(i, step);
            if (m < base.size() && sharedWords(printAt(s, k), printAt(0, m)) > own)
                return true;
        }
        return false;
    };

    std::vector<size_t> structural;
    std::optional<std::vector<size_t>> distinct;
    // Of each base block's words, those no other base block holds (as ownWords gives them), read
    // when first asked: looked up word by word, as the list of such words is long in a long note.
    std::vector<std::optional<std::vector<size_t>>> ownOf(base.size());
    const auto ownWordsOf = [&](size_t j) -> const std::vector<size_t> & {
        if (!ownOf[j]) {
            if (!distinct)
                distinct = distinctWords(base);
            std::vector<size_t> own;
            for (const size_t w : printAt(0, j))
                if ((own.empty() || own.back() != w) && std::binary_search(distinct->begin(), distinct->end(), w))
                    own.push_back(w);
            ownOf[j] = std::move(own);
        }
        return *ownOf[j];
    };
    // Every word a side holds once, sorted; read when first asked.
    std::array<std::optional<std::vector<size_t>>, 3> heldAnywhere;
    // For each side paragraph, the base paragraph it is paired with (in place or moved), or -1.
    std::array<std::vector<int>, 3> pairedBase{std::vector<int>(base.size()), std::vector<int>(local.size(), -1),
                                               std::vector<int>(remote.size(), -1)};
    std::iota(pairedBase[0].begin(), pairedBase[0].end(), 0);
    for (size_t s = 1; s <= 2; ++s) {
        const NodeList &side = *lists[s];
        const Alignment &given = s == 1 ? alignedLocal : alignedRemote;
        // A paragraph that, with its neighbour here, holds exactly the words of the base paragraph
        // that neighbour stands for is a piece of that paragraph's split, not what is left of
        // another base paragraph (in place or moved) that only shares a word or two with it, which
        // the side then took out. Paired with that other one, the piece would go with it.
        std::optional<Alignment> unpaired;
        std::vector<size_t> pieces;
        std::vector<size_t> gone;
        std::vector<int> standsFor;
        // The base paragraph a side's paragraph is an edited version of, moved, or -1: filled
        // once the moves are known.
        std::vector<int> movedFrom;
        // The base paragraph a side's paragraph is an edited version of, in place, or -1.
        const auto baseOf = [&](size_t q) {
            if (standsFor.empty()) {
                standsFor.assign(side.size(), -1);
                for (size_t k = 0; k < base.size(); ++k)
                    if (given[k] && !given[k]->exact)
                        standsFor[size_t(given[k]->index)] = int(k);
            }
            return standsFor[q];
        };
        // The base paragraph a side's paragraph is an edited version of, in place or moved.
        const auto versionOf = [&](size_t q) {
            const int j = baseOf(q);
            return j >= 0 || movedFrom.empty() ? j : movedFrom[q];
        };
        // Whether the other side's version of one base paragraph (kept) holds every word of a
        // piece here while its version of another (lost) holds none of them.
        const auto keptThereOnly = [&](size_t kept, size_t lost, size_t k) {
            const Alignment &there = s == 1 ? alignedRemote : alignedLocal;
            if (!there[kept] || !there[lost])
                return false;
            const std::vector<size_t> &version = printAt(3 - s, size_t(there[kept]->index));
            return std::includes(version.begin(), version.end(), printAt(s, k).begin(), printAt(s, k).end()) &&
                   sharedWords(printAt(3 - s, size_t(there[lost]->index)), printAt(s, k)) == 0;
        };
        // The paragraph is still its own one's piece where, with a new paragraph on its far side,
        // it holds exactly that one's words too, and the other side's version of that one holds
        // its words while the other side's version of the neighbour's holds none of them: that
        // side took them out of the neighbour's, as this side did, and read as the neighbour's
        // piece they would meet that loss again and be lost.
        std::vector<bool> pairedHere;
        const auto splitOfOwn = [&](size_t i, size_t p, size_t q, size_t j) {
            const size_t r = q < p ? p + 1 : p - 1;
            if (r >= side.size() || !sameShell(side[p], side[r]))
                return false;
            if (pairedHere.empty())
                pairedHere = matchedOnSide(given, side.size(), false);
            return !pairedHere[r] && unitedPrint(printAt(s, p), printAt(s, r)) == printAt(0, i) &&
                   keptThereOnly(i, j, p);
        };
        const auto pieceOfSplit = [&](size_t i, size_t p) {
            if (!baseParagraph[i] || !isParagraph(side[p]) || printAt(s, p) == printAt(0, i))
                return false;
            for (const size_t q : {p - 1, p + 1}) {
                if (q >= side.size() || baseOf(q) < 0 || size_t(baseOf(q)) == i)
                    continue;
                const size_t j = size_t(baseOf(q));
                if (baseParagraph[j] && sameShell(base[j], side[q]) &&
                    unitedPrint(printAt(s, p), printAt(s, q)) == printAt(0, j) && !splitOfOwn(i, p, q, j)) {
                    pieces.push_back(p);
                    gone.push_back(i);
                    unite(j, offsets[s] + p);
                    structural.push_back(j);
                    return true;
                }
            }
            return false;
        };
        // Past another block, a piece right beside another base paragraph's version here that
        // holds the words that version lacks of its base is that paragraph's piece: beyond it, also
        // with more pieces between that together hold them (that paragraph split in three), or
        // right before it, the last block the walk passed (its end split off).
        const auto endsAnother = [&](size_t i, size_t k, int step, const std::vector<bool> &paired) {
            const auto completesFor = [&](int j, size_t q, const std::vector<size_t> &run) {
                return j >= 0 && size_t(j) != i && baseParagraph[size_t(j)] && sameShell(base[size_t(j)], side[q]) &&
                       holdsBoth(printAt(0, size_t(j)), printAt(s, q), run, true) &&
                       sharedWords(printAt(s, k), printAt(0, size_t(j))) >= sharedWords(printAt(s, k), printAt(0, i));
            };
            // The version stands for its own base paragraph and for those joined into it: a piece
            // right beside a join may be the end split off one of the joined paragraphs.
            const auto completes = [&](size_t q, const std::vector<size_t> &run) {
                if (q >= side.size())
                    return false;
                if (completesFor(versionOf(q), q, run))
                    return true;
                const size_t group = find(offsets[s] + q);
                for (size_t m = 0; m < base.size(); ++m)
                    if (find(m) == group && int(m) != versionOf(q) && completesFor(int(m), q, run))
                        return true;
                // A join further down the list is not put together yet: the paragraphs beside the
                // version's own whose words it holds are joined into it all the same (or copied
                // into it, and the piece is no more this one's then).
                const int own = versionOf(q);
                if (own < 0)
                    return false;
                for (const qsizetype away : {qsizetype(-1), qsizetype(1)}) {
                    std::vector<size_t> explained = printAt(0, size_t(own));
                    for (qsizetype m = qsizetype(own) + away; m >= 0 && m < qsizetype(base.size()); m += away) {
                        if (!sameShell(base[size_t(own)], base[size_t(m)]) ||
                            !addsWords(printAt(s, q), explained, printAt(0, size_t(m))))
                            break;
                        if (completesFor(int(m), q, run))
                            return true;
                        explained = unitedPrint(explained, printAt(0, size_t(m)));
                    }
                }
                return false;
            };
            // The words of this piece and of the loose pieces past it, up to the next version.
            std::vector<size_t> run = printAt(s, k);
            size_t q = k + size_t(step);
            while (q < side.size() && !paired[q] && baseOf(q) < 0 && sameShell(side[k], side[q]) &&
                   size[find(offsets[s] + q)] == 1) {
                run = unitedPrint(run, printAt(s, q));
                q += size_t(step);
            }
            return completes(q, run) || completes(k - size_t(step), printAt(s, k));
        };
        // A piece that names two base paragraphs alike: where the other side holds it as it is
        // right beside its version of one of them (j), and beside no version there of another
        // base paragraph that holds a word of it (the other one among them), it is j's piece
        // there, and so here. Taken for the other one's here, each side would have it taken out
        // of the paragraph the other side put it with, and the piece would be lost.
        std::vector<int> baseThere;
        const auto lostThere = [](const std::vector<size_t> &piece, const std::vector<size_t> &had,
                                  const std::vector<size_t> &version) {
            for (auto word = piece.begin(); word != piece.end(); word = std::upper_bound(word, piece.end(), *word)) {
                const auto [hadFrom, hadTo] = std::equal_range(had.begin(), had.end(), *word);
                const auto [heldFrom, heldTo] = std::equal_range(version.begin(), version.end(), *word);
                if (hadTo - hadFrom > heldTo - heldFrom)
                    return true;
            }
            return false;
        };
        const auto besideThereOnly = [&](size_t j, size_t k) {
            const NodeList &other = *lists[3 - s];
            if (baseThere.empty()) {
                const Alignment &otherAligned = s == 1 ? alignedRemote : alignedLocal;
                baseThere.assign(other.size(), -1);
                for (size_t b = 0; b < base.size(); ++b)
                    if (otherAligned[b])
                        baseThere[size_t(otherAligned[b]->index)] = int(b);
                const std::vector<int> movedAway = movedNodes(base, other, otherAligned);
                for (size_t b = 0; b < base.size(); ++b)
                    if (movedAway[b] >= 0 && baseThere[size_t(movedAway[b])] < 0)
                        baseThere[size_t(movedAway[b])] = int(b);
            }
            for (size_t t = 0; t < other.size(); ++t) {
                if (!jsonEqual(other[t], side[k]))
                    continue;
                bool besideJ = false;
                bool besideAnother = false;
                for (const size_t n : {t - 1, t + 1}) {
                    const int b = n < other.size() ? baseThere[n] : -1;
                    if (b < 0)
                        continue;
                    // Another one is a candidate only where its version there holds fewer of a
                    // word of the piece than it had: one that still holds each as often (moved
                    // there as it was) had nothing cut off.
                    if (size_t(b) == j)
                        besideJ = true;
                    else if (lostThere(printAt(s, k), printAt(0, size_t(b)), printAt(3 - s, n)))
                        besideAnother = true;
                }
                if (besideJ && !besideAnother)
                    return true;
            }
            return false;
        };
        // A piece between this paragraph's version and another base paragraph's version here
        // that holds more of that one's words than of this one's is that one's piece, though
        // the two base paragraphs stand apart (a block between them, or one of them moved).
        // As many of each: the one it was cut from where it stands, at the start of that one's
        // words (before that one's version) or at the end of this one's (after this version),
        // where only one of the two has them there; cut alike, the one the other side holds it
        // beside. In place of a paragraph gone here, cut alike or not, the other one's where
        // the other side's version of it still holds the piece's words that this side's lacks:
        // split off it here (this side holds a merge that took in the other side's loss of the
        // words from this one), and taken for this one's end the piece would meet that loss
        // again and be lost. Where the other side holds them in both, either reading keeps them.
        const auto keptThere = [&](size_t b, size_t version, size_t k) {
            const Alignment &otherAligned = s == 1 ? alignedRemote : alignedLocal;
            if (!otherAligned[b])
                return false;
            const std::vector<size_t> &theirs = printAt(3 - s, size_t(otherAligned[b]->index));
            std::vector<size_t> beyond;
            std::set_difference(theirs.begin(), theirs.end(), printAt(s, version).begin(), printAt(s, version).end(),
                                std::back_inserter(beyond));
            return std::includes(beyond.begin(), beyond.end(), printAt(s, k).begin(), printAt(s, k).end());
        };
        const auto heldMoreBeyond = [&](size_t i, size_t k, int step) {
            const size_t q = k + size_t(step);
            const int j = q < side.size() ? baseOf(q) : -1;
            // Beside a version moved here, the piece is that one's where it holds more of its
            // words: split off it where it now stands, not off this one.
            if (const int from = j < 0 && q < side.size() && !movedFrom.empty() ? movedFrom[q] : -1;
                from >= 0 && size_t(from) != i && baseParagraph[size_t(from)] &&
                sameShell(base[size_t(from)], side[q])) {
                const size_t beyond = sharedWords(printAt(s, k), printAt(0, size_t(from)));
                const size_t own = sharedWords(printAt(s, k), printAt(0, i));
                // As many of each: it is that one's also where the other side's version of that
                // one still holds the piece's words that this side's version lacks. This one's
                // there may have lost them, and taken for this one's the piece would meet that
                // loss again and be lost with no overlap; that one's, it stands where it was cut.
                if (beyond != own)
                    return beyond > own;
                return besideThereOnly(size_t(from), k) || keptThere(size_t(from), q, k);
            }
            if (j < 0 || size_t(j) == i || !baseParagraph[size_t(j)] || !sameShell(base[size_t(j)], side[q]))
                return false;
            const size_t beyond = sharedWords(printAt(s, k), printAt(0, size_t(j)));
            const size_t own = sharedWords(printAt(s, k), printAt(0, i));
            if (beyond != own)
                return beyond > own;
            // Only where no paragraph stands between the two in the base but one still standing
            // here: right beside the other one, or in place of a paragraph gone here, the piece
            // may be the end of either, and the two are weighed as one text with it below, unless
            // the other side holds it as it is beside its version of the other one alone: then it
            // is that one's there, and so here (taken for this one's here, each side's merge cut
            // it off the paragraph the other side put it with, and it was lost). Right beside it
            // only in the base's order: where this side turned the two round, the piece stands
            // between the other one's end and this one's start, which never stood together, and
            // where it was cut tells whose it is.
            const size_t low = std::min(i, size_t(j));
            const size_t high = std::max(i, size_t(j));
            if (high - low < 2 && size_t(j) == i + size_t(step))
                return besideThereOnly(size_t(j), k);
            for (size_t m = low + 1; m < high; ++m)
                if (baseParagraph[m] && !given[m])
                    return keptThere(size_t(j), q, k);
            const bool cutBeyond = cutFrom(base[size_t(j)], side[k], step < 0);
            if (cutBeyond != cutFrom(base[i], side[k], step > 0))
                return cutBeyond;
            // So too where it stands in place: the other side's version of that one still
            // holding its words is where they were cut.
            return besideThereOnly(size_t(j), k) || keptThere(size_t(j), q, k);
        };
        // A paragraph that, with the new paragraphs right beside it (and that one's version, if
        // among them), holds exactly the words of the base paragraph next to its own is with them
        // the pieces of that one's split: the common words ("the the") it shares with its own are
        // no sign that it is what is left of its own, whose words may stand joined elsewhere.
        // Taken for its own, met again, the piece goes with that one's join, before the other
        // pieces.
        const auto splitOfGone = [&](size_t i, size_t p) {
            if (!baseParagraph[i] || !isParagraph(side[p]))
                return false;
            if (pairedHere.empty())
                pairedHere = matchedOnSide(given, side.size(), false);
            for (const size_t j : {i - 1, i + 1}) {
                if (j >= base.size() || (given[j] && given[j]->exact) || !baseParagraph[j] ||
                    !sameShell(base[j], side[p]))
                    continue;
                const std::vector<size_t> &whole = printAt(0, j);
                std::vector<size_t> held = printAt(s, p);
                // A new one among them: with that one's version alone, the paragraph is the
                // piece pieceOfSplit weighs.
                bool fresh = false;
                const auto fits = [&](size_t k) {
                    const bool version = given[j] && size_t(given[j]->index) == k;
                    if (k >= side.size() || (pairedHere[k] && !version) || !sameShell(side[p], side[k]))
                        return false;
                    std::vector<size_t> more = unitedPrint(held, printAt(s, k));
                    if (!std::includes(whole.begin(), whole.end(), more.begin(), more.end()))
                        return false;
                    held = std::move(more);
                    fresh = fresh || !version;
                    return true;
                };
                if (!std::includes(whole.begin(), whole.end(), held.begin(), held.end()))
                    continue;
                size_t from = p;
                size_t to = p + 1;
                while (fits(from - 1))
                    --from;
                while (fits(to))
                    ++to;
                if (!fresh || held != whole)
                    continue;
                for (size_t k = from; k < to; ++k) {
                    pieces.push_back(k);
                    unite(j, offsets[s] + k);
                }
                gone.push_back(i);
                structural.push_back(j);
                return true;
            }
            return false;
        };
        for (size_t i = 0; i < base.size(); ++i) {
            if (given[i] && !given[i]->exact &&
                (pieceOfSplit(i, size_t(given[i]->index)) || splitOfGone(i, size_t(given[i]->index)))) {
                if (!unpaired)
                    unpaired = given;
                (*unpaired)[i].reset();
            }
        }
        const Alignment &aligned = unpaired ? *unpaired : given;
        std::vector<int> moved = movedNodes(base, side, aligned);
        for (size_t i = 0; i < base.size(); ++i)
            if (!aligned[i] && moved[i] >= 0 && !given[i])
                pieceOfSplit(i, size_t(moved[i]));
        for (const size_t i : gone)
            moved[i] = -1;
        std::vector<bool> paired = matchedOnSide(aligned, side.size(), false);
        std::vector<bool> kept(base.size(), false);
        std::vector<bool> movedIn(side.size(), false);
        for (size_t i = 0; i < base.size(); ++i) {
            kept[i] = aligned[i] || moved[i] >= 0;
            if (moved[i] >= 0)
                paired[size_t(moved[i])] = movedIn[size_t(moved[i])] = true;
        }
        for (const size_t p : pieces)
            paired[p] = true;
        for (const size_t i : gone)
            kept[i] = true;
        // A base paragraph whose words its neighbour's version here holds beyond the neighbour's
        // own (joined to it) is not also the side's paragraph elsewhere that resembles it, such as
        // a piece of another paragraph's split, which would then go with the join. One the side
        // holds elsewhere as it was is that paragraph, moved: a common word such as "the" that
        // the join holds from its other paragraph is no sign it was joined.
        for (size_t i = 0; i < base.size(); ++i) {
            if (aligned[i] || moved[i] < 0 || !baseParagraph[i] || jsonEqual(side[size_t(moved[i])], base[i]))
                continue;
            for (const size_t m : {i - 1, i + 1}) {
                if (m >= base.size() || !aligned[m] || aligned[m]->exact || !baseParagraph[m] ||
                    !sameShell(base[i], base[m]))
                    continue;
                const std::vector<size_t> &version = printAt(s, size_t(aligned[m]->index));
                // Words of paragraphs on the neighbour's far side, gone from the side, that its
                // version took in are its own join's: an "a" joined to it from there is no sign
                // that this one was joined too.
                std::vector<size_t> explained = printAt(0, m);
                for (size_t f = 2 * m - i; f < base.size() && !kept[f] && sameShell(base[m], base[f]) &&
                                           addsWords(version, explained, printAt(0, f));
                     f += m - i)
                    explained = unitedPrint(explained, printAt(0, f));
                if (sharedWords(version, unitedPrint(explained, printAt(0, i))) > sharedWords(version, explained)) {
                    kept[i] = false;
                    paired[size_t(moved[i])] = movedIn[size_t(moved[i])] = false;
                    moved[i] = -1;
                    break;
                }
            }
        }
        // A piece found past other blocks that holds as many words of the neighbouring paragraph
        // as of this one's, words the neighbour lost here too (or the neighbour is gone), names
        // neither.
        const auto heldAlikeByNeighbour = [&](size_t i, size_t k) {
            const size_t own = sharedWords(printAt(s, k), printAt(0, i));
            for (const size_t step : {size_t(-1), size_t(1)}) {
                const size_t m = nearestParagraph(i, step);
                if (m >= base.size() || own == 0 || sharedWords(printAt(s, k), printAt(0, m)) != own)
                    continue;
                const int at = aligned[m] ? aligned[m]->index : moved[m];
                if (at < 0 || sharedWords(printAt(s, k), printAt(s, size_t(at))) < own)
                    return true;
            }
            return false;
        };
        std::vector<bool> takenHere(base.size(), false); // by a split or a join on this side
        // How the other side paired the base blocks: its versions of them.
        const Alignment &there = s == 1 ? alignedRemote : alignedLocal;
        // A paragraph right beside this one's version, standing where another base paragraph
        // stood, gone from the side and edited in place on the other, that holds as many of that
        // one's words as of this one's is that one rewritten (what the other side took out of it
        // left it unlike its base), not a piece of this one: taken for a piece, the other side's
        // edit would stand beside it.
        const auto inPlaceOfGone = [&](size_t i, size_t k, const std::vector<size_t> &held,
                                       const std::vector<int> &before, const std::vector<size_t> &after) {
            // A piece made only of words this one's version lost, and of words the other side
            // typed into its version of this one (a merge that took them in), is its end or start
            // split off, whatever paragraph gone here held them too: no word of it is that one's.
            std::vector<size_t> lost;
            std::set_difference(printAt(0, i).begin(), printAt(0, i).end(), held.begin(), held.end(),
                                std::back_inserter(lost));
            if (there[i] && !there[i]->exact) {
                const std::vector<size_t> &theirs = printAt(3 - s, size_t(there[i]->index));
                std::vector<size_t> typed;
                std::set_difference(theirs.begin(), theirs.end(), printAt(0, i).begin(), printAt(0, i).end(),
                                    std::back_inserter(typed));
                lost = unitedPrint(lost, typed);
            }
            if (std::includes(lost.begin(), lost.end(), printAt(s, k).begin(), printAt(s, k).end()))
                return false;
            const size_t own = sharedWords(printAt(s, k), printAt(0, i));
            // The base paragraphs whose stretch on the side holds k run from the first whose next
            // paired block stands past k to the last whose previous one stands before it.
            size_t g = size_t(std::partition_point(after.begin(), after.begin() + qsizetype(base.size()),
                                                   [&](size_t at) { return at <= k; }) -
                              after.begin());
            for (; g < base.size() && before[g] < int(k); ++g)
                if (g != i && !aligned[g] && !kept[g] && !takenHere[g] && baseParagraph[g] && there[g] &&
                    !there[g]->exact && sameShell(base[g], side[k]) &&
                    sharedWords(printAt(s, k), printAt(0, g)) >= own)
                    return true;
            return false;
        };
        // A paragraph that shares with this one only words other base blocks hold too (such as
        // "plan") and holds a word only another base paragraph had is that one's version (joined,
        // typed on) or a piece of its split, not a piece of this one: taken for a piece, this
        // side's edit of that one would be merged into this one and lost beside the other side's.
        // Which words no other base block holds is read over the whole base list: in a note too
        // long for that (as for the search of a paragraph rewritten in place below), this check
        // and the one on joins are left out.
        const bool ownWordsRead =
            qint64(side.size()) <= maxMoveComparisons / qint64(std::max<size_t>(base.size(), 1));
        const auto namesAnother = [&](size_t i, size_t k) {
            if (!ownWordsRead)
                return false;
            const std::vector<size_t> &words = printAt(s, k);
            const auto ownShared = [&](size_t j) { return sharedWords(ownWordsOf(j), words) > 0; };
            if (ownShared(i))
                return false;
            for (size_t j = 0; j < base.size(); ++j)
                if (j != i && baseParagraph[j] && ownShared(j))
                    return true;
            return false;
        };
        // A base paragraph split into pieces none of which alone resembles it any more: the side's
        // new paragraphs, one after the other where it stood, that each hold some of its words
        // and together resemble it.
        const std::vector<int> before = previousMatched(aligned);
        const std::vector<size_t> after = nextMatched(aligned, side.size());
        for (size_t i = 0; i < base.size(); ++i) {
            if (aligned[i] || kept[i] || !baseParagraph[i])
                continue;
            const int previous = before[i];
            const int next = int(after[i]);
            for (int from = previous + 1; from < next; ++from) {
                std::vector<size_t> held;
                int to = from;
                while (to < next && !paired[size_t(to)] && sameShell(base[i], side[size_t(to)]) &&
                       sharedWords(printAt(0, i), printAt(s, size_t(to))) > 0 && !namesAnother(i, size_t(to))) {
                    held = unitedPrint(held, printAt(s, size_t(to)));
                    ++to;
                }
                if (to - from >= 2 && resemblance(printAt(0, i), held) > 0 &&
                    keepsWordOrder(wordsInOrder(base, i, i + 1), wordsInOrder(side, size_t(from), size_t(to)))) {
                    for (int k = from; k < to; ++k) {
                        unite(i, offsets[s] + size_t(k));
                        paired[size_t(k)] = true;
                    }
                    takenHere[i] = true;
                    structural.push_back(i);
                    // A base paragraph beside it, gone from the side too, whose words the pieces
                    // hold as well was joined to one of them.
                    for (const int step : {-1, 1}) {
                        std::vector<size_t> explained = printAt(0, i);
                        for (qsizetype m = qsizetype(i) + step; m >= 0 && m < qsizetype(base.size()); m += step) {
                            if (kept[size_t(m)] || takenHere[size_t(m)] || !sameShell(base[i], base[size_t(m)]) ||
                                !holdsBoth(held, explained, printAt(0, size_t(m))))
                                break;
                            unite(size_t(m), i);
                            takenHere[size_t(m)] = true;
                            explained = unitedPrint(explained, printAt(0, size_t(m)));
                        }
                    }
                    break;
                }
            }
        }
        // A new paragraph right beside another base paragraph's version here that holds, with
        // that version, exactly that one's words is that one split, not a join of paragraphs
        // gone here that shares a word with each (such as "note" and "a"): taken for their join,
        // met again, the piece is cut off that version's text and lost.
        std::vector<int> versionAt;
        const auto splitOffBeside = [&](size_t k) {
            if (versionAt.empty()) {
                versionAt.assign(side.size(), -1);
                for (size_t m = 0; m < base.size(); ++m) {
                    const int at = aligned[m] ? (aligned[m]->exact ? -1 : aligned[m]->index) : moved[m];
                    if (at >= 0)
                        versionAt[size_t(at)] = int(m);
                }
            }
            for (const size_t q : {k - 1, k + 1}) {
                const int j = q < side.size() ? versionAt[q] : -1;
                if (j >= 0 && baseParagraph[size_t(j)] && sameShell(base[size_t(j)], side[q]) &&
                    unitedPrint(printAt(s, k), printAt(s, q)) == printAt(0, size_t(j)))
                    return true;
            }
            return false;
        };
        // Base paragraphs joined into one that none of them alone resembles any more: the side's
        // new paragraph where they stood that holds some words of each and resembles them
        // together.
        for (size_t i = 0; i < base.size(); ++i) {
            if (aligned[i] || kept[i] || takenHere[i] || !baseParagraph[i])
                continue;
            for (int k = before[i] + 1; k < int(after[i]); ++k) {
                if (paired[size_t(k)] || !sameShell(base[i], side[size_t(k)]) || splitOffBeside(size_t(k)) ||
                    namesAnother(i, size_t(k)))
                    continue;
                std::vector<size_t> held;
                size_t to = i;
                size_t heldShared = 0;
                while (to < base.size() && !aligned[to] && !kept[to] && !takenHere[to] &&
                       sameShell(base[i], base[to])) {
                    // A paragraph joined in brings words of its own into the join: one that shares
                    // with it only words the paragraphs before already account for (a common word
                    // such as "plan") was not joined, and its own version here may stand apart.
                    std::vector<size_t> more = unitedPrint(held, printAt(0, to));
                    const size_t moreShared = sharedWords(printAt(s, size_t(k)), more);
                    if (moreShared <= heldShared)
                        break;
                    held = std::move(more);
                    heldShared = moreShared;
                    ++to;
                }
                if (to - i < 2 || resemblance(printAt(s, size_t(k)), held) == 0 ||
                    !keepsWordOrder(wordsInOrder(base, i, to), wordsInOrder(side, size_t(k), size_t(k) + 1)))
                    continue;
                for (size_t m = i; m < to; ++m) {
                    unite(m, offsets[s] + size_t(k));
                    takenHere[m] = true;
                }
                paired[size_t(k)] = true;
                structural.push_back(i);
                break;
            }
        }
        movedFrom.assign(side.size(), -1);
        for (size_t i = 0; i < base.size(); ++i)
            if (moved[i] >= 0 && !jsonEqual(base[i], side[size_t(moved[i])]))
                movedFrom[size_t(moved[i])] = int(i);
        // A piece right beside this one's version, of words this one had, whose words the version
        // holds as well where the paragraph beyond it (on the version's far side) had them too and
        // that one's version here lost them: the version's are that one's, joined to this one, and
        // the piece is still this one's, though both hold a word such as "plan". (On the other
        // side too, for its version of this one: its paragraph of the same words is no paragraph
        // both put in then.)
        const auto cutAndJoinedBeyond = [&](size_t list, size_t i, size_t version, size_t k, int step) {
            const size_t beyond = i - size_t(step);
            const std::vector<size_t> &piece = printAt(s, k);
            if (beyond >= base.size() || !baseParagraph[beyond] || !sameShell(base[i], base[beyond]) ||
                !std::includes(printAt(0, i).begin(), printAt(0, i).end(), piece.begin(), piece.end()) ||
                !std::includes(printAt(0, beyond).begin(), printAt(0, beyond).end(), piece.begin(), piece.end()) ||
                !std::includes(printAt(list, version).begin(), printAt(list, version).end(), piece.begin(),
                               piece.end()))
                return false;
            const Alignment &pairing = list == s ? aligned : there;
            const int at = pairing[beyond] ? pairing[beyond]->index : list == s ? moved[beyond] : -1;
            return at < 0 || sharedWords(printAt(list, size_t(at)), piece) == 0;
        };
        const auto cutHereJoinedBeyond = [&](size_t i, size_t p, size_t k, int step) {
            return k == p + size_t(step) && cutAndJoinedBeyond(s, i, p, k, step);
        };
        // Whether the other side holds, new (paired with no base block), the very paragraph a
        // piece here is, while its version of the base paragraph the piece would be split off
        // (i) lost none of the piece's words: both put that paragraph in (this side holds a merge
        // that took it in), and taken as a piece of a split here it would stand twice. (A piece
        // equal to a base block is that block, moved or in place, and no piece.)
        std::optional<NodeList> newThere;
        const auto putInThere = [&](size_t i, size_t k, int step) {
            if (!newThere) {
                newThere.emplace();
                const NodeList &other = *lists[3 - s];
                const std::vector<bool> pairedThere = matchedOnSide(there, other.size(), false);
                for (size_t j = 0; j < other.size(); ++j)
                    if (!pairedThere[j] && isParagraph(other[j]))
                        newThere->push_back(other[j]);
            }
            if (std::none_of(newThere->begin(), newThere->end(),
                             [&](const QJsonValue &node) { return jsonEqual(node, side[k]); }))
                return false;
            if (!there[i])
                return false;
            std::vector<size_t> lost;
            std::set_difference(printAt(0, i).begin(), printAt(0, i).end(),
                                printAt(3 - s, size_t(there[i]->index)).begin(),
                                printAt(3 - s, size_t(there[i]->index)).end(), std::back_inserter(lost));
            return sharedWords(lost, printAt(s, k)) == 0 &&
                   !cutAndJoinedBeyond(3 - s, i, size_t(there[i]->index), k, step);
        };
        // Right between the versions here of two base paragraphs side by side, a piece whose words
        // both versions lost (a common word both had) is the end split off one of them or the
        // start split off the other: the next base paragraph, or -1.
        const auto sharedPiece = [&](size_t i, size_t k, int step) {
            const size_t q = k + size_t(step);
            const int j = q < side.size() ? baseOf(q) : -1;
            if (j < 0 || size_t(j) != i + size_t(step) || !baseParagraph[size_t(j)] ||
                !sameShell(base[size_t(j)], side[q]))
                return -1;
            // With their marks: a word of the next one with marks of its own is no word of the piece.
            const auto marked = [](const QJsonValue &node) {
                std::vector<size_t> out;
                collectWords(node, out, true);
                std::sort(out.begin(), out.end());
                return out;
            };
            const std::vector<size_t> was = marked(base[size_t(j)]);
            const std::vector<size_t> kept = marked(side[q]);
            const std::vector<size_t> piece = marked(side[k]);
            std::vector<size_t> lost;
            std::set_difference(was.begin(), was.end(), kept.begin(), kept.end(), std::back_inserter(lost));
            return std::includes(lost.begin(), lost.end(), piece.begin(), piece.end()) ? j : -1;
        };
        // The other side's blocks moved there, for each base block (-1: none); read when first
        // asked.
        std::optional<std::vector<int>> movedThere;
        // Whether the other side's version of a base paragraph (changed, or also as it was, then
        // in place or moved) holds a piece's words beyond this side's version of it (at here).
        const auto heldThere = [&](size_t i, size_t here, size_t k, bool unchangedToo = false) {
            int at = there[i] && (!there[i]->exact || unchangedToo) ? there[i]->index : -1;
            if (!there[i] && unchangedToo) {
                if (!movedThere)
                    movedThere = movedNodes(base, *lists[3 - s], there);
                at = (*movedThere)[i];
            }
            if (at < 0)
                return false;
            const std::vector<size_t> &version = printAt(3 - s, size_t(at));
            std::vector<size_t> beyond;
            std::set_difference(version.begin(), version.end(), printAt(s, here).begin(), printAt(s, here).end(),
                                std::back_inserter(beyond));
            return std::includes(beyond.begin(), beyond.end(), printAt(s, k).begin(), printAt(s, k).end());
        };
        // Such a piece whose words the other side's version of the next paragraph holds (changed
        // or not) is the next one's: split off it here, while this one's loss of the words is a
        // change both made, or one this side made on its own. Not where another piece of the next
        // one here holds them already: its words are not lost then, and the other side's version
        // may hold the same word joined to it from this one.
        const auto leftToNext = [&](size_t i, size_t k, int step) {
            const int j = sharedPiece(i, k, step);
            if (j < 0 || !heldThere(size_t(j), k + size_t(step), k, true))
                return false;
            const size_t group = find(size_t(j));
            std::vector<size_t> inPieces;
            for (size_t m = 0; m < side.size(); ++m)
                if (m != k && m != k + size_t(step) && find(offsets[s] + m) == group)
                    inPieces = unitedPrint(inPieces, printAt(s, m));
            return !std::includes(inPieces.begin(), inPieces.end(), printAt(s, k).begin(), printAt(s, k).end());
        };
        // A piece that holds as many words of this paragraph as of another whose version stands
        // right beyond it, in place or moved (one ends with the words the other starts with), was
        // not cut from this one where this one's version here still holds some of them (of those
        // this one had: a word typed into the piece since is neither's).
        const auto stillHeldHere = [&](size_t i, size_t p, size_t k, int step) {
            const size_t q = k + size_t(step);
            const int j = q < side.size() ? versionOf(q) : -1;
            if (j < 0 || size_t(j) == i || !baseParagraph[size_t(j)] || !sameShell(base[size_t(j)], side[q]))
                return false;
            const std::vector<size_t> &piece = printAt(s, k);
            if (sharedWords(piece, printAt(0, size_t(j))) != sharedWords(piece, printAt(0, i)))
                return false;
            std::vector<size_t> lost;
            std::set_difference(printAt(0, i).begin(), printAt(0, i).end(), printAt(s, p).begin(),
                                printAt(s, p).end(), std::back_inserter(lost));
            std::vector<size_t> had;
            std::set_intersection(piece.begin(), piece.end(), printAt(0, i).begin(), printAt(0, i).end(),
                                  std::back_inserter(had));
            return !std::includes(lost.begin(), lost.end(), had.begin(), had.end());
        };
        for (size_t i = 0; i < base.size(); ++i) {
            const int at = aligned[i] ? aligned[i]->index : moved[i];
            // An unchanged block is a paragraph as its base block is.
            if (at < 0 || !baseParagraph[i] || (!(aligned[i] && aligned[i]->exact) && !isParagraph(side[size_t(at)])))
                continue;
            const size_t p = size_t(at);
            unite(i, offsets[s] + p);
            pairedBase[s][p] = int(i);
            if ((aligned[i] && aligned[i]->exact) || jsonEqual(base[i], side[p]))
                continue;
            // Split: the rest of the base paragraph's words in new paragraphs beside it, maybe
            // with a block or two of the side's own kept between them, and any number it moved in
            // (a move puts blocks anywhere: they don't keep the pieces apart). What the pieces on
            // one side of it hold is held already when those on the other are looked at: a piece
            // beyond another block that only repeats a word of them is not this paragraph's.
            std::vector<size_t> held = printAt(s, p);
            for (const int step : {-1, 1}) {
                int between = 0;
                int standing = 0;
                for (qsizetype k = qsizetype(p) + step; k >= 0 && k < qsizetype(side.size()); k += step) {
                    if (paired[size_t(k)] || movedIn[size_t(k)]) {
                        ++between;
                        if (!movedIn[size_t(k)] && ++standing > 2)
                            break;
                        continue;
                    }
                    // A piece another base paragraph's split already took, or one that holds
                    // more of a neighbouring base paragraph's words than of this one's (a word
                    // both have, such as "the", is no sign), is not this one's.
                    const size_t claimed = find(offsets[s] + size_t(k));
                    if (!sameShell(side[p], side[size_t(k)]) || (size[claimed] != 1 && claimed != find(i)) ||
                        heldMoreByNeighbour(i, s, size_t(k)) || (between > 0 && heldAlikeByNeighbour(i, size_t(k))) ||
                        heldMoreBeyond(i, size_t(k), step) || (between > 0 && endsAnother(i, size_t(k), step, paired)) ||
                        (between == 0 && inPlaceOfGone(i, size_t(k), held, before, after)) ||
                        !(holdsBoth(printAt(0, i), held, printAt(s, size_t(k)), k == qsizetype(p) + step) ||
                          cutHereJoinedBeyond(i, p, size_t(k), step)) ||
                        putInThere(i, size_t(k), step) || leftToNext(i, size_t(k), step) ||
                        stillHeldHere(i, p, size_t(k), step))
                        break;
                    unite(i, offsets[s] + size_t(k));
                    structural.push_back(i);
                    held = unitedPrint(held, printAt(s, size_t(k)));
                    // The piece may hold the base paragraph beyond it too, gone from the side:
                    // a piece split off and joined to that neighbour. Left out of the group, the
                    // other side's version of the neighbour would stand beside the joined words.
                    std::vector<size_t> explained = printAt(0, i);
                    for (qsizetype m = qsizetype(i) + step; m >= 0 && m < qsizetype(base.size()); m += step) {
                        if (kept[size_t(m)] || takenHere[size_t(m)] || !sameShell(base[i], base[size_t(m)]) ||
                            !holdsBoth(printAt(s, size_t(k)), explained, printAt(0, size_t(m))))
                            break;
                        unite(size_t(m), i);
                        takenHere[size_t(m)] = true;
                        explained = unitedPrint(explained, printAt(0, size_t(m)));
                    }
                    // The piece may be the start split off the next paragraph as well: one the
                    // other side's version of this paragraph, changed, holds too (a word joined
                    // to it there, from the next one, whose version here lost it as well) makes
                    // the two one text with it, and the other side's breaks between them are
                    // merged as such. Not where the other side took the next one out: its edit
                    // here stands on its own then.
                    if (const int j = sharedPiece(i, size_t(k), step);
                        j >= 0 && there[size_t(j)] && heldThere(i, p, size_t(k)))
                        unite(size_t(j), i);
                }
            }
            // Words moved across: the next base paragraph's version holds words of this one, or
            // this one's holds the next one's, beyond what the base paragraph had (a piece of a
            // split paragraph joined to its neighbour).
            const int nextAt = i + 1 >= base.size() ? -1 : aligned[i + 1] ? aligned[i + 1]->index : moved[i + 1];
            if (nextAt >= 0 && sameShell(base[i], base[i + 1]) && isParagraph(side[size_t(nextAt)])) {
                const std::vector<size_t> both = unitedPrint(printAt(0, i), printAt(0, i + 1));
                const size_t q = size_t(nextAt);
                // One word is enough when no other base block has it. Words the other paragraph's
                // version still holds did not move: they may be those of a paragraph joined to
                // this one that the other happens to share.
                // Nor did words the other side put into its version of the same paragraph, in
                // place: both put them in (this side holds a merge that took them in), and merged
                // as they stand they stand once.
                const auto withoutTheirs = [&](size_t version, size_t own) {
                    const std::vector<size_t> &words = printAt(s, version);
                    if (!there[own] || there[own]->exact)
                        return words;
                    std::vector<size_t> typed;
                    std::vector<size_t> out;
                    const std::vector<size_t> &theirs = printAt(3 - s, size_t(there[own]->index));
                    std::set_difference(theirs.begin(), theirs.end(), printAt(0, own).begin(),
                                        printAt(0, own).end(), std::back_inserter(typed));
                    std::set_difference(words.begin(), words.end(), typed.begin(), typed.end(),
                                        std::back_inserter(out));
                    return out;
                };
                // Nor did words the other side took out of the paragraph they would have come from
                // and holds nowhere: this side's loss of them there is that change met twice, and
                // the two paragraphs merged each on its own hold them once.
                const auto withoutLostThere = [&](const std::vector<size_t> &words, size_t other) {
                    if (!there[other] || there[other]->exact)
                        return words;
                    std::optional<std::vector<size_t>> &held = heldAnywhere[3 - s];
                    if (!held) {
                        held.emplace();
                        for (size_t k = 0; k < lists[3 - s]->size(); ++k)
                            held->insert(held->end(), printAt(3 - s, k).begin(), printAt(3 - s, k).end());
                        std::sort(held->begin(), held->end());
                        held->erase(std::unique(held->begin(), held->end()), held->end());
                    }
                    std::vector<size_t> out;
                    for (const size_t w : words)
                        if (!std::binary_search(printAt(0, other).begin(), printAt(0, other).end(), w) ||
                            std::binary_search(held->begin(), held->end(), w))
                            out.push_back(w);
                    return out;
                };
                const auto movesWords = [&](const std::vector<size_t> &words, size_t version, size_t own,
                                            size_t other, size_t otherVersion) {
                    // The words of base paragraphs on its far side, gone from the side, that
                    // the version took in (joined to it) are its own too: a word such as "the"
                    // that one of them shares with the other paragraph came with the join. So are
                    // those of one kept here that is put together with it already (split, its
                    // rest joined to it).
                    std::vector<size_t> ownHeld = printAt(0, own);
                    std::vector<size_t> bothHeld = both;
                    const qsizetype away = own > other ? 1 : -1;
                    for (qsizetype f = qsizetype(own) + away; f >= 0 && f < qsizetype(base.size()); f += away) {
                        if ((kept[size_t(f)] && find(size_t(f)) != find(own)) ||
                            !sameShell(base[own], base[size_t(f)]) ||
                            !addsWords(printAt(s, version), ownHeld, printAt(0, size_t(f))))
                            break;
                        ownHeld = unitedPrint(ownHeld, printAt(0, size_t(f)));
                        bothHeld = unitedPrint(bothHeld, printAt(0, size_t(f)));
                    }
                    const size_t beyond = sharedWords(words, bothHeld) - sharedWords(words, ownHeld);
                    if (beyond > 0 && stillHeld(words, ownHeld, bothHeld, printAt(s, otherVersion)))
                        return false;
                    if (beyond >= 2)
                        return true;
                    if (beyond == 0)
                        return false;
                    if (sharedWords(ownWordsOf(other), words) > 0)
                        return true;
                    // A common word is enough where it came with the other one's end (or start)
                    // cut off and standing at the facing edge of the version (the other one's
                    // version no longer holds it, as above): with it apart, that side's split and
                    // this side's join of the same words would clash.
                    std::vector<size_t> held;
                    std::vector<size_t> mine;
                    std::vector<size_t> across;
                    std::set_intersection(words.begin(), words.end(), bothHeld.begin(), bothHeld.end(),
                                          std::back_inserter(held));
                    std::set_intersection(words.begin(), words.end(), ownHeld.begin(), ownHeld.end(),
                                          std::back_inserter(mine));
                    std::set_difference(held.begin(), held.end(), mine.begin(), mine.end(),
                                        std::back_inserter(across));
                    return joinedAtEdge(side[version], base[other], across, other < own);
                };
                // Fewer words move no more: those the other side lost are read only for a move.
                const auto movedAcross = [&](size_t version, size_t own, size_t other, size_t otherVersion) {
                    const std::vector<size_t> words = withoutTheirs(version, own);
                    return movesWords(words, version, own, other, otherVersion) &&
                           movesWords(withoutLostThere(words, other), version, own, other, otherVersion);
                };
                // Only between versions that stand together, with nothing but paragraphs between
                // them: a block put between them keeps the two texts apart.
                bool together = true;
                for (size_t k = std::min(p, q) + 1; k < std::max(p, q) && together; ++k)
                    together = sameShell(side[p], side[k]);
                if (together && (movedAcross(p, i, i + 1, q) || movedAcross(q, i + 1, i, p))) {
                    unite(i, i + 1);
                    structural.push_back(i);
                }
            }
            // A paragraph whose version here turned out a piece of another's split is gone
            // from the side, and joined to this one where this one holds every word of it.
            const auto joinedWhenGone = [&](size_t m) {
                return std::find(gone.begin(), gone.end(), m) != gone.end() &&
                       std::includes(printAt(s, p).begin(), printAt(s, p).end(), printAt(0, m).begin(),
                                     printAt(0, m).end());
            };
            // Join: base paragraphs beside it, gone from the side, whose words it holds, each
            // adding words of its own. Together they explain more than half its words: a run of
            // joins typed on since may hold more new words than any two of them explain.
            // The way that explains more of its words is walked first, and what it takes in is
            // explained already when the other way is walked: a word such as "the" that a
            // paragraph on each side of it holds is no sign that both were joined, and the other
            // side, whose join may stand for another of the paragraphs, takes in only one.
            // A paragraph with words of its own of which the version holds none brought only
            // words other base blocks hold too ("plan", "the") and was not joined: it may stand
            // rewritten elsewhere on the side.
            const auto holdsNoOwnWord = [&](size_t version, size_t m) {
                if (!ownWordsRead)
                    return false;
                const std::vector<size_t> &own = ownWordsOf(m);
                return !own.empty() && sharedWords(own, printAt(s, version)) == 0;
            };
            const auto walk = [&](int step, std::vector<size_t> explained) {
                std::vector<size_t> joined;
                for (qsizetype m = qsizetype(i) + step; m >= 0 && m < qsizetype(base.size()); m += step) {
                    if ((kept[size_t(m)] && !joinedWhenGone(size_t(m))) ||
                        !sameShell(base[i], base[size_t(m)]) ||
                        !addsWords(printAt(s, p), explained, printAt(0, size_t(m))) || holdsNoOwnWord(p, size_t(m)))
                        break;
                    explained = unitedPrint(explained, printAt(0, size_t(m)));
                    joined.push_back(size_t(m));
                }
                return joined;
            };
            const auto heldWith = [&](const std::vector<size_t> &joined) {
                std::vector<size_t> held = printAt(0, i);
                for (const size_t m : joined)
                    held = unitedPrint(held, printAt(0, m));
                return held;
            };
            std::array<std::vector<size_t>, 2> ways{walk(-1, printAt(0, i)), walk(1, printAt(0, i))};
            const size_t back = sharedWords(printAt(s, p), heldWith(ways[0]));
            const size_t first = sharedWords(printAt(s, p), heldWith(ways[1])) > back ? 1 : 0;
            if (!ways[first].empty())
                ways[1 - first] = walk(first == 0 ? 1 : -1, heldWith(ways[first]));
            // Words the other side typed into its version of a base paragraph, in place, that
            // the join holds are explained too: a merge that took them in, typed on since.
            const auto typedThere = [&](size_t m) {
                std::vector<size_t> out;
                if (!there[m] || there[m]->exact)
                    return out;
                const std::vector<size_t> &version = printAt(3 - s, size_t(there[m]->index));
                std::set_difference(version.begin(), version.end(), printAt(0, m).begin(),
                                    printAt(0, m).end(), std::back_inserter(out));
                return out;
            };
            for (const std::vector<size_t> &joined : ways) {
                std::vector<size_t> held = printAt(0, i);
                std::vector<size_t> typed = typedThere(i);
                size_t explaining = 0;
                for (size_t k = 0; k < joined.size(); ++k) {
                    held = unitedPrint(held, printAt(0, joined[k]));
                    typed = unitedPrint(typed, typedThere(joined[k]));
                    if (2 * sharedWords(printAt(s, p), unitedPrint(held, typed)) > printAt(s, p).size())
                        explaining = k + 1;
                }
                for (size_t k = 0; k < explaining; ++k) {
                    unite(joined[k], offsets[s] + p);
                    takenHere[joined[k]] = true;
                    structural.push_back(i);
                }
            }
        }
        // A base paragraph rewritten in place past resembling it, that no split or join took in:
        // the side's paragraph, also taken in by none, where it stood (else anywhere) that holds
        // most of the words only it had. Put together with the other side's split or join of
        // it, such a word stands once.
        for (size_t i = 0; i < base.size(); ++i) {
            if (aligned[i] || kept[i] || takenHere[i] || !baseParagraph[i])
                continue;
            const int previous = before[i];
            const int next = int(after[i]);
            const bool wide =
                qint64(side.size()) <= maxMoveComparisons / qint64(std::max<size_t>(base.size(), 1));
            // The words of the whole list are read only where a paragraph there shares a word.
            bool sharing = false;
            for (int k = previous + 1; k < next && !sharing && !wide; ++k)
                sharing = sharedWords(printAt(0, i), printAt(s, size_t(k))) > 0;
            if (!sharing && !wide)
                continue;
            const std::vector<size_t> &own = ownWordsOf(i);
            const auto free = [&](size_t k) {
                return !paired[k] && !movedIn[k] && size[find(offsets[s] + k)] == 1 &&
                       sameShell(base[i], side[k]);
            };
            size_t best = 0;
            int bestAt = -1;
            for (int k = previous + 1; k < next && !own.empty(); ++k) {
                if (!free(size_t(k)))
                    continue;
                if (const size_t shared = sharedWords(own, printAt(s, size_t(k))); shared > best) {
                    best = shared;
                    bestAt = k;
                }
            }
            // None there: one anywhere that holds a word of it no other base paragraph has (it
            // was moved, or what stood around it was).
            if (bestAt < 0 && wide) {
                for (size_t k = 0; k < side.size() && !own.empty(); ++k) {
                    if (!free(k))
                        continue;
                    if (const size_t shared = sharedWords(own, printAt(s, k)); shared > best) {
                        best = shared;
                        bestAt = int(k);
                    }
                }
            }
            if (bestAt >= 0) {
                unite(i, offsets[s] + size_t(bestAt));
                paired[size_t(bestAt)] = true;
                pairedBase[s][size_t(bestAt)] = int(i);
            }
        }
    }
    if (structural.empty())
        return std::nullopt;

    // A side's new paragraph beside a group's paragraph that holds words of the group's base
    // paragraphs (a piece split off one of them and kept apart) belongs to the group too.
    {
        std::vector<bool> inGroup(total, false);
        for (const size_t i : structural)
            inGroup[find(i)] = true;
        const auto groupPrint = [&](size_t root) {
            std::vector<size_t> out;
            for (size_t i = 0; i < base.size(); ++i)
                if (find(i) == root)
                    out = unitedPrint(out, printAt(0, i));
            return out;
        };
        for (size_t s = 1; s <= 2; ++s) {
            const NodeList &side = *lists[s];
            for (size_t j = 0; j < side.size(); ++j) {
                const size_t self = offsets[s] + j;
                if (find(self) != self || size[self] != 1 || !isParagraph(side[j]))
                    continue;
                for (const size_t k : {j - 1, j + 1}) {
                    if (k >= side.size() || !inGroup[find(offsets[s] + k)] || !sameShell(side[j], side[k]))
                        continue;
                    const std::vector<size_t> &words = printAt(s, j);
                    const size_t root = find(offsets[s] + k);
                    const std::vector<size_t> group = groupPrint(root);
                    const size_t shared = sharedWords(words, group);
                    // One word alone names the piece only when no base block outside the group
                    // has it: a word such as "the" that only the paragraphs put together there
                    // hold is theirs.
                    const auto heldOutside = [&] {
                        std::vector<size_t> common;
                        std::set_intersection(words.begin(), words.end(), group.begin(), group.end(),
                                              std::back_inserter(common));
                        for (size_t i = 0; i < base.size(); ++i)
                            if (find(i) != root && sharedWords(common, printAt(0, i)) > 0)
                                return true;
                        return false;
                    };
                    if (shared == 1 && heldOutside())
                        continue;
                    if (!words.empty() && 2 * shared >= words.size()) {
                        unite(self, offsets[s] + k);
                        break;
                    }
                }
            }
        }
    }

    // Each group's stretch in each list, when it is one stretch of like paragraphs that holds
    // nothing of another group.
    std::vector<size_t> roots;
    for (const size_t i : structural)
        roots.push_back(find(i));
    std::sort(roots.begin(), roots.end());
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    std::array<std::vector<bool>, 3> used{std::vector<bool>(base.size()), std::vector<bool>(local.size()),
                                          std::vector<bool>(remote.size())};
    // Each group's paragraphs of each list, in the order their texts are put together; the group
    // stands where its first paragraph in the list's order stood.
    struct Run {
        size_t root = 0;
        size_t at = 0;
        std::vector<size_t> members;
    };
    std::array<std::vector<Run>, 3> runs;
    for (const size_t root : roots) {
        std::array<std::optional<Run>, 3> found;
        bool whole = true;
        for (size_t s = 0; s < 3 && whole; ++s) {
            const NodeList &list = *lists[s];
            // The group's paragraphs from its first in this list, in one stretch of like
            // paragraphs; one that stands elsewhere (moved away, or with a block moved in
            // between) has its text put back among them at its base place: what was joined into
            // another paragraph no longer stands where it was.
            std::vector<size_t> members;
            for (size_t j = 0; j < list.size(); ++j)
                if (find(offsets[s] + j) == root)
                    members.push_back(j);
            if (members.empty())
                continue;
            // A piece paired with no base paragraph stands at the place of the one before it in
            // the list, the paragraph it was split from: moved away, it goes back after it.
            std::unordered_map<size_t, int> places;
            int last = -1;
            for (const size_t j : members) {
                if (pairedBase[s][j] >= 0)
                    last = pairedBase[s][j];
                places[j] = pairedBase[s][j] >= 0 ? pairedBase[s][j] : last;
            }
            const auto basePlace = [&](size_t j) { return places[j]; };
            const size_t from = members.front();
            size_t to = from;
            for (size_t j = from; j < list.size() && !used[s][j] && sameShell(list[from], list[j]); ++j) {
                const size_t at = find(offsets[s] + j);
                if (at == root)
                    to = j + 1;
                else if (size[at] != 1)
                    break;
            }
            Run run{root, from, {}};
            for (size_t j = from; j < to; ++j)
                run.members.push_back(j);
            for (const size_t j : members) {
                if (j < to)
                    continue;
                if (used[s][j] || !sameShell(list[from], list[j])) {
                    whole = false;
                    break;
                }
                const auto later = std::find_if(run.members.begin(), run.members.end(),
                                                [&](size_t k) { return basePlace(k) > basePlace(j); });
                run.members.insert(later, j);
            }
            if (whole)
                found[s] = std::move(run);
        }
        if (!whole || !found[0])
            continue;
        for (size_t s = 0; s < 3; ++s) {
            if (!found[s])
                continue;
            for (const size_t j : found[s]->members)
                used[s][j] = true;
            runs[s].push_back(std::move(*found[s]));
        }
    }
    if (runs[0].empty())
        return std::nullopt;

    // The lists rebuilt, and where each group's joined paragraph now stands.
    std::array<NodeList, 3> rebuilt;
    std::array<std::unordered_map<size_t, int>, 3> placed; // root: place
    for (size_t s = 0; s < 3; ++s) {
        std::unordered_map<size_t, const Run *> starting;
        for (const Run &run : runs[s])
            starting[run.at] = &run;
        const NodeList &list = *lists[s];
        for (size_t j = 0; j < list.size(); ++j) {
            if (const auto it = starting.find(j); it != starting.end()) {
                placed[s][it->second->root] = int(rebuilt[s].size());
                QJsonObject joined = list[j].toObject();
                QJsonArray content;
                for (const size_t k : it->second->members) {
                    if (k != it->second->members.front())
                        content.append(pieceBreak());
                    for (const QJsonValue &node : arrayItems(member(list[k], QStringLiteral("content"))))
                        content.append(node);
                }
                if (content.isEmpty())
                    joined.remove(QStringLiteral("content"));
                else
                    joined.insert(QStringLiteral("content"), content);
                rebuilt[s].push_back(joined);
            } else if (!used[s][j]) {
                rebuilt[s].push_back(list[j]);
            }
        }
    }
    Regrouped out{std::move(rebuilt[0]), std::move(rebuilt[1]), std::move(rebuilt[2]), {}};
    for (const Run &run : runs[0]) {
        std::array<int, 3> group{-1, -1, -1};
        for (size_t s = 0; s < 3; ++s)
            if (const auto it = placed[s].find(run.root); it != placed[s].end())
                group[s] = it->second;
        out.groups.push_back(group);
    }
    return out;
}

// Whether every group put together pairs with itself on each side that holds it, in place or
// moved; a group the alignment left unpaired (its texts too changed to resemble) is paired
// where that keeps the order. Else the lists are merged as they came.
// Groups paired as moved whatever their likeness: base position, side position.
struct ForcedMoves {
    std::vector<std::pair<int, int>> local;
    std::vector<std::pair<int, int>> remote;
};

bool groupsPair(const Regrouped &regrouped, Alignment &alignedLocal, Alignment &alignedRemote, ForcedMoves &forced)
{
    for (const auto &group : regrouped.groups) {
        for (size_t s = 1; s <= 2; ++s) {
            if (group[s] < 0)
                continue;
            Alignment &aligned = s == 1 ? alignedLocal : alignedRemote;
            const auto &match = aligned[size_t(group[0])];
            if (match && match->index == group[s])
                continue;
            if (match)
                return false;
            int before = -1;
            for (size_t i = size_t(group[0]); i-- > 0;)
                if (aligned[i]) {
                    before = aligned[i]->index;
                    break;
                }
            int after = int((s == 1 ? regrouped.local : regrouped.remote).size());
            for (size_t i = size_t(group[0]) + 1; i < aligned.size(); ++i)
                if (aligned[i]) {
                    after = aligned[i]->index;
                    break;
                }
            if (before < group[s] && group[s] < after) {
                aligned[size_t(group[0])] = Match{group[s], false};
                continue;
            }
            // Out of order: the side moved it; it is paired as moved, unless the side's
            // joined paragraph already pairs with another base block.
            if (std::any_of(aligned.begin(), aligned.end(),
                            [&](const std::optional<Match> &m) { return m && m->index == group[s]; }))
                return false;
            (s == 1 ? forced.local : forced.remote).emplace_back(group[0], group[s]);
        }
    }
    return true;
}

// A block one side holds exactly as the other side holds its version of a base block is that
// block met again (this side holds a merge that took the other side's edit in), though the
// alignment paired it with another base block it only resembles (two tables whose rows share
// their words): both base blocks' pairings on this side are undone, so that each is paired as
// moved with the block it resembles most.
void unpairEditsMetAgain(const NodeList &base, const NodeList &local, const NodeList &remote,
                         const ThreeClasses &classes, Alignment &alignedLocal, Alignment &alignedRemote)
{
    for (const bool isLocal : {true, false}) {
        Alignment &aligned = isLocal ? alignedLocal : alignedRemote;
        const Alignment &there = isLocal ? alignedRemote : alignedLocal;
        const NodeList &other = isLocal ? remote : local;
        const std::vector<int> &sideClasses = isLocal ? classes.local : classes.remote;
        const std::vector<int> &otherClasses = isLocal ? classes.remote : classes.local;
        std::vector<int> pairedWith(sideClasses.size(), -1); // for each position here, the base block paired inexactly
        std::unordered_map<int, int> held; // the class of each such block: its first position there, or -1
        for (size_t k = 0; k < base.size(); ++k)
            if (aligned[k] && !aligned[k]->exact) {
                pairedWith[size_t(aligned[k]->index)] = int(k);
                held.emplace(sideClasses[size_t(aligned[k]->index)], -1);
            }
        if (held.empty())
            continue;
        for (size_t o = 0; o < otherClasses.size(); ++o)
            if (const auto found = held.find(otherClasses[o]); found != held.end() && found->second < 0)
                found->second = int(o);
        std::vector<int> heldThere; // for each position there, the base block held there (in place or moved), or -1
        for (size_t j = 0; j < sideClasses.size(); ++j) {
            const int k = pairedWith[j];
            const auto found = k < 0 ? held.end() : held.find(sideClasses[j]);
            if (found == held.end() || found->second < 0)
                continue;
            // Both sides hold it as the version of the same base block: nothing to mend.
            if (there[size_t(k)] && there[size_t(k)]->index == found->second)
                continue;
            if (heldThere.empty()) {
                heldThere.assign(other.size(), -1);
                const std::vector<int> moved = movedNodes(base, other, there);
                for (size_t b = 0; b < base.size(); ++b)
                    if (const int at = there[b] ? there[b]->index : moved[b]; at >= 0)
                        heldThere[size_t(at)] = int(b);
            }
            const int i = heldThere[size_t(found->second)];
            if (i < 0 || i == k)
                continue;
            if (aligned[size_t(i)])
                pairedWith[size_t(aligned[size_t(i)]->index)] = -1;
            aligned[size_t(i)].reset();
            aligned[size_t(k)].reset();
        }
    }
}

void markedWords(const QJsonValue &node, std::vector<size_t> &out)
{
    collectWords(node, out, true);
}

using WordCounts = std::unordered_map<size_t, int>;

void countMarkedWords(const std::vector<size_t> &words, WordCounts &counts, int by = 1)
{
    for (const size_t w : words)
        counts[w] += by;
}

// Drops from a merged list each block whose words, marks and all, stand in their order inside
// another block put out (maybe with words typed in between), where both can't be: with it gone
// every one of its words still stands as often as either side holds it. That is a change met
// twice, taken in by one side's version of another block (a piece of a split joined there by an
// earlier merge, or a rewrite both hold) and put out once more as the other side's own block.
// The block holds a word only one of the base blocks either side changed had, so a paragraph
// both devices typed alike on their own is not taken for it.
void dropTakenTwice(const NodeList &base, const NodeList &local, const NodeList &remote,
                    const Alignment &alignedLocal, const Alignment &alignedRemote, NodeList &out,
                    const std::vector<char> &unchanged, bool overlapped)
{
    if (std::all_of(unchanged.begin(), unchanged.end(), [](char c) { return c != 0; }))
        return;
    // Counted without the blocks that stand unchanged everywhere: they count alike on all sides.
    std::vector<bool> sharedBase(base.size(), false);
    std::vector<bool> sharedLocal(local.size(), false);
    std::vector<bool> sharedRemote(remote.size(), false);
    for (size_t i = 0; i < base.size(); ++i)
        if (alignedLocal[i] && alignedLocal[i]->exact && alignedRemote[i] && alignedRemote[i]->exact) {
            sharedBase[i] = true;
            sharedLocal[size_t(alignedLocal[i]->index)] = true;
            sharedRemote[size_t(alignedRemote[i]->index)] = true;
        }
    WordCounts inLocal;
    WordCounts inRemote;
    WordCounts merged;
    std::vector<size_t> words;
    for (const auto &[list, shared, counts] :
         {std::tuple{&local, &sharedLocal, &inLocal}, std::tuple{&remote, &sharedRemote, &inRemote}})
        for (size_t j = 0; j < list->size(); ++j)
            if (!(*shared)[j]) {
                words.clear();
                markedWords((*list)[j], words);
                countMarkedWords(words, *counts);
            }
    std::vector<std::vector<size_t>> outWords(out.size());
    for (size_t k = 0; k < out.size(); ++k)
        if (!unchanged[k]) {
            markedWords(out[k], outWords[k]);
            countMarkedWords(outWords[k], merged);
        }
    const auto most = [&](size_t w) {
        const auto l = inLocal.find(w);
        const auto r = inRemote.find(w);
        return std::max(l == inLocal.end() ? 0 : l->second, r == inRemote.end() ? 0 : r->second);
    };
    bool doubled = false;
    for (const auto &[w, count] : merged)
        if (count > most(w)) {
            doubled = true;
            break;
        }
    if (!doubled)
        return;

    std::optional<WordCounts> inBase;
    std::optional<WordCounts> plainInBase;
    // The words of the base blocks some side changed, with their marks or without.
    const auto wordsOfBase = [&](bool withMarks) {
        WordCounts counts;
        std::vector<size_t> held;
        for (size_t i = 0; i < base.size(); ++i)
            if (!sharedBase[i]) {
                held.clear();
                collectWords(base[i], held, withMarks);
                countMarkedWords(held, counts);
            }
        return counts;
    };
    // One side's version of a base block the other side no longer has (taken out there, or
    // joined into another block): a block of common words only, it is still no paragraph both
    // devices typed on their own.
    std::optional<NodeList> versionsOfGone;
    const auto keptOnOneSide = [&](const QJsonValue &node) {
        if (!versionsOfGone) {
            versionsOfGone.emplace();
            for (size_t i = 0; i < base.size(); ++i) {
                const auto &inLocal = alignedLocal[i];
                const auto &inRemote = alignedRemote[i];
                if (inLocal && !inLocal->exact && !inRemote)
                    versionsOfGone->push_back(local[size_t(inLocal->index)]);
                else if (inRemote && !inRemote->exact && !inLocal)
                    versionsOfGone->push_back(remote[size_t(inRemote->index)]);
            }
        }
        return std::any_of(versionsOfGone->begin(), versionsOfGone->end(),
                           [&](const QJsonValue &version) { return jsonEqual(version, node); });
    };
    std::vector<bool> dropped(out.size(), false);
    for (size_t k = out.size(); k-- > 0;) {
        const std::vector<size_t> &own = outWords[k];
        if (unchanged[k] || own.empty() || identityKey(out[k]).contains(QLatin1Char('#')))
            continue;
        WordCounts here;
        countMarkedWords(own, here);
        bool standsTwice = false;
        for (const auto &[w, count] : here)
            standsTwice = standsTwice || merged[w] > most(w);
        if (!standsTwice)
            continue;
        if (!inBase)
            inBase = wordsOfBase(true);
        const auto baseCount = [&](size_t w) {
            const auto found = inBase->find(w);
            return found == inBase->end() ? 0 : found->second;
        };
        // A word at a place of the block that only one base block holds, its marks aside too: a
        // word such as "the" whose marks a side changed in another block is that block's, and no
        // sign that this one came from where the other side keeps it.
        if (!plainInBase)
            plainInBase = wordsOfBase(false);
        std::vector<size_t> plain;
        collectWords(out[k], plain);
        std::vector<size_t> positions(std::min(own.size(), plain.size()));
        std::iota(positions.begin(), positions.end(), size_t(0));
        const auto ofOneBaseBlock = [&](size_t x) {
            const auto found = plainInBase->find(plain[x]);
            return baseCount(own[x]) == 1 && found != plainInBase->end() && found->second == 1;
        };
        // A word several changed base blocks hold ("the") says nothing of where it came from:
        // one side may have typed it over elsewhere.
        const bool spare = std::all_of(here.begin(), here.end(), [&](const auto &entry) {
            return baseCount(entry.first) > 1 || merged[entry.first] - entry.second >= most(entry.first);
        });
        // In their order, maybe with words typed in between since.
        const auto holds = [&own](const std::vector<size_t> &other) {
            size_t at = 0;
            for (const size_t w : other)
                if (at < own.size() && w == own[at])
                    ++at;
            return at == own.size();
        };
        bool inside = false;
        if (spare && (std::any_of(positions.begin(), positions.end(), ofOneBaseBlock) || keptOnOneSide(out[k])))
            for (size_t y = 0; y < out.size() && !inside; ++y)
                inside = y != k && !dropped[y] && !unchanged[y] && outWords[y].size() >= own.size() &&
                         holds(outWords[y]);
        // The same block put out twice where neither side holds it twice: both put it in, and one
        // side's copy went out inside a paragraph that side joined (taken apart again since).
        if (spare && !inside) {
            const auto equalTo = [&](const QJsonValue &node) { return jsonEqual(node, out[k]); };
            qsizetype twins = 0;
            for (size_t y = 0; y < out.size(); ++y)
                twins += !dropped[y] && equalTo(out[y]) ? 1 : 0;
            // Once only, it is a merge of the two sides' versions, which neither holds as such.
            inside = twins > std::max({std::ptrdiff_t(1), std::count_if(local.begin(), local.end(), equalTo),
                                       std::count_if(remote.begin(), remote.end(), equalTo)});
        }
        if (!inside) {
            // Where the sides overlapped, this device's version stands and the other's goes to
            // the conflict copy: a block only the other device put out that repeats a word of one
            // base block, which this device's version holds already, is that version's rival
            // (the word moved there while this device kept it in place), not a block of its own.
            if (!overlapped || std::none_of(positions.begin(), positions.end(), [&](size_t x) {
                    return ofOneBaseBlock(x) && merged[own[x]] > most(own[x]);
                }))
                continue;
            const auto equalTo = [&](const QJsonValue &node) { return jsonEqual(node, out[k]); };
            if (std::none_of(remote.begin(), remote.end(), equalTo) ||
                std::any_of(local.begin(), local.end(), equalTo))
                continue;
        }
        dropped[k] = true;
        countMarkedWords(own, merged, -1);
    }
    if (std::none_of(dropped.begin(), dropped.end(), [](bool d) { return d; }))
        return;
    NodeList kept;
    for (size_t k = 0; k < out.size(); ++k)
        if (!dropped[k])
            kept.push_back(out[k]);
    out = std::move(kept);
}

// unchangedOut, when given, gets for each block put out whether it is a base block neither side
// changed.
std::optional<NodeList> mergeBlocks(const NodeList &base, const NodeList &local, const NodeList &remote,
                                    const Alignment *alignedLocal, const Alignment *alignedRemote,
                                    Context &context, const ForcedMoves *forced = nullptr,
                                    std::vector<char> *unchangedOut = nullptr);

} // namespace

std::optional<NodeList> mergeChildren(const NodeList &base, const NodeList &local, const NodeList &remote,
                                      Context &context)
{
    const ThreeClasses classes = threeClasses(base, local, remote);
    auto alignedLocal = alignClasses(base, local, classes.base, classes.local);
    auto alignedRemote = alignClasses(base, remote, classes.base, classes.remote);
    if (!alignedLocal || !alignedRemote)
        return std::nullopt;
    unpairEditsMetAgain(base, local, remote, classes, *alignedLocal, *alignedRemote);
    std::vector<char> unchanged;
    const auto plain = [&]() -> std::optional<NodeList> {
        auto merged =
            mergeBlocks(base, local, remote, &*alignedLocal, &*alignedRemote, context, nullptr, &unchanged);
        if (merged)
            dropTakenTwice(base, local, remote, *alignedLocal, *alignedRemote, *merged, unchanged,
                           context.overlaps > 0);
        return merged;
    };
    const std::optional<Regrouped> regrouped = regroup(base, local, remote, *alignedLocal, *alignedRemote);
    if (!regrouped)
        return plain();
    const ThreeClasses again = threeClasses(regrouped->base, regrouped->local, regrouped->remote);
    auto joinedLocal = alignClasses(regrouped->base, regrouped->local, again.base, again.local);
    auto joinedRemote = alignClasses(regrouped->base, regrouped->remote, again.base, again.remote);
    if (!joinedLocal || !joinedRemote)
        return std::nullopt;
    ForcedMoves forced;
    if (!groupsPair(*regrouped, *joinedLocal, *joinedRemote, forced))
        return plain();
    const auto merged = mergeBlocks(regrouped->base, regrouped->local, regrouped->remote, &*joinedLocal,
                                    &*joinedRemote, context, &forced, &unchanged);
    if (!merged)
        return std::nullopt;
    // Taken apart at the piece breaks first: a piece of a split may be what stands twice.
    NodeList pieces = splitPieces(*merged, unchanged);
    dropTakenTwice(regrouped->base, regrouped->local, regrouped->remote, *joinedLocal, *joinedRemote, pieces,
                   unchanged, context.overlaps > 0);
    return pieces;
}

namespace {

std::optional<NodeList> mergeBlocks(const NodeList &base, const NodeList &local, const NodeList &remote,
                                    const Alignment *alignedLocal, const Alignment *alignedRemote,
                                    Context &context, const ForcedMoves *forced,
                                    std::vector<char> *unchangedOut)
{
    const std::vector<bool> exactLocal = matchedOnSide(*alignedLocal, local.size(), true);
    const std::vector<bool> exactRemote = matchedOnSide(*alignedRemote, remote.size(), true);
    std::vector<int> movedLocal = movedNodes(base, local, *alignedLocal);
    std::vector<int> movedRemote = movedNodes(base, remote, *alignedRemote);
    tablesMovedPastBase(base, local, *alignedLocal, movedLocal, remote, *alignedRemote, movedRemote);
    tablesMovedPastBase(base, remote, *alignedRemote, movedRemote, local, *alignedLocal, movedLocal);
    if (forced) {
        for (const auto &[side, moved] : {std::pair{&forced->local, &movedLocal}, std::pair{&forced->remote, &movedRemote}})
            for (const auto &[at, to] : *side) {
                std::replace(moved->begin(), moved->end(), to, -1);
                (*moved)[size_t(at)] = to;
            }
    }

    // A block one side moved is merged with the other side's version of it and stands once: at
    // this device's place when this device moved it or edited it where it was, else at the other
    // device's new place. Moved unchanged onto a deletion, it is gone; moved and edited, the edit
    // stands.
    std::vector<std::optional<QJsonValue>> replaceLocal(local.size());
    std::vector<bool> skipLocal(local.size(), false);
    std::vector<bool> skipRemote(remote.size(), false);
    for (size_t i = 0; i < base.size(); ++i) {
        const auto &inLocal = (*alignedLocal)[i];
        const auto &inRemote = (*alignedRemote)[i];
        const int remoteAt = inRemote ? inRemote->index : movedRemote[i];
        if (movedLocal[i] >= 0) {
            const size_t j = size_t(movedLocal[i]);
            if (remoteAt < 0) {
                skipLocal[j] = jsonEqual(local[j], base[i]);
                continue;
            }
            const auto merged = mergeNode(base[i], local[j], remote[size_t(remoteAt)], context);
            if (!merged)
                return std::nullopt;
            replaceLocal[j] = *merged;
            skipRemote[size_t(remoteAt)] = true;
        } else if (movedRemote[i] >= 0) {
            const size_t j = size_t(movedRemote[i]);
            if (!inLocal) {
                skipRemote[j] = jsonEqual(remote[j], base[i]);
            } else if (!inLocal->exact) {
                const auto merged = mergeNode(base[i], local[size_t(inLocal->index)], remote[j], context);
                if (!merged)
                    return std::nullopt;
                replaceLocal[size_t(inLocal->index)] = *merged;
                skipRemote[j] = true;
            }
        }
    }

    const std::vector<size_t> nextLocal = nextMatched(*alignedLocal, local.size());
    const std::vector<size_t> nextRemote = nextMatched(*alignedRemote, remote.size());

    // A block one side edited and the other replaced at its place with a block of its kind that
    // still shares words with it ("at noon" of "Meet Tom at noon" in "Lunch with Anna at noon") is
    // the one block both edited, when their edits merge without an overlap; else the edit and the
    // replacement both stand. A list's item and a table's row or cell is known by its place too:
    // the one item put in where the base item was is that item, also when both changed it
    // differently (an overlap) or both rewrote it.
    std::vector<bool> takenLocal = matchedOnSide(*alignedLocal, local.size(), false);
    std::vector<bool> takenRemote = matchedOnSide(*alignedRemote, remote.size(), false);
    for (size_t i = 0; i < base.size(); ++i) {
        if (movedLocal[i] >= 0)
            takenLocal[size_t(movedLocal[i])] = true;
        if (movedRemote[i] >= 0)
            takenRemote[size_t(movedRemote[i])] = true;
    }
    const std::vector<int> previousLocal = previousMatched(*alignedLocal);
    const std::vector<int> previousRemote = previousMatched(*alignedRemote);
    const std::vector<bool> heldLocal = takenLocal;
    const std::vector<bool> heldRemote = takenRemote;
    struct Candidate {
        size_t at = 0;
        bool alone = false; // the only block of its kind put in there
        // Found by the other side's typed words alone where a new block of this side's own
        // could stand as well: this side's version stands, and the other's is set aside with
        // an overlap.
        bool inDoubt = false;
    };
    // Whether a side holds, besides the given block, one the other side changed or put in,
    // exactly as the other side has it: a sign that side holds a merge that took the other's
    // changes in. The other side's blocks are hashed when first asked.
    std::array<std::optional<std::unordered_map<quint64, std::vector<size_t>>>, 2> changedOnOther;
    const auto holdsAChangeOf = [&](bool isLocal, size_t besides) {
        const NodeList &side = isLocal ? local : remote;
        const NodeList &other = isLocal ? remote : local;
        auto &changed = changedOnOther[isLocal ? 0 : 1];
        if (!changed) {
            const std::vector<bool> &exactThere = isLocal ? exactRemote : exactLocal;
            changed.emplace();
            for (size_t k = 0; k < other.size(); ++k)
                if (!exactThere[k] && holdsSomething(other[k]))
                    (*changed)[valueHash(other[k], 0)].push_back(k);
        }
        const std::vector<bool> &exactHere = isLocal ? exactLocal : exactRemote;
        for (size_t j = 0; j < side.size(); ++j) {
            if (exactHere[j] || j == besides)
                continue;
            if (const auto found = changed->find(valueHash(side[j], 0)); found != changed->end())
                for (const size_t k : found->second)
                    if (jsonEqual(side[j], other[k]))
                        return true;
        }
        return false;
    };
    std::optional<std::vector<size_t>> distinct;
    // For each position of a side, the base block held there (in place or moved), or -1; made
    // when first asked.
    std::array<std::vector<int>, 2> heldBase;
    // Every word of the base list once, sorted; read when first asked.
    std::optional<std::vector<size_t>> baseWords;
    const auto baseAt = [&](bool isLocal) -> const std::vector<int> & {
        std::vector<int> &at = heldBase[isLocal ? 0 : 1];
        if (at.empty()) {
            const Alignment &aligned = isLocal ? *alignedLocal : *alignedRemote;
            const std::vector<int> &moved = isLocal ? movedLocal : movedRemote;
            at.assign(isLocal ? local.size() : remote.size(), -1);
            for (size_t k = 0; k < base.size(); ++k)
                if (const int j = aligned[k] ? aligned[k]->index : moved[k]; j >= 0)
                    at[size_t(j)] = int(k);
        }
        return at;
    };
    const auto replacement = [&](size_t i, const NodeList &side, const std::vector<bool> &taken, int from, size_t to,
                                 const QJsonValue *version = nullptr) -> std::optional<Candidate> {
        const QString key = identityKey(base[i]);
        if (key.contains(QLatin1Char('#')))
            return std::nullopt;
        const Print print = printOf(base[i]);
        size_t best = 0;
        int count = 0;
        std::optional<size_t> bestAt;
        std::optional<size_t> any;
        // How many of the words only this base block had the best one keeps; read on a tie.
        std::optional<size_t> bestOwn;
        for (size_t j = size_t(from + 1); j < to; ++j) {
            if (taken[j] || identityKey(side[j]) != key)
                continue;
            ++count;
            any = j;
            const Print other = printOf(side[j]);
            const size_t shared = sharedWords(print.words, other.words) + 1000 * sharedChildren(print, other);
            if (shared > best) {
                best = shared;
                bestAt = j;
                bestOwn.reset();
            } else if (shared == best && bestAt && version) {
                // Of two that keep as many of its words, the one that keeps a word only it had:
                // a word another base block holds too ("the") names neither. Only where the
                // other side holds its version: where both rewrote it, a rewrite both hold alike
                // is one block put in by both, at the place both put it.
                if (!distinct)
                    distinct = distinctWords(base);
                const std::vector<size_t> own = ownWords(print.words, *distinct);
                if (!bestOwn)
                    bestOwn = sharedWords(own, wordPrint(side[*bestAt]));
                if (const size_t ownHere = sharedWords(own, other.words); ownHere > *bestOwn) {
                    bestAt = j;
                    bestOwn = ownHere;
                }
            }
        }
        if (count == 1 && positional(key))
            return Candidate{*any, true};
        // None that kept a word of it: one there that holds a word the other side's version put
        // in (a change met twice: this side holds a merge that took it in).
        if (!bestAt && version) {
            std::vector<size_t> added;
            const std::vector<size_t> words = wordPrint(*version);
            std::set_difference(words.begin(), words.end(), print.words.begin(), print.words.end(),
                                std::back_inserter(added));
            const auto holdingAdded = [&](int after, size_t before) {
                for (size_t j = size_t(after + 1); j < before && !added.empty(); ++j) {
                    if (taken[j] || identityKey(side[j]) != key)
                        continue;
                    if (const size_t shared = sharedWords(added, wordPrint(side[j])); shared > best) {
                        best = shared;
                        bestAt = j;
                    }
                }
            };
            holdingAdded(from, to);
            bool inDoubt = false;
            // Or where it stands beside a neighbour this side moved: what stood around it there
            // went elsewhere, it stayed beside the neighbour.
            if (!bestAt && !added.empty()) {
                const bool isLocal = &side == &local;
                const Alignment &alignedHere = isLocal ? *alignedLocal : *alignedRemote;
                const std::vector<int> &movedHere = isLocal ? movedLocal : movedRemote;
                for (const auto &[after, before] :
                     besideMovedNeighbours(i, alignedHere, movedHere, isLocal ? heldLocal : heldRemote)) {
                    if (bestAt)
                        continue;
                    holdingAdded(after, before);
                    // Before the next block, past a block this side holds before it, the next
                    // block may as well have stayed and that block moved in before it: this is
                    // then the base block's own place, where this side may have taken it out and
                    // put in a new one that holds the same word. Holding no word of the base
                    // block, only with another of the other side's changes held here as well is
                    // it that side's change met again. This device's new block stands either way;
                    // in doubt, the other side's edit is kept as a copy. (Found on the other
                    // side, its block stands for this device's edit as before: set aside, this
                    // device's version would take the place of a merge met again.)
                    const bool beforeNext = i + 1 < base.size() && !alignedHere[i + 1] &&
                                            movedHere[i + 1] >= 0 && before == size_t(movedHere[i + 1]);
                    if (isLocal && bestAt && beforeNext && after >= 0 &&
                        sharedWords(print.words, wordPrint(side[*bestAt])) == 0)
                        inDoubt = !holdsAChangeOf(isLocal, *bestAt);
                }
                // Or past the blocks around it that stand as the other side edited them: this
                // side holds a merge that took them in, at places the merge chose.
                if (!bestAt) {
                    const Alignment &aligned = isLocal ? *alignedLocal : *alignedRemote;
                    const Alignment &there = isLocal ? *alignedRemote : *alignedLocal;
                    const NodeList &other = isLocal ? remote : local;
                    const auto takenIn = [&](size_t k) {
                        if (!there[k])
                            return false;
                        const QJsonValue &edited = other[size_t(there[k]->index)];
                        return !jsonEqual(edited, base[k]) && jsonEqual(side[size_t(aligned[k]->index)], edited);
                    };
                    int after = -1;
                    for (size_t k = i; k-- > 0;)
                        if (aligned[k] && !takenIn(k)) {
                            after = aligned[k]->index;
                            break;
                        }
                    size_t before = side.size();
                    for (size_t k = i + 1; k < base.size(); ++k)
                        if (aligned[k] && !takenIn(k)) {
                            before = size_t(aligned[k]->index);
                            break;
                        }
                    if (after != from || before != to)
                        holdingAdded(after, before);
                }
                // The words of the other side's version that no base block holds; the base's words
                // are read when first asked.
                const auto unheardOf = [&] {
                    if (!baseWords) {
                        baseWords.emplace();
                        for (const QJsonValue &block : base) {
                            const std::vector<size_t> words = wordPrint(block);
                            baseWords->insert(baseWords->end(), words.begin(), words.end());
                        }
                        std::sort(baseWords->begin(), baseWords->end());
                        baseWords->erase(std::unique(baseWords->begin(), baseWords->end()), baseWords->end());
                    }
                    std::vector<size_t> out;
                    std::set_difference(added.begin(), added.end(), baseWords->begin(), baseWords->end(),
                                        std::back_inserter(out));
                    return out;
                };
                // Or where the other side has it, between the blocks around its version there as
                // this side holds them: this side holds a merge that took the other side's order.
                // Only by a word the base nowhere holds: a paragraph this side put in there holding
                // a word of the note's (one more "the") is no sign.
                const NodeList &other = isLocal ? remote : local;
                const std::less<const QJsonValue *> precedes;
                if (!bestAt && !precedes(version, other.data()) && precedes(version, other.data() + other.size())) {
                    const std::vector<size_t> fresh = unheardOf();
                    const Alignment &aligned = isLocal ? *alignedLocal : *alignedRemote;
                    const std::vector<int> &moved = isLocal ? movedLocal : movedRemote;
                    const auto hereOf = [&](size_t q) {
                        const int k = baseAt(!isLocal)[q];
                        return k < 0 ? -1 : aligned[size_t(k)] ? aligned[size_t(k)]->index : moved[size_t(k)];
                    };
                    const size_t at = size_t(version - other.data());
                    int after = -1;
                    size_t before = side.size();
                    if (!fresh.empty()) {
                        for (size_t q = at; q-- > 0 && after < 0;)
                            after = hereOf(q);
                        for (size_t q = at + 1; q < other.size(); ++q)
                            if (const int h = hereOf(q); h >= 0) {
                                before = size_t(h);
                                break;
                            }
                    }
                    for (size_t j = size_t(after + 1); j < before && !fresh.empty() && (after != from || before != to);
                         ++j) {
                        if (taken[j] || identityKey(side[j]) != key)
                            continue;
                        if (const size_t shared = sharedWords(fresh, wordPrint(side[j])); shared > best) {
                            best = shared;
                            bestAt = j;
                        }
                    }
                }
                // Or where the base blocks nearest it on this side, in place or moved, still stand
                // around it in their base order, or where it changed places with a neighbour
                // that stands there, as it was or typed on (a merge met again after more typing):
                // what stood around it moved, and it stayed among them. So far from where it
                // stood, only a word no base block holds names it: a new paragraph there that
                // holds a word such as "the" is no version of it.
                if (!bestAt && qint64(side.size()) <= maxMoveComparisons / qint64(std::max<size_t>(base.size(), 1))) {
                    const std::vector<size_t> typed = unheardOf();
                    const std::vector<int> &at = baseAt(isLocal);
                    const auto heldNeighbour = [&](size_t k, size_t neighbour) { return at[k] == int(neighbour); };
                    // The neighbour before it is the nearest base block either side still holds:
                    // one both took out stands between them no more. base.size() or more where
                    // there is none.
                    size_t previousHeld = i - 1;
                    while (previousHeld < base.size() &&
                           !((*alignedLocal)[previousHeld] || movedLocal[previousHeld] >= 0) &&
                           !((*alignedRemote)[previousHeld] || movedRemote[previousHeld] >= 0))
                        --previousHeld;
                    std::optional<size_t> previous;
                    size_t next = 0; // the first held position past j (side.size(): none), once past j
                    for (size_t j = 0; j < side.size() && !typed.empty(); ++j) {
                        if (at[j] >= 0) {
                            previous = j;
                            continue;
                        }
                        if (taken[j] || identityKey(side[j]) != key)
                            continue;
                        if (next <= j)
                            for (next = j + 1; next < side.size() && at[next] < 0;)
                                ++next;
                        const bool last = next == side.size();
                        const bool inOrder = (!previous || at[*previous] < int(i)) && (last || int(i) < at[next]);
                        const bool swapped =
                            (previous && heldNeighbour(*previous, i + 1)) ||
                            (!last && previousHeld < base.size() && heldNeighbour(next, previousHeld));
                        // Or where the block just before it stands out of order with the one just
                        // after it: this side moved blocks in there, and past them the nearest
                        // block that stands before the one after it stands before it in the base.
                        const bool pastMoved = !inOrder && !swapped && previous && !last && at[*previous] > at[next];
                        if (!inOrder && !swapped && !pastMoved)
                            continue;
                        const size_t shared = sharedWords(typed, wordPrint(side[j]));
                        if (shared <= best)
                            continue;
                        if (pastMoved) {
                            int before = -1;
                            for (size_t q = *previous; q-- > 0;)
                                if (at[q] >= 0 && at[q] < at[next]) {
                                    before = at[q];
                                    break;
                                }
                            if (!(before < int(i)) || !(int(i) < at[next]))
                                continue;
                        }
                        best = shared;
                        bestAt = j;
                    }
                }
            }
            // Or one beside a neighbour that changed places with it, the neighbour moved or in place,
            // that still holds some of it, as one at its place would: what stood around it went
            // elsewhere, it stayed beside the neighbour (the other side may have only taken words
            // out of it, and put in none to look for).
            if (!bestAt) {
                const bool isLocal = &side == &local;
                const std::vector<bool> &held = isLocal ? heldLocal : heldRemote;
                std::vector<std::pair<int, size_t>> stretches = besideMovedNeighbours(
                    i, isLocal ? *alignedLocal : *alignedRemote, isLocal ? movedLocal : movedRemote, held);
                const Alignment &aligned = isLocal ? *alignedLocal : *alignedRemote;
                const std::vector<int> &moved = isLocal ? movedLocal : movedRemote;
                // Where a neighbour stands on this side, in place or moved, as it was or edited: -1
                // where it is gone.
                const auto heldAt = [&](size_t neighbour) {
                    return aligned[neighbour] ? aligned[neighbour]->index : moved[neighbour];
                };
                if (const int k = i + 1 < base.size() ? heldAt(i + 1) : -1; k >= 0) {
                    size_t to = size_t(k) + 1;
                    while (to < side.size() && !held[to])
                        ++to;
                    stretches.emplace_back(k, to);
                }
                if (const int k = i > 0 ? heldAt(i - 1) : -1; k >= 0) {
                    int from = k - 1;
                    while (from >= 0 && !held[size_t(from)])
                        --from;
                    stretches.emplace_back(from, size_t(k));
                }
                for (const auto &[after, before] : stretches)
                    for (size_t j = size_t(after + 1); j < before; ++j) {
                        if (taken[j] || identityKey(side[j]) != key)
                            continue;
                        const Print other = printOf(side[j]);
                        const size_t shared =
                            sharedWords(print.words, other.words) + 1000 * sharedChildren(print, other);
                        if (shared > best) {
                            best = shared;
                            bestAt = j;
                        }
                    }
            }
            if (bestAt)
                return Candidate{*bestAt, false, inDoubt};
        }
        // None where it stood: one anywhere that holds a word of it that no other base block
        // has (it was moved, or what stood around it was).
        if (!bestAt && qint64(side.size()) <= maxMoveComparisons / qint64(std::max<size_t>(base.size(), 1))) {
            if (!distinct)
                distinct = distinctWords(base);
            const std::vector<size_t> own = ownWords(print.words, *distinct);
            for (size_t j = 0; j < side.size() && !own.empty(); ++j) {
                if (taken[j] || identityKey(side[j]) != key)
                    continue;
                if (const size_t shared = sharedWords(own, wordPrint(side[j])); shared > best) {
                    best = shared;
                    bestAt = j;
                }
            }
        }
        if (!bestAt)
            return std::nullopt;
        return Candidate{*bestAt, false};
    };
    // Whether a side holds, free, a block equal to the given one: paired with no base block
    // and not yet merged with another.
    const auto freeTwin = [&](const QJsonValue &node, bool inLocal) {
        const NodeList &side = inLocal ? local : remote;
        for (size_t j = 0; j < side.size(); ++j)
            if (!(inLocal ? takenLocal[j] || replaceLocal[j] : takenRemote[j] || skipRemote[j]) &&
                jsonEqual(side[j], node))
                return true;
        return false;
    };
    for (size_t i = 0; i < base.size(); ++i) {
        const auto &inLocal = (*alignedLocal)[i];
        const auto &inRemote = (*alignedRemote)[i];
        // Where each side has the block, moved or not.
        const int localAt = inLocal ? inLocal->index : movedLocal[i];
        const int remoteAt = inRemote ? inRemote->index : movedRemote[i];
        if (localAt >= 0 && remoteAt >= 0)
            continue;
        const bool localEdited = localAt >= 0 && !jsonEqual(local[size_t(localAt)], base[i]);
        const bool remoteEdited = remoteAt >= 0 && !jsonEqual(remote[size_t(remoteAt)], base[i]);
        std::optional<Candidate> l;
        std::optional<Candidate> r;
        // Whether each given version holds a word that only this base block had: it is this
        // block rewritten. Asked last, as it reads the words of the whole list.
        const auto named = [&](std::initializer_list<const QJsonValue *> versions) {
            if (!distinct)
                distinct = distinctWords(base);
            const std::vector<size_t> own = ownWords(wordPrint(base[i]), *distinct);
            return std::all_of(versions.begin(), versions.end(),
                               [&](const QJsonValue *v) { return sharedWords(own, wordPrint(*v)) > 0; });
        };
        bool bothRewritten = false;
        bool metTwice = false;
        if (localAt >= 0 || remoteAt >= 0) {
            if (!localEdited && !remoteEdited)
                continue;
            if (localEdited)
                r = replacement(i, remote, takenRemote, previousRemote[i], nextRemote[i], &local[size_t(localAt)]);
            else
                l = replacement(i, local, takenLocal, previousLocal[i], nextLocal[i], &remote[size_t(remoteAt)]);
            if (!l && !r)
                continue;
            // What replaced it there stands, new, here too: both put it in (this side holds a
            // merge that took it in). The base block's version here is this side's own edit,
            // met beside that block, not the other side's replacement for it.
            if (l ? freeTwin(local[l->at], false) : freeTwin(remote[r->at], true))
                continue;
            if (!l)
                l = Candidate{size_t(localAt), true};
            if (!r)
                r = Candidate{size_t(remoteAt), true};
        } else {
            // Rewritten on both sides: a positional block, one on each side, or two versions
            // that both still hold a word of the base block, the same one, or each one that no
            // other base block has.
            l = replacement(i, local, takenLocal, previousLocal[i], nextLocal[i]);
            r = replacement(i, remote, takenRemote, previousRemote[i], nextRemote[i]);
            // Where one side's rewrite is found there and the other's is not, the other may hold
            // a merge that took the first one in, with a word of its own where the kept base word
            // stood: its block there that holds the words the first one put in.
            if (l && !r) {
                r = replacement(i, remote, takenRemote, previousRemote[i], nextRemote[i], &local[l->at]);
                metTwice = bool(r);
            } else if (r && !l) {
                l = replacement(i, local, takenLocal, previousLocal[i], nextLocal[i], &remote[r->at]);
                metTwice = bool(l);
            }
            if (!l || !r)
                continue;
            bothRewritten = true;
            if (!metTwice && !(l->alone && r->alone) && !keptOnBoth(base[i], local[l->at], remote[r->at]) &&
                !named({&local[l->at], &remote[r->at]}))
                continue;
        }
        Context trial;
        const auto merged = mergeNode(base[i], local[l->at], remote[r->at], trial);
        // Found by the words one put in, the two are one block only where one holds the
        // other's change whole: the merge of the two is that one.
        if (metTwice && (!merged || !(jsonEqual(*merged, local[l->at]) || jsonEqual(*merged, remote[r->at]))))
            continue;
        // Both changed it differently: still the one block when it is known by its place, when
        // the two versions resemble each other, when both kept a word of it, or when what
        // replaced it holds a word only it had (kept apart, a word would stand twice, or come
        // back where one side took it out); this device's stands, with an overlap.
        if (!merged || (trial.overlaps > 0 && !(l->alone && r->alone && positional(identityKey(base[i]))) &&
                        likeness(printOf(local[l->at]), printOf(remote[r->at])) == 0 &&
                        !keptOnBoth(base[i], local[l->at], remote[r->at]) &&
                        !(bothRewritten ? named({&local[l->at], &remote[r->at]})
                                        : named({localEdited ? &remote[r->at] : &local[l->at]}))))
            continue;
        if (l->inDoubt) {
            ++context.overlaps;
            replaceLocal[l->at] = local[l->at];
        } else {
            context.overlaps += trial.overlaps;
            replaceLocal[l->at] = *merged;
        }
        skipRemote[r->at] = true;
        takenLocal[l->at] = true;
        takenRemote[r->at] = true;
    }

    // A block one side edited (and maybe moved) and the other rewrote beyond resemblance to the
    // base, anywhere, while the two versions still resemble each other (more than half their
    // words, three at least, shared) is one block too; this device's version stands.
    const auto closeVersions = [](const Print &a, const Print &b) {
        const size_t shared = sharedWords(a.words, b.words);
        return shared >= 3 && 2 * shared > std::max(a.words.size(), b.words.size());
    };
    for (size_t i = 0; i < base.size(); ++i) {
        const auto &inLocal = (*alignedLocal)[i];
        const auto &inRemote = (*alignedRemote)[i];
        const int localAt = inLocal ? inLocal->index : movedLocal[i];
        const int remoteAt = inRemote ? inRemote->index : movedRemote[i];
        if ((localAt >= 0) == (remoteAt >= 0) || identityKey(base[i]).contains(QLatin1Char('#')))
            continue;
        const bool lostLocally = localAt < 0;
        const size_t kept = size_t(lostLocally ? remoteAt : localAt);
        const NodeList &keeper = lostLocally ? remote : local;
        const NodeList &loser = lostLocally ? local : remote;
        if (jsonEqual(keeper[kept], base[i]) || (lostLocally ? skipRemote[kept] : bool(replaceLocal[kept])))
            continue;
        const QString key = identityKey(base[i]);
        const Print version = printOf(keeper[kept]);
        std::vector<bool> &taken = lostLocally ? takenLocal : takenRemote;
        std::optional<size_t> found;
        for (size_t j = 0; j < loser.size() && !found; ++j) {
            if (taken[j] || identityKey(loser[j]) != key || (lostLocally ? bool(replaceLocal[j]) : skipRemote[j]))
                continue;
            if (closeVersions(version, printOf(loser[j])))
                found = j;
        }
        if (!found)
            continue;
        const size_t l = lostLocally ? *found : kept;
        const size_t r = lostLocally ? kept : *found;
        const auto merged = mergeNode(base[i], local[l], remote[r], context);
        if (!merged)
            return std::nullopt;
        replaceLocal[l] = *merged;
        skipRemote[r] = true;
        taken[*found] = true;
    }

    // A block both sides put in, alike, is one change even where they put it at different
    // places (one of them moved it since): it stands once, at this device's place. Put in at one
    // place, it is met there and taken once with the rest of what both put in.
    const auto emittedAt = [&](const std::vector<size_t> &next, size_t count) {
        std::vector<size_t> at(count, base.size());
        size_t i = 0;
        for (size_t j = 0; j < count; ++j) {
            while (i < base.size() && next[i] <= j)
                ++i;
            at[j] = i;
        }
        return at;
    };
    {
        std::vector<size_t> newLocal;
        std::vector<size_t> newRemote;
        NodeList newLocalNodes;
        NodeList newRemoteNodes;
        for (size_t j = 0; j < local.size(); ++j)
            if (!takenLocal[j] && !exactLocal[j] && holdsSomething(local[j])) {
                newLocal.push_back(j);
                newLocalNodes.push_back(local[j]);
            }
        for (size_t j = 0; j < remote.size(); ++j)
            if (!takenRemote[j] && !exactRemote[j] && !skipRemote[j] && holdsSomething(remote[j])) {
                newRemote.push_back(j);
                newRemoteNodes.push_back(remote[j]);
            }
        if (!newLocal.empty() && !newRemote.empty()) {
            const std::vector<size_t> localAt = emittedAt(nextLocal, local.size());
            const std::vector<size_t> remoteAt = emittedAt(nextRemote, remote.size());
            const auto [localClasses, remoteClasses] = valueClasses(newLocalNodes, newRemoteNodes);
            std::unordered_map<int, std::vector<size_t>> byClass;
            for (size_t k = newLocal.size(); k-- > 0;)
                byClass[localClasses[k]].push_back(newLocal[k]);
            std::vector<bool> pairedLocal(local.size(), false);
            std::vector<bool> pairedRemote(newRemote.size(), false);
            for (size_t k = 0; k < newRemote.size(); ++k) {
                const auto found = byClass.find(remoteClasses[k]);
                if (found == byClass.end() || found->second.empty())
                    continue;
                const size_t j = found->second.back();
                found->second.pop_back();
                pairedLocal[j] = true;
                pairedRemote[k] = true;
                if (localAt[j] != remoteAt[newRemote[k]])
                    skipRemote[newRemote[k]] = true;
            }
            // One block both put in that one of them has since edited a little (more than half its
            // words, three at least, still shared), or a list or table both put in
            // that still shares an item or row: both are one block, and this device's version
            // stands once; the other's goes to the conflict copy.
            if (qint64(newLocal.size()) * qint64(newRemote.size()) <= maxMoveComparisons) {
                // The words of the base blocks a side no longer has (neither in place nor moved),
                // read once when first asked.
                std::optional<std::vector<size_t>> goneLocal;
                std::optional<std::vector<size_t>> goneRemote;
                const auto goneFrom = [&](const Alignment &aligned, const std::vector<int> &moved) {
                    std::vector<size_t> words;
                    for (size_t i = 0; i < base.size(); ++i)
                        if (!aligned[i] && moved[i] < 0) {
                            const std::vector<size_t> own = wordPrint(base[i]);
                            words.insert(words.end(), own.begin(), own.end());
                        }
                    std::sort(words.begin(), words.end());
                    return words;
                };
                // Whether the words more holds beyond fewer (which more holds all of) are all
                // words of base blocks gone from fewer's side.
                const auto onlyGoneWords = [&](const std::vector<size_t> &more, const std::vector<size_t> &fewer,
                                               std::optional<std::vector<size_t>> &gone) {
                    if (!gone)
                        gone = goneFrom(&gone == &goneLocal ? *alignedLocal : *alignedRemote,
                                        &gone == &goneLocal ? movedLocal : movedRemote);
                    std::vector<size_t> beyond;
                    std::set_difference(more.begin(), more.end(), fewer.begin(), fewer.end(), std::back_inserter(beyond));
                    return !beyond.empty() && std::includes(gone->begin(), gone->end(), beyond.begin(), beyond.end());
                };
                std::vector<Print> localPrints;
                for (const size_t j : newLocal)
                    localPrints.push_back(printOf(local[j]));
                for (size_t k = 0; k < newRemote.size(); ++k) {
                    if (pairedRemote[k])
                        continue;
                    const QString key = identityKey(remote[newRemote[k]]);
                    const Print print = printOf(remote[newRemote[k]]);
                    for (size_t n = 0; n < newLocal.size(); ++n) {
                        const size_t j = newLocal[n];
                        if (pairedLocal[j] || identityKey(local[j]) != key)
                            continue;
                        const size_t longer = std::max(print.words.size(), localPrints[n].words.size());
                        const size_t shared = sharedWords(print.words, localPrints[n].words);
                        // Put in at one place, a block both sides hold recognisably (one typed on
                        // in it, or both did) is one block too.
                        const bool here = localAt[j] == remoteAt[newRemote[k]] &&
                                          resemblance(print.words, localPrints[n].words) > 0;
                        const bool typedOn = here || (shared >= 3 && 2 * shared > longer);
                        if (!typedOn && sharedChildren(print, localPrints[n]) == 0)
                            continue;
                        pairedLocal[j] = true;
                        skipRemote[newRemote[k]] = true;
                        // One that only the other side typed on is the other's version; where
                        // both typed on it, this device's stands. Words one version holds beyond
                        // the other that are words of base blocks the other side no longer has
                        // weren't typed on: that side took them out, and its version stands.
                        if (here && shared == localPrints[n].words.size() && shared < print.words.size()) {
                            if (!onlyGoneWords(print.words, localPrints[n].words, goneLocal))
                                replaceLocal[j] = remote[newRemote[k]];
                        } else if (here && shared == print.words.size() && shared < localPrints[n].words.size() &&
                                   onlyGoneWords(localPrints[n].words, print.words, goneRemote)) {
                            replaceLocal[j] = remote[newRemote[k]];
                        } else if (!(here && shared == print.words.size())) {
                            // Both typed on it: where it took the place of a base block both
                            // sides no longer have (where either side put it, or beside, as
                            // when a block before it moved), the two are that block's versions,
                            // merged against it word by word; else this device's stands.
                            const auto goneOnBoth = [&](size_t i) {
                                return i < base.size() && !(*alignedLocal)[i] && !(*alignedRemote)[i] &&
                                       movedLocal[i] < 0 && movedRemote[i] < 0 && identityKey(base[i]) == key;
                            };
                            const size_t at = localAt[j];
                            const size_t there = remoteAt[newRemote[k]];
                            std::optional<size_t> replaced;
                            for (const size_t i : {at, at - 1, at + 1, there, there - 1, there + 1})
                                if (!replaced && goneOnBoth(i))
                                    replaced = i;
                            std::optional<QJsonValue> merged;
                            Context inner;
                            if (replaced)
                                merged = mergeNode(base[*replaced], local[j], remote[newRemote[k]], inner);
                            if (merged && inner.overlaps == 0)
                                replaceLocal[j] = *merged;
                            else
                                ++context.overlaps;
                        }
                        break;
                    }
                }
            }
        }
    }

    // Walks the base list. Each side's new and changed nodes come out before its node of the base
    // node they follow; where a side no longer has a base node, those up to its next base node
    // come out there, so that what replaced a node stands where it stood. At one place this
    // device's come first, and the same nodes from both sides once.
    const auto takeLocal = [&](size_t j, NodeList &into) {
        if (replaceLocal[j])
            into.push_back(*replaceLocal[j]);
        else if (!exactLocal[j] && !skipLocal[j])
            into.push_back(local[j]);
    };
    const auto takeRemote = [&](size_t j, NodeList &into) {
        if (!exactRemote[j] && !skipRemote[j])
            into.push_back(remote[j]);
    };
    NodeList out;
    // Which of the blocks put out are base blocks neither side changed.
    std::vector<char> unchanged;
    size_t cursorLocal = 0;
    size_t cursorRemote = 0;
    for (size_t i = 0; i <= base.size(); ++i) {
        const bool end = i == base.size();
        const bool inLocal = !end && (*alignedLocal)[i];
        const bool inRemote = !end && (*alignedRemote)[i];
        const size_t u = end ? local.size() : nextLocal[i];
        const size_t v = end ? remote.size() : nextRemote[i];
        // New or changed nodes of each side up to here; an unchanged node there is one the other
        // side deleted.
        NodeList fromLocal;
        for (size_t j = cursorLocal; j < u; ++j)
            takeLocal(j, fromLocal);
        NodeList fromRemote;
        for (size_t j = cursorRemote; j < v; ++j)
            takeRemote(j, fromRemote);
        const NodeList both = unionOfRuns(fromLocal, fromRemote);
        out.insert(out.end(), both.begin(), both.end());
        cursorLocal = std::max(cursorLocal, u);
        cursorRemote = std::max(cursorRemote, v);
        if (inLocal && inRemote) {
            // Unchanged on both sides, as the exact pass found: no need to compare it again.
            if ((*alignedLocal)[i]->exact && (*alignedRemote)[i]->exact) {
                unchanged.resize(out.size(), 0);
                unchanged.push_back(1);
                out.push_back(local[u]);
            } else {
                const auto merged = mergeNode(base[i], local[u], remote[v], context);
                if (!merged)
                    return std::nullopt;
                out.push_back(*merged);
            }
        } else if (inLocal) {
            // Gone on the other side: it stays only as this side changed it.
            takeLocal(u, out);
        } else if (inRemote) {
            takeRemote(v, out);
        }
        if (inLocal)
            cursorLocal = u + 1;
        if (inRemote)
            cursorRemote = v + 1;
    }
    unchanged.resize(out.size(), 0);
    if (unchangedOut)
        *unchangedOut = std::move(unchanged);
    return out;
}

} // namespace

namespace {

// Whether the first blocks of an item's or a cell's three versions are its own text, rewritten on
// one side or both, instead of a block deleted there and another put in: each side's first block
// is either the base's first block as the alignment pairs them, or a text block of its kind that
// pairs with nothing, while the base's first block is gone from that side.
bool ownTextInPlace(const NodeList &base, const NodeList &local, const NodeList &remote)
{
    if (base.empty() || local.empty() || remote.empty())
        return false;
    const QString key = identityKey(base.front());
    if (!isTextBlock(member(base.front(), QStringLiteral("type")).toString()) || key.contains(QLatin1Char('#')) ||
        identityKey(local.front()) != key || identityKey(remote.front()) != key)
        return false;
    bool rewritten = false;
    for (const NodeList *side : {&local, &remote}) {
        const auto aligned = align(base, *side);
        if (!aligned)
            return false;
        if ((*aligned)[0]) {
            if ((*aligned)[0]->index != 0)
                return false;
            continue;
        }
        const std::vector<int> moved = movedNodes(base, *side, *aligned);
        if (matchedOnSide(*aligned, side->size(), false)[0] || std::find(moved.begin(), moved.end(), 0) != moved.end() ||
            moved[0] >= 0)
            return false;
        rewritten = true;
    }
    return rewritten;
}

} // namespace

std::pair<QJsonValue, int> mergeValue(const QJsonValue &base, const QJsonValue &local, const QJsonValue &remote,
                                      bool deep)
{
    if (const auto one = oneSided(base, local, remote))
        return {*one, 0};
    if (!deep || !local.isObject() || !remote.isObject())
        return {local, 1};
    if (!base.isUndefined() && !base.isObject())
        return {local, 1};
    const QJsonObject b = base.toObject();
    const QJsonObject l = local.toObject();
    const QJsonObject r = remote.toObject();
    QJsonObject out;
    int overlaps = 0;
    for (const QString &key : unionKeys(b, l, r)) {
        const auto [value, count] = mergeValue(b.value(key), l.value(key), r.value(key), false);
        overlaps += count;
        if (!value.isUndefined())
            out.insert(key, value);
    }
    if (out.isEmpty())
        return {QJsonValue(QJsonValue::Undefined), overlaps};
    return {out, overlaps};
}

std::optional<QJsonValue> mergeNode(const QJsonValue &base, const QJsonValue &local, const QJsonValue &remote,
                                    Context &context)
{
    if (const auto one = oneSided(base, local, remote))
        return *one;
    if (!base.isObject() || !local.isObject() || !remote.isObject()) {
        ++context.overlaps;
        return local;
    }
    const QString typeKey = QStringLiteral("type");
    const QJsonValue baseType = member(base, typeKey);
    if (!jsonEqual(member(local, typeKey), baseType) || !jsonEqual(member(remote, typeKey), baseType)) {
        ++context.overlaps;
        return local;
    }
    const QJsonObject l = local.toObject();
    const QString type = l.value(typeKey).toString();
    if (type == QLatin1String("paper"))
        return mergePaper(base.toObject(), l, remote.toObject(), context);
    const bool textBlock = isTextBlock(type);
    const bool container = containerTypes().contains(type);
    if (!textBlock && !container && !isAttributeOnly(type)) {
        ++context.overlaps;
        return local;
    }

    QJsonObject out = l;
    const QString attrsKey = QStringLiteral("attrs");
    const auto [attrs, overlaps] =
        mergeValue(member(base, attrsKey), l.value(attrsKey), member(remote, attrsKey), true);
    context.overlaps += overlaps;
    if (attrs.isUndefined())
        out.remove(attrsKey);
    else
        out.insert(attrsKey, attrs);
    if (!textBlock && !container)
        return out;

    const QString contentKey = QStringLiteral("content");
    const NodeList b = arrayItems(member(base, contentKey));
    const NodeList lc = arrayItems(l.value(contentKey));
    const NodeList r = arrayItems(member(remote, contentKey));
    std::optional<NodeList> content;
    if (textBlock) {
        content = mergeInline(b, lc, r, context);
    } else if (positional(type) && ownTextInPlace(b, lc, r)) {
        const auto first = mergeNode(b.front(), lc.front(), r.front(), context);
        if (!first)
            return std::nullopt;
        const auto tail = [](const NodeList &list) { return NodeList(list.begin() + 1, list.end()); };
        content = mergeChildren(tail(b), tail(lc), tail(r), context);
        if (content)
            content->insert(content->begin(), *first);
    } else {
        content = mergeChildren(b, lc, r, context);
    }
    if (!content)
        return std::nullopt;
    if (content->empty())
        out.remove(contentKey);
    else
        out.insert(contentKey, toArray(*content));
    return out;
}

QJsonArray mergeTagIds(const QJsonValue &base, const QJsonValue &local, const QJsonValue &remote)
{
    const QStringList l = stringItems(local);
    const QStringList r = stringItems(remote);
    const QStringList baseItems = stringItems(base);
    const QSet<QString> b(baseItems.begin(), baseItems.end());
    const QSet<QString> ls(l.begin(), l.end());
    const QSet<QString> rs(r.begin(), r.end());
    QStringList kept;
    for (const QString &item : l + r)
        if ((ls.contains(item) && rs.contains(item)) || !b.contains(item))
            kept.append(item);
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return QJsonArray::fromStringList(kept);
}

bool identitiesPreserved(const QJsonValue &merged, const QJsonValue &local, const QJsonValue &remote)
{
    QHash<QString, int> m;
    QHash<QString, int> l;
    QHash<QString, int> r;
    countIdentities(merged, m);
    // A merge with no block of an identity has none twice: the sides need no counting.
    if (m.isEmpty())
        return true;
    countIdentities(local, l);
    countIdentities(remote, r);
    for (auto it = m.cbegin(); it != m.cend(); ++it)
        if (it.value() > std::max(l.value(it.key()), r.value(it.key())))
            return false;
    return true;
}

std::optional<Merged> mergeDocument(const QJsonValue &base, const QJsonValue &local, const QJsonValue &remote)
{
    const QString doc = QStringLiteral("doc");
    const QString typeKey = QStringLiteral("type");
    if (!equalsString(member(base, typeKey), doc) || !equalsString(member(local, typeKey), doc) ||
        !equalsString(member(remote, typeKey), doc))
        return std::nullopt;
    try {
        Context context;
        const std::optional<QJsonValue> merged = mergeNode(base, local, remote, context);
        if (!merged || !identitiesPreserved(*merged, local, remote))
            return std::nullopt;
        // Only a document the reader takes as it stands is a merge: one whose ids the reader
        // would have to make or renew is two edits that don't fit together.
        const doc::ParseResult parsed = doc::parse(*merged);
        if (!parsed.document || !jsonEqual(parsed.document->toJson(), *merged))
            return std::nullopt;
        return Merged{*merged, context.overlaps};
    } catch (const std::exception &) {
        // Out of memory on a hostile payload: declining keeps both versions.
        return std::nullopt;
    }
}

namespace {

void countWords(const QString &text, QHash<QString, int> &counts)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    for (const QString &word : text.split(spaces, Qt::SkipEmptyParts))
        ++counts[word];
}

void countContent(const QJsonValue &node, QHash<QString, int> &counts)
{
    if (!node.isObject())
        return;
    const QJsonObject object = node.toObject();
    const QJsonValue text = object.value(QStringLiteral("text"));
    const bool textNode = text.isString() && equalsString(object.value(QStringLiteral("type")), QStringLiteral("text"));
    if (textNode) {
        countWords(text.toString(), counts);
        // Each word also with its marks, so that a word bolded, linked or unmarked only in the
        // other version is something the note doesn't show.
        QHash<QString, int> marked;
        countWords(text.toString(), marked);
        const QJsonValue marks = object.value(QStringLiteral("marks"));
        const QString prefix = QLatin1Char('\1') + (marks.isUndefined() ? QString() : QString::fromUtf8(json::compact(marks))) +
                               QLatin1Char('\1');
        for (auto it = marked.cbegin(); it != marked.cend(); ++it)
            counts[prefix + it.key()] += it.value();
    } else {
        // A node's attributes that hold more than their defaults (a checked box, a heading's
        // level, a picture's size), and marks on a node that isn't text.
        for (const QString &key : {QStringLiteral("attrs"), QStringLiteral("marks")}) {
            const QJsonValue value = object.value(key);
            bool meaningful = value.isArray() && !value.toArray().isEmpty();
            if (value.isObject()) {
                const QJsonObject values = value.toObject();
                meaningful = std::any_of(values.begin(), values.end(), [](const QJsonValue &v) { return !v.isNull(); });
            }
            if (meaningful)
                ++counts[QLatin1Char('\2') + object.value(QStringLiteral("type")).toString() + key +
                         QString::fromUtf8(json::compact(value))];
        }
    }
    const QString key = identityKey(node);
    if (key.contains(QLatin1Char('#')))
        ++counts[QLatin1Char('\0') + key];
    const QJsonValue content = object.value(QStringLiteral("content"));
    if (content.isArray()) {
        const QJsonArray children = content.toArray();
        for (const QJsonValue &child : children)
            countContent(child, counts);
    }
}

QHash<QString, int> contentOf(const QJsonValue &value)
{
    QHash<QString, int> counts;
    const QJsonValue title = member(value, QStringLiteral("title"));
    if (title.isString())
        countWords(title.toString(), counts);
    const QJsonValue document = member(value, QStringLiteral("document"));
    countContent(document.isUndefined() ? value : document, counts);
    return counts;
}

} // namespace

bool addsToNote(const QJsonValue &version, const QJsonValue &note)
{
    const QHash<QString, int> added = contentOf(version);
    const QHash<QString, int> held = contentOf(note);
    for (auto it = added.cbegin(); it != added.cend(); ++it)
        if (it.value() > held.value(it.key()))
            return true;
    return false;
}

std::optional<Merged> mergeNote(const QJsonValue &base, const QJsonValue &local, const QJsonValue &remote)
{
    if (!base.isObject() || !local.isObject() || !remote.isObject())
        return std::nullopt;
    const QJsonObject b = base.toObject();
    const QJsonObject l = local.toObject();
    const QJsonObject r = remote.toObject();
    const QString updatedKey = QStringLiteral("updatedAt");
    QJsonObject out;
    int overlaps = 0;
    for (const QString &key : unionKeys(b, l, r)) {
        const QJsonValue bv = b.value(key);
        const QJsonValue lv = l.value(key);
        const QJsonValue rv = r.value(key);
        QJsonValue value;
        if (key == QLatin1String("document")) {
            const auto orNull = [](const QJsonValue &v) { return v.isUndefined() ? QJsonValue() : v; };
            const std::optional<Merged> document = mergeDocument(orNull(bv), orNull(lv), orNull(rv));
            if (!document)
                return std::nullopt;
            value = document->value;
            overlaps += document->overlaps;
        } else if (key == QLatin1String("tagIds")) {
            value = mergeTagIds(bv, lv, rv);
        } else if (key == updatedKey) {
            if (lv.isString() && rv.isString())
                value = rv.toString() > lv.toString() ? rv : lv;
            else
                value = lv.isUndefined() ? rv : lv;
        } else if (key == QLatin1String("createdAt") || key == QLatin1String("id")) {
            value = lv.isUndefined() ? rv : lv;
        } else if (const auto one = oneSided(bv, lv, rv)) {
            value = *one;
        } else if (key == QLatin1String("location")) {
            const QJsonValue localTime = l.value(updatedKey);
            const QJsonValue remoteTime = r.value(updatedKey);
            const bool remoteLater =
                localTime.isString() && remoteTime.isString() && localTime.toString() < remoteTime.toString();
            value = remoteLater ? rv : lv;
        } else {
            value = lv;
            // Deleted on both sides at different times is one deletion, not a disagreement.
            if (!(key == QLatin1String("deletedAt") && !lv.isUndefined() && !rv.isUndefined()))
                ++overlaps;
        }
        if (!value.isUndefined())
            out.insert(key, value);
    }
    return Merged{out, overlaps};
}

} // namespace velm::merge
