#pragma once

#include <QString>

namespace velm::platform {

// Shows the file in the desktop's file manager, selected, so the user can drag it on: through
// org.freedesktop.FileManager1 when a file manager owns that name on the session bus, else by
// opening the folder that holds it.
void showFileInFolder(const QString &path);

} // namespace velm::platform
