/*
 * Builds the store's exception and tells trouble in the database's surroundings, such as a lock or
 * a full disk, from other failures by searching the message text.
 */
#include "store/core/environmentfailure.h"
#include "store/core/storeerror.h"

namespace velm::store {

// The base class is initialised first, so message is read before it is moved from.
StoreError::StoreError(int code, QString message)
    : std::runtime_error(message.toStdString()), m_message(std::move(message)), m_code(code)
{}

bool isEnvironmentFailure(const std::exception &error)
{
    const auto *store = dynamic_cast<const StoreError *>(&error);
    if (!store || store->code() != StoreError::databaseFailure)
        return false;
    static const char *const texts[] = {"database is locked", "database table is locked", "disk I/O error",
                                        "database or disk is full"};
    // Matching a part is enough, so wording around SQLite's text does no harm.
    for (const char *text : texts) {
        if (store->message().contains(QLatin1String(text), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace velm::store
