/*
 * Recognises the browser's return link after trimming surrounding whitespace; scheme and host
 * ignore case, and path and query aren't examined.
 */
#include "account/accountcallback.h"

#include <QUrl>

namespace velm::storage {

bool isAccountCallback(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    return url.isValid() && url.scheme().compare(QLatin1String("velmora"), Qt::CaseInsensitive) == 0 &&
           url.host().compare(QLatin1String("account"), Qt::CaseInsensitive) == 0;
}

} // namespace velm::storage
