// Clips from the browser into the running program: the real VelmoraClipper and the real Velmora,
// each started as the browser and the desktop start them.
#include "store/core/library.h"
#include "tests/pythonoracle.h"
#include "tests/apps/windows/answeredaccount.h"
#include "tests/testmain.h"
#include "windowtestbed.h"
#include "tests/xserver.h"
#include "webclip/core/clipfolders.h"
#include "webclip/core/clipperids.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace tst_clipimport {

using namespace velm::app;

namespace {

// Resolved against the folder of the test executable, not the working directory, so the test can
// be started from anywhere.
QString programPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(VELMORA_PROGRAM_FROM_TESTS));
}

// The clipper is looked for in the same folder as the program; initTestCase checks that both are
// there before a test relies on them.
QString clipperPath()
{
    return QFileInfo(programPath()).absolutePath() + QStringLiteral("/VelmoraClipper");
}

// Pads n to twelve digits, so uuid(7) ends in 000000000007 and keeps the full 36 characters. The
// same n gives the same id, which is how clip(), the inbox file names and wholeNoteProblem agree
// without passing ids around.
QString uuid(int n)
{
    return QStringLiteral("0190a0b0-1c2d-7e3f-8a4b-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// The picture depends on the seed alone, so wholeNoteProblem can make it again to compare instead
// of keeping it. Seed 50 gives the colour (50, 94, 90), as 350 % 256 is 94; seeds 1 to 50 differ
// in red, so no two clips share a picture.
QByteArray picture(int seed)
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(QColor(seed % 256, (seed * 7) % 256, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString hashOf(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The hash in the html and the hash in the images entry must be equal, since that is what ties the
// picture to its place in the text. With n % 3, fifty clips share three numbered tags and "web"
// (clip 4 gets "clip 1"), so later clips meet tags that earlier ones already brought in.
QJsonObject clip(int n, const QString &notebookId)
{
    const QByteArray image = picture(n);
    return QJsonObject{
        {"version", 1},
        {"noteID", uuid(n)},
        {"mode", "article"},
        {"url", "https://example.com/" + QString::number(n)},
        {"title", "Clip " + QString::number(n)},
        {"html", QStringLiteral("<p>Text %1</p><en-media hash=\"%2\"/>").arg(n).arg(hashOf(image))},
        {"images", QJsonArray{QJsonObject{{"hash", hashOf(image)}, {"mimeType", "image/png"},
                                          {"data", QString::fromLatin1(image.toBase64())}}}},
        {"notebookID", notebookId},
        {"tags", QJsonArray{"web", "clip " + QString::number(n % 3)}},
        {"capturedAt", "2026-12-16T19:00:00Z"},
    };
}

// The whole note a clip makes: its notebook, both tags and its picture's file, equal by SHA-256.
QString wholeNoteProblem(velm::store::Library &library, int n, const QString &notebookId)
{
    // Whatever the library throws becomes a problem text, because killedWhileTakingClips also asks
    // about clips that may not be notes yet and has to go on to the next one.
    try {
        const velm::store::Note note = library.note(uuid(n));
        if (note.summary.notebookId != notebookId)
            return QStringLiteral("clip %1 is in another notebook").arg(n);
        QStringList names;
        for (const velm::store::Tag &tag : library.tags()) {
            if (note.summary.tagIds.contains(tag.id))
                names << tag.name;
        }
        // Sorted so that the order in which the library lists its tags doesn't matter; "clip 1"
        // sorts before "web", which is the order of the expected list.
        names.sort();
        if (names != QStringList{"clip " + QString::number(n % 3), "web"})
            return QStringLiteral("clip %1 has the tags %2").arg(n).arg(names.join(u','));
        // The picture's id is found by a text search, not by walking the document. The compact
        // form matters: the indented one puts a space after the colon and the search would find
        // nothing.
        const QByteArray json = QJsonDocument(note.document.toJson()).toJson(QJsonDocument::Compact);
        const qsizetype at = json.indexOf("\"resourceId\":\"");
        if (at < 0)
            return QStringLiteral("clip %1 has no picture").arg(n);
        // 14 is the length of "resourceId":" with its quotes and colon, and 36 the length of an id
        // written like those of uuid().
        const QString resourceId = QString::fromLatin1(json.mid(at + 14, 36));
        const auto resource = library.resource(resourceId);
        if (!resource)
            return QStringLiteral("clip %1's picture is not stored").arg(n);
        // The stored bytes are hashed again and not judged by the row's sha256, so a file cut
        // short is noticed even when its row is right.
        const auto bytes = library.fileBytes(resource->sha256);
        if (!bytes || hashOf(*bytes) != hashOf(picture(n)))
            return QStringLiteral("clip %1's picture file differs").arg(n);
    } catch (const std::exception &error) {
        return QStringLiteral("clip %1: %2").arg(n).arg(QString::fromUtf8(error.what()));
    }
    // An empty text means the note is whole; the tests compare with QString() or ask isEmpty().
    return {};
}

} // namespace

class TestClipImport : public QObject {
    Q_OBJECT

    QTemporaryDir root;
    // Numbers the data folders, so that each test starts with an empty one; the config folder
    // under root is shared.
    int folders = 0;

    QString newFolder()
    {
        const QString folder = root.filePath(QStringLiteral("data%1").arg(++folders));
        QDir().mkpath(folder);
        velm::app::testbed::chooseThisPc(folder);
        return folder;
    }

    // Starts from the test's own environment and turns the data and config folders to the
    // temporary root, so the program doesn't touch those of the user running the test. An empty
    // display means no X server: the program then runs on Qt's offscreen platform.
    // VELMORA_SELF_TEST is taken out so that a value set for the test run isn't inherited.
    QProcessEnvironment environment(const QString &folder, const QString &display)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_DATA_DIR"), folder);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        env.remove(QStringLiteral("VELMORA_SELF_TEST"));
        if (display.isEmpty()) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        } else {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("DISPLAY"), display);
            // X11's keymap library hands strndup a buffer that is not NUL-terminated; the other
            // tests on an X server of their own run without strict string checks too.
            QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
            // Only this one option is turned; others in the same variable stay as they are. If the
            // variable is not set, the program gets it empty.
            asan.replace(QStringLiteral("strict_string_checks=1"), QStringLiteral("strict_string_checks=0"));
            env.insert(QStringLiteral("ASAN_OPTIONS"), asan);
        }
        return env;
    }

    // A library with one notebook to clip into, made before the program opens it.
    QString prepareLibrary(const QString &folder)
    {
        auto library = velm::store::Library::open(QDir(folder).filePath(QStringLiteral("velmora.sqlite3")));
        velm::testing::addExistingNote(*library);
        velm::testing::answerAccountQuestion(root.filePath(QStringLiteral("config")));
        // This id goes into each clip's notebookID and is what wholeNoteProblem expects the
        // finished note to carry.
        return library->createNotebook(QStringLiteral("Clippings"), {}).id;
    }

private slots:
    // If a check fails here, Qt Test runs none of the tests, so a program that wasn't built shows
    // up as its path and not as a timeout later.
    void initTestCase()
    {
        QVERIFY(root.isValid());
        QVERIFY2(QFileInfo(programPath()).isExecutable(), qPrintable(programPath()));
        QVERIFY2(QFileInfo(clipperPath()).isExecutable(), qPrintable(clipperPath()));
    }

    // The browser's clip reaches the running program on its X display and becomes a note.
    void peerClipBecomesANote()
    {
        // Declared before the process, so it is destroyed after it and the program doesn't lose
        // its display while still running.
        velm::testing::XServer server;
        QVERIFY2(server.running(), qPrintable(server.error()));
        const QString folder = newFolder();
        const QString notebookId = prepareLibrary(folder);
        QProcess velmora;
        velmora.setProcessEnvironment(environment(folder, server.display()));
        velmora.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        velmora.start(programPath(), {});
        QVERIFY(velmora.waitForStarted());
        // waitForStarted shows only that the process exists. The clip is sent once the notebooks
        // file has appeared in the data folder, which takes the program longer.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(clipNotebooksFile(folder)), 30000);

        const QJsonObject request{{"type", "clip"}, {"clip", clip(1, notebookId)}};
        // Python plays the browser's side of native messaging: the extension's origin is the first
        // argument, and each message is a four-byte length followed by that many bytes of JSON.
        // The answer is cut to the length it announces before it is parsed. The script changes
        // only the data folder in the clipper's environment.
        const velm::testing::PythonRun peer = velm::testing::runPython(
            QStringLiteral("import json,os,struct,subprocess,sys\n"
                           "env = dict(os.environ, VELMORA_DATA_DIR=sys.argv[2])\n"
                           "body = sys.stdin.buffer.read()\n"
                           "p = subprocess.run([sys.argv[1], 'chrome-extension://' + sys.argv[3] + '/'],\n"
                           "                   input=struct.pack('<I', len(body)) + body, capture_output=True, env=env)\n"
                           "(n,) = struct.unpack('<I', p.stdout[:4])\n"
                           "print(json.dumps({'exit': p.returncode, 'answer': json.loads(p.stdout[4:4 + n])}))\n"),
            {clipperPath(), folder, *clipperChromiumExtensionId().begin()},
            QJsonDocument(request).toJson(QJsonDocument::Compact));
        QVERIFY2(peer.ok, qPrintable(peer.error));
        const QJsonObject result = QJsonDocument::fromJson(peer.output).object();
        QCOMPARE(result["exit"].toInt(), 0);
        QCOMPARE(result["answer"].toObject(), (QJsonObject{{"type", "saved"}, {"noteID", uuid(1)}}));

        // The answer "saved" doesn't prove that the note is in the library yet, so the test waits
        // for the inbox to empty before it ends the program.
        QTRY_VERIFY_WITH_TIMEOUT(QDir(clipInboxFolder(folder)).isEmpty(), 20000);
        // Killed, not asked to quit, so the library opened next holds only what was stored by
        // then, with no help from an orderly shutdown.
        velmora.kill();
        velmora.waitForFinished();
        auto library = velm::store::Library::open(QDir(folder).filePath(QStringLiteral("velmora.sqlite3")));
        QCOMPARE(wholeNoteProblem(*library, 1, notebookId), QString());
    }

    // Killed while it takes 50 clips, the program leaves each one a whole note or still waiting,
    // and the next start takes the rest.
    void killedWhileTakingClips()
    {
        const QString folder = newFolder();
        const QString notebookId = prepareLibrary(folder);
        constexpr int count = 50;
        for (int n = 1; n <= count; ++n) {
            // The clips are put straight into the inbox under their note ids, without the clipper,
            // so the whole batch is waiting when the program starts.
            QVERIFY(writeFileAtomically(clipInboxFolder(folder) + u'/' + uuid(n) + QStringLiteral(".json"),
                                        QJsonDocument(clip(n, notebookId)).toJson(QJsonDocument::Compact)));
        }
        QProcess velmora;
        velmora.setProcessEnvironment(environment(folder, QString()));
        velmora.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        velmora.start(programPath(), {});
        QVERIFY(velmora.waitForStarted());
        // The loop ends when 45 files or fewer are left, or after 30 seconds; the check on
        // waiting.size() then tells a slow start from one that took nothing.
        QElapsedTimer timer;
        timer.start();
        // Killed once a few are taken, in the middle of the batch.
        while (QDir(clipInboxFolder(folder)).entryList(QDir::Files).size() > count - 5 && timer.elapsed() < 30000)
            QTest::qWait(5);
        ::kill(pid_t(velmora.processId()), SIGKILL);
        // The inbox is listed only after the process is gone, so the list can't change while it is
        // compared with the library.
        velmora.waitForFinished();
        const QStringList waiting = QDir(clipInboxFolder(folder)).entryList(QDir::Files);
        QVERIFY2(waiting.size() < count, "nothing was taken before the kill");
        {
            // The block lets go of the library before the program is started on the same file
            // again.
            auto library = velm::store::Library::open(QDir(folder).filePath(QStringLiteral("velmora.sqlite3")));
            int notes = 0;
            for (int n = 1; n <= count; ++n) {
                // A whole note passes even if its file is still there, as when the kill falls
                // between storing the note and removing the file. A missing or incomplete note
                // passes only while its file still waits, since otherwise the clip would be lost.
                const bool stillWaiting = waiting.contains(uuid(n) + QStringLiteral(".json"));
                const QString problem = wholeNoteProblem(*library, n, notebookId);
                if (problem.isEmpty())
                    ++notes;
                else
                    QVERIFY2(stillWaiting, qPrintable(problem));
            }
            QVERIFY(notes > 0);
        }
        // Being interrupted must not count as a failure of the clip: the folder for failed clips
        // may not even have been made.
        QVERIFY(!QFileInfo::exists(clipFailedFolder(folder)));

        velmora.start(programPath(), {});
        QVERIFY(velmora.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QDir(clipInboxFolder(folder)).entryList(QDir::Files).isEmpty(), 60000);
        velmora.kill();
        velmora.waitForFinished();
        // All fifty are checked again, also those that were whole before the kill, because a clip
        // whose file was left behind is met a second time by this run.
        auto library = velm::store::Library::open(QDir(folder).filePath(QStringLiteral("velmora.sqlite3")));
        for (int n = 1; n <= count; ++n)
            QCOMPARE(wholeNoteProblem(*library, n, notebookId), QString());
    }
};

VELM_TEST_MAIN(TestClipImport)

#include "tst_clipimport.moc"

} // namespace tst_clipimport
