/*
 * Throws for every package before touching the library, so a refusal leaves nothing stored.
 */
#include "transfer/import/notabilityseam.h"

namespace velm::paperui {

NotabilityImport importNotability(store::Library &, const QString &, const QString &, const QString &)
{
    throw std::runtime_error("Notability notes can't be opened as Paper Notes yet.");
}

} // namespace velm::paperui
