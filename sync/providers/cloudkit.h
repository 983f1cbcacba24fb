#pragma once

#include "sync/transport/httptransport.h"
#include "sync/transport/storageerror.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// CloudKit web services as the iCloud storage and the iCloud sign-in reach them. Requests carry
// the program's API token and the user's web-auth token in the query; CloudKit may hand back a
// new web-auth token with any answer, so a session's requests never overlap and the session keeps
// whichever token came last. Neither token is ever logged or put into an error message.
namespace velm::sync {

class CloudKitSession {
public:
    virtual ~CloudKitSession() = default;
    virtual QString containerIdentifier() const = 0;
    virtual QString environment() const = 0;
    virtual QString apiToken() const = 0;
    virtual std::optional<QString> webAuthToken() const = 0;
    // An empty value forgets the token.
    virtual void setWebAuthToken(const std::optional<QString> &token) = 0;
    // Held for a whole request, from reading the token to storing its successor.
    virtual std::mutex &requestMutex() = 0;
};

// "iCloud.com.velmora" and "production".
QString cloudKitContainer();
QString cloudKitEnvironment();

// A session that lives in memory only, as the web sign-in uses before any token is stored.
class MemoryCloudKitSession : public CloudKitSession {
public:
    MemoryCloudKitSession(const QString &apiToken, const std::optional<QString> &webAuthToken);

    QString containerIdentifier() const override;
    QString environment() const override;
    QString apiToken() const override;
    std::optional<QString> webAuthToken() const override;
    void setWebAuthToken(const std::optional<QString> &token) override;
    std::mutex &requestMutex() override;

    // Every value given to setWebAuthToken, in order.
    std::vector<std::optional<QString>> tokenHistory() const;

private:
    std::mutex m_requestMutex;
    const QString m_apiToken;
    mutable std::mutex m_tokenMutex;
    std::optional<QString> m_webAuthToken;
    std::vector<std::optional<QString>> m_history;
};

struct CloudKitEndpoint {
    // The web services' database address, with the path "/database/1/".
    QUrl baseUrl;
    // Links in answers may also be "http" to 127.0.0.1 (the tests' stand-in).
    bool allowLoopbackHttp = false;
};

struct CloudKitResponse {
    int status = 0;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The body when it is a JSON object; empty otherwise.
    QJsonObject json;
};

// One request: "POST" with the body as text/plain JSON, or "GET" without one. The database is
// "public" or "private". Every answer comes back whatever its status; only a request that got no
// answer throws (StorageError from the transport's failure).
CloudKitResponse cloudKitRequest(CloudKitSession &session, HttpTransport &transport, const QUrl &baseUrl,
                                 const char *database, const QString &operation,
                                 const std::optional<QJsonValue> &body);

// The error code of an answer or of one record in it: the cleaned "serverErrorCode" (letters,
// digits and "_", at most 48), else one derived from a status outside 2xx; nothing on success.
std::optional<QString> cloudKitErrorCode(const QJsonObject &result, const CloudKitResponse &response);
// The error to throw for the code. An authentication failure also forgets the session's token.
StorageError cloudKitError(CloudKitSession &session, const QString &code, const QJsonObject &result,
                           const CloudKitResponse &response);
StorageError storageErrorForCloudKit(const QString &code, int status, double retryAfter);
// Seconds, between 1 and 3600: "retryAfter" of the result, else the Retry-After header, else 60.
double cloudKitRetryAfter(const QJsonObject &result, const CloudKitResponse &response);
QString cloudKitCodeForStatus(int status);
// A failed asset transfer ("upload" or "download"), whose answer is not CloudKit's JSON.
StorageError cloudKitHttpError(const HttpResponse &response, const char *what);

// An address CloudKit handed out, checked before anything is fetched from it: https with a host
// and no user information (or http to 127.0.0.1 when allowed). Throws corrupt "CloudKit link".
QUrl checkCloudKitLink(const QJsonValue &value, bool allowLoopbackHttp);

// {"zoneName": "Velmora"}: the zone every repository record lives in.
QJsonObject cloudKitZoneId();

// Who is signed in: nothing when CloudKit accepts the session, the checked sign-in page when it
// asks for a sign-in and names one; throws the mapped error otherwise.
std::optional<QUrl> cloudKitCaller(CloudKitSession &session, HttpTransport &transport,
                                   const CloudKitEndpoint &endpoint);

// The web-auth token in the sign-in callback's query: "ckWebAuthToken", else "ckSession".
std::optional<QString> webAuthTokenFromUrl(QStringView url);

// "%XX" escapes (both cases) into bytes, read as strict UTF-8; nothing for a broken escape or
// bytes that are not UTF-8. "+" stays "+".
std::optional<QString> percentDecode(QStringView text);

// Whether the text is a token CloudKit could have handed out: 1 to 16384 printable ASCII characters
// without space.
bool isCloudKitToken(QStringView text);

} // namespace velm::sync
