// "Check This PC": the listings and their comparison, the agreement timing, the whole check over
// the memory inventory, its failures, and the check on this computer over a keyring of the test's
// own, whose listings secret-tool confirms.

#include "highrisk/keys/devicebinding.h"
#include "highrisk/keys/devicecheck.h"
#include "highrisk/keys/inventory.h"
#include "highrisk/keys/securitymodeerror.h"
#include "sealing/secretstore.h"
#include "storage/credentials.h"
#include "tests/highrisk/keys/keyringfixtures.h"
#include "tests/keyringsession.h"
#include "tests/testmain.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace tst_devicecheck {

using namespace velm;
using namespace velm::hrsm;
using namespace velm::hrsm::devicecheck;
using velm::testing::keyring::FakeClock;
using velm::testing::keyring::lowCost;
using Entries = std::vector<SecretInventory::Entry>;

namespace {

// The fixed moment that entry() falls back to; listingLinesName expects it printed as
// 2023-11-14T22:13:20.000Z.
const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

// Two entries made without a time share t0, so a comparison reports their last write as the same.
// Pass std::nullopt explicitly for an item whose time is unknown.
SecretInventory::Entry entry(const char *name, qint64 size, std::optional<QDateTime> time = t0)
{
    return {QString::fromLatin1(name), size, time};
}

// Lists until told to fail; fails creating keys when told.
class FlakyInventory : public MemoryInventory {
public:
    // The flag is read on each call, so a test can switch the failure on at any point. Writing and
    // removing stay those of MemoryInventory.
    std::vector<Entry> entries() override
    {
        if (failListing)
            throw seal::SecretStoreError(seal::secretStoreMissing);
        return MemoryInventory::entries();
    }
    bool failListing = false;
};

// A binding store that can't make a key. Just create() is replaced; the rest is inherited with the
// constructors. The kind and the detail of its error come back in the tested lines as
// "tpmUnavailable: create 0x80090030".
class BrokenBindings : public SoftwareBindingStore {
public:
    using SoftwareBindingStore::SoftwareBindingStore;
    BindingKey create(const QString &) override
    {
        throw SecurityModeError(SecurityModeError::tpmUnavailable, "create 0x80090030");
    }
};

// Keeps the order and the duplicates, so a test that compares the size of the result with 1 also
// proves that the line wasn't written twice.
QStringList linesStartingWith(const QStringList &lines, const QString &start)
{
    QStringList out;
    for (const QString &line : lines) {
        if (line.startsWith(start))
            out.append(line);
    }
    return out;
}

} // namespace

// The first half works on inventories in memory, the second on a keyring session that
// initTestCase() starts. Functions ending in _data supply the rows for the test of the same name.
class TestDeviceCheck : public QObject {
    Q_OBJECT

    testing::KeyringSession m_keyring;
    // A member and not a local, because QTemporaryDir deletes its folder when destroyed and the
    // environment set in initTestCase() points into it for the whole run.
    QTemporaryDir m_home;

private slots:
    // With nothing listed there is still a count line. The readable line has spaces around the
    // arrow and the signature has none, so the two texts can't stand in for each other.
    void emptyListings()
    {
        QCOMPARE(listingLines({}), QStringList{QStringLiteral("  0 items")});
        const InventoryChange change = compareListings({}, {});
        QCOMPARE(change.lines, QStringList{QStringLiteral("  items 0 \u2192 0")});
        QCOMPARE(change.signature, QStringList{QStringLiteral("count 0\u21920")});
    }

    // An item whose name starts with "binding." is shown as "device key" and its identifier stays
    // out of the report. A time that isn't known prints as a dash.
    void listingLinesName()
    {
        const Entries entries{entry("attempts", 120), entry("binding.hrsm.00ff", 68, std::nullopt)};
        QCOMPARE(listingLines(entries),
                 (QStringList{QStringLiteral("  2 items"),
                              QStringLiteral("  attempts: 120 bytes, last written 2023-11-14T22:13:20.000Z"),
                              QStringLiteral("  device key: 68 bytes, last written \u2014")}));
    }

    // Each row changes the time, the size or neither, against an item of 32 bytes written at t0. A
    // signature item holds the name, whether the time moved, and 1 or 0 for an equal size: growing
    // from 32 to 48 at the same time gives "state same 0". The sizes themselves stay out of it.
    void changes_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("item");
        QTest::addColumn<qint64>("afterSize");
        QTest::addColumn<qint64>("afterMs");
        QTest::newRow("moved, same size") << QStringLiteral("  state: last written moved, same size")
                                          << QStringLiteral("state moved 1") << qint64(32) << qint64(1000);
        QTest::newRow("same time, grown") << QStringLiteral("  state: last written same, size 32 \u2192 48")
                                          << QStringLiteral("state same 0") << qint64(48) << qint64(0);
        QTest::newRow("unchanged") << QStringLiteral("  state: last written same, same size")
                                   << QStringLiteral("state same 1") << qint64(32) << qint64(0);
    }

    void changes()
    {
        QFETCH(QString, line);
        QFETCH(QString, item);
        QFETCH(qint64, afterSize);
        QFETCH(qint64, afterMs);
        // afterMs is an offset from t0, so 0 leaves the time alone and 1000 moves it by one
        // second.
        const InventoryChange change = compareListings({entry("state", 32)}, {entry("state", afterSize, t0.addMSecs(afterMs))});
        QCOMPARE(change.lines, (QStringList{QStringLiteral("  items 1 \u2192 1"), line}));
        QCOMPARE(change.signature, (QStringList{QStringLiteral("count 1\u21921"), item}));
    }

    // The signature answers whether two unlocks changed the same things, even when the listings
    // come in another order. Device keys are matched by their full names though they are shown
    // alike: binding.x and binding.y count as one gone and one new.
    void signaturesIgnoreOrderButNotCounts()
    {
        const Entries before{entry("a", 1), entry("binding.x", 2), entry("c", 3)};
        const Entries after{entry("binding.y", 2), entry("c", 3), entry("d", 4)};
        const Entries afterOtherOrder{entry("d", 4), entry("c", 3), entry("binding.y", 2)};
        const InventoryChange one = compareListings(before, after);
        // The lines follow the later listing first, here binding.y, c and d, and then name what is
        // gone in the order of the earlier one, a and binding.x.
        QCOMPARE(one.lines, (QStringList{QStringLiteral("  items 3 \u2192 3"), QStringLiteral("  device key: new"),
                                         QStringLiteral("  c: last written same, same size"), QStringLiteral("  d: new"),
                                         QStringLiteral("  a: gone"), QStringLiteral("  device key: gone")}));
        // The same three items in reverse order give other lines and the same signature.
        const InventoryChange two = compareListings(before, afterOtherOrder);
        QVERIFY(one.lines != two.lines);
        QCOMPARE(one.signature, two.signature);
        // A fourth item changes the count from 3 to 4 and adds a new name, so the signature has to
        // differ.
        const Entries grown{entry("binding.y", 2), entry("c", 3), entry("d", 4), entry("e", 5)};
        QVERIFY(compareListings(before, grown).signature != one.signature);
        // An added entry never matches a change without one, also when the rest is alike.
        QVERIFY(compareListings({entry("c", 3)}, {entry("c", 3)}).signature
                != compareListings({entry("c", 3)}, {entry("c", 3), entry("n", 1)}).signature);
    }

    // Both functions give a zero-based index into the samples, which has to stay below the count.
    // The values fit n / 2 and n * 9 / 10 rounded down: 10 samples give 5 and 9, and a single
    // sample gives 0 for both.
    void percentiles()
    {
        QCOMPARE(medianIndex(10), 5);
        QCOMPARE(ninetyIndex(10), 9);
        QCOMPARE(ninetyIndex(100), 90);
        QCOMPARE(ninetyIndex(1), 0);
        QCOMPARE(medianIndex(1), 0);
    }

    // A count of 0 or below is raised to 1, since there is no median of nothing; the line then
    // says "(1 in a row)" for 0, -3 and 1 alike.
    void timingTakesAtLeastOneSample()
    {
        auto secrets = std::make_shared<seal::MemorySecretStore>();
        SoftwareBindingStore bindings(secrets);
        for (int count : {0, -3, 1}) {
            const QString line = agreementTiming(bindings, count);
            // The times themselves depend on the machine, so just their form is checked: two
            // decimals each, with anchors that allow no text before or after.
            QVERIFY2(QRegularExpression(QStringLiteral(R"(^software key agreement: median \d+\.\d\d ms, 90% under \d+\.\d\d ms \(1 in a row\)$)"))
                         .match(line)
                         .hasMatch(),
                     qPrintable(line));
        }
        QVERIFY(agreementTiming(bindings, 25).endsWith(QStringLiteral("(25 in a row)")));
        // A key that can't be created becomes a line of the report; the exception doesn't leave
        // agreementTiming().
        BrokenBindings broken(secrets);
        QCOMPARE(agreementTiming(broken, 5), QStringLiteral("Agreement time: not measured (tpmUnavailable: create 0x80090030)"));
    }

    // Runs every step of the check with software keys and compares the report with what the
    // inventory and the folder really hold afterwards.
    void theWholeCheckInMemory()
    {
        MemoryInventory inventory;
        // Something left by an earlier run. Had it stayed, the first listing would count 4 items
        // and not 3.
        inventory.write(QStringLiteral("leftover"), "x");
        // The key bindings must write into the very inventory that is listed, or the device keys
        // wouldn't show up. The inventory lives on the stack, so the empty deleter keeps the
        // shared pointer from freeing it; being declared first, it also outlives the bindings.
        std::shared_ptr<seal::SecretStore> shared(&inventory, [](seal::SecretStore *) {});
        auto bindings = std::make_shared<SoftwareBindingStore>(shared);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("check"));
        // The folder exists already and isn't empty, so the run has to cope with both, and the
        // last line of this test needs it removed with its contents.
        QDir().mkpath(folder + QStringLiteral("/old"));
        // The 10 is the number of agreements timed, which comes back as "(10 in a row)" in the
        // timing line.
        const Report report = run(inventory, bindings, folder, 10, lowCost(), 5, std::make_shared<FakeClock>());
        const QStringList &lines = report.lines;
        QVERIFY2(lines.size() > 20, qPrintable(lines.join(u'\n')));
        QCOMPARE(lines[0], platformLine(false));
        QVERIFY(lines[0].endsWith(QStringLiteral(": software keys (no TPM here)")));
        QVERIFY(lines[1].startsWith(QStringLiteral("Throwaway setup (armed for destruction), keyring service ")));
        // Two device keys and the journal; the leftover went at the start.
        QCOMPARE(lines[2], QStringLiteral("  3 items"));
        // Comparing with a list of one also proves that the first unlock was reported once.
        QCOMPARE(linesStartingWith(lines, QStringLiteral("First unlock after setup (private credential): ")),
                 QStringList{QStringLiteral("First unlock after setup (private credential): opened the private vault")});
        // Set-up leaves no attempt record, so it first appears with the first unlock and takes the
        // inventory from 3 items to 4.
        QVERIFY(lines.contains(QStringLiteral("  attempts: new")));
        QVERIFY(lines.contains(QStringLiteral("Ordinary unlock (private credential): opened the private vault")));
        QVERIFY(lines.contains(QStringLiteral("Destroying unlock (second credential): opened the other vault")));
        QVERIFY2(lines.contains(QStringLiteral("The two unlocks changed the same items and attributes: yes")),
                 qPrintable(lines.join(u'\n')));
        // Only the private envelope's key is made anew by the destroying unlock; the key of the
        // other envelope stays.
        QVERIFY(lines.contains(QStringLiteral("Device keys renewed by the destruction: 1 of 2")));
        // A software key's private blob is the key itself.
        QVERIFY(lines.contains(QStringLiteral("The renewed key's old blob still works on this PC: yes")));
        QVERIFY(lines.contains(QStringLiteral("Private credential after the destruction: refused")));
        QCOMPARE(linesStartingWith(lines, QStringLiteral("software key agreement: ")).size(), 1);
        QVERIFY(linesStartingWith(lines, QStringLiteral("software key agreement: "))[0].endsWith(QStringLiteral("(10 in a row)")));
        // The boot id line comes just before the removal line, which closes the report.
        QCOMPARE(lines[lines.size() - 2], QStringLiteral("This system's boot id reads: yes"));
        QCOMPARE(lines.last(), QStringLiteral("Removed afterwards: everything"));
        QVERIFY(linesStartingWith(lines, QStringLiteral("Stopped: ")).isEmpty());
        // Every unlock rewrote the same four items, each "moved" with the same size.
        const qsizetype ordinary = lines.indexOf(QStringLiteral("Ordinary unlock (private credential): opened the private vault"));
        // The five lines right below the heading are its comparison: the count, then the attempt
        // record, two device keys and the journal in the order of their names.
        QCOMPARE(lines.mid(ordinary + 1, 5),
                 (QStringList{QStringLiteral("  items 4 \u2192 4"), QStringLiteral("  attempts: last written moved, same size"),
                              QStringLiteral("  device key: last written moved, same size"),
                              QStringLiteral("  device key: last written moved, same size"),
                              QStringLiteral("  state: last written moved, same size")}));
        // The report's "everything" is checked here against the inventory and the disk themselves.
        QVERIFY(inventory.entries().empty());
        QVERIFY(!QDir(folder).exists());
    }

    // The bindings write to a store of their own, so no "binding." item is ever listed. The count
    // then reads "0 of 0", and without a renewed key there is no line about an old blob.
    void keysOutsideTheInventory()
    {
        MemoryInventory inventory;
        auto bindings = std::make_shared<SoftwareBindingStore>(std::make_shared<seal::MemorySecretStore>());
        QTemporaryDir dir;
        const Report report = run(inventory, bindings, dir.filePath(QStringLiteral("check")), 1, lowCost(), 0,
                                  std::make_shared<FakeClock>());
        QVERIFY(report.lines.contains(QStringLiteral("Device keys renewed by the destruction: 0 of 0")));
        QVERIFY(linesStartingWith(report.lines, QStringLiteral("The renewed key's old blob")).isEmpty());
    }

    // Set-up stops at the first key it tries to create. The report still ends with the removal,
    // and it has no boot id line although the clock has none to give.
    void aStoppedCheckStillCleansUp()
    {
        FlakyInventory inventory;
        std::shared_ptr<seal::SecretStore> shared(&inventory, [](seal::SecretStore *) {});
        auto bindings = std::make_shared<BrokenBindings>(shared);
        QTemporaryDir dir;
        auto clock = std::make_shared<FakeClock>();
        clock->boot.reset();
        const Report report = run(inventory, bindings, dir.filePath(QStringLiteral("check")), 1, lowCost(), 0, clock);
        // In a full run the second line is the set-up heading; here the reason for stopping stands
        // in its place, and nothing comes between it and the removal.
        QCOMPARE(report.lines.size(), 3);
        QCOMPARE(report.lines[1], QStringLiteral("Stopped: tpmUnavailable: create 0x80090030"));
        QCOMPARE(report.lines[2], QStringLiteral("Removed afterwards: everything"));
    }

    // What can't be listed can't be counted, so the removal line must say NOT everything, with -1
    // for the unknown number.
    void aListingThatFailsAfterwardsIsNotEverything()
    {
        FlakyInventory inventory;
        std::shared_ptr<seal::SecretStore> shared(&inventory, [](seal::SecretStore *) {});
        auto bindings = std::make_shared<BrokenBindings>(shared);
        // Set before the run, so every listing in it fails, the one after the removal included.
        inventory.failListing = true;
        QTemporaryDir dir;
        const Report report = run(inventory, bindings, dir.filePath(QStringLiteral("check")), 1, lowCost(), 0,
                                  std::make_shared<FakeClock>());
        QCOMPARE(report.lines.last(), QStringLiteral("Removed afterwards: NOT everything (-1 items)"));
    }

    // Over a keyring of the test's own from here.

    void initTestCase()
    {
        // Qt Test calls this before the first test function wherever it is declared, and runs none
        // of them if it fails. The tests in memory above therefore also start with the session and
        // both variables in place.
        QString error;
        QVERIFY2(m_keyring.start(&error), qPrintable(error));
        // The machine key and the test prefix stay inside this test's own folders.
        qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("VELMORA_DATA_DIR", m_home.filePath(QStringLiteral("velmora")).toUtf8());
    }

    // Compares the inventory's names and times with what an independent program reads from the
    // same keyring.
    void theKeyringListsWhatSecretToolLists()
    {
        const QString prefix = QStringLiteral("test.hrsm-inventory");
        CredentialInventory inventory(prefix);
        inventory.removeAll();
        QVERIFY(inventory.entries().empty());
        // A value of one zero byte has to be listed with size 1; measured as a C string it would
        // come out empty.
        inventory.write(QStringLiteral("state"), QByteArray(1, '\0'));
        inventory.write(QStringLiteral("binding.hrsm.ab"), QByteArray(72, 'k'));
        // This name begins with the same characters but lacks the slash after the prefix. It shows
        // that the inventory matches the prefix together with its separator.
        storage::credentialBackend()->write(QStringLiteral("test.hrsm-inventoryX/other"), "not listed");
        const Entries entries = inventory.entries();
        QCOMPARE(entries.size(), size_t(2));
        // The listing is ordered by name: "state" was written first and comes second.
        QCOMPARE(entries[0].name, QStringLiteral("binding.hrsm.ab"));
        QCOMPARE(entries[0].size, 72);
        QCOMPARE(entries[1].name, QStringLiteral("state"));
        QCOMPARE(entries[1].size, 1);

        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // secret-tool prints times in the local zone. With UTC its text can be compared with
        // lastWritten directly.
        environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        tool.setProcessEnvironment(environment);
        // With both output streams merged, the parser below sees an item's lines whichever stream
        // they were written to.
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(QStringLiteral("secret-tool"),
                   {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("xdg:schema"),
                    QStringLiteral("com.velmora.Credential")});
        // This also fails when the program isn't installed or can't start.
        QVERIFY(tool.waitForFinished(20000));
        // Each item's block holds its modified time and its target, in either order.
        QMap<QString, QString> listed;
        QString modified;
        QString target;
        const QString text = QString::fromUtf8(tool.readAllStandardOutput());
        for (const QString &line : text.split(u'\n')) {
            // A bracketed path opens the next item, so half a pair from the item before must not
            // be carried into it.
            if (line.startsWith(u'[')) {
                modified.clear();
                target.clear();
            } else if (line.startsWith(QStringLiteral("modified = "))) {
                // "modified = " is 11 characters long, and "attribute.target = " below is 19.
                modified = line.mid(11).trimmed();
            } else if (line.startsWith(QStringLiteral("attribute.target = "))) {
                target = line.mid(19).trimmed();
            }
            // Stored as soon as both halves are known. The slash keeps out the neighbour whose
            // prefix merely starts the same.
            if (!modified.isEmpty() && !target.isEmpty() && target.startsWith(prefix + u'/')) {
                listed.insert(target.mid(prefix.size() + 1), modified);
                modified.clear();
                target.clear();
            }
        }
        // QMap returns its keys sorted, so the order in which secret-tool printed the items
        // doesn't matter.
        QCOMPARE(listed.keys(), (QStringList{QStringLiteral("binding.hrsm.ab"), QStringLiteral("state")}));
        // The format stops at seconds because that is all secret-tool prints.
        for (const SecretInventory::Entry &one : entries) {
            QVERIFY(one.lastWritten);
            QCOMPARE(listed.value(one.name), one.lastWritten->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        }
        inventory.removeAll();
        QVERIFY(inventory.entries().empty());
        // This item lies outside the inventory's prefix, so the test removes it by its own name.
        storage::credentialBackend()->remove(QStringLiteral("test.hrsm-inventoryX/other"));
    }

    void aRewriteMovesTheTimeAlsoWithTheSameBytes()
    {
        CredentialInventory inventory(QStringLiteral("test.hrsm-rewrite"));
        inventory.write(QStringLiteral("same"), QByteArray(68, 's'));
        inventory.write(QStringLiteral("other"), QByteArray(68, 'o'));
        const Entries before = inventory.entries();
        // The keyring keeps whole seconds. More than one second must pass for the stored time to
        // change for certain; two writes within the same second would be reported as "same".
        QThread::msleep(1100);
        inventory.write(QStringLiteral("same"), QByteArray(68, 's'));
        // Other bytes of the same length give the same line as identical bytes, because a listing
        // knows time and size and not the content.
        inventory.write(QStringLiteral("other"), QByteArray(68, 'p'));
        const Entries after = inventory.entries();
        // Removed before the comparison, since a failing QCOMPARE returns at once and would leave
        // the items behind.
        inventory.removeAll();
        QCOMPARE(compareListings(before, after).lines,
                 (QStringList{QStringLiteral("  items 2 → 2"), QStringLiteral("  other: last written moved, same size"),
                              QStringLiteral("  same: last written moved, same size")}));
    }

    void theCheckOnThisComputer()
    {
        // Unlike the runs above, this one gets no inventory, store or clock from the test; it
        // chooses them itself.
        const Report report = runOnThisPC(20);
        const QStringList &lines = report.lines;
        QVERIFY2(linesStartingWith(lines, QStringLiteral("Stopped: ")).isEmpty(), qPrintable(lines.join(u'\n')));
        // The test's own prefix must be in force, which ".test-" shows. Otherwise the check would
        // write among the items of an installed program.
        const QString prefix = seal::secretTargetPrefix(QStringLiteral("com.velmora.hrsm-device-check"));
        QVERIFY(prefix.contains(QStringLiteral(".test-")));
        QCOMPARE(lines[1], QStringLiteral("Throwaway setup (armed for destruction), keyring service %1:").arg(prefix));
        QVERIFY(lines.contains(QStringLiteral("Destroying unlock (second credential): opened the other vault")));
        // Whole seconds in the keyring: the pause makes every rewrite move.
        QVERIFY2(lines.contains(QStringLiteral("The two unlocks changed the same items and attributes: yes")),
                 qPrintable(lines.join(u'\n')));
        QVERIFY(lines.contains(QStringLiteral("Device keys renewed by the destruction: 1 of 2")));
        // The bound key's blob is sealed, but the machine key still opens an old one.
        QCOMPARE(linesStartingWith(lines, QStringLiteral("The renewed key's old blob still works on this PC: ")).size(), 1);
        QVERIFY(lines.contains(QStringLiteral("Private credential after the destruction: refused")));
        QVERIFY(lines.contains(QStringLiteral("This system's boot id reads: yes")));
        QCOMPARE(lines.last(), QStringLiteral("Removed afterwards: everything"));
        // The second look covers the service name without the check's suffix, so nothing may have
        // strayed there either.
        QVERIFY(storage::credentialBackend()->targets(prefix).isEmpty());
        QVERIFY(storage::credentialBackend()->targets(QStringLiteral("com.velmora.hrsm")).isEmpty());
    }
};

VELM_TEST_GUILESS_MAIN(TestDeviceCheck)

#include "tst_devicecheck.moc"

} // namespace tst_devicecheck
