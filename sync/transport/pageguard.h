#pragma once

#include "sync/transport/httptransport.h"

#include <QSet>
#include <QString>

// What the providers share when they take a listing from a service: a walk through its pages that
// ends, and answers that are what the service always sends.
namespace velm::sync {

// Follows the positions (cursors, markers, next links) of one paged listing or feed. A position
// that came before means the service is going round in circles; a walk past the limit means it
// pages on forever. Either way the answer is not a listing, and the walk ends as corrupt.
class PageGuard {
public:
    // Enough for a repository of a million files even at ten a page.
    static constexpr int defaultLimit = 100000;

    // refusal: the message of the corrupt error that ends the walk.
    explicit PageGuard(QString refusal, int limit = defaultLimit);

    // The position the first page was asked at, when there is one.
    void start(const QString &position);
    // Takes the position of the next page; throws StorageError corrupt with the refusal when it
    // came before or when the walk has taken as many pages as its limit allows.
    void next(const QString &position);

private:
    QString m_refusal;
    int m_limit;
    int m_pages = 0;
    QSet<QString> m_seen;
};

// Whether the answer says it is JSON ("application/json" or a "+json" type, parameters allowed).
// Services that always answer JSON give a sign-in page or a proxy's notice as anything else.
bool isJsonAnswer(const HttpResponse &response);

} // namespace velm::sync
