// The window opens a provider's sign-in page in the browser; for Apple's sign-in it first makes the
// callback scheme reach this program.
#include "windowtestbed.h"

#include "platform/urlscheme.h"
#include "sync/service/syncservice.h"
#include "tests/testmain.h"

#include <QDesktopServices>
#include <QFile>
#include <QTest>

namespace tst_signinpage {

using namespace velm;
using namespace velm::app;

// Stands in for the browser: takes the pages the desktop would open.
class Browser : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

class TestSignInPage : public testbed::WindowTestCase {
    Q_OBJECT

    Browser browser;
    QTemporaryDir xdg;

    QString desktopFile() const
    {
        return xdg.filePath(QStringLiteral("data/applications/") +
                            urlSchemeDesktopId(QStringLiteral("cloudkit-icloud.com.velmora")));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        testbed::keepSettingsIn(dir);
        qputenv("XDG_DATA_HOME", xdg.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", xdg.filePath(QStringLiteral("config")).toUtf8());
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &browser, "open");
    }
    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }

    // Web pages go to the browser; an Apple sign-in registers the callback scheme first, others
    // leave the desktop's settings alone; anything but a web page is refused.
    void opensThePage_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("iCloud");
        QTest::addColumn<bool>("opened");
        QTest::newRow("Dropbox") << "https://www.dropbox.com/oauth2/authorize?x=1" << false << true;
        QTest::newRow("Apple") << "https://idmsa.apple.com/sign-in?x=1" << true << true;
        QTest::newRow("a file") << "file:///etc/passwd" << false << false;
        QTest::newRow("no host") << "https:///nothing" << false << false;
    }
    void opensThePage()
    {
        QFETCH(QString, url);
        QFETCH(bool, iCloud);
        QFETCH(bool, opened);
        QFile::remove(desktopFile());
        browser.opened.clear();
        storage::SyncService service(std::nullopt);
        window = std::make_unique<MainWindow>(*library);
        window->setSyncService(&service, dir.filePath(QStringLiteral("library%1.sqlite3").arg(libraries)));
        if (iCloud)
            service.signInState = std::make_pair(sync::ProviderKind::iCloud, 0);
        QCOMPARE(window->openSignInPage(QUrl(url)), opened);
        QCOMPARE(browser.opened, opened ? QList<QUrl>{QUrl(url)} : QList<QUrl>{});
        QCOMPARE(QFile::exists(desktopFile()), iCloud);
        if (iCloud) {
            QFile mimeapps(xdg.filePath(QStringLiteral("config/mimeapps.list")));
            QVERIFY(mimeapps.open(QIODevice::ReadOnly));
            QVERIFY(mimeapps.readAll().contains("x-scheme-handler/cloudkit-icloud.com.velmora="));
        }
        window->setSyncService(nullptr, {});
        window.reset();
    }
};

VELM_TEST_MAIN(TestSignInPage)

#include "tst_signinpage.moc"

} // namespace tst_signinpage
