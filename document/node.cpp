/*
 * Deep comparison of marks and nodes, with attributes compared by the JSON rules; nodes recurse
 * through their content vectors.
 */
#include "document/node.h"

#include "document/json.h"

namespace velm::doc {

bool operator==(const Mark &a, const Mark &b)
{
    return a.type == b.type && velm::json::equal(a.attrs, b.attrs);
}

bool sameMarks(const QList<Mark> &a, const QList<Mark> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!(a.at(i) == b.at(i)))
            return false;
    }
    return true;
}

bool operator==(const Node &a, const Node &b)
{
    // Absent attributes differ from an empty object. Matching presence here also lets the next
    // test dereference both sides.
    if (a.type != b.type || a.text != b.text || a.attrs.has_value() != b.attrs.has_value())
        return false;
    if (a.attrs && !velm::json::equal(*a.attrs, *b.attrs))
        return false;
    return sameMarks(a.marks, b.marks) && a.content == b.content;
}

} // namespace velm::doc
