/*
 * Gives out the accepted extension identifiers as sets, each built once on first use from a
 * build-time macro.
 */
#include "webclip/core/clipperids.h"

namespace velm::app {

const QSet<QString> &clipperChromiumExtensionId()
{
    static const QSet<QString> ids = {QStringLiteral(VELMORA_CLIPPER_CHROMIUM_ID)};
    return ids;
}

const QSet<QString> &clipperFirefoxExtensionId()
{
    static const QSet<QString> ids = {QStringLiteral(VELMORA_CLIPPER_FIREFOX_ID)};
    return ids;
}

} // namespace velm::app
