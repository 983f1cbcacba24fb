/*
 * Holds this PC's sign-in to the account and everything that depends on it: the gate at launch,
 * the browser sign-in, the refresh of settings and identity, and the ways to sign out. Slow calls
 * to the client run through m_work, whose jobs hand back a function that changes the members and
 * emits changed(). The generation counter goes up with each local sign-out, and answers that carry
 * an older number are dropped or checked again. start() hooks up the settings once per sign-in,
 * refresh() fetches them, and only then is the library compared.
 */
#include "account/accountservice.h"

#include "account/accountcallback.h"
#include "account/client/accountsettingssync.h"
#include "platform/desktopfiles.h"
#include "platform/urlscheme.h"
#include "storage/credentials.h"
#include "sync/service/syncservice.h"
#include "sync/transport/httptransport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QSettings>
#include <QTimer>

namespace velm::app {

Q_LOGGING_CATEGORY(velmAccount, "velm.account")

namespace {

// True once a PC with notes has been asked while the account could be reached, or the user chose
// Not Now. Signing in, signing out and continuing offline remove it, so the gate can appear again.
const QString askedKey = QStringLiteral("account/askedAtLaunch");
const QString declinedSettingKey = QStringLiteral("account/declinedLibrary");
constexpr int probeTimeoutMs = 8000;
// Ten minutes in milliseconds, the least time between refreshes made by refreshIfStale().
constexpr qint64 refreshIntervalMs = 600000;

// The transport of a run that must never reach the network: every request is "offline".
class NoNetwork : public sync::HttpTransport {
public:
    sync::HttpResponse send(const sync::HttpRequest &) override
    {
        throw sync::TransportError(sync::TransportError::offline, QStringLiteral("self-test"));
    }
};

// The error's detail matters only for a refusal, where two causes have their own text. Whatever
// isn't matched gets the general message. A cancelled sign-in is filtered out by the caller and
// has no text here.
QString signInFailureText(const storage::AccountError &error)
{
    if (error.code == storage::AccountError::unreachable)
        return AccountService::tr(
            "Velmora can't reach your account right now. Check your internet connection and try again.");
    if (error.code == storage::AccountError::refused && error.detail == QLatin1String("invalid_client"))
        return AccountService::tr("This version of Velmora can't sign in yet. Try again later.");
    if (error.code == storage::AccountError::refused && error.detail == QLatin1String("credentials"))
        return AccountService::tr("Velmora couldn't keep your sign-in in the system keyring. Try again.");
    return AccountService::tr("Signing in didn't finish. Try again.");
}

} // namespace

// Turns whatever a background job threw into an AccountError, so that callers need only look at
// the code. A null pointer or an exception of another type becomes "failed".
storage::AccountError toAccountError(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const storage::AccountError &accountError) {
        return accountError;
    } catch (...) {
    }
    return storage::AccountError(storage::AccountError::failed);
}

AccountService::AccountService(std::shared_ptr<storage::NativeAccountClient> client, QSettings &settings,
                               bool detached, QObject *parent)
    : AccountService(ReadSignIn::now, std::move(client), settings, detached, parent)
{
}

// m_settingsSync is built from m_client, not from the parameter, which has been moved from by
// then; m_client must therefore stay declared before it. The settings object is held by reference
// and must outlive the service.
AccountService::AccountService(ReadSignIn read, std::shared_ptr<storage::NativeAccountClient> client,
                               QSettings &settings, bool detached, QObject *parent)
    : QObject(parent), m_client(std::move(client)), m_settings(settings), m_detached(detached),
      m_settingsSync(std::make_unique<storage::AccountSettingsSync>(m_client, settings,
                                                                     QStringLiteral("account/settings"))),
      m_signInTimer(new QTimer(this))
{
    m_signInTimer->setObjectName(QStringLiteral("signInTimer"));
    m_signInTimer->setSingleShot(true);
    connect(m_signInTimer, &QTimer::timeout, this, &AccountService::signInTimedOut);
    // The link scheme is registered just before the browser opens, so that the system knows which
    // program to start when the page returns. The function can be replaced, as offline() does.
    openBrowser = [](const QUrl &url) {
        registerUrlScheme(QStringLiteral("velmora"), tr("Velmora link"), QCoreApplication::applicationFilePath());
        platform::openWithDesktop(url);
    };
    // The queued call brings sessionEnded() to this object's thread, whichever thread the client
    // reports from, and lets the client finish its own call first.
    m_client->setSignedOutHandler(
        [this] { QMetaObject::invokeMethod(this, &AccountService::sessionEnded, Qt::QueuedConnection); });
    connect(m_settingsSync.get(), &storage::AccountSettingsSync::changed, this, [this] {
        readAccountLibrary();
        emit changed();
    });
    // A detached service never asks: its gate has passed from the start.
    if (m_detached)
        m_gateState = gatePassed;
    // A vault in memory answers at once; the keyring is read off this thread, since it may wait for
    // its unlock prompt.
    if (read == ReadSignIn::inBackground) {
        // The gate stays undecided here; the answer from the keyring or askAtLaunch(), whichever
        // comes first, settles it.
        readSignIn();
        return;
    }
    m_account = m_client->account();
    if (m_account)
        m_gateState = gatePassed;
}

// The job itself uses only the client. The members are changed in the function it returns or in
// the failure handler, and that split must be kept, since the job runs beside this thread.
void AccountService::readSignIn()
{
    m_signInRead = readingSignIn;
    const std::shared_ptr<storage::NativeAccountClient> client = m_client;
    m_work.run(
        [client, this]() -> storage::BackgroundWork::Completion {
            bool unreadable = false;
            const std::optional<storage::AccountIdentity> identity = client->readAccount(unreadable);
            return [this, identity, unreadable] {
                if (m_signInRead != readingSignIn)
                    return;
                // Unreadable is kept apart from "no account": a locked keyring may well hold a
                // sign-in, and treating it as signed out would put the gate in front of a user who
                // is signed in.
                m_signInRead = unreadable ? signInUnreadable : signInKnown;
                m_account = identity;
                if (unreadable)
                    qCWarning(velmAccount, "ACCOUNT_SIGN_IN_UNREADABLE");
                if (m_account) {
                    m_gateState = gatePassed;
                    // askAtLaunch() already came by and couldn't start the account, so it is
                    // started now.
                    if (m_startWhenRead)
                        start();
                }
                emit changed();
            };
        },
        [this](std::exception_ptr) {
            if (m_signInRead != readingSignIn)
                return;
            m_signInRead = signInUnreadable;
            qCWarning(velmAccount, "ACCOUNT_SIGN_IN_UNREADABLE");
            emit changed();
        });
}

// Waits up to ms milliseconds without blocking events. Other changes also emit changed(), so the
// state is checked each time before the loop is left. After a timeout the sign-in is still unread,
// and the caller has to allow for that.
void AccountService::waitForSignIn(int ms)
{
    if (m_signInRead != readingSignIn)
        return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    const QMetaObject::Connection read = connect(this, &AccountService::changed, &loop, [this, &loop] {
        if (m_signInRead != readingSignIn)
            loop.quit();
    });
    loop.exec();
    disconnect(read);
}

// The order matters. The client is shared and may outlive this object, so its handler goes first;
// the new generation makes pending answers stale; then the running jobs, which hold this, are
// waited for.
AccountService::~AccountService()
{
    m_client->setSignedOutHandler({});
    ++m_generation;
    m_work.waitAll();
}

// A detached service keeps its credentials in memory and has a transport that fails each request,
// so it touches neither the keyring nor the network. The normal one reads the keyring in the
// background.
std::unique_ptr<AccountService> AccountService::create(QSettings &settings, bool detached)
{
    std::shared_ptr<storage::AccountVault> vault;
    std::shared_ptr<sync::HttpTransport> transport;
    if (detached) {
        vault = std::make_shared<storage::MemoryAccountVault>();
        transport = std::make_shared<NoNetwork>();
    } else {
        vault = std::make_shared<storage::CredentialAccountVault>(
            storage::credentialTarget(QStringLiteral("com.velmora.account")));
        transport = std::make_shared<sync::NetworkTransport>();
    }
    QUrl base = storage::accountBaseUrl();
    // A copy without an account service still gives its detached client an address, one that
    // never resolves.
    if (base.isEmpty())
        base = QUrl(QStringLiteral("https://account.invalid/velmora/"));
    auto client = std::make_shared<storage::NativeAccountClient>(base, vault, transport);
    if (detached)
        return std::make_unique<AccountService>(client, settings, true);
    return readingInBackground(client, settings);
}

std::unique_ptr<AccountService> AccountService::readingInBackground(std::shared_ptr<storage::NativeAccountClient> client,
                                                              QSettings &settings)
{
    return std::unique_ptr<AccountService>(
        new AccountService(ReadSignIn::inBackground, std::move(client), settings, false, nullptr));
}

// Not detached, unlike the other service without a network: the gate and the sign-in behave as
// usual with the given credentials, and each request fails as offline. No browser is opened.
std::unique_ptr<AccountService> AccountService::offline(QSettings &settings,
                                                        const std::optional<storage::AccountCredentials> &credentials)
{
    // A host under ".invalid" never resolves, whatever the network.
    auto client = std::make_shared<storage::NativeAccountClient>(
        QUrl(QStringLiteral("https://account.invalid/velmora/")),
        std::make_shared<storage::MemoryAccountVault>(credentials), std::make_shared<NoNetwork>());
    auto service = std::make_unique<AccountService>(client, settings, false);
    service->openBrowser = [](const QUrl &) {};
    return service;
}

qint64 AccountService::now() const
{
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

// m_accountLibrary is a copy of what the settings hold, so this must follow each change to them,
// including writes made by this class.
void AccountService::readAccountLibrary()
{
    m_accountLibrary = m_settingsSync->librarySetting();
}

// Sign-in.

void AccountService::signIn(bool createAccount)
{
    // No service to sign in to, or a keyring that hasn't said whether this PC is signed in already.
    if (m_signingIn || !canSignIn())
        return;
    // The pending sign-in is stored and the timer started before the browser opens, so that a fast
    // return finds something to match.
    m_signingIn = true;
    m_signInError.clear();
    m_pendingSignIn = m_client->beginSignIn(createAccount);
    m_signInTimer->start(signInTimeoutMs);
    emit changed();
    if (openBrowser && m_pendingSignIn && m_pendingSignIn->authorizeUrl.isValid())
        openBrowser(m_pendingSignIn->authorizeUrl);
}

// Once the callback has been taken there is no pending sign-in, and a late timeout must not stop
// the exchange. Recording a failure also lets a PC with notes continue offline.
void AccountService::signInTimedOut()
{
    if (!m_pendingSignIn)
        return;
    m_pendingSignIn.reset();
    m_signingIn = false;
    m_signInFailed = true;
    m_signInError = tr("Signing in took too long. Try again.");
    emit changed();
}

// Dropping the pending sign-in is what cancels it: if the user finishes in the browser afterwards,
// handleCallback() finds nothing to match and refuses the link. A cancel isn't recorded as a
// failure.
void AccountService::cancelSignIn()
{
    if (m_pendingSignIn)
        m_pendingSignIn.reset();
    else if (!m_signingIn)
        return;
    m_signInTimer->stop();
    m_signingIn = false;
    emit changed();
}

// Returns true only when the link belongs to the sign-in this PC is waiting for; otherwise nothing
// changes and the waiting goes on. A link is taken once, so opening the same one again returns
// false.
bool AccountService::handleCallback(const QString &line)
{
    if (!storage::isAccountCallback(line) || !m_pendingSignIn)
        return false;
    try {
        storage::NativeAccountClient::parseCallback(line, m_pendingSignIn->state);
    } catch (const storage::AccountError &error) {
        // Another sign-in's answer, or no answer at all: the one this PC waits for may still come.
        if (error.code == storage::AccountError::invalidCallback)
            return false;
        // Any other refusal is what the exchange reports.
    }
    // Copied before the reset, since the exchange still needs it in the background.
    const storage::NativeAccountClient::SignIn signIn = *m_pendingSignIn;
    m_pendingSignIn.reset();
    m_signInTimer->stop();
    finishSignIn(signIn, line.trimmed());
    return true;
}

void AccountService::finishSignIn(const storage::NativeAccountClient::SignIn &signIn, const QString &callbackUrl)
{
    // If this PC signs out locally while the exchange runs, m_generation moves on and the success
    // is ignored.
    const int generation = m_generation;
    const std::shared_ptr<storage::NativeAccountClient> client = m_client;
    m_work.run(
        [client, signIn, callbackUrl, this, generation]() -> storage::BackgroundWork::Completion {
            const storage::AccountIdentity identity = client->finishSignIn(signIn, callbackUrl);
            return [this, generation, identity] {
                if (generation != m_generation)
                    return;
                m_signingIn = false;
                m_account = identity;
                m_signInFailed = false;
                m_signInError.clear();
                // Clears the note that the user was asked, so it can't keep the gate away after a
                // later sign-out.
                m_settings.remove(askedKey);
                // Read before the state changes: passed() is meant for a gate that is on screen,
                // not for a sign-in made later from the settings. It is emitted last, when the
                // account has been started and the listeners of changed() are up to date.
                const bool gateWasUp = m_gateState == asking;
                if (gateWasUp)
                    m_gateState = gatePassed;
                qCInfo(velmAccount, "ACCOUNT_SIGNED_IN");
                // Needs m_account to be set, or it returns without doing anything.
                start();
                if (m_syncService)
                    m_syncService->retryNow();
                emit changed();
                if (gateWasUp)
                    emit passed();
            };
        },
        [this](std::exception_ptr failure) {
            m_signingIn = false;
            const storage::AccountError error = toAccountError(failure);
            // A cancelled exchange leaves no error behind and doesn't count as a failed sign-in.
            if (error.code != storage::AccountError::cancelled) {
                m_signInFailed = true;
                m_signInError = signInFailureText(error);
                qCWarning(velmAccount, "ACCOUNT_SIGN_IN_FAILED %d", error.code);
            }
            emit changed();
        });
}

// The launch.

void AccountService::askAtLaunch(bool hasContent)
{
    // Comes before the check of the gate, because a sign-in read earlier has already passed it and
    // still has to be started.
    if (isSignedIn())
        start();
    if (m_gateState != undecided)
        return;
    // The window doesn't wait on the keyring: while the sign-in is unread this run goes without
    // the gate, and starts the account once the keyring has answered. A keyring that didn't answer
    // says nothing about a new user or a signed-out PC.
    if (m_signInRead != signInKnown) {
        m_startWhenRead = true;
        m_gateState = gatePassed;
        emit changed();
        return;
    }
    // With notes on the PC, the gate stops appearing once the user has been asked. Example: notes
    // exist and the entry is absent, so the gate asks; the check finds the account reachable and
    // stores true; the next launch passes straight through. Without notes the entry is ignored,
    // and each signed-out launch asks.
    const bool asked = m_settings.value(askedKey, false).toBool();
    if (m_detached || isSignedIn() || (hasContent && asked)) {
        m_gateState = gatePassed;
    } else {
        m_gateState = asking;
        m_welcome = !hasContent;
        checkReachability();
    }
    emit changed();
}

// One check at a time. The last answer is cleared first, so the buttons that depend on it wait for
// the new one.
void AccountService::checkReachability()
{
    // A copy without an account service has nothing to reach.
    if (m_checking || m_detached)
        return;
    m_checking = true;
    m_reachability.reset();
    emit changed();
    const std::shared_ptr<storage::NativeAccountClient> client = m_client;
    m_work.run(
        [client, this]() -> storage::BackgroundWork::Completion {
            const storage::Reachability result = client->probe(probeTimeoutMs);
            return [this, result] {
                m_checking = false;
                m_reachability = result;
                // Keeps the last finished answer while a new check runs, whereas m_reachability is
                // empty during that time.
                m_lastFoundUnreachable = result == storage::Reachability::unreachable;
                // Being asked counts only if the user could have signed in. A launch without a
                // connection stores nothing, so the next one asks again.
                if (result == storage::Reachability::reachable && m_gateState == asking && !m_welcome)
                    m_settings.setValue(askedKey, true);
                emit changed();
            };
        },
        {});
}

// Not offered on a welcome, where there are no notes to open. Otherwise either cause is enough:
// the account can't be reached, or a sign-in has failed although it can.
bool AccountService::canContinueOffline() const
{
    return m_gateState == asking && !m_welcome &&
           (m_reachability == storage::Reachability::unreachable || m_signInFailed);
}

// With the account reachable, canContinueOffline() comes down to whether a sign-in has failed.
// After a failure, Continue Offline therefore takes the place of Not Now, and the two are never
// offered together.
bool AccountService::canSignInLater() const
{
    return m_gateState == asking && !m_welcome && m_reachability == storage::Reachability::reachable &&
           !m_signingIn && !canContinueOffline();
}

// The opposite of signInLater() in what it remembers: the entry is removed, so the next launch
// asks again. A sign-in still waiting for the browser is dropped, and its link is then refused.
void AccountService::continueOffline()
{
    if (!canContinueOffline())
        return;
    m_settings.remove(askedKey);
    if (m_pendingSignIn || m_signingIn) {
        m_pendingSignIn.reset();
        m_signInTimer->stop();
        m_signingIn = false;
        emit changed();
    }
    m_gateState = gatePassed;
    qCInfo(velmAccount, "ACCOUNT_CONTINUED_OFFLINE");
    emit changed();
    emit passed();
}

void AccountService::signInLater()
{
    if (!canSignInLater())
        return;
    // Stored so that the next launch with notes on this PC opens without the gate.
    m_settings.setValue(askedKey, true);
    m_gateState = gatePassed;
    qCInfo(velmAccount, "ACCOUNT_SIGN_IN_LATER");
    emit changed();
    emit passed();
}

// Starting and refreshing.

void AccountService::start()
{
    // Runs once per sign-in; signOutLocally() clears m_started, which lets the next sign-in run it
    // again.
    if (!isSignedIn() || m_started || m_detached)
        return;
    m_started = true;
    if (m_preferencesSync)
        m_preferencesSync->setAccountSync(m_settingsSync.get());
    readAccountLibrary();
    // Set before refresh(), so that the first settings to arrive already reach the preferences and
    // the library copy.
    m_settingsSync->changeCallback = [this](const storage::SettingsMap &entries) {
        if (m_preferencesSync)
            m_preferencesSync->applyAccountSettings(entries);
        readAccountLibrary();
    };
    refresh();
    if (onRefresh)
        onRefresh();
}

// Works in two steps, first the settings and then the identity. m_refreshing covers both, so a
// second call in between does nothing, and each way out that still belongs to this sign-in has to
// clear it.
void AccountService::refresh()
{
    if (!isSignedIn() || m_refreshing || m_detached)
        return;
    m_refreshing = true;
    const int generation = m_generation;
    m_settingsSync->connectAccount([this, generation](const std::optional<storage::AccountError> &error) {
        if (generation != m_generation)
            return;
        if (error) {
            m_refreshing = false;
            // Only "signedOut" ends the sign-in. Other errors keep it and leave m_lastRefreshMs
            // alone, so the next refreshIfStale() doesn't count this attempt as a refresh.
            if (error->code == storage::AccountError::signedOut)
                sessionEnded();
            else
                qCInfo(velmAccount, "ACCOUNT_SETTINGS_NOT_REACHED");
            return;
        }
        // From here on reconcileLibrary() may act, because the account's own record is now known.
        m_settingsReached = true;
        m_lastRefreshMs = now();
        readAccountLibrary();
        const std::shared_ptr<storage::NativeAccountClient> client = m_client;
        m_work.run(
            [client, this, generation]() -> storage::BackgroundWork::Completion {
                const storage::AccountIdentity identity = client->me();
                return [this, generation, identity] {
                    if (generation != m_generation)
                        return;
                    m_refreshing = false;
                    if (isSignedIn())
                        m_account = identity;
                    if (isSignedIn() && m_settingsReached)
                        reconcileLibrary();
                    emit changed();
                };
            },
            [this, generation](std::exception_ptr) {
                if (generation != m_generation)
                    return;
                m_refreshing = false;
                // The settings did arrive, so the library is compared even though the identity
                // couldn't be fetched; the old identity stays.
                reconcileLibrary();
                emit changed();
            });
    });
}

void AccountService::refreshIfStale()
{
    if (!isSignedIn() || m_detached)
        return;
    // Zero means not refreshed since signing in. If the last refresh was at 1,000,000 ms, a call
    // at 1,599,999 is skipped and one at 1,600,000 goes through.
    if (m_lastRefreshMs != 0 && now() - m_lastRefreshMs < refreshIntervalMs)
        return;
    refresh();
    if (onRefresh)
        onRefresh();
}

// Ending a sign-in.

void AccountService::sessionEnded()
{
    // The end of a session can be reported twice, by the client's handler and by a refresh. The
    // second report finds no account and stops, so the notice is shown once.
    if (!isSignedIn())
        return;
    signOutLocally();
    emit changed();
    if (notice)
        notice(tr("You were signed out of your Velmora account. Sign in again in Settings › Account."));
}

// Forgets what belongs to the account on this PC without contacting the service. The generation is
// raised first, which makes running answers stale. It emits nothing: callers add their messages
// and then emit changed(). m_signInError is left alone.
void AccountService::signOutLocally()
{
    ++m_generation;
    m_settingsSync->reset();
    if (m_preferencesSync)
        m_preferencesSync->detachAccountSync();
    m_account.reset();
    m_started = false;
    m_settingsReached = false;
    m_refreshing = false;
    m_lastRefreshMs = 0;
    m_lastLocal.reset();
    m_question.reset();
    m_accountLibrary = storage::AccountLibrary();
    m_deleteError.clear();
    m_signOutEverywhereError.clear();
    m_settings.remove(askedKey);
    m_settings.remove(declinedSettingKey);
    // The client may have dropped its credentials already, for example when it reported the end of
    // the session itself.
    if (m_client->isSignedIn())
        m_client->forgetCredentials();
}

// Gives beforeSignOut a limited time to finish work that still needs the account, then runs
// proceed exactly once. Without such a hook, or when signed out, proceed runs immediately.
// Otherwise it may run much later, so it has to check again what was true at the call.
void AccountService::signingOut(std::function<void()> proceed)
{
    if (!beforeSignOut || !isSignedIn()) {
        proceed();
        return;
    }
    auto once = std::make_shared<std::function<void()>>(std::move(proceed));
    auto runOnce = [once] {
        if (!*once)
            return;
        // Moved out and cleared before it runs, so neither the other caller nor a call from within
        // can run it a second time. The shared pointer keeps it alive for whichever comes last.
        const std::function<void()> run = std::move(*once);
        *once = nullptr;
        run();
    };
    // The timer is armed before the hook is called, since the hook may answer at once; the timer
    // then finds nothing left to run.
    QTimer::singleShot(signOutWaitMs, this, runOnce);
    beforeSignOut(runOnce);
}

// Say a request starts at generation 4. Signing out makes it 5: with nobody signed in, the answer
// is still used; after a new sign-in it is dropped, and only changed() is emitted so that the busy
// state disappears. Callers must clear their busy flag first.
bool AccountService::droppedAfterSignOut(int generation)
{
    // This PC signed out meanwhile and is signed in again, maybe to another account: the answer is
    // about a sign-in that is gone. Without a new sign-in it still says what happened to the old one.
    if (generation == m_generation || !isSignedIn())
        return false;
    emit changed();
    return true;
}

void AccountService::signOut()
{
    if (!isSignedIn())
        return;
    signingOut([this] {
        // The sign-in may have ended while beforeSignOut was at work.
        if (!isSignedIn())
            return;
        // Read before signOutLocally(), which makes the client forget them; the token is still
        // needed for the revocation.
        const std::optional<storage::AccountCredentials> stored = m_client->storedCredentials();
        signOutLocally();
        qCInfo(velmAccount, "ACCOUNT_SIGNED_OUT");
        if (stored) {
            const std::shared_ptr<storage::NativeAccountClient> client = m_client;
            const QString token = stored->accessToken;
            m_work.run(
                [client, token]() -> storage::BackgroundWork::Completion {
                    // The user doesn't wait for this. This PC is already signed out, and a failure
                    // is neither reported nor retried.
                    client->revoke(token);
                    return {};
                },
                {});
        }
        emit changed();
    });
}

void AccountService::signOutEverywhere()
{
    if (!isSignedIn() || m_signingOutEverywhere)
        return;
    // Set before the wait in signingOut(), so a second click during that time does nothing.
    m_signingOutEverywhere = true;
    m_signOutEverywhereError.clear();
    emit changed();
    signingOut([this] {
        const std::shared_ptr<storage::NativeAccountClient> client = m_client;
        const int generation = m_generation;
        m_work.run(
            [client, this, generation]() -> storage::BackgroundWork::Completion {
                client->signOutEverywhere();
                return [this, generation] {
                    m_signingOutEverywhere = false;
                    if (droppedAfterSignOut(generation))
                        return;
                    // Unlike signOut(), this PC signs out only after the service has confirmed. If
                    // the request fails for another reason than an ended session, the sign-in
                    // stays and the user can try again.
                    signOutLocally();
                    qCInfo(velmAccount, "ACCOUNT_SIGNED_OUT_EVERYWHERE");
                    emit changed();
                };
            },
            [this, generation](std::exception_ptr failure) {
                m_signingOutEverywhere = false;
                if (droppedAfterSignOut(generation))
                    return;
                const storage::AccountError error = toAccountError(failure);
                // The session was over already, so the other devices weren't signed out by this
                // request. This PC signs out too, and the message goes to m_signInError, which
                // signOutLocally() doesn't clear.
                if (error.code == storage::AccountError::signedOut) {
                    signOutLocally();
                    m_signInError = tr("Your sign-in had ended. Sign in again to sign out your other devices.");
                } else {
                    m_signOutEverywhereError =
                        error.code == storage::AccountError::unreachable
                            ? tr("Velmora can't reach your account right now, so your devices weren't signed out. "
                                 "Check your internet connection and try again.")
                            : tr("Your devices weren't signed out. Try again later.");
                    qCWarning(velmAccount, "ACCOUNT_SIGN_OUT_EVERYWHERE_FAILED");
                }
                emit changed();
            });
    });
}

// Follows signOutEverywhere(), but sends the request without first giving beforeSignOut its time.
// The local sign-in is removed only after the account has been deleted or the session turns out to
// be over.
void AccountService::deleteAccount()
{
    if (!isSignedIn() || m_deleting)
        return;
    m_deleting = true;
    m_deleteError.clear();
    emit changed();
    const std::shared_ptr<storage::NativeAccountClient> client = m_client;
    const int generation = m_generation;
    m_work.run(
        [client, this, generation]() -> storage::BackgroundWork::Completion {
            client->deleteAccount();
            return [this, generation] {
                m_deleting = false;
                if (droppedAfterSignOut(generation))
                    return;
                signOutLocally();
                qCInfo(velmAccount, "ACCOUNT_DELETED");
                emit changed();
            };
        },
        [this, generation](std::exception_ptr failure) {
            m_deleting = false;
            if (droppedAfterSignOut(generation))
                return;
            const storage::AccountError error = toAccountError(failure);
            if (error.code == storage::AccountError::signedOut) {
                signOutLocally();
                m_signInError = tr("Your sign-in had ended. Sign in again to delete your account.");
            } else {
                m_deleteError = error.code == storage::AccountError::unreachable
                                    ? tr("Velmora can't reach your account right now, so it wasn't deleted. "
                                         "Check your internet connection and try again.")
                                    : tr("Your account wasn't deleted. Try again later.");
                qCWarning(velmAccount, "ACCOUNT_DELETE_FAILED");
            }
            emit changed();
        });
}

// May be called again with other objects, and each may be null. They are borrowed, so they must
// outlive their use here or be replaced by another call.
void AccountService::connectServices(storage::SyncService *syncService, store::Library *library,
                                     PreferencesSync *preferencesSync)
{
    m_syncService = syncService;
    m_library = library;
    m_preferencesSync = preferencesSync;
    // A detached client would only make the sync service believe an account can relay for it.
    if (syncService && !m_detached)
        syncService->setAccountClient(m_client);
    // Covers preferences that arrive after start(); when they come first, start() makes the link
    // itself.
    if (preferencesSync && m_started)
        preferencesSync->setAccountSync(m_settingsSync.get());
    // Removes the link to the previous sync service, which would otherwise go on triggering
    // comparisons.
    disconnect(m_syncConnection);
    if (syncService)
        m_syncConnection =
            connect(syncService, &storage::SyncService::changed, this, &AccountService::reconcileLibrary);
    // Compares straight away if the account's settings are already in; if not, this does nothing
    // and the refresh does it later.
    reconcileLibrary();
}

} // namespace velm::app
