// Settings at the size it opens at (its minimum height): every tab fits or scrolls, so no hint is
// cut and no button squeezed, the signed-in Account tab with an error line included.
#include "windowtestbed.h"

#include "account/accountservice.h"
#include "account/client/accountcredentials.h"
#include "apps/windows/appearance.h"
#include "apps/windows/settingsdialog.h"
#include "sync/service/syncservice.h"
#include "tests/account/scriptedaccount.h"
#include "tests/testmain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSettings>
#include <QTabWidget>
#include <QTest>

namespace tst_settingsfit {

using namespace velm;
using namespace velm::app;
using testing::ScriptedAccount;

namespace {

// What keeps the widget from showing whole at its place: too short for its text, or reaching
// outside an ancestor that clips it. Inside a scroll area the content may run past the viewport:
// that part scrolls into view.
QString cutOf(QWidget *widget, QWidget *page)
{
    // Three ways to find the height needed. A wrapping label depends on its present width, as
    // narrower text takes more lines, so heightForWidth() is asked; a plain label uses its size
    // hint, and a button its minimum size hint. A label 16 high whose text wraps to 32 gives "16
    // px high of the 32 it needs".
    const int height = widget->height();
    auto *label = qobject_cast<QLabel *>(widget);
    const int needed = label && label->wordWrap() ? label->heightForWidth(label->width())
                       : label                    ? label->sizeHint().height()
                                                  : widget->minimumSizeHint().height();
    if (needed > height)
        return QStringLiteral("%1 px high of the %2 it needs").arg(height).arg(needed);
    // The rectangle starts in the widget's own coordinates and is moved into each parent's in
    // turn. A button 100 wide at x 150 in a parent 200 wide ends at 250, so it is reported as
    // reaching outside. The page must be an ancestor of the widget, as the loop ends there.
    QRect rect = widget->rect();
    for (QWidget *child = widget; child != page; child = child->parentWidget()) {
        QWidget *parent = child->parentWidget();
        // Here child is the scroll area's content, parent its viewport and the grandparent the
        // QScrollArea. The walk stops before comparing content with viewport, and ancestors
        // further out aren't compared either.
        if (qobject_cast<QScrollArea *>(parent ? parent->parentWidget() : nullptr) && parent->objectName() ==
                                                                                          QLatin1String("qt_scrollarea_viewport"))
            break;
        rect = QRect(child->mapToParent(rect.topLeft()), rect.size());
        if (!parent->rect().contains(rect))
            return QStringLiteral("%1 reaches outside %2 (%3)")
                .arg(QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()))
                .arg(QString::fromLatin1(parent->metaObject()->className()))
                .arg(QStringLiteral("%1x%2").arg(parent->width()).arg(parent->height()));
    }
    return {};
}

// Names a widget in the failure message by the first 40 characters of its text. A widget that is
// neither label nor button gets empty quotes.
QString nameOf(QWidget *widget)
{
    QString text;
    if (auto *label = qobject_cast<QLabel *>(widget))
        text = label->text();
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        text = button->text();
    return QStringLiteral("\"%1\"").arg(text.left(40));
}

} // namespace

class TestSettingsFit : public testbed::WindowTestCase {
    Q_OBJECT

    std::unique_ptr<storage::SyncService> sync;
    QTemporaryDir accountDir;
    std::unique_ptr<QSettings> accountSettings;
    std::shared_ptr<ScriptedAccount> server;
    std::unique_ptr<AccountService> account;

private slots:
    // The order matters: the window was given plain pointers to the account and sync services and
    // a reference to the library, so it goes first. The account service was built on
    // accountSettings, so it goes before them.
    void cleanup()
    {
        window.reset();
        account.reset();
        server.reset();
        accountSettings.reset();
        sync.reset();
        library.reset();
    }

    void everyTabFitsOrScrolls_data()
    {
        QTest::addColumn<bool>("errorLine");
        QTest::addColumn<double>("fontScale");
        QTest::newRow("signed in") << false << 1.0;
        QTest::newRow("signed in, a deletion failed") << true << 1.0;
        // A desktop whose text is larger than Qt's default, as many are set.
        QTest::newRow("signed in, a deletion failed, larger text") << true << 1.3;
    }

    void everyTabFitsOrScrolls()
    {
        QFETCH(bool, errorLine);
        QFETCH(double, fontScale);
        const QFont font = QApplication::font();
        // The font belongs to the whole application. The guard puts it back however the function
        // is left, including the early return of a failing check, so the larger row doesn't affect
        // what runs later.
        const auto restoreFont = qScopeGuard([font] { QApplication::setFont(font); });
        QFont larger = font;
        // Scales the font the desktop set: 10 points become 13 in the last row. It is applied
        // before any window is built, so the layouts are made with it.
        larger.setPointSizeF(font.pointSizeF() * fontScale);
        QApplication::setFont(larger);
        accountSettings =
            std::make_unique<QSettings>(accountDir.filePath(QStringLiteral("account.ini")), QSettings::IniFormat);
        server = std::make_shared<ScriptedAccount>();
        // The one answer scripted here is a server error for deleting the account. An empty
        // optional for other requests means that this route has nothing to say about them.
        server->setRoute([](const QString &key, const sync::HttpRequest &) -> std::optional<sync::HttpResponse> {
            if (key == QLatin1String("DELETE api/account"))
                return ScriptedAccount::json(500, {});
            return std::nullopt;
        });
        const storage::AccountIdentity identity(QStringLiteral("id"), QStringLiteral("Ada Lovelace"),
                                                QStringLiteral("ada@example.com"));
        // The credentials are put into an in-memory vault before the service is made, so it starts
        // signed in, as checked below, without going through a browser.
        auto vault = std::make_shared<storage::MemoryAccountVault>(
            storage::AccountCredentials{QStringLiteral("a"), QStringLiteral("r"), 4102444800000, identity});
        auto client = std::make_shared<storage::NativeAccountClient>(ScriptedAccount::base(), vault, server);
        account = std::make_unique<AccountService>(client, *accountSettings, false);
        account->openBrowser = [](const QUrl &) {};
        QVERIFY(account->isSignedIn());
        if (errorLine) {
            account->deleteAccount();
            // The failure arrives through the event loop, so the test waits for it, for at most 10
            // seconds. Settings is opened after that, with the error already there to be laid out.
            QTRY_VERIFY_WITH_TIMEOUT(!account->deleteError().isEmpty(), 10000);
        }

        window = std::make_unique<MainWindow>(*library);
        sync = std::make_unique<storage::SyncService>(std::nullopt);
        window->setSyncService(sync.get(), dir.filePath(QStringLiteral("library.sqlite3")));
        window->setAccount(account.get());
        applyLook(window.get());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        // The window makes the dialog, so its tabs come from the services set above. The dialog is
        // a local and is gone before cleanup() destroys those services.
        std::unique_ptr<SettingsDialog> settings = window->makeSettings();
        settings->show();
        QVERIFY(QTest::qWaitForWindowExposed(settings.get()));
        // It opens at its minimum height, as wide as its tabs.
        QCOMPARE(settings->height(), settings->minimumHeight());
        QCOMPARE(settings->minimumHeight(), 560);
        QTabWidget *tabs = settings->tabWidget();
        // Guards the loop below: with too few tabs it could find nothing cut simply because the
        // service pages were absent.
        QVERIFY(tabs->count() >= 5);

        QStringList cut;
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            // A tab's page gets its final sizes once it is the current one and its pending layout
            // events have run. Measuring before that would read stale sizes.
            QApplication::processEvents();
            QWidget *page = tabs->currentWidget();
            QList<QWidget *> shown;
            for (QLabel *label : page->findChildren<QLabel *>())
                shown << label;
            for (QAbstractButton *button : page->findChildren<QAbstractButton *>())
                shown << button;
            for (QWidget *widget : std::as_const(shown)) {
                // A hidden or empty widget has no place on screen to be cut at, and its size may
                // never have been laid out.
                if (!widget->isVisible() || widget->size().isEmpty())
                    continue;
                // Cuts are gathered over all tabs and reported together, so one run names every
                // tab and text that doesn't fit.
                if (const QString why = cutOf(widget, page); !why.isEmpty())
                    cut << QStringLiteral("%1: %2 %3").arg(tabs->tabText(i), nameOf(widget), why);
            }
        }
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("\n"))));
        if (errorLine) {
            // isVisible() is true just for the current tab, so Account at index 0 is selected
            // again. Without this check the error rows could pass with no error line shown at all.
            tabs->setCurrentIndex(0);
            auto *error = settings->findChild<QLabel *>(QStringLiteral("accountError"));
            QVERIFY(error && error->isVisible());
        }
    }
};

} // namespace tst_settingsfit

VELM_TEST_MAIN(tst_settingsfit::TestSettingsFit)
#include "tst_settingsfit.moc"
