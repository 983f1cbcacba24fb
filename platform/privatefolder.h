#pragma once

#include <QString>

namespace velm::platform {

// A real folder of this user (not a link to one), closed to others: made 0700 with its parents when
// missing, its mode narrowed to 0700 when it is ours and wider. False when it can't be made, is a
// link or another kind of file, or belongs to someone else; such a folder must not be used.
bool preparePrivateFolder(const QString &folder);
// The same test without making or changing anything.
bool isPrivateFolder(const QString &folder);

} // namespace velm::platform
