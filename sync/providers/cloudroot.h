#pragma once

#include <QString>

namespace velm::sync {

// A repository folder as the cloud providers keep it: every leading and trailing "/" stripped, so
// that "/Notes/" and "Notes" name the same folder and "" the application folder itself.
inline QString rootWithoutSlashes(const QString &root)
{
    qsizetype first = 0;
    qsizetype last = root.size();
    while (first < last && root.at(first) == u'/')
        ++first;
    while (last > first && root.at(last - 1) == u'/')
        --last;
    return root.mid(first, last - first);
}

} // namespace velm::sync
