// The encryption pictures: the eighteen files of both passes in order, what the windows show when
// they are taken (the refused passphrase, a lower-case group accepted, the vault on, a new key),
// darker dark pictures, failures counted for a folder that isn't there, and the scheme given back.
#include "harness/encryptionshots.h"
#include "platform/colorscheme.h"
#include "tests/harness/shotimages.h"
#include "tests/testmain.h"
#include "vault/session/encryptionwizard.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace tst_encryptionshots {

using namespace velm;

QStringList visibleLabelTexts(QWidget &widget)
{
    QStringList texts;
    for (QLabel *label : widget.findChildren<QLabel *>()) {
        if (label->isVisible())
            texts.append(label->text());
    }
    return texts;
}

class TestEncryptionShots : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath(QStringLiteral("settings")));
    }

    void bothPasses()
    {
        const QString out = dir.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out));
        platform::ColorSchemeHints::instance().setColorScheme(platform::ColorScheme::Dark);

        QStringList taken;
        QStringList wrongLabels;
        QString typedFirstGroup;
        int previewPage = -1;
        QStringList settingsOnLabels;
        int newKeyGroups = 0;
        app::ShotWatch watch;
        watch.seen = [&](QWidget &widget, const QString &file) {
            taken.append(file);
            if (file == QLatin1String("vault-lock-wrong.png"))
                wrongLabels = visibleLabelTexts(widget);
            if (file == QLatin1String("vault-confirm.png")) {
                for (QLineEdit *field : widget.findChildren<QLineEdit *>()) {
                    if (field->accessibleName().startsWith(QStringLiteral("Group ")) && !field->text().isEmpty())
                        typedFirstGroup = field->text();
                }
            }
            if (file == QLatin1String("vault-preview.png"))
                previewPage = static_cast<app::EncryptionWizard &>(widget).currentPage();
            if (file == QLatin1String("vault-settings-on.png"))
                settingsOnLabels = visibleLabelTexts(widget);
            if (file == QLatin1String("vault-new-recovery-key.png")) {
                for (QLabel *label : widget.findChildren<QLabel *>()) {
                    const QString text = label->text();
                    if (label->isVisible() && text.size() == 4 && text == text.toUpper() &&
                        qobject_cast<QGridLayout *>(label->parentWidget()->layout()))
                        ++newKeyGroups;
                }
            }
        };

        QCOMPARE(app::encryptionScreenshots(QStringLiteral("vault"), out, watch), 0);

        const QStringList expected{
            "vault-wizard.png",        "vault-passphrase.png",      "vault-recovery.png",
            "vault-confirm.png",       "vault-preview.png",         "vault-lock.png",
            "vault-lock-wrong.png",    "vault-lock-recovery.png",   "vault-settings.png",
            "vault-settings-on.png",   "vault-new-recovery-key.png", "vault-wizard-dark.png",
            "vault-passphrase-dark.png", "vault-recovery-dark.png", "vault-confirm-dark.png",
            "vault-preview-dark.png",  "vault-lock-dark.png",       "vault-settings-dark.png"};
        QCOMPARE(taken, expected);
        QStringList sorted = expected;
        sorted.sort();
        QCOMPARE(testing::pngFiles(out), sorted);
        QVERIFY(!QFileInfo::exists(QDir(out).filePath(QStringLiteral("vault-lock-wrong-dark.png"))));

        QVERIFY2(wrongLabels.contains(QStringLiteral("That isn't the vault passphrase.")), qPrintable(wrongLabels.join(u'|')));
        // The first asked group went in lower case and the wizard still went on to its summary.
        QVERIFY(!typedFirstGroup.isEmpty());
        QCOMPARE(typedFirstGroup, typedFirstGroup.toLower());
        // A group of digits alone (one in a few hundred keys) reads the same in either case.
        const bool hasLetter = std::any_of(typedFirstGroup.cbegin(), typedFirstGroup.cend(),
                                           [](QChar c) { return c.isLetter(); });
        QVERIFY(!hasLetter || typedFirstGroup != typedFirstGroup.toUpper());
        QCOMPARE(previewPage, 4);
        QVERIFY2(settingsOnLabels.contains(QStringLiteral("On")), qPrintable(settingsOnLabels.join(u'|')));
        QCOMPARE(newKeyGroups, 14);

        for (const char *name : {"vault-wizard", "vault-lock", "vault-settings"}) {
            const double light = testing::meanGrey(QDir(out).filePath(QLatin1String(name) + QStringLiteral(".png")));
            const double dark = testing::meanGrey(QDir(out).filePath(QLatin1String(name) + QStringLiteral("-dark.png")));
            QVERIFY2(light > 0 && dark >= 0 && dark < light, name);
        }
        // The desktop's scheme applies again, not the last pass's.
        QCOMPARE(platform::ColorSchemeHints::instance().requestedColorScheme(), platform::ColorScheme::Unknown);
    }

    // Every picture that can't be saved counts one; the sequence still takes them all.
    void missingFolderCountsEachPicture()
    {
        int seen = 0;
        app::ShotWatch watch;
        watch.seen = [&seen](QWidget &, const QString &) { ++seen; };
        QCOMPARE(app::encryptionScreenshots(QStringLiteral("x"), dir.filePath(QStringLiteral("missing")), watch), 18);
        QCOMPARE(seen, 18);
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
    }
};

VELM_TEST_MAIN(TestEncryptionShots)

#include "tst_encryptionshots.moc"

} // namespace tst_encryptionshots
