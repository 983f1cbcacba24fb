/*
 * Sends an OAuth token form to the account service through the AccountClient set at the moment,
 * and returns what oauth::checkTokenResponse makes of the answer. The client can be replaced from
 * another thread, so each operation takes its own shared copy under m_mutex and works on that.
 * Failures the client throws as AccountError or TransportError leave here as StorageError.
 */
#include "storage/accountclient.h"
#include "storage/oauth.h"
#include "sync/transport/httptransport.h"
#include "sync/transport/storageerror.h"

namespace velm::storage {

AccountTokenRelay::AccountTokenRelay(const QString &path, std::shared_ptr<AccountClient> client)
    : m_path(path), m_client(std::move(client))
{
}

AccountTokenRelay::~AccountTokenRelay() = default;

void AccountTokenRelay::setClient(std::shared_ptr<AccountClient> client)
{
    std::lock_guard lock(m_mutex);
    m_client = std::move(client);
}

std::shared_ptr<AccountClient> AccountTokenRelay::client() const
{
    std::lock_guard lock(m_mutex);
    return m_client;
}

bool AccountTokenRelay::signedIn() const
{
    // One copy serves both tests, so a setClient in between can't turn the pointer null. The lock
    // is already released when isSignedIn runs.
    const std::shared_ptr<AccountClient> current = client();
    return current && current->isSignedIn();
}

QByteArray AccountTokenRelay::exchange(const std::map<QString, QString> &form)
{
    // Holding this copy keeps the client alive through the blocking send, even if setClient
    // replaces it meanwhile.
    const std::shared_ptr<AccountClient> current = client();
    if (!current || !current->isSignedIn())
        throw sync::StorageError(sync::StorageError::accountSignInRequired, QString());
    // The account service completes the request with the provider's secret; this PC's copy of
    // one, if a caller put it in, stays here.
    std::map<QString, QString> sent = form;
    sent.erase(QStringLiteral("client_secret"));
    sync::HttpRequest request(QByteArrayLiteral("POST"), sync::resolveUrl(current->baseUrl(), m_path), 30000);
    request.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
    request.body = oauth::formEncode(sent);
    sync::HttpResponse response;
    try {
        response = current->send(request);
    } catch (const AccountError &error) {
        switch (error.code) {
        case AccountError::unreachable:
            throw sync::StorageError(sync::StorageError::offline, QString());
        case AccountError::signedOut:
        case AccountError::refused:
            throw sync::StorageError(sync::StorageError::accountSignInRequired, QString());
        // The remaining codes, such as cancelled, badResponse and conflict, end up here as
        // unavailable.
        default:
            throw sync::StorageError(sync::StorageError::unavailable, QStringLiteral("Velmora account"));
        }
    } catch (const sync::TransportError &error) {
        throw sync::storageErrorFromTransport(error);
    }
    // send returns any HTTP status, so a 404 has to be picked out before the answer is read as a
    // token response.
    if (response.status == 404)
        throw sync::StorageError(sync::StorageError::unavailable,
                                 QStringLiteral("not set up at Velmora's account service"));
    return oauth::checkTokenResponse(response);
}

} // namespace velm::storage
