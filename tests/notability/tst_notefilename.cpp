// The file and folder name a Notability package takes from a note title.
#include "notability/notability.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_notefilename {

namespace notability = velm::notability;

class TestNoteFileName : public QObject {
    Q_OBJECT

private slots:
    void noteFileName_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        const QString emoji = QStringLiteral("\U0001F600");
        QTest::newRow("plain") << "Lecture 3"
                               << "Lecture 3";
        QTest::newRow("empty") << ""
                               << "Untitled";
        QTest::newRow("dots only") << "...."
                                   << "Untitled";
        QTest::newRow("spaces only") << "    "
                                     << "Untitled";
        // The no-break space and the tab count as blanks, so the mixed run is trimmed away whole
        // and the fallback name steps in.
        QTest::newRow("blanks, then dots") << QString("\u00A0\t..")
                                           << "Untitled";
        QTest::newRow("colon and slash between words") << "Plan:a/b"
                                                       << "Plan a b";
        // The colon turns into a space and the space after it stays, which gives two; runs are not
        // collapsed.
        QTest::newRow("each separator its own space") << "a: b"
                                                      << "a  b";
        QTest::newRow("backslash, tab, line feed, line separator")
            << QString("a\\b\tc\nd\u2028e") << "a b c d e";
        // Dots are stripped at the front only: the trailing space goes, but the dot after "notes"
        // stays.
        QTest::newRow("leading blanks and dots") << "  ..notes. "
                                                 << "notes.";
        QTest::newRow("no-break space trimmed") << QString("\u00A0Title\u00A0") << "Title";
        // The pair CR LF yields one space, not two.
        QTest::newRow("carriage return becomes a space") << "a\r\nb"
                                                         << "a b";
        // U+0001 and U+FEFF vanish without leaving a space behind.
        QTest::newRow("control characters dropped") << QString("a\u0001b\uFEFFc") << "abc";
        QTest::newRow("dots after blanks go too") << " \t. x"
                                                  << "x";
        // Each emoji takes two UTF-16 units, so the 100 that are kept fill 200 QChars. The limit
        // counts characters, not units.
        QTest::newRow("150 emoji keep 100") << emoji.repeated(150) << emoji.repeated(100);
        QTest::newRow("100 letters stay whole") << QString(100, u'x') << QString(100, u'x');
        // Cutting at 100 leaves 98 letters and two spaces, and those spaces go as well, so the end
        // is trimmed after the cut.
        QTest::newRow("cut ending in spaces loses them")
            << (QString(98, u'x') + QStringLiteral("  tail")) << QString(98, u'x');
        // Each "e" with its accent is two code points but counts once: 101 pairs are cut to 100,
        // and no accent is parted from its letter.
        QTest::newRow("combining marks count with their letter")
            << QString("e\u0301").repeated(101) << QString("e\u0301").repeated(100);
    }

    void noteFileName()
    {
        QFETCH(QString, title);
        QFETCH(QString, name);
        QCOMPARE(notability::noteFileName(title), name);
    }
};

VELM_TEST_GUILESS_MAIN(TestNoteFileName)

#include "tst_notefilename.moc"

} // namespace tst_notefilename
