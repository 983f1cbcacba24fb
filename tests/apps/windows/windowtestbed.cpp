#include "windowtestbed.h"

#include <QSettings>
#include <QTest>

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

void WindowTestCase::initTestCase()
{
    QVERIFY(dir.isValid());
    keepSettingsIn(dir);
}

void WindowTestCase::init()
{
    library = freshLibrary(dir, libraries);
    QVERIFY(library);
}

void WindowTestCase::cleanup()
{
    window.reset();
    library.reset();
}

} // namespace velm::app::testbed
