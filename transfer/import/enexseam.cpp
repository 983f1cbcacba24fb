#include "transfer/import/fileimport.h"

#include <QFileInfo>

namespace velm::app::transfer {

// The Evernote export reader isn't part of the program yet: every export is named as one that
// brought nothing in, and no notebook is made for it.
Report importEnex(store::Library &, const QStringList &paths)
{
    Report report;
    for (const QString &path : paths)
        report.failedFiles.append(QFileInfo(path).fileName());
    return report;
}

} // namespace velm::app::transfer
