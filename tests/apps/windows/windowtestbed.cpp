#include "windowtestbed.h"

#include <QSettings>

namespace velm::app::testbed {

void keepSettingsIn(const QTemporaryDir &dir)
{
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath(QStringLiteral("settings")));
}

std::unique_ptr<store::Library> freshLibrary(const QTemporaryDir &dir, int &opened)
{
    QSettings().clear();
    return store::Library::open(dir.filePath(QStringLiteral("library%1.sqlite3").arg(++opened)));
}

} // namespace velm::app::testbed
