// Provider answers and other failures as the calendar sync's errors, and the sentences a failed
// sign-in shows.

#include "calendar/providers/syncerror.h"
#include "fakeprovider.h"
#include "storage/oauth.h"
#include "sync/transport/storageerror.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_syncerror {

using namespace velm;
using calendar::SyncError;

namespace {

using Headers = QList<std::pair<QByteArray, QByteArray>>;

// The kind and retry time a check throws, or -1 when it accepts the answer.
std::pair<int, double> outcome(void (*check)(const sync::HttpResponse &), const sync::HttpResponse &response,
                               QString *text = nullptr)
{
    // Only a SyncError is caught. Any other exception leaves this helper and fails the running
    // test, so a check that throws the wrong type can't pass as a matching kind.
    try {
        check(response);
    } catch (const SyncError &error) {
        // The message is written only when the check throws. After an accepted answer the caller's
        // string keeps what it held before.
        if (text)
            *text = QString::fromUtf8(error.what());
        // The pair carries kind first and retry seconds second, so a whole result can be compared
        // with one ==.
        return {error.kind(), error.retryAfter()};
    }
    // -1 stands for "nothing thrown" and has to stay different from every SyncError kind, or an
    // accepted answer would look like a failure.
    return {-1, 0};
}

// A body of filler with the marker starting at the given byte.
QByteArray markerAt(const QByteArray &marker, int at)
{
    // The filler takes bytes 0 to at - 1, so the marker's first byte has index at and its last has
    // index at + length - 1. The byte limit rows below rely on this.
    return QByteArray(at, ' ') + marker;
}

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name ending in _data adds. The
// two must keep matching names, and QFETCH must use the column names and types declared there.
class TestSyncError : public QObject {
    Q_OBJECT

private slots:
    // Table of HTTP answers with the kind, the wait in seconds and the message expected for each.
    // An empty text means the message isn't compared, not that it has to be empty.
    void googleCheck_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("retry");
        QTest::addColumn<QString>("text");
        const Headers none;
        const QByteArray rate = testing::recordedPage(QStringLiteral("google-403-ratelimit.json"));
        const QByteArray daily = testing::recordedPage(QStringLiteral("google-403-daily.json"));
        const QByteArray forbidden = testing::recordedPage(QStringLiteral("google-403-forbidden.json"));
        // Success answers expect the -1 that outcome() returns when nothing is thrown.
        QTest::newRow("200") << 200 << QByteArray() << none << -1 << 0.0 << QString();
        QTest::newRow("204") << 204 << QByteArray() << none << -1 << 0.0 << QString();
        QTest::newRow("401") << 401 << QByteArray() << none << int(SyncError::unauthorized) << 0.0 << QString();
        // A 403 is sorted by its body: a short-term rate marker gives a wait of 60 seconds, a
        // daily or quota marker gives 3600, and a body without a marker means access was refused.
        QTest::newRow("403 rate limit page") << 403 << rate << none << int(SyncError::rateLimited) << 60.0 << QString();
        QTest::newRow("403 user rate") << 403 << QByteArray("{\"reason\":\"userRateLimitExceeded\"}") << none
                                       << int(SyncError::rateLimited) << 60.0 << QString();
        QTest::newRow("403 daily page") << 403 << daily << none << int(SyncError::rateLimited) << 3600.0 << QString();
        QTest::newRow("403 quota") << 403 << QByteArray("quotaExceeded") << none << int(SyncError::rateLimited)
                                   << 3600.0 << QString();
        QTest::newRow("403 usageLimits") << 403 << QByteArray("usageLimits") << none << int(SyncError::rateLimited)
                                         << 3600.0 << QString();
        QTest::newRow("403 forbidden page") << 403 << forbidden << none << int(SyncError::unauthorized) << 0.0
                                            << QString();
        // The marker is 13 bytes long, so starting at 4083 it fills bytes 4083 to 4095 and lies
        // wholly within the first 4096 bytes of the body. It still counts.
        QTest::newRow("403 marker ending at byte 4096")
            << 403 << markerAt("quotaExceeded", 4096 - 13) << none << int(SyncError::rateLimited) << 3600.0 << QString();
        // One byte later the marker runs from 4084 to 4096. Its last byte falls outside the first
        // 4096, so no whole marker is found and the answer counts as refused access.
        QTest::newRow("403 marker across byte 4096")
            << 403 << markerAt("quotaExceeded", 4096 - 12) << none << int(SyncError::unauthorized) << 0.0 << QString();
        QTest::newRow("403 marker after byte 4096")
            << 403 << markerAt("quotaExceeded", 4100) << none << int(SyncError::unauthorized) << 0.0 << QString();
        // Markers are matched with their exact case, so this body falls through to the plain 403
        // result.
        QTest::newRow("403 marker in other case") << 403 << QByteArray("RATELIMITEXCEEDED") << none
                                                  << int(SyncError::unauthorized) << 0.0 << QString();
        QTest::newRow("410") << 410 << QByteArray() << none << int(SyncError::cursorExpired) << 0.0 << QString();
        // Without a Retry-After header the wait defaults to 60 seconds.
        QTest::newRow("429 no header") << 429 << QByteArray() << none << int(SyncError::rateLimited) << 60.0
                                       << QString();
        // A wait of 0 is raised to 1 second, so a caller that honours it can't retry in a tight
        // loop.
        QTest::newRow("429 Retry-After 0") << 429 << QByteArray() << Headers{{"Retry-After", "0"}}
                                           << int(SyncError::rateLimited) << 1.0 << QString();
        // The wait is capped at 3600 seconds, so 7200 comes back as 3600. The lower-case name also
        // shows that the header is found regardless of case.
        QTest::newRow("429 Retry-After 7200") << 429 << QByteArray() << Headers{{"retry-after", "7200"}}
                                              << int(SyncError::rateLimited) << 3600.0 << QString();
        // Spaces around the number are ignored, and a value between 1 and 3600 is passed on
        // unchanged.
        QTest::newRow("429 Retry-After 120") << 429 << QByteArray() << Headers{{"Retry-After", " 120 "}}
                                             << int(SyncError::rateLimited) << 120.0 << QString();
        // The date form of Retry-After isn't turned into a wait. It gets the same 60 seconds as a
        // missing header.
        QTest::newRow("429 Retry-After date")
            << 429 << QByteArray() << Headers{{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}
            << int(SyncError::rateLimited) << 60.0 << QString();
        // A negative number counts as unusable and gets the default of 60. It isn't raised to the
        // minimum of 1 as 0 is.
        QTest::newRow("429 Retry-After negative") << 429 << QByteArray() << Headers{{"Retry-After", "-5"}}
                                                  << int(SyncError::rateLimited) << 60.0 << QString();
        // Unlike the other 5xx rows, a 503 is a rate limit here and its Retry-After is used.
        QTest::newRow("503") << 503 << QByteArray() << Headers{{"Retry-After", "30"}} << int(SyncError::rateLimited)
                             << 30.0 << QString();
        // The message names only the status. The body is left out, so whatever the server wrote
        // there doesn't reach logs or the screen through what().
        QTest::newRow("500") << 500 << QByteArray("secret body") << none << int(SyncError::unavailable) << 0.0
                             << QStringLiteral("server 500");
        QTest::newRow("502") << 502 << QByteArray() << none << int(SyncError::unavailable) << 0.0
                             << QStringLiteral("server 502");
        QTest::newRow("504") << 504 << QByteArray() << none << int(SyncError::unavailable) << 0.0
                             << QStringLiteral("server 504");
        // Other 4xx answers are rejected with a fixed message, again without any of the body.
        QTest::newRow("404") << 404 << QByteArray("{\"error\":\"secret\"}") << none << int(SyncError::rejected) << 0.0
                             << QStringLiteral("calendar sync");
        QTest::newRow("400") << 400 << QByteArray() << none << int(SyncError::rejected) << 0.0
                             << QStringLiteral("calendar sync");
        // A redirect isn't a success: a 3xx answer that gets this far is rejected.
        QTest::newRow("302") << 302 << QByteArray() << none << int(SyncError::rejected) << 0.0 << QString();
    }

    void googleCheck()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(Headers, headers);
        QFETCH(int, kind);
        QFETCH(double, retry);
        QFETCH(QString, text);
        QString what;
        const auto [gotKind, gotRetry] = outcome(&calendar::checkGoogleResponse, testing::answer(status, body, headers), &what);
        QCOMPARE(gotKind, kind);
        QCOMPARE(gotRetry, retry);
        // QString() in a row skips this comparison, so those rows pin only the kind and the wait.
        if (!text.isEmpty())
            QCOMPARE(what, text);
        // The Graph check agrees wherever no admin-consent code is named.
        QCOMPARE(outcome(&calendar::checkGraphResponse, testing::answer(status, body, headers)),
                 std::make_pair(gotKind, gotRetry));
    }

    // Bodies that name a consent code, and near misses that must not be taken for one.
    void graphAdminConsent_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        const QByteArray consent = testing::recordedPage(QStringLiteral("graph-403-consent.json"));
        QTest::newRow("403 with a consent code") << 403 << consent << int(SyncError::adminConsentRequired);
        QTest::newRow("401 with a consent code") << 401 << QByteArray("AADSTS65001: consent") << int(SyncError::adminConsentRequired);
        // The status decides before the body is considered: a server failure stays unavailable
        // even when its body holds the same consent code as the 403 row.
        QTest::newRow("500 with a consent code") << 500 << consent << int(SyncError::unavailable);
        QTest::newRow("403 with another code") << 403 << QByteArray("AADSTS50020") << int(SyncError::unauthorized);
        // The search can't stop at the first code it finds. The first one here isn't listed, the
        // second is, and the second decides the result.
        QTest::newRow("listed code after an unlisted one")
            << 403 << QByteArray("AADSTS700016 then AADSTS900941") << int(SyncError::adminConsentRequired);
        // The digits have to match as a whole. This code begins with AADSTS90094 but has one digit
        // more, so a plain substring search would risk reporting admin consent wrongly.
        QTest::newRow("code with more digits") << 403 << QByteArray("AADSTS900940") << int(SyncError::unauthorized);
        // With 16384 bytes of filler the code starts just past the first 16384 bytes, where it is
        // no longer seen.
        QTest::newRow("code past byte 16384") << 403 << markerAt("AADSTS90094", 16384) << int(SyncError::unauthorized);
        QTest::newRow("code in lower case") << 403 << QByteArray("aadsts90094") << int(SyncError::unauthorized);
    }

    void graphAdminConsent()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QCOMPARE(outcome(&calendar::checkGraphResponse, testing::answer(status, body)).first, kind);
        // Consent codes belong to the Graph check alone. The Google check gets the same answer and
        // must not report admin consent for it.
        if (kind == SyncError::adminConsentRequired)
            QCOMPARE_NE(outcome(&calendar::checkGoogleResponse, testing::answer(status, body)).first, kind);
    }

    void conversion_data()
    {
        // A shared pointer to the base class lets one column hold every error type. Each object
        // keeps its derived type, which the conversion needs to tell them apart; storing
        // std::exception by value would slice it away.
        QTest::addColumn<std::shared_ptr<std::exception>>("error");
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("retry");
        QTest::addColumn<QString>("text");
        using E = std::shared_ptr<std::exception>;
        // An error that is already a SyncError comes through with its kind and message kept.
        QTest::newRow("sync error") << E(std::make_shared<SyncError>(SyncError::cursorExpired, 0, QStringLiteral("x")))
                                    << int(SyncError::cursorExpired) << 0.0 << QStringLiteral("x");
        QTest::newRow("storage authenticationRequired")
            << E(std::make_shared<sync::StorageError>(sync::StorageError::authenticationRequired))
            << int(SyncError::unauthorized) << 0.0 << QString();
        QTest::newRow("storage accountSignInRequired")
            << E(std::make_shared<sync::StorageError>(sync::StorageError::accountSignInRequired))
            << int(SyncError::unauthorized) << 0.0 << QString();
        // The lower limit of 1 second applies here as it does to the header: 0.2 becomes 1, while
        // the 90 in the next row stays 90.
        QTest::newRow("storage rateLimited 0")
            << E(std::make_shared<sync::StorageError>(sync::StorageError::rateLimited, QString(), std::nullopt, 0.2))
            << int(SyncError::rateLimited) << 1.0 << QString();
        QTest::newRow("storage rateLimited 90")
            << E(std::make_shared<sync::StorageError>(sync::StorageError::rateLimited, QString(), std::nullopt, 90))
            << int(SyncError::rateLimited) << 90.0 << QString();
        // The message is the storage error's own text, with the detail in parentheses after the
        // kind. Without a detail, as in the offline row, only the kind's name is left.
        QTest::newRow("storage unavailable")
            << E(std::make_shared<sync::StorageError>(sync::StorageError::unavailable, QStringLiteral("token refresh")))
            << int(SyncError::unavailable) << 0.0 << QStringLiteral("unavailable(token refresh)");
        QTest::newRow("storage offline") << E(std::make_shared<sync::StorageError>(sync::StorageError::offline))
                                         << int(SyncError::unavailable) << 0.0 << QStringLiteral("offline");
        QTest::newRow("oauth admin consent")
            << E(std::make_shared<storage::OAuthError>(storage::OAuthError::adminConsentRequired))
            << int(SyncError::adminConsentRequired) << 0.0 << QString();
        QTest::newRow("oauth unauthorized") << E(std::make_shared<storage::OAuthError>(storage::OAuthError::unauthorized))
                                            << int(SyncError::unauthorized) << 0.0 << QString();
        QTest::newRow("oauth rate limited")
            << E(std::make_shared<storage::OAuthError>(storage::OAuthError::rateLimited, QString(), 0.0))
            << int(SyncError::rateLimited) << 1.0 << QString();
        // The detail "server 502" is dropped and the fixed message takes its place, unlike the
        // storage rows above.
        QTest::newRow("oauth transient")
            << E(std::make_shared<storage::OAuthError>(storage::OAuthError::transient, QStringLiteral("server 502")))
            << int(SyncError::unavailable) << 0.0 << QStringLiteral("calendar sync");
        QTest::newRow("transport") << E(std::make_shared<sync::TransportError>(sync::TransportError::timedOut))
                                   << int(SyncError::unavailable) << 0.0 << QStringLiteral("network");
        // An unknown exception may carry a credential in its message, as this one does, so the
        // message is replaced by the fixed text instead of being copied.
        QTest::newRow("anything else") << E(std::make_shared<std::runtime_error>("refresh_token=abc"))
                                       << int(SyncError::unavailable) << 0.0 << QStringLiteral("calendar sync");
    }

    void conversion()
    {
        QFETCH(std::shared_ptr<std::exception>, error);
        QFETCH(int, kind);
        QFETCH(double, retry);
        QFETCH(QString, text);
        const SyncError converted = calendar::toSyncError(*error);
        QCOMPARE(converted.kind(), kind);
        QCOMPARE(converted.retryAfter(), retry);
        if (!text.isEmpty())
            QCOMPARE(QString::fromUtf8(converted.what()), text);
    }

    void signInTexts_data()
    {
        QTest::addColumn<std::shared_ptr<std::exception>>("error");
        QTest::addColumn<int>("provider");
        QTest::addColumn<QString>("text");
        using E = std::shared_ptr<std::exception>;
        using O = storage::OAuthError;
        // The provider travels through the table as an int, and signInTexts() casts it back to the
        // enum.
        const int g = int(calendar::Provider::google), m = int(calendar::Provider::microsoft);
        const QString generic = QStringLiteral("Couldn't connect to %1. Check your connection and try again.");
        // The rows take this sentence from the function itself, so they check only that it is
        // chosen. adminConsentSentence() pins its wording.
        const QString consent = calendar::adminConsentText();
        QTest::newRow("cancelled") << E(std::make_shared<O>(O::cancelled)) << g << QStringLiteral("Sign-in was cancelled.");
        QTest::newRow("timed out") << E(std::make_shared<O>(O::timedOut)) << g
                                   << QStringLiteral("The sign-in wasn't finished in time. Try again when you're ready.");
        QTest::newRow("state mismatch") << E(std::make_shared<O>(O::stateMismatch)) << m
                                        << QStringLiteral("Microsoft Outlook sign-in didn't complete. Check the client ID and try again.");
        QTest::newRow("bad response") << E(std::make_shared<O>(O::badResponse)) << g
                                      << QStringLiteral("Google Calendar sign-in didn't complete. Check the client ID and try again.");
        // The hint about work or school accounts is added for Microsoft only. Google's sentence
        // for the same error ends after the first part.
        QTest::newRow("denied microsoft")
            << E(std::make_shared<O>(O::denied)) << m
            << QStringLiteral("Microsoft Outlook didn't allow access. For a work or school account, your organization "
                              "may have to approve Velmora first.");
        QTest::newRow("denied google") << E(std::make_shared<O>(O::denied)) << g
                                       << QStringLiteral("Google Calendar didn't allow access.");
        QTest::newRow("listener") << E(std::make_shared<O>(O::listenerFailed)) << g
                                  << QStringLiteral("Couldn't receive the sign-in response. Try again.");
        // The error's detail goes into the sentence unchanged, tags included, so whoever displays
        // the result has to treat it as plain text.
        QTest::newRow("wrong account")
            << E(std::make_shared<O>(O::wrongAccount, QStringLiteral("<b>other@example.com</b>"))) << g
            << QStringLiteral("You signed in as <b>other@example.com</b>. To add that account, use Connect; to "
                              "reconnect this one, sign in with it.");
        QTest::newRow("oauth admin consent") << E(std::make_shared<O>(O::adminConsentRequired)) << m << consent;
        QTest::newRow("oauth unauthorized") << E(std::make_shared<O>(O::unauthorized)) << g
                                            << QStringLiteral("Google Calendar refused access.");
        QTest::newRow("scopes") << E(std::make_shared<O>(O::scopesNotGranted)) << g
                                << QStringLiteral("Velmora needs both Google Calendar permissions to show your "
                                                  "calendars. Sign in again and leave both ticked.");
        // Rate limits, transient failures and invalid responses all share the generic sentence,
        // which differs only in the provider's name.
        QTest::newRow("oauth rate limited") << E(std::make_shared<O>(O::rateLimited)) << g
                                            << generic.arg(QStringLiteral("Google Calendar"));
        QTest::newRow("oauth transient") << E(std::make_shared<O>(O::transient)) << m
                                         << generic.arg(QStringLiteral("Microsoft Outlook"));
        QTest::newRow("oauth invalid") << E(std::make_shared<O>(O::invalidResponse)) << g
                                       << generic.arg(QStringLiteral("Google Calendar"));
        // The error doesn't say which provider it concerns. The name in the sentence comes from
        // the provider argument.
        QTest::newRow("not configured") << E(std::make_shared<SyncError>(SyncError::notConfigured, 0, QString())) << m
                                        << QStringLiteral("Enter a client ID for Microsoft Outlook first.");
        QTest::newRow("sync unauthorized") << E(std::make_shared<SyncError>(SyncError::unauthorized, 0, QString())) << m
                                           << QStringLiteral("Microsoft Outlook refused access.");
        QTest::newRow("sync admin consent")
            << E(std::make_shared<SyncError>(SyncError::adminConsentRequired, 0, QString())) << m << consent;
        // The detail "network" doesn't appear in the sentence shown to the user.
        QTest::newRow("sync unavailable") << E(std::make_shared<SyncError>(SyncError::unavailable, 0, QStringLiteral("network")))
                                          << g << generic.arg(QStringLiteral("Google Calendar"));
        QTest::newRow("transport") << E(std::make_shared<sync::TransportError>(sync::TransportError::offline)) << g
                                   << generic.arg(QStringLiteral("Google Calendar"));
    }

    void signInTexts()
    {
        QFETCH(std::shared_ptr<std::exception>, error);
        QFETCH(int, provider);
        QFETCH(QString, text);
        QCOMPARE(calendar::signInErrorText(*error, calendar::Provider(provider)), text);
    }

    void adminConsentSentence()
    {
        QCOMPARE(calendar::adminConsentText(),
                 QStringLiteral("Your organization has to approve Velmora before it can read this Outlook calendar. "
                                "Ask your IT administrator to allow Velmora for your account."));
    }

    void messageAndCopies()
    {
        // An empty message is replaced by "calendar sync", so what() has something to say even
        // then.
        const SyncError empty(SyncError::rejected, 0, QString());
        QCOMPARE(QByteArray(empty.what()), QByteArray("calendar sync"));
        const SyncError given(SyncError::rateLimited, 12.5, QStringLiteral("server 503"));
        // Exceptions can be copied while being thrown or stored, so a copy has to keep the kind,
        // the fractional wait and the message.
        const SyncError copy = given;
        QCOMPARE(copy.kind(), int(SyncError::rateLimited));
        QCOMPARE(copy.retryAfter(), 12.5);
        QCOMPARE(QByteArray(copy.what()), QByteArray("server 503"));
    }
};


// The moc include below has to stay because the Q_OBJECT class is defined in a .cpp file, and it
// must come after the class definition.
VELM_TEST_GUILESS_MAIN(TestSyncError)

#include "tst_syncerror.moc"

} // namespace tst_syncerror
