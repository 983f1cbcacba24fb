// Values of any length in the credential store, over memory and over a real desktop keyring: the
// split into 2,560-byte entries, what reads as absent, what outside tools see, and a writer
// killed in the middle of a rewrite.

#include "storage/credentials.h"
#include "tests/keyringsession.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>
#include <cstdio>

namespace tst_credentialstore {

using namespace velm;

namespace {

constexpr char writerVariable[] = "VELMORA_CREDENTIAL_WRITER";
// Value bytes that one entry can carry. Each entry spends a byte on its leading mark, so 2,559
// value bytes fill the limit of 2,560.
constexpr qsizetype chunk = storage::credentialChunkBytes;

// Bytes depend on position and seed, so a lost, swapped or stale chunk shows in a comparison. i *
// 7 alone repeats every 256 bytes; adding i / 251 shifts it. With seed 1 the first two bytes are
// 31 and 38. Seeds 256 apart give the same bytes, and seed * 31 has to fit in an int.
QByteArray patterned(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed * 31 + i / 251) & 0xff);
    return bytes;
}

// The n-th value of the killed writer: five chunks when n is odd, one entry when even; it names
// its own n, so that a reader can tell a whole value from a mix.
QByteArray writerValue(qint64 n)
{
    const QByteArray head = "n=" + QByteArray::number(n) + ';';
    // An odd n gives 4 * 2,559 + 1,000 = 11,236 bytes and the short head, which ends in the fifth
    // chunk; an even n stays far below one chunk. Successive rewrites therefore switch between a
    // pointer with chunks and a direct entry.
    return head + patterned(n % 2 ? 4 * chunk + 1000 : 100, int(n));
}

// Gives the number only when the whole value equals what writerValue() builds for it. In
// "n=12;..." the semicolon is at 4, so mid(2, 2) yields 12; chunks of two rewrites mixed under one
// head fail the comparison.
std::optional<qint64> writerNumber(const QByteArray &value)
{
    const qsizetype end = value.indexOf(';');
    if (!value.startsWith("n=") || end < 0)
        return std::nullopt;
    bool ok = false;
    const qint64 n = value.mid(2, end - 2).toLongLong(&ok);
    if (!ok || value != writerValue(n))
        return std::nullopt;
    return n;
}

// The child's loop, which ends only when a write fails or the process is killed. Target and first
// number come from the command line; passing no backend picks the default store, the keyring, as
// useBackend() does in the parent.
int runWriter(const QStringList &arguments)
{
    storage::setCredentialBackend(nullptr);
    const QString target = arguments.value(0);
    for (qint64 n = arguments.value(1).toLongLong();; ++n) {
        if (!storage::writeCredential(target, writerValue(n))) {
            std::printf("failed %u\n", unsigned(storage::lastCredentialError));
            std::fflush(stdout);
            return 1;
        }
        // The number goes out only after its write has returned, so a line that the parent reads
        // proves that value complete. Without the flush, output to a pipe would sit in the buffer
        // and the parent would wait for numbers long since reached.
        std::printf("%lld\n", static_cast<long long>(n));
        std::fflush(stdout);
    }
}

QStringList keyringTargets(const QByteArray &raw)
{
    QStringList out;
    for (const QByteArray &line : raw.split('\n')) {
        if (line.startsWith("attribute.target = "))
            out.append(QString::fromUtf8(line.mid(19)));
    }
    out.sort();
    return out;
}

// Memory entries where another writer's rewrites of one target come in just after the reader took
// the target's pointer: before its first chunk is read, the way a busy machine may order them.
class RewrittenWhileRead : public storage::MemoryCredentialBackend {
public:
    QString target;
    QList<QByteArray> rewrites;
    std::optional<QByteArray> read(const QString &name) override
    {
        // The pointer is fetched before the rewrite and returned after it, so the caller gets one
        // whose value has been replaced in the meantime.
        std::optional<QByteArray> found = MemoryCredentialBackend::read(name);
        // The flag stops a nested turn: if writeCredential() reads the target through this same
        // backend, that read must not start another rewrite and use up the list.
        if (name == target && !rewrites.isEmpty() && !writing) {
            writing = true;
            storage::writeCredential(*this, target, rewrites.takeFirst());
            writing = false;
        }
        return found;
    }

private:
    bool writing = false;
};

} // namespace

// Tests with a "backend" column run on both stores: useBackend() installs one, the free functions
// of storage work on it, and raw() and entries() look beneath them at the single entries. Targets
// that the tests write start with "test/", because cleanup() finds what to delete by that prefix.
class TestCredentialStore : public QObject {
    Q_OBJECT

    testing::KeyringSession m_keyring;
    std::shared_ptr<storage::MemoryCredentialBackend> m_memory;

    // Any name but "memory" selects the keyring, by passing no backend. Each call makes a new
    // memory store, so no row sees the entries of an earlier one.
    void useBackend(const QString &which)
    {
        m_memory = std::make_shared<storage::MemoryCredentialBackend>();
        storage::setCredentialBackend(which == u"memory" ? m_memory : nullptr);
    }

    static void addBackends()
    {
        QTest::addColumn<QString>("backend");
    }

    // The raw entries below the target, as the store holds them.
    static QStringList entries(const QString &target) { return storage::listCredentials(target); }
    static QByteArray raw(const QString &target)
    {
        return storage::credentialBackend()->read(target).value_or(QByteArray("<none>"));
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_keyring.start(&error), qPrintable(error));
    }

    // QTest calls it after each row, passed or failed. Targets are deleted from the backend the
    // test installed and then, with the default back in place, from the keyring, so that nothing
    // reaches the next row. The data folder variable goes too, since it changes what
    // credentialTarget() returns.
    void cleanup()
    {
        for (const QString &target : storage::listCredentials(QStringLiteral("test/")))
            storage::deleteCredential(target);
        storage::setCredentialBackend(nullptr);
        for (const QString &target : storage::listCredentials(QStringLiteral("test/")))
            storage::deleteCredential(target);
        qunsetenv("VELMORA_DATA_DIR");
    }

    void targetsOfADataFolder_data()
    {
        QTest::addColumn<QString>("dataDir");
        QTest::newRow("unset") << QString();
        QTest::newRow("a folder") << QStringLiteral("/tmp/velmora-a");
        QTest::newRow("another folder") << QStringLiteral("/tmp/velmora-b");
        QTest::newRow("non-ASCII") << QStringLiteral("/home/j\u00f6rg/Notizen \u6587");
    }

    void targetsOfADataFolder()
    {
        QFETCH(QString, dataDir);
        QString expected = QStringLiteral("com.velmora.account");
        if (!dataDir.isEmpty()) {
            qputenv("VELMORA_DATA_DIR", dataDir.toUtf8());
            // Python works out the suffix independently: the first 12 hexadecimal digits of the
            // SHA-256 of the folder's UTF-8 bytes. They go in through stdin, so no decoding of
            // arguments touches the non-ASCII path.
            const testing::PythonRun run = testing::runPython(
                QStringLiteral("import hashlib,sys; print(hashlib.sha256(sys.stdin.buffer.read()).hexdigest()[:12])"),
                {}, dataDir.toUtf8());
            QVERIFY2(run.ok, qPrintable(run.error));
            expected += QStringLiteral(".test-") + QString::fromLatin1(run.output.trimmed());
        }
        QCOMPARE(storage::credentialTarget(QStringLiteral("com.velmora.account")), expected);
    }

    // The sizes lie at the edges of the split. 2,559 bytes still fit a direct entry; one more
    // gives chunks of 2,559 and 1 bytes; 4 * 2,559 + 7 leaves 7 bytes for the fifth chunk; 64 *
    // 2,559 = 163,776 bytes is the largest value accepted.
    void valuesOfEverySize_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("chunks"); // 0: a direct entry
        for (const char *backend : {"memory", "keyring"}) {
            QTest::addRow("%s empty", backend) << backend << 0 << 0;
            QTest::addRow("%s 2559", backend) << backend << int(chunk) << 0;
            QTest::addRow("%s 2560", backend) << backend << int(chunk + 1) << 2;
            QTest::addRow("%s five chunks", backend) << backend << int(4 * chunk + 7) << 5;
            QTest::addRow("%s 64 chunks", backend) << backend << int(64 * chunk) << 64;
        }
    }

    void valuesOfEverySize()
    {
        QFETCH(QString, backend);
        QFETCH(int, size);
        QFETCH(int, chunks);
        useBackend(backend);
        const QString target = QStringLiteral("test/size");
        const QByteArray value = patterned(size, size);
        QVERIFY(storage::writeCredential(target, value));
        QCOMPARE(storage::lastCredentialError, 0u);
        QCOMPARE(storage::readCredential(target), std::optional<QByteArray>(value));
        const QByteArray pointer = raw(target);
        if (chunks == 0) {
            // A direct entry is the mark D followed by the value, so a value of no bytes is stored
            // as "D" and stays distinct from a missing entry.
            QCOMPARE(pointer, 'D' + value);
            QCOMPARE(entries(target), QStringList{target});
            return;
        }
        QVERIFY2(pointer.startsWith('P') && pointer.endsWith(':' + QByteArray::number(chunks)), pointer.constData());
        // A pointer is P, the id, a colon and the count. In "P1f:5" the colon is at 3, so mid(1,
        // 2) gives "1f".
        const QByteArray id = pointer.mid(1, pointer.indexOf(':') - 1);
        bool ok = false;
        QVERIFY(id.toULongLong(&ok, 16) > 0 || id == "0");
        QVERIFY(ok);
        QCOMPARE(id, id.toLower());
        QVERIFY(!id.startsWith('0') || id == "0");
        QStringList expected{target};
        QByteArray joined;
        for (int i = 1; i <= chunks; ++i) {
            const QString name = target + u'#' + QString::fromLatin1(id) + u'.' + QString::number(i);
            expected.append(name);
            const QByteArray blob = raw(name);
            QVERIFY(blob.startsWith('D'));
            QVERIFY(blob.size() <= storage::credentialEntryLimit);
            if (i < chunks)
                QCOMPARE(blob.size(), storage::credentialEntryLimit);
            joined += blob.mid(1);
        }
        QCOMPARE(joined, value);
        // Names sort as text, so with 64 chunks ".10" comes before ".2"; the listing is expected
        // in that same order.
        expected.sort();
        QCOMPARE(entries(target), expected);
    }

    void overwriting_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        for (const char *backend : {"memory", "keyring"}) {
            QTest::addRow("%s chunked by short", backend) << backend << int(3 * chunk) << 10;
            QTest::addRow("%s chunked by chunked", backend) << backend << int(3 * chunk) << int(2 * chunk + 1);
            QTest::addRow("%s short by chunked", backend) << backend << 10 << int(2 * chunk + 1);
        }
    }

    void overwriting()
    {
        QFETCH(QString, backend);
        QFETCH(int, first);
        QFETCH(int, second);
        useBackend(backend);
        const QString target = QStringLiteral("test/over");
        QVERIFY(storage::writeCredential(target, patterned(first, 1)));
        QVERIFY(storage::writeCredential(target, patterned(second, 2)));
        QCOMPARE(storage::readCredential(target), std::optional<QByteArray>(patterned(second, 2)));
        // Rounds up: 2 * 2,559 + 1 = 5,119 bytes give (5,119 + 2,558) / 2,559 = 3 chunks. A short
        // value has none, and the target is the one entry. A higher count in the listing would
        // mean that chunks of the first value stayed behind.
        const qsizetype chunks = second > chunk ? (second + chunk - 1) / chunk : 0;
        QCOMPARE(entries(target).size(), 1 + chunks);
        const QByteArray pointer = raw(target);
        // The target sorts before its chunks, so mid(1) leaves the chunks alone. Each has to carry
        // the id of the current pointer; after a short value the list is empty and no id is looked
        // for.
        for (const QString &name : entries(target).mid(1))
            QVERIFY2(name.startsWith(target + u'#' + QString::fromLatin1(pointer.mid(1, pointer.indexOf(':') - 1)) + u'.'),
                     qPrintable(name));
        storage::removeCredential(target);
        QVERIFY(entries(target).isEmpty());
        QVERIFY(!storage::readCredential(target));
    }

    void damagedEntriesReadAsAbsent_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QByteArray>("pointer");
        QTest::addColumn<int>("dropChunk");       // 0: none
        QTest::addColumn<QByteArray>("chunkTwo"); // empty: as written
        for (const char *backend : {"memory", "keyring"}) {
            QTest::addRow("%s count 0", backend) << backend << QByteArray("Pab:0") << 0 << QByteArray();
            QTest::addRow("%s count 65", backend) << backend << QByteArray("Pab:65") << 0 << QByteArray();
            QTest::addRow("%s count not a number", backend) << backend << QByteArray("Pab:two") << 0 << QByteArray();
            QTest::addRow("%s count with a sign", backend) << backend << QByteArray("Pab:+2") << 0 << QByteArray();
            QTest::addRow("%s three parts", backend) << backend << QByteArray("Pab:2:1") << 0 << QByteArray();
            QTest::addRow("%s no colon", backend) << backend << QByteArray("Pab2") << 0 << QByteArray();
            QTest::addRow("%s chunk 2 missing", backend) << backend << QByteArray("Pab:2") << 2 << QByteArray();
            QTest::addRow("%s chunk 2 not D", backend) << backend << QByteArray("Pab:2") << 0 << QByteArray("Xtail");
            // A chunk with its mark and no data counts as damage, whereas a direct entry "D" is a
            // valid value of no bytes.
            QTest::addRow("%s chunk 2 empty", backend) << backend << QByteArray("Pab:2") << 0 << QByteArray("D");
            QTest::addRow("%s another mark", backend) << backend << QByteArray("Qvalue") << 0 << QByteArray();
            QTest::addRow("%s empty blob", backend) << backend << QByteArray("") << 0 << QByteArray();
        }
    }

    void damagedEntriesReadAsAbsent()
    {
        QFETCH(QString, backend);
        QFETCH(QByteArray, pointer);
        QFETCH(int, dropChunk);
        QFETCH(QByteArray, chunkTwo);
        useBackend(backend);
        const QString target = QStringLiteral("test/damaged");
        auto store = storage::credentialBackend();
        QVERIFY(store->write(target + QStringLiteral("#ab.1"), 'D' + patterned(chunk, 1)));
        QVERIFY(store->write(target + QStringLiteral("#ab.2"), chunkTwo.isEmpty() ? QByteArray("Dtail") : chunkTwo));
        if (dropChunk)
            store->remove(target + QStringLiteral("#ab.") + QString::number(dropChunk));
        QVERIFY(store->write(target, pointer));
        QCOMPARE(storage::readCredential(target), std::nullopt);
        // The same set, whole, reads.
        QVERIFY(store->write(target + QStringLiteral("#ab.2"), "Dtail"));
        QVERIFY(store->write(target, "Pab:2"));
        // Mending chunk 2 and the pointer is enough to make the value readable, which shows that
        // the refusal above came from the damage and not from how the test laid out the set.
        QCOMPARE(storage::readCredential(target), std::optional<QByteArray>(patterned(chunk, 1) + "tail"));
        storage::removeCredential(target);
        QVERIFY(entries(target).isEmpty());
    }

    void aValueOverSixtyFourChunksIsRefused_data()
    {
        addBackends();
        QTest::newRow("memory") << "memory";
        QTest::newRow("keyring") << "keyring";
    }

    void aValueOverSixtyFourChunksIsRefused()
    {
        QFETCH(QString, backend);
        useBackend(backend);
        const QString target = QStringLiteral("test/huge");
        QVERIFY(storage::writeCredential(target, "kept"));
        // One byte over 64 * 2,559 would need a 65th chunk. The refusal must leave no trace: the
        // old value still reads, and no chunk of the new one appears in the listing.
        QVERIFY(!storage::writeCredential(target, patterned(64 * chunk + 1, 3)));
        QCOMPARE(storage::lastCredentialError, storage::credentialValueTooLong);
        QCOMPARE(entries(target), QStringList{target});
        QCOMPARE(storage::readCredential(target), std::optional<QByteArray>("kept"));
        QVERIFY(storage::writeCredential(target, "next"));
        QCOMPARE(storage::lastCredentialError, 0u);
    }

    void listingByPrefix_data()
    {
        addBackends();
        QTest::newRow("memory") << "memory";
        QTest::newRow("keyring") << "keyring";
    }

    void listingByPrefix()
    {
        QFETCH(QString, backend);
        useBackend(backend);
        QVERIFY(storage::listCredentials(QStringLiteral("test/none")).isEmpty());
        QVERIFY(storage::writeCredential(QStringLiteral("test/list/a"), "1"));
        QVERIFY(storage::writeCredential(QStringLiteral("test/list/b"), patterned(chunk + 1, 4)));
        QVERIFY(storage::writeCredential(QStringLiteral("test/listed"), "2"));
        const QStringList listed = storage::listCredentials(QStringLiteral("test/list/"));
        QCOMPARE(listed.size(), 4); // a, b and b's two chunks
        QVERIFY(listed.contains(QStringLiteral("test/list/a")));
        QVERIFY(listed.contains(QStringLiteral("test/list/b")));
        // Case matters.
        QVERIFY(storage::listCredentials(QStringLiteral("TEST/")).isEmpty());
    }

    // secret-tool and Python's secretstorage see exactly the entries written, under the
    // program's schema and target attribute, and nothing once they are removed.
    void outsideToolsSeeTheEntries()
    {
        useBackend(QStringLiteral("keyring"));
        QVERIFY(storage::writeCredential(QStringLiteral("test/seen/short"), "s"));
        QVERIFY(storage::writeCredential(QStringLiteral("test/seen/long"), patterned(2 * chunk + 5, 5)));
        const QStringList written = entries(QStringLiteral("test/seen/"));
        QCOMPARE(written.size(), 5);
        const auto secretTool = [] {
            QProcess tool;
            tool.start(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"),
                                                       QStringLiteral("xdg:schema"), QStringLiteral("com.velmora.Credential")});
            tool.waitForFinished(30000);
            return keyringTargets(tool.readAllStandardOutput() + tool.readAllStandardError());
        };
        // The script prints each target in the line form of secret-tool, so keyringTargets() reads
        // both. With no match it prints an empty line, which gives an empty list.
        const QString script = QStringLiteral(
            "import secretstorage\n"
            "c = secretstorage.dbus_init()\n"
            "names = sorted(i.get_attributes()['target'] for i in "
            "secretstorage.search_items(c, {'xdg:schema': 'com.velmora.Credential'}))\n"
            "print('\\n'.join('attribute.target = ' + n for n in names))\n");
        QCOMPARE(secretTool(), written);
        testing::PythonRun run = testing::runPython(script);
        QVERIFY2(run.ok, qPrintable(run.error));
        QCOMPARE(keyringTargets(run.output), written);
        // The short value's bytes, as the other tools read them.
        QProcess lookup;
        lookup.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("target"),
                                                     QStringLiteral("test/seen/short")});
        QVERIFY(lookup.waitForFinished(30000));
        QCOMPARE(lookup.readAllStandardOutput(), QByteArray("Ds"));

        storage::removeCredential(QStringLiteral("test/seen/short"));
        storage::removeCredential(QStringLiteral("test/seen/long"));
        QCOMPARE(secretTool(), QStringList());
        run = testing::runPython(script);
        QVERIFY2(run.ok, qPrintable(run.error));
        QCOMPARE(keyringTargets(run.output), QStringList());
    }

    // A read whose pointer another writer replaced before the read reached its chunks finds a
    // whole value, the one last written, however many rewrites come in that way (up to a few).
    void aValueRewrittenWhileReadIsReadWhole_data()
    {
        QTest::addColumn<int>("rewrites");
        QTest::addColumn<int>("second");
        QTest::addRow("once, by chunks") << 1 << int(2 * chunk + 7);
        QTest::addRow("once, by a short value") << 1 << 10;
        QTest::addRow("three times") << 3 << int(3 * chunk);
    }
    void aValueRewrittenWhileReadIsReadWhole()
    {
        QFETCH(int, rewrites);
        QFETCH(int, second);
        auto backend = std::make_shared<RewrittenWhileRead>();
        const QString target = QStringLiteral("test/rewritten");
        QVERIFY(storage::writeCredential(*backend, target, patterned(4 * chunk, 1)));
        backend->target = target;
        // Only the last rewrite has seed 9, the value expected. For three, the list holds 2
        // chunks, then 2 chunks and a byte, then 3 full chunks. The reader has to fetch the
        // pointer a fourth time, since each of the first three fetches returns one already
        // replaced.
        for (int n = 0; n < rewrites; ++n)
            backend->rewrites.append(n + 1 == rewrites ? patterned(second, 9) : patterned(2 * chunk + n, n + 2));
        QCOMPARE(storage::readCredential(*backend, target), std::optional<QByteArray>(patterned(second, 9)));
        QVERIFY(backend->rewrites.isEmpty());
    }

    // A child rewrites a value between five chunks and one, and is killed at a random moment;
    // this process reads meanwhile and afterwards, and always finds one whole value.
    void aKilledWriterLeavesAWholeValue()
    {
        useBackend(QStringLiteral("keyring"));
        const QString target = QStringLiteral("test/killed");
        qint64 next = 1;
        for (int round = 0; round < 6; ++round) {
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(writerVariable), QStringLiteral("1"));
            child.setProcessEnvironment(environment);
            child.start(QCoreApplication::applicationFilePath(), {target, QString::number(next)});
            QVERIFY(child.waitForStarted());
            qint64 last = 0;
            QByteArray pending;
            int reads = 0;
            // Between 3 and 8. With next = 1 and killAfter = 3 the loop goes on until the writer
            // has reported 4, so values of both kinds are written before the kill.
            const int killAfter = 3 + QRandomGenerator::global()->bounded(6);
            while (last < next + killAfter) {
                if (!child.waitForReadyRead(30000))
                    QFAIL(qPrintable(QStringLiteral("the writer stopped: %1").arg(QString::fromUtf8(child.readAllStandardError()))));
                pending += child.readAllStandardOutput();
                while (pending.contains('\n')) {
                    const QByteArray line = pending.left(pending.indexOf('\n'));
                    pending.remove(0, line.size() + 1);
                    QVERIFY2(!line.startsWith("failed"), line.constData());
                    last = line.toLongLong();
                }
                // Reading while the child writes.
                const std::optional<QByteArray> seen = storage::readCredential(target);
                QVERIFY(seen);
                QVERIFY2(writerNumber(*seen), "a read met a value that is not one the writer wrote");
                ++reads;
            }
            // A pause of less than 40 ms lets the signal fall at a varying point of a rewrite.
            // SIGKILL can't be caught, so the child has no chance to tidy up, and QProcess reports
            // a crash.
            QThread::usleep(QRandomGenerator::global()->bounded(40000));
            ::kill(pid_t(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished());
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            // Numbers printed between the last read and the kill are still waiting here; without
            // them last would be too low for the comparison below.
            pending += child.readAllStandardOutput();
            for (const QByteArray &line : pending.split('\n')) {
                if (!line.isEmpty())
                    last = line.toLongLong();
            }
            const std::optional<QByteArray> after = storage::readCredential(target);
            QVERIFY(after);
            const std::optional<qint64> n = writerNumber(*after);
            QVERIFY2(n, "the killed writer left no whole value");
            // The child may die before the rewrite after last took effect, or after that but
            // before printing its number, so both last and last + 1 are right. Anything else is a
            // lost or outdated value.
            QVERIFY2(*n == last || *n == last + 1, qPrintable(QStringLiteral("%1 after %2").arg(*n).arg(last)));
            QVERIFY(reads > 0);
            // Skips last + 1, which the killed writer may have stored. After last = 9 the next
            // child starts at 11, so no number is used twice.
            next = last + 2;
        }
        // Chunk sets the killed writers left half made go with the next write.
        QVERIFY(storage::writeCredential(target, "short"));
        QCOMPARE(entries(target), QStringList{target});
        storage::removeCredential(target);
        QVERIFY(entries(target).isEmpty());
    }
};

static int credentialstoreMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Decided before the test object exists, so a child neither runs the tests nor starts children
    // of its own. mid(1) drops the program's name and leaves the target and the first number.
    if (qEnvironmentVariableIsSet(writerVariable))
        return runWriter(app.arguments().mid(1));
    TestCredentialStore test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(credentialstoreMain)

#include "tst_credentialstore.moc"

} // namespace tst_credentialstore
