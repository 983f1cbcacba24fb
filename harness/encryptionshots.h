#pragma once

#include "harness/shotwatch.h"

#include <QString>

namespace velm::app {

// The pictures of library encryption, each window on its own: the wizard's five steps, the lock
// screen (with a wrong passphrase and with a recovery key), the Privacy & Security page off and on,
// and a new recovery key; in the light and the dark scheme, some in the light one only. No vault
// is made on disk: the wizard's keys are dropped, the lock screen refuses every attempt and the
// page's keys live in memory. Files are prefix + name (+ "-dark") + ".png" in the folder. Returns
// how many pictures failed; afterwards the colour scheme follows the desktop.
int encryptionScreenshots(const QString &prefix, const QString &folder, const ShotWatch &watch = {});

} // namespace velm::app
