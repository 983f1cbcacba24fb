/*
 * Builds the tasks in memory and sends them to the library as task commands. Five tasks of the
 * sample note go in as one batch, and later commands add the repeat, the reminder and the waiting
 * state by task id, so the batch has to run first. Dates all derive from one instant and one time
 * zone, which keeps them consistent with each other.
 */
#include "harness/sampletasks.h"

#include "document/ids.h"
#include "document/localdate.h"
#include "document/payload.h"
#include "document/taskdate.h"
#include "document/zones.h"
#include "harness/samplebuilders.h"
#include "store/core/library.h"
#include "tasks/recurrence.h"
#include "tasks/reminderdelivery.h"
#include "tasks/taskcommand.h"

#include <QTimeZone>

namespace velm::app {

namespace {

void runCommand(store::Library &library, const tasks::TaskCommand &command)
{
    library.runTaskCommand(command, QString());
}

} // namespace

void addSampleTasks(store::Library &library, const QString &sampleNoteId, qint64 nowMs)
{
    QString weeklyPlanId;
    const QList<store::NoteSummary> notes = library.scopeNotes(store::Scope{store::Scope::Kind::all, QString()});
    // The last note with this title wins. Without a match the id stays empty, and the budget task
    // below is skipped.
    for (const store::NoteSummary &note : notes) {
        if (note.title == QLatin1String("Weekly plan"))
            weeklyPlanId = note.id;
    }

    // Read once, so that a run just before midnight counts every date from the same day.
    const QString zoneId = tasks::systemZoneId();
    const QTimeZone zone = tasks::timeZone(zoneId);
    const tasks::LocalDate today = tasks::localDayAt(nowMs, zone);
    // Offsets count calendar days from today: on the 10th, day(0) is the 10th, day(-1) the 9th and
    // so overdue, day(6) the 16th.
    const auto day = [&](qint64 offset) { return tasks::TaskDate::forDay(tasks::addDays(today, offset), zoneId); };

    payload::Task seals(sampleNoteId, ids::newId(), QStringLiteral("Order hydraulic seals for cylinder 2"), nowMs);
    seals.due = day(0);
    seals.flagged = true;
    seals.priority = QStringLiteral("high");
    seals.assignee = QStringLiteral("me");
    seals.position = 3;

    payload::Task crane(sampleNoteId, ids::newId(), QStringLiteral("Book the mobile crane"), nowMs);
    // Built from tomorrow's calendar day and a wall-clock time, so it stays 10:00 even when the
    // clocks change overnight; adding 24 hours to nowMs would not.
    crane.due = tasks::TaskDate::timed(tasks::localTimeToMs(tasks::addDays(today, 1), 10, 0, zone), zoneId);
    crane.assignee = QStringLiteral("me");
    crane.position = 4;

    payload::Task pressure(sampleNoteId, ids::newId(), QStringLiteral("Pressure test the circuit"), nowMs);
    pressure.due = day(6);
    pressure.priority = QStringLiteral("medium");
    pressure.position = 5;

    payload::Task report(sampleNoteId, ids::newId(), QStringLiteral("Send the inspection report"), nowMs);
    report.status = QStringLiteral("completed");
    report.position = 6;

    payload::Task quote(sampleNoteId, ids::newId(), QStringLiteral("Supplier's quote for the seal kit"), nowMs);
    quote.position = 7;

    runCommand(library, tasks::TaskCommand::createMany({seals, crane, pressure, report, quote}));
    // The rule's weekday comes from the same day as the due date, today plus 6. On a Monday both
    // fall on Sunday; an offset changed in one place only would set them apart.
    runCommand(library, tasks::TaskCommand::setRepeat(
                     pressure.id, tasks::RecurrenceRule::weekly({tasks::weekday(tasks::addDays(today, 6))}, 1)));
    runCommand(library, tasks::TaskCommand::setReminders(crane.id, {tasks::dueOffsetReminder(crane.id, -60)}));
    tasks::TaskPatch waiting;
    waiting.status = QStringLiteral("waiting");
    waiting.waitingOn = std::optional<QString>(QStringLiteral("Nordic Seals"));
    waiting.nextCheck = std::optional<tasks::TaskDate>(day(3));
    runCommand(library, tasks::TaskCommand::update(quote.id, waiting));

    if (!weeklyPlanId.isEmpty()) {
        payload::Task budget(weeklyPlanId, ids::newId(), QStringLiteral("Budget review with finance"), nowMs);
        budget.due = day(-1);
        runCommand(library, tasks::TaskCommand::create(budget));
    }

    runCommand(library, tasks::TaskCommand::create(
                     sampleTask(library.tasksInboxNote(), QStringLiteral("Renew the boat licence"), nowMs)));
    library.resumePendingOperations();
}

} // namespace velm::app
