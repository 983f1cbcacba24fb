#pragma once

#include <QString>

// Helpers of the library archive that the readers of other programs' exports share.
namespace velm::archive {

// True when the text is not empty and names a time zone this system knows.
bool isTimeZoneId(const QString &text);

} // namespace velm::archive
