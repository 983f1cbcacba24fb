#pragma once

#include "apps/windows/mainwindow.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "sync/service/storagesettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QTest>
#include <QTemporaryDir>
#include <memory>

namespace velm::app::testbed {

// Writes a file, making its folder; a test that can't write it fails.
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// One local file dragged over the widget and dropped, with the events the desktop sends; true when
// the drag was taken as a copy and the drop accepted.
bool dropFile(QWidget *target, const QString &path);

// A data folder whose user chose to keep the notes on this PC, so that the program started over it
// opens its window instead of the first-run storage setup.
inline void chooseThisPc(const QString &dataFolder)
{
    QDir().mkpath(dataFolder);
    storage::saveStorageSettings(storage::storageSettingsPath(dataFolder),
                                 storage::makeStorageSettings(storage::ProviderConfiguration{}));
}

// Settings go to an INI file in the test's folder, so a test never reads or writes the user's.
void keepSettingsIn(const QTemporaryDir &dir);

// A new library file in the test's folder for each test, with the settings cleared; null when it
// can't be opened.
std::unique_ptr<store::Library> freshLibrary(const QTemporaryDir &dir, int &opened);

// What every window test holds: its folder with the settings, a fresh library for each test
// function, and the window under test, closed after each.
class WindowTestCase : public QObject {
    Q_OBJECT

protected:
    QTemporaryDir dir;
    std::unique_ptr<store::Library> library;
    std::unique_ptr<MainWindow> window;
    int libraries = 0;

private slots:
    void initTestCase();
    void init();
    void cleanup();
};

// A note document of one paragraph per line of text, and the same prepared for the store.
QJsonObject documentOf(const QString &text);
store::PreparedNote prepared(const QString &text);

} // namespace velm::app::testbed
