#include "paper/model/exportdrawing.h"

#include "exporting/htmlnote.h"

#include "document/inkcodec.h"
#include "paper/model/pagesvg.h"
#include "paper/model/paper.h"
#include "papersamples.h"

#include <QBuffer>
#include <QHash>
#include <QTest>
#include <stdexcept>

using namespace velm::paper;
namespace ps = velm::testing::papersamples;
using velm::doc::Node;

namespace {

// An inline stroke, and three strokes pointing at entries 0, 2 and 3 of a chunk of three.
PaperPage pageWithChunks()
{
    PaperTextBox box;
    box.id = "t";
    box.x = 10;
    box.y = 10;
    box.w = 100;
    Node text;
    text.type = "text";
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

std::optional<std::vector<QByteArray>> threeEntries(const QString &id)
{
    if (id != "chunk")
        return std::nullopt;
    const QByteArray entry = velm::ink::decodeBase64(ps::inlineStroke("x", {{0, 0}, {9, 9}}).pts).value_or(QByteArray());
    return std::vector<QByteArray>{entry, entry, entry};
}

int placeholders(const QString &svg)
{
    return int(svg.count("stroke-dasharray=\"2 2\""));
}

} // namespace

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
        const auto hook = exportDrawing(reader ? threeEntries : decltype(&threeEntries)(nullptr), {});
        const auto svg = hook(writePage(pageWithChunks()), 1, Node{});
        QVERIFY(svg);
        QCOMPARE(placeholders(*svg), dashed);
        QCOMPARE(int(svg->count("<path d=\"M")), 1 + 3 - dashed);
    }

    // Strokes of two chunks spread over a page: each chunk is asked for once, and the drawing
    // is the page's drawing with every entry read on its own, the plain way.
    void chunksAreReadOncePerPage()
    {
        std::vector<PaperObject> objects;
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
            if (id == "other")
                entries->at(1) = velm::ink::decodeBase64(ps::inlineStroke("y", {{5, 0}, {0, 7}}).pts).value_or(QByteArray());
            return entries;
        };
        const auto svg = exportDrawing(counting, {})(writePage(page), 1, Node{});
        QVERIFY(svg);
        QCOMPARE(asked, (QHash<QString, int>{{"chunk", 1}, {"other", 1}, {"missing", 1}}));

        SvgContext plain;
        plain.chunkReader = [&counting](const QString &id, qint64 entry) -> std::optional<QByteArray> {
            const auto entries = counting(id);
            if (!entries || entry < 0 || entry >= qint64(entries->size()))
                return std::nullopt;
            return entries->at(size_t(entry));
        };
        plain.pictureHref = [](const QString &) { return QString(); };
        QCOMPARE(*svg, pageSvg(page, plain));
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
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, hook(writePage(pageWithChunks()), 1, Node{}));
    }

    void picturesAndTextThroughTheExporter()
    {
        const auto withLinks = exportDrawing({}, [](const QString &id) -> std::optional<QString> {
            return id == "pic" ? std::optional<QString>("files/pic.png") : std::nullopt;
        });
        const auto svg = withLinks(writePage(pageWithChunks()), 1, Node{});
        QVERIFY(svg->contains("<image href=\"files/pic.png\""));
        QVERIFY(svg->contains(velm::html::documentFragment(std::get<PaperTextBox>(pageWithChunks().objects[4]).content)));
        QVERIFY(svg->contains("hello &lt;there&gt;"));
        const auto noLinks = exportDrawing({}, {})(writePage(pageWithChunks()), 1, Node{});
        QVERIFY(noLinks->contains("<image href=\"\""));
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
            return "files/" + words + id + ".png";
        };
        PaperPage page = pageWithChunks();
        auto &box = std::get<PaperTextBox>(page.objects[4]);
        box.content[0].content[0].text = words;
        InkStroke coloured = ps::inlineStroke("coloured", {{3, 4}, {50, 60}, {20, 90}}, "highlighter", 5, words);
        coloured.m = Affine{0.5, 0.5, -0.5, 0.5, 10, 20};
        page.objects.push_back(coloured);
        const Node node = writePage(page);
        const std::optional<QString> text = exportDrawing(chunks, pictureUrl)(node, 3, Node{});
        QVERIFY(text);
        QVERIFY(!words.isEmpty() || text->contains("fill=\"\""));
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
        QTest::newRow("chunks read") << true;
        QTest::newRow("no chunks") << false;
    }
    void streamedFileIsTheText()
    {
        QFETCH(bool, reader);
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
        paper.content.insert(paper.content.begin() + 2, notAPage);
        Node document;
        document.type = "doc";
        document.content = {paper};
        const QByteArray text = velm::html::exportNote(document, options).toUtf8();
        QCOMPARE(int(text.count("<section ")), 6);
        QCOMPARE(int(text.count("class=\"paper-text\"")), 5);
        QBuffer file;
        file.open(QIODevice::WriteOnly);
        QVERIFY(velm::html::writeNoteUtf8(file, document, options));
        QCOMPARE(file.data(), text);
        QCOMPARE(velm::html::exportNoteUtf8(document, options), text);
    }

    void installing()
    {
        velm::html::PageOptions options;
        options.inkChunks = threeEntries;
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
        QVERIFY(options.pageDrawingUtf8(bytes, writePage(pageWithChunks()), 2, Node{}));
        QCOMPARE(bytes, svg->toUtf8());
    }
};

QTEST_MAIN(TestExportDrawing)
#include "tst_exportdrawing.moc"
