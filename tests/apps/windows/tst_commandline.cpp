/*
 * Checks the functions that read the program's arguments: which one becomes the target to open,
 * which files are to be sent, what lines are handed over, how long to wait for the lock and
 * whether to start minimised. The cases are mostly tables: a slot ending in _data fills the rows,
 * and Qt Test runs the slot of the same name once for each. Rows with arguments leave out the
 * program's name, which the slot puts in front, as the functions take the whole argument list. The
 * one real file, made in initTestCase, serves sealedNoteFile, because a sealed file becomes a
 * target only if it exists.
 */
#include "apps/windows/commandline.h"
#include "tests/testmain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace tst_commandline {

using namespace velm::app;

class TestCommandLine : public QObject {
    Q_OBJECT

private:
    QTemporaryDir root;
    QString sealedFile;

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        // The name holds what is easily handled wrongly: spaces, a # that would begin a fragment
        // if it went into a URL unencoded, and the ending in capitals, which must be recognised
        // all the same.
        sealedFile = root.filePath(QStringLiteral("From Ana #1.VELMSEAL"));
        QFile file(sealedFile);
        // Opening for writing creates the file; it stays empty, since only its name and its being
        // there count.
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    void target_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        // Longer than both limits below, 512 and 4096, so each cut shows, and so does the callback
        // that must not be cut.
        const QString longTail(5000, QLatin1Char('q'));
        QTest::newRow("none") << QStringList{} << QString();
        QTest::newRow("options only") << QStringList{"--relaunch", "--background"} << QString();
        QTest::newRow("note link") << QStringList{"velmora://note/1"} << "velmora://note/1";
        // The scheme is matched in any case, but the target comes back as it was written.
        QTest::newRow("scheme in capitals") << QStringList{"VELMORA:note"} << "VELMORA:note";
        QTest::newRow("first match wins")
            << QStringList{"other", "velmora://a", "velmora://b"} << "velmora://a";
        QTest::newRow("velmora link cut at 512")
            << QStringList{"velmora://note/" + longTail} << QString("velmora://note/" + longTail).left(512);
        // The longer limit belongs to the account callback alone. Its beginning takes 32
        // characters, which leaves 4064 of the tail.
        QTest::newRow("account callback cut at 4096")
            << QStringList{"velmora://account/callback?code=" + longTail}
            << QString("velmora://account/callback?code=" + longTail).left(4096);
        QTest::newRow("iCloud callback whole")
            << QStringList{"cloudkit-icloud.com.velmora://windows?ckWebAuthToken=" + longTail}
            << "cloudkit-icloud.com.velmora://windows?ckWebAuthToken=" + longTail;
        // One letter more after "windows" is enough to refuse it, so a plain comparison of the
        // beginning wouldn't do.
        QTest::newRow("iCloud look-alike skipped")
            << QStringList{"cloudkit-icloud.com.velmora://windowsx?a=1"} << QString();
        QTest::newRow("missing sealed file skipped")
            << QStringList{QDir::tempPath() + "/no-such-file.velmseal"} << QString();
        QTest::newRow("plain file skipped") << QStringList{"/etc/hostname"} << QString();
        // An argument with a line break is passed over whole, not cut at the break, and the search
        // goes on to the next one. Targets are handed over as lines, where a break would turn one
        // into two.
        QTest::newRow("line feed skipped")
            << QStringList{"velmora://note/1\nvelmora://clip", "velmora://note/2"} << "velmora://note/2";
        // The NUL is appended as a QChar because a string literal would end at it.
        QTest::newRow("nul skipped") << QStringList{QString("velmora://note/1") + QChar(0)} << QString();
        QTest::newRow("paragraph separator skipped")
            << QStringList{QStringLiteral("velmora://note/1\u2029x")} << QString();
        QTest::newRow("tab skipped") << QStringList{"velmora://note/1\tx"} << QString();
    }

    void target()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        // The first argument is the program's own name, as in a real start.
        arguments.prepend(QStringLiteral("Velmora"));
        QCOMPARE(commandLineTarget(arguments), expected);
    }

    // An existing sealed-note file becomes an encoded file URL, also from inside a --send-to list.
    void sealedNoteFile()
    {
        const QString expected = QUrl::fromLocalFile(sealedFile).toString(QUrl::FullyEncoded);
        // Checks the expected value itself: had the # stayed unencoded, the comparison below would
        // prove nothing about it.
        QVERIFY(expected.contains(QStringLiteral("%23")));
        // The plain file stands first but is no target, so the sealed one is found behind it. The
        // next check is the other half: the same file is left out of the files to send, so it
        // isn't both opened and sent.
        QCOMPARE(commandLineTarget({"Velmora", "--send-to", "/tmp/a.txt", sealedFile}), expected);
        QCOMPARE(sendToFiles({"Velmora", "--send-to", "/tmp/a.txt", sealedFile}), QStringList{"/tmp/a.txt"});
    }

    void files_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no --send-to") << QStringList{"/tmp/a.txt"} << QStringList{};
        QTest::newRow("in order") << QStringList{"--send-to", "/b", "/a"} << QStringList{"/b", "/a"};
        QTest::newRow("relative dropped")
            << QStringList{"--send-to", "a.txt", "./b", "/c"} << QStringList{"/c"};
        // Here the ending alone decides, in any case: no file is made for these names and yet they
        // are dropped, unlike in target(), where a sealed file has to exist. /z.seal has another
        // ending and stays.
        QTest::newRow("sealed dropped")
            << QStringList{"--send-to", "/x.velmseal", "/y.VelmSeal", "/z.seal"} << QStringList{"/z.seal"};
        QTest::newRow("only after the option")
            << QStringList{"/before", "--send-to", "/after"} << QStringList{"/after"};
        QTest::newRow("option word case") << QStringList{"--Send-To", "/a"} << QStringList{};
        // The whole entry goes, not just the part after the break, and its neighbours are kept.
        QTest::newRow("line breaks dropped")
            << QStringList{"--send-to", "/a\nvelmora://x", "/b", "/c\r\n/d"} << QStringList{"/b"};
    }

    void files()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expected);
        arguments.prepend(QStringLiteral("Velmora"));
        QCOMPARE(sendToFiles(arguments), expected);
    }

    void handOver_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("expected");
        // With nothing to hand over there is still one line, an empty one, so the list is never
        // empty.
        QTest::newRow("nothing: one empty line") << QStringList{} << QString() << QStringList{QString()};
        QTest::newRow("target") << QStringList{} << "velmora://clip" << QStringList{"velmora://clip"};
        // The empty line stands only for "nothing at all"; once there are files, a missing target
        // adds no line.
        QTest::newRow("files, no empty line") << QStringList{"/a", "/b"} << QString()
                                              << QStringList{"velmora-send-to:/a", "velmora-send-to:/b"};
        QTest::newRow("files then target")
            << QStringList{"/a", "/b"} << "velmora://x"
            << QStringList{"velmora-send-to:/a", "velmora-send-to:/b", "velmora://x"};
    }

    void handOver()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, target);
        QFETCH(QStringList, expected);
        QCOMPARE(handOverLines(files, target), expected);
    }

    // The long wait, 20000 ms against 200, needs --relaunch in exactly this case, but anywhere
    // among the arguments.
    void lockWait()
    {
        QCOMPARE(lockWaitMs({"Velmora"}), 200);
        QCOMPARE(lockWaitMs({"Velmora", "velmora://x", "--relaunch"}), 20000);
        QCOMPARE(lockWaitMs({"Velmora", "--RELAUNCH"}), 200);
    }

    void minimised_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("expected");
        QTest::newRow("background clip") << QStringList{"--background"} << "velmora://clip" << true;
        QTest::newRow("clip in front") << QStringList{} << "velmora://clip" << false;
        QTest::newRow("background other") << QStringList{"--background"} << "velmora://note/1" << false;
        // Stricter than target(), which takes the scheme in capitals: here the link has to match
        // as written.
        QTest::newRow("clip scheme case") << QStringList{"--background"} << "VELMORA://clip" << false;
        // Completing and snoozing start minimised without --background; opening and choosing a
        // time, in the rows below, don't. The %231 in the key is an encoded #1.
        QTest::newRow("reminder complete")
            << QStringList{} << "velmora://reminder?action=complete&key=t-1%231" << true;
        QTest::newRow("reminder snooze")
            << QStringList{} << "velmora://reminder?action=snooze15&key=t-1%231" << true;
        QTest::newRow("reminder open")
            << QStringList{} << "velmora://reminder?action=open&key=t-1%231" << false;
        QTest::newRow("reminder choose")
            << QStringList{} << "velmora://reminder?action=chooseTime&key=t-1%231" << false;
        // Without its key the link is not taken as a reminder, although the action alone would
        // start minimised.
        QTest::newRow("malformed reminder") << QStringList{} << "velmora://reminder?action=complete" << false;
    }

    void minimised()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, target);
        QFETCH(bool, expected);
        arguments.prepend(QStringLiteral("Velmora"));
        QCOMPARE(startsMinimised(arguments, target), expected);
    }
};

VELM_TEST_GUILESS_MAIN(TestCommandLine)

#include "tst_commandline.moc"

} // namespace tst_commandline
