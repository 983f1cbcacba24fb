// The High-Risk pictures: nine light and eight dark files in order with a gate, seven and six
// without one; one wrong attempt per scheme in the gate's record; the look function on every
// picture; the Labs switch shown on without its setting written; and nothing left behind: the
// temporary folder gone, the runner's library, folder and settings as they were, the desktop's
// scheme in effect again.
#include "harness/highriskshots.h"
#include "highrisk/environment.h"
#include "highrisk/highrisk.h"
#include "platform/colorscheme.h"
#include "sealing/secretstore.h"
#include "store/core/library.h"
#include "tests/harness/shotimages.h"
#include "tests/testmain.h"
#include "vault/session/vaultsession.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <stdexcept>

namespace tst_highriskshots {

using namespace velm;

// The gate's wrong-attempt record as the secret store last held it.
class WatchedSecrets : public seal::SecretStore {
public:
    explicit WatchedSecrets(std::shared_ptr<seal::SecretStore> inner) : inner(std::move(inner)) {}
    std::optional<QByteArray> read(const QString &name) override { return inner->read(name); }
    void write(const QString &name, const QByteArray &bytes) override
    {
        if (name.endsWith(QStringLiteral("attempts")))
            attempts = bytes;
        inner->write(name, bytes);
    }
    void remove(const QString &name) override { inner->remove(name); }
    QStringList names(const QString &startingWith) override { return inner->names(startingWith); }

    int failures() const { return QJsonDocument::fromJson(attempts).object().value(u"failures").toInt(-1); }

    std::shared_ptr<seal::SecretStore> inner;
    QByteArray attempts;
};

QStringList listing(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    return files;
}

QStringList expectedFiles(bool gate)
{
    QStringList names;
    for (const QString &suffix : {QString(), QStringLiteral("-dark")}) {
        QStringList pass{"-setup", "-setup-all", "-setup-pin"};
        if (suffix.isEmpty())
            pass.append(QStringLiteral("-check"));
        if (gate)
            pass << QStringLiteral("-credential") << QStringLiteral("-credential-wrong");
        pass << QStringLiteral("-settings") << QStringLiteral("-settings-decoy") << QStringLiteral("-labs");
        for (const QString &name : pass)
            names.append(QStringLiteral("hrsm") + name + suffix + QStringLiteral(".png"));
    }
    return names;
}

class TestHighRiskShots : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString temp;
    QString runner;
    std::unique_ptr<store::Library> library;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath(QStringLiteral("settings")));
        temp = dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(temp));
        qputenv("TMPDIR", temp.toUtf8());
        runner = dir.filePath(QStringLiteral("runner"));
        QVERIFY(QDir().mkpath(runner));
        library = store::Library::open(QDir(runner).filePath(QStringLiteral("velmora.sqlite3")));
        library->createNote(QString(), QStringLiteral("Runner's note"));
        // As the program's launch does: the Labs tab offers the mode for a plain library it opened.
        QVERIFY(app::VaultSession::openAtLaunch(runner));
    }

    void cleanupTestCase() { library.reset(); }

    void withGate()
    {
        const QString out = dir.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out));
        QSettings().setValue(QStringLiteral("probe"), 1);
        QSettings().sync();
        const QStringList runnerBefore = listing(runner);
        const QStringList keysBefore = QSettings().allKeys();

        std::shared_ptr<WatchedSecrets> secrets;
        QStringList taken;
        QList<int> attempts;
        bool labsOn = false;
        bool setUpShown = false;
        app::ShotWatch watch;
        watch.environment = [&secrets](app::highrisk::Environment &environment) {
            secrets = std::make_shared<WatchedSecrets>(environment.secrets);
            environment.secrets = secrets;
        };
        watch.seen = [&](QWidget &widget, const QString &file) {
            taken.append(file);
            if (file.startsWith(QStringLiteral("hrsm-credential")))
                attempts.append(secrets->failures());
            if (file == QLatin1String("hrsm-labs.png")) {
                auto *box = widget.findChild<QCheckBox *>(QStringLiteral("labsHighRisk"));
                auto *button = widget.findChild<QPushButton *>(QStringLiteral("labsHighRiskSetUp"));
                labsOn = box && box->isChecked();
                setUpShown = button && button->isVisible();
            }
        };
        int looks = 0;
        const app::LookFunction look = [&looks](QWidget &) { ++looks; };

        QCOMPARE(app::highRiskScreenshots(*library, QStringLiteral("hrsm"), out, look, watch), 0);

        QCOMPARE(taken, expectedFiles(true));
        QStringList sorted = expectedFiles(true);
        sorted.sort();
        QCOMPARE(testing::pngFiles(out), sorted);
        QCOMPARE(looks, 17);
        // The first screen of each scheme shows the record as the pass found it; the wrong PIN adds one.
        QCOMPARE(attempts.size(), 4);
        QCOMPARE(attempts[1], attempts[0] + 1);
        QCOMPARE(attempts[2], attempts[1]);
        QCOMPARE(attempts[3], attempts[2] + 1);
        QVERIFY(labsOn);
        QVERIFY(setUpShown);

        // Nothing is left: the temporary folder, the runner's folder, library and settings as they were.
        QCOMPARE(listing(temp), QStringList());
        QVERIFY(!app::highrisk::isOn(runner));
        QCOMPARE(listing(runner), runnerBefore);
        QCOMPARE(library->scopeNotes(store::Scope{}).size(), qsizetype(1));
        QCOMPARE(QSettings().allKeys(), keysBefore);
        QCOMPARE(platform::ColorSchemeHints::instance().requestedColorScheme(), platform::ColorScheme::Unknown);

        for (const char *name : {"hrsm-setup", "hrsm-credential", "hrsm-settings", "hrsm-labs"}) {
            const double light = testing::meanGrey(QDir(out).filePath(QLatin1String(name) + QStringLiteral(".png")));
            const double dark = testing::meanGrey(QDir(out).filePath(QLatin1String(name) + QStringLiteral("-dark.png")));
            QVERIFY2(light > 0 && dark >= 0 && dark < light, name);
        }
    }

    // Without bound keys set-up fails and no gate opens: two failures, and the credential pictures
    // are left out.
    void withoutGate()
    {
        const QString out = dir.filePath(QStringLiteral("out-nogate"));
        QVERIFY(QDir().mkpath(out));
        app::ShotWatch watch;
        watch.environment = [](app::highrisk::Environment &environment) {
            environment.bindingStores = [](std::shared_ptr<seal::SecretStore>) -> std::shared_ptr<hrsm::DeviceBindingStore> {
                throw std::runtime_error("no bound keys here");
            };
        };
        const app::LookFunction look = [](QWidget &) {};
        QCOMPARE(app::highRiskScreenshots(*library, QStringLiteral("hrsm"), out, look, watch), 2);
        QStringList sorted = expectedFiles(false);
        QCOMPARE(sorted.size(), 13);
        sorted.sort();
        QCOMPARE(testing::pngFiles(out), sorted);
        QCOMPARE(listing(temp), QStringList());
    }
};

VELM_TEST_MAIN(TestHighRiskShots)

#include "tst_highriskshots.moc"

} // namespace tst_highriskshots
