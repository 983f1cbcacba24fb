#pragma once

#include "harness/screenshots.h"
#include "harness/shotwatch.h"

#include <QString>

namespace velm::app {

// The pictures of High-Risk Security Mode, in the light and the dark scheme: the set-up dialog in
// three states, the device check (light only), the credential screen before and after a wrong PIN,
// Privacy & Security as the private and as the other notes show it, and the Labs switch. The mode
// is set up and opened for a throwaway library in a temporary folder, over secrets, sign-ins and
// keys held in memory; the folder is gone on return. Only the Labs page sees the runner's library,
// and its switch is set without its handlers. Files are kind + name (+ "-dark") + ".png". Returns
// how many steps failed; afterwards the colour scheme follows the desktop.
int highRiskScreenshots(store::Library &library, const QString &kind, const QString &folder, const LookFunction &look,
                        const ShotWatch &watch = {});

} // namespace velm::app
