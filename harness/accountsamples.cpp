/*
 * Fills one fixed set of made-up credentials, the same on each call, for code that needs a
 * signed-in account.
 */
#include "harness/accountsamples.h"

#include "harness/screenshots.h"

namespace velm::app {

storage::AccountCredentials sampleAccountTokens()
{
    storage::AccountCredentials credentials;
    const QString placeholder = QStringLiteral("self-test-placeholder-token");
    credentials.accessToken = placeholder;
    credentials.refreshToken = placeholder;
    // In milliseconds since 1970, far enough ahead that the tokens don't expire during a run.
    credentials.expiresAt = 4000000000000;
    credentials.account = storage::AccountIdentity(QStringLiteral("self-test"), QStringLiteral("Maren Holt"),
                                                   QString::fromUtf8(sampleStorageAccount));
    return credentials;
}

} // namespace velm::app
