#pragma once

class QString;

namespace velm::platform {

// Makes everything already written to the file system that holds the path reach the disk, in one
// call rather than one flush per file. False when the system can't say it did.
bool flushFileSystemOf(const QString &path);

} // namespace velm::platform
