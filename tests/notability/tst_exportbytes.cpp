// The bytes of an archive written from a seeded note: ink on pages of several sizes, colours,
// texts and the page layout. Every build must write exactly these bytes (the development build's
// optimisation included), so the digest below is the one recorded from them.
#include "document/inkcodec.h"
#include "notability/curves.h"
#include "notability/layout.h"
#include "notability/sessionwriter.h"
#include "plistfixture.h"
#include "tests/testmain.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTest>

namespace tst_exportbytes {

namespace notability = velm::notability;
namespace paper = velm::paper;
namespace plist = velm::plist;

namespace {

// SHA-256 of the archive that seededArchive writes.
constexpr char kDigest[] = "0169cf27da7700eced4c87d23d7a05c883b2d885bf7cee945f138b2d43ad47fd";

// strokes runs parallel to paper.pages: entry p holds the ink of page p, and seededArchive uses
// the same p to look up that page's scale and offset.
struct Seeded {
    paper::Paper paper;
    // Per page, its strokes with their points.
    std::vector<std::vector<std::pair<paper::InkStroke, paper::Points>>> strokes;
};

Seeded seededNote()
{
    // The fixed seed makes the whole note repeatable, but only while the draws keep their number
    // and order. One draw more or less shifts every later value, and with it the digest.
    QRandomGenerator random(164164);
    Seeded note;
    note.paper.size = QStringLiteral("letter");
    note.paper.templateName = QStringLiteral("ruled");
    for (const QSizeF size : {QSizeF(612, 792), QSizeF(306, 400), QSizeF(595.28, 841.89), QSizeF(1000, 700)}) {
        paper::PaperPage page;
        page.size = size;
        note.paper.pages.push_back(page);
    }
    // Only the third page has its own template and spacing. The others leave both unset, so the
    // first page falls back on the paper's "ruled".
    note.paper.pages[2].templateName = QStringLiteral("grid");
    note.paper.pages[2].spacing = 28.8;

    const QStringList brushes{"fountain", "ballpoint", "pencil", "marker", "highlighter"};
    const QStringList layouts{"", "p", "tp", "tpa"};
    for (const paper::PaperPage &page : note.paper.pages) {
        std::vector<std::pair<paper::InkStroke, paper::Points>> strokes;
        for (int s = 0; s < 20; ++s) {
            paper::InkStroke stroke;
            // Five brushes and four layouts have no common factor, so the 20 strokes of a page
            // meet each pairing of the two exactly once.
            stroke.brush = brushes.at(s % brushes.size());
            // The upper bound is exclusive, so the value fits six hex digits, and the padding
            // keeps small ones at full length: 255 becomes #0000ff.
            stroke.color = QStringLiteral("#%1").arg(random.bounded(0x1000000), 6, 16, QLatin1Char('0'));
            stroke.width = 0.1 + random.generateDouble() * 12;
            if (s % 3 == 0)
                stroke.opacity = 0.05 + random.generateDouble() * 0.95;
            stroke.ch = layouts.at(s % layouts.size());
            // These are exactly the strokes with layout "p". The braces matter: a braced list is
            // evaluated left to right, so the six draws land in a fixed order, which call
            // parentheses would not guarantee.
            if (s % 4 == 1)
                stroke.m = paper::Affine{0.5 + random.generateDouble(), random.generateDouble() - 0.5,
                                         random.generateDouble() - 0.5, 0.5 + random.generateDouble(),
                                         random.generateDouble() * 50, random.generateDouble() * 50};
            std::vector<velm::ink::InkSample> samples;
            // The first stroke of each page is a single point, and no draw is spent on it. The
            // others have 2 to 299 points.
            const int n = s == 0 ? 1 : int(random.bounded(2, 300));
            double x = random.generateDouble() * page.size.width();
            double y = random.generateDouble() * page.size.height();
            for (int i = 0; i < n; ++i) {
                // Each step moves x by -2 to 4 and y by -3 to 3, so strokes drift to the right.
                // Nothing clamps them, and points may leave the page.
                x += random.generateDouble() * 6 - 2;
                y += random.generateDouble() * 6 - 3;
                velm::ink::InkSample sample;
                sample.x = x;
                sample.y = y;
                sample.t = i * 8;
                // Pressure and altitude are drawn for every sample whatever the stroke's layout,
                // so changing the layouts leaves the random sequence alone.
                sample.pressure = random.generateDouble();
                sample.altitude = random.generateDouble();
                samples.push_back(sample);
            }
            strokes.emplace_back(stroke, *velm::ink::pointsFromSamples(samples, stroke.ch));
        }
        note.strokes.push_back(std::move(strokes));
    }
    return note;
}

QByteArray seededArchive()
{
    const Seeded note = seededNote();
    const notability::Layout layout = notability::layoutOf(note.paper);
    std::vector<notability::Curve> curves;
    // All pages go into one flat list, in page order. A stroke for which curveOfStroke returns
    // nothing is left out.
    for (std::size_t p = 0; p < note.strokes.size(); ++p)
        for (const auto &[stroke, points] : note.strokes[p])
            if (auto curve = notability::curveOfStroke(stroke, points, layout.pageScales[p], layout.pageOffsets[p]))
                curves.push_back(std::move(*curve));

    quint64 next = 0;
    // Random UUIDs would change the bytes on every run, so these count up: eight fixed bytes and
    // eight decimal digits ("00000001" for the first) make the 16 bytes that fromRfc4122 requires.
    // The counter is captured by reference, so copies of the function share it.
    const std::function<QUuid()> ids = [&] {
        ++next;
        return QUuid::fromRfc4122(QByteArray(8, '\x5a') + QByteArray::number(next).rightJustified(8, '0'));
    };
    plist::ArchiveBuilder builder(QStringLiteral("GLKeyedArchiver"));
    notability::SessionWriter writer{builder, ids};
    plist::Entries top;
    top.emplace_back(QStringLiteral("ink"), builder.object(QStringLiteral("InkedSpatialHash"), std::nullopt, [&] {
                         return notability::curvesMembers(writer, curves);
                     }));
    std::vector<plist::Element> placements;
    for (std::size_t p = 0; p < layout.pageScales.size(); ++p) {
        placements.push_back(writer.color({layout.pageScales[p] / 600, 0.5, 1.0 / 3, p == 0 ? 1.0 : 0.25}));
        // Even pages pass true and odd ones false, so both values of the flag reach the digest.
        placements.push_back(writer.stringDictionary(notability::numberText(layout.pageOffsets[p]), p % 2 == 0));
    }
    top.emplace_back(QStringLiteral("pages"), writer.array(std::move(placements), true));
    top.emplace_back(QStringLiteral("paper"),
                     writer.dictionary({{QStringLiteral("size"), [&] { return builder.stringRef(*layout.paperSize); }},
                                        {QStringLiteral("orientation"),
                                         [&] { return builder.stringRef(*layout.orientation); }},
                                        {QStringLiteral("style"), [&] { return builder.stringRef(*layout.paperStyle); }},
                                        {QStringLiteral("width"),
                                         [] { return plist::real(notability::kDocumentPageWidth); }}}));
    // The second symbol lies beyond U+FFFF and takes two UTF-16 units, so this text of 15
    // characters has a QString length of 16.
    top.emplace_back(QStringLiteral("text"), writer.stringDictionary(QStringLiteral("Seeded \u2713 text \U0001F600"), true));
    // A fixed instant in UTC, with a fraction of 123 ms, keeps the clock and the time zone of the
    // machine out of the bytes.
    top.emplace_back(QStringLiteral("created"),
                     writer.date(QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC)));
    return plist::archive(builder, top);
}

} // namespace

class TestExportBytes : public QObject {
    Q_OBJECT

private slots:
    void seededArchiveIsTheRecordedOne()
    {
        const QByteArray bytes = seededArchive();
        // A second build in the same process must match the first. A failure here means the output
        // varies within a run, whereas a failure of the digest alone means it differs from the
        // recorded bytes.
        QCOMPARE(seededArchive(), bytes);
        QVERIFY(bytes.size() > 20000);
        QCOMPARE(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(), QByteArray(kDigest));
    }

    // The mix of every builder still keeps the rules of Notability's archives.
    void seededArchiveKeepsTheRules()
    {
        const QJsonObject checked = velm::testing::plist::checkArchive(seededArchive());
        QCOMPARE(checked.value(QStringLiteral("errors")).toArray(), QJsonArray());
        // The five are ink, pages, paper, text and created. An entry added to top in seededArchive
        // changes this count as well as the digest.
        QCOMPARE(checked.value(QStringLiteral("top")).toObject().size(), 5);
    }
};

VELM_TEST_APPLESS_MAIN(TestExportBytes)

#include "tst_exportbytes.moc"

} // namespace tst_exportbytes
