/*
 * Checks how reminders are read from JSON and written back. Each reading test builds a small
 * object, passes it to readReminder and looks at either the rewritten JSON or single fields. Some
 * faults refuse the whole reminder, while others, such as an odd hour or enabled value, fall back
 * to a default or a limit. A last round trip through text shows which fields are left out when a
 * reminder is written.
 */
#include "document/json.h"
#include "document/payload.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QTest>

namespace tst_payload_reminder {

using namespace velm;

namespace {

QJsonObject object(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

// The members follow a comma, so they must not be empty or start with one. Either slip breaks the
// JSON, and object() would then return an empty object that is refused for the wrong reason.
QJsonObject reminderJson(const QString &members)
{
    return object(
        QStringLiteral(R"({"id":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b","taskId":"t",%1})").arg(members));
}

} // namespace

class PayloadReminderTest : public QObject {
    Q_OBJECT

private slots:
    void read_data()
    {
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QString>("expected"); // the written reminder; empty: refused
        const QString head =
            R"({"dateOnlyHour":9,"dateOnlyMinute":0,"enabled":true,"id":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b",)";

        // Only the member that belongs to the kind survives: at is kept and rewritten with
        // milliseconds, minutes is dropped. The hour, minute and enabled values in head are
        // defaults, written although the input lacks them.
        QTest::newRow("absolute") << reminderJson(
                                         R"("kind":"absolute","at":"2024-01-01T08:00:00Z","minutes":5)")
                                  << head +
                                         R"("kind":"absolute","at":"2024-01-01T08:00:00.000Z","taskId":"t"})";
        QTest::newRow("absolute without at") << reminderJson(R"("kind":"absolute")") << "";
        QTest::newRow("absolute with unreadable at") << reminderJson(R"("kind":"absolute","at":"8am")") << "";
        // The smallest 32-bit value is accepted and one less is refused, not wrapped or clamped.
        // Fractions are refused as well.
        QTest::newRow("due offset lowest")
            << reminderJson(R"("kind":"dueOffset","minutes":-2147483648)")
            << head + R"("kind":"dueOffset","minutes":-2147483648,"taskId":"t"})";
        QTest::newRow("due offset beyond 32 bits")
            << reminderJson(R"("kind":"dueOffset","minutes":-2147483649)") << "";
        QTest::newRow("due offset not whole") << reminderJson(R"("kind":"dueOffset","minutes":1.5)") << "";
        QTest::newRow("due offset missing")
            << reminderJson(R"("kind":"dueOffset","at":"2024-01-01T08:00:00Z")") << "";
        QTest::newRow("next check ignores at and minutes")
            << reminderJson(R"("kind":"nextCheck","at":"2024-01-01T08:00:00Z","minutes":3)")
            << head + R"("kind":"nextCheck","taskId":"t"})";
        QTest::newRow("kind with capital")
            << reminderJson(R"("kind":"Absolute","at":"2024-01-01T08:00:00Z")") << "";
        QTest::newRow("kind missing") << reminderJson(R"("minutes":3)") << "";
        // Hex digits of either case are accepted and the id is kept as typed, not lowered. An
        // empty task id passes too; it only has to be a string.
        QTest::newRow("upper-case id")
            << object(R"({"id":"0190A1B2-C3D4-7E5F-8A6B-7C8D9E0F1A2B","taskId":"","kind":"nextCheck"})")
            << R"({"dateOnlyHour":9,"dateOnlyMinute":0,"enabled":true,"id":"0190A1B2-C3D4-7E5F-8A6B-7C8D9E0F1A2B","kind":"nextCheck","taskId":""})";
        QTest::newRow("id not a uuid") << object(R"({"id":"r1","taskId":"t","kind":"nextCheck"})") << "";
        QTest::newRow("task id not a string")
            << object(R"({"id":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b","taskId":1,"kind":"nextCheck"})") << "";
    }
    void read()
    {
        QFETCH(QJsonObject, input);
        QFETCH(QString, expected);
        const auto reminder = payload::readReminder(input);
        QCOMPARE(reminder.has_value(), !expected.isEmpty());
        if (reminder)
            QCOMPARE(payload::writeReminder(*reminder), object(expected));
    }

    void clampedTimeOfDay_data()
    {
        QTest::addColumn<QString>("members");
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::newRow("defaults") << "" << 9 << 0;
        // Whole numbers are clamped to -1..1000 and are not held to clock limits, so 30 and 75
        // pass unchanged. Fractions and text give the default instead, 9 for the hour.
        QTest::newRow("hour above range") << R"(,"dateOnlyHour":5000)" << 1000 << 0;
        QTest::newRow("hour below range") << R"(,"dateOnlyHour":-7)" << -1 << 0;
        QTest::newRow("hour not whole") << R"(,"dateOnlyHour":9.5)" << 9 << 0;
        QTest::newRow("hour as text") << R"(,"dateOnlyHour":"7")" << 9 << 0;
        QTest::newRow("not held to a clock") << R"(,"dateOnlyHour":30,"dateOnlyMinute":75)" << 30 << 75;
        QTest::newRow("minute below range") << R"(,"dateOnlyMinute":-100)" << 9 << -1;
        // The clamp must come before narrowing to int. Cut to 32 bits first, 1e15 would turn into
        // -1530494976 and end up as -1 instead of 1000.
        QTest::newRow("minute huge") << R"(,"dateOnlyMinute":1e15)" << 9 << 1000;
    }
    void clampedTimeOfDay()
    {
        QFETCH(QString, members);
        QFETCH(int, hour);
        QFETCH(int, minute);
        const auto reminder = payload::readReminder(reminderJson(R"("kind":"nextCheck")" + members));
        QVERIFY(reminder);
        QCOMPARE(reminder->dateOnlyHour, hour);
        QCOMPARE(reminder->dateOnlyMinute, minute);
    }

    void enabled_data()
    {
        QTest::addColumn<QString>("members");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("missing") << "" << true;
        // Only a JSON false switches a reminder off; values that merely look false leave it on.
        QTest::newRow("zero") << R"(,"enabled":0)" << true;
        QTest::newRow("null") << R"(,"enabled":null)" << true;
        QTest::newRow("text false") << R"(,"enabled":"false")" << true;
        QTest::newRow("false") << R"(,"enabled":false)" << false;
    }
    void enabled()
    {
        QFETCH(QString, members);
        QFETCH(bool, enabled);
        const auto reminder = payload::readReminder(reminderJson(R"("kind":"nextCheck")" + members));
        QVERIFY(reminder);
        QCOMPARE(reminder->enabled, enabled);
    }

    void roundTripDropsLocalState()
    {
        payload::Reminder reminder;
        reminder.id = QStringLiteral("0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b");
        reminder.taskId = QStringLiteral("task");
        reminder.kind = tasks::ReminderKind::dueOffset;
        // This and the next three values differ from what the reader falls back to, so a member
        // lost on the way would show.
        reminder.minutes = -90;
        reminder.dateOnlyHour = 7;
        reminder.dateOnlyMinute = 30;
        reminder.enabled = false;
        reminder.snoozedUntil = 1714557600000;
        reminder.generation = 4;

        const auto value = json::parse(json::compact(payload::writeReminder(reminder)), 192);
        QVERIFY(value);
        const auto read = payload::readReminder(*value);
        QVERIFY(read);
        QVERIFY(!read->snoozedUntil);
        QCOMPARE(read->generation, 1);
        // The copy resets only the snooze time and the generation, the two fields that are not
        // written. Comparing the whole struct means a loss in another compared field fails too.
        payload::Reminder expected = reminder;
        expected.snoozedUntil.reset();
        expected.generation = 1;
        QCOMPARE(*read, expected);
    }

    void notAnObject() { QVERIFY(!payload::readReminder(QJsonValue(42))); }
};

VELM_TEST_GUILESS_MAIN(PayloadReminderTest)

#include "tst_payload_reminder.moc"

} // namespace tst_payload_reminder
