// The look pictures: Settings tab texts made into picture names, the About and notices timers with
// and without their windows, and a whole run of the kind: every picture of the three looks, darker
// dark pictures, a green green look, the account's settings file, the Paper Note "Sketch", and the
// default palette and the light scheme afterwards.
#include "account/accountservice.h"
#include "apps/windows/aboutdialog.h"
#include "apps/windows/settingsdialog.h"
#include "harness/lookshots.h"
#include "harness/screenshots.h"
#include "platform/colorscheme.h"
#include "store/core/library.h"
#include "tests/harness/shotimages.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace tst_lookshots {

using namespace velm;

class TestLookShots : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath(QStringLiteral("settings")));
    }

    void tabPart_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("part");
        QTest::newRow("mnemonic ampersands") << "Storage && Sync" << "storage-sync";
        QTest::newRow("two words") << "Web Clipper" << "web-clipper";
        QTest::newRow("one word") << "General" << "general";
        QTest::newRow("leading and trailing") << "  Labs! " << "labs";
        QTest::newRow("runs of others") << "A -- B" << "a-b";
        QTest::newRow("digits kept") << "Tab 2" << "tab-2";
        QTest::newRow("letters beyond ASCII") << "Übersicht" << "übersicht";
        QTest::newRow("no letters") << "&& \u2014 !" << "";
        QTest::newRow("empty") << "" << "";
    }

    void tabPart()
    {
        QFETCH(QString, text);
        QFETCH(QString, part);
        QCOMPARE(app::settingsTabPart(text), part);
    }

    // No modal window when the first timer fires: one failure, no picture.
    void aboutWithoutWindow()
    {
        const QString out = dir.filePath(QStringLiteral("none"));
        QVERIFY(QDir().mkpath(out));
        int failures = 0;
        app::aboutShots(failures, out, QStringLiteral("-x"));
        QCOMPARE(failures, 1);
        QCOMPARE(testing::pngFiles(out), QStringList());
    }

    // A modal window without the notices button: its picture, closed, no notices and no failure.
    void aboutWithoutNoticesButton()
    {
        const QString out = dir.filePath(QStringLiteral("nobutton"));
        QVERIFY(QDir().mkpath(out));
        int failures = 0;
        QDialog about;
        about.resize(300, 200);
        QTimer::singleShot(300, &about, [&] { app::aboutShots(failures, out, QStringLiteral("-x")); });
        QCOMPARE(about.exec(), int(QDialog::Rejected));
        QCOMPARE(failures, 0);
        QCOMPARE(testing::pngFiles(out), QStringList{QStringLiteral("look-about-x.png")});
    }

    // The real About window: both pictures, both windows closed, which ends the modal call.
    void aboutAndNotices()
    {
        const QString out = dir.filePath(QStringLiteral("about"));
        QVERIFY(QDir().mkpath(out));
        int failures = 0;
        QWidget owner;
        QTimer::singleShot(300, &owner, [&] { app::aboutShots(failures, out, QStringLiteral("-y")); });
        app::showAboutDialog(&owner);
        QCOMPARE(failures, 0);
        QCOMPARE(testing::pngFiles(out), (QStringList{"look-about-y.png", "look-notices-y.png"}));
        QVERIFY(!QApplication::activeModalWidget());
    }

    // The notices button opened nothing modal: one failure, and the About window is still closed.
    void noticesMissing()
    {
        const QString out = dir.filePath(QStringLiteral("nonotices"));
        QVERIFY(QDir().mkpath(out));
        int failures = 0;
        QDialog about;
        QTimer::singleShot(100, &about, [&] { app::noticesShot(&about, failures, out, QStringLiteral("-z")); });
        QCOMPARE(about.exec(), int(QDialog::Rejected));
        QCOMPARE(failures, 1);
        QCOMPARE(testing::pngFiles(out), QStringList());
    }

    void wholeKind()
    {
        const QString data = dir.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data));
        qputenv("VELMORA_DATA_DIR", data.toUtf8());
        const QString out = dir.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out));
        const QString databasePath = QDir(data).filePath(QStringLiteral("velmora.sqlite3"));
        std::unique_ptr<store::Library> library = store::Library::open(databasePath);

        // One more tab, whose text has no letters, through the account page's maker.
        app::SettingsPageMakers &makers = app::settingsPageMakers();
        const auto account = makers.account;
        makers.account = [account](app::AccountService *service, QWidget *sealed, QWidget *parent) {
            if (auto *tabs = qobject_cast<QTabWidget *>(parent))
                tabs->addTab(new QWidget, QStringLiteral("&& \u2014"));
            return account(service, sealed, parent);
        };
        {
            QSettings stale(QDir(data).filePath(QStringLiteral("look-account.ini")), QSettings::IniFormat);
            stale.setValue(QStringLiteral("left/over"), 1);
        }
        int failures = 0;
        app::runScreenshots(app::builtScreenshotSequences(), *library, databasePath, QStringLiteral("look"), out,
                            failures);
        makers.account = account;
        QCOMPARE(failures, 0);

        const QStringList files = testing::pngFiles(out);
        for (const QString &suffix : {QStringLiteral("-light"), QStringLiteral("-dark"), QStringLiteral("-green")}) {
            for (const char *name : {"look-note", "look-find", "look-bulk", "look-paper", "look-about", "look-notices",
                                     "look-settings-general", "look-settings-appearance", "look-settings-labs",
                                     "look-settings-account", "look-settings-web-clipper", "look-settings-"})
                QVERIFY2(files.contains(QLatin1String(name) + suffix + QStringLiteral(".png")), name);
        }
        // Three looks of the same pictures, nothing else.
        QCOMPARE(files.size() % 3, 0);
        const int perLook = int(files.size() / 3);
        QCOMPARE(int(files.filter(QStringLiteral("-light.png")).size()), perLook);
        QCOMPARE(int(files.filter(QStringLiteral("-green.png")).size()), perLook);

        for (const char *name : {"look-note", "look-settings-general", "look-about"}) {
            const QString stem = QDir(out).filePath(QLatin1String(name));
            const double light = testing::meanGrey(stem + QStringLiteral("-light.png"));
            const double dark = testing::meanGrey(stem + QStringLiteral("-dark.png"));
            QVERIFY2(light > 0 && dark >= 0 && dark < light, name);
            QVERIFY2(testing::greenShare(stem + QStringLiteral("-green.png")) > 0.5, name);
        }

        // The account's settings file is cleared before use.
        QSettings accountSettings(QDir(data).filePath(QStringLiteral("look-account.ini")), QSettings::IniFormat);
        QVERIFY(!accountSettings.contains(QStringLiteral("left/over")));
        bool sketch = false;
        for (const store::NoteSummary &note : library->scopeNotes(store::Scope{}))
            sketch = sketch || note.title == QLatin1String("Sketch");
        QVERIFY(sketch);
        QCOMPARE(platform::ColorSchemeHints::instance().requestedColorScheme(), platform::ColorScheme::Light);
        QCOMPARE(QApplication::palette().color(QPalette::Window),
                 platform::ColorSchemeHints::instance().schemePalette().color(QPalette::Window));
        QVERIFY(QApplication::palette().color(QPalette::Window).lightnessF() > 0.5);
        library.reset();
    }
};

VELM_TEST_MAIN(TestLookShots)

#include "tst_lookshots.moc"

} // namespace tst_lookshots
