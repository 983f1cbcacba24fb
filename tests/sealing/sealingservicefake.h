#pragma once

// The sealing endpoints' stand-in (sealingfake.py) for the tests: started by the test, steered
// through its control path, with accounts signed in through in-memory credentials so that no
// keyring is needed, and its request log checked by sealinglogcheck.py.

#include "account/client/accountcredentials.h"
#include "account/client/nativeaccountclient.h"
#include "sealing/devicelist.h"
#include "sealing/labels.h"
#include "storage/accountclient.h"
#include "sync/transport/httptransport.h"
#include "tests/pythonoracle.h"
#include "tests/sync/transport/httpfake.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <utility>
#include <vector>

namespace velm::testing {

// The code and text of the AccountError the call raises; -1 when it raises none.
template<typename F>
std::pair<int, QString> accountFailure(F &&call)
{
    try {
        call();
    } catch (const storage::AccountError &error) {
        return {error.code, error.detail};
    }
    return {-1, {}};
}

inline QStringList idsOf(const std::vector<seal::PublishedSealingKey> &keys)
{
    QStringList out;
    for (const seal::PublishedSealingKey &key : keys)
        out.append(key.id);
    return out;
}

struct FakeAccount {
    QString token;
    QString id;
    QString email;
    QString name;
};

// A client of the account service at the address, signed in as the account (with credentials that
// need no renewal for a day) or signed out.
inline std::shared_ptr<storage::NativeAccountClient> accountClientAt(const QUrl &base,
                                                                     const std::optional<FakeAccount> &account,
                                                                     std::shared_ptr<sync::HttpTransport> transport)
{
    auto vault = std::make_shared<storage::MemoryAccountVault>();
    if (account) {
        storage::AccountCredentials credentials;
        credentials.accessToken = account->token;
        credentials.refreshToken = QStringLiteral("refresh-") + account->token;
        credentials.expiresAt = QDateTime::currentMSecsSinceEpoch() + 86'400'000;
        credentials.account = storage::AccountIdentity(account->id, account->name, account->email);
        vault->save(credentials);
    }
    return std::make_shared<storage::NativeAccountClient>(base, vault, std::move(transport));
}

class SealingServiceFake : public PythonServer {
public:
    static QString folder() { return QStringLiteral(VELMORA_SEALING_TESTS); }

    QString start() { return launch({folder() + QStringLiteral("/sealingfake.py")}); }

    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/acct/").arg(ports.value("a").toInt())); }

    bool control(const QJsonObject &settings)
    {
        sync::HttpRequest request("POST", baseUrl().resolved(QUrl(QStringLiteral("/control"))), 10000);
        request.body = QJsonDocument(settings).toJson(QJsonDocument::Compact);
        return transport->send(request).status == 200;
    }

    bool reset()
    {
        const bool done = control({{"reset", true}});
        take();
        all.clear();
        return done;
    }

    bool addAccount(const FakeAccount &account)
    {
        return control({{"account", QJsonObject{{"token", account.token}, {"id", account.id},
                                                 {"email", account.email}, {"name", account.name}}}});
    }

    // One status (or none at all, status 0) for the next count requests of the method under the path.
    bool fault(const QString &method, const QString &path, int status, int count = 1)
    {
        QJsonObject fault{{"method", method}, {"path", path}, {"count", count}};
        if (status == 0)
            fault.insert("silent", true);
        else
            fault.insert("status", status);
        return control({{"faults", QJsonArray{fault}}});
    }

    // A client signed in as the account, with credentials that need no renewal for a day.
    std::shared_ptr<storage::NativeAccountClient> client(const std::optional<FakeAccount> &account)
    {
        return accountClientAt(baseUrl(), account, transport);
    }

    // The requests logged since the last call; every one is also kept for checkLog.
    QList<QJsonObject> requests()
    {
        const QList<QJsonObject> got = take();
        all += got;
        return got;
    }

    // Runs the log checker over everything logged so far; its answer, or an error text.
    PythonRun checkLog()
    {
        requests();
        return checkEntries(all);
    }

    static PythonRun checkEntries(const QList<QJsonObject> &entries)
    {
        QFile script(folder() + QStringLiteral("/sealinglogcheck.py"));
        if (!script.open(QIODevice::ReadOnly))
            return {false, {}, QStringLiteral("sealinglogcheck.py not found")};
        QJsonArray log;
        for (const QJsonObject &entry : entries)
            log.append(entry);
        const QJsonObject input{{"labels", QJsonObject{{"list", QLatin1String(seal::labels::deviceList)},
                                                       {"confirmation", QLatin1String(seal::labels::listConfirmation)}}},
                                {"log", log}};
        return runPython(QString::fromUtf8(script.readAll()), {}, QJsonDocument(input).toJson(QJsonDocument::Compact));
    }

    std::shared_ptr<sync::NetworkTransport> transport = std::make_shared<sync::NetworkTransport>();
    QList<QJsonObject> all;
};

} // namespace velm::testing
