#pragma once

#include <QChar>

namespace velm::notability {

// Tab and the space separators: what a title or a line of typed text may end in without saying
// anything.
inline bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace velm::notability
