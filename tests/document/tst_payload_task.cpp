/*
 * Checks how a task is read from JSON, written back to JSON and normalized. The tables start from
 * one small valid JSON task or one fully filled payload::Task, change one thing and look at the
 * result, so a failing row points at one rule. Reading refuses a task when a required member is
 * unusable, but it drops or defaults unusable optional ones, and the tests see that second effect
 * by writing the task out again. Normalizing is stricter about zones and details, and it also
 * cleans a text such as waitingOn that reading leaves as given.
 */
#include "document/json.h"
#include "document/payload.h"
#include "document/timecodec.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace tst_payload_task {

using namespace velm;

namespace {

// Both ids are lower-case UUIDs, because readTask refuses the upper-case forms. They differ from
// each other, so a task with the two members swapped would not compare equal.
const QString taskId = QStringLiteral("0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b");
const QString blockId = QStringLiteral("0190a1b2-c3d4-7e5f-9a6b-7c8d9e0f1a2c");
// The same instant as 1714557600000 in fullTask(), in exactly the form writeTask produces, since
// the updatedAt fallback rows compare against this text.
const QString created = QStringLiteral("2024-05-01T10:00:00.000Z");

// A valid open task without position, flagged, details, due or nextCheck, so the rows for those
// members begin with them absent.
QJsonObject baseTask()
{
    return QJsonObject{{"id", taskId},
                       {"noteId", "note-1"},
                       {"blockId", blockId},
                       {"title", "Buy milk"},
                       {"status", "open"},
                       {"createdAt", created},
                       {"updatedAt", "2024-05-02T11:00:00.000Z"}};
}

// Malformed JSON, or a top-level value that is not an object, yields an empty object here. A
// typing mistake in a patch therefore acts like "{}" and leaves the base task as it is.
QJsonObject object(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

// The base task with the members of patch set and the listed members removed.
QJsonObject patched(const QString &patch, const QStringList &removed)
{
    QJsonObject task = baseTask();
    const QJsonObject changes = object(patch);
    for (auto it = changes.begin(); it != changes.end(); ++it)
        task.insert(it.key(), it.value());
    // Removal runs after the inserts, so a name in both places ends up absent.
    for (const QString &name : removed)
        task.remove(name);
    return task;
}

QJsonObject validDocument()
{
    return object(
        R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"Details"}]}]})");
}

// Sets the optional members as well as the required ones, which lets the round trip notice a
// member lost on writing or reading. The revision is not set here.
payload::Task fullTask()
{
    payload::Task task;
    task.id = taskId;
    task.noteId = QStringLiteral("note-1");
    task.blockId = blockId;
    task.title = QStringLiteral("Call the bank");
    task.details = payload::parseDetails(validDocument());
    task.status = QStringLiteral("waiting");
    // A date-only value: the date text counts and the instant stays 0. The nextCheck below is the
    // other kind, an instant with an empty date.
    task.due = tasks::TaskDate{true, QStringLiteral("2024-06-30"), 0, QStringLiteral("Europe/Berlin")};
    task.flagged = true;
    task.priority = QStringLiteral("high");
    task.assignee = QStringLiteral("me");
    task.waitingOn = QStringLiteral("Anna");
    task.nextCheck = tasks::TaskDate{false, QString(), 1719748800000, QStringLiteral("America/New_York")};
    task.followUpOf = QStringLiteral("0190a1b2-c3d4-7e5f-8a6b-000000000001");
    task.seriesId = QStringLiteral("series");
    task.occurrenceKey = QStringLiteral("3");
    // The 123 milliseconds make the round trip fail if fractions of a second are lost.
    task.completedAt = 1714557600123;
    // This is 0001-01-01T00:00:00Z, so instants far before 1970 have to survive the trip through
    // text.
    task.deletedAt = -62135596800000;
    task.createdAt = 1714557600000;
    task.updatedAt = 1714644000000;
    task.position = -4;
    return task;
}

} // namespace

// Qt Test runs a slot once per row of the slot that has the same name plus _data. The columns must
// be added before the rows, and QFETCH needs the same column names and types.
class PayloadTaskTest : public QObject {
    Q_OBJECT

private slots:
    void refusals_data()
    {
        // A plain string literal streamed into a row is stored as a QString, so it fits this
        // column without a conversion.
        QTest::addColumn<QString>("patch");
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<bool>("accepted");
        // The unchanged task must pass, otherwise the refusals below would prove nothing.
        QTest::newRow("base") << "{}" << QStringList() << true;
        // Upper-casing leaves a well-formed UUID, so the refusal is about letter case alone.
        QTest::newRow("upper-case id")
            << QString(R"({"id":"%1"})").arg(taskId.toUpper()) << QStringList() << false;
        QTest::newRow("upper-case block id")
            << QString(R"({"blockId":"%1"})").arg(blockId.toUpper()) << QStringList() << false;
        QTest::newRow("id not a uuid") << R"({"id":"task-1"})" << QStringList() << false;
        // An empty string is enough for noteId; what is refused is a missing member or another
        // JSON type.
        QTest::newRow("empty note id") << R"({"noteId":""})" << QStringList() << true;
        QTest::newRow("numeric note id") << R"({"noteId":7})" << QStringList() << false;
        QTest::newRow("missing note id") << "{}" << QStringList{"noteId"} << false;
        // Status words are matched with their case. The accepted ones are open, from the base
        // task, and waiting, completed and canceled below.
        QTest::newRow("status with capital") << R"({"status":"Open"})" << QStringList() << false;
        QTest::newRow("unknown status") << R"({"status":"done"})" << QStringList() << false;
        QTest::newRow("each status: waiting") << R"({"status":"waiting"})" << QStringList() << true;
        QTest::newRow("each status: completed") << R"({"status":"completed"})" << QStringList() << true;
        QTest::newRow("each status: canceled") << R"({"status":"canceled"})" << QStringList() << true;
        QTest::newRow("missing createdAt") << "{}" << QStringList{"createdAt"} << false;
        QTest::newRow("unreadable createdAt") << R"({"createdAt":"yesterday"})" << QStringList() << false;
        // The number is the very instant of the base task, yet createdAt is taken only as text.
        QTest::newRow("numeric createdAt") << R"({"createdAt":1714557600000})" << QStringList() << false;
        // A missing title does not refuse the task, in contrast to a missing noteId or createdAt.
        QTest::newRow("missing title") << "{}" << QStringList{"title"} << true;
    }
    void refusals()
    {
        QFETCH(QString, patch);
        QFETCH(QStringList, removed);
        QFETCH(bool, accepted);
        QCOMPARE(payload::readTask(patched(patch, removed)).has_value(), accepted);
    }

    void notAnObject()
    {
        // The array holds a valid task, so only the outer type can cause the refusal.
        QVERIFY(!payload::readTask(QJsonArray{baseTask()}));
        QVERIFY(!payload::readTask(QJsonValue(QStringLiteral("task"))));
        QVERIFY(!payload::readTask(QJsonValue()));
    }

    // Optional members that cannot be used are dropped or defaulted; the written task shows how
    // each one was read.
    void optionalMembers_data()
    {
        QTest::addColumn<QString>("patch");
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("expected"); // compact JSON of the written member; empty: absent
        QTest::newRow("priority word outside the three")
            << R"({"priority":"urgent"})" << QStringList() << "priority"
            << "";
        QTest::newRow("priority with capital") << R"({"priority":"High"})" << QStringList() << "priority"
                                               << "";
        QTest::newRow("priority kept") << R"({"priority":"low"})" << QStringList() << "priority"
                                       << R"("low")";
        QTest::newRow("assignee with capital") << R"({"assignee":"Me"})" << QStringList() << "assignee"
                                               << "";
        QTest::newRow("assignee kept") << R"({"assignee":"me"})" << QStringList() << "assignee"
                                       << R"("me")";
        // updatedAt falls back to createdAt when it is missing or unreadable, so the expected text
        // is the base task's creation time.
        QTest::newRow("updatedAt missing")
            << "{}" << QStringList{"updatedAt"} << "updatedAt" << '"' + created + '"';
        QTest::newRow("updatedAt unreadable")
            << R"({"updatedAt":"soon"})" << QStringList() << "updatedAt" << '"' + created + '"';
        // Whole numbers outside the 32-bit range go to its nearest end: 3000000000 becomes
        // 2147483647, and -3000000000 becomes -2147483648.
        QTest::newRow("position clamped") << R"({"position":3000000000})" << QStringList() << "position"
                                          << "2147483647";
        QTest::newRow("position clamped below")
            << R"({"position":-3000000000})" << QStringList() << "position"
            << "-2147483648";
        // A fraction is neither rounded nor cut: 2.5 gives the default 0, the same as a missing
        // position.
        QTest::newRow("position not whole") << R"({"position":2.5})" << QStringList() << "position"
                                            << "0";
        QTest::newRow("position missing") << "{}" << QStringList() << "position"
                                          << "0";
        // Only a JSON boolean counts, so the number 1 and the text "true" both read as false.
        QTest::newRow("flagged as number") << R"({"flagged":1})" << QStringList() << "flagged"
                                           << "false";
        QTest::newRow("flagged as text") << R"({"flagged":"true"})" << QStringList() << "flagged"
                                         << "false";
        QTest::newRow("flagged true") << R"({"flagged":true})" << QStringList() << "flagged"
                                      << "true";
        // The object is a paragraph node and not a doc, so details is dropped while the task
        // itself is kept.
        QTest::newRow("details not a document")
            << R"({"details":{"type":"paragraph"}})" << QStringList() << "details"
            << "";
        QTest::newRow("details a string") << R"({"details":"text"})" << QStringList() << "details"
                                          << "";
        // The date is readable, but an unknown zone discards the whole due value.
        QTest::newRow("due with unknown zone")
            << R"({"due":{"date":"2024-01-01","zone":"Mars/Base"}})" << QStringList() << "due"
            << "";
        // With a date present the unreadable "at" does no harm, and it is left out of the written
        // value.
        QTest::newRow("due date-only")
            << R"({"due":{"date":"2024-01-01","zone":"UTC","at":"x"}})" << QStringList() << "due"
            << R"({"date":"2024-01-01","zone":"UTC"})";
        QTest::newRow("nextCheck unreadable")
            << R"({"nextCheck":{"at":"never","zone":"UTC"}})" << QStringList() << "nextCheck"
            << "";
        // Unlike createdAt, an unreadable completedAt costs just this member and not the task.
        QTest::newRow("completedAt unreadable")
            << R"({"completedAt":"done"})" << QStringList() << "completedAt"
            << "";
        // 02:00 at offset +02:00 is midnight UTC. The written text is in UTC with milliseconds
        // although the input had neither.
        QTest::newRow("completedAt other form")
            << R"({"completedAt":"2024-01-01T02:00:00+02:00"})" << QStringList() << "completedAt"
            << R"("2024-01-01T00:00:00.000Z")";
        QTest::newRow("deletedAt number") << R"({"deletedAt":5})" << QStringList() << "deletedAt"
                                          << "";
        // Reading keeps the outer spaces and the line feed; normalizeTask is the step that trims
        // them.
        QTest::newRow("waitingOn as given") << R"({"waitingOn":"  Bob\n"})" << QStringList() << "waitingOn"
                                            << R"("  Bob\n")";
        QTest::newRow("seriesId not a string") << R"({"seriesId":4})" << QStringList() << "seriesId"
                                               << "";
        // The title is cleaned already on reading: the outer tab and line break go, and the
        // control character U+0007 vanishes without leaving a space.
        QTest::newRow("title cleaned") << R"({"title":"\tPay\u0007 rent\r\n"})" << QStringList() << "title"
                                       << R"("Pay rent")";
        // The expected text is a pair of quotes and not an empty string, so title must be present
        // and empty.
        QTest::newRow("title not a string") << R"({"title":5})" << QStringList() << "title"
                                            << R"("")";
    }
    void optionalMembers()
    {
        QFETCH(QString, patch);
        QFETCH(QStringList, removed);
        QFETCH(QString, member);
        QFETCH(QString, expected);
        const auto task = payload::readTask(patched(patch, removed));
        // An unusable optional member must not cost the whole task, so reading has to succeed for
        // every row.
        QVERIFY(task);
        QCOMPARE(task->revision, 1);
        const QJsonObject written = payload::writeTask(*task);
        if (expected.isEmpty())
            QVERIFY2(!written.contains(member), json::compact(written).constData());
        else
            QCOMPARE(QString::fromUtf8(json::compact(written.value(member))), expected);
    }

    void validDetailsAreKept()
    {
        QJsonObject input = baseTask();
        input.insert(QStringLiteral("details"), validDocument());
        const auto task = payload::readTask(input);
        QVERIFY(task && task->details);
        QCOMPARE(task->details->value(QStringLiteral("type")).toString(), QStringLiteral("doc"));
    }

    void roundTripThroughCanonicalText()
    {
        const payload::Task task = fullTask();
        // Without details the round trip could still pass and say nothing about them, so their
        // presence is checked first.
        QVERIFY(task.details);
        const QByteArray text = json::compact(payload::writeTask(task));
        const auto value = json::parse(text, 192);
        QVERIFY(value);
        const auto read = payload::readTask(*value);
        QVERIFY(read);
        // This comparison finds members lost or changed on the way through text. The next one
        // shows that writing the task just read gives the same bytes again.
        QCOMPARE(*read, task);
        QCOMPARE(json::compact(payload::writeTask(*read)), text);
    }

    void revisionIsNotCarried()
    {
        payload::Task task = fullTask();
        // 17 differs from the 1 that readTask assigns, so a revision that slipped through would be
        // noticed.
        task.revision = 17;
        QVERIFY(!payload::writeTask(task).contains(QStringLiteral("revision")));
        QCOMPARE(payload::readTask(payload::writeTask(task))->revision, 1);
    }

    void entry_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QString>("deletedWith"); // empty: none passed
        QTest::addColumn<QString>("expected");    // empty: no member
        QTest::newRow("deleted with value") << true << "block"
                                            << "block";
        QTest::newRow("deleted without value") << true << ""
                                               << "";
        // The value passed is ignored when deletedAt is not set.
        QTest::newRow("not deleted, value passed") << false << "user"
                                                   << "";
        // deletedWith is not matched against a list of words, unlike status or priority.
        QTest::newRow("text passed through") << true << "anything"
                                             << "anything";
    }
    void entry()
    {
        QFETCH(bool, deleted);
        QFETCH(QString, deletedWith);
        QFETCH(QString, expected);
        payload::Task task = fullTask();
        if (!deleted)
            task.deletedAt.reset();
        // An empty table value becomes nullopt, so an empty string is never itself passed as
        // deletedWith.
        const QJsonObject item = payload::writeTaskEntry(
            task, deletedWith.isEmpty() ? std::nullopt : std::optional<QString>(deletedWith));
        QVERIFY(!item.contains(QStringLiteral("position")));
        QCOMPARE(item.value(QStringLiteral("deletedWith")).toString(), expected);
        // toString() gives an empty string for a missing member too, so absence needs this check
        // of its own.
        QCOMPARE(item.contains(QStringLiteral("deletedWith")), !expected.isEmpty());
        // Apart from those two members the item is the task's own object.
        QJsonObject withoutExtras = item;
        withoutExtras.remove(QStringLiteral("deletedWith"));
        QJsonObject plain = payload::writeTask(task);
        // writeTask includes position and writeTaskEntry does not, so it is removed from this side
        // only.
        plain.remove(QStringLiteral("position"));
        QCOMPARE(json::compact(withoutExtras), json::compact(plain));
    }

    void normalize_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("sound task") << "none" << true;
        QTest::newRow("blank title") << "blankTitle" << false;
        // fullTask() has a date-only due, so this shows that the zone is checked for that kind as
        // well.
        QTest::newRow("unknown due zone") << "unknownDueZone" << false;
        QTest::newRow("unknown next-check zone") << "unknownNextCheckZone" << false;
        // 253402300799001 is 9999-12-31T23:59:59.001Z, one millisecond past the last whole second
        // of that year, and it is refused.
        QTest::newRow("due instant beyond year 9999") << "dueTooLate" << false;
        // 30 February does not exist, but normalizeTask accepts the date text of a date-only due
        // as it stands.
        QTest::newRow("date-only due not looked at again") << "oddDueDate" << true;
        // Here content is a string where an array belongs. readTask drops unusable details,
        // whereas normalizeTask refuses the task.
        QTest::newRow("details that do not parse") << "badDetails" << false;
    }
    void normalize()
    {
        QFETCH(QString, change);
        QFETCH(bool, accepted);
        payload::Task task = fullTask();
        // The names must match those in normalize_data(). An unknown name leaves the task
        // unchanged, which is how "none" works.
        if (change == u"blankTitle")
            task.title = QStringLiteral(" \t\r\n\u2028 ");
        else if (change == u"unknownDueZone")
            task.due->zone = QStringLiteral("Nowhere/Place");
        else if (change == u"unknownNextCheckZone")
            task.nextCheck->zone = QString();
        else if (change == u"dueTooLate")
            task.due = tasks::TaskDate{false, QString(), 253402300799001, QStringLiteral("UTC")};
        else if (change == u"oddDueDate")
            task.due->date = QStringLiteral("2023-02-30");
        else if (change == u"badDetails")
            task.details = QJsonObject{{"type", "doc"}, {"content", "oops"}};
        QCOMPARE(payload::normalizeTask(task).has_value(), accepted);
    }

    void normalizeCleansOptionalTexts()
    {
        payload::Task task = fullTask();
        // The inner tab becomes a space, U+0001 is dropped and the outer blanks are trimmed, which
        // leaves "Plan trip".
        task.title = QStringLiteral("\u00A0Plan\ttrip\u0001 ");
        // The capital makes the assignee unusable; it is cleared, and the task is still accepted.
        task.assignee = QStringLiteral("Me");
        // Nothing is left after trimming, and the member then becomes absent instead of an empty
        // string.
        task.waitingOn = QStringLiteral(" \n ");
        auto normalized = payload::normalizeTask(task);
        QVERIFY(normalized);
        QCOMPARE(normalized->title, QStringLiteral("Plan trip"));
        QVERIFY(!normalized->assignee);
        QVERIFY(!normalized->waitingOn);

        // A line feed between words becomes a space, just as the tab in the title does.
        task.waitingOn = QStringLiteral("\tthe\nlandlord ");
        normalized = payload::normalizeTask(task);
        QCOMPARE(normalized->waitingOn, std::optional<QString>(QStringLiteral("the landlord")));
        QCOMPARE(normalized->details, task.details);
    }
};

VELM_TEST_GUILESS_MAIN(PayloadTaskTest)

#include "tst_payload_task.moc"

} // namespace tst_payload_task
