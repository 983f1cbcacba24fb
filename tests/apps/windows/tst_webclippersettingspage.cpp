// The Settings window's Web Clipper tab over a home of its own: the browsers' rows, connecting,
// disconnecting and their failures.
#include "apps/windows/webclippersettingspage.h"
#include "platform/desktopfiles.h"

#include "tests/testmain.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace tst_webclippersettingspage {

using namespace velm;
using namespace velm::app;

class TestWebClipperSettingsPage : public QObject {
    Q_OBJECT

    QTemporaryDir root;
    int homes = 0;
    QString home;
    ClipperHostPlaces places;
    QString program;

    // A fresh home holding the given browsers' profile folders.
    void newHome(const QStringList &profiles)
    {
        home = root.filePath(QStringLiteral("home%1").arg(++homes));
        QDir().mkpath(home);
        places.localAppData = home + QStringLiteral("/.config");
        places.appData = home;
        places.hostsFolder = home + QStringLiteral("/data/Clips/Hosts");
        for (const QString &profile : profiles)
            QDir().mkpath(home + u'/' + profile);
        program = root.filePath(QStringLiteral("bin/VelmoraClipper"));
    }

    static const ClipperBrowser &browser(const QString &key)
    {
        for (const ClipperBrowser &b : clipperBrowsers()) {
            if (b.key == key)
                return b;
        }
        qFatal("no browser %s", qPrintable(key));
    }

    // Rows go once control returns to the event loop.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    static QStringList rowNames(const WebClipperSettingsPage &page)
    {
        QStringList names;
        for (QWidget *row : page.findChildren<QWidget *>(QRegularExpression(QStringLiteral("^browser-"))))
            names.append(row->objectName());
        names.sort();
        return names;
    }

    static QString actionOf(const WebClipperSettingsPage &page, const QString &key)
    {
        auto *row = page.findChild<QWidget *>(QStringLiteral("browser-") + key);
        if (!row)
            return {};
        auto *action = row->findChild<QPushButton *>(QStringLiteral("action"));
        return action ? action->text() : QString();
    }

    // A host folder that is a file can't take the browser's entry.
    void blockEntryOf(const QString &key)
    {
        const QString entry = browser(key).registryKey(places);
        QDir().mkpath(QFileInfo(entry).absolutePath());
        QDir(QFileInfo(entry).absolutePath()).removeRecursively();
        QFile blocker(QFileInfo(entry).absolutePath());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }

private slots:
    void initTestCase() { QVERIFY(root.isValid()); }

    void noBrowser()
    {
        newHome({});
        WebClipperSettingsPage page(places, program, {});
        QVERIFY(rowNames(page).isEmpty());
        bool found = false;
        for (QLabel *label : page.findChildren<QLabel *>())
            found = found || label->text() ==
                                 QStringLiteral("No supported browser found (Chrome, Edge, Brave, Vivaldi, Chromium or Firefox).");
        QVERIFY(found);
        QVERIFY(!page.findChild<QPushButton *>(QStringLiteral("connectAll")));
    }

    void oneBrowserToConnect()
    {
        newHome({QStringLiteral(".config/google-chrome")});
        WebClipperSettingsPage page(places, program, {});
        QCOMPARE(rowNames(page), QStringList{QStringLiteral("browser-chrome")});
        QCOMPARE(actionOf(page, QStringLiteral("chrome")), QStringLiteral("Connect"));
        QVERIFY(!page.findChild<QPushButton *>(QStringLiteral("connectAll")));

        page.findChild<QWidget *>(QStringLiteral("browser-chrome"))->findChild<QPushButton *>(QStringLiteral("action"))->click();
        settle();
        QCOMPARE(browser(QStringLiteral("chrome")).status(places, program).state, ClipperHostState::registered);
        QCOMPARE(actionOf(page, QStringLiteral("chrome")), QStringLiteral("Disconnect"));
        QCOMPARE(page.findChild<QWidget *>(QStringLiteral("browser-chrome"))->findChild<QLabel *>(QStringLiteral("state"))->text(),
                 QStringLiteral("\u2713 Connected"));

        page.findChild<QWidget *>(QStringLiteral("browser-chrome"))->findChild<QPushButton *>(QStringLiteral("action"))->click();
        settle();
        QCOMPARE(browser(QStringLiteral("chrome")).status(places, program).state, ClipperHostState::notRegistered);
        QCOMPARE(actionOf(page, QStringLiteral("chrome")), QStringLiteral("Connect"));
    }

    void twoConnectedHaveNoConnectAll()
    {
        newHome({QStringLiteral(".config/google-chrome"), QStringLiteral(".mozilla/firefox")});
        QVERIFY(browser(QStringLiteral("chrome")).install(places, program));
        QVERIFY(browser(QStringLiteral("firefox")).install(places, program));
        WebClipperSettingsPage page(places, program, {});
        QCOMPARE(actionOf(page, QStringLiteral("chrome")), QStringLiteral("Disconnect"));
        QCOMPARE(actionOf(page, QStringLiteral("firefox")), QStringLiteral("Disconnect"));
        QVERIFY(!page.findChild<QPushButton *>(QStringLiteral("connectAll")));
    }

    void anotherCopyAndConnectAll()
    {
        newHome({QStringLiteral(".config/google-chrome"), QStringLiteral(".mozilla/firefox")});
        const QString other = root.filePath(QStringLiteral("other <b>copy</b>/VelmoraClipper"));
        QVERIFY(browser(QStringLiteral("chrome")).install(places, other));
        QVERIFY(browser(QStringLiteral("firefox")).install(places, program));
        WebClipperSettingsPage page(places, program, {});
        QCOMPARE(actionOf(page, QStringLiteral("chrome")), QStringLiteral("Use This Copy"));
        auto *state = page.findChild<QWidget *>(QStringLiteral("browser-chrome"))->findChild<QLabel *>(QStringLiteral("state"));
        QCOMPARE(state->text(), QStringLiteral("Connected to another copy of Velmora"));
        // The other copy's path is shown as text, its markup escaped.
        QVERIFY(state->toolTip().contains(QStringLiteral("other &lt;b&gt;copy&lt;/b&gt;")));
        auto *all = page.findChild<QPushButton *>(QStringLiteral("connectAll"));
        QVERIFY(all);
        all->click();
        settle();
        QCOMPARE(browser(QStringLiteral("chrome")).status(places, program).state, ClipperHostState::registered);
        QVERIFY(!page.findChild<QPushButton *>(QStringLiteral("connectAll")));
    }

    void failuresAreNamedAndClearedBySuccess()
    {
        newHome({QStringLiteral(".config/google-chrome"), QStringLiteral(".config/microsoft-edge"),
                 QStringLiteral(".config/vivaldi")});
        blockEntryOf(QStringLiteral("chrome"));
        blockEntryOf(QStringLiteral("edge"));
        WebClipperSettingsPage page(places, program, {});
        auto *failure = page.findChild<QLabel *>(QStringLiteral("clipperFailure"));
        QVERIFY(failure->isHidden());
        page.connectAll();
        settle();
        QVERIFY(!failure->isHidden());
        QCOMPARE(failure->text(), QStringLiteral("Velmora couldn't register itself with Google Chrome, Microsoft Edge."));
        QCOMPARE(browser(QStringLiteral("vivaldi")).status(places, program).state, ClipperHostState::registered);

        page.connectBrowser(browser(QStringLiteral("chrome")));
        settle();
        QCOMPARE(failure->text(), QStringLiteral("Velmora couldn't register itself with Google Chrome."));
        page.disconnectBrowser(browser(QStringLiteral("vivaldi")));
        settle();
        QVERIFY(failure->isHidden());
        QVERIFY(failure->text().isEmpty());
    }

    void theExtensionFolder()
    {
        newHome({});
        {
            WebClipperSettingsPage page(places, program, {});
            QVERIFY(!page.findChild<QPushButton *>(QStringLiteral("showExtension")));
            bool hint = false;
            for (QLabel *label : page.findChildren<QLabel *>())
                hint = hint || label->text().startsWith(QStringLiteral("This build doesn't include the extension."));
            QVERIFY(hint);
        }
        const QString folder = home + QStringLiteral("/clipper");
        QUrl opened;
        platform::desktopOpenHook() = [&opened](const QUrl &url) {
            opened = url;
            return true;
        };
        WebClipperSettingsPage page(places, program, folder);
        auto *show = page.findChild<QPushButton *>(QStringLiteral("showExtension"));
        QVERIFY(show);
        QCOMPARE(show->text(), QStringLiteral("Show the Extension Folder"));
        show->click();
        platform::desktopOpenHook() = {};
        QCOMPARE(opened, QUrl::fromLocalFile(folder));
        // Without the built extension beside this program there is none to show.
        QCOMPARE(clipperExtensionFolder(), QString());
    }
};

} // namespace tst_webclippersettingspage

VELM_TEST_MAIN(tst_webclippersettingspage::TestWebClipperSettingsPage)
#include "tst_webclippersettingspage.moc"
