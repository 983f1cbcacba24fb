/*
 * Reports no check as available and confirms nobody, without showing a prompt.
 */
#include "storage/hello.h"

namespace velm::storage::hello {

bool available()
{
    return false;
}

bool verify(WId, const QString &)
{
    return false;
}

} // namespace velm::storage::hello
