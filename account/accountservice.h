#pragma once

#include "account/accountidentity.h"
#include "account/client/accountcredentials.h"
#include "account/client/nativeaccountclient.h"
#include "account/preferencessync.h"
#include "storage/accountclient.h"
#include "storage/backgroundwork.h"
#include "storage/librarysetting.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QSettings;
class QTimer;
class QWidget;

namespace velm::store {
class Library;
}
namespace velm::storage {
class AccountSettingsSync;
class SyncService;
struct StorageSettings;
}

namespace velm::app {

// The account's failure as the user interface hears it: an AccountError as it is, anything else
// "failed" without a detail.
storage::AccountError toAccountError(std::exception_ptr error);

// The program's one view of the Velmora account: whether this PC is signed in and as whom, the
// browser sign-in that comes back through "velmora://account/callback", the question at launch,
// the account's refreshes, signing out and deleting, and where the account says the notes are kept.
// Lives on the GUI thread; every network call runs on a "Velmora account" thread of its own and
// its completion comes back here. The windows that show the account only read its state, call its
// operations and rebuild on changed().
class AccountService : public QObject {
    Q_OBJECT
public:
    // What this PC's notes and the account's record disagree about.
    struct LibraryQuestion {
        enum Kind : int {
            conflict = 0,       // this PC syncs to another cloud location than the account names
            accountChanged = 1, // this PC keeps its notes where the account can't name them
        };
        int kind = conflict;
        storage::LibraryLocation thisPc; // empty for accountChanged
        storage::LibraryLocation account;
    };

    enum GateState : int { undecided = 0, asking = 1, gatePassed = 2 };
    // Where this PC's sign-in stands while and after it is read from the keyring.
    enum SignInRead : int {
        signInKnown = 0,      // read: signed in or not
        readingSignIn = 1,    // the keyring hasn't answered yet (an unlock prompt may be up)
        signInUnreadable = 2, // the keyring didn't answer: nothing says whether this PC is signed in
    };

    AccountService(std::shared_ptr<storage::NativeAccountClient> client, QSettings &settings, bool detached,
                   QObject *parent = nullptr);
    ~AccountService() override;

    // The service of a normal run: the account's credentials in the keyring, the network. Detached,
    // it is never signed in and never reaches out.
    // Its sign-in is read from the keyring off the window's thread: the keyring may wait for an
    // unlock prompt to be answered.
    static std::unique_ptr<AccountService> create(QSettings &settings, bool detached = false);
    // A service whose client's vault is read on a thread of its own, as the keyring must be: it
    // starts with its sign-in unread, and says so until the vault answers.
    static std::unique_ptr<AccountService> readingInBackground(std::shared_ptr<storage::NativeAccountClient> client,
                                                         QSettings &settings);
    // A service that never reaches the network, signed in when credentials are given.
    static std::unique_ptr<AccountService> offline(QSettings &settings,
                                                   const std::optional<storage::AccountCredentials> &credentials);

    // Opens the sign-in address: by default the "velmora" scheme is registered for this program and
    // the address handed to the desktop.
    std::function<void(const QUrl &)> openBrowser;
    // A one-line notice to the user; the main window installs it.
    std::function<void(const QString &)> notice;
    // Lets another service finish its own work before a sign-out goes on; it calls the function it is
    // given when done.
    std::function<void(std::function<void()>)> beforeSignOut;
    // Called right after start and refreshIfStale asked for a refresh.
    std::function<void()> onRefresh;
    int signInTimeoutMs = 600000;
    // How long a sign-out waits for beforeSignOut.
    int signOutWaitMs = 5000;
    // ms since the epoch; empty reads the system time.
    std::function<qint64()> clock;

    // The state the account's windows show.
    bool isSignedIn() const { return m_account.has_value(); }
    const std::optional<storage::AccountIdentity> &account() const { return m_account; }
    int gateState() const { return m_gateState; }
    bool isWelcome() const { return m_welcome; }
    std::optional<storage::Reachability> reachability() const { return m_reachability; }
    // Whether the last check that ended found the server unreachable, also while the next one runs.
    bool lastCheckFoundUnreachable() const { return m_lastFoundUnreachable; }
    bool isChecking() const { return m_checking; }
    bool isSigningIn() const { return m_signingIn; }
    const QString &signInError() const { return m_signInError; }
    bool signInFailed() const { return m_signInFailed; }
    bool isDeleting() const { return m_deleting; }
    const QString &deleteError() const { return m_deleteError; }
    bool isSigningOutEverywhere() const { return m_signingOutEverywhere; }
    const QString &signOutEverywhereError() const { return m_signOutEverywhereError; }
    const storage::AccountLibrary &accountLibrary() const { return m_accountLibrary; }
    const std::optional<LibraryQuestion> &question() const { return m_question; }
    bool isStarted() const { return m_started; }
    bool settingsReached() const { return m_settingsReached; }
    bool isRefreshing() const { return m_refreshing; }
    qint64 lastRefreshMs() const { return m_lastRefreshMs; }
    bool hasPendingSignIn() const { return m_pendingSignIn.has_value(); }
    storage::AccountSettingsSync &settingsSync() { return *m_settingsSync; }
    const std::shared_ptr<storage::NativeAccountClient> &client() const { return m_client; }
    // Made with its tokens held in memory only: never signed in, never reaching out. A copy
    // without an account service runs with a detached one.
    bool isDetached() const { return m_detached; }
    int signInRead() const { return m_signInRead; }
    bool isReadingSignIn() const { return m_signInRead == readingSignIn; }
    bool isSignInUnreadable() const { return m_signInRead == signInUnreadable; }
    // Whether signing in can start here now: an account service, and a sign-in known not to be there.
    bool canSignIn() const { return !m_detached && m_signInRead == signInKnown && !isSignedIn(); }
    // Runs the event loop until the sign-in has been read or ms have passed, whichever is first.
    void waitForSignIn(int ms);

    // Decides, once, whether the launch waits behind the account gate; hasContent tells a library
    // with notes (or a storage) from a new installation.
    void askAtLaunch(bool hasContent);
    void start();
    void signIn(bool createAccount);
    void cancelSignIn();
    // True when the line was the pending sign-in's callback and the sign-in goes on; any other line
    // is left to the caller, untouched.
    bool handleCallback(const QString &line);
    void checkReachability();
    bool canContinueOffline() const;
    bool canSignInLater() const;
    void continueOffline();
    void signInLater();
    void refresh();
    void refreshIfStale();
    void connectServices(storage::SyncService *syncService, store::Library *library,
                         PreferencesSync *preferencesSync);
    void signOut();
    void signOutEverywhere();
    void deleteAccount();

    // Where the notes are kept.
    void reconcileLibrary();
    std::optional<storage::LocalLibrary> localLibrary() const;
    void applyLibrary(const storage::LocalLibrary &local);
    std::optional<storage::LibraryLocation> declinedLibrary() const;
    // Shows the pending question, if any, and acts on the answer.
    void askLibrary(QWidget *parent);
    void acceptLibrary();
    void keepThisLibrary();
    void declineLibrary();
    void dismissLibraryQuestion();
    // The question's title and text, as plain text.
    static QString libraryQuestionTitle(const LibraryQuestion &question);
    static QString libraryQuestionText(const LibraryQuestion &question);

signals:
    void changed();
    void passed();
    void libraryAsked();
    void openLibraryRequested(const velm::storage::LibraryLocation &library);

protected:
    // What the sync service says of this PC's storage. Tests stand in for the sync service here.
    virtual std::optional<storage::StorageSettings> syncStorage() const;
    virtual int syncStorageLoadState() const;
    virtual bool syncEncrypted() const;

private:
    enum class ReadSignIn { now, inBackground };
    AccountService(ReadSignIn read, std::shared_ptr<storage::NativeAccountClient> client, QSettings &settings,
                   bool detached, QObject *parent);
    void readSignIn();
    qint64 now() const;
    void signInTimedOut();
    void finishSignIn(const storage::NativeAccountClient::SignIn &signIn, const QString &callbackUrl);
    void sessionEnded();
    void signOutLocally();
    void signingOut(std::function<void()> proceed);
    bool droppedAfterSignOut(int generation);
    void readAccountLibrary();

    std::shared_ptr<storage::NativeAccountClient> m_client;
    QSettings &m_settings;
    bool m_detached;
    std::unique_ptr<storage::AccountSettingsSync> m_settingsSync;
    int m_gateState = undecided;
    int m_signInRead = signInKnown;
    bool m_startWhenRead = false;
    bool m_welcome = false;
    std::optional<storage::AccountIdentity> m_account;
    std::optional<storage::Reachability> m_reachability;
    bool m_checking = false;
    bool m_lastFoundUnreachable = false;
    bool m_signingIn = false;
    QString m_signInError;
    bool m_signInFailed = false;
    bool m_deleting = false;
    QString m_deleteError;
    bool m_signingOutEverywhere = false;
    QString m_signOutEverywhereError;
    storage::AccountLibrary m_accountLibrary;
    std::optional<LibraryQuestion> m_question;
    std::optional<storage::NativeAccountClient::SignIn> m_pendingSignIn;
    QTimer *m_signInTimer;
    bool m_started = false;
    bool m_settingsReached = false;
    bool m_refreshing = false;
    qint64 m_lastRefreshMs = 0;
    int m_generation = 0;
    std::optional<storage::LocalLibrary> m_lastLocal;
    storage::SyncService *m_syncService = nullptr;
    store::Library *m_library = nullptr;
    PreferencesSync *m_preferencesSync = nullptr;
    QMetaObject::Connection m_syncConnection;
    storage::BackgroundWork m_work{this};
};

} // namespace velm::app
