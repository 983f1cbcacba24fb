/*
 * Tests the web clipper's native messaging host at two levels. Table-driven tests call
 * callerFromArguments and handleRequest directly, the latter with a callback that collects the
 * URLs it would wake Velmora with. The others start the built executable through runPeer, which
 * hands a JSON case to a Python script; the script frames the requests, closes the input and
 * reports the exit code, answers, standard error and saved clips as JSON. Tests that need data get
 * their own folder under one temporary root, so no test sees another's inbox, notebook list or
 * vault.
 */
#include "clipper/host.h"

#include "tests/pythonoracle.h"
#include "tests/testmain.h"
#include "webclip/core/appfolder.h"
#include "webclip/core/clipperids.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace tst_clipperhost {

using namespace velm::clipper;

namespace {

// A browser's side of native messaging, run under Python: see the script's own first lines.
inline constexpr const char *peerScript = R"PY(
# A browser's side of native messaging: starts VelmoraClipper with the arguments a browser passes,
# writes 4-byte little-endian framed requests, closes its input and reads every framed answer.
# Reads the case as JSON on standard input and prints what happened as JSON.
import base64, hashlib, json, os, struct, subprocess, sys

case = json.loads(sys.stdin.read())
env = dict(os.environ)
env.pop('VELMORA_DATA_DIR', None)
env.update(case.get('env', {}))
raw = b''
for message in case['messages']:
    if isinstance(message, str):
        body = message.encode('utf-8')
        raw += struct.pack('<I', len(body)) + body
    elif 'padTo' in message:
        body = message['text'].encode('utf-8')
        body += b' ' * (message['padTo'] - len(body))
        raw += struct.pack('<I', len(body)) + body
    else:
        raw += bytes.fromhex(message['hex'])
process = subprocess.Popen([case['program']] + case['args'], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, env=env)
try:
    out, err = process.communicate(raw, timeout=case.get('timeout', 120))
except BrokenPipeError:
    out, err = process.stdout.read(), process.stderr.read()
    process.wait()
except subprocess.TimeoutExpired:
    # Something still holds the host's end of the pipes.
    print(json.dumps({'exit': process.poll(), 'answers': [], 'stderr': '', 'inbox': {}, 'timedOut': True}))
    sys.exit(0)
answers = []
at = 0
while at < len(out):
    assert at + 4 <= len(out), 'a cut-off length'
    (length,) = struct.unpack('<I', out[at:at + 4])
    assert length <= 1048576, 'an answer over 1 MiB'
    body = out[at + 4:at + 4 + length]
    assert len(body) == length, 'a cut-off answer'
    answers.append(json.loads(body.decode('utf-8')))
    at += 4 + length

inbox = {}
folder = case.get('inbox')
if folder and os.path.isdir(folder):
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), 'rb') as f:
            clip = json.loads(f.read().decode('utf-8'))
        for image in clip['images']:
            data = base64.b64decode(image['data'], validate=True)
            assert hashlib.sha256(data).hexdigest() == image['hash'], name
        assert name == clip['noteID'] + '.json', name
        inbox[name] = {'title': clip['title'], 'images': len(clip['images'])}
print(json.dumps({'exit': process.returncode, 'answers': answers, 'stderr': err.decode('utf-8', 'replace'),
                  'inbox': inbox}))
)PY";

// Has the form of a version 7 UUID. The host names a saved clip's file after it, so the same text
// is expected in answers, in note URLs and as the inbox file name before ".json".
const QString noteId = QStringLiteral("0190a0b0-1c2d-7e3f-8a4b-5c6d7e8f9a0b");

// The macro is a string literal set by the build, resolved against the folder of the test
// executable and not the current directory. It needs the application object to exist, so this is a
// function and not a constant.
QString clipperPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(VELMORA_CLIPPER_FROM_TESTS));
}

// Takes one id the host accepts from the application's own list, so the tests follow the list when
// it changes. The list must not be empty, because its first element is dereferenced unchecked.
QString chromiumId()
{
    return *velm::app::clipperChromiumExtensionId().begin();
}

QString firefoxId()
{
    return *velm::app::clipperFirefoxExtensionId().begin();
}

QStringList chromeArguments()
{
    return {QStringLiteral("chrome-extension://") + chromiumId() + u'/'};
}

// Builds a clip that is accepted as it stands, so a test can alter one field and know that field
// caused the refusal. The hash is taken over the same raw bytes that go into the base64 data; the
// peer recomputes it from the saved file, so the two must stay in step.
QJsonObject clipObject(const QString &id = noteId)
{
    // The bytes are not a PNG although the type says so, and the "clip saved" row still expects
    // the clip to be kept.
    const QByteArray picture = "not really a png";
    return QJsonObject{
        {"version", 1},
        {"noteID", id},
        {"mode", "article"},
        {"url", "https://example.com/a"},
        {"title", "A page"},
        {"html", "<p>Hello</p>"},
        {"images", QJsonArray{QJsonObject{
                       {"hash", QString::fromLatin1(QCryptographicHash::hash(picture, QCryptographicHash::Sha256).toHex())},
                       {"mimeType", "image/png"},
                       {"data", QString::fromLatin1(picture.toBase64())}}}},
        {"tags", QJsonArray{"web"}},
        {"capturedAt", "2026-12-16T19:00:00Z"},
    };
}

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Answers are compared as whole objects, so a changed word or an additional key in a real error
// answer fails the test.
QJsonObject error(const QString &text)
{
    return QJsonObject{{"type", "error"}, {"message", text}};
}

// What one run of the host came to. The "timedOut" key is only in the peer's output after a
// timeout, so it reads as false otherwise; after a timeout the exit code is null for a host still
// running and becomes -1, and the answers are left empty.
struct PeerRun {
    int exitCode = -1;
    QJsonArray answers;
    QString standardError;
    QJsonObject inbox;
    bool timedOut = false;
};

// Runs the peer; a failing peer fails the test through the QVERIFY in the caller.
std::optional<PeerRun> runPeer(const QString &program, const QStringList &arguments,
                               const QJsonArray &messages, const QString &dataFolder,
                               const QJsonObject &environment = {}, int timeoutSeconds = 120)
{
    QJsonObject env = environment;
    // A value given in the environment wins over dataFolder. The peer removes any inherited
    // VELMORA_DATA_DIR first, so an empty dataFolder with no entry of its own really runs the host
    // without a redirected data folder.
    if (!env.contains("VELMORA_DATA_DIR") && !dataFolder.isEmpty())
        env.insert("VELMORA_DATA_DIR", dataFolder);
    const QJsonObject request{{"program", program},
                              {"args", QJsonArray::fromStringList(arguments)},
                              {"messages", messages},
                              {"env", env},
                              {"inbox", dataFolder + QStringLiteral("/Clips/Inbox")},
                              {"timeout", timeoutSeconds}};
    const velm::testing::PythonRun run =
        velm::testing::runPython(QString::fromUtf8(peerScript), {}, QJsonDocument(request).toJson());
    if (!run.ok) {
        qWarning("%s", qPrintable(run.error));
        return std::nullopt;
    }
    const QJsonObject result = QJsonDocument::fromJson(run.output).object();
    return PeerRun{result["exit"].toInt(-1), result["answers"].toArray(), result["stderr"].toString(),
                   result["inbox"].toObject(), result["timedOut"].toBool()};
}

// Creates only the parent folders, so a path such as "Clips/Inbox" can itself become a file. A
// failed check here returns from this helper alone: the test is marked failed, but its caller runs
// on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TestClipperHost : public QObject {
    Q_OBJECT

    QTemporaryDir root;
    // Raised before use, so the names run data1, data2 and so on without repeats. newFolder only
    // makes up the path; a test that needs the folder to exist creates it itself.
    int folders = 0;
    QString newFolder() { return root.filePath(QStringLiteral("data%1").arg(++folders)); }

private slots:
    void initTestCase()
    {
        // A failure in initTestCase makes Qt Test skip the remaining tests, so a clipper that
        // wasn't built shows up once here and not as a failure in each test that starts it.
        QVERIFY(root.isValid());
        QVERIFY2(QFileInfo(clipperPath()).isExecutable(), qPrintable(clipperPath()));
    }

    void callers_data()
    {
        // The kind column holds the numeric value of the caller's enum: 0 for the chrome-extension
        // form, 1 for a manifest path followed by an add-on id. Reordering that enum breaks these
        // rows.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("kind"); // -1: no caller
        QTest::addColumn<QString>("id");
        QTest::newRow("none") << QStringList() << -1 << QString();
        QTest::newRow("chrome") << QStringList{"chrome-extension://abc/"} << 0 << "abc";
        QTest::newRow("chrome, slashes and more") << QStringList{"chrome-extension:///abc//", "--parent-window=0"} << 0
                                                  << "abc";
        // The scheme is matched with its case, whereas the ".json" ending of a manifest path, two
        // rows further on, is not.
        QTest::newRow("chrome in capitals") << QStringList{"CHROME-EXTENSION://abc/"} << -1 << QString();
        QTest::newRow("firefox") << QStringList{"/home/u/.mozilla/native-messaging-hosts/com.velmora.clipper.json",
                                                firefoxId()}
                                 << 1 << firefoxId();
        QTest::newRow("firefox, manifest in capitals") << QStringList{"C:\\HOSTS\\CLIPPER.JSON", firefoxId()} << 1
                                                       << firefoxId();
        // An unknown add-on id yields no caller at all, while the rows above take any Chromium id,
        // even "abc". Chromium ids are therefore checked later, which is why the program rows
        // expect exit 2 for an unknown add-on but exit 1 for an unknown extension.
        QTest::newRow("firefox, other add-on") << QStringList{"x.json", "other@example.com"} << -1 << QString();
        QTest::newRow("firefox, one argument") << QStringList{"x.json"} << -1 << QString();
    }

    void callers()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, kind);
        QFETCH(QString, id);
        // The program's own name goes first, as in QCoreApplication::arguments(), so the caller's
        // arguments start at index 1.
        const auto caller = callerFromArguments(QStringList{"VelmoraClipper"} + arguments);
        QCOMPARE(caller.has_value(), kind >= 0);
        if (caller) {
            QCOMPARE(int(caller->kind), kind);
            QCOMPARE(caller->id, id);
        }
    }

    void requests_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QJsonObject>("answer");
        QTest::newRow("not json") << "{" << error("The message couldn't be read.");
        QTest::newRow("array") << "[]" << error("The message couldn't be read.");
        QTest::newRow("type number") << "{\"type\":7}" << error("The message couldn't be read.");
        QTest::newRow("hello in capitals") << "{\"type\":\"HELLO\"}" << error("Unknown request.");
        // An absent clip and a clip that is present but null get different answers, so the host
        // has to tell the two apart.
        QTest::newRow("no clip") << "{\"type\":\"clip\"}" << error("No clip.");
        QTest::newRow("null clip") << "{\"type\":\"clip\",\"clip\":null}" << error("The clip couldn't be read.");
        QJsonObject ftp = clipObject();
        ftp["url"] = "ftp://example.com/";
        QTest::newRow("ftp clip") << compact({{"type", "clip"}, {"clip", ftp}})
                                  << error("Only web pages (http and https) can be clipped.");
        QJsonObject newer = clipObject();
        newer["version"] = 2;
        QTest::newRow("newer clip") << compact({{"type", "clip"}, {"clip", newer}})
                                    << error("Update Velmora or the extension so they match.");
        QTest::newRow("open number") << "{\"type\":\"open\",\"noteID\":5}" << error("No such note.");
        // The id must be refused by its form, before it can become part of a URL or a path; a
        // number in the row above gets the same answer.
        QTest::newRow("open path") << "{\"type\":\"open\",\"noteID\":\"../x\"}" << error("No such note.");
        // The folder holds no notes, yet the answer is "opened": the host passes a well-formed id
        // on and does not look the note up.
        QTest::newRow("open unknown note") << compact({{"type", "open"}, {"noteID", noteId}})
                                           << QJsonObject{{"type", "opened"}};
    }

    void requests()
    {
        QFETCH(QString, message);
        QFETCH(QJsonObject, answer);
        QStringList woken;
        const QString folder = newFolder();
        // The callback fills a local list by reference and the list is checked straight after, so
        // handleRequest has to call it before returning.
        QCOMPARE(handleRequest(message.toUtf8(), folder, [&woken](const QString &url) { woken << url; }), answer);
        if (answer["type"] == QStringLiteral("opened"))
            QCOMPARE(woken, QStringList{QStringLiteral("velmora://note/") + noteId});
        else
            QVERIFY(woken.isEmpty());
        // Holds for each row, the opened one included: a refused clip or an open request must not
        // even create the inbox folder.
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/Clips/Inbox")));
    }

    // An inbox that can't be written leaves nothing and wakes nobody.
    void inboxNotWritable()
    {
        const QString folder = newFolder();
        // A plain file at this path stops the folder from being created for every user. Taking
        // away write permission would not hold back a test run as root.
        writeFile(folder + QStringLiteral("/Clips/Inbox"), "a file where the folder goes");
        QStringList woken;
        QCOMPARE(handleRequest(compact({{"type", "clip"}, {"clip", clipObject()}}).toUtf8(), folder,
                               [&woken](const QString &url) { woken << url; }),
                 error("Velmora couldn't keep the clip. Check that it can write its data folder."));
        QVERIFY(woken.isEmpty());
    }

    // The real program, started as each browser starts it, against a Python peer.
    void program_data()
    {
        // Exit codes expected below: 2 when the arguments name no caller, with the usage line on
        // standard error; 1 for an unknown extension or a broken or oversized frame; 0 when the
        // input ends between two messages, even if the answers were errors.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QJsonArray>("messages");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QJsonArray>("answers");

        const QJsonObject emptyHello{{"type", "hello"}, {"version", 1}, {"notebooks", QJsonArray()}};
        const QJsonArray hello{"{\"type\":\"hello\"}"};
        const QStringList firefox{"/home/u/.mozilla/native-messaging-hosts/com.velmora.clipper.json", firefoxId()};
        QTest::newRow("no arguments") << QStringList() << hello << "" << 2 << QJsonArray();
        QTest::newRow("unknown extension") << QStringList{"chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"}
                                           << hello << "" << 1 << QJsonArray();
        QTest::newRow("other add-on") << QStringList{firefox.first(), "other@example.com"} << hello << "" << 2
                                      << QJsonArray();
        QTest::newRow("input closed at once") << chromeArguments() << QJsonArray() << "" << 0 << QJsonArray();
        QTest::newRow("hello without a list") << chromeArguments() << hello << "" << 0 << QJsonArray{emptyHello};
        QTest::newRow("firefox hello") << firefox << hello << "" << 0 << QJsonArray{emptyHello};
        QTest::newRow("list is an object") << chromeArguments() << hello << "object" << 0 << QJsonArray{emptyHello};
        // The "huge" list is 4,194,304 letters plus two brackets and two quotes, 4 bytes over 4
        // MiB. It is treated like a list that isn't there, not as an error.
        QTest::newRow("list over 4 MiB") << chromeArguments() << hello << "huge" << 0 << QJsonArray{emptyHello};
        QTest::newRow("list") << chromeArguments() << hello << "list" << 0
                              << QJsonArray{QJsonObject{{"type", "hello"}, {"version", 1},
                                                        {"notebooks", QJsonArray{QJsonObject{{"id", "1"}, {"isDefault", true}, {"name", "Inbox"}}}}}};
        // The "long" list is 1,048,580 bytes: well under the 4 MiB allowed for reading, but
        // already over the 1 MiB an answer may have. The host must send a short error in its
        // place, since the peer rejects any longer frame.
        QTest::newRow("answer too long") << chromeArguments() << hello << "long" << 0
                                         << QJsonArray{error("The answer was too long.")};
        // Both requests are answered, so an encrypted library refuses each message without ending
        // the conversation. The later check for an empty inbox proves that the clip was not
        // written.
        QTest::newRow("encrypted") << chromeArguments() << QJsonArray{"{\"type\":\"hello\"}", compact({{"type", "clip"}, {"clip", clipObject()}})}
                                   << "vault" << 0
                                   << QJsonArray{error("Your Velmora library is encrypted: web clipping is off."),
                                                 error("Your Velmora library is encrypted: web clipping is off.")};
        // The four zero bytes are a complete header announcing an empty body. The frame boundary
        // is still known, so the host answers with an error and goes on to the next message.
        QTest::newRow("length 0, then hello") << chromeArguments() << QJsonArray{QJsonObject{{"hex", "00000000"}}, "{\"type\":\"hello\"}"}
                                              << "" << 0
                                              << QJsonArray{error("The message couldn't be read."), emptyHello};
        // Only two of the four length bytes arrive before the input closes. Unlike a close between
        // messages, this counts as a failure.
        QTest::newRow("two header bytes") << chromeArguments() << QJsonArray{QJsonObject{{"hex", "0500"}}} << "" << 1
                                          << QJsonArray();
        // The header 0a000000 is little-endian for 10, but only the two bytes "{}" follow. They
        // would parse as JSON, so exit 1 without an answer shows that a short body is never
        // handled as a message.
        QTest::newRow("cut-off body") << chromeArguments() << QJsonArray{QJsonObject{{"hex", "0a0000007b7d"}}} << ""
                                      << 1 << QJsonArray();
        // A whole request of 68,157,441 bytes is refused unread: no answer, exit 1.
        QTest::newRow("one over 65 MiB") << chromeArguments()
                                         << QJsonArray{QJsonObject{{"text", "{\"type\":\"hello\"}"}, {"padTo", 68157441}}}
                                         << "" << 1 << QJsonArray();
        // 65 × 1,048,576 is 68,157,440, the largest body accepted. The peer pads the request with
        // spaces, which JSON allows after a value, so it is still an ordinary hello; the row above
        // is one byte longer.
        QTest::newRow("exactly 65 MiB") << chromeArguments()
                                        << QJsonArray{QJsonObject{{"text", "{\"type\":\"hello\"}"}, {"padTo", 68157440}}}
                                        << "" << 0 << QJsonArray{emptyHello};
        // program() looks for this row by its name to decide whether the inbox must hold a clip,
        // so renaming it here means renaming it there.
        QTest::newRow("clip saved") << chromeArguments() << QJsonArray{compact({{"type", "clip"}, {"clip", clipObject()}})}
                                    << "" << 0 << QJsonArray{QJsonObject{{"type", "saved"}, {"noteID", noteId}}};
    }

    void program()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QJsonArray, messages);
        QFETCH(QString, setup);
        QFETCH(int, exitCode);
        QFETCH(QJsonArray, answers);
        const QString folder = newFolder();
        QDir().mkpath(folder);
        const QString list = folder + QStringLiteral("/Clips/notebooks.json");
        // Each name picks what lies in the data folder before the host starts; an empty setup
        // leaves the folder bare. For "vault" the mere presence of a vault.json containing "{}" is
        // enough to count as encrypted.
        if (setup == QLatin1String("object"))
            writeFile(list, "{\"id\":\"1\"}");
        else if (setup == QLatin1String("list"))
            writeFile(list, "[{\"id\":\"1\",\"isDefault\":true,\"name\":\"Inbox\"}]");
        else if (setup == QLatin1String("huge"))
            writeFile(list, "[\"" + QByteArray(4194304, 'n') + "\"]");
        else if (setup == QLatin1String("long"))
            writeFile(list, "[\"" + QByteArray(1048576, 'n') + "\"]");
        else if (setup == QLatin1String("vault"))
            writeFile(folder + QStringLiteral("/vault/vault.json"), "{}");

        const auto run = runPeer(clipperPath(), arguments, messages, folder);
        QVERIFY(run);
        QCOMPARE(run->exitCode, exitCode);
        QCOMPARE(run->answers, answers);
        if (exitCode == 2)
            QCOMPARE(run->standardError, velm::clipper::usageLine);
        if (QTest::currentDataTag() == QLatin1String("clip saved")) {
            // Checked by Python's json, hashlib and strict base64 in the peer.
            QCOMPARE(run->inbox.keys(), QStringList{noteId + QStringLiteral(".json")});
        } else {
            QVERIFY(run->inbox.isEmpty());
        }
    }

    // A running Velmora hears of the clip on its instance channel; with a redirected data folder and
    // nobody listening, the clip is kept but no program is started.
    void wakesTheRunningProgram()
    {
        const QString folder = newFolder();
        QDir().mkpath(folder);
        QLocalServer server;
        // A socket file left by a run that crashed would make listen fail, so it is removed first.
        // The name is derived from the folder, so the host reaches this server only if it is given
        // the same folder.
        QLocalServer::removeServer(velm::app::instanceServerName(folder));
        QVERIFY(server.listen(velm::app::instanceServerName(folder)));
        // The server must be listening before this call, which blocks until the host has exited.
        // Nothing is accepted meanwhile: the system completes the connections and keeps the bytes,
        // and they are read afterwards.
        const auto run = runPeer(clipperPath(), chromeArguments(),
                                 QJsonArray{compact({{"type", "clip"}, {"clip", clipObject()}}),
                                            compact({{"type", "open"}, {"noteID", noteId}})},
                                 folder);
        QVERIFY(run);
        QCOMPARE(run->exitCode, 0);
        QByteArray heard;
        // Takes either one connection for both URLs or one for each. The loop ends once two
        // seconds pass without a new connection, so a passing run spends that time too.
        while (server.waitForNewConnection(2000)) {
            QLocalSocket *socket = server.nextPendingConnection();
            while (socket->bytesAvailable() || socket->waitForReadyRead(1000))
                heard += socket->readAll();
        }
        // Each URL ends with a newline, and they arrive in the order of the requests: the saved
        // clip first, then the opened note.
        QCOMPARE(heard, QByteArray("velmora://clip\nvelmora://note/") + noteId.toLatin1() + '\n');
    }

    // Without a running instance the clipper starts the program beside it, unless the data folder is
    // redirected. A stand-in program beside a copy of the clipper records how it was started.
    void startsTheProgram()
    {
        const QString place = root.filePath(QStringLiteral("installed"));
        QVERIFY(QDir().mkpath(place));
        const QString copy = place + QStringLiteral("/VelmoraClipper");
        QFile::remove(copy);
        QVERIFY(QFile::copy(clipperPath(), copy));
        QVERIFY(QFile::setPermissions(copy, QFile::permissions(clipperPath())));
        const QString marker = place + QStringLiteral("/started.txt");
        // The script writes one argument per line to a ".new" file and then renames it. The marker
        // thus appears complete or not at all, which matters because the test waits for it to
        // exist and then reads it once.
        writeFile(place + QStringLiteral("/Velmora"), "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + marker.toUtf8() + ".new\"\nmv \"" +
                                                          marker.toUtf8() + ".new\" \"" + marker.toUtf8() + "\"\n");
        QVERIFY(QFile::setPermissions(place + QStringLiteral("/Velmora"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QJsonArray clip{compact({{"type", "clip"}, {"clip", clipObject()}})};

        // The redirected run has to come first: both runs share one marker, and after the second
        // it would exist anyway.
        const QString redirected = newFolder();
        auto run = runPeer(copy, chromeArguments(), clip, redirected);
        QVERIFY(run);
        QCOMPARE(run->answers, (QJsonArray{QJsonObject{{"type", "saved"}, {"noteID", noteId}}}));
        // A started program runs on its own and could write the marker after the host has exited,
        // so the test gives it a moment before checking that nothing was started.
        QTest::qWait(300);
        QVERIFY(!QFileInfo::exists(marker));

        const QString home = root.filePath(QStringLiteral("home"));
        QDir().mkpath(home);
        // The empty data folder leaves VELMORA_DATA_DIR unset, which is the condition for starting
        // the program. HOME and XDG_DATA_HOME point into the temporary root so that the default
        // location isn't the user's real library.
        run = runPeer(copy, chromeArguments(), clip, QString(),
                      QJsonObject{{"HOME", home}, {"XDG_DATA_HOME", home + QStringLiteral("/.local/share")}});
        QVERIFY(run);
        QCOMPARE(run->answers, (QJsonArray{QJsonObject{{"type", "saved"}, {"noteID", noteId}}}));
        QVERIFY(QFileInfo::exists(home + QStringLiteral("/.local/share/Velmora/Clips/Inbox/") + noteId + ".json"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 10000);
        QFile started(marker);
        QVERIFY(started.open(QIODevice::ReadOnly));
        QCOMPARE(started.readAll(), QByteArray("--background\nvelmora://clip\n"));
    }

    // The started program outlives the clipper, but the browser's stream still ends when the clipper
    // does: the program holds none of its pipes, prints nothing into them and runs in a session of
    // its own. The stand-in says where its handles lead and then stays running.
    void startedProgramLetsTheStreamEnd()
    {
        const QString place = root.filePath(QStringLiteral("staying"));
        QVERIFY(QDir().mkpath(place));
        const QString copy = place + QStringLiteral("/VelmoraClipper");
        QVERIFY(QFile::copy(clipperPath(), copy));
        QVERIFY(QFile::setPermissions(copy, QFile::permissions(clipperPath())));
        const QByteArray marker = (place + QStringLiteral("/started.txt")).toUtf8();
        // The handles are read before the braces redirect the shell's output, or handle 1 would
        // show the marker file. They are looked up under $$, the shell's own process, because
        // readlink itself writes into a pipe. Field 6 of stat is the session id. The final exec
        // keeps the process id, so the number in the marker is that of the running sleep.
        writeFile(place + QStringLiteral("/Velmora"),
                  "#!/bin/sh\n"
                  "echo 'a line for standard output'\n"
                  "echo 'a line for standard error' >&2\n"
                  "handles=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                  "{ echo $$; cut -d' ' -f6 /proc/$$/stat; echo \"$handles\"; } > '" +
                      marker +
                      ".new'\n"
                      "mv '" +
                      marker + ".new' '" + marker +
                      "'\n"
                      "exec sleep 120\n");
        QVERIFY(QFile::setPermissions(place + QStringLiteral("/Velmora"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        pid_t started = 0;
        // Set up before the host runs, so that a check failing at any point still stops the
        // sleeping process. If the test never got as far as setting started, the id is read from
        // the marker. Zero or less is not passed on, because kill would then signal a whole group
        // of processes.
        const auto stopStarted = qScopeGuard([&started, &marker] {
            QFile file(QString::fromUtf8(marker));
            if (!started && file.open(QIODevice::ReadOnly))
                started = pid_t(file.readLine().trimmed().toInt());
            if (started > 0)
                ::kill(started, SIGKILL);
        });

        const QString home = root.filePath(QStringLiteral("home2"));
        QDir().mkpath(home);
        const auto run = runPeer(
            copy, chromeArguments(), QJsonArray{compact({{"type", "clip"}, {"clip", clipObject()}})},
            QString(), QJsonObject{{"HOME", home}, {"XDG_DATA_HOME", home + QStringLiteral("/.local/share")}},
            15);
        QVERIFY(run);
        QVERIFY2(!run->timedOut, "the browser's stream stayed open while the started program ran");
        QCOMPARE(run->exitCode, 0);
        QCOMPARE(run->answers, (QJsonArray{QJsonObject{{"type", "saved"}, {"noteID", noteId}}}));
        QVERIFY(run->standardError.isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QString::fromUtf8(marker)), 10000);
        QFile file(QString::fromUtf8(marker));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
        // The process id, the session id and one line for each of the three handles.
        QCOMPARE(lines.size(), 5);
        started = pid_t(lines.at(0).toInt());
        QVERIFY(started > 0);
        QCOMPARE(::kill(started, 0), 0);
        QVERIFY(lines.at(1).toInt() != int(::getsid(0)));
        QCOMPARE(lines.mid(2), (QList<QByteArray>{"/dev/null", "/dev/null", "/dev/null"}));
    }

    // The host links Qt Core and Network only.
    void noWidgets()
    {
        QProcess ldd;
        ldd.start(QStringLiteral("ldd"), {clipperPath()});
        QVERIFY(ldd.waitForFinished(30000));
        const QByteArray libraries = ldd.readAllStandardOutput();
        // Looked for first because the next check only tests for absence, which the empty output
        // of a failed ldd would pass. ldd also lists libraries pulled in by other libraries, so an
        // indirect link to Gui or Widgets is caught as well.
        QVERIFY(libraries.contains("libQt6Core"));
        QVERIFY2(!libraries.contains("libQt6Widgets") && !libraries.contains("libQt6Gui"), libraries.constData());
    }
};

VELM_TEST_GUILESS_MAIN(TestClipperHost)

#include "tst_clipperhost.moc"

} // namespace tst_clipperhost
