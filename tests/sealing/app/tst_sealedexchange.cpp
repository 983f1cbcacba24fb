// Two people on two PCs: each a process of its own with its own home, data folder and desktop
// keyring on a private session bus, both signed in to the one stand-in of the account service.
// Ada seals a text note (tasks, an event, pictures) and a paper note (ink, shapes) for Bob; Bob
// opens them with the PIN, checks that they came from Ada's devices and adds them. Python's sqlite3,
// json and hashlib then find in Bob's library Ada's frozen documents with their references
// remapped, and every file, ink chunks included, with the bytes Ada sent.

#include "account/accountservice.h"
#include "document/inkcodec.h"
#include "sealing/app/sealedcontent.h"
#include "sealing/app/sealingservice.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/notes/preparation.h"
#include "tests/document/paperfixture.h"
#include "tests/keyringsession.h"
#include "tests/pythonoracle.h"
#include "tests/sealing/sealingservicefake.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <cstdio>

namespace tst_sealedexchange {

using namespace velm;
namespace pf = testing::paper;

namespace {

// Picks the part a process plays. environmentFor sets it for the two child processes and
// exchangeMain reads it; with neither "sender" nor "receiver" in it, the process runs the test
// itself.
constexpr char roleVariable[] = "VELMORA_EXCHANGE_ROLE";
// Both roles run from this one executable, so the sender seals and the receiver opens with the
// same PIN without it ever being passed between them.
const QString pin = QStringLiteral("73519204");
const testing::FakeAccount ada{"tok-ada", "acct-ada", "ada@example.com", "Ada Lovelace"};
const testing::FakeAccount bob{"tok-bob", "acct-bob", "bob@example.com", "Bob"};

// The same number gives the same id every time: uuid(9) ends in 000000000009. That lets runSender
// name a task in the document first and write its row in the tasks table later. The number is
// padded to 12 digits, the length of an id's last group.
QString uuid(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// The seed changes only the red part, seed * 40 % 256, so 1, 2 and 3 give 40, 80 and 120 and three
// files with different bytes. Seeds that are 32 apart give the same picture again.
QByteArray png(int seed)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(QColor(seed * 40 % 256, 90, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Runs the event loop while it waits, because replies from the network are delivered there; a
// plain sleep would never see them. The short sleep keeps the loop from using a whole core. The
// condition is asked once more at the end, so one that came true in the last round still counts
// after the time is up.
bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return done();
}

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    // Standard output is a pipe here and is buffered in blocks. Without the flush, "ready" would
    // stay in the receiver's buffer while the test waits for it and the receiver waits for paths.
    std::fflush(stdout);
}

// Reasons go to standard error because the test parses what the roles print on standard output.
// The result is the exit code, so a role can end with "return fail(...)".
int fail(const QString &why)
{
    std::fprintf(stderr, "%s\n", qPrintable(why));
    return 1;
}

// One person's PC: keyring, account, the program's own sealing device, service and library.
struct Pc {
    // Each step needs the one before: the account is built on the settings and the service on the
    // account, with the keyring running before any of them. On false, *error holds the reason and
    // the later members may still be null, so the caller must stop there.
    bool start(const testing::FakeAccount &who, QString *error)
    {
        if (!keyring.start(error))
            return false;
        const QUrl base(qEnvironmentVariable("VELMORA_EXCHANGE_BASE"));
        settings = std::make_unique<QSettings>(qEnvironmentVariable("VELMORA_DATA_DIR") + QStringLiteral("/s.ini"),
                                               QSettings::IniFormat);
        account = std::make_unique<app::AccountService>(
            testing::accountClientAt(base, who, std::make_shared<sync::NetworkTransport>()),
            *settings, false);
        service = std::make_unique<app::SealingService>(*account, app::SealingDevice::forApp());
        library = store::Library::open(qEnvironmentVariable("VELMORA_DATA_DIR") + QStringLiteral("/library.db"));
        service->check();
        // The check runs in the background, so its end is awaited before the status is read. A
        // timeout, a missing status and any listed value other than 0 all end in the same error;
        // the status is tested for presence before it is dereferenced.
        if (!waitFor([this] { return !service->isChecking(); }, 120000) || !service->status() ||
            service->status()->listed != 0) {
            *error = QStringLiteral("this PC's key was not published");
            return false;
        }
        return true;
    }

    // Members are destroyed from last to first, so this order matters: the service goes before the
    // account it refers to, the account before its settings, and the keyring goes last.
    testing::KeyringSession keyring;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<app::AccountService> account;
    std::unique_ptr<app::SealingService> service;
    std::unique_ptr<store::Library> library;
};

// Returns an empty id when the document can't be prepared; runSender tests both ids before it
// seals anything.
QString importNote(store::Library &library, const QString &title, const QJsonObject &document)
{
    const std::optional<store::PreparedNote> prepared = store::prepareNoteJson(document);
    if (!prepared)
        return {};
    return library.importNote(QString(), title, *prepared, 1'700'000'000'000, 1'700'000'500'000, false,
                              QJsonValue(QJsonValue::Null), QString())
        .id;
}

store::Resource addFile(store::Library &library, const QByteArray &bytes, const QString &name)
{
    QBuffer device;
    // The data has to be set before the buffer is opened, since QBuffer ignores setData while it
    // is open.
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);
    return library.addResource(device, name, QString(), QString(), QString());
}

// Fills Ada's library, seals both notes for Bob and prints the path of each sealed file. What was
// sent is written to sent.json last, so exit code 0 also tells the test that this file is there to
// compare with. Bob's key must already be published when this runs, or lookUp doesn't find him.
int runSender()
{
    Pc pc;
    QString error;
    if (!pc.start(ada, &error))
        return fail(error);
    store::Library &library = *pc.library;
    const store::Resource beach = addFile(library, png(1), QStringLiteral("beach.png"));
    const store::Resource map = addFile(library, png(2), QStringLiteral("map.png"));
    // Neither note refers to this picture; it lies in the library next to the two that are shown.
    addFile(library, png(3), QStringLiteral("not shown.png"));
    QJsonArray text;
    for (int i = 1; i <= 3; ++i)
        text.append(QJsonObject{{"type", "task"}, {"attrs", QJsonObject{{"taskId", uuid(i)}}}});
    text.append(QJsonObject{{"type", "calendarEvent"}, {"attrs", QJsonObject{{"linkId", uuid(9)}, {"collapsed", false}}}});
    text.append(QJsonObject{{"type", "image"}, {"attrs", QJsonObject{{"resourceId", beach.id}}}});
    text.append(QJsonObject{{"type", "image"}, {"attrs", QJsonObject{{"resourceId", map.id}}}});
    // The second use of the same picture: two image nodes share one resource id, so the document
    // has three images but only two different files.
    text.append(QJsonObject{{"type", "image"}, {"attrs", QJsonObject{{"resourceId", beach.id}}}});
    const QString textNote = importNote(library, QStringLiteral("Trip plans"), QJsonObject{{"type", "doc"}, {"content", text}});
    // Leaves the three task nodes in different states: task 1 completed, task 2 without a row,
    // task 3 open. The row is deleted first so that the insert can't collide with one that already
    // has this id.
    for (int i = 1; i <= 3; ++i) {
        store::execute(library.database(), QStringLiteral("DELETE FROM tasks WHERE id = ?"), {uuid(i)});
        if (i != 2)
            store::execute(library.database(),
                           QStringLiteral("INSERT INTO tasks (id, note_id, block_id, title, status, created_at, "
                                          "updated_at) VALUES (?, ?, ?, ?, ?, '2024-01-01T00:00:00.000Z', "
                                          "'2024-01-01T00:00:00.000Z')"),
                           {uuid(i), textNote, uuid(50 + i), QStringLiteral("Task %1").arg(i),
                            i == 1 ? QStringLiteral("completed") : QStringLiteral("open")});
    }
    // Both strokes go into one chunk, and the paper note refers to them by the chunk's id and a
    // number: the stroke on the page uses 1, the source of the shape uses 0.
    const std::vector<QByteArray> strokes{*ink::decodeBase64(QStringLiteral("FCgABAkK")),
                                          *ink::decodeBase64(QStringLiteral("FCgABAkL"))};
    const QString chunk = library.sealInkChunk(strokes).id;
    const QByteArray stroke = pf::stroke(QStringLiteral(R"({"pts":"<absent>","ink":["%1",1]})").arg(chunk).toUtf8());
    const QByteArray shape = pf::shapeWithSource(
        QStringLiteral(R"({"id":"%1","pts":"<absent>","ink":["%2",0]})").arg(uuid(20), chunk).toUtf8(),
        R"({"id":")" + pf::uuid(21) + R"("})");
    const QByteArray picture = pf::image(R"({"resourceId":")" + map.id.toUtf8() + R"("})");
    const QString paperNote = importNote(library, QStringLiteral("Sketch"),
                                         QJsonDocument::fromJson(pf::onePage({stroke, shape, picture})).object());
    if (textNote.isEmpty() || paperNote.isEmpty())
        return fail(QStringLiteral("the notes were refused"));

    const app::RecipientLookup found = pc.service->lookUp(bob.email, true);
    if (found.kind != app::RecipientLookup::found)
        return fail(QStringLiteral("Bob was not found: ") + found.message);
    QList<seal::RecipientKey> recipients;
    // Bob's device joined a moment ago, so it is still held for sending; a note for held devices
    // is the send dialog's decision, and this exchange seals for every listed device.
    for (const seal::PublishedSealingKey &key : found.person->keys)
        recipients.append({key.id, key.agreement, key.signing});
    const seal::SealingSender sender{ada.email, ada.name, pc.service->device()->loadIdentity()};
    QJsonArray sent;
    // The order is text note, then paper note, and it carries through: sent.json, the printed
    // paths and the ids the receiver prints all follow it, which is how the script's arguments can
    // be matched to what was sent.
    for (const QString &noteId : {textNote, paperNote}) {
        // The lambda supplies the text of the calendar event, which this test doesn't put in the
        // library. Only uuid(9), the linkId in the text note, has one; for any other id it answers
        // with nothing.
        const auto [note, resources] = app::sealedContent(library, noteId, [](const QString &id) -> std::optional<QString> {
            return id == uuid(9) ? std::optional(QStringLiteral("Review\nRoom 2")) : std::nullopt;
        });
        // Each file is recorded as its SHA-256 in hex under its resource id, so sent.json stays
        // plain text and the received bytes can still be compared exactly. The map picture is used
        // in both notes.
        QJsonObject files;
        for (const seal::sealednote::Resource &resource : resources)
            files.insert(resource.id, QString::fromLatin1(QCryptographicHash::hash(resource.data, QCryptographicHash::Sha256).toHex()));
        sent.append(QJsonObject{{"title", note.title}, {"document", QString::fromUtf8(note.document)}, {"files", files}});
        const QByteArray sealed =
            seal::sealNote(note, QList<seal::sealednote::Resource>(resources.begin(), resources.end()), sender, recipients, pin);
        // Only the path travels through the pipe, not the sealed bytes. The test cuts off the five
        // characters of "file " before it passes the path on.
        say(QStringLiteral("file ") + app::writeOutboxFile(sealed));
    }
    QFile out(qEnvironmentVariable("VELMORA_DATA_DIR") + QStringLiteral("/sent.json"));
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(sent).toJson()) < 0)
        return fail(QStringLiteral("sent.json was not written"));
    return 0;
}

// Publishes Bob's key, says "ready", then takes one path per line until an empty line or the end
// of input. The first file that can't be opened, verified or read ends the process with code 1,
// and the files after it are not tried.
int runReceiver()
{
    Pc pc;
    QString error;
    if (!pc.start(bob, &error))
        return fail(error);
    say(QStringLiteral("ready"));
    QTextStream input(stdin);
    QString path;
    while (input.readLineInto(&path) && !path.isEmpty()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("no file ") + path);
        const seal::SealedFile sealed = seal::SealedFile::parse(seal::readSealedBytes(file));
        const std::shared_ptr<app::SealingDevice> device = pc.service->device();
        // Opening comes before the sender check because the address and key to check are inside
        // the sealed file. The result is shared, as the arrival keeps hold of it.
        auto opened = std::make_shared<seal::SealedFile::Opened>(sealed.open(device->loadIdentity(), pin, *device->limiter()));
        const app::SenderLookup lookup = pc.service->checkSender(opened->sender.email, opened->sender.key);
        app::SealedArrival arrival;
        arrival.opened = opened;
        // Device keys are read only from a lookup of kind 0; any other kind counts as noKeys. The
        // test below then stops at everything except verified, so no note is added from a sender
        // who wasn't confirmed.
        arrival.senderCheck = lookup.kind == 0 ? seal::verifySender(*opened, lookup.deviceKeys()) : seal::SenderCheck::noKeys;
        if (arrival.senderCheck != seal::SenderCheck::verified)
            return fail(QStringLiteral("the sender was not verified: %1").arg(lookup.kind));
        arrival.email = lookup.email;
        arrival.name = lookup.name;
        const std::optional<doc::Node> document = app::sealedDocument(opened->note);
        if (!document)
            return fail(QStringLiteral("the document did not read"));
        arrival.document = *document;
        // The test splits this line at spaces and takes the second word as the note's id, then
        // compares the end of the line with the sender's name and address.
        say(QStringLiteral("added ") + app::addSealedNote(*pc.library, arrival) + QLatin1Char(' ') + arrival.senderLine());
    }
    return 0;
}

// Starts from this process's environment and replaces what would tie the child to the user's own
// files. Two calls with different homes give two separate PCs that share only the address of the
// account service.
QProcessEnvironment environmentFor(const QString &role, const QString &home, const QUrl &base)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(roleVariable), role);
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    environment.insert(QStringLiteral("VELMORA_DATA_DIR"), home + QStringLiteral("/velmora"));
    environment.insert(QStringLiteral("VELMORA_EXCHANGE_BASE"), base.toString());
    // Without this the child would inherit the address of the desktop's session bus, and with it
    // the keyring of whoever runs the test.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // Pc::start puts the settings and the library in this folder, so it has to exist before the
    // child starts.
    QDir().mkpath(home + QStringLiteral("/velmora"));
    return environment;
}

} // namespace

class TestSealedExchange : public QObject {
    Q_OBJECT

    testing::SealingServiceFake m_fake;

private slots:
    void initTestCase()
    {
        const QString error = m_fake.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(m_fake.reset());
        QVERIFY(m_fake.addAccount(ada));
        QVERIFY(m_fake.addAccount(bob));
    }

    void adaSendsBobAdds()
    {
        // Declared before the processes, so destroyed after them: when a check fails early, a
        // QProcess ends its child before the folder the child works in is removed.
        QTemporaryDir adaHome, bobHome;
        QProcess receiver;
        receiver.setProcessEnvironment(environmentFor(QStringLiteral("receiver"), bobHome.path(), m_fake.baseUrl()));
        receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        receiver.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(receiver.waitForStarted());
        // The receiver's end also stops the wait, so a failed start shows at once: the line read
        // next is then not "ready". The limit lies above the 120 seconds that Pc::start may spend
        // waiting for the key.
        QTRY_VERIFY_WITH_TIMEOUT(receiver.canReadLine() || receiver.state() == QProcess::NotRunning, 180000);
        QCOMPARE(receiver.readLine().trimmed(), QByteArray("ready"));

        QProcess sender;
        sender.setProcessEnvironment(environmentFor(QStringLiteral("sender"), adaHome.path(), m_fake.baseUrl()));
        sender.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sender.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(sender.waitForFinished(300000));
        QCOMPARE(sender.exitCode(), 0);
        const QList<QByteArray> lines = sender.readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        // The sender has finished by now, so both files are complete before the receiver hears of
        // them.
        for (const QByteArray &line : lines) {
            QVERIFY(line.startsWith("file "));
            receiver.write(line.mid(5) + '\n');
        }
        // The empty line ends the receiver's loop. Without it, or the closed channel after it, the
        // receiver would wait for another path until waitForFinished gives up.
        receiver.write("\n");
        receiver.closeWriteChannel();
        QVERIFY(receiver.waitForFinished(300000));
        QCOMPARE(receiver.exitCode(), 0);
        QStringList added;
        for (const QByteArray &line : receiver.readAllStandardOutput().trimmed().split('\n')) {
            QVERIFY2(line.startsWith("added ") && line.endsWith(" From Ada Lovelace, ada@example.com"), line.constData());
            added << QString::fromUtf8(line.split(' ').at(1));
        }
        QCOMPARE(added.size(), 2);

        QFile script(testing::SealingServiceFake::folder() + QStringLiteral("/exchangecheck.py"));
        QVERIFY(script.open(QIODevice::ReadOnly));
        // The script gets Bob's library, Ada's sent.json and then the two new note ids, in the
        // order the notes were sent.
        const testing::PythonRun check = testing::runPython(
            QString::fromUtf8(script.readAll()),
            QStringList{bobHome.filePath(QStringLiteral("velmora/library.db")), adaHome.filePath(QStringLiteral("velmora/sent.json"))} + added);
        QVERIFY2(check.ok, qPrintable(check.error + QString::fromUtf8(check.output)));
    }
};

// One executable plays all three parts, so the role has to be decided before qExec, or each child
// would start the whole test again. An exception from a role becomes its text on standard error
// and exit code 1, which the test sees in the exit code.
static int exchangeMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString role = qEnvironmentVariable(roleVariable);
    try {
        if (role == u"sender")
            return runSender();
        if (role == u"receiver")
            return runReceiver();
    } catch (const std::exception &error) {
        return fail(QString::fromUtf8(error.what()));
    }
    TestSealedExchange test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(exchangeMain)

#include "tst_sealedexchange.moc"

} // namespace tst_sealedexchange
