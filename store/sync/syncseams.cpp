// What the note changes ask of the task and file-text tables: the rows that the note changes
// themselves are responsible for. The calendar blocks are kept in store/calendar.

#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/content/filetexts.h"
#include "store/core/values.h"

#include "document/json.h"
#include "document/text.h"

#include <QJsonArray>

#include <QSet>

namespace velm::store {

// Removes for good the tasks already marked deleted in the selected notes; live tasks stay. The
// ids are collected first, so all the deletes work from one fixed list and the caller's selection
// runs only once.
void Library::purgeNoteTasks(const QString &selection, const QList<QVariant> &values)
{
    QStringList taskIds;
    for (const auto &row :
         queryRows(m_connection,
                   withSelection("SELECT id FROM tasks WHERE note_id IN (%1) AND deleted_at IS NOT NULL",
                                 selection),
                   values))
        taskIds.append(row.at(0).toString());
    if (taskIds.isEmpty())
        return;
    // The ids travel as one JSON text in one bound value, and json_each turns it back into rows:
    // ["t1","t2"] gives two. The number of placeholders thus doesn't grow with the number of
    // tasks.
    const QString tasks = QStringLiteral("SELECT value FROM json_each(?)");
    const QString list = QString::fromUtf8(json::compact(QJsonArray::fromStringList(taskIds)));
    // Deliveries are found through their reminders, so they must go before the reminders do.
    execute(
        m_connection,
        withSelection("DELETE FROM reminder_deliveries WHERE reminder_id IN (SELECT id FROM reminders WHERE "
                      "task_id IN (%1))",
                      tasks),
        {list});
    execute(m_connection, withSelection("DELETE FROM reminders WHERE task_id IN (%1)", tasks), {list});
    execute(m_connection, withSelection("DELETE FROM task_activity WHERE task_id IN (%1)", tasks), {list});
    execute(m_connection, withSelection("DELETE FROM tasks WHERE id IN (%1)", tasks), {list});
}

// Reads each hash from the resources row, so it has to run before those rows are deleted.
void Library::forgetFileTexts(const QStringList &resourceIds)
{
    for (const QString &resourceId : resourceIds) {
        const QVariant hash = queryValue(
            m_connection, QStringLiteral("SELECT sha256 FROM resources WHERE id = ?"), {resourceId});
        // An unknown id and a row without a hash are both passed over.
        if (hash.isValid() && !hash.isNull())
            forgetFileText(hash.toString());
    }
}

// Text is kept by content, so resources with the same hash share it and lose it together.
void Library::forgetFileText(const QString &sha256)
{
    execute(m_connection, QStringLiteral("DELETE FROM jobs WHERE kind = 'extract_text' AND subject = ?"),
            {sha256});
    execute(m_connection, QStringLiteral("DELETE FROM resource_text WHERE sha256 = ?"), {sha256});
}

} // namespace velm::store
