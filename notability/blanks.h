#pragma once

#include <QChar>
#include <QString>

namespace velm::notability {

// Tab and the space separators: what a title or a line of typed text may end in without saying
// anything.
inline bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// The text without the characters that `drop` picks at either end.
template <typename Pick>
QString trimmedBy(const QString &text, Pick drop)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && drop(text.at(from)))
        ++from;
    while (to > from && drop(text.at(to - 1)))
        --to;
    return text.mid(from, to - from);
}

} // namespace velm::notability
