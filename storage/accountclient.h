#pragma once

#include "sync/transport/httptransport.h"

#include <QString>
#include <QUrl>
#include <stdexcept>

// The program's own account service as other parts of the program reach it: requests sent with
// the signed-in account's token (relayed storage tokens, the library's location, sealed notes).
namespace velm::storage {

// The failure of every account operation. what() is always "account"; the detail is a short
// machine word or the service's reason, never a token.
struct AccountError : std::runtime_error {
    enum Code : int {
        unreachable = 0,
        signedOut = 1,
        refused = 2,
        failed = 3,
        cancelled = 4,
        invalidCallback = 5,
        badResponse = 6,
        conflict = 7,
    };

    explicit AccountError(int code, const QString &detail = {})
        : std::runtime_error("account"), code(code), detail(detail)
    {
    }

    int code;
    QString detail;
};

class AccountClient {
public:
    virtual ~AccountClient() = default;
    virtual bool isSignedIn() const = 0;
    // The service's address; its path ends with "/".
    virtual QUrl baseUrl() const = 0;
    // Sends the request with the account's bearer token, renewed first when it is about to expire
    // and once more when the service refuses it. Any answer comes back for the caller to judge;
    // throws AccountError.
    virtual sync::HttpResponse send(const sync::HttpRequest &request) = 0;
};

} // namespace velm::storage
