/*
 * Recognizes a task link by its exact prefix and hands back the id that follows it.
 */
#include "tasks/tasklink.h"

#include "document/ids.h"

namespace velm::app {

std::optional<QString> parseTaskLink(const QString &text)
{
    static const QString prefix = QStringLiteral("velmora://task/");
    if (!text.startsWith(prefix))
        return std::nullopt;
    // Takes the whole rest, so trailing text is checked as part of the id.
    const QString id = text.mid(prefix.size());
    if (!ids::isLowercaseUuid(id))
        return std::nullopt;
    return id;
}

} // namespace velm::app
