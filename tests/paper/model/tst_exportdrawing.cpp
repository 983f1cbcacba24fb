/*
 * Checks that paper pages come out as the same SVG by several routes: as text, as UTF-8 bytes
 * added to a buffer, as a separate job, and as part of a whole HTML note streamed to a device.
 * Small pages from pageWithChunks pin exact counts of drawn and placeholder strokes, while
 * randomNote builds large seeded notes whose one-thread output is the reference for the output
 * with workers. Chunk readers and link functions are passed in as callbacks, so a test can count
 * the calls, see which thread makes them, or throw. The whole-note tests fill these callbacks into
 * the options first, then call installExportDrawing, then export.
 */
#include "paper/model/exportdrawing.h"

#include "exporting/htmlnote.h"

#include "document/inkcodec.h"
#include "paper/model/pagesvg.h"
#include "paper/model/paper.h"
#include "papersamples.h"
#include "tests/limiteddevice.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QHash>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>
#include <stdexcept>

namespace tst_exportdrawing {

using namespace velm::paper;
namespace ps = velm::testing::papersamples;
using velm::doc::Node;

namespace {

// An inline stroke, and three strokes pointing at entries 0, 2 and 3 of a chunk of three.
PaperPage pageWithChunks()
{
    // The order of the objects is part of this helper's contract: the text box is at index 4,
    // after the four strokes, and other tests fetch it with std::get on objects[4]. An object put
    // in before it would make those calls throw std::bad_variant_access.
    PaperTextBox box;
    box.id = "t";
    box.x = 10;
    box.y = 10;
    box.w = 100;
    Node text;
    text.type = "text";
    // The angle brackets are there so that a test can see the text arrive escaped, as "hello
    // &lt;there&gt;".
    text.text = "hello <there>";
    Node paragraph;
    paragraph.type = "paragraph";
    paragraph.content = {text};
    box.content = {paragraph};
    PaperImage picture;
    picture.id = "p";
    picture.resourceId = "pic";
    picture.w = 10;
    picture.h = 10;
    return ps::pageOf("page", {ps::inlineStroke("inline", {{0, 0}, {20, 20}}),
                               ps::chunkStroke("c0", "chunk", 0, QRectF(1, 1, 2, 2)),
                               ps::chunkStroke("c2", "chunk", 2, QRectF(3, 3, 2, 2)),
                               ps::chunkStroke("c3", "chunk", 3, QRectF(5, 5, 2, 2)), box, picture});
}

// Stands in for a chunk store that knows one chunk. Its valid entry indices are 0 to 2, so in
// pageWithChunks the strokes c0 and c2 find their ink and c3, which asks for index 3, does not.
std::optional<std::vector<QByteArray>> threeEntries(const QString &id)
{
    if (id != "chunk")
        return std::nullopt;
    // An entry holds the raw bytes of a stroke, while an inline stroke carries them as base64 in
    // pts, so encoding one and decoding it again gives a valid entry.
    const QByteArray entry = velm::ink::decodeBase64(ps::inlineStroke("x", {{0, 0}, {9, 9}}).pts).value_or(QByteArray());
    return std::vector<QByteArray>{entry, entry, entry};
}

int placeholders(const QString &svg)
{
    return int(svg.count("stroke-dasharray=\"2 2\""));
}

// A seeded note of many pages: inline and chunked ink of every brush, strokes whose chunk or
// entry is missing, shapes with heads, pictures, text boxes and sticky notes, transforms,
// templates and tints, and now and then a node that is no readable page.
struct RandomNote {
    // A doc node holding one paper node, whose children are the pages in order; unreadable nodes
    // keep their place among them.
    Node document;
    // Entries by chunk id, "chunk-0" for the page at index 0 and so on; a stroke's inkEntry is a
    // position in the vector.
    QHash<QString, std::vector<QByteArray>> chunks;
};

// The note depends only on the arguments, because each choice is drawn from one seeded generator
// in sequence. Adding, removing or moving a draw shifts all later ones, and so changes the notes
// behind the fixed seeds on which some tests' content checks rest.
RandomNote randomNote(quint32 seed, int pages)
{
    QRandomGenerator random(seed);
    RandomNote note;
    const QStringList brushes{"fountain", "ballpoint", "pencil", "marker", "highlighter"};
    const QStringList templates{"ruled", "grid", "dot", "blank", "engineering"};
    const auto someStroke = [&random](const QString &id) {
        std::vector<QPointF> points;
        QPointF at(random.bounded(600.0), random.bounded(780.0));
        // One to 60 points, so a stroke of a single point can occur. Each further point lies at
        // most 6 units from the last along either axis.
        const int count = 1 + int(random.bounded(60));
        for (int i = 0; i < count; ++i) {
            points.push_back(at);
            at += QPointF(random.bounded(12.0) - 6, random.bounded(12.0) - 6);
        }
        return ps::inlineStroke(id, points);
    };
    Node paper;
    paper.type = "paper";
    for (int p = 0; p < pages; ++p) {
        // About one node in nine has the page type but no other content. It still takes up a
        // position, so the number of a later page remains its index plus one.
        if (random.bounded(9) == 0) {
            Node notAPage;
            notAPage.type = "paperPage";
            paper.content.push_back(notAPage);
            continue;
        }
        const QString chunkId = QStringLiteral("chunk-%1").arg(p);
        // Creates the chunk even if no stroke ends up using it. The reference stays good for this
        // page because nothing else is inserted into the hash until the next round, which takes
        // its own; an insertion in between could move the values.
        std::vector<QByteArray> &entries = note.chunks[chunkId];
        std::vector<PaperObject> objects;
        const int count = int(random.bounded(40));
        for (int o = 0; o < count; ++o) {
            const QString id = QStringLiteral("o%1-%2").arg(p).arg(o);
            // Of ten kinds, 0 to 2 are inline strokes, 3 to 5 chunked strokes, 6 a shape, 7 a
            // picture, 8 a plain text box and 9 a sticky note.
            const int kind = int(random.bounded(10));
            if (kind < 6) {
                InkStroke stroke = someStroke(id);
                stroke.brush = brushes.at(int(random.bounded(brushes.size())));
                stroke.width = 0.5 + random.bounded(12.0);
                stroke.color = QStringLiteral("#%1").arg(random.bounded(0x1000000), 6, 16, QLatin1Char('0'));
                if (random.bounded(4) == 0)
                    stroke.opacity = random.generateDouble();
                if (random.bounded(5) == 0)
                    stroke.m = Affine{0.8, 0.3, -0.3, 0.8, random.bounded(50.0), random.bounded(50.0)};
                if (kind >= 3) {
                    // Into the page's chunk; one in eight points past its entries or to no chunk.
                    const QByteArray bytes = velm::ink::decodeBase64(stroke.pts).value_or(QByteArray());
                    // The index is taken before the bytes are appended, so it is the one they will
                    // get: with two entries present the stroke points at 2, and push_back then
                    // puts its bytes there.
                    InkStroke chunked = ps::chunkStroke(id, chunkId, qint64(entries.size()), QRectF(1, 2, 30, 40));
                    chunked.n = stroke.n;
                    chunked.ch = stroke.ch;
                    chunked.brush = stroke.brush;
                    chunked.width = stroke.width;
                    chunked.color = stroke.color;
                    chunked.m = stroke.m;
                    // The bytes are stored even if the stroke is made to point elsewhere just
                    // below, which keeps the indices of the strokes after it in step with the
                    // vector.
                    entries.push_back(bytes);
                    // A page has at most 39 objects and so at most 39 entries, which puts an index
                    // raised by 1000 past the end whatever the seed.
                    if (random.bounded(8) == 0)
                        chunked.inkEntry += 1000;
                    // Chunk ids all start with "chunk-", so "gone" is never found in the hash.
                    // Both faults can fall on the same stroke.
                    if (random.bounded(16) == 0)
                        chunked.inkResource = "gone";
                    objects.push_back(chunked);
                } else {
                    objects.push_back(stroke);
                }
            } else if (kind == 6) {
                PaperShape shape;
                shape.id = id;
                shape.shape = random.bounded(2) ? "arrow" : "ellipse";
                shape.color = "#2E7D32";
                shape.width = 1 + random.bounded(4.0);
                shape.heads = random.bounded(2) ? std::optional<QString>("both") : std::nullopt;
                const int corners = shape.shape == "arrow" ? 2 : 4;
                for (int c = 0; c < corners; ++c)
                    shape.points.push_back({random.bounded(600.0), random.bounded(780.0)});
                objects.push_back(shape);
            } else if (kind == 7) {
                PaperImage picture;
                picture.id = id;
                // The tests that hand out links know "pic" alone, so about half of the pictures go
                // without a link.
                picture.resourceId = random.bounded(2) ? "pic" : "unknown";
                picture.x = random.bounded(500.0);
                picture.y = random.bounded(700.0);
                picture.w = 40;
                picture.h = 30;
                objects.push_back(picture);
            } else {
                PaperTextBox box;
                box.id = id;
                box.x = random.bounded(500.0);
                box.y = random.bounded(700.0);
                box.w = 120;
                if (kind == 9)
                    box.sticky = "teal";
                Node text;
                text.type = "text";
                // Mixes characters that HTML must escape with curly quotes, which lie beyond
                // Latin-1, so both the escaping and the UTF-8 conversion are put to work in each
                // box.
                text.text = QStringLiteral("Seite %1 · <%2> & “Zoë”").arg(p).arg(o);
                Node paragraph;
                paragraph.type = "paragraph";
                paragraph.content = {text};
                box.content = {paragraph};
                objects.push_back(box);
            }
        }
        PaperPage page = ps::pageOf(QStringLiteral("page-%1").arg(p), objects,
                                    templates.at(int(random.bounded(templates.size()))),
                                    QSizeF(300 + random.bounded(400), 300 + random.bounded(600)));
        if (random.bounded(3) == 0)
            page.tint = "cream";
        paper.content.push_back(writePage(page));
    }
    note.document.type = "doc";
    note.document.content = {paper};
    return note;
}

using velm::testing::LimitedDevice;

} // namespace

// Qt Test runs each private slot as a test. A slot with the suffix _data fills the rows for the
// slot of the same name, which then runs once per row, and the names given to QFETCH must match
// the columns added there.
class TestExportDrawing : public QObject {
    Q_OBJECT

private slots:
    void notAPageFallsBack()
    {
        Node paragraph;
        paragraph.type = "paragraph";
        QVERIFY(!exportDrawing(threeEntries, {})(paragraph, 1, Node{}));
    }

    void chunks_data()
    {
        QTest::addColumn<bool>("reader");
        QTest::addColumn<int>("dashed");
        QTest::newRow("no reader: every chunked stroke") << false << 3;
        QTest::newRow("entry past the end") << true << 1;
    }
    void chunks()
    {
        QFETCH(bool, reader);
        QFETCH(int, dashed);
        // The null function pointer stands for having no chunk reader at all, which differs from a
        // reader that answers with nullopt.
        const auto hook = exportDrawing(reader ? threeEntries : decltype(&threeEntries)(nullptr), {});
        const auto svg = hook(writePage(pageWithChunks()), 1, Node{});
        QVERIFY(svg);
        QCOMPARE(placeholders(*svg), dashed);
        // A stroke is drawn either as a path or as a placeholder, so the two counts add up to the
        // four strokes. With the reader one is dashed and 1 + 3 - 1 = 3 are paths; without it just
        // the inline stroke is left, 1 + 3 - 3 = 1.
        QCOMPARE(int(svg->count("<path d=\"M")), 1 + 3 - dashed);
    }

    // Strokes of two chunks spread over a page: each chunk is asked for once, and the drawing
    // is the page's drawing with every entry read on its own, the plain way.
    void chunksAreReadOncePerPage()
    {
        std::vector<PaperObject> objects;
        // The two cycles of 3 and 4 run against each other, so the chunks alternate and each one
        // is asked for all of the indices 0 to 3. "other", for instance, gets strokes 0, 3, 6 and
        // 9 with the entries 0, 3, 2 and 1.
        for (int i = 0; i < 12; ++i)
            objects.push_back(ps::chunkStroke(QString::number(i), i % 3 == 0 ? "other" : "chunk", i % 4,
                                              QRectF(i, i, 2, 2)));
        objects.push_back(ps::chunkStroke("gone", "missing", 0, QRectF(1, 1, 2, 2)));
        const PaperPage page = ps::pageOf("page", objects);
        QHash<QString, int> asked;
        const auto counting = [&asked](const QString &id) -> std::optional<std::vector<QByteArray>> {
            ++asked[id];
            if (id == "missing")
                return std::nullopt;
            // Three entries, so that index 3 falls outside.
            auto entries = threeEntries("chunk");
            // Entry 1 of "other" differs from the same entry of "chunk". Stroke 9 uses it, so a
            // drawing that mixed up the two chunks would not match the plain one.
            if (id == "other")
                entries->at(1) = velm::ink::decodeBase64(ps::inlineStroke("y", {{5, 0}, {0, 7}}).pts).value_or(QByteArray());
            return entries;
        };
        const auto svg = exportDrawing(counting, {})(writePage(page), 1, Node{});
        QVERIFY(svg);
        // Has to come before the plain drawing below, which calls the same counting reader once
        // per stroke and so raises the numbers. The missing chunk is also asked for just once.
        QCOMPARE(asked, (QHash<QString, int>{{"chunk", 1}, {"other", 1}, {"missing", 1}}));

        SvgContext plain;
        plain.chunkReader = [&counting](const QString &id, qint64 entry) -> std::optional<QByteArray> {
            const auto entries = counting(id);
            // The size is cast to a signed type so that it compares properly with the signed
            // entry; a negative entry is turned away before the cast to size_t could make it huge.
            if (!entries || entry < 0 || entry >= qint64(entries->size()))
                return std::nullopt;
            return entries->at(size_t(entry));
        };
        plain.pictureHref = [](const QString &) { return QString(); };
        QCOMPARE(*svg, pageSvg(page, plain));
        // Strokes 3, 7 and 11 have i % 4 == 3 and fall outside their three entries, and "gone" has
        // no chunk, which makes four.
        QCOMPARE(placeholders(*svg), 4);
        // Another page asks again: nothing is kept from one page to the next.
        asked.clear();
        QVERIFY(exportDrawing(counting, {})(writePage(page), 2, Node{}));
        QCOMPARE(asked.value("chunk"), 1);
    }

    void aFailingReaderStopsThePage()
    {
        const auto hook = exportDrawing([](const QString &) -> std::optional<std::vector<QByteArray>> {
            throw std::runtime_error("unreadable");
        }, {});
        // The exception has to pass through the hook unchanged. If it were swallowed and a
        // placeholder drawn, a damaged store would look like a finished export.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, hook(writePage(pageWithChunks()), 1, Node{}));
    }

    void picturesAndTextThroughTheExporter()
    {
        const auto withLinks = exportDrawing({}, [](const QString &id) -> std::optional<QString> {
            return id == "pic" ? std::optional<QString>("files/pic.png") : std::nullopt;
        });
        const auto svg = withLinks(writePage(pageWithChunks()), 1, Node{});
        QVERIFY(svg->contains("<image href=\"files/pic.png\""));
        // The expected markup comes from the HTML exporter's own function, so the box in the
        // drawing is held to the same text formatting as the rest of an exported note.
        QVERIFY(svg->contains(velm::html::documentFragment(std::get<PaperTextBox>(pageWithChunks().objects[4]).content)));
        QVERIFY(svg->contains("hello &lt;there&gt;"));
        const auto noLinks = exportDrawing({}, {})(writePage(pageWithChunks()), 1, Node{});
        // Without a link function the image element is still written, with an empty href.
        QVERIFY(noLinks->contains("<image href=\"\""));
    }

    // A page at the parser's limits with thirteen million dots is drawn in under a kilobyte,
    // as text and as bytes.
    void aPageAtTheParsersLimitsStaysSmall()
    {
        PaperPage page = ps::pageOf("huge", {}, "dot");
        page.size = QSizeF(14400, 14400);
        // With dots 4 apart, a side of 14400 holds 3600 of them and the page 3600 × 3600 =
        // 12,960,000. Staying under 1000 characters is possible only if the dots are a repeated
        // pattern, which the fill checked below refers to.
        page.spacing = 4;
        const Node node = writePage(page);
        const std::optional<QString> text = exportDrawing({}, {})(node, 1, Node{});
        QVERIFY(text);
        QVERIFY2(text->size() < 1000, qPrintable(QString::number(text->size())));
        QVERIFY(text->contains("fill=\"url(#paper-dots-"));
        QByteArray out;
        QVERIFY(exportDrawingUtf8({}, {})(out, node, 1, Node{}));
        QCOMPARE(out, text->toUtf8());
    }

    // The UTF-8 form adds to what is already there exactly the bytes of the hook's text, for
    // every reader and link function and for text beyond Latin-1; a node that is no page adds
    // nothing.
    void utf8FormAddsTheHooksBytes_data()
    {
        QTest::addColumn<bool>("reader");
        QTest::addColumn<bool>("links");
        QTest::addColumn<QString>("words");
        QTest::newRow("reader and links") << true << true << "Zoë “sketch” 😀 <&>";
        QTest::newRow("no reader") << false << true << "plain";
        QTest::newRow("no links") << true << false << "日本語 \"quoted\"";
        QTest::newRow("neither") << false << false << "";
    }
    void utf8FormAddsTheHooksBytes()
    {
        QFETCH(bool, reader);
        QFETCH(bool, links);
        QFETCH(QString, words);
        const auto chunks = reader ? threeEntries : decltype(&threeEntries)(nullptr);
        const auto pictureUrl = [links, words](const QString &id) -> std::optional<QString> {
            if (!links)
                return std::nullopt;
            // The words go into the link too, so quotes, "<&>" and characters beyond Latin-1 also
            // pass through an attribute value.
            return "files/" + words + id + ".png";
        };
        PaperPage page = pageWithChunks();
        // This reference is used up before the push_back further down, which may move the objects
        // of the page and leave it dangling.
        auto &box = std::get<PaperTextBox>(page.objects[4]);
        box.content[0].content[0].text = words;
        // The words are passed as the colour as well, which takes arbitrary text into the fill
        // attribute. In the row with empty words this yields fill="", and the check on the text
        // below makes sure that this case really occurs.
        InkStroke coloured = ps::inlineStroke("coloured", {{3, 4}, {50, 60}, {20, 90}}, "highlighter", 5, words);
        coloured.m = Affine{0.5, 0.5, -0.5, 0.5, 10, 20};
        page.objects.push_back(coloured);
        const Node node = writePage(page);
        const std::optional<QString> text = exportDrawing(chunks, pictureUrl)(node, 3, Node{});
        QVERIFY(text);
        QVERIFY(!words.isEmpty() || text->contains("fill=\"\""));
        // Something must already be in the buffer, or a function that replaced its content instead
        // of adding to it would pass. It ends in a character of two bytes, so positions counted in
        // characters would show up as well.
        const QByteArray before = "<section>é";
        QByteArray out = before;
        QVERIFY(exportDrawingUtf8(chunks, pictureUrl)(out, node, 3, Node{}));
        QCOMPARE(out, before + text->toUtf8());

        Node paragraph;
        paragraph.type = "paragraph";
        out = before;
        QVERIFY(!exportDrawingUtf8(chunks, pictureUrl)(out, paragraph, 1, Node{}));
        QCOMPARE(out, before);
    }

    // The page the HTML export streams into its file, a page at a time through the paper model's
    // drawing, against the same page as text: pages with chunks, pictures, text beyond Latin-1
    // and a node that is no page (which the exporter draws itself), whether the chunk reader
    // answers or not.
    void streamedFileIsTheText_data()
    {
        QTest::addColumn<bool>("reader");
        QTest::addColumn<int>("workers");
        // Zero workers means that the pages are drawn on the calling thread; the other numbers
        // include one worker, and more workers than the note has pages.
        for (const int workers : {0, 1, 2, 8}) {
            QTest::addRow("chunks read, %d workers", workers) << true << workers;
            QTest::addRow("no chunks, %d workers", workers) << false << workers;
        }
    }
    void streamedFileIsTheText()
    {
        QFETCH(bool, reader);
        QFETCH(int, workers);
        velm::html::PageOptions options;
        options.title = "Zoë’s pages 😀";
        if (reader)
            options.inkChunks = threeEntries;
        options.resourceUrl = [](const QString &id) -> std::optional<QString> { return "files/ü " + id + ".png"; };
        installExportDrawing(options);
        Node paper;
        paper.type = "paper";
        for (int i = 0; i < 5; ++i) {
            PaperPage page = pageWithChunks();
            page.objects.push_back(ps::inlineStroke("wave", {{3, 4}, {50.25, 60}, {20, 90.5}, {70, 10}},
                                                    i % 2 ? "highlighter" : "fountain", 2 + i, "#a0b0c0"));
            paper.content.push_back(writePage(page));
        }
        Node notAPage;
        notAPage.type = "paperPage";
        // The unreadable node goes between the second and the third page, so the exporter has to
        // switch to its own drawing and back again in mid-stream.
        paper.content.insert(paper.content.begin() + 2, notAPage);
        Node document;
        document.type = "doc";
        document.content = {paper};
        const QByteArray text = velm::html::exportNote(document, options).toUtf8();
        QCOMPARE(int(text.count("<section ")), 6);
        // There are six sections but only five text boxes, one for each readable page. A higher
        // count would mean that the drawing and the exporter had both written the text.
        QCOMPARE(int(text.count("class=\"paper-text\"")), 5);
        QBuffer file;
        file.open(QIODevice::WriteOnly);
        QVERIFY(velm::html::writeNoteUtf8(file, document, options, workers));
        QCOMPARE(file.data(), text);
        QCOMPARE(velm::html::exportNoteUtf8(document, options), text);
    }

    // A seeded note written with its pages drawn on workers against the same note written on
    // one thread, byte for byte; the chunk reader and the picture links are asked on the
    // caller's thread only, each chunk once per page that refers to it, as on one thread.
    void workersWriteTheOneThreadBytes_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("workers");
        for (const quint32 seed : {7u, 93u})
            for (const int workers : {1, 2, 8})
                QTest::addRow("seed %u, %d workers", seed, workers) << seed << workers;
    }
    void workersWriteTheOneThreadBytes()
    {
        QFETCH(quint32, seed);
        QFETCH(int, workers);
        const RandomNote note = randomNote(seed, 40);
        QThread *const caller = QThread::currentThread();
        // This list and the flag below are shared by both callbacks without a lock, which holds
        // only as long as the callbacks run on the caller's thread. That is the very rule under
        // test; once the flag is set, it stays set.
        QStringList asked;
        bool elsewhere = false;
        velm::html::PageOptions options;
        options.title = "Seeded";
        options.inkChunks = [&](const QString &id) -> std::optional<std::vector<QByteArray>> {
            elsewhere = elsewhere || QThread::currentThread() != caller;
            asked.append(id);
            const auto found = note.chunks.constFind(id);
            return found == note.chunks.cend() ? std::nullopt : std::optional(*found);
        };
        options.resourceUrl = [&](const QString &id) -> std::optional<QString> {
            elsewhere = elsewhere || QThread::currentThread() != caller;
            asked.append("link " + id);
            return id == "pic" ? std::optional<QString>("files/a&b.png") : std::nullopt;
        };
        installExportDrawing(options);
        QBuffer oneThread;
        oneThread.open(QIODevice::WriteOnly);
        QVERIFY(velm::html::writeNoteUtf8(oneThread, note.document, options, 0));
        // Kept aside before the list is cleared for the second run. As lists are compared, the
        // calls must match in order as well as in number, pictures and chunks taken together.
        const QStringList askedOnOneThread = asked;
        asked.clear();
        QBuffer threaded;
        threaded.open(QIODevice::WriteOnly);
        QVERIFY(velm::html::writeNoteUtf8(threaded, note.document, options, workers));
        QVERIFY(!elsewhere);
        QCOMPARE(asked, askedOnOneThread);
        QCOMPARE(threaded.data(), oneThread.data());
        // This export calls the callbacks again and adds to the list, so it has to follow the
        // comparison of the calls.
        QCOMPARE(threaded.data(), velm::html::exportNote(note.document, options).toUtf8());
        // Every kind of object is there, so that the comparison means something.
        const QByteArray &bytes = threaded.data();
        QVERIFY(bytes.count("<section ") >= 30);
        QVERIFY(bytes.contains("mix-blend-mode:multiply"));
        QVERIFY(bytes.contains("stroke-dasharray"));
        // The ampersand in "files/a&b.png" must be escaped within the attribute.
        QVERIFY(bytes.contains("href=\"files/a&amp;b.png\""));
        QVERIFY(bytes.contains("paper-text sticky"));
        QVERIFY(bytes.contains("aria-hidden=\"true\""));
    }

    // A device that refuses a write stops the export there, on workers as on one thread: the
    // answer is false, what the device took is the start of the whole file, and the workers are
    // done with the note before the call returns (the note is dropped right after).
    void refusedWriteStopsTheWorkers_data()
    {
        QTest::addColumn<int>("workers");
        QTest::addColumn<QString>("where");
        for (const int workers : {0, 1, 2, 8}) {
            QTest::addRow("head, %d workers", workers) << workers << "<title>";
            // The closing quote is part of the marker, so that "3" cannot match the start of a
            // longer page number.
            QTest::addRow("page 3, %d workers", workers) << workers << "data-page=\"3\"";
            QTest::addRow("last page, %d workers", workers) << workers << "data-page=\"12\"";
            QTest::addRow("closing line, %d workers", workers) << workers << "</body>";
        }
    }
    void refusedWriteStopsTheWorkers()
    {
        QFETCH(int, workers);
        QFETCH(QString, where);
        // Held by pointer so that the test can destroy the note while the rest of the function is
        // still running.
        auto note = std::make_unique<RandomNote>(randomNote(11, 12));
        velm::html::PageOptions options;
        options.inkChunks = [&note](const QString &id) -> std::optional<std::vector<QByteArray>> {
            const auto found = note->chunks.constFind(id);
            return found == note->chunks.cend() ? std::nullopt : std::optional(*found);
        };
        installExportDrawing(options);
        const QByteArray whole = velm::html::exportNote(note->document, options).toUtf8();
        const qsizetype at = whole.indexOf(where.toUtf8());
        // indexOf gives -1 for a marker that is not there, and the limit below would then be
        // meaningless.
        QVERIFY(at > 0);
        // The limit falls inside the marker: for "<title>" the device has room up to and including
        // "<ti". The refusal thus comes within the wanted part of the file and not on its edge.
        LimitedDevice device(at + 3);
        QVERIFY(!velm::html::writeNoteUtf8(device, note->document, options, workers));
        // From here on neither the note nor the chunk callback may be used, since the callback
        // reaches the note through this pointer. A worker still drawing would now be reading
        // destroyed data.
        note.reset();
        // An empty result is accepted for the head only, as the device may turn down the first
        // write as a whole. For later markers the head at least must have been taken.
        QVERIFY(!device.taken.isEmpty() || where == "<title>");
        QVERIFY(whole.startsWith(device.taken));
        QVERIFY(device.taken.size() <= at + 3);
    }

    // What the chunk reader throws for a page leaves the export in that page's turn: the pages
    // before it are written whole, none after it, and the same exception reaches the caller.
    void aThrowingReaderStopsTheWorkersInTurn_data()
    {
        QTest::addColumn<int>("workers");
        for (const int workers : {0, 1, 2, 8})
            QTest::addRow("%d workers", workers) << workers;
    }
    void aThrowingReaderStopsTheWorkersInTurn()
    {
        QFETCH(int, workers);
        const RandomNote note = randomNote(5, 16);
        // The first page from the seventh on whose ink refers to its chunk.
        QString failing;
        int failingPage = 0;
        const std::vector<Node> &pages = note.document.content.front().content;
        // Starts at index 6 so that there are pages in front that must come out whole. The page
        // number is the index plus one, so any hit gives at least 7, which is what the check after
        // the loop relies on.
        for (size_t i = 6; i < pages.size() && failing.isEmpty(); ++i) {
            const std::optional<PaperPage> page = readPage(pages[i]);
            // An unreadable node gives an empty list and is passed over. The loop keeps its own
            // copy of the objects alive, so the pointer to the stroke is valid within the body
            // only.
            for (const PaperObject &object : page ? page->objects : std::vector<PaperObject>{}) {
                const auto *stroke = std::get_if<InkStroke>(&object);
                // The prefix leaves out strokes whose resource is "gone". As a chunk id belongs to
                // one page, the reader will throw for that page and no other.
                if (stroke && stroke->inkResource.startsWith("chunk-")) {
                    failing = stroke->inkResource;
                    failingPage = int(i) + 1;
                    break;
                }
            }
        }
        QVERIFY(failingPage > 6);
        velm::html::PageOptions options;
        options.inkChunks = [&note, &failing](const QString &id) -> std::optional<std::vector<QByteArray>> {
            if (id == failing)
                throw std::runtime_error("This ink chunk is damaged.");
            const auto found = note.chunks.constFind(id);
            return found == note.chunks.cend() ? std::nullopt : std::optional(*found);
        };
        installExportDrawing(options);
        QBuffer oneThread;
        oneThread.open(QIODevice::WriteOnly);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, velm::html::writeNoteUtf8(oneThread, note.document, options, 0));
        QBuffer file;
        file.open(QIODevice::WriteOnly);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, velm::html::writeNoteUtf8(file, note.document, options, workers));
        // The bytes written up to the exception must be the same too, so workers that had already
        // drawn later pages may not have let them into the file.
        QCOMPARE(file.data(), oneThread.data());
        QVERIFY(file.data().contains(QStringLiteral("data-page=\"%1\"").arg(failingPage - 1).toUtf8()));
        QVERIFY(!file.data().contains(QStringLiteral("data-page=\"%1\"").arg(failingPage).toUtf8()));
        // The file stops at the end of a section, which shows that nothing of the failing page was
        // begun.
        QVERIFY(file.data().endsWith("</section>\n"));
    }

    void installing()
    {
        velm::html::PageOptions options;
        options.inkChunks = threeEntries;
        // Checked beforehand so that the same check after installing proves that the call has set
        // it.
        QVERIFY(!options.drawingIncludesText);
        installExportDrawing(options);
        QVERIFY(options.drawingIncludesText);
        QVERIFY(options.pageDrawing);
        const auto svg = options.pageDrawing(writePage(pageWithChunks()), 2, Node{});
        QVERIFY(svg);
        QCOMPARE(placeholders(*svg), 1);
        QCOMPARE(int(svg->count("class=\"paper-text\"")), 1);
        QVERIFY(options.pageDrawingUtf8);
        QByteArray bytes;
        // The three installed hooks are given the same page and number, which makes the text of
        // the first the reference for the bytes of the other two.
        QVERIFY(options.pageDrawingUtf8(bytes, writePage(pageWithChunks()), 2, Node{}));
        QCOMPARE(bytes, svg->toUtf8());
        QVERIFY(options.pageDrawingJobs);
        const auto job = options.pageDrawingJobs(writePage(pageWithChunks()), 2, Node{});
        QVERIFY(job);
        // The job is run on its own after it has been made, and like the UTF-8 hook it adds to the
        // buffer and leaves the two bytes of "é" in front.
        QByteArray drawn = "é";
        (*job)(drawn);
        QCOMPARE(drawn, "é" + svg->toUtf8());
        Node paragraph;
        paragraph.type = "paragraph";
        // For a node that is no page there is no job at all, so a caller has to test the result
        // before running it.
        QVERIFY(!options.pageDrawingJobs(paragraph, 1, Node{}));
    }
};

VELM_TEST_MAIN(TestExportDrawing)

#include "tst_exportdrawing.moc"

} // namespace tst_exportdrawing
