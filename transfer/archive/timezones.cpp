/*
 * Checks a time zone name by constructing a QTimeZone from its UTF-8 bytes.
 */
#include "transfer/archive/timezones.h"

#include <QTimeZone>

namespace velm::archive {

bool isTimeZoneId(const QString &text)
{
    return !text.isEmpty() && QTimeZone(text.toUtf8()).isValid();
}

} // namespace velm::archive
