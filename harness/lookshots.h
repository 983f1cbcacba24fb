#pragma once

#include "harness/screenshots.h"

#include <QString>

class QDialog;

namespace velm::app {

// The picture-name part of a Settings tab's text: lower case, letters and digits kept, every other
// character a hyphen except at the start and after a hyphen, no hyphen at the end. "Storage &&
// Sync" gives "storage-sync"; a text without letters or digits gives nothing.
QString settingsTabPart(const QString &tabText);

// The first timer of the About pictures, run inside the About window's modal loop: saves the
// active modal window as "look-about" + suffix, then opens its notices from a second timer. No
// modal window counts one failure; an About window without the notices button is closed with no
// notices picture and no failure.
void aboutShots(int &failures, const QString &folder, const QString &suffix);
// The second timer: saves the notices window as "look-notices" + suffix and closes it (none, or
// only the About window, counts one failure), then closes the About window.
void noticesShot(QDialog *about, int &failures, const QString &folder, const QString &suffix);

// The main window, its find bar, a bulk selection, a Paper Note, every Settings tab, About and the
// notices, each in the light, dark and green-screen look. Returns how many pictures failed. Leaves
// "look-account.ini" in the data folder and the Paper Note "Sketch" in the library; the palette is
// Qt's default and the colour scheme light afterwards.
int lookScreenshots(store::Library &library, const QString &databasePath, const QString &sampleNoteId,
                    storage::SyncService &sync, const QString &folder, const LookHooks &hooks);

} // namespace velm::app
