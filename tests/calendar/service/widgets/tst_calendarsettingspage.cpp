// The Calendar settings page: accounts with their state, calendars and actions, sign-in and its
// status line, the disconnect question, and the user's own OAuth clients.

#include "calendarfixture.h"

#include "calendar/service/widgets/calendarsettingspage.h"
#include "storage/credentials.h"
#include "store/core/library.h"
#include "tests/testmain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

namespace tst_calendarsettingspage {

using namespace velm;
using testing::berlinTime;
using testing::CalendarFixture;

namespace {

// A system without a password store: nothing is kept.
struct NoPasswordStore : storage::CredentialBackend {
    // The page's complaint about the secret names the store as unavailable, and that is the
    // condition reported here.
    bool available() const override { return false; }
    std::optional<QByteArray> read(const QString &) override { return std::nullopt; }
    // A failed write is what makes saving a secret fail; the read above then finds nothing either,
    // so no test sees a half-kept value.
    bool write(const QString &, const QByteArray &) override { return false; }
    void remove(const QString &) override {}
    QStringList targets(const QString &) override { return {}; }
};

// Rebuilt rows are hidden at once and deleted later; new ones are shown by the next event loop turn.
bool replaced(const QWidget *w)
{
    // The walk goes up through the parents because a rebuilt row is hidden as a whole: its labels
    // and buttons carry no hide of their own. isHidden() alone isn't enough, since it is also true
    // of a page that was never shown and of a new child added to a visible parent. Only an
    // explicit hide sets the second attribute as well. A null widget ends the loop at once and
    // counts as not replaced.
    for (; w; w = w->parentWidget()) {
        if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide))
            return true;
    }
    return false;
}

// Takes the first live button with exactly this text, so with several accounts it is the first one
// found. Null means that no live button has the text, and tests use that to assert absence. A
// click may rebuild the rows, so look the button up again afterwards instead of holding the
// pointer.
QPushButton *pageButton(QWidget &page, const QString &text)
{
    for (QPushButton *b : page.findChildren<QPushButton *>()) {
        if (b->text() == text && !replaced(b))
            return b;
    }
    return nullptr;
}

// Works on a page that was never shown, where isVisible() would be false for every label. Labels
// with no text are left out, and so are those in rows that were already replaced.
QStringList visibleTexts(QWidget &page)
{
    QStringList out;
    for (QLabel *label : page.findChildren<QLabel *>()) {
        if (!replaced(label) && !label->text().isEmpty())
            out.append(label->text());
    }
    return out;
}

// The label exists even when there is nothing to say; it is then hidden, so tests ask isHidden()
// for silence. It is found by object name because its text changes.
QLabel *statusLabel(QWidget &page)
{
    return page.findChild<QLabel *>(QStringLiteral("calendarStatus"));
}

// Gives null when no line edit has this object name. The tests use the result without a check, so
// the names here and on the page must stay the same.
QLineEdit *field(QWidget &page, const QString &name)
{
    return page.findChild<QLineEdit *>(name);
}

// Answers a message box that doesn't exist yet. Call it before the click that opens the box: that
// click returns only once the box is closed, so nothing written after it could answer. The button
// text is captured by value because this function has long returned when the timer fires.
void clickWhenAsked(const QString &button)
{
    QTimer::singleShot(20, [button] {
        // The cast gives null both when no modal widget is open and when the open one isn't a
        // message box. In either case another 20 ms timer is started, so the answer waits as long
        // as the box takes to appear.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            clickWhenAsked(button);
            return;
        }
        // Escape is a key and not a button text, so it is sent to the box itself and takes the
        // box's own way of being dismissed.
        if (button == u"Escape") {
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        for (QAbstractButton *b : box->buttons()) {
            // The whole text is compared, so an answer in a data row must be spelled exactly like
            // the button.
            if (b->text() == button)
                QTest::mouseClick(b, Qt::LeftButton);
        }
    });
}

} // namespace

// Each test seeds settings, the library or the service first, then builds a page on the fixture's
// service, drives it with real clicks and keys, and reads the result back from the page, the
// service, QSettings or the library. The seeding comes first because the page takes its starting
// state from there. Pages live inside the test functions, so they are gone before the fixture and
// the service they point to.
class TestCalendarSettingsPage : public QObject {
    Q_OBJECT

    std::unique_ptr<CalendarFixture> f;

    // Gives the copy a Microsoft client id, which is what makes the page offer Sign In for that
    // provider. Call it before the page is built.
    void ownClient() { QSettings().setValue(calendar::kMicrosoftClientIdSetting, QStringLiteral("client-1")); }

private slots:
    // Qt Test runs this before every test function and again before each data row, so accounts and
    // events made for one row don't reach the next.
    void init() { f = std::make_unique<CalendarFixture>(); }
    // Runs after each row, even one that failed, and destroys the service while no page is left to
    // use it.
    void cleanup() { f.reset(); }

    void withoutAccounts()
    {
        app::CalendarSettingsPage page(&f->service());
        const QStringList texts = visibleTexts(page);
        QVERIFY(texts.contains(QStringLiteral("No calendars connected.")));
        QVERIFY(texts.contains(QStringLiteral("Google Calendar")));
        QVERIFY(texts.contains(QStringLiteral("Microsoft Outlook")));
        // Children are found in the order they were added, so the position in the list stands for
        // the order of the provider rows.
        QVERIFY(texts.indexOf(QStringLiteral("Google Calendar")) < texts.indexOf(QStringLiteral("Microsoft Outlook")));
        // The page isn't shown in this test, so isVisible() would be false whatever the label's
        // state; isHidden() tells whether the page itself hid it.
        QVERIFY(statusLabel(page)->isHidden());
    }

    void comingSoonUntilAClientIsGiven()
    {
        // With a built-in client the provider can be signed in to from the start, and the text
        // looked for below would have no reason to appear.
        if (app::CalendarService::hasBuiltInClient(calendar::Provider::microsoft))
            QSKIP("This build carries a Microsoft client of its own.");
        app::CalendarSettingsPage page(&f->service());
        QVERIFY(!pageButton(page, QStringLiteral("Sign In…")));
        QLabel *soon = nullptr;
        // The text alone doesn't say which provider a label belongs to; the tooltip names
        // Microsoft, so both have to match.
        for (QLabel *label : page.findChildren<QLabel *>()) {
            if (label->text() == u"Not available in this copy" &&
                label->toolTip() == u"This build has no Microsoft client.")
                soon = label;
        }
        QVERIFY(soon);
        // From here on the test needs a shown page: isVisible() is true only when every parent is
        // visible too.
        page.resize(640, 1000);
        page.show();
        auto *advanced = page.findChild<QGroupBox *>(QStringLiteral("calendarAdvanced"));
        QVERIFY(!advanced->isChecked());
        QVERIFY(!field(page, QStringLiteral("microsoftClientId"))->isVisible());
        // Opening Advanced with a click on its check box.
        QTest::mouseClick(advanced, Qt::LeftButton, {}, QPoint(10, 8));
        // Where the check box sits inside the group box depends on the style, so the click may
        // miss it. Setting the state directly lets the rest of the test run under any style.
        if (!advanced->isChecked())
            advanced->setChecked(true);
        QVERIFY(field(page, QStringLiteral("microsoftClientId"))->isVisible());
        field(page, QStringLiteral("microsoftClientId"))->setFocus();
        // The id is typed with two spaces on either side, and the stored value below is the bare
        // "app-id", so the page has to trim it.
        QTest::keyClicks(field(page, QStringLiteral("microsoftClientId")), QStringLiteral("  app-id  "));
        QTest::mouseClick(pageButton(page, QStringLiteral("Use These Clients")), Qt::LeftButton);
        QCOMPARE(QSettings().value(calendar::kMicrosoftClientIdSetting).toString(), QStringLiteral("app-id"));
        // The button appears on the same page without building a new one: saving the clients makes
        // the page offer the sign-in at once.
        QVERIFY(pageButton(page, QStringLiteral("Sign In…")));
    }

    void advancedStartsOpenExactlyWithAClientId_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("open");
        // An empty key means that no setting is written at all, not that an id is stored as an
        // empty text.
        QTest::newRow("none") << "" << false;
        // One id is enough to open Advanced, whichever provider it belongs to.
        QTest::newRow("Google") << calendar::kGoogleClientIdSetting << true;
        QTest::newRow("Microsoft") << calendar::kMicrosoftClientIdSetting << true;
    }

    void advancedStartsOpenExactlyWithAClientId()
    {
        QFETCH(QString, key);
        QFETCH(bool, open);
        if (!key.isEmpty())
            QSettings().setValue(key, QStringLiteral("mine"));
        app::CalendarSettingsPage page(&f->service());
        page.resize(640, 1000);
        page.show();
        QCOMPARE(page.findChild<QGroupBox *>(QStringLiteral("calendarAdvanced"))->isChecked(), open);
        // Advanced opens as a whole: in the Microsoft row only the Microsoft id is set, yet the
        // Google secret field must be visible too.
        QCOMPARE(field(page, QStringLiteral("googleClientSecret"))->isVisible(), open);
    }

    void aSecretThatCantBeKeptIsSaidAndStays()
    {
        // The backend is replaced before the page exists, so whatever the page reads or writes
        // goes to the store that keeps nothing.
        storage::setCredentialBackend(std::make_shared<NoPasswordStore>());
        // A stored Google id makes Advanced start open, so the secret field is visible and can
        // take the focus and the typed keys.
        QSettings().setValue(calendar::kGoogleClientIdSetting, QStringLiteral("g-id"));
        app::CalendarSettingsPage page(&f->service());
        page.resize(640, 1000);
        page.show();
        QLineEdit *secret = field(page, QStringLiteral("googleClientSecret"));
        secret->setFocus();
        QTest::keyClicks(secret, QStringLiteral("s3cret"));
        QTest::mouseClick(pageButton(page, QStringLiteral("Use These Clients")), Qt::LeftButton);
        QCOMPARE(statusLabel(page)->text(),
                 QStringLiteral("Couldn't keep the Google client secret: the system's password store isn't available."));
        QVERIFY(statusLabel(page)->isVisible());
        // The typed secret stays in its field after the failure, so the user can try again without
        // entering it anew.
        QCOMPARE(secret->text(), QStringLiteral("s3cret"));
    }

    void anEmptySecretKeepsTheStoredOneAndEmptyIdsAreRemoved()
    {
        QSettings().setValue(calendar::kGoogleClientIdSetting, QStringLiteral("g-id"));
        ownClient();
        // Stores the secret the way the service does it, so that the test can tell a kept secret
        // from one that was overwritten by the page's empty field.
        app::CalendarService::saveClientSettings(calendar::Provider::google, QStringLiteral("g-id"),
                                                 QStringLiteral("kept"));
        app::CalendarSettingsPage page(&f->service());
        page.resize(640, 1000);
        page.show();
        // Only the two ids are cleared. The secret field isn't touched, and an empty one means "no
        // change" and not "remove".
        field(page, QStringLiteral("googleClientId"))->clear();
        field(page, QStringLiteral("microsoftClientId"))->clear();
        QTest::mouseClick(pageButton(page, QStringLiteral("Use These Clients")), Qt::LeftButton);
        // Asks for the key and not for its value: an id stored as an empty text would still be
        // contained and would fail here.
        QVERIFY(!QSettings().contains(calendar::kGoogleClientIdSetting));
        QVERIFY(!QSettings().contains(calendar::kMicrosoftClientIdSetting));
        // A missing credential becomes an empty array, so a removed secret fails the comparison
        // just as a changed one does.
        QCOMPARE(storage::readCredential(app::CalendarService::googleClientSecretTarget()).value_or(QByteArray()),
                 QByteArray("kept"));
        QVERIFY(statusLabel(page)->isHidden());
    }

    void accountStates_data()
    {
        // The enum travels through the data table as an int and is cast back in the test.
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("refreshed");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("reconnect");
        QTest::newRow("connected") << int(calendar::ConnectionState::connected) << "" << false << "Connected" << false;
        QTest::newRow("needs sign-in, no error") << int(calendar::ConnectionState::needsReconnect) << "" << false
                                                 << "Sign in again to keep this calendar up to date." << true;
        // The account's own error takes the place of the general sentence. Its markup must come
        // out as typed, which also shows that the label doesn't interpret it.
        QTest::newRow("needs sign-in, with error") << int(calendar::ConnectionState::needsReconnect) << "Revoked <b>"
                                                   << false << "Revoked <b>" << true;
        QTest::newRow("failing") << int(calendar::ConnectionState::failing) << "" << false
                                 << "Couldn't refresh; showing saved events." << false;
        // The time that follows depends on the clock, so this row gives only the beginning of the
        // text.
        QTest::newRow("refreshed once") << int(calendar::ConnectionState::connected) << "" << true
                                        << "Connected · Last refreshed " << false;
    }

    void accountStates()
    {
        QFETCH(int, state);
        QFETCH(QString, error);
        QFETCH(bool, refreshed);
        QFETCH(QString, expected);
        QFETCH(bool, reconnect);
        // Without a Google client the row would explain the missing client instead, and none of
        // the expected texts would show.
        QSettings().setValue(calendar::kGoogleClientIdSetting, QStringLiteral("g-id"));
        f->addAccount(QStringLiteral("R&D <team>@example.com"));
        calendar::Connection c = f->service().connections().first();
        c.state = calendar::ConnectionState(state);
        // No error is stored as an absent value, which the page must answer with its general
        // sentence.
        c.lastError = error.isEmpty() ? std::nullopt : std::optional<QString>(error);
        c.lastSuccess = refreshed ? std::optional<qint64>(f->clock) : std::nullopt;
        // The status is written to the library first and then reloaded, because the page asks the
        // service and the service holds its own list of connections. Changing the local copy alone
        // would have no effect.
        f->library().setCalendarConnectionStatus(c);
        f->service().reloadConnections();
        app::CalendarSettingsPage page(&f->service());
        auto *stateLabel = page.findChild<QLabel *>(QStringLiteral("calendarState"));
        QCOMPARE(stateLabel->textFormat(), Qt::PlainText);
        // The text must be longer than the given beginning, so a label that ends before the time
        // fails.
        if (refreshed)
            QVERIFY2(stateLabel->text().startsWith(expected) && stateLabel->text().size() > expected.size(),
                     qPrintable(stateLabel->text()));
        else
            QCOMPARE(stateLabel->text(), expected);
        // Reconnect is offered only where signing in again can help: a failing account keeps its
        // saved events and gets no such button.
        QCOMPARE(pageButton(page, QStringLiteral("Reconnect…")) != nullptr, reconnect);
        QVERIFY(visibleTexts(page).contains(QStringLiteral("Google Calendar — R&D <team>@example.com")));
        // The group box of Advanced is checkable but is no QCheckBox, so the first one found
        // belongs to the fixture's calendar.
        auto *box = page.findChild<QCheckBox *>();
        QCOMPARE(box->text(), QStringLiteral("Work"));
        QVERIFY(box->isChecked());
    }

    // A Google account listed in a copy without a Google client: its row says why it isn't
    // refreshed and offers nothing that can't help; the provider's row doesn't promise it for later.
    void anAccountWithoutItsClientSaysWhy()
    {
        if (app::CalendarService::hasBuiltInClient(calendar::Provider::google))
            QSKIP("This build carries a Google client of its own.");
        f->addAccount(QStringLiteral("me@example.com"));
        calendar::Connection c = f->service().connections().first();
        c.state = calendar::ConnectionState::needsReconnect;
        // This stored error sends the user to the very page they are on. The page has to put its
        // own explanation in its place, and the last check looks for leftovers of it.
        c.lastError = QStringLiteral("Set up Google Calendar in Settings › Calendar.");
        f->library().setCalendarConnectionStatus(c);
        f->service().reloadConnections();
        app::CalendarSettingsPage page(&f->service());
        auto *stateLabel = page.findChild<QLabel *>(QStringLiteral("calendarState"));
        QCOMPARE(stateLabel->text(),
                 QStringLiteral("This copy of Velmora has no Google client of its own, so this calendar isn't "
                                "refreshed; its saved events stay. A client of your own can be set up under Advanced."));
        QVERIFY(!pageButton(page, QStringLiteral("Reconnect…")));
        // Refresh stays in the row but is disabled, while Disconnect still works: an account can
        // be let go without a client.
        QVERIFY(!pageButton(page, QStringLiteral("Refresh"))->isEnabled());
        QVERIFY(pageButton(page, QStringLiteral("Disconnect…"))->isEnabled());
        // Gathers the text of every label, hidden and replaced ones included, so the absent
        // phrases are absent everywhere and not just out of sight.
        QStringList texts;
        for (QLabel *label : page.findChildren<QLabel *>())
            texts << label->text();
        QVERIFY(!texts.contains(QStringLiteral("Coming Soon")));
        // The labels are joined because the phrase would be only part of a longer sentence, which
        // contains() on a list wouldn't find.
        QVERIFY(!texts.join(u'\n').contains(QStringLiteral("in Settings › Calendar")));
    }

    void aCalendarCheckBoxHidesIt()
    {
        const QString id = f->addAccount();
        app::CalendarSettingsPage page(&f->service());
        page.resize(640, 1000);
        page.show();
        // The point lies near the left edge, where the box and its text are. The middle of a check
        // box stretched across the row can fall outside the part that reacts to clicks.
        QTest::mouseClick(page.findChild<QCheckBox *>(), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(f->service().calendars(id).first().selected, false);
        // The page rebuilt from the service.
        QTRY_VERIFY(!page.findChild<QCheckBox *>()->isChecked());
    }

    void whileARefreshRuns()
    {
        QSettings().setValue(calendar::kGoogleClientIdSetting, QStringLiteral("g-id"));
        f->addAccount();
        f->addAccount(QStringLiteral("b@example.com"));
        app::CalendarSettingsPage page(&f->service());
        QStringList seen;
        QList<bool> enabled;
        // The hook runs in the middle of a refresh, which makes it the place to look at the page
        // while the work is under way. It never returns an adapter: every path throws, so each
        // refresh ends as if offline.
        f->service().setAdapterHook([&](const calendar::Connection &) -> std::shared_ptr<calendar::Adapter> {
            // Only the first call records. Later ones, for the other account or the second
            // refresh, would add further entries to the lists.
            if (!seen.isEmpty())
                throw std::runtime_error("offline");
            for (QLabel *label : page.findChildren<QLabel *>(QStringLiteral("calendarState")))
                if (!replaced(label))
                    seen.append(label->text());
            for (QPushButton *b : page.findChildren<QPushButton *>())
                if (b->text() == u"Refresh" && !replaced(b))
                    enabled.append(b->isEnabled());
            throw std::runtime_error("offline");
        });
        f->service().refreshAll(false);
        QTest::mouseClick(pageButton(page, QStringLiteral("Refresh")), Qt::LeftButton);
        // Two entries come from that one call: both accounts already say "Refreshing…" while the
        // first is being handled, and both Refresh buttons are disabled.
        QCOMPARE(seen, (QStringList{QStringLiteral("Refreshing…"), QStringLiteral("Refreshing…")}));
        QCOMPARE(enabled, (QList<bool>{false, false}));
        // The refresh failed for both accounts, and the button must still come back.
        QVERIFY(pageButton(page, QStringLiteral("Refresh"))->isEnabled());
    }

    void signInShowsItsProgressAndItsEnd()
    {
        ownClient();
        app::CalendarSettingsPage page(&f->service());
        page.resize(640, 1000);
        page.show();
        // The starting values are the opposite of what is expected, and "unset" is no real status,
        // so the test fails if the sign-in function is never called.
        bool cancelShown = false;
        bool signInEnabled = true;
        QString statusWhileRunning;
        QString statusAfterCancel = QStringLiteral("unset");
        // In this test the function runs inside the click on Sign In, so it may touch the widgets
        // and its results can be compared as soon as the click returns.
        f->service().setSignInFunction([&](const storage::OAuthConfig &, sync::HttpTransport &) -> storage::OAuthTokens {
            statusWhileRunning = statusLabel(page)->text();
            QPushButton *cancel = pageButton(page, QStringLiteral("Cancel Sign-In"));
            cancelShown = cancel != nullptr;
            signInEnabled = pageButton(page, QStringLiteral("Sign In…"))->isEnabled();
            if (cancel)
                QTest::mouseClick(cancel, Qt::LeftButton);
            // The status is already empty here, before the function has ended: cancelling clears
            // it at once and doesn't wait for the sign-in to stop.
            statusAfterCancel = statusLabel(page)->text();
            throw storage::OAuthError(storage::OAuthError::cancelled, "cancelled");
        });
        QTest::mouseClick(pageButton(page, QStringLiteral("Sign In…")), Qt::LeftButton);
        QCOMPARE(statusWhileRunning, QStringLiteral("Sign in to Microsoft Outlook in your browser…"));
        QVERIFY(cancelShown);
        QVERIFY(!signInEnabled);
        QCOMPARE(statusAfterCancel, QString());
        // The ending's own message shows.
        QVERIFY(!statusLabel(page)->text().isEmpty());
        QVERIFY(statusLabel(page)->text() != statusWhileRunning);
        QVERIFY(!pageButton(page, QStringLiteral("Cancel Sign-In")));
    }

    void aSuccessfulSignInHidesTheStatus()
    {
        ownClient();
        app::CalendarSettingsPage page(&f->service());
        page.resize(640, 1000);
        page.show();
        // The account name in the tokens is what the new row shows after the provider's name.
        f->service().setSignInFunction([](const storage::OAuthConfig &, sync::HttpTransport &) {
            storage::OAuthTokens tokens;
            tokens.accessToken = QStringLiteral("access");
            tokens.account = QStringLiteral("me@example.com");
            return tokens;
        });
        QTest::mouseClick(pageButton(page, QStringLiteral("Sign In…")), Qt::LeftButton);
        QVERIFY(statusLabel(page)->isHidden());
        QVERIFY(visibleTexts(page).contains(QStringLiteral("Microsoft Outlook — me@example.com")));
    }

    void anEndingAfterThePageIsGone()
    {
        ownClient();
        f->service().setLibraryPath(f->path);
        f->service().refreshAll(false);
        // Atomic because the test sets it while the sign-in function reads it on another thread.
        std::atomic<bool> release{false};
        f->service().setSignInFunction([&](const storage::OAuthConfig &, sync::HttpTransport &) -> storage::OAuthTokens {
            // Keeps the sign-in running until the page is gone. The click below therefore returns
            // while the function is still waiting here.
            while (!release)
                QThread::msleep(5);
            throw storage::OAuthError(storage::OAuthError::timedOut, "late");
        });
        auto page = std::make_unique<app::CalendarSettingsPage>(&f->service());
        page->resize(640, 1000);
        page->show();
        QTest::mouseClick(pageButton(*page, QStringLiteral("Sign In…")), Qt::LeftButton);
        // Makes sure that the sign-in is really under way; otherwise the page would be destroyed
        // with no ending left to arrive.
        QVERIFY(f->service().signingIn());
        // The page must go before the release, so that the ending reaches a service whose page no
        // longer exists.
        page.reset();
        release = true;
        // Waiting here is also needed for the test itself: the function refers to a local
        // variable, which has to outlive it.
        QTRY_VERIFY(!f->service().signingIn());
    }

    void theDisconnectQuestion_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("connections");
        QTest::addColumn<bool>("eventKept");
        // Cancel and Escape have the same outcome: the account stays connected and the event is
        // untouched.
        QTest::newRow("Cancel") << "Cancel" << 1 << true;
        QTest::newRow("Escape") << "Escape" << 1 << true;
        QTest::newRow("keep") << "Disconnect and Keep Saved Events" << 0 << true;
        QTest::newRow("remove") << "Disconnect and Remove Saved Events" << 0 << false;
    }

    void theDisconnectQuestion()
    {
        QFETCH(QString, answer);
        QFETCH(int, connections);
        QFETCH(bool, eventKept);
        const QString id = f->addAccount();
        const calendar::Event event = f->addFetched(id, QStringLiteral("Theirs"), berlinTime(9, 0), 1800000);
        // A note shows the event, so keeping it keeps its saved details.
        f->service().createMeetingNote(event.key, QString());
        app::CalendarSettingsPage page(&f->service());
        page.resize(640, 1000);
        page.show();
        // Has to stand before the click, which doesn't return until the question is answered.
        clickWhenAsked(answer);
        QTest::mouseClick(pageButton(page, QStringLiteral("Disconnect…")), Qt::LeftButton);
        QCOMPARE(f->service().connections().size(), connections);
        const std::optional<calendar::Event> stored = f->library().eventByKey(event.key);
        QCOMPARE(stored.has_value(), eventKept);
        // After a disconnect a kept event stays in the library but is marked as removed. After
        // Cancel or Escape the account is still there, so the mark isn't looked at.
        if (stored && connections == 0)
            QVERIFY(stored->removedAt);
    }
};

VELM_TEST_MAIN(TestCalendarSettingsPage)

#include "tst_calendarsettingspage.moc"

} // namespace tst_calendarsettingspage
