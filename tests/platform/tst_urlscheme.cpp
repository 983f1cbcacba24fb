// The program's URL schemes: which schemes are valid, the desktop entry and the user's default
// handler written for one, checked by desktop-file-validate, xdg-mime and gio (which launches the
// entry as the desktop would), and what counts as already registered.

#include "platform/urlscheme.h"
#include "tests/testmain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace tst_urlscheme {

using namespace velm;

namespace {

struct Ran {
    int code = -1;
    QByteArray output;
};

Ran run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // xdg-mime asks the desktop's own tool when it recognises one; this test wants its generic
    // reading of the mimeapps.list files.
    for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
        environment.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return {};
    process.waitForFinished(30000);
    return {process.exitCode(), process.readAllStandardOutput() + process.readAllStandardError()};
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestUrlScheme : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;

    QString path(const QString &relative) const { return m_root->filePath(relative); }
    QString userEntry(const QString &scheme) const
    {
        return path(QStringLiteral("data/applications/") + urlSchemeDesktopId(scheme));
    }
    QString userList() const { return path(QStringLiteral("config/mimeapps.list")); }

    // A program that writes its arguments, one a line, next to itself.
    QString recordingProgram(const QString &folder)
    {
        const QString program = path(folder) + QStringLiteral("/velmora");
        writeFile(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n");
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return program;
    }

private slots:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        qputenv("XDG_DATA_HOME", path(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", path(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_DIRS", path(QStringLiteral("system")).toUtf8());
        qputenv("XDG_CONFIG_DIRS", path(QStringLiteral("systemconfig")).toUtf8());
    }

    void schemes_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("valid");
        QTest::newRow("velmora") << "velmora" << true;
        QTest::newRow("all kinds") << "com.velmora+cb-1" << true;
        QTest::newRow("digit first") << "1velmora" << true;
        QTest::newRow("64") << QString(64, u'a') << true;
        QTest::newRow("65") << QString(65, u'a') << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("underscore") << "vel_mora" << false;
        QTest::newRow("colon") << "velmora:" << false;
        QTest::newRow("non-ASCII letter") << QStringLiteral("v\u00e9lmora") << false;
        QTest::newRow("space") << "vel mora" << false;
    }

    void schemes()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, valid);
        QCOMPARE(isValidUrlScheme(scheme), valid);
        const QString program = recordingProgram(QStringLiteral("bin"));
        QCOMPARE(registerUrlScheme(scheme, QStringLiteral("Velmora link"), program), valid);
        // Refused before anything is written.
        QCOMPARE(QFile::exists(userList()), valid);
        QCOMPARE(QDir(path(QStringLiteral("data/applications"))).exists(), valid);
    }

    // The entry passes desktop-file-validate, xdg-mime names it the default, and gio, launching
    // it as the desktop does, hands the link to the program whatever its path holds. xdg-mime
    // reads the program's name with a plain split, so it can only check paths that need no
    // quotes; GLib looks for a program named with "%%" as it stands, so gio can't launch one
    // with a percent sign: for those the Exec line is compared with the form desktop entries use.
    void theDesktopStartsTheProgram_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("quoted");
        QTest::addColumn<bool>("plainSplit");
        QTest::addColumn<bool>("launchable");
        QTest::newRow("plain") << "velmora" << "bin" << false << true << true;
        QTest::newRow("spaces") << "velmora" << "Program Files/Velmora App" << true << false << true;
        QTest::newRow("shell characters") << "velmora" << "it's \"odd\" $HOME `x` \\ (1);|<>" << true << false << true;
        QTest::newRow("iCloud callback") << "cloudkit-icloud.com.velmora" << "bin" << false << true << true;
        QTest::newRow("percent") << "velmora" << "100%" << false << false << false;
        QTest::newRow("field code look-alike") << "velmora" << "a %u %f" << true << false << false;
    }

    void theDesktopStartsTheProgram()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, folder);
        QFETCH(bool, quoted);
        QFETCH(bool, plainSplit);
        QFETCH(bool, launchable);
        const QString program = recordingProgram(folder);
        QVERIFY(registerUrlScheme(scheme, QStringLiteral("Velmora link"), program));
        const QString entry = userEntry(scheme);
        const Ran validated = run(QStringLiteral("desktop-file-validate"), {entry});
        QVERIFY2(validated.code == 0 && validated.output.trimmed().isEmpty(), validated.output.constData());
        QVERIFY(contents(entry).contains("MimeType=x-scheme-handler/" + scheme.toLower().toUtf8() + ";\n"));
        // The line in the form desktop entries use: quotes only around a path that needs them.
        QString line = program;
        line.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\"")).replace(u'$', QStringLiteral("\\$"))
            .replace(u'`', QStringLiteral("\\`")).replace(u'%', QStringLiteral("%%"));
        if (quoted)
            line = u'"' + line + u'"';
        // The desktop file's own escape doubles each backslash once more.
        line.replace(u'\\', QStringLiteral("\\\\"));
        QVERIFY2(contents(entry).contains(("\nExec=" + line + " %u\n").toUtf8()), contents(entry).constData());
        if (plainSplit) {
            const Ran queried = run(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                                               QStringLiteral("x-scheme-handler/") + scheme});
            QCOMPARE(QString::fromUtf8(queried.output.trimmed()), urlSchemeDesktopId(scheme));
        }
        if (!launchable)
            return;
        const QString link = scheme + QStringLiteral("://account/callback?code=a%20b&state=x");
        const Ran launched = run(QStringLiteral("gio"), {QStringLiteral("launch"), entry, link});
        QVERIFY2(launched.code == 0, launched.output.constData());
        QTRY_COMPARE_WITH_TIMEOUT(contents(program + QStringLiteral(".args")), (link + u'\n').toUtf8(), 10000);
    }

    void aRightRegistrationIsLeftAlone()
    {
        const QString program = recordingProgram(QStringLiteral("bin"));
        QVERIFY(registerUrlScheme(QStringLiteral("velmora"), QStringLiteral("Velmora link"), program));
        QVERIFY(writeFile(userList(), contents(userList()) + "# the user's own line\n"));
        QVERIFY(registerUrlScheme(QStringLiteral("velmora"), QStringLiteral("Velmora link"), program));
        QVERIFY(contents(userList()).endsWith("# the user's own line\n"));
    }

    // A registration of the same program made for the whole machine is enough.
    void aMachineWideRegistrationIsEnough()
    {
        const QString program = recordingProgram(QStringLiteral("bin"));
        QVERIFY(writeFile(path(QStringLiteral("system/applications/velmora.desktop")),
                          "[Desktop Entry]\nType=Application\nName=Velmora\nExec=\"" + program.toUtf8()
                              + "\" %U\nMimeType=x-scheme-handler/velmora;\n"));
        QVERIFY(writeFile(path(QStringLiteral("systemconfig/mimeapps.list")),
                          "[Default Applications]\nx-scheme-handler/velmora=velmora.desktop;\n"));
        QVERIFY(registerUrlScheme(QStringLiteral("velmora"), QStringLiteral("Velmora link"), program));
        QVERIFY(!QFile::exists(userList()));
        QVERIFY(!QFile::exists(userEntry(QStringLiteral("velmora"))));
    }

    // Another program's registration is replaced by ours; the user's other defaults stay.
    void anotherProgramsRegistrationIsReplaced()
    {
        QVERIFY(writeFile(path(QStringLiteral("data/applications/other.desktop")),
                          "[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other %u\n"
                          "MimeType=x-scheme-handler/velmora;\n"));
        QVERIFY(writeFile(userList(), "[Default Applications]\ntext/html=firefox.desktop;\n"
                                      "x-scheme-handler/velmora=other.desktop;\n\n[Added Associations]\n"
                                      "text/plain=vim.desktop;\n"));
        const QString program = recordingProgram(QStringLiteral("bin"));
        QVERIFY(registerUrlScheme(QStringLiteral("velmora"), QStringLiteral("Velmora link"), program));
        QCOMPARE(contents(userList()), QByteArray("[Default Applications]\ntext/html=firefox.desktop;\n"
                                                  "x-scheme-handler/velmora=velmora-velmora.desktop;\n\n"
                                                  "[Added Associations]\ntext/plain=vim.desktop;\n"));
        const Ran queried = run(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                                           QStringLiteral("x-scheme-handler/velmora")});
        QCOMPARE(queried.output.trimmed(), QByteArray("velmora-velmora.desktop"));
    }

    void pathsThatRegisterNothing_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("empty") << QString();
        QTest::newRow("line break") << QStringLiteral("/opt/velmora\n/velmora");
        QTest::newRow("tab") << QStringLiteral("/opt/vel\tmora");
        QTest::newRow("escape") << QStringLiteral("/opt/vel\x1bmora");
        QTest::newRow("C1 control") << QStringLiteral("/opt/vel\u0085mora");
    }

    void pathsThatRegisterNothing()
    {
        QFETCH(QString, program);
        QVERIFY(!registerUrlScheme(QStringLiteral("velmora"), QStringLiteral("Velmora link"), program));
        QVERIFY(!QFile::exists(userList()));
        QVERIFY(!QDir(path(QStringLiteral("data/applications"))).exists());
    }
};

VELM_TEST_GUILESS_MAIN(TestUrlScheme)

#include "tst_urlscheme.moc"

} // namespace tst_urlscheme
