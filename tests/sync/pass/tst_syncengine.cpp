// Sync passes between libraries on disk through a repository in memory (and once through a
// folder): binding to the repository, pulling, deciding each received item, pushing with write
// conditions, and what a pass does when the service or the database fails half-way.

#include "memoryprovider.h"
#include "sync/engine/itemfiles.h"
#include "sync/engine/strokecut.h"
#include "sync/pass/syncengine.h"
#include "sync/providers/folderprovider.h"
#include "sync/transport/storageerror.h"
#include "tests/store/clockedlibrary.h"
#include "tests/sync/engine/repositorycheck.h"
#include "tests/sync/transport/storagefailure.h"
#include "tests/testmain.h"

#include "store/core/storeerror.h"

#include "document/inkcodec.h"
#include "document/json.h"
#include "document/timecodec.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

namespace tst_syncengine {

using namespace velm::sync;
using velm::testing::ClockedLibrary;
using velm::testing::MemoryProvider;
using velm::testing::storageErrorKind;

namespace {

// One device: a library of its own and a device name.
struct Device {
    ClockedLibrary library;
    QString name;
    std::function<void(Kind, const QString &)> beforeApplying;

    explicit Device(const QString &deviceName) : name(deviceName) {}

    SyncReport sync(StorageProvider &provider, const QString &target = QStringLiteral("primary"),
                    int mode = SyncOptions::pullAndPush)
    {
        SyncEngine engine(&library.library(), &provider, options(target, mode));
        return engine.run();
    }

    SyncOptions options(const QString &target = QStringLiteral("primary"),
                        int mode = SyncOptions::pullAndPush)
    {
        SyncOptions options;
        options.target = target;
        options.mode = mode;
        options.deviceName = name;
        options.clock = [this] { return library.now; };
        options.beforeApplying = beforeApplying;
        return options;
    }

    std::optional<QString> meta(const QString &key) { return library->syncMeta(key); }
    QString hashOf(Kind kind, const QString &id) { return itemHash(library->itemPayload(kind, id).payload); }
    QString noteTitle(const QString &id) { return library->noteSummary(id).title; }
};

QString noteOf(Device &device, const QString &title, const QString &body)
{
    return device.library->createNote(QString(), title, ClockedLibrary::prepared(body)).id;
}

// Every synced item of both libraries has the same hash on both.
void expectSameItems(Device &a, Device &b)
{
    QSet<QString> keys;
    for (const auto &item : a.library->allSyncItems())
        keys.insert(kindName(item.kind) + u'/' + item.id);
    for (const auto &item : b.library->allSyncItems())
        keys.insert(kindName(item.kind) + u'/' + item.id);
    for (const QString &key : std::as_const(keys)) {
        const Kind kind = *kindFromName(key.section(u'/', 0, 0));
        const QString id = key.section(u'/', 1);
        QVERIFY2(a.hashOf(kind, id) == b.hashOf(kind, id), qPrintable(key));
    }
}

// Two devices on one repository in memory.
struct TwoDevices {
    MemoryProvider repository;
    Device a{QStringLiteral("Desk")};
    Device b{QStringLiteral("Laptop")};

    // An item made on the desk and synced to both.
    QString sharedNote() { return shared(noteOf(a, QStringLiteral("Plan"), QStringLiteral("one"))); }
    QString sharedStack() { return shared(a.library->createStack(QStringLiteral("Work")).id); }

private:
    QString shared(const QString &id)
    {
        a.sync(repository);
        b.sync(repository);
        return id;
    }
};

SyncEngine::Fetched tagItem(const QString &id, const std::optional<QString> &parent)
{
    QJsonObject payload{{"name", id}};
    if (parent)
        payload.insert("parentId", *parent);
    return {RemoteEntry{id, {}, 0}, ItemEnvelope::make(Kind::tag, id, payload, {}, "d", "n", 0)};
}

QStringList idsOf(const std::vector<SyncEngine::Fetched> &items)
{
    QStringList ids;
    for (const auto &item : items)
        ids.append(item.second.id);
    return ids;
}

// A repository whose next write of a note lands but whose answer is lost, as when the connection
// resets right after the upload.
class LosingAnswers : public MemoryProvider {
public:
    bool loseNext = false;

    QString write(const QString &path, const QByteArray &bytes, const WriteCondition &condition) override
    {
        const QString revision = MemoryProvider::write(path, bytes, condition);
        if (loseNext && path.startsWith(QLatin1String("items/note/"))) {
            loseNext = false;
            throw StorageError(StorageError::offline);
        }
        return revision;
    }
};

// How often text stands in the note's payload as the library holds it.
qsizetype occurrences(Device &device, const QString &note, const QString &text)
{
    const QByteArray payload = velm::json::compact(device.library->itemPayload(Kind::note, note).payload);
    return payload.count(text.toUtf8());
}

} // namespace

class TestSyncEngine : public QObject {
    Q_OBJECT

private slots:
    void firstPassThenASecondDeviceJoins()
    {
        MemoryProvider repository;
        Device a(QStringLiteral("Desk"));
        const QString stack = a.library->createStack(QStringLiteral("Work")).id;
        const QString tag = a.library.tag(QStringLiteral("urgent"));
        const QString note = noteOf(a, QStringLiteral("Plan"), QStringLiteral("first line"));
        const int items = int(a.library->allSyncItems().size());
        const qint64 lastSeq = a.library->lastChangeSeq();

        const SyncReport first = a.sync(repository);
        QCOMPARE(first.pushed, items);
        QCOMPARE(first.pulled, 0);
        const QString libraryId = a.meta("library.id").value();
        QVERIFY(a.meta("device.id"));
        QCOMPARE(a.meta("primary.repository"), libraryId);
        QCOMPARE(a.meta("primary.pushed"), QString::number(lastSeq));
        const auto descriptor = readDescriptor(repository.files.value("velm.json").bytes, 19);
        QVERIFY(descriptor);
        QCOMPARE(descriptor->libraryId, libraryId);
        QVERIFY(repository.files.contains(itemPath(Kind::stack, stack)));
        QVERIFY(repository.files.contains(itemPath(Kind::tag, tag)));
        const auto written =
            readItem(repository.files.value(itemPath(Kind::note, note)).bytes, Kind::note, note);
        QVERIFY(written);
        QCOMPARE(written->deviceName, QStringLiteral("Desk"));
        QCOMPARE(written->device, a.meta("device.id").value());
        QCOMPARE(written->documentSchema, std::optional<int>(19));

        Device b(QStringLiteral("Laptop"));
        QVERIFY(b.meta("library.id") != libraryId);
        const SyncReport joined = b.sync(repository);
        QCOMPARE(b.meta("library.id"), libraryId);
        QCOMPARE(b.noteTitle(note), QStringLiteral("Plan"));
        QVERIFY(joined.changedNotes.contains(note));
        QVERIFY(joined.pulled >= 3);
        expectSameItems(a, b);

        // A second pass of either side finds nothing to do.
        const SyncReport again = a.sync(repository);
        QCOMPARE(again.pulled, 0);
        QCOMPARE(again.pushed, 0);
        QCOMPARE(again.conflicts, 0);
    }

    void secondaryTargetKeepsTheLibraryId()
    {
        MemoryProvider primary;
        MemoryProvider other;
        Device a(QStringLiteral("Desk"));
        noteOf(a, QStringLiteral("Plan"), QStringLiteral("x"));
        a.sync(primary);
        Device b(QStringLiteral("Laptop"));
        b.sync(other);
        const QString ownId = b.meta("library.id").value();
        b.sync(primary, QStringLiteral("secondary"));
        QCOMPARE(b.meta("library.id"), ownId);
        QCOMPARE(b.meta("secondary.repository"), a.meta("library.id"));
    }

    void descriptorsOfNewerPrograms_data()
    {
        QTest::addColumn<QByteArray>("descriptor");
        QTest::addColumn<bool>("refused");
        QTest::newRow("schema 20") << writeDescriptor({"lib", 0, 20}) << true;
        QTest::newRow("version 2")
            << QByteArray(
                   "{\"format\":\"velmora-sync\",\"libraryId\":\"lib\",\"version\":2,\"documentSchema\":19}")
            << true;
        QTest::newRow("schema 18 is raised") << writeDescriptor({"lib", 0, 18}) << false;
    }
    void descriptorsOfNewerPrograms()
    {
        QFETCH(QByteArray, descriptor);
        QFETCH(bool, refused);
        MemoryProvider repository;
        repository.put("velm.json", descriptor);
        Device a(QStringLiteral("Desk"));
        const QString note = a.library->createNote(QString(), "n", ClockedLibrary::prepared("x")).id;
        repository.put(itemPath(Kind::note, note), "not read");
        if (refused) {
            try {
                a.sync(repository);
                QFAIL("the pass went on");
            } catch (const SyncError &error) {
                QCOMPARE(error.kind(), int(SyncError::newerVersion));
            }
            QVERIFY(!repository.reads.contains(itemPath(Kind::note, note)));
            QCOMPARE(a.meta("primary.repository"), std::nullopt);
        } else {
            a.sync(repository);
            QCOMPARE(readDescriptor(repository.files.value("velm.json").bytes, 19)->documentSchema, 19);
            QCOMPARE(a.meta("library.id"), QStringLiteral("lib"));
        }
    }

    void pushOnlyRefusesAnotherLibrary()
    {
        MemoryProvider repository;
        Device a(QStringLiteral("Desk"));
        a.sync(repository);
        Device b(QStringLiteral("Laptop"));
        try {
            b.sync(repository, QStringLiteral("migration-1"), SyncOptions::pushOnly);
            QFAIL("pushed into another library's repository");
        } catch (const SyncError &error) {
            QCOMPARE(error.kind(), int(SyncError::anotherLibrary));
        }
    }

    void editsTravelBothWays()
    {
        MemoryProvider repository;
        Device a(QStringLiteral("Desk"));
        Device b(QStringLiteral("Laptop"));
        const QString note = noteOf(a, QStringLiteral("Plan"), QStringLiteral("one"));
        const QString stack = a.library->createStack(QStringLiteral("Work")).id;
        a.sync(repository);
        b.sync(repository);

        a.library.now += 60000;
        a.library->saveNote(note, QStringLiteral("Plan, edited"), ClockedLibrary::prepared("two"));
        QCOMPARE(a.sync(repository).pushed, 1);
        b.library.now += 120000;
        b.library->renameStack(stack, QStringLiteral("Home"));
        const SyncReport atB = b.sync(repository);
        QCOMPARE(atB.pulled, 1);
        QCOMPARE(atB.pushed, 1);
        QCOMPARE(atB.changedNotes, QSet<QString>{note});
        QCOMPARE(b.noteTitle(note), QStringLiteral("Plan, edited"));
        QCOMPARE(a.sync(repository).pulled, 1);
        QCOMPARE(a.library->stacks().value(0).name, QStringLiteral("Home"));
        expectSameItems(a, b);
    }

    // A note edited in the same place on both sides merges with ours standing there: the
    // received version is kept as a conflict, and the merge goes out under the revision just read.
    void noteChangedOnBothSides()
    {
        TwoDevices devices;
        auto &[repository, a, b] = devices;
        const QString note = devices.sharedNote();
        a.library->saveNote(note, std::nullopt, ClockedLibrary::prepared("one desk"));
        b.library->saveNote(note, std::nullopt, ClockedLibrary::prepared("one laptop"));
        a.sync(repository);

        const SyncReport atB = b.sync(repository);
        QCOMPARE(atB.conflicts, 1);
        QCOMPARE(atB.merged, 1);
        QCOMPARE(atB.pushed, 1);
        QCOMPARE(b.library->note(note).summary.snippet, QStringLiteral("one laptop"));
        const auto conflicts = b.library->conflicts();
        QCOMPARE(conflicts.size(), std::size_t(1));
        QCOMPARE(conflicts.front().itemId, note);
        QCOMPARE(conflicts.front().device, std::optional<QString>("Desk"));

        // The desk had not changed the note since: it takes the merge.
        const SyncReport atA = a.sync(repository);
        QCOMPARE(atA.pulled, 1);
        QCOMPARE(atA.conflicts, 0);
        expectSameItems(a, b);
    }

    // Edits in different paragraphs on two libraries both survive, with no conflict.
    void noteEditedInDifferentParagraphs()
    {
        MemoryProvider repository;
        Device a(QStringLiteral("Desk"));
        Device b(QStringLiteral("Laptop"));
        const QString note = noteOf(a, QStringLiteral("Plan"), QStringLiteral("one\ntwo\nthree"));
        a.sync(repository);
        b.sync(repository);
        a.library.now += 60000;
        a.library->saveNote(note, std::nullopt, ClockedLibrary::prepared("one, from the desk\ntwo\nthree"));
        b.library.now += 120000;
        b.library->saveNote(note, std::nullopt, ClockedLibrary::prepared("one\ntwo\nthree, from the laptop"));
        a.sync(repository);
        const QString before = repository.files.value(itemPath(Kind::note, note)).revision;

        const SyncReport atB = b.sync(repository);
        QCOMPARE(atB.merged, 1);
        QCOMPARE(atB.conflicts, 0);
        QCOMPARE(atB.pushed, 1);
        QCOMPARE(atB.changedNotes, QSet<QString>{note});
        QVERIFY(b.library->conflicts().empty());
        const QString merged = b.library->note(note).summary.snippet;
        QVERIFY2(merged.contains(QStringLiteral("one, from the desk")) && merged.contains(QStringLiteral("three, from the laptop")),
                 qPrintable(merged));
        // Pushed on the condition that the file is still the revision it merged with.
        QVERIFY(repository.files.value(itemPath(Kind::note, note)).revision != before);
        const auto push = std::find_if(repository.writes.crbegin(), repository.writes.crend(),
                                       [&](const auto &write) { return write.first == itemPath(Kind::note, note); });
        QVERIFY(push != repository.writes.crend());
        QCOMPARE(push->second.mode, int(WriteCondition::ifRevision));
        QCOMPARE(push->second.revision, before);

        QCOMPARE(a.sync(repository).pulled, 1);
        QCOMPARE(a.library->note(note).summary.snippet, b.library->note(note).summary.snippet);
        expectSameItems(a, b);
    }

    // A third device pushes the note between this pass's read and its merged push: the push's
    // condition is refused, and after the next passes every device holds all three edits.
    void aPushLandingDuringTheMergeIsKept()
    {
        MemoryProvider repository;
        Device a(QStringLiteral("Desk"));
        Device b(QStringLiteral("Laptop"));
        Device c(QStringLiteral("Tablet"));
        const QString note = noteOf(a, QStringLiteral("Plan"), QStringLiteral("one\ntwo\nthree"));
        a.sync(repository);
        b.sync(repository);
        c.sync(repository);
        a.library.now += 60000;
        a.library->saveNote(note, std::nullopt, ClockedLibrary::prepared("one, from the desk\ntwo\nthree"));
        b.library.now += 120000;
        b.library->saveNote(note, std::nullopt, ClockedLibrary::prepared("one\ntwo\nthree, from the laptop"));
        c.library.now += 180000;
        c.library->saveNote(note, std::nullopt, ClockedLibrary::prepared("one\ntwo, from the tablet\nthree"));
        a.sync(repository);

        const QString path = itemPath(Kind::note, note);
        bool tabletPushed = false;
        repository.before = [&](const QString &operation, const QString &at) {
            if (operation == u"write" && at == path && !tabletPushed) {
                tabletPushed = true;
                const SyncReport atC = c.sync(repository);
                QCOMPARE(atC.merged, 1);
                QCOMPARE(atC.pushed, 1);
            }
        };
        const QString tabletText = [&] {
            b.sync(repository);
            repository.before = nullptr;
            return QString::fromUtf8(repository.files.value(path).bytes);
        }();
        QVERIFY(tabletPushed);
        // The laptop's refused push left the tablet's file in place.
        QVERIFY2(tabletText.contains(QStringLiteral("two, from the tablet")), qPrintable(tabletText));

        for (int round = 0; round < 3; ++round) {
            b.sync(repository);
            a.sync(repository);
            c.sync(repository);
        }
        expectSameItems(a, b);
        expectSameItems(b, c);
        const QString merged = a.library->note(note).summary.snippet;
        for (const char *edit : {"one, from the desk", "two, from the tablet", "three, from the laptop"})
            QVERIFY2(merged.contains(QLatin1String(edit)), qPrintable(merged));
        QVERIFY(a.library->conflicts().empty());
    }

    // A Paper Note's stroke erased in part on one library and recoloured on the other: both
    // libraries end with the same pieces, in the new colour, with the same ids.
    void paperStrokeErasedHereRecolouredThere()
    {
        const QString paperId = QStringLiteral("00000000-0000-4000-8000-000000000001");
        const QString pageId = QStringLiteral("00000000-0000-4000-8000-000000000002");
        const QString strokeId = QStringLiteral("00000000-0000-4000-8000-000000000010");
        std::vector<std::vector<qint32>> channels(3);
        for (int i = 0; i < 21; ++i) {
            channels[0].push_back(20 * i);
            channels[1].push_back(40);
            channels[2].push_back(5 * i);
        }
        const QJsonObject stroke{{"id", strokeId},
                                 {"brush", "pen"},
                                 {"color", "#112233"},
                                 {"width", 2},
                                 {"box", QJsonArray{0, 2, 20, 0}},
                                 {"n", 21},
                                 {"pts", velm::ink::toBase64(*velm::ink::encodePoints({QStringLiteral("t"), channels}))}};
        const auto paperNote = [&](const QList<QJsonObject> &strokes) {
            QJsonArray objects;
            for (const QJsonObject &attrs : strokes)
                objects.append(QJsonObject{{"type", "inkStroke"}, {"attrs", attrs}});
            const QJsonObject page{{"type", "paperPage"},
                                   {"attrs", QJsonObject{{"id", pageId}, {"w", 612}, {"h", 792}}},
                                   {"content", objects}};
            const QJsonObject paper{{"type", "paper"}, {"attrs", QJsonObject{{"id", paperId}}}, {"content", QJsonArray{page}}};
            return ClockedLibrary::prepared(QJsonObject{{"type", "doc"}, {"content", QJsonArray{paper}}});
        };
        const QJsonObject left = *velm::merge::strokePiece(stroke, strokeId, 0, 6.5);
        const QJsonObject right = *velm::merge::strokePiece(stroke, strokeId, 9.25, 20);

        MemoryProvider repository;
        Device a(QStringLiteral("Desk"));
        Device b(QStringLiteral("Laptop"));
        const QString note = a.library->createNote(QString(), QStringLiteral("Sketch"), paperNote({stroke})).id;
        a.sync(repository);
        b.sync(repository);
        a.library.now += 60000;
        a.library->saveNote(note, std::nullopt, paperNote({left, right}));
        b.library.now += 120000;
        QJsonObject recoloured = stroke;
        recoloured.insert("color", "#ff0000");
        b.library->saveNote(note, std::nullopt, paperNote({recoloured}));
        a.sync(repository);

        const SyncReport atB = b.sync(repository);
        QCOMPARE(atB.merged, 1);
        QCOMPARE(atB.conflicts, 0);
        QCOMPARE(atB.pushed, 1);
        QCOMPARE(a.sync(repository).pulled, 1);
        QJsonObject leftRed = left;
        leftRed.insert("color", "#ff0000");
        QJsonObject rightRed = right;
        rightRed.insert("color", "#ff0000");
        const QJsonObject expected = paperNote({leftRed, rightRed}).document.toJson();
        QCOMPARE(b.library->note(note).document.toJson(), expected);
        QCOMPARE(a.library->note(note).document.toJson(), expected);
        expectSameItems(a, b);
    }

    void noteEditedHereDeletedThere()
    {
        TwoDevices devices;
        auto &[repository, a, b] = devices;
        const QString note = devices.sharedNote();
        a.library->trashNote(note);
        a.library->deleteNoteForever(note);
        a.sync(repository);
        QVERIFY(readItem(repository.files.value(itemPath(Kind::note, note)).bytes, Kind::note, note)
                    ->payload.isUndefined());
        b.library->saveNote(note, std::nullopt, ClockedLibrary::prepared("kept on"));

        const SyncReport atB = b.sync(repository);
        QCOMPARE(atB.conflicts, 1);
        QCOMPARE(atB.pushed, 1);
        QVERIFY(!b.library->itemPayload(Kind::note, note).payload.isUndefined());
        a.sync(repository);
        QVERIFY(!a.library->itemPayload(Kind::note, note).payload.isUndefined());
        expectSameItems(a, b);
    }

    // A note deleted for good elsewhere but not in the trash here stays and goes out again. A pass
    // that ends after that decision (a machine failure, or the program killed) must not leave the
    // note recorded as deleted: the next pass still sends it back.
    void aKeptNoteSurvivesAPassEndedHalfWay()
    {
        TwoDevices devices;
        auto &[repository, a, b] = devices;
        const QString kept = devices.sharedNote();
        const QString later = devices.sharedNote();
        QVERIFY(kept < later); // the pull decides them in this order
        a.library->trashNote(kept);
        a.library->deleteNoteForever(kept);
        a.library->saveNote(later, QStringLiteral("Later, edited"), std::nullopt);
        a.sync(repository);

        b.beforeApplying = [&](Kind, const QString &id) {
            if (id == later)
                throw StorageError(StorageError::unavailable);
        };
        QVERIFY_THROWS_EXCEPTION(StorageError, b.sync(repository));
        b.beforeApplying = {};
        b.sync(repository);
        a.sync(repository);

        QVERIFY(!a.library->itemPayload(Kind::note, kept).payload.isUndefined());
        QCOMPARE(b.noteTitle(later), QStringLiteral("Later, edited"));
        expectSameItems(a, b);
    }

    // Items other than notes: the later "updatedAt" wins, equal or missing times give it to the
    // received one, and the loser is kept as a conflict.
    void stackChangedOnBothSides_data()
    {
        QTest::addColumn<QString>("remoteTime");
        QTest::addColumn<QString>("localTime");
        QTest::addColumn<bool>("remoteWins");
        QTest::newRow("remote earlier") << "2025-06-02T10:00:00.000Z"
                                        << "2025-06-02T11:00:00.000Z" << false;
        QTest::newRow("remote later") << "2025-06-02T11:00:00.000Z"
                                      << "2025-06-02T10:00:00.000Z" << true;
        QTest::newRow("equal times") << "2025-06-02T10:00:00.000Z"
                                     << "2025-06-02T10:00:00.000Z" << true;
    }
    void stackChangedOnBothSides()
    {
        QFETCH(QString, remoteTime);
        QFETCH(QString, localTime);
        QFETCH(bool, remoteWins);
        TwoDevices devices;
        auto &[repository, a, b] = devices;
        const QString stack = devices.sharedStack();
        a.library.setNow(remoteTime);
        a.library->renameStack(stack, QStringLiteral("Desk name"));
        a.sync(repository);
        b.library.setNow(localTime);
        b.library->renameStack(stack, QStringLiteral("Laptop name"));

        const SyncReport atB = b.sync(repository);
        QCOMPARE(atB.conflicts, 1);
        QCOMPARE(b.library->stacks().value(0).name,
                 remoteWins ? QStringLiteral("Desk name") : QStringLiteral("Laptop name"));
        const auto conflicts = b.library->conflicts();
        QCOMPARE(conflicts.size(), std::size_t(1));
        QCOMPARE(conflicts.front().device, std::optional<QString>(remoteWins ? "Laptop" : "Desk"));
        a.sync(repository);
        expectSameItems(a, b);
    }

    // An edit made on another connection while the pass decides for the received item: the
    // received item does not overwrite it; the pass decides again and keeps the newer edit.
    void editDuringTheDecisionSurvives()
    {
        TwoDevices devices;
        auto &[repository, a, b] = devices;
        const QString stack = devices.sharedStack();
        a.library.setNow("2025-06-02T11:00:00.000Z");
        a.library->renameStack(stack, QStringLiteral("Desk name"));
        a.sync(repository);
        b.library.setNow("2025-06-02T10:00:00.000Z");
        b.library->renameStack(stack, QStringLiteral("Laptop name"));

        int edits = 0;
        const QString bPath = b.library.path();
        b.beforeApplying = [&](Kind kind, const QString &id) {
            if (kind != Kind::stack || id != stack || edits++ > 0)
                return;
            auto gui = velm::store::Library::open(
                bPath, [] { return velm::time::parseIsoUtc("2025-06-02T12:00:00.000Z").value(); });
            gui->renameStack(stack, QStringLiteral("Typed meanwhile"));
        };
        b.sync(repository);
        QCOMPARE(edits, 1); // decided again, the newer edit wins without applying anything
        QCOMPARE(b.library->stacks().value(0).name, QStringLiteral("Typed meanwhile"));
        a.sync(repository);
        QCOMPARE(a.library->stacks().value(0).name, QStringLiteral("Typed meanwhile"));
        expectSameItems(a, b);
    }

    void equalContentRecordsTheNewRevision()
    {
        TwoDevices devices;
        auto &[repository, a, b] = devices;
        const QString note = devices.sharedNote();
        const QString path = itemPath(Kind::note, note);
        repository.put(path, repository.files.value(path).bytes);
        const SyncReport again = b.sync(repository);
        QCOMPARE(again.pulled, 0);
        QCOMPARE(again.conflicts, 0);
        QCOMPARE(again.pushed, 0);
        QCOMPARE(b.library->syncedItem("primary", Kind::note, note)->remoteRevision,
                 repository.files.value(path).revision);
    }

    void unreadableItemsWaitForTheNextPass()
    {
        MemoryProvider repository;
        Device a(QStringLiteral("Desk"));
        Device b(QStringLiteral("Laptop"));
        const QString note = noteOf(a, QStringLiteral("Plan"), QStringLiteral("one"));
        a.sync(repository);
        const QString path = itemPath(Kind::note, note);
        const QByteArray good = repository.files.value(path).bytes;
        repository.put(path, "{\"format\":\"velmora-item\"");

        const SyncReport first = b.sync(repository);
        QCOMPARE(first.deferred, 1);
        QCOMPARE(b.meta("primary.deferred"), path);
        QCOMPARE(b.library->itemPayload(Kind::note, note).payload.isUndefined(), true);

        // Unchanged since, so the cursor doesn't report it: the deferred list does.
        repository.reads.clear();
        QCOMPARE(b.sync(repository).deferred, 1);
        QVERIFY(repository.reads.contains(path));

        repository.put(path, good);
        const SyncReport mended = b.sync(repository);
        QCOMPARE(mended.deferred, 0);
        QCOMPARE(mended.pulled, 1);
        QCOMPARE(b.meta("primary.deferred"), QString());
    }

    // An attachment the repository lacks, or holds in a form that can't be used, holds back only
    // the item that needs it; the item comes in once the attachment is there.
    void attachmentsThatCantBeFetched_data()
    {
        QTest::addColumn<bool>("unusable"); // else missing
        QTest::newRow("missing") << false;
        QTest::newRow("unusable") << true;
    }
    void attachmentsThatCantBeFetched()
    {
        QFETCH(bool, unusable);
        MemoryProvider repository;
        Device a(QStringLiteral("Desk"));
        Device b(QStringLiteral("Laptop"));
        QBuffer buffer;
        buffer.setData("attachment bytes");
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        const velm::store::Resource resource =
            a.library->addResource(buffer, QStringLiteral("a.bin"), QString(), QString(), QString());
        const QString stack = a.library->createStack(QStringLiteral("Work")).id;
        QCOMPARE(a.sync(repository).blobsUploaded, 1);
        const QString blob = "blobs/" + resource.sha256;
        const QByteArray bytes = repository.files.value(blob).bytes;
        QCOMPARE(bytes, QByteArray("attachment bytes"));

        if (unusable) {
            repository.before = [&](const QString &operation, const QString &path) {
                if (operation == "read" && path == blob)
                    throw StorageError(StorageError::corrupt, QStringLiteral("size"));
            };
        } else {
            repository.remove(blob);
        }
        const SyncReport held = b.sync(repository);
        QCOMPARE(held.deferred, 1);
        QCOMPARE(b.meta("primary.deferred"), itemPath(Kind::resource, resource.id));
        QVERIFY(b.library->itemPayload(Kind::resource, resource.id).payload.isUndefined());
        QVERIFY(!b.library->itemPayload(Kind::stack, stack).payload.isUndefined());

        repository.before = {};
        repository.put(blob, bytes);
        const SyncReport mended = b.sync(repository);
        QCOMPARE(mended.deferred, 0);
        QCOMPARE(mended.blobsDownloaded, 1);
        QCOMPARE(b.library->fileBytes(resource.sha256), std::optional<QByteArray>(bytes));
        expectSameItems(a, b);
    }

    void readOnlyWhatChanged()
    {
        MemoryProvider repository;
        Device a(QStringLiteral("Desk"));
        Device b(QStringLiteral("Laptop"));
        const QString one = noteOf(a, QStringLiteral("One"), QStringLiteral("1"));
        const QString two = noteOf(a, QStringLiteral("Two"), QStringLiteral("2"));
        a.sync(repository);
        b.sync(repository);
        a.library->saveNote(two, QStringLiteral("Two, edited"), std::nullopt);
        a.sync(repository);
        repository.reads.clear();
        b.sync(repository);
        QVERIFY(repository.reads.contains(itemPath(Kind::note, two)));
        QVERIFY(!repository.reads.contains(itemPath(Kind::note, one)));
    }

    // A program that knows more kinds lists everything once.
    void newKindsListEverythingOnce()
    {
        MemoryProvider repository;
        Device a(QStringLiteral("Desk"));
        a.sync(repository);
        a.library->setSyncMeta("primary.kinds", QStringLiteral("stack,notebook"));
        repository.cursors.clear();
        a.sync(repository);
        a.sync(repository);
        QCOMPARE(repository.cursors.size(), 2);
        QCOMPARE(repository.cursors.at(0), std::nullopt);
        QVERIFY(repository.cursors.at(1).has_value());
        QCOMPARE(a.meta("primary.kinds")->count(u','), 10);
    }

    void lostFilesAreWrittenAgain()
    {
        MemoryProvider repository;
        Device a(QStringLiteral("Desk"));
        const QString note = noteOf(a, QStringLiteral("Plan"), QStringLiteral("one"));
        a.sync(repository);
        const QString path = itemPath(Kind::note, note);
        repository.remove(path);
        a.library->setSyncMeta("primary.cursor", std::nullopt); // so the listing is full
        QCOMPARE(a.sync(repository).pushed, 1);
        QVERIFY(repository.files.contains(path));
    }

    void tagsAfterTheirParents()
    {
        const auto ordered = [](std::vector<SyncEngine::Fetched> items) {
            return idsOf(SyncEngine::parentsFirst(items));
        };
        QCOMPARE(ordered({tagItem("B", "A"), tagItem("A", std::nullopt)}), QStringList({"A", "B"}));
        QCOMPARE(ordered({tagItem("C", "B"), tagItem("B", "A"), tagItem("A", std::nullopt)}),
                 QStringList({"A", "B", "C"}));
        QCOMPARE(ordered({tagItem("B", "Z"), tagItem("A", std::nullopt)}), QStringList({"B", "A"}));
        QCOMPARE(ordered({tagItem("A", "B"), tagItem("B", "A")}), QStringList({"B", "A"}));
        QCOMPARE(ordered({tagItem("A", std::nullopt), tagItem("A", "B"), tagItem("B", std::nullopt)}),
                 QStringList({"A", "B"}));
        std::vector<SyncEngine::Fetched> stacks{tagItem("B", "A"), tagItem("A", std::nullopt)};
        for (auto &item : stacks)
            item.second.kind = Kind::stack;
        QCOMPARE(ordered(stacks), QStringList({"B", "A"}));
    }

    // Another device keeps writing the item first: each conflict is read and taken in, and the
    // third in a row ends the pass.
    void pushMeetsNewerFiles_data()
    {
        QTest::addColumn<int>("interruptions");
        QTest::addColumn<bool>("passes");
        QTest::newRow("once") << 1 << true;
        QTest::newRow("twice") << 2 << true;
        QTest::newRow("three times") << 3 << false;
    }
    void pushMeetsNewerFiles()
    {
        QFETCH(int, interruptions);
        QFETCH(bool, passes);
        MemoryProvider repository;
        Device a(QStringLiteral("Desk"));
        Device other(QStringLiteral("Other"));
        const QString stack = a.library->createStack(QStringLiteral("Work")).id;
        a.sync(repository);
        other.sync(repository);
        a.library.now += 1000;
        a.library->renameStack(stack, QStringLiteral("Mine"));

        const QString path = itemPath(Kind::stack, stack);
        int left = interruptions;
        repository.before = [&](const QString &operation, const QString &at) {
            if (operation != "write" || at != path || left == 0)
                return;
            --left;
            // The other device's item, unchanged content but written anew.
            repository.put(path, repository.files.value(path).bytes);
        };
        if (passes) {
            const SyncReport report = a.sync(repository);
            QCOMPARE(report.pushed, 1);
            QCOMPARE(left, 0);
            const auto written = readItem(repository.files.value(path).bytes, Kind::stack, stack);
            QCOMPARE(written->payload.toObject().value("name").toString(), QStringLiteral("Mine"));
        } else {
            QCOMPARE(storageErrorKind([&] { a.sync(repository); }), int(StorageError::conflict));
        }
    }

    // A provider's own records of what it wrote are committed before the engine's: at each call
    // the written files are in the repository and not yet recorded, also when the push fails.
    void beforeRecordingPushedRunsFirst()
    {
        MemoryProvider repository;
        Device a(QStringLiteral("Desk"));
        a.sync(repository);
        const QString first = noteOf(a, QStringLiteral("One"), QStringLiteral("1"));
        const QString second = noteOf(a, QStringLiteral("Two"), QStringLiteral("2"));
        repository.before = [&](const QString &operation, const QString &path) {
            if (operation == "write" && path == itemPath(Kind::note, second))
                throw StorageError(StorageError::offline);
        };
        QList<bool> firstRecorded;
        SyncOptions options = a.options();
        options.beforeRecordingPushed = [&] {
            QVERIFY(repository.files.contains(itemPath(Kind::note, first)));
            firstRecorded.append(a.library->syncedItem("primary", Kind::note, first).has_value());
        };
        SyncEngine engine(&a.library.library(), &repository, options);
        QCOMPARE(storageErrorKind([&] { engine.run(); }), int(StorageError::offline));
        QCOMPARE(firstRecorded, QList<bool>{false});
        QVERIFY(a.library->syncedItem("primary", Kind::note, first));

        repository.before = {};
        firstRecorded.clear();
        SyncEngine(&a.library.library(), &repository, options).run();
        QCOMPARE(firstRecorded, QList<bool>{true});
        QVERIFY(a.library->syncedItem("primary", Kind::note, second));
    }

    // The note's upload reached the repository but its answer was lost; the user types one more
    // paragraph. The next pass knows the file as the one it wrote: the note holds each paragraph
    // once, here and on another device, and no merge or conflict is counted.
    void anUploadWhoseAnswerWasLostIsOurOwn()
    {
        LosingAnswers repository;
        Device a(QStringLiteral("Desk"));
        Device b(QStringLiteral("Laptop"));
        const QString note = noteOf(a, QStringLiteral("Plan"), QStringLiteral("Body"));
        a.sync(repository);
        b.sync(repository);
        a.library.now += 60000;
        a.library->saveNote(note, std::nullopt, ClockedLibrary::prepared("Body\nLine X"));
        repository.loseNext = true;
        QCOMPARE(storageErrorKind([&] { a.sync(repository); }), int(StorageError::offline));
        QVERIFY(repository.files.value(itemPath(Kind::note, note)).bytes.contains("Line X"));
        a.library.now += 60000;
        a.library->saveNote(note, std::nullopt, ClockedLibrary::prepared("Body\nLine X\nLine Y"));

        const SyncReport report = a.sync(repository);
        QCOMPARE(report.merged, 0);
        QCOMPARE(report.conflicts, 0);
        QCOMPARE(report.pushed, 1);
        QVERIFY(a.library->conflicts().empty());
        for (const QString &text : {QStringLiteral("Body"), QStringLiteral("Line X"), QStringLiteral("Line Y")})
            QVERIFY2(occurrences(a, note, text) == 1, qPrintable(text));
        b.sync(repository);
        for (const QString &text : {QStringLiteral("Body"), QStringLiteral("Line X"), QStringLiteral("Line Y")})
            QVERIFY2(occurrences(b, note, text) == 1, qPrintable(text));
        expectSameItems(a, b);
        QCOMPARE(a.sync(repository).pushed, 0);
    }

    // The service goes away half-way through the push: the queue position stays, the partial
    // report is kept, and the next pass pushes what is left.
    void offlineMidPushKeepsThePosition()
    {
        MemoryProvider repository;
        Device a(QStringLiteral("Desk"));
        a.sync(repository);
        const QString pushedBefore = a.meta("primary.pushed").value();
        const QString first = noteOf(a, QStringLiteral("One"), QStringLiteral("1"));
        const QString second = noteOf(a, QStringLiteral("Two"), QStringLiteral("2"));
        repository.before = [&](const QString &operation, const QString &path) {
            if (operation == "write" && path == itemPath(Kind::note, second))
                throw StorageError(StorageError::offline);
        };
        SyncEngine engine(&a.library.library(), &repository, a.options());
        QCOMPARE(storageErrorKind([&] { engine.run(); }), int(StorageError::offline));
        const std::optional<SyncReport> partial = engine.takeOutcome();
        QVERIFY(partial);
        QCOMPARE(partial->pushed, 1);
        QCOMPARE(engine.takeOutcome().has_value(), false);
        QCOMPARE(a.meta("primary.pushed"), pushedBefore);
        QVERIFY(repository.files.contains(itemPath(Kind::note, first)));
        // What was written before the failure is recorded, with its merge base.
        const std::optional<velm::store::SyncedItem> recorded = a.library->syncedItem("primary", Kind::note, first);
        QVERIFY(recorded);
        QCOMPARE(recorded->hash, a.hashOf(Kind::note, first));
        QCOMPARE(recorded->remoteRevision, repository.files.value(itemPath(Kind::note, first)).revision);
        QVERIFY(a.library->syncBase("primary", Kind::note, first));

        repository.before = {};
        QCOMPARE(a.sync(repository).pushed, 1);
        QVERIFY(repository.files.contains(itemPath(Kind::note, second)));
        QCOMPARE(a.meta("primary.pushed"), QString::number(a.library->lastChangeSeq()));
    }

    // A device whose first pass took the notes in but ended before its push had finished pushes
    // everything it holds next time; a note it received and deleted since must go out as deleted
    // too, or the other devices would keep it while this one never hears of it again.
    void aDeletionBeforeTheFirstWholePushGoesOut()
    {
        TwoDevices devices;
        // Named, not bound: the lambdas below capture them, which clang 14 refuses for bindings.
        MemoryProvider &repository = devices.repository;
        Device &a = devices.a;
        Device &b = devices.b;
        const QString note = noteOf(a, QStringLiteral("Plan"), QStringLiteral("one"));
        a.sync(repository);
        b.library->createStack(QStringLiteral("Home")); // something of its own to push
        repository.before = [&](const QString &operation, const QString &) {
            if (operation == "write")
                throw StorageError(StorageError::offline);
        };
        QCOMPARE(storageErrorKind([&] { b.sync(repository); }), int(StorageError::offline));
        repository.before = {};
        QVERIFY(!b.library->itemPayload(Kind::note, note).payload.isUndefined());
        QVERIFY(!b.meta("primary.pushed"));

        b.library->trashNote(note);
        b.library->deleteNoteForever(note);
        repository.writes.clear();
        b.sync(repository);
        const auto wrote = std::find_if(repository.writes.cbegin(), repository.writes.cend(),
                                        [&](const auto &write) { return write.first == itemPath(Kind::note, note); });
        QVERIFY2(wrote != repository.writes.cend(), "the deletion was not pushed");

        // The desk never put the note in the trash, so it keeps it and sends it back.
        a.sync(repository);
        b.sync(repository);
        QVERIFY(!b.library->itemPayload(Kind::note, note).payload.isUndefined());
        expectSameItems(a, b);
    }

    // A push that meets a file it can't read leaves the item for a later pass; when that pass
    // then keeps this device's version (here a deletion) against the repository's, it must still
    // send it, though the change that made it was read from the queue by the earlier push.
    void aVersionKeptAfterAnUnreadableFileStillGoesOut()
    {
        TwoDevices devices;
        auto &[repository, a, b] = devices;
        const QString note = devices.sharedNote();
        const QString path = itemPath(Kind::note, note);
        a.library->saveNote(note, QStringLiteral("Desk's plan"), std::nullopt);
        a.sync(repository);
        const QByteArray desks = repository.files.value(path).bytes;
        repository.put(path, QByteArrayLiteral("not an item"));

        b.library->trashNote(note);
        b.library->deleteNoteForever(note);
        b.sync(repository);
        repository.put(path, desks);
        b.sync(repository);
        a.sync(repository);
        b.sync(repository);
        expectSameItems(a, b);
    }

    // A locked database is the machine's failure, not the item's: the pass ends instead of
    // deferring the item, and the next pass applies it.
    void lockedDatabaseEndsThePass()
    {
        TwoDevices devices;
        auto &[repository, a, b] = devices;
        const QString note = devices.sharedNote();
        a.library->saveNote(note, QStringLiteral("Plan, edited"), std::nullopt);
        a.sync(repository);

        QSqlDatabase locker = QSqlDatabase::addDatabase("QSQLITE", "tst_syncengine_locker");
        locker.setDatabaseName(b.library.path());
        QVERIFY(locker.open());
        b.beforeApplying = [&](Kind, const QString &) {
            QSqlQuery query(locker);
            QVERIFY(query.exec("BEGIN EXCLUSIVE"));
        };
        SyncEngine engine(&b.library.library(), &repository, b.options());
        try {
            engine.run();
            QFAIL("the pass went on");
        } catch (const velm::store::StoreError &error) {
            QVERIFY2(isEnvironmentFailure(error), qPrintable(error.message()));
        }
        QCOMPARE(engine.takeOutcome()->deferred, 0);
        QSqlQuery(locker).exec("ROLLBACK");
        locker.close();
        locker = QSqlDatabase();
        QSqlDatabase::removeDatabase("tst_syncengine_locker");

        b.beforeApplying = {};
        QCOMPARE(b.sync(repository).pulled, 1);
        QCOMPARE(b.noteTitle(note), QStringLiteral("Plan, edited"));
    }

    // The push records what it wrote in batches; a locked database when a batch is committed
    // ends the pass like any other machine failure, and the next pass finishes the push without
    // writing again what the repository already holds.
    void lockedDatabaseEndsThePush()
    {
        MemoryProvider repository;
        Device a(QStringLiteral("Desk"));
        QStringList notes;
        for (int i = 0; i < 150; ++i)
            notes.append(noteOf(a, QStringLiteral("Note %1").arg(i), QStringLiteral("body %1").arg(i)));
        QSqlDatabase locker = QSqlDatabase::addDatabase("QSQLITE", "tst_syncengine_pushlocker");
        locker.setDatabaseName(a.library.path());
        QVERIFY(locker.open());
        bool locked = false;
        // The push commits its records of what it wrote after 64 items, or sooner once 50 ms have
        // passed, and meets the lock at the first commit after it. A fast build closes batches by
        // time every 50 or so items, so a lock late in the push could come after the last commit
        // but the final one: every file written, then the failure. With more than 64 items still to
        // write after the lock, a commit must come before the last of them.
        repository.before = [&](const QString &operation, const QString &path) {
            if (operation == "write" && path == itemPath(Kind::note, notes.at(50)) && !locked) {
                QSqlQuery query(locker);
                QVERIFY(query.exec("BEGIN EXCLUSIVE"));
                locked = true;
            }
        };
        SyncEngine engine(&a.library.library(), &repository, a.options());
        try {
            engine.run();
            QFAIL("the pass went on");
        } catch (const velm::store::StoreError &error) {
            QVERIFY2(isEnvironmentFailure(error), qPrintable(error.message()));
        }
        QVERIFY(locked);
        QSqlQuery(locker).exec("ROLLBACK");
        locker.close();
        locker = QSqlDatabase();
        QSqlDatabase::removeDatabase("tst_syncengine_pushlocker");
        QVERIFY(!a.meta("primary.pushed"));
        const qsizetype written = repository.files.size();
        QVERIFY2(written < qsizetype(a.library->allSyncItems().size()) + 1,
                 qPrintable(QStringLiteral("%1 files of %2 written").arg(written).arg(a.library->allSyncItems().size() + 1)));

        repository.writes.clear();
        repository.before = {};
        const SyncReport report = a.sync(repository);
        QCOMPARE(report.conflicts, 0);
        QCOMPARE(report.pushed, int(qsizetype(a.library->allSyncItems().size()) + 1 - written));
        for (const auto &[path, condition] : std::as_const(repository.writes))
            QCOMPARE(condition.mode, WriteCondition::createOnly);
        QCOMPARE(a.meta("primary.pushed"), QString::number(a.library->lastChangeSeq()));
        for (const QString &note : std::as_const(notes)) {
            const std::optional<velm::store::SyncedItem> recorded = a.library->syncedItem("primary", Kind::note, note);
            QVERIFY(recorded && recorded->remoteRevision);
            QCOMPARE(recorded->hash, a.hashOf(Kind::note, note));
        }
        QCOMPARE(a.sync(repository).pushed, 0);
    }

    // Two libraries through a real folder, read back by Python.
    void folderRepositoryReadsInPython()
    {
        QTemporaryDir dir;
        FolderStorageProvider folder(dir.filePath("repository"));
        Device a(QStringLiteral("Desk"));
        Device b(QStringLiteral("Laptop"));
        const QString note = noteOf(a, QStringLiteral("Pläne \"x\""), QStringLiteral("ünïcode\nsecond line"));
        a.library->createStack(QStringLiteral("Work"));
        a.library.tag(QStringLiteral("urgent"));
        a.sync(folder);
        b.sync(folder);
        b.library->saveNote(note, std::nullopt, ClockedLibrary::prepared("edited on the laptop"));
        const QString gone = noteOf(b, QStringLiteral("Gone"), QStringLiteral("soon"));
        b.library->trashNote(gone);
        b.library->deleteNoteForever(gone);
        b.sync(folder);
        a.sync(folder);
        expectSameItems(a, b);

        QByteArray revisions;
        for (const RemoteEntry &entry : folder.list(QString()))
            revisions += entry.path.toUtf8() + '\t' + entry.revision.toUtf8() + '\n';
        const velm::testing::PythonRun run = velm::testing::checkRepository(folder.root(), revisions);
        QVERIFY2(run.ok, qPrintable(run.error));
        QVERIFY2(run.output.startsWith("checked "), run.output.constData());
    }
};

VELM_TEST_GUILESS_MAIN(TestSyncEngine)

#include "tst_syncengine.moc"

} // namespace tst_syncengine
