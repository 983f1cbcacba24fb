#pragma once

#include <QtGlobal>

class QByteArray;
class QFile;

namespace velm::platform {

// Asks the system to back a large buffer with large pages where it can. A buffer of hundreds of
// megabytes filled by several threads at once otherwise costs a page fault every 4 KiB, and those
// faults, not the work, set the pace. A hint only: where the system declines, nothing changes.
void preferLargePages(char *data, qsizetype size) noexcept;

// The rest of an open file, as QIODevice::readAll gives it, read into one buffer that asks for
// large pages: reading a file of hundreds of megabytes into fresh small pages costs more in page
// faults than the read itself.
QByteArray readAllInLargePages(QFile &file);

} // namespace velm::platform
