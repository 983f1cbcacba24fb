/*
 * Takes one Dropbox account from sign-in to a settled sync using the program's own sign-in flow,
 * token source, provider and vault, with a fake server in place of Dropbox and curl in place of
 * the browser. The tokens go from the loopback listener to the keyring, and providerOverride reads
 * them from there again for holdsLibrary, adopt and the last pass. The order is fixed, as each
 * step uses what the one before it left. At the end the ids named in the storage files are
 * compared with those in the keyring, read by a separate tool.
 */
#include "sync/service/syncservice.h"

#include "storage/credentials.h"
#include "storage/loopback.h"
#include "storage/tokensource.h"
#include "store/core/library.h"
#include "sync/service/storagesettings.h"
#include "tests/keyringsession.h"
#include "tests/pythonoracle.h"
#include "tests/sync/providers/dropboxfake.h"
#include "tests/sync/service/servicejobs.h"
#include "tests/sync/service/storagefixture.h"
#include "tests/testmain.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QUuid>

namespace tst_dropboxsignin {

using namespace velm;
using storage::SyncServiceJobs;
using testing::Outcome;

namespace {

// The credential ids whose tokens the keyring holds under the prefix, as secret-tool lists them.
QStringList keyringIds(const QString &prefix)
{
    // Asking a separate program instead of the vault shows what the keyring really holds, whatever
    // the vault itself reports.
    QProcess search;
    search.start(QStringLiteral("secret-tool"),
                 {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("xdg:schema"),
                  QStringLiteral("com.velmora.Credential")});
    // A timeout returns a sentence in place of an id, so the caller's comparison fails and shows
    // the cause, where an empty list would look like an empty keyring.
    if (!search.waitForFinished(20000))
        return {QStringLiteral("secret-tool did not finish")};
    // Both streams are joined, so it does not matter on which of them the attributes are printed.
    const QString listing = QString::fromUtf8(search.readAllStandardOutput() + search.readAllStandardError());
    QStringList ids;
    // The multiline option makes the anchors match at each line of the listing instead of just at
    // its two ends.
    const QRegularExpression target(QStringLiteral("^attribute\\.target = (.*)$"), QRegularExpression::MultilineOption);
    for (auto match = target.globalMatch(listing); match.hasNext();) {
        const QString name = match.next().captured(1).trimmed();
        const QString start = prefix + QStringLiteral("/tokens.");
        // With the prefix p, the target p/tokens.dropbox.1 gives the id dropbox.1, as the cut is
        // exactly as long as the start. Targets that contain a # are left out.
        if (name.startsWith(start) && !name.contains(u'#'))
            ids.append(name.mid(start.size()));
    }
    // Sorted so that a comparison does not depend on the order in which the tool lists its
    // entries.
    ids.sort();
    return ids;
}

} // namespace

class DropboxSignInTest : public QObject {
    Q_OBJECT

    testing::KeyringSession m_keyring;
    testing::DropboxFake m_fake;

private slots:
    // Qt Test calls this once before the test slots and skips them if it fails, so they can rely
    // on both servers. The two report differently: the keyring returns false and fills in the
    // error, while the fake returns a text that is empty on success.
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_keyring.start(&error), qPrintable(error));
        const QString failed = m_fake.start(QStringLiteral(VELMORA_DROPBOX_FAKE));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }

    // The whole way through Dropbox's sign-in: the page goes to a browser (curl, following the
    // redirect), the loopback listener takes the code and exchanges it, the tokens go to the
    // keyring, the probe lands, adopting copies the 50 notes, and the next pass brings nothing new.
    // The storage files hold no token, and the keyring holds exactly the ids the file names.
    void signsInAdoptsAndSyncs()
    {
        QTemporaryDir data;
        const QString path = data.filePath(QStringLiteral("velmora.sqlite3"));
        auto library = store::Library::open(path);
        for (int k = 0; k < 50; ++k)
            library->createNote({}, QStringLiteral("Note %1").arg(k));

        // A new prefix for each run keeps its entries apart from those of other runs, so the final
        // listing can be compared exactly.
        const QString prefix = QStringLiteral("com.velmora.test-") + QUuid::createUuid().toString(QUuid::Id128);
        storage::SyncService service(data.path());
        auto vault = std::make_shared<storage::CredentialVault>(prefix);
        service.tokenVault = vault;
        service.builtInKey = [](sync::ProviderKind kind) {
            return kind == sync::ProviderKind::dropbox ? QStringLiteral("fake-app-key") : QString();
        };
        const QString base = m_fake.base();
        // Takes the configuration by value and returns the changed copy, so the service's own
        // stays as it is. The base address is captured by value too, because copies of this lambda
        // live on inside the service's callbacks.
        const auto atFake = [base](storage::OAuthConfig config) {
            config.authorizeUrl = QUrl(base + QStringLiteral("/oauth2/authorize"));
            config.tokenUrl = QUrl(base + QStringLiteral("/oauth2/token"));
            // Any free port: other tests may listen on Dropbox's own.
            config.fixedPort.reset();
            return config;
        };
        // The page opener, the transport and the cancel flag still come from the service, so
        // nothing but the addresses and the port differs from an ordinary sign-in.
        service.oauthSignIn = [atFake](const storage::OAuthConfig &config, const storage::SignInContext &context) {
            return storage::oauth::signIn(atFake(config), *context.transport, context.openBrowser, 60000,
                                          context.cancel.get());
        };
        // The lambda below is stored in the service itself, so it refers to the service by plain
        // pointer instead of owning it.
        storage::SyncService *owner = &service;
        testing::DropboxFake *fake = &m_fake;
        service.providerOverride = [owner, fake, atFake](const storage::ProviderConfiguration &place)
            -> std::shared_ptr<sync::StorageProvider> {
            // The credential id is dereferenced below, so a place without one has to leave here;
            // other kinds have no fake server to talk to.
            if (place.kind != sync::ProviderKind::dropbox || !place.credentialID)
                return nullptr;
            // The token source needs the redirected addresses as well, or a token refresh would go
            // to Dropbox itself.
            auto tokens = std::make_shared<storage::RefreshingTokenSource>(
                *place.credentialID, atFake(*owner->oauthConfig(place.kind)), owner->tokenVault, owner->transport);
            return std::make_shared<sync::DropboxStorageProvider>(tokens, owner->transport,
                                                                  place.storageRoot.value_or(QString()), fake->api(),
                                                                  fake->content());
        };
        testing::PageHost host(path);
        // The browser: curl follows the page's redirect to the listener, as a browser would.
        QProcess browser;
        // Starting the process does not wait for it, so the event loop keeps running while curl
        // follows the redirect. The status and final address it prints are used in the failure
        // message further down.
        host.opener = [&browser](const QUrl &url) {
            browser.start(QStringLiteral("curl"), {QStringLiteral("-sSL"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                                   QStringLiteral("-w"), QStringLiteral("%{http_code} %{url_effective}"),
                                                   url.toString(QUrl::FullyEncoded)});
        };
        // The work that starting sets off is waited out first, so the connection begins on an idle
        // service.
        service.start(&host);
        QTRY_VERIFY(!SyncServiceJobs::jobRunning(service));

        Outcome connected;
        service.connectProvider(sync::ProviderKind::dropbox, connected.onConnected(), connected.onFailure());
        QTRY_VERIFY_WITH_TIMEOUT(connected.ended(), 60000);
        // The connection can end before curl has exited; waiting here completes the output that
        // the next check may print.
        browser.waitForFinished(20000);
        QVERIFY2(connected.place, qPrintable((connected.failure ? connected.failure->message : QString()) + u' ' +
                                             QString::fromUtf8(browser.readAllStandardOutput() + browser.readAllStandardError())));
        QCOMPARE(host.pages.size(), 1);
        QCOMPARE(host.pages.front().path(), QStringLiteral("/oauth2/authorize"));
        QCOMPARE(connected.place->account->label, QStringLiteral("franz@example.com"));
        QCOMPARE(connected.place->account->accountId,
                 std::optional<QString>(QStringLiteral("dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc")));
        QVERIFY(m_fake.files().contains(QStringLiteral("/.velm-check")));
        const std::optional<storage::OAuthTokens> tokens = vault->load(*connected.place->credentialID);
        QVERIFY(tokens);
        QVERIFY(tokens->accessToken.startsWith(QStringLiteral("dropbox-token-")));

        // The check file is already in the fake's listing, yet the answer must be no, because it
        // is not a library's descriptor.
        std::optional<bool> holds;
        service.holdsLibrary(*connected.place, [&](bool found) { holds = found; });
        QTRY_VERIFY(holds.has_value());
        QVERIFY(!*holds);

        Outcome adopted;
        service.adopt(*connected.place, false, adopted.onDone(), adopted.onFailure());
        QTRY_VERIFY_WITH_TIMEOUT(adopted.ended(), 120000);
        QVERIFY2(adopted.done, qPrintable(adopted.failure ? adopted.failure->message : QString()));
        const QJsonObject files = m_fake.files();
        int noteFiles = 0;
        // The keys are full paths, so the prefix counts the note files and passes over the check
        // file and whatever else the copy wrote.
        for (auto it = files.begin(); it != files.end(); ++it)
            noteFiles += it.key().startsWith(QStringLiteral("/items/note/")) ? 1 : 0;
        QCOMPARE(noteFiles, 50);
        // The number of reports is taken once the service is idle. Otherwise a late report from
        // the adoption would be blamed on the pass that follows.
        QTRY_VERIFY_WITH_TIMEOUT(!service.syncing && !SyncServiceJobs::jobRunning(service), 60000);
        const int reports = host.reports.size();
        bool passed = false;
        service.syncNow(true, [&] { passed = true; });
        QTRY_VERIFY_WITH_TIMEOUT(passed, 60000);
        QCOMPARE(host.reports.size(), reports);
        QCOMPARE(service.status.kind, storage::SyncStatus::Kind::synced);

        // The access token is loaded again because it may have been refreshed since the sign-in;
        // the refresh token comes from the first load.
        const QJsonObject check = testing::pythonAnswer(
            VELMORA_STORAGE_FILES_CHECK,
            {data.path(), vault->load(*connected.place->credentialID)->accessToken, *tokens->refreshToken});
        // Without this check a missing answer would turn into an empty list and look like a
        // missing id.
        QVERIFY(check.contains("credentials"));
        QStringList named;
        for (const QJsonValue &id : check.value("credentials").toArray())
            named.append(id.toString());
        QCOMPARE(named, QStringList{*connected.place->credentialID});
        QCOMPARE(keyringIds(prefix), named);

        // The host was declared after the service and is destroyed before it, so the service is
        // stopped while the host still exists.
        service.stop();
        // Removed last, because the token check and the keyring listing above need the entry.
        vault->remove(*connected.place->credentialID);
    }
};

VELM_TEST_MAIN(DropboxSignInTest)

#include "tst_dropboxsignin.moc"

} // namespace tst_dropboxsignin
