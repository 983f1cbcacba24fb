#include "apps/windows/synclog.h"
#include "tests/testmain.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

namespace tst_synclog {

namespace {

struct Recorded {
    QtMsgType type;
    QString category;
    QString message;
};

QList<Recorded> &recorded()
{
    static QList<Recorded> list;
    return list;
}

void recordingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    recorded().append({type, QString::fromUtf8(context.category), message});
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

void send(QtMsgType type, const char *category, const QString &message)
{
    const QMessageLogContext context("file.cpp", 1, "function", category);
    velm::app::logMessage(type, context, message);
}

} // namespace

class TestSyncLog : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dataFolder;
    QString logPath;

private slots:
    void initTestCase()
    {
        QVERIFY(dataFolder.isValid());
        logPath = dataFolder.filePath(QStringLiteral("Logs/sync.log"));
        qInstallMessageHandler(&recordingHandler);
        velm::app::installFileLogger(dataFolder.path());
    }

    void init()
    {
        recorded().clear();
        QDir(velm::app::logsFolder(dataFolder.path())).removeRecursively();
    }

    void lineFormat_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("level");
        QTest::newRow("info") << int(QtInfoMsg) << "info";
        QTest::newRow("warning") << int(QtWarningMsg) << "warning";
        QTest::newRow("critical") << int(QtCriticalMsg) << "error";
        QTest::newRow("fatal") << int(QtFatalMsg) << "fatal";
        QTest::newRow("debug") << int(QtDebugMsg) << "debug";
    }

    void lineFormat()
    {
        QFETCH(int, type);
        QFETCH(QString, level);
        const QDateTime when(QDate(2025, 1, 31), QTime(12, 34, 56, 789), Qt::UTC);
        const QString line =
            velm::app::formatLogLine(when.toMSecsSinceEpoch(), QtMsgType(type), QStringLiteral("velm.sync"),
                                     QStringLiteral("SYNC_STARTED provider=%1").arg(3));
        QCOMPARE(line, QStringLiteral("2025-01-31T12:34:56.789Z ") + level +
                           QStringLiteral(" velm.sync: SYNC_STARTED provider=3"));
    }

    void messageCleaning_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("written");
        const QString longText =
            QString(1990, QLatin1Char('a')) + QStringLiteral("0123456789") + QString(3000, QLatin1Char('b'));
        QTest::newRow("cut to 2000") << longText << longText.left(2000);
        QTest::newRow("tab and line feed")
            << QStringLiteral("one\ttwo\nthree\r\n") << QStringLiteral("one two three  ");
        QTest::newRow("other controls") << QString(QStringLiteral("a") + QChar(0x0000) + QChar(0x001b) +
                                                   QChar(0x007f) + QChar(0x0085) + QStringLiteral("b"))
                                        << QStringLiteral("a    b");
        QTest::newRow("line and paragraph separators")
            << QString(QStringLiteral("x") + QChar(0x2028) + QStringLiteral("y") + QChar(0x2029))
            << QStringLiteral("x y ");
        QTest::newRow("unicode kept") << QStringLiteral("Notiz üß 日本") << QStringLiteral("Notiz üß 日本");
        QTest::newRow("control after cut is gone")
            << (QString(2000, QLatin1Char('c')) + QStringLiteral("\n")) << QString(2000, QLatin1Char('c'));
    }

    void messageCleaning()
    {
        QFETCH(QString, message);
        QFETCH(QString, written);
        const QString line = velm::app::formatLogLine(0, QtInfoMsg, QStringLiteral("velm.storage"), message);
        const QString prefix = QStringLiteral("1970-01-01T00:00:00.000Z info velm.storage: ");
        QVERIFY(line.startsWith(prefix));
        QCOMPARE(line.mid(prefix.size()), written);
    }

    void secretsAreMasked_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("kept");
        QTest::newRow("bearer header")
            << "HTTP_REQUEST Authorization: Bearer eyJhbGciOi.payload.sig status=401"
            << "eyJhbGciOi"
            << "status=401";
        QTest::newRow("query parameter")
            << "OAUTH_REFRESH https://host/token?refresh_token=r3fr3sh&client_id=abc"
            << "r3fr3sh"
            << "client_id=abc";
        QTest::newRow("authorization code") << "SIGN_IN callback ?code=AbC123xyz&state=s1"
                                            << "AbC123xyz"
                                            << "state=s1";
        QTest::newRow("numeric status code kept") << "UPLOAD_FAILED code=404 token=t0k3n"
                                                  << "t0k3n"
                                                  << "code=404";
        QTest::newRow("json field") << "ACCOUNT_REPLY {\"accessToken\": \"s3cr3t\\\"x\", \"user\": \"ann\"}"
                                    << "s3cr3t"
                                    << "\"user\": \"ann\"";
    }

    void secretsAreMasked()
    {
        QFETCH(QString, message);
        QFETCH(QString, secret);
        QFETCH(QString, kept);
        const QString line = velm::app::formatLogLine(0, QtWarningMsg, QStringLiteral("velm.sync"), message);
        QVERIFY2(!line.contains(secret), qPrintable(line));
        QVERIFY2(line.contains(kept), qPrintable(line));
        QVERIFY(line.contains(QStringLiteral("[redacted]")));
    }

    void handlerWritesOnlySyncCategoriesAboveDebug_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("category");
        QTest::addColumn<QString>("expectedLevel"); // empty: nothing written
        QTest::newRow("sync debug") << int(QtDebugMsg) << QByteArray("velm.sync") << QString();
        QTest::newRow("sync info") << int(QtInfoMsg) << QByteArray("velm.sync") << "info";
        QTest::newRow("sync critical") << int(QtCriticalMsg) << QByteArray("velm.sync") << "error";
        QTest::newRow("storage warning") << int(QtWarningMsg) << QByteArray("velm.storage") << "warning";
        QTest::newRow("settings info") << int(QtInfoMsg) << QByteArray("velm.settings") << "info";
        QTest::newRow("jobs warning") << int(QtWarningMsg) << QByteArray("velm.jobs") << QString();
        QTest::newRow("prefix only") << int(QtWarningMsg) << QByteArray("velm.syncer") << QString();
        QTest::newRow("default") << int(QtWarningMsg) << QByteArray() << QString();
    }

    void handlerWritesOnlySyncCategoriesAboveDebug()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, category);
        QFETCH(QString, expectedLevel);
        const QMessageLogContext context("file.cpp", 1, "function",
                                         category.isNull() ? nullptr : category.constData());
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        velm::app::logMessage(QtMsgType(type), context, QStringLiteral("EVENT_KEY detail"));
        const qint64 after = QDateTime::currentMSecsSinceEpoch();

        // Every message, written or not, still reaches the previous handler.
        QCOMPARE(recorded().size(), 1);
        QCOMPARE(recorded().first().message, QStringLiteral("EVENT_KEY detail"));
        QCOMPARE(recorded().first().category, QString::fromUtf8(category));

        const QByteArray file = readAll(logPath);
        if (expectedLevel.isEmpty()) {
            QVERIFY(file.isEmpty());
            return;
        }
        QVERIFY(file.endsWith("\r\n"));
        QCOMPARE(file.count('\n'), 1);
        const QString line = QString::fromUtf8(file.chopped(2));
        const int space = line.indexOf(QLatin1Char(' '));
        const QDateTime stamp = QDateTime::fromString(line.left(space), Qt::ISODateWithMs);
        QVERIFY(stamp.isValid());
        QVERIFY(stamp.toMSecsSinceEpoch() >= before && stamp.toMSecsSinceEpoch() <= after);
        QCOMPARE(line.mid(space + 1), expectedLevel + QLatin1Char(' ') + QString::fromUtf8(category) +
                                          QStringLiteral(": EVENT_KEY detail"));
    }

    void realLoggingCategoryReachesFile()
    {
        QLoggingCategory category("velm.settings");
        qCWarning(category, "SETTINGS_PUSH_FAILED %d", 7);
        const QByteArray file = readAll(logPath);
        QVERIFY(file.endsWith(" warning velm.settings: SETTINGS_PUSH_FAILED 7\r\n"));
    }

    void linesAppendInOrderAndFolderIsRecreated()
    {
        send(QtInfoMsg, "velm.sync", QStringLiteral("FIRST"));
        send(QtInfoMsg, "velm.sync", QStringLiteral("SECOND"));
        QVERIFY(QDir(velm::app::logsFolder(dataFolder.path())).removeRecursively());
        send(QtInfoMsg, "velm.storage", QStringLiteral("THIRD"));
        const QList<QByteArray> lines = readAll(logPath).split('\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(0).endsWith("velm.storage: THIRD\r"));
    }

    void rotation_data()
    {
        QTest::addColumn<qint64>("existing");
        QTest::addColumn<int>("lineLength");
        QTest::addColumn<bool>("movedAside");
        const qint64 mib = 1048576;
        // 10 characters become 12 bytes with CR LF.
        QTest::newRow("one byte over") << mib - 11 << 10 << true;
        QTest::newRow("six short, twelve arrive") << mib - 6 << 10 << true;
        QTest::newRow("exactly at the limit after the write") << mib - 12 << 10 << false;
        QTest::newRow("empty file, line larger than the limit") << qint64(0) << int(mib) << true;
        QTest::newRow("no file, line larger than the limit") << qint64(-1) << int(mib) << false;
    }

    void rotation()
    {
        QFETCH(qint64, existing);
        QFETCH(int, lineLength);
        QFETCH(bool, movedAside);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Logs/sync.log"));
        const QString aside = dir.filePath(QStringLiteral("Logs/sync.1.log"));
        const QByteArray old(existing > 0 ? existing : 0, 'o');
        if (existing >= 0)
            writeBytes(path, old);
        writeBytes(aside, QByteArrayLiteral("older generation"));

        const QString line(lineLength, QLatin1Char('n'));
        QVERIFY(velm::app::appendLogLine(path, line, 1048576));

        const QByteArray expectedLine = line.toUtf8() + "\r\n";
        if (movedAside) {
            QCOMPARE(readAll(path), expectedLine);
            QCOMPARE(readAll(aside), old);
        } else {
            QCOMPARE(readAll(path), old + expectedLine);
            QCOMPARE(readAll(aside), QByteArrayLiteral("older generation"));
        }
    }

    void unwritableFolderFails()
    {
        QTemporaryDir dir;
        const QString blocker = dir.filePath(QStringLiteral("Logs"));
        writeBytes(blocker, "a file where the folder should be");
        QVERIFY(
            !velm::app::appendLogLine(blocker + QStringLiteral("/sync.log"), QStringLiteral("x"), 1048576));
    }

    void logsFolderIsInsideDataFolder()
    {
        QCOMPARE(velm::app::logsFolder(QStringLiteral("/data/Velmora")),
                 QStringLiteral("/data/Velmora/Logs"));
    }
};

VELM_TEST_GUILESS_MAIN(TestSyncLog)

#include "tst_synclog.moc"

} // namespace tst_synclog
