// Where file dialogs start: a folder that is there, never a missing one taken for a file name.
#include "platform/startfolders.h"
#include "tests/testmain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace tst_startfolders {

class TestStartFolders : public QObject {
    Q_OBJECT

    QByteArray savedHome;
    // HOME and XDG_CONFIG_HOME belong to the whole process, so init() saves both before each row
    // and cleanup() puts them back, even after a failed check.
    QByteArray savedConfig;

private slots:
    void init()
    {
        savedHome = qgetenv("HOME");
        savedConfig = qgetenv("XDG_CONFIG_HOME");
    }
    void cleanup()
    {
        qputenv("HOME", savedHome);
        // qgetenv() gives a null array for a variable that was not set. Null therefore means
        // remove it again, as an empty value would be a different state.
        if (savedConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", savedConfig);
    }

    void startFolder_data()
    {
        QTest::addColumn<int>("location");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("made"); // "folder", "file" or "" for nothing there
        QTest::addColumn<bool>("home");
        QTest::newRow("Downloads missing") << int(QStandardPaths::DownloadLocation) << "Downloads" << "" << true;
        QTest::newRow("Documents missing") << int(QStandardPaths::DocumentsLocation) << "Documents" << "" << true;
        // The one row where the folder exists, so the expected start is that folder and not home.
        QTest::newRow("Documents there") << int(QStandardPaths::DocumentsLocation) << "Documents" << "folder"
                                         << false;
        QTest::newRow("a file named Downloads") << int(QStandardPaths::DownloadLocation) << "Downloads" << "file"
                                                << true;
    }
    void startFolder()
    {
        QFETCH(int, location);
        QFETCH(QString, folder);
        QFETCH(QString, made);
        QFETCH(bool, home);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        qputenv("HOME", QFile::encodeName(dir.path()));
        // No user-dirs file: the desktop's folders are the usual ones under the home folder.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral(".config"))));
        const QString path = dir.filePath(folder);
        if (made == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(path));
        if (made == QLatin1String("file")) {
            // Opening for writing creates an empty file under the folder's name; it is closed at
            // the end of this block.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // Proves that the redirected variables took effect. writableLocation() names the folder
        // without creating it, so this holds for the missing rows too.
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::StandardLocation(location)), path);
        const QString start = velm::platform::startFolder(QStandardPaths::StandardLocation(location));
        // homePath() reads HOME, so home is the temporary folder here: with a file named Downloads
        // the expected start is dir itself, not dir/Downloads.
        QCOMPARE(start, home ? QDir::homePath() : path);
        QVERIFY(QFileInfo(start).isDir());
    }
};

} // namespace tst_startfolders

VELM_TEST_GUILESS_MAIN(tst_startfolders::TestStartFolders)
#include "tst_startfolders.moc"
