// A new user signs in, end to end: the real program on an X server of its own with an empty data
// folder and the account's stand-in server. The gate's Sign In opens the "browser", a script that
// fetches the sign-in address, takes the server's answer back to "velmora://account/callback" and
// opens it with xdg-open under the test's own desktop folders; the desktop starts a second Velmora,
// which hands the line to the first. The gate closes, the main window shows, and the server saw one
// code exchange and one read of the account's settings. The credentials go to a keyring of the
// test's own.

#include "tests/account/client/accountfake.h"
#include "tests/apps/windows/keptonfailure.h"
#include "tests/keyringsession.h"
#include "tests/sync/transport/httpfake.h"
#include "tests/testmain.h"
#include "windowtestbed.h"
#include "tests/xserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace tst_accountsignin {

const char *const browserScript = R"PY(#!/usr/bin/python3
import json, subprocess, sys, urllib.error, urllib.request

class Stay(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None

opener = urllib.request.build_opener(urllib.request.ProxyHandler({}), Stay)
try:
    answer = opener.open(sys.argv[1], timeout=20)
    body, location = answer.read(), answer.headers.get("Location")
except urllib.error.HTTPError as error:
    body, location = error.read(), error.headers.get("Location")
callback = location or json.loads(body)["callback"]
with open(sys.argv[0] + ".log", "a") as log:
    log.write(callback + "\n")
subprocess.run(["xdg-open", callback], check=True)
)PY";

QString programPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(VELMORA_PROGRAM_FROM_TESTS));
}

QStringList windows(const QString &name)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), name});
    search.waitForFinished(10000);
    return QString::fromLatin1(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The visible windows titled Velmora once there are count of them, none of them among notThese.
QStringList waitForWindows(int count, const QStringList &notThese = {})
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 90000) {
        QStringList found = windows(QStringLiteral("^Velmora$"));
        for (const QString &other : notThese)
            found.removeAll(other);
        if (found.size() == count)
            return found;
        QTest::qWait(250);
    }
    return {};
}

class TestAccountSignIn : public QObject {
    Q_OBJECT

    QTemporaryDir root;
    velm::testing::KeyringSession keyring;
    velm::testing::HttpFake fake;

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(programPath()).isExecutable(), qPrintable(programPath()));
        for (const char *tool : {"xdotool", "xdg-open", "xdg-mime"})
            QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
                     "scripts/install-deps installs xdotool and xdg-utils");
        QString error;
        QVERIFY2(keyring.start(&error), qPrintable(error));
        QVERIFY(root.isValid());
        QDir(root.path()).mkpath(QStringLiteral("fake"));
        error = fake.start(root.filePath(QStringLiteral("fake")), velm::testing::accountFakeScript);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void newUserSignsInThroughTheBrowser()
    {
        velm::testing::XServer server;
        QVERIFY2(server.running(), qPrintable(server.error()));

        const QString browser = root.filePath(QStringLiteral("browser.py"));
        QFile script(browser);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(browserScript);
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        const QString data = root.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data));
        velm::app::testbed::chooseThisPc(data);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_DATA_DIR"), data);
        env.insert(QStringLiteral("VELMORA_ACCOUNT_URL"), QStringLiteral("http://127.0.0.1:%1/acct").arg(fake.port("a")));
        env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("share")));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), root.filePath(QStringLiteral("nothing")));
        env.insert(QStringLiteral("BROWSER"), browser);
        env.insert(QStringLiteral("no_proxy"), QStringLiteral("127.0.0.1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), server.display());
        for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                                 "VELMORA_SELF_TEST", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
            env.remove(QLatin1String(name));
        // X11's keymap library hands strndup a buffer that is not NUL-terminated.
        QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        asan.replace(QStringLiteral("strict_string_checks=1"), QStringLiteral("strict_string_checks=0"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), asan);

        QProcess velmora;
        velmora.setProcessEnvironment(env);
        velmora.setProcessChannelMode(QProcess::ForwardedChannels);
        velmora.start(programPath(), {});
        QVERIFY(velmora.waitForStarted());
        struct End {
            QProcess &process;
            ~End()
            {
                process.terminate();
                if (!process.waitForFinished(20000)) {
                    process.kill();
                    process.waitForFinished();
                }
            }
        } end{velmora};
        // Looks before the program ends; its output is already in the test's own.
        const velm::testing::KeptOnFailure kept(server.display(), {});

        const QStringList gate = waitForWindows(1);
        QCOMPARE(gate.size(), 1);
        // The server is reachable: the probe of the welcome gate came and went.
        QTest::qWait(1500);
        QProcess press;
        press.start(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), gate.first(),
                                                QStringLiteral("key"), QStringLiteral("Return")});
        QVERIFY(press.waitForFinished(10000));
        QCOMPARE(press.exitCode(), 0);

        // The gate goes and the main window comes.
        const QStringList main = waitForWindows(1, gate);
        QCOMPARE(main.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(windows(QStringLiteral("^Velmora$")) == main, 20000);
        QVERIFY(velmora.state() == QProcess::Running);

        QFile handed(browser + QStringLiteral(".log"));
        QVERIFY(handed.open(QIODevice::ReadOnly));
        QVERIFY(handed.readAll().startsWith("velmora://account/callback?code="));

        QTest::qWait(2000);
        int exchanges = 0;
        int reads = 0;
        for (const QJsonObject &entry : fake.take()) {
            if (entry.value(QStringLiteral("path")) == QLatin1String("/acct/native/token") &&
                entry.value(QStringLiteral("grant")) == QLatin1String("authorization_code")) {
                ++exchanges;
                QVERIFY(entry.value(QStringLiteral("verified")).toBool());
            }
            if (entry.value(QStringLiteral("path")) == QLatin1String("/acct/api/settings") &&
                entry.value(QStringLiteral("method")) == QLatin1String("GET"))
                ++reads;
        }
        QCOMPARE(exchanges, 1);
        QCOMPARE(reads, 1);
    }
};

} // namespace tst_accountsignin

VELM_TEST_MAIN(tst_accountsignin::TestAccountSignIn)
#include "tst_accountsignin.moc"
