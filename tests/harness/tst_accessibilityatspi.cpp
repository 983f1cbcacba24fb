// The report's first section against what a screen reader reads over AT-SPI: every element the
// report lists with a name is found under that name by pyatspi, on a bus and an X server of the
// test's own.
#include "apps/windows/listfilters.h"
#include "apps/windows/mainwindow.h"
#include "harness/accessibilityreport.h"
#include "harness/samplelibrary.h"
#include "store/core/library.h"
#include "tests/accessibilitybus.h"
#include "tests/harness/shotfixture.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace tst_accessibilityatspi {

using namespace velm;
namespace shots = velm::testing::shots;

const QString applicationName = QStringLiteral("velmora-report-atspi");

class TestAccessibilityAtspi : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        shots::keepSettingsIn(dir);
    }

    void mainWindowNamesReachTheScreenReader()
    {
        int opened = 0;
        std::unique_ptr<store::Library> library = shots::freshLibrary(dir, opened);
        QVERIFY(library);
        const QString sampleNoteId = app::fillSampleLibrary(*library);
        app::MainWindow window(*library);
        window.setListStyle(app::ListStyle::list);
        window.resize(1360, 860);
        window.show();
        window.selectNote(sampleNoteId);
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QStringList lines;
        app::accessibilitySection(lines, QStringLiteral("The main window, the sample note"), &window);
        // An element line ends in its name in double quotes, then perhaps a description or the marker.
        static const QRegularExpression named(QStringLiteral("^ *\\S.*? \"(.+?)\"(?: \u2014 .*)?$"));
        QSet<QString> listed;
        for (const QString &line : lines.mid(2)) {
            const QRegularExpressionMatch match = named.match(line);
            if (match.hasMatch() && !match.captured(1).contains(QLatin1Char('\n')))
                listed.insert(match.captured(1));
        }
        QVERIFY(listed.size() > 10);

        QJsonObject out;
        QString error;
        QVERIFY2(velm::testing::walkOverAtspi(QStringLiteral(VELMORA_ATSPI_NAMES), applicationName, {}, out, error),
                 qPrintable(error));
        QSet<QString> read;
        for (const QJsonValue &name : out.value(QLatin1String("names")).toArray())
            read.insert(name.toString());
        QStringList unread;
        for (const QString &name : listed)
            if (!read.contains(name))
                unread.append(name);
        unread.sort();
        QVERIFY2(unread.isEmpty(), qPrintable(QStringLiteral("not read over AT-SPI: ") + unread.join(QStringLiteral(" | "))));
    }
};

static int accessibilityAtspiMain(int argc, char **argv)
{
    return velm::testing::runOnOwnAccessibilityBus<TestAccessibilityAtspi>(argc, argv, applicationName);
}
VELM_TEST_OWN_MAIN(accessibilityAtspiMain)

#include "tst_accessibilityatspi.moc"

} // namespace tst_accessibilityatspi
