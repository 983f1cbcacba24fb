#pragma once

#include "highrisk/environment.h"

#include <QString>

// What turning the mode off puts back once the library is plain again.
namespace velm::app::highrisk {

// Starts with "storage" and names no other folder.
bool isRestorableName(const QString &name);
// Writes the stashed storage configuration files ("hrsm.storage") back into the data folder.
void restoreStorageFiles(const QString &stash, const QString &dataFolder);
// Reads the stash from <data>'s plain library, puts the files and calendar sign-ins back, then
// removes the stash; false when something could not be put back (the stash then stays).
bool restoreFromPlainLibrary(const QString &dataFolder, const Environment &environment);

// Removes what an unfinished set-up stashed in <data>'s plain library (a calendar sign-in must not
// stay readable there); nothing when there is no plain library or no stash.
void dropStash(const QString &dataFolder);

} // namespace velm::app::highrisk
