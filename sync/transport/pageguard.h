#pragma once

#include "sync/transport/httptransport.h"

#include <QJsonArray>
#include <QSet>
#include <QString>

// What the providers share when they take a listing from a service: a walk through its pages that
// ends, and answers that are what the service always sends.
namespace velm::sync {

// Follows the positions (cursors, markers, next links) of one paged listing or feed. A position
// that came before means the service is going round in circles; a walk past the limit, or a long
// run of pages that bring nothing new (no entries, or only ones already seen), means it pages on
// forever; a position longer than any service gives is no position. Each way the answer is not a
// listing, and the walk ends as corrupt. Only a digest of each position and a hash of each entry
// are kept, so a walk costs the same memory whatever they hold.
class PageGuard {
public:
    // Enough for a repository of a million files even at ten a page.
    static constexpr int defaultLimit = 100000;
    // Dropbox's cursors, Box's markers, CloudKit's sync tokens and Graph's next links are a few
    // hundred characters, rarely a thousand or two.
    static constexpr qsizetype longestPosition = 8192;
    // A service may hand out a few empty pages while it catches up, or an entry again on a later
    // page, never runs of hundreds of pages with nothing new.
    static constexpr int emptyPageLimit = 200;

    // refusal: the message of the corrupt error that ends the walk.
    explicit PageGuard(QString refusal, int limit = defaultLimit);

    // The position the first page was asked at, when there is one. It is the caller's own (a
    // cursor kept from before, an address it made), so its length is not judged here.
    void start(const QString &position);
    // Takes the position of the next page, given by a page that held `entries` (all of them,
    // whether the listing keeps them or not); throws StorageError corrupt with the refusal when
    // the position came before or is too long, when the walk has taken as many pages as its
    // limit allows, or when this ends a run of emptyPageLimit pages with no entry unseen before.
    void next(const QString &position, const QJsonArray &entries);
    // Takes the position the walk ends at, kept for the next walk: throws as next does when it
    // is too long.
    void last(const QString &position) const;

private:
    void take(const QString &position);
    void checkLength(const QString &position) const;

    QString m_refusal;
    int m_limit;
    int m_pages = 0;
    int m_emptyRun = 0;
    QSet<QByteArray> m_seen; // SHA-256 of each position's UTF-16
    // A hash of each entry; two entries that share one only make a page look less new.
    QSet<size_t> m_entries;
};

// Whether the answer says it is JSON ("application/json" or a "+json" type, parameters allowed).
// Services that always answer JSON give a sign-in page or a proxy's notice as anything else.
bool isJsonAnswer(const HttpResponse &response);

} // namespace velm::sync
