// An ENEX note's body: media and task groups where the content shows them, then what the content
// didn't place, what couldn't come in and where the note came from.
#include "document/blockconversion.h"
#include "document/parse.h"
#include "importing/enex/noteblocks.h"
#include "importing/enex/reader.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_noteblocks {

using namespace velm::enex;
using velm::blocks::BlockKind;
using velm::blocks::BlockList;

namespace {

// The first two hashes are named in the test content and `loose` never is, so it shows what
// happens to a file the content leaves out. They are lower case here, while the content spells
// `picture` in upper case, so the lookup has to ignore case.
const QString picture = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString pdf = QStringLiteral("fedcba9876543210fedcba9876543210");
const QString loose = QStringLiteral("00000000000000000000000000000001");

// The last digit of each id is what `outline` prints, so 1, 2 and 3 stand for picture, pdf and
// loose. The flag is true for the files expected as image blocks and false for the one expected as
// an attachment.
QHash<QString, StoredFile> storedFiles()
{
    return {{picture, {QStringLiteral("018f0000-0000-7000-8000-000000000001"), true, QStringLiteral("Image.png")}},
            {pdf, {QStringLiteral("018f0000-0000-7000-8000-000000000002"), false, QStringLiteral("plan.pdf")}},
            {loose, {QStringLiteral("018f0000-0000-7000-8000-000000000003"), true, QStringLiteral("Image.jpeg")}}};
}

// A null group means a task outside any group. The number is padded to two digits, so 1 ends both
// ids in "01", the part `outline` keeps; numbers must stay below 100 for that to identify a task.
TaskPlacement placement(const char *group, int n)
{
    return {group ? std::optional<QString>(QString::fromLatin1(group)) : std::nullopt,
            QStringLiteral("018f0000-0000-7000-8000-1000000000%1").arg(n, 2, 10, QLatin1Char('0')),
            QStringLiteral("018f0000-0000-7000-8000-2000000000%1").arg(n, 2, 10, QLatin1Char('0'))};
}

// Each block as its node type or "p:" and its text; tasks as "task:" and their number.
QStringList outline(const BlockList &blocks)
{
    QStringList lines;
    for (const auto &block : blocks) {
        if (block.kind != BlockKind::node) {
            lines.append(QStringLiteral("p:") + block.plainText());
            continue;
        }
        // A missing attribute reads as an empty string, so a block without its id shows up as a
        // bare "image:" or "task:" in the comparison.
        const QJsonObject attrs = QJsonObject(block.node).value(QStringLiteral("attrs")).toObject();
        if (block.objectType() == QLatin1String("task"))
            lines.append(QStringLiteral("task:") + attrs.value(QStringLiteral("taskId")).toString().right(2));
        else
            lines.append(block.objectType() + QLatin1Char(':') + attrs.value(QStringLiteral("resourceId")).toString().right(1));
    }
    return lines;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in `_data` supplies the rows for its
// namesake. The column names and types must match the QFETCH lines.
class TestNoteBlocks : public QObject {
    Q_OBJECT

private slots:
    void order_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("tooLarge");
        QTest::addColumn<QStringList>("blocks");
        const QString media = QStringLiteral("<en-media hash=\"%1\" type=\"image/png\"/>").arg(picture.toUpper());
        // The marker says G1 and the placements say g1, so groups match whatever their case. Task
        // 02 is last in the placements but follows 01, because the marker draws in its whole
        // group. Group g2 has no marker and task 04 no group, so both come after the content,
        // ahead of the loose image.
        QTest::newRow("media twice, groups where their marker sits")
            << QStringLiteral("<en-note><div>Hi</div>%1%1<div style=\"--en-task-group:true; --en-id:G1\"></div>"
                              "<en-media hash=\"%2\"/></en-note>")
                   .arg(media, pdf)
            << false
            << QStringList{"p:Hi", "image:1", "image:1", "task:01", "task:02", "attachment:2", "task:03", "task:04",
                           "image:3", "p:Not imported: big.mov (it couldn't be read, or was too large).",
                           "p:Source: https://example.com/a"};
        // With no content to place anything, tasks come before files. The placements arrive as 1,
        // 3, 4, 2 and come out as 01, 02, 03, 04, since a group stays together from its first task
        // on. The picture appears once here, as no markup repeats it.
        QTest::newRow("too large: the notice, then what the content would have placed")
            << QString() << true
            << QStringList{"p:This note's content was too large to import; open it in Evernote to see it.",
                           "task:01", "task:02", "task:03", "task:04", "image:1", "attachment:2", "image:3",
                           "p:Not imported: big.mov (it couldn't be read, or was too large).",
                           "p:Source: https://example.com/a"};
    }

    void order()
    {
        QFETCH(QString, content);
        QFETCH(bool, tooLarge);
        QFETCH(QStringList, blocks);
        Note note;
        note.content = content;
        note.contentTooLarge = tooLarge;
        note.sourceUrl = QStringLiteral("https://example.com/a");
        // The list of hashes sets the order of unplaced files; a QHash has no dependable order of
        // its own.
        const BlockList made = noteBlocks(note, storedFiles(), {picture, pdf, loose},
                                          {placement("g1", 1), placement("g2", 3), placement(nullptr, 4),
                                           placement("g1", 2)},
                                          {QStringLiteral("big.mov")});
        // A failed QCOMPARE leaves the slot, so `back()` is reached only when the list has its
        // expected blocks. The size checks below protect the `at()` calls in the same way.
        QCOMPARE(outline(made), blocks);
        // The notices are italic, the source a link to the cleaned address.
        const auto &source = made.back();
        QCOMPARE(source.runs.size(), 2);
        QCOMPARE(source.runs.at(1).marks.size(), 2);
        QCOMPARE(source.runs.at(1).marks.at(1).type, QStringLiteral("link"));
        for (const auto &run : source.runs)
            QCOMPARE(run.marks.at(0).type, QStringLiteral("italic"));
        // Whatever was made, the document reader takes it.
        QVERIFY(velm::doc::parse(velm::blocks::toDocument(made).toJson()).document);
    }

    // A source that isn't a web address gives no source line at all, not even as plain text.
    void sourceThatIsNoLink()
    {
        Note note;
        note.content = QStringLiteral("<en-note>x</en-note>");
        note.sourceUrl = QStringLiteral("javascript:alert(1)");
        QCOMPARE(outline(noteBlocks(note, {}, {}, {}, {})), QStringList{"p:x"});
    }

    void tagNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("tag");
        // Trimming first would leave "work " with the blank the comma turned into. Blanks inside
        // the name aren't merged: in "a, b" the comma's blank joins the existing one and both
        // stay.
        QTest::newRow("comma becomes a space before trimming") << "work," << "work";
        QTest::newRow("quotes become double primes") << "say \"hi\"" << "say \u2033hi\u2033";
        QTest::newRow("blanks trimmed") << "  a, b  " << "a  b";
        QTest::newRow("150 letters keep 100") << QString(150, QLatin1Char('x')) << QString(100, QLatin1Char('x'));
    }

    void tagNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, tag);
        QCOMPARE(tagName(name), tag);
    }

    void locations()
    {
        Note note;
        note.latitude = 48.1374;
        // One coordinate alone gives no location.
        QVERIFY(!note.location(5));
        note.longitude = 11.5755;
        const auto location = note.location(5);
        QVERIFY(location);
        QCOMPARE(location->capturedAt, qint64(5));
        QCOMPARE(location->source, QStringLiteral("evernote"));
        QCOMPARE(location->accuracy, 100.0);
        // Latitude ends at 90 degrees, so 91 drops the whole location even though the longitude is
        // still valid.
        note.latitude = 91;
        QVERIFY(!note.location(5));
    }
};

// The class is declared in a .cpp file, so its moc output has to be included here as well; without
// it the members Q_OBJECT declares would have no definition.
VELM_TEST_GUILESS_MAIN(TestNoteBlocks)

#include "tst_noteblocks.moc"

} // namespace tst_noteblocks
