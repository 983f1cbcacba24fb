// The Settings window's Account tab over a scripted account server: its faces signed in and out,
// the confirmations, and the sealed notes' widget across rebuilds.

#include "account/accountservice.h"
#include "account/accountsettingspage.h"
#include "tests/account/scriptedaccount.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <semaphore>

namespace tst_accountsettingspage {

using namespace velm;
using app::AccountService;
using app::AccountSettingsPage;
using testing::ScriptedAccount;

namespace {

// The service together with a page over it, already shown when the constructor returns. The
// account isn't started: a test that needs the server's settings calls start itself.
struct Fixture {
    QTemporaryDir dir;
    QSettings settings{dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat};
    std::shared_ptr<ScriptedAccount> server = std::make_shared<ScriptedAccount>();
    // Stays null when the fixture is made over a keyring, since that constructor hands its own
    // vault to the client.
    std::shared_ptr<storage::MemoryAccountVault> vault;
    std::unique_ptr<AccountService> service;
    std::unique_ptr<AccountSettingsPage> page;

    // Without an identity the vault is empty and the page begins signed out. detached makes the
    // service of a copy without an account service.
    explicit Fixture(std::optional<storage::AccountIdentity> identity, bool detached = false)
    {
        std::optional<storage::AccountCredentials> credentials;
        if (identity)
            credentials = storage::AccountCredentials{QStringLiteral("a"), QStringLiteral("r"), 4102444800000, *identity};
        vault = std::make_shared<storage::MemoryAccountVault>(credentials);
        auto client = std::make_shared<storage::NativeAccountClient>(ScriptedAccount::base(), vault, server);
        service = std::make_unique<AccountService>(client, settings, detached);
        show();
    }

    // The service over a keyring stand-in, read as the program reads the keyring.
    explicit Fixture(std::shared_ptr<storage::AccountVault> keyring)
    {
        auto client = std::make_shared<storage::NativeAccountClient>(ScriptedAccount::base(), keyring, server);
        service = AccountService::readingInBackground(client, settings);
        show();
    }

    void show()
    {
        // Replaced before the page can be clicked, so a test that presses Sign In opens no real
        // browser.
        service->openBrowser = [](const QUrl &) {};
        page = std::make_unique<AccountSettingsPage>(service.get());
        page->resize(700, 800);
        page->show();
    }

    // The page was given a plain pointer to the service, so it has to go first.
    ~Fixture()
    {
        page.reset();
        service.reset();
    }

    // Finds by name among the widgets that would be visible with the page. The visibility matters:
    // a rebuilt page may still own old widgets of the same name. A null result is how the tests
    // say that something isn't offered.
    template <typename T = QWidget>
    T *find(const char *name) const
    {
        for (T *widget : page->findChildren<T *>(QLatin1String(name)))
            if (widget->isVisibleTo(page.get()))
                return widget;
        return nullptr;
    }

    // Gives an empty string both for a label that isn't visible and for one without text, so a
    // test can compare with an empty QString to say that nothing is shown.
    QString text(const char *name) const
    {
        auto *label = find<QLabel>(name);
        return label ? label->text() : QString();
    }
};

// A keyring whose answer is held until the test lets it go, or that can't be read at all.
class KeyringStandIn : public storage::MemoryAccountVault {
public:
    // With true the read is held until letGo is released or 20 seconds are over, and with false it
    // ends at once. Both end as unreadable, so true is for looking at the page while the read is
    // still going on.
    explicit KeyringStandIn(bool answers) : m_answers(answers) {}
    std::optional<storage::AccountCredentials> read(bool &unreadable) const override
    {
        if (m_answers)
            letGo.try_acquire_for(std::chrono::seconds(20));
        unreadable = true;
        return std::nullopt;
    }
    // Mutable because read is const. A binary semaphore holds at most one permit, so a test may
    // release it once.
    mutable std::binary_semaphore letGo{0};

private:
    bool m_answers;
};

// Answers the next confirmation with Esc, or with its action button.
void answerNextBox(bool confirm, QString *title = nullptr)
{
    // Has to be called before the click that opens the box. The click doesn't return while the box
    // is open, but the box's own event loop runs this timer. title is copied as a pointer, so its
    // string must live until then.
    QTimer::singleShot(0, [=] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // With no box open nothing is answered and title stays empty, which the comparison in the
        // test then reports.
        if (!box)
            return;
        if (title)
            *title = box->windowTitle();
        if (!confirm) {
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        // Picked by its role and not by its text, so the same helper confirms signing out, signing
        // out everywhere and deleting.
        for (QAbstractButton *button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::DestructiveRole)
                button->click();
    });
}

} // namespace

class TestAccountSettingsPage : public QObject {
    Q_OBJECT

private slots:
    // Empty fields show a dash, so the rows don't look broken. The library row is missing because
    // the account's settings haven't been read.
    void emptyNameAndEmail()
    {
        Fixture f(storage::AccountIdentity(QStringLiteral("id"), QString(), QString()));
        QCOMPARE(f.text("accountName"), QStringLiteral("—"));
        QCOMPARE(f.text("accountEmail"), QStringLiteral("—"));
        QVERIFY(!f.find("accountLibrary"));
        QVERIFY(f.find("accountSignOut"));
        QVERIFY(!f.find("accountSignIn"));
    }

    // Names from the service are shown as written, markup and all.
    void namesAreText()
    {
        Fixture f(storage::AccountIdentity(QStringLiteral("id"), QStringLiteral("<b>Ada</b>"),
                                           QStringLiteral("<a href=\"x\">ada</a>@example.com")));
        QCOMPARE(f.text("accountName"), QStringLiteral("<b>Ada</b>"));
        // The text alone would prove little: a label returns its source text even when it draws it
        // as markup. The plain format is what keeps the tags visible as written.
        QCOMPARE(f.find<QLabel>("accountName")->textFormat(), Qt::PlainText);
        QCOMPARE(f.find<QLabel>("accountEmail")->textFormat(), Qt::PlainText);
    }

    // The location's path holds markup, which must come out unchanged after "Box › ". A provider
    // that isn't known and a null value both hide the row and show no error.
    void theAccountsLibrary_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("present") << QJsonValue(storage::LibraryLocation(storage::LibraryProvider::box,
                                                                        QStringLiteral("Notes/<i>Work</i>"),
                                                                        std::nullopt, false)
                                                   .toJson())
                                 << QStringLiteral("Box › Notes/<i>Work</i>");
        QTest::newRow("unreadable") << QJsonValue(QJsonObject{{QStringLiteral("provider"), QStringLiteral("floppy")}})
                                    << QString();
        QTest::newRow("absent") << QJsonValue(QJsonValue::Null) << QString();
    }

    void theAccountsLibrary()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, shown);
        Fixture f(storage::AccountIdentity(QStringLiteral("id"), QStringLiteral("Ada"), QStringLiteral("a@b.c")));
        // Put on the server before start, which reads the settings at once.
        f.server->setSettings({{QStringLiteral("library"),
                                QJsonObject{{QStringLiteral("updated"), 1.0}, {QStringLiteral("value"), value}}}});
        f.service->start();
        QTRY_VERIFY_WITH_TIMEOUT(f.service->settingsReached() && !f.service->isRefreshing(), 10000);
        QCoreApplication::processEvents();
        QCOMPARE(f.text("accountLibrary"), shown);
    }

    // Signed out while a sign-in waits; then its time runs out.
    void pendingAndTimedOutSignIn()
    {
        // Runs through three faces of one page: signed out, waiting and failed. The widgets are
        // looked up anew for each check, because a change of face may replace them.
        Fixture f(std::nullopt);
        QVERIFY(f.find("accountSignIn"));
        QVERIFY(!f.find("accountSignOut"));
        // Leaves enough time to check the waiting face and still runs out well within the 5
        // seconds allowed below.
        f.service->signInTimeoutMs = 200;
        QTest::mouseClick(f.find<QPushButton>("accountSignIn"), Qt::LeftButton);
        QCoreApplication::processEvents();
        QCOMPARE(f.find<QPushButton>("accountSignIn")->text(), QStringLiteral("Signing In…"));
        QVERIFY(!f.find<QPushButton>("accountSignIn")->isEnabled());
        QCOMPARE(f.find<QPushButton>("accountCreate")->text(), QStringLiteral("Create Account…"));
        QVERIFY(!f.find<QPushButton>("accountCreate")->isEnabled());
        QVERIFY(f.find("accountCancel"));
        QTRY_VERIFY_WITH_TIMEOUT(f.find("accountError"), 5000);
        QCOMPARE(f.text("accountError"), QStringLiteral("Signing in took too long. Try again."));
        QVERIFY(f.find<QPushButton>("accountSignIn")->isEnabled());
        QVERIFY(!f.find("accountCancel"));
    }

    void declinedConfirmationsDoNothing_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("title");
        QTest::newRow("sign out") << QStringLiteral("accountSignOut") << QStringLiteral("Sign out of Velmora on this PC?");
        QTest::newRow("everywhere") << QStringLiteral("accountSignOutEverywhere")
                                    << QStringLiteral("Sign out of all devices?");
        QTest::newRow("delete") << QStringLiteral("accountDelete") << QStringLiteral("Delete your Velmora account?");
    }

    // Presses the same button twice, first leaving the box with Esc, then confirming. The second
    // round also shows that declining left the button usable.
    void declinedConfirmationsDoNothing()
    {
        QFETCH(QString, button);
        QFETCH(QString, title);
        Fixture f(storage::AccountIdentity(QStringLiteral("id"), QStringLiteral("Ada"), QStringLiteral("a@b.c")));
        QString seen;
        answerNextBox(false, &seen);
        QTest::mouseClick(f.find<QPushButton>(qPrintable(button)), Qt::LeftButton);
        // Already filled in here, because the box was opened and answered inside the click.
        QCOMPARE(seen, title);
        QCoreApplication::processEvents();
        QVERIFY(f.service->isSignedIn());
        QVERIFY(!f.service->isDeleting() && !f.service->isSigningOutEverywhere());
        QCOMPARE(f.server->hits(QStringLiteral("DELETE api/account")), 0);
        QCOMPARE(f.server->hits(QStringLiteral("POST api/account/signout-everywhere")), 0);

        answerNextBox(true);
        QTest::mouseClick(f.find<QPushButton>(qPrintable(button)), Qt::LeftButton);
        // All three actions end signed out on this PC, so one check fits every row.
        QTRY_VERIFY_WITH_TIMEOUT(!f.service->isSignedIn(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(f.find("accountSignIn"), 5000);
    }

    // A deletion refused because the sign-in had ended turns the page to its signed-out face.
    void deletionAfterTheSignInEnded()
    {
        Fixture f(storage::AccountIdentity(QStringLiteral("id"), QStringLiteral("Ada"), QStringLiteral("a@b.c")));
        // The deletion is turned down with 401 and the renewal with invalid_grant, which together
        // mean that the sign-in is over. With the 401 alone the client could renew its token.
        f.server->setRoute([](const QString &key, const sync::HttpRequest &) -> std::optional<sync::HttpResponse> {
            if (key == QLatin1String("DELETE api/account"))
                return ScriptedAccount::json(401, {});
            if (key == QLatin1String("POST native/token"))
                return ScriptedAccount::json(400, {{QStringLiteral("error"), QStringLiteral("invalid_grant")}});
            return std::nullopt;
        });
        answerNextBox(true);
        QTest::mouseClick(f.find<QPushButton>("accountDelete"), Qt::LeftButton);
        QCoreApplication::processEvents();
        // The answer may come before or after this check. Until it comes the button is disabled or
        // gone, and once it has come the deletion is no longer running, so one of the three must
        // hold.
        QVERIFY(!f.find<QPushButton>("accountDelete") || !f.find<QPushButton>("accountDelete")->isEnabled() ||
                !f.service->isDeleting());
        QTRY_VERIFY_WITH_TIMEOUT(f.find("accountSignIn"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(f.text("accountError"),
                                  QStringLiteral("Your sign-in had ended. Sign in again to delete your account."), 5000);
    }

    // Where no sign-in can be made, the page says why and offers none: a copy without an account
    // service (and so no sealed notes to send), a keyring still being read, a keyring that can't be.
    void noSignInWhereNoneCanBeMade_data()
    {
        // 0 is a detached service, 1 a keyring still held, 2 a keyring that failed. The sealedNote
        // column expects the extra text about sealed notes for the detached service alone.
        QTest::addColumn<int>("situation");
        QTest::addColumn<QString>("begins");
        QTest::addColumn<bool>("sealedNote");
        QTest::newRow("no account service") << 0 << "This copy of Velmora has no account service" << true;
        QTest::newRow("keyring being read") << 1 << "Velmora is reading your sign-in from the system keyring" << false;
        QTest::newRow("keyring unreadable") << 2 << "Velmora can't read your sign-in from the system keyring" << false;
    }
    void noSignInWhereNoneCanBeMade()
    {
        QFETCH(int, situation);
        QFETCH(QString, begins);
        QFETCH(bool, sealedNote);
        std::shared_ptr<KeyringStandIn> keyring;
        // Held by pointer because the situations need different constructors and a fixture can't
        // be moved.
        std::unique_ptr<Fixture> made;
        if (situation == 0) {
            made = std::make_unique<Fixture>(std::nullopt, true);
        } else {
            keyring = std::make_shared<KeyringStandIn>(situation == 1);
            made = std::make_unique<Fixture>(keyring);
        }
        // Whatever ends the test, the held keyring answers before the service goes.
        struct Answer {
            std::shared_ptr<KeyringStandIn> keyring;
            ~Answer()
            {
                // Empty in the detached situation, where there is no keyring to release.
                if (keyring)
                    keyring->letGo.release();
            }
        };
        Fixture &f = *made;
        // Declared after made, so it is destroyed first, also when a check fails and the test
        // returns early. Otherwise the service could go while its read is still held.
        const Answer answer{keyring};
        // Becomes null when the widget is deleted, so the last check can tell hidden from
        // destroyed.
        QPointer<QWidget> sealed = new QWidget;
        f.page->setSealedNotesSection(sealed);
        // The failed read has to have arrived first. In situation 1 the read must still be
        // running, so there is nothing to wait for.
        if (situation == 2)
            QTRY_VERIFY(f.service->isSignInUnreadable());
        QCoreApplication::processEvents();
        // processEvents leaves widgets marked by deleteLater in place, so their deletion is forced
        // here. Old widgets are then really gone before the page is searched.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY2(f.text("accountUnavailable").startsWith(begins), qPrintable(f.text("accountUnavailable")));
        QCOMPARE(f.text("sealedUnavailable").isEmpty(), !sealedNote);
        for (const char *name : {"accountSignIn", "accountCreate", "accountCancel", "accountSignOut"})
            QVERIFY2(!f.find(name), name);
        // Catches a button under a name the list above doesn't have.
        for (QPushButton *button : f.page->findChildren<QPushButton *>())
            QVERIFY2(!button->isVisibleTo(f.page.get()), qPrintable(button->text()));
        // Without any label the loop below would pass without having checked anything.
        QVERIFY(!f.page->findChildren<QLabel *>().isEmpty());
        for (QLabel *label : f.page->findChildren<QLabel *>())
            QVERIFY2(!label->isVisibleTo(f.page.get()) || label->text() != QStringLiteral("Not signed in"),
                     "shown as signed out");
        QVERIFY(sealed && !sealed->isVisibleTo(f.page.get()));
    }

    // The widget is given to the page once and has to outlive the widgets around it, which are
    // replaced when the service changes.
    void sealedNotesSurviveRebuilds()
    {
        Fixture f(storage::AccountIdentity(QStringLiteral("id"), QStringLiteral("Ada"), QStringLiteral("a@b.c")));
        QPointer<QWidget> sealed = new QWidget;
        sealed->setObjectName(QStringLiteral("sealedNotes"));
        f.page->setSealedNotesSection(sealed);
        for (int i = 0; i < 5; ++i) {
            emit f.service->changed();
            QCoreApplication::processEvents();
            // Carries out the deletions of each round, so a section still lying in a discarded
            // part of the page would be destroyed and the pointer would turn null.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        QVERIFY(sealed);
        QVERIFY(sealed->isVisibleTo(f.page.get()));
        f.service->signOut();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(sealed);
        // The signed-out face hides the section but keeps it.
        QVERIFY(!sealed->isVisibleTo(f.page.get()));
    }
};

} // namespace tst_accountsettingspage

// As the test class is declared in this source file, its moc output is included after it.
VELM_TEST_MAIN(tst_accountsettingspage::TestAccountSettingsPage)
#include "tst_accountsettingspage.moc"
