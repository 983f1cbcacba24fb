#pragma once

#include "jobs/remoteimagefetcher.h"
#include "store/content/remoteimages.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

namespace velm::store {
class Library;
}

// Downloading the pictures that notes refer to by address. The runner is not built yet: its
// passes leave every queued request waiting in the library, so nothing is lost when it arrives.
namespace velm::storage {

struct RemoteImageOutcome {
    enum Kind : int { stored = 0, failed = 1, retryLater = 2, dropped = 3 };
    int kind = stored;
    QString id;
    velm::store::RemoteImageRequest request;
};

class RemoteImageRunner : public QObject {
    Q_OBJECT
public:
    RemoteImageRunner(velm::store::Library &library, RemoteImageFetcher *fetcher,
                      std::function<qint64()> clock = {}, QObject *parent = nullptr);

    void start();
    void stop();
    void wake();
    void runOnce(const std::function<void(const std::vector<RemoteImageOutcome> &)> &done);
    bool isStarted() const { return started; }

signals:
    void outcomes(const std::vector<velm::storage::RemoteImageOutcome> &outcomes);

private:
    velm::store::Library *library;
    QPointer<RemoteImageFetcher> fetcher;
    std::function<qint64()> clock;
    bool started = false;
    bool running = false;
    bool pending = false;
};

} // namespace velm::storage

Q_DECLARE_METATYPE(velm::storage::RemoteImageOutcome)
