/*
 * Builds a stamp from SQLite's two change counters and the connection's name, because the counters
 * are only comparable between readings taken on the same connection.
 */
#include "tasks/center/librarystamp.h"

#include "store/core/library.h"
#include "store/core/statements.h"

namespace velm::app {

LibraryStamp LibraryStamp::of(const store::Library &library)
{
    const QSqlDatabase &db = library.database();
    LibraryStamp stamp;
    stamp.connection = db.connectionName();
    stamp.dataVersion = store::queryValue(db, QStringLiteral("PRAGMA data_version")).toLongLong();
    stamp.totalChanges = store::queryValue(db, QStringLiteral("SELECT total_changes()")).toLongLong();
    return stamp;
}

} // namespace velm::app
