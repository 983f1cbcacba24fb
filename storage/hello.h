#pragma once

#include <QString>
#include <qwindowdefs.h>

// The system's check that the person at the machine is the signed-in user (a face, a fingerprint
// or a PIN), asked before a device-held key is handed out. This desktop offers none: nothing is
// ever confirmed.
namespace velm::storage::hello {

// Whether a check can be asked at all.
bool available();
// True only when the user was confirmed; blocks while the check is shown. Never throws.
bool verify(WId window, const QString &prompt);

} // namespace velm::storage::hello
