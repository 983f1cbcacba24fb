#include "apps/windows/mainwindow.h"

#include "platform/urlscheme.h"
#include "sync/service/icloudcallback.h"
#include "sync/service/syncservice.h"

#include <QCoreApplication>
#include <QDesktopServices>

namespace velm::app {

bool MainWindow::openSignInPage(const QUrl &url)
{
    // Only web pages go to the browser: a provider's answer can't start another program.
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return false;
    // Apple's sign-in returns through the program's own scheme, which must reach this program.
    if (syncService && syncService->signInState && syncService->signInState->first == sync::ProviderKind::iCloud)
        registerUrlScheme(storage::icloud::callbackScheme().toString(), tr("Velmora iCloud sign-in"),
                          QCoreApplication::applicationFilePath());
    return QDesktopServices::openUrl(url);
}

} // namespace velm::app
