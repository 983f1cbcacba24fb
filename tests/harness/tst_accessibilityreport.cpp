// The accessibility report: one section's lines and count for an unnamed button, a widget without
// an accessible interface, and the whole report over the sample library read back as UTF-8 text
// (header, sections in order, one per Settings tab, a closing count equal to its "NO NAME: "
// lines), and a folder that can't be written.
#include "harness/accessibilityreport.h"
#include "harness/samplelibrary.h"
#include "harness/sampletasks.h"
#include "store/core/library.h"
#include "tests/harness/shotfixture.h"
#include "tests/testmain.h"

#include <QDateTime>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

namespace tst_accessibilityreport {

using namespace velm;
namespace shots = velm::testing::shots;

// Each test gets a newly opened library filled with the sample notes and tasks, so none sees rows
// that another wrote. The two section tests hand accessibilitySection a widget, or none, and
// compare the lines it appends with the count it returns. The two report tests run
// accessibilityReport over the library and judge its files and its return value.
class TestAccessibilityReport : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Declared after dir and so destroyed before it: a library still open closes before its folder
    // is removed.
    std::unique_ptr<store::Library> library;
    // Counts the libraries opened. freshLibrary raises it before naming the file, so the first is
    // library1.sqlite3, and a second one opened within a test gets a file of its own.
    int libraries = 0;
    QString sampleNoteId;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Has to come before the first freshLibrary, which clears the default QSettings: from here
        // on those are kept under dir.
        shots::keepSettingsIn(dir);
    }

    void init()
    {
        library = shots::freshLibrary(dir, libraries);
        QVERIFY(library);
        sampleNoteId = app::fillSampleLibrary(*library);
        app::addSampleTasks(*library, sampleNoteId, QDateTime::currentMSecsSinceEpoch());
    }

    void cleanup() { library.reset(); }

    void unnamedButtonIsListedOnceAndCounted()
    {
        QWidget window;
        window.setAccessibleName(QStringLiteral("Test window"));
        auto *layout = new QVBoxLayout(&window);
        // The control case: a push button's text serves as its accessible name, so this one must
        // not be counted.
        layout->addWidget(new QPushButton(QStringLiteral("Named"), &window));
        auto *bare = new QPushButton(&window);
        // An object name is no accessible name. The section prints it only so that the control can
        // be found in the source.
        bare->setObjectName(QStringLiteral("bare"));
        layout->addWidget(bare);
        window.show();

        // One line is there already, which shows that the section appends: its blank line and
        // heading land at 1 and 2.
        QStringList lines{QStringLiteral("first")};
        QCOMPARE(app::accessibilitySection(lines, QStringLiteral("Test"), &window), 1);
        QCOMPARE(lines[1], QString());
        QCOMPARE(lines[2], QStringLiteral("== Test =="));
        const QStringList marked = lines.filter(QStringLiteral("   <- no name"));
        QCOMPARE(marked.size(), 1);
        QVERIFY(marked[0].contains(QStringLiteral("(QPushButton bare)")));
        QVERIFY(marked[0].endsWith(QStringLiteral("   <- no name")));
        // The nameless button appears twice in the text: marked in the element listing, and again
        // in a closing line that gives its path from the window.
        const QStringList listed = lines.filter(QRegularExpression(QStringLiteral("^NO NAME: ")));
        QCOMPARE(listed.size(), 1);
        QVERIFY(listed[0].startsWith(QStringLiteral("NO NAME: Test window › ")));
        QCOMPARE(lines.last(), listed[0]);

        // Only the name changes before the second reading, so the count falling from 1 to 0 is due
        // to it alone.
        bare->setAccessibleName(QStringLiteral("Now named"));
        QStringList again;
        QCOMPARE(app::accessibilitySection(again, QStringLiteral("Test"), &window), 0);
        QVERIFY(again.filter(QStringLiteral("NO NAME: ")).isEmpty());
    }

    void widgetWithoutInterfaceGivesAnEmptySection()
    {
        QStringList lines;
        QCOMPARE(app::accessibilitySection(lines, QStringLiteral("Nothing"), nullptr), 0);
        QCOMPARE(lines, (QStringList{QString(), QStringLiteral("== Nothing ==")}));
    }

    void wholeReport()
    {
        QTemporaryDir out;
        const int result = app::accessibilityReport(*library, sampleNoteId, out.path());
        QVERIFY(!shots::pictureSize(out.filePath(QStringLiteral("accessibility-main.png"))).isEmpty());

        QFile file(out.filePath(QStringLiteral("accessibility.txt")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The split below relies on this: chopped(1) takes off the final newline, so the last
        // entry is the closing count and not an empty string.
        QVERIFY(bytes.endsWith("\n"));
        const QString text = QString::fromUtf8(bytes);
        // Invalid UTF-8 would decode to replacement characters and encode to other bytes, so
        // equality shows that the file is valid.
        QCOMPARE(text.toUtf8(), bytes);
        const QStringList lines = text.chopped(1).split(QLatin1Char('\n'));
        QCOMPARE(lines[0], QStringLiteral("What a screen reader finds in Velmora's windows (AT-SPI reads these through "
                                          "Qt; D182, D183). \"<- no name\" marks a control it can't name."));

        QStringList titles;
        for (const QString &line : lines) {
            // Six characters frame a title: "== Tasks ==" has 11, and mid(3, 5) gives "Tasks".
            if (line.startsWith(QStringLiteral("== ")) && line.endsWith(QStringLiteral(" ==")))
                titles.append(line.mid(3, line.size() - 6));
        }
        QVERIFY(titles.size() >= 6);
        QCOMPARE(titles[0], QStringLiteral("The main window, the sample note"));
        QCOMPARE(titles[1], QStringLiteral("A note with objects, Find and Replace open"));
        QCOMPARE(titles[2], QStringLiteral("A Paper Note"));
        int at = 3;
        while (at < titles.size() && titles[at].startsWith(QStringLiteral("Settings › "))) {
            QVERIFY(!titles[at].contains(QLatin1Char('&')));
            ++at;
        }
        // The Settings titles start at index 3, so this asks for at least two tabs.
        QVERIFY(at > 4);
        // value() gives an empty string past the end, so a missing section fails the comparison
        // instead of reading out of range.
        QCOMPARE(titles.value(at++), QStringLiteral("About Velmora"));
        QCOMPARE(titles.value(at++), QStringLiteral("Tasks"));
        QCOMPARE(titles.value(at++), QStringLiteral("Calendar"));
        QCOMPARE(at, titles.size());

        const int noName = int(lines.filter(QRegularExpression(QStringLiteral("^NO NAME: "))).size());
        QCOMPARE(lines[lines.size() - 2], QString());
        QCOMPARE(lines.last(), QStringLiteral("%1 controls without a name.").arg(noName));
        // The header line also quotes "<- no name", but without the three spaces before it, so
        // this filter doesn't count it.
        QCOMPARE(int(lines.filter(QStringLiteral("   <- no name")).size()), noName);
        QCOMPARE(result, noName);

        // The sample note's elements are there by name; the task block names no task of the library.
        QVERIFY(text.contains(QStringLiteral("Release plan")));
    }

    void folderThatCantBeWritten()
    {
        QTemporaryDir out;
        const QString missing = out.filePath(QStringLiteral("not/there"));
        QTemporaryDir good;
        const int written = app::accessibilityReport(*library, sampleNoteId, good.path());
        // The new library is opened before the assignment closes the old one, which works because
        // each has its own file. Filling it afresh gives the second report the same starting
        // content as the first.
        library = shots::freshLibrary(dir, libraries);
        sampleNoteId = app::fillSampleLibrary(*library);
        app::addSampleTasks(*library, sampleNoteId, QDateTime::currentMSecsSinceEpoch());
        // Both reports find the same nameless controls. The 2 on top matches the two files the
        // report writes, the picture and the text, neither of which can be saved here.
        QCOMPARE(app::accessibilityReport(*library, sampleNoteId, missing), written + 2);
        QVERIFY(!QFile::exists(missing));
    }
};

VELM_TEST_MAIN(TestAccessibilityReport)

#include "tst_accessibilityreport.moc"

} // namespace tst_accessibilityreport
