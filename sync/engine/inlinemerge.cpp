// Text inside one block, character by character with marks per character, and the caret's
// place in a text that was replaced by a merged one.

#include "sync/engine/mergeparts.h"

#include <algorithm>

namespace velm::merge {

namespace {

bool sameUnitAndMarks(const InlineUnit &a, const InlineUnit &b, int aClass, int bClass)
{
    return aClass == bClass && jsonEqual(a.marks, b.marks);
}

// Numbers for units that match exactly when they are the same character or node (marks aside):
// characters by code point, nodes by their value, below zero.
std::vector<int> unitClasses(const std::vector<InlineUnit> &units, const std::vector<int> &atomClasses, size_t &next)
{
    std::vector<int> out;
    out.reserve(units.size());
    for (const InlineUnit &unit : units)
        out.push_back(unit.isChar ? unit.codePoint : -1 - atomClasses[next++]);
    return out;
}

// A run of characters with one set of marks, written out as one text node.
struct TextRun {
    QString text;
    QJsonValue marks = QJsonValue(QJsonValue::Undefined);
    bool holds = false;

    void flush(NodeList &out)
    {
        if (holds && !text.isEmpty()) {
            QJsonObject node{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}};
            if (!marks.isUndefined())
                node.insert(QStringLiteral("marks"), marks);
            out.push_back(node);
        }
        text.clear();
        marks = QJsonValue(QJsonValue::Undefined);
        holds = false;
    }
};

} // namespace

std::vector<InlineUnit> inlineUnits(const NodeList &nodes)
{
    std::vector<InlineUnit> out;
    const QString marksKey = QStringLiteral("marks");
    for (const QJsonValue &node : nodes) {
        const QJsonObject object = node.toObject();
        const QJsonValue text = object.value(QStringLiteral("text"));
        if (node.isObject() && equalsString(object.value(QStringLiteral("type")), QStringLiteral("text")) &&
            text.isString()) {
            const QString chars = text.toString();
            const QJsonValue marks = object.value(marksKey);
            for (qsizetype i = 0; i < chars.size(); ++i) {
                int code = chars.at(i).unicode();
                if (chars.at(i).isHighSurrogate() && i + 1 < chars.size() && chars.at(i + 1).isLowSurrogate()) {
                    code = int(QChar::surrogateToUcs4(chars.at(i), chars.at(i + 1)));
                    ++i;
                }
                out.push_back(InlineUnit{true, code, QJsonValue(), marks});
            }
            continue;
        }
        QJsonObject atom = node.isObject() ? object : QJsonObject{{QStringLiteral("value"), node}};
        const QJsonValue marks = atom.value(marksKey);
        atom.remove(marksKey);
        out.push_back(InlineUnit{false, 0, atom, marks});
    }
    return out;
}

std::optional<NodeList> mergeInline(const NodeList &base, const NodeList &local, const NodeList &remote,
                                    Context &context)
{
    const std::vector<InlineUnit> b = inlineUnits(base);
    const std::vector<InlineUnit> l = inlineUnits(local);
    const std::vector<InlineUnit> r = inlineUnits(remote);

    NodeList baseAtoms;
    NodeList sideAtoms;
    for (const InlineUnit &unit : b)
        if (!unit.isChar)
            baseAtoms.push_back(unit.atom);
    for (const auto *side : {&l, &r})
        for (const InlineUnit &unit : *side)
            if (!unit.isChar)
                sideAtoms.push_back(unit.atom);
    const auto [baseAtomClasses, sideAtomClasses] = valueClasses(baseAtoms, sideAtoms);
    size_t nextBase = 0;
    size_t nextSide = 0;
    const std::vector<int> bc = unitClasses(b, baseAtomClasses, nextBase);
    const std::vector<int> lc = unitClasses(l, sideAtomClasses, nextSide);
    const std::vector<int> rc = unitClasses(r, sideAtomClasses, nextSide);

    const auto matchedLocal = matchClasses(bc, lc);
    const auto matchedRemote = matchClasses(bc, rc);
    if (!matchedLocal || !matchedRemote)
        return std::nullopt;

    // Whether a side's stretch equals base's stretch unit by unit, marks included.
    const auto unchanged = [&](const std::vector<InlineUnit> &side, const std::vector<int> &sideClasses,
                               int sideFrom, int sideTo, int baseFrom, int baseTo) {
        if (sideTo - sideFrom != baseTo - baseFrom)
            return false;
        for (int k = 0; k < baseTo - baseFrom; ++k)
            if (!sameUnitAndMarks(side[size_t(sideFrom + k)], b[size_t(baseFrom + k)], sideClasses[size_t(sideFrom + k)],
                                  bc[size_t(baseFrom + k)]))
                return false;
        return true;
    };

    std::vector<InlineUnit> out;
    int lastBase = -1;
    int lastLocal = -1;
    int lastRemote = -1;
    bool markOverlap = false;
    const int baseCount = int(b.size());
    for (int i = 0; i <= baseCount; ++i) {
        const int u = i < baseCount ? (*matchedLocal)[size_t(i)] : int(l.size());
        const int t = i < baseCount ? (*matchedRemote)[size_t(i)] : int(r.size());
        if (u < 0 || t < 0)
            continue;
        const int baseFrom = lastBase + 1;
        const int localFrom = lastLocal + 1;
        const int remoteFrom = lastRemote + 1;
        const std::vector<InlineUnit> *chosen = &r;
        int chosenFrom = remoteFrom;
        int chosenTo = t;
        if (unchanged(l, lc, localFrom, u, baseFrom, i)) {
            // Local left this stretch alone: remote's stands.
        } else {
            chosen = &l;
            chosenFrom = localFrom;
            chosenTo = u;
            if (!unchanged(r, rc, remoteFrom, t, baseFrom, i)) {
                bool same = u - localFrom == t - remoteFrom;
                for (int k = 0; same && k < u - localFrom; ++k)
                    same = sameUnitAndMarks(l[size_t(localFrom + k)], r[size_t(remoteFrom + k)],
                                            lc[size_t(localFrom + k)], rc[size_t(remoteFrom + k)]);
                if (!same)
                    ++context.overlaps;
            }
        }
        out.insert(out.end(), chosen->begin() + chosenFrom, chosen->begin() + chosenTo);
        if (i > baseFrom || u > localFrom || t > remoteFrom)
            markOverlap = false;

        if (i < baseCount) {
            InlineUnit unit = l[size_t(u)];
            const QJsonValue &baseMarks = b[size_t(i)].marks;
            const QJsonValue &remoteMarks = r[size_t(t)].marks;
            if (jsonEqual(unit.marks, baseMarks))
                unit.marks = remoteMarks;
            if (!jsonEqual(unit.marks, baseMarks) && !jsonEqual(remoteMarks, baseMarks) &&
                !jsonEqual(unit.marks, remoteMarks)) {
                // A run of characters whose marks both sides changed differently is one place.
                if (!markOverlap)
                    ++context.overlaps;
                markOverlap = true;
            } else {
                markOverlap = false;
            }
            out.push_back(unit);
        }
        lastBase = i;
        lastLocal = u;
        lastRemote = t;
    }

    NodeList nodes;
    TextRun run;
    for (const InlineUnit &unit : out) {
        if (unit.isChar) {
            if (!run.holds || !jsonEqual(run.marks, unit.marks)) {
                run.flush(nodes);
                run.marks = unit.marks;
                run.holds = true;
            }
            const char32_t code = char32_t(unit.codePoint);
            run.text += QString::fromUcs4(&code, 1);
            continue;
        }
        run.flush(nodes);
        if (unit.atom.isObject()) {
            QJsonObject node = unit.atom.toObject();
            if (!unit.marks.isUndefined())
                node.insert(QStringLiteral("marks"), unit.marks);
            nodes.push_back(node);
        }
    }
    run.flush(nodes);
    return nodes;
}

int mapPosition(int position, QStringView oldText, QStringView newText)
{
    const int clamped = std::clamp(position, 0, int(oldText.size()));
    std::vector<int> before(size_t(oldText.size()));
    std::vector<int> after(size_t(newText.size()));
    for (qsizetype i = 0; i < oldText.size(); ++i)
        before[size_t(i)] = oldText[i].unicode();
    for (qsizetype i = 0; i < newText.size(); ++i)
        after[size_t(i)] = newText[i].unicode();
    const auto matched = matchClasses(before, after);
    if (!matched)
        return std::min(clamped, int(newText.size()));
    // Right after the nearest earlier character that survived.
    for (int i = clamped - 1; i >= 0; --i)
        if ((*matched)[size_t(i)] >= 0)
            return (*matched)[size_t(i)] + 1;
    return 0;
}

} // namespace velm::merge
