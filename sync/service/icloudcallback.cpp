#include "sync/service/icloudcallback.h"

#include <QString>

namespace velm::storage::icloud {

QStringView callbackScheme()
{
    return u"cloudkit-icloud.com.velmora";
}

bool isWebAuthCallback(QStringView text)
{
    if (text.size() > 16384)
        return false;
    const QString prefix = callbackScheme().toString() + QStringLiteral("://windows");
    if (!text.startsWith(prefix, Qt::CaseInsensitive))
        return false;
    QStringView rest = text.mid(prefix.size());
    if (rest.startsWith(u'/'))
        rest = rest.mid(1);
    return rest.isEmpty() || rest.startsWith(u'?') || rest.startsWith(u'#');
}

} // namespace velm::storage::icloud
