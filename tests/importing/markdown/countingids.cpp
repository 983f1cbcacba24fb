/*
 * Hands out numbered ids from one counter that copies of the callback share.
 */
#include "countingids.h"

#include <memory>

velm::blocks::ToDocumentOptions countingIds()
{
    auto next = std::make_shared<int>(0);
    return {[next] { return QStringLiteral("L%1").arg(++*next); }};
}
