/*
 * Drives copy, cut, duplicate, paste and drop on a paper page through a PaperEditor, either by
 * direct calls or by keys and drop events sent to a PaperCanvas. A test usually fills an OpenNote,
 * wraps it in a Desk (editor and in-memory picture store) or a Shown (the same with a visible
 * canvas), acts, and reads the page's objects back from the document. Where data holds several
 * flavours, a usable fragment or picture must win over the text beside it. The application
 * clipboard is shared by the tests, so init() empties it each time. Tests that change a note often
 * end with reopensAsHeld, which puts its explanation in the member why.
 */
#include "paper/ui/canvas.h"
#include "paper/ui/clipboard.h"
#include "paper/ui/editor.h"

#include "document/json.h"
#include "editor/core/clipboard/appclipboard.h"
#include "paper/model/erasers.h"
#include "paper/model/outlines.h"
#include "paper/model/papers.h"
#include "paperreopen.h"
#include "paperuifixture.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace tst_clipboard {

using namespace velm::paperui;
using namespace velm::testing::paperui;
namespace paper = velm::paper;
using velm::editor::AppClipboard;
using velm::editor::ResourceInfo;

namespace {

// Stores what it is given the way the library does: a picture is an "image" with its pixel size,
// anything else a "file". Can be told to refuse.
class StoringResources final : public velm::editor::ResourceProvider {
public:
    velm::editor::ResourceEvents &events() override { return m_events; }
    bool allowsRemoteImage(const QString &) override { return false; }
    void fetchRemoteImages(const QList<QPair<QString, velm::html::PastedImage>> &, const QString &) override {}
    QHash<QString, velm::html::PastedImage> failedRemoteImages() override { return {}; }
    void forgetFailedRemoteImages(const QSet<QString> &) override {}
    // Answers a copy of the record, or nullopt for an id that was neither stored nor added with
    // addRecord.
    std::optional<ResourceInfo> resource(const QString &id) override
    {
        const auto it = records.constFind(id);
        return it == records.cend() ? std::nullopt : std::optional(*it);
    }
    std::optional<ResourceInfo> importFile(const QString &path) override
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return store(file.readAll(), QFileInfo(path).fileName());
    }
    std::optional<ResourceInfo> importData(const QByteArray &bytes, const QString &fileName,
                                           const QString &fallbackName) override
    {
        // Noted before store() may refuse, so dataNames lists the attempts, not the pictures that
        // were kept. importFile adds nothing here, which lets a test tell the two ways in apart.
        dataNames.append(fallbackName);
        return store(bytes, fileName.isEmpty() ? fallbackName : fileName);
    }
    void open(const QString &) override {}
    void saveAs(const QString &, QWidget *) override {}
    std::optional<QString> exportCopy(const QString &, QWidget *) override { return std::nullopt; }
    velm::editor::TextState textState(const QString &) override { return velm::editor::TextState::none; }
    void copyText(const QString &, QWidget *) override {}
    void retryImport(const QString &) override {}

    // A picture known only by its record, as one whose file is elsewhere.
    void addRecord(const QString &id, int width, int height, const QString &fileName)
    {
        // The bytes stay empty, so only the size and the name are there for the editor to work
        // with. A width and height of 0 play the part of a picture whose size is unknown.
        ResourceInfo info;
        info.id = id;
        info.kind = QStringLiteral("image");
        info.fileName = fileName;
        info.pixelWidth = width;
        info.pixelHeight = height;
        records.insert(id, info);
    }

    QHash<QString, ResourceInfo> records;
    QStringList dataNames;
    // Makes importFile and importData answer nullopt through store(). addRecord does not look at
    // it.
    bool refuse = false;

private:
    // The bytes alone decide the kind; the name and its suffix play no part. Junk given as
    // image/png is therefore stored successfully as a "file", and it is then the editor that has
    // to turn it down.
    std::optional<ResourceInfo> store(const QByteArray &bytes, const QString &name)
    {
        if (refuse)
            return std::nullopt;
        ResourceInfo info;
        // Nothing is removed from records, so the count only grows and each stored item gets
        // another id: res-1, res-2 and so on. Entries made with addRecord count too.
        info.id = QStringLiteral("res-%1").arg(records.size() + 1);
        info.fileName = name;
        info.data = bytes;
        QBuffer buffer;
        // Set before the buffer is opened, because QBuffer ignores setData while it is open.
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // Asks the reader for the dimensions without decoding the pixels. The size is invalid for
        // bytes that no image format recognises.
        const QSize size = reader.size();
        info.kind = size.isValid() ? QStringLiteral("image") : QStringLiteral("file");
        if (size.isValid()) {
            info.pixelWidth = size.width();
            info.pixelHeight = size.height();
        }
        records.insert(info.id, info);
        return info;
    }

    velm::editor::ResourceEvents m_events;
};

// An editor over an open note, with a store for pictures.
struct Desk {
    explicit Desk(OpenNote &note, bool editable = true) : editor(*note.session, tools, editable, &resources) {}
    // The editor is built with references to tools and resources, so both are declared before it:
    // members are constructed in this order and destroyed in reverse, and the editor goes first.
    PaperToolState tools{false};
    StoringResources resources;
    PaperEditor editor;
};

// The same on screen, for the keys and drops.
struct Shown {
    explicit Shown(OpenNote &note, bool editable = true) : desk(note, editable), canvas(desk.editor)
    {
        canvas.resize(500, 700);
        canvas.show();
        // Kept for the test to check with QVERIFY(view.ok). A QVERIFY in here would only return
        // from the constructor, and the test would carry on with a canvas that is not exposed.
        ok = QTest::qWaitForWindowExposed(&canvas);
    }
    // Declared before the canvas, which is built on desk.editor and so has to be destroyed before
    // it.
    Desk desk;
    PaperCanvas canvas;
    bool ok = false;
};

// A note whose session keeps ink chunks in memory.
struct ChunkedNote {
    ChunkedNote()
    {
        // OpenNote comes with a session of its own. It is closed before another one, which knows
        // the chunk store, is opened over the same persistence.
        note.session.reset();
        paper::PaperSession::Options options;
        options.inkChunks = &chunks;
        note.session = paper::openSession(QStringLiteral("note"), note.persistence, options);
    }
    // The session was given a pointer to chunks, so it is ended while both members are still
    // whole.
    ~ChunkedNote() { note.session.reset(); }
    velm::testing::paperstores::FakeInkChunks chunks;
    OpenNote note;
};

// Ids in the page's own order, bottom to top. Pasted objects are added on top, so tests find them
// at the end of the list, after the objects put there first. The page is an index from 0 and has
// to exist.
QStringList pageIds(OpenNote &note, int page = 0)
{
    QStringList ids;
    for (const paper::PaperObject &object : paper::findPage(note.document().paper(), note.pageId(page))->objects)
        ids.append(object.id());
    return ids;
}

// The id has to name a shape that is in the note: std::get throws for an object of another kind.
// The reference leads into the document's object, so read from it at once and do not hold it
// across a change.
const paper::PaperShape &shapeOf(OpenNote &note, const QString &id)
{
    return std::get<paper::PaperShape>(*note.document().object(id));
}

// The shape's first point, which for a shape made by rectShape is the top left corner: {100, 100,
// 50, 40} gives (100, 100).
QPointF cornerOf(OpenNote &note, const QString &id)
{
    const paper::PaperShape &shape = shapeOf(note, id);
    return {shape.points.at(0).at(0), shape.points.at(0).at(1)};
}

// With no text given, no text flavour is set at all, so a paste can succeed only by way of the
// fragment. The caller owns the data and has to keep it until paste() returns.
std::unique_ptr<QMimeData> fragmentData(const QByteArray &bytes, const QString &text = {})
{
    auto data = std::make_unique<QMimeData>();
    data->setData(fragmentMimeType(), bytes);
    if (!text.isEmpty())
        data->setText(text);
    return data;
}

// No chunk reader is passed, so a stroke whose ink is kept in a chunk travels as a reference.
// chunkInkThisLibraryHasIsPasted depends on that.
QByteArray fragmentOf(const std::vector<paper::PaperObject> &objects)
{
    return velm::json::compact(fragmentJson(objects, {}));
}

// A plain picture in one colour; the tests look only at its size and at whether it decodes.
QByteArray pngOf(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkMagenta);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// One string for each paragraph, with the texts of its runs joined. An empty paragraph gives an
// empty string, so blank lines show up in comparisons and are not lost.
QStringList paragraphTexts(const paper::PaperTextBox &box)
{
    QStringList lines;
    for (const velm::doc::Node &paragraph : box.content) {
        QString line;
        for (const velm::doc::Node &run : paragraph.content)
            line += run.text.value_or(QString());
        lines.append(line);
    }
    return lines;
}

// Picks the objects held as T and answers copies in page order, bottom to top. The copies stay
// valid when the document changes later, and back() is the topmost of the kind, such as a fresh
// duplicate.
template <typename T>
QList<T> objectsOfKind(OpenNote &note, int page = 0)
{
    QList<T> found;
    for (const paper::PaperObject &object : paper::findPage(note.document().paper(), note.pageId(page))->objects) {
        if (const auto *typed = std::get_if<T>(&object))
            found.append(*typed);
    }
    return found;
}

// Delivered before the call returns, and the event remains the caller's, so a test can read
// isAccepted() from it straight afterwards.
void send(QWidget *target, QEvent *event)
{
    QApplication::sendEvent(target, event);
}

} // namespace

class TestClipboard : public QObject {
    Q_OBJECT

    QString why;

private slots:
    // Qt Test calls this before each test function and again before each data row. No row can then
    // pass on what an earlier one left on the clipboard, or report an earlier row's explanation.
    void init()
    {
        AppClipboard::setPolicy(0, false);
        AppClipboard::clear();
        why.clear();
    }

    // ---- The fragment and what a copy puts beside it ----------------------------------------

    void fragmentPassesPythonsJson()
    {
        // Ink kept in a chunk, and a shape whose source ink is kept there too, travel inline.
        ChunkedNote chunked;
        OpenNote &note = chunked.note;
        paper::PaperShape shape = rectShape(idOf(2), {100, 100, 64, 32});
        paper::InkStroke source = stroke(idOf(9), {{100, 100}, {164, 100}, {164, 132}});
        // The ink a shape was made from is part of the shape and no object of its own, so it is
        // put in without an id.
        source.id.reset();
        shape.sourceInk = source;
        note.put({stroke(idOf(1), {{10, 10}, {60, 40}, {110, 20}}), shape,
                  textBox(idOf(3), 40, 300, QStringLiteral("caf\u00e9 \u2014 \U0001F600"))});
        // Moves the points out of the note into the chunk store. The checks below make sure they
        // really left: with ink that was still inline, the copy would have nothing to fetch and
        // the test would prove nothing.
        QVERIFY(paper::chunkPage(note.pageId(0), note.document(), chunked.chunks) > 0);
        const auto *chunkedStroke = std::get_if<paper::InkStroke>(note.document().object(idOf(1)));
        QVERIFY(chunkedStroke && !chunkedStroke->inkResource.isEmpty() && chunkedStroke->pts.isEmpty());

        Desk desk(note);
        desk.editor.select(pageIds(note), note.pageId(0));
        desk.editor.copySelection();
        const QMimeData *data = AppClipboard::mimeData();
        QVERIFY(data && data->hasFormat(fragmentMimeType()));
        const QByteArray fragment = data->data(fragmentMimeType());

        // The script parses the fragment and writes it again with sorted keys, no spaces and
        // unescaped UTF-8, then compares the bytes. The accented letter, the dash and the emoji in
        // the text box would differ if the copy had escaped them. It also counts the inks that
        // carry their points inline and fails on any left as a chunk reference. A failed assert
        // ends Python with a non-zero code and its message on stderr.
        const char *script = R"(
import sys, json, base64
raw = sys.stdin.buffer.read()
value = json.loads(raw.decode('utf-8'))
assert isinstance(value, dict), 'not an object'
assert sorted(value) == ['content', 'format', 'paper', 'schemaVersion', 'version'], sorted(value)
again = json.dumps(value, sort_keys=True, separators=(',', ':'), ensure_ascii=False).encode('utf-8')
assert again == raw, 'not canonical'
assert value['format'] == 'notes-fragment' and value['paper'] is True
assert value['schemaVersion'] == 19 and value['version'] == 1
inline = 0
for node in value['content']:
    attrs = node.get('attrs', {})
    inks = [attrs] if node['type'] == 'inkStroke' else []
    if node['type'] == 'paperShape' and 'sourceInk' in attrs:
        inks.append(attrs['sourceInk'])
    for ink in inks:
        assert 'ink' not in ink, 'a chunk reference left'
        base64.b64decode(ink['pts'], validate=True)
        inline += 1
print(len(value['content']), inline)
)";
        QProcess python;
        python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(script)});
        QVERIFY(python.waitForStarted());
        python.write(fragment);
        // The script reads stdin to its end, so without this it would wait for more input until
        // the timeout.
        python.closeWriteChannel();
        QVERIFY(python.waitForFinished(60000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        // Three nodes (stroke, shape and text box) and two inline inks: the stroke's own and the
        // source ink inside the shape.
        QCOMPARE(python.readAllStandardOutput().trimmed(), QByteArray("3 2"));
    }

    void chunkReaderAnswersEntriesInRange_data()
    {
        QTest::addColumn<QString>("chunk");
        QTest::addColumn<qint64>("entry");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("first") << QStringLiteral("chunk-a") << qint64(0) << QByteArray("zero");
        QTest::newRow("last") << QStringLiteral("chunk-a") << qint64(1) << QByteArray("one");
        QTest::newRow("past the end") << QStringLiteral("chunk-a") << qint64(2) << QByteArray();
        QTest::newRow("negative") << QStringLiteral("chunk-a") << qint64(-1) << QByteArray();
        QTest::newRow("no such chunk") << QStringLiteral("chunk-b") << qint64(0) << QByteArray();
        // The chunk has an entry 0, so a missing answer here comes from the throwing store and not
        // from an entry out of range.
        QTest::newRow("a store that throws") << QStringLiteral("chunk-t") << qint64(0) << QByteArray();
    }
    void chunkReaderAnswersEntriesInRange()
    {
        QFETCH(QString, chunk);
        QFETCH(qint64, entry);
        QFETCH(QByteArray, bytes);
        ChunkedNote chunked;
        chunked.chunks.add(QStringLiteral("chunk-a"), {QByteArray("zero"), QByteArray("one")});
        chunked.chunks.add(QStringLiteral("chunk-t"), {QByteArray("never")});
        chunked.chunks.throwing.insert(QStringLiteral("chunk-t"));
        Desk desk(chunked.note);
        // The reader is the function the editor supplies for looking up chunk entries. An
        // exception from the store must not escape it; it has to become "no answer".
        const std::optional<QByteArray> answer = desk.editor.chunkReader()(chunk, entry);
        QCOMPARE(answer.value_or(QByteArray()), bytes);
        // An empty expectation means no answer at all. For entry 2 of chunk-a the comparison above
        // would also accept an empty byte array; this one insists on nullopt.
        QCOMPARE(answer.has_value(), !bytes.isEmpty());
    }

    void fragmentKeepsAChunkReferenceItCannotRead()
    {
        paper::InkStroke kept = stroke(idOf(1), {{10, 10}, {50, 60}});
        // The stroke's points are set aside and replaced by a reference to entry 3 of chunk-x,
        // which no store holds. What the fragment carries then depends only on the reader passed
        // in.
        const QString points = kept.pts;
        kept.pts.clear();
        kept.inkResource = QStringLiteral("chunk-x");
        kept.inkEntry = 3;
        // A reader that finds nothing: the reference stays as ["chunk-x", 3] and no points are
        // written, so the ink is neither lost nor replaced by an empty stroke.
        const QJsonObject none = fragmentJson({kept}, [](const QString &, qint64) { return std::optional<QByteArray>(); });
        const QJsonObject attrs = none.value(QStringLiteral("content")).toArray().at(0).toObject().value(QStringLiteral("attrs")).toObject();
        QCOMPARE(attrs.value(QStringLiteral("ink")).toArray(), (QJsonArray{QStringLiteral("chunk-x"), 3}));
        QVERIFY(!attrs.contains(QStringLiteral("pts")));
        // A reader that knows exactly this chunk and entry: the bytes are written inline as base64
        // and the reference goes. A stroke carries one of the two forms, not both.
        const QJsonObject read = fragmentJson({kept}, [&](const QString &id, qint64 entry) {
            return id == QLatin1String("chunk-x") && entry == 3 ? std::optional(QByteArray::fromBase64(points.toLatin1()))
                                                                 : std::nullopt;
        });
        const QJsonObject inline_ = read.value(QStringLiteral("content")).toArray().at(0).toObject().value(QStringLiteral("attrs")).toObject();
        QCOMPARE(inline_.value(QStringLiteral("pts")).toString(), points);
        QVERIFY(!inline_.contains(QStringLiteral("ink")));
    }

    void copyPutsPictureAndTextBesideTheFragment()
    {
        OpenNote note;
        note.put({rectShape(idOf(1), {100, 100, 50, 40}), textBox(idOf(2), 100, 200, QStringLiteral("first")),
                  textBox(idOf(3), 100, 260, QString()), textBox(idOf(4), 100, 320, QStringLiteral("second"))});
        Desk desk(note);
        desk.editor.select(pageIds(note), note.pageId(0));
        desk.editor.copySelection();
        const QMimeData *data = AppClipboard::mimeData();
        QVERIFY(data);
        // The empty box gives no text; the others are joined by a blank line.
        QCOMPARE(data->text(), QStringLiteral("first\n\nsecond"));
        const QImage png = QImage::fromData(data->data(QStringLiteral("image/png")), "PNG");
        QVERIFY(!png.isNull());
        const QImage image = qvariant_cast<QImage>(data->imageData());
        // The picture is offered both as PNG bytes and as image data, and both have to be the same
        // rendering.
        QCOMPARE(image.size(), png.size());
        // Twice the objects' extent and 4 points to spare on each side.
        const std::optional<QRectF> bounds =
            paper::objectsBounds(desk.editor.selectedObjects(), note.session->inkCache().geometryContext());
        QVERIFY(bounds);
        // Objects 100 points wide would give (100 + 8) * 2 = 216 pixels. The expectation is worked
        // out from the measured bounds because they depend on how the text is laid out.
        QCOMPARE(png.width(), qRound((bounds->width() + 8) * 2));
        QCOMPARE(png.height(), qRound((bounds->height() + 8) * 2));
        // Something is drawn, on a transparent ground.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        // The rectangle's left edge, 4 points in from the picture's edge, is drawn.
        const int edgeX = qRound(4 * 2.0 + (100 - bounds->left()) * 2);
        // Looks at seven pixels around the expected edge, so that rounding and the line's
        // thickness do not matter. The row is at y = 120, halfway down a rectangle from 100 to 140
        // and so clear of its corners. Every point is first taken relative to the bounds, then
        // moved by the 4 point margin and doubled.
        bool drawn = false;
        for (int x = std::max(0, edgeX - 3); x <= edgeX + 3 && !drawn; ++x)
            drawn = qAlpha(image.pixel(x, qRound((120 - bounds->top() + 4) * 2))) > 0;
        QVERIFY(drawn);
        // What was copied reads back as the very objects.
        const auto read = velm::paperui::readFragment(*velm::json::parse(data->data(fragmentMimeType()), 192));
        QVERIFY(read);
        // The copy changes nothing in the objects, ids included; new ids are given out when they
        // are pasted.
        QVERIFY(*read == desk.editor.selectedObjects());
    }

    void copyOfAHugeDrawingLeavesThePictureOff()
    {
        OpenNote note;
        // 5000 by 4000 points is over 64 million pixels at scale 2.
        note.put({rectShape(idOf(1), {0, 0, 5000, 4000}), textBox(idOf(2), 10, 10, QStringLiteral("kept"))});
        Desk desk(note);
        desk.editor.select(pageIds(note), note.pageId(0));
        // 10000 by 8000 pixels is 80 million, so nothing is rendered. At scale 1 the same objects
        // need about 20 million and do render, which shows that the size is the cause and not the
        // objects.
        QVERIFY(desk.editor.renderObjects(desk.editor.selectedObjects(), 2).isNull());
        QVERIFY(!desk.editor.renderObjects(desk.editor.selectedObjects(), 1).isNull());
        desk.editor.copySelection();
        const QMimeData *data = AppClipboard::mimeData();
        QVERIFY(data);
        // The copy does not fall back to a smaller scale. Both picture flavours are missing, while
        // the fragment and the text are still there to paste.
        QVERIFY(!data->hasFormat(QStringLiteral("image/png")));
        QVERIFY(!data->hasImage());
        QVERIFY(data->hasFormat(fragmentMimeType()));
        QCOMPARE(data->text(), QStringLiteral("kept"));
    }

    void copyWithNothingSelectedLeavesTheClipboard()
    {
        OpenNote note;
        note.put({rectShape(idOf(1), {100, 100, 50, 40})});
        Desk desk(note);
        // A marker: had the copy cleared the clipboard or put an empty fragment on it, this text
        // would be gone.
        AppClipboard::setText(QStringLiteral("before"));
        desk.editor.copySelection();
        QCOMPARE(AppClipboard::mimeData()->text(), QStringLiteral("before"));
    }

    // ---- Pasting objects ----------------------------------------------------------------------

    void pasteInTheSameNoteOffsetsByTen()
    {
        OpenNote note;
        note.put({rectShape(idOf(1), {100, 100, 50, 40}), rectShape(idOf(2), {300, 300, 20, 20})});
        Shown view(note);
        QVERIFY(view.ok);
        view.desk.editor.select({idOf(1)}, note.pageId(0));
        QTest::keyClick(&view.canvas, Qt::Key_C, Qt::ControlModifier);
        // The copied object is still in the note, so its id clashes, and that is what brings the
        // shift of 10 points. cutThenPasteRestoresInPlace shows the same paste with no clash.
        QTest::keyClick(&view.canvas, Qt::Key_V, Qt::ControlModifier);

        const QStringList ids = pageIds(note);
        QCOMPARE(ids.size(), 3);
        // On top of the page's objects, selected, under a new id.
        const QString copy = ids.back();
        QVERIFY(copy != idOf(1));
        QCOMPARE(view.desk.editor.selection(), QList<QString>{copy});
        QCOMPARE(cornerOf(note, copy), cornerOf(note, idOf(1)) + QPointF(10, 10));
        // The paste is a single undo step. The copy adds none, and neither does putting the
        // objects on the page at the start.
        QCOMPARE(note.document().undoStack().count(), 1);
        QCOMPARE(note.document().undoStack().undoText(), QStringLiteral("Paste"));
        QVERIFY2(reopensAsHeld(note, &why), qPrintable(why));
    }

    void pasteInAnotherNoteKeepsPositions()
    {
        OpenNote source;
        source.put({rectShape(idOf(1), {100, 100, 50, 40}), textBox(idOf(2), 80, 400, QStringLiteral("words"))});
        Desk from(source);
        from.editor.select(pageIds(source), source.pageId(0));
        from.editor.copySelection();

        OpenNote target;
        // An object under another id, so nothing in the fragment clashes with this note and the
        // positions have to stay as they were.
        target.put({rectShape(idOf(7), {10, 10, 5, 5})});
        Desk to(target);
        QVERIFY(to.editor.paste());
        const QStringList ids = pageIds(target);
        QCOMPARE(ids.size(), 3);
        QCOMPARE(cornerOf(target, ids.at(1)), QPointF(100, 100));
        const auto boxes = objectsOfKind<paper::PaperTextBox>(target);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(QPointF(boxes.front().x, boxes.front().y), QPointF(80, 400));
        // A pasted object gets a new id even where its old one would have been free.
        QVERIFY(boxes.front().id != idOf(2));
        QCOMPARE(paragraphTexts(boxes.front()), QStringList{QStringLiteral("words")});
        QVERIFY2(reopensAsHeld(target, &why), qPrintable(why));
    }

    void pasteAtADropPointCentresTheObjects()
    {
        OpenNote note;
        note.put({rectShape(idOf(1), {100, 100, 50, 40}), rectShape(idOf(2), {200, 180, 60, 30})});
        Desk desk(note);
        const auto data = fragmentData(fragmentOf({rectShape(idOf(1), {100, 100, 50, 40}),
                                                   rectShape(idOf(2), {200, 180, 60, 30})}));
        // The ids clash with the note's own, yet the drop point decides and the 10 point shift is
        // not added. Together the two rectangles span 100 to 260 across and 100 to 210 down, with
        // their centre at (180, 155), so both move by (220, 345) to bring that centre to (400,
        // 500).
        QVERIFY(desk.editor.paste(data.get(), QPointF(400, 500), note.pageId(0)));
        const QStringList ids = pageIds(note);
        QCOMPARE(ids.size(), 4);
        const std::vector<paper::PaperObject> pasted{*note.document().object(ids.at(2)), *note.document().object(ids.at(3))};
        const auto bounds = paper::objectsBounds(pasted, note.session->inkCache().geometryContext());
        QVERIFY(bounds);
        QCOMPARE(bounds->center(), QPointF(400, 500));
        // Moved together: the distance between them is kept.
        QCOMPARE(cornerOf(note, ids.at(3)) - cornerOf(note, ids.at(2)), QPointF(100, 80));
        QVERIFY2(reopensAsHeld(note, &why), qPrintable(why));
    }

    void eachPasteGetsFreshGroupIds()
    {
        const QString group = idOf(50);
        OpenNote note;
        note.put({rectShape(idOf(1), {100, 100, 50, 40}, group), rectShape(idOf(2), {200, 100, 50, 40}, group),
                  rectShape(idOf(3), {300, 100, 50, 40})});
        Desk desk(note);
        desk.editor.select(pageIds(note), note.pageId(0));
        desk.editor.copySelection();
        QVERIFY(desk.editor.paste());
        QVERIFY(desk.editor.paste());
        const QStringList ids = pageIds(note);
        // Indexes 0 to 2 are the originals, 3 to 5 the first paste and 6 to 8 the second, each in
        // the order of the source: 3 and 4 are a pair, and 5 is the copy without a group.
        QCOMPARE(ids.size(), 9);
        const auto groupOf = [&](int i) { return note.document().object(ids.at(i))->group(); };
        // Each paste's pair shares one new group; the ungrouped copy stays ungrouped.
        QVERIFY(groupOf(3) && groupOf(6));
        QCOMPARE(groupOf(4), groupOf(3));
        QCOMPARE(groupOf(7), groupOf(6));
        QVERIFY(!groupOf(5) && !groupOf(8));
        QVERIFY(*groupOf(3) != group && *groupOf(6) != group && *groupOf(3) != *groupOf(6));
        // The second paste clashes again with the source, so it too lands 10 points on.
        QCOMPARE(cornerOf(note, ids.at(6)), QPointF(110, 110));
        QVERIFY2(reopensAsHeld(note, &why), qPrintable(why));
    }

    void cutThenPasteRestoresInPlace()
    {
        OpenNote note;
        note.put({rectShape(idOf(1), {100, 100, 50, 40}), rectShape(idOf(2), {300, 300, 20, 20})});
        Shown view(note);
        QVERIFY(view.ok);
        view.desk.editor.select({idOf(1)}, note.pageId(0));
        // Cutting puts the fragment on the clipboard and deletes the object in one undo step,
        // named "Cut".
        QTest::keyClick(&view.canvas, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(pageIds(note), QStringList{idOf(2)});
        QVERIFY(view.desk.editor.selection().isEmpty());
        QCOMPARE(note.document().undoStack().undoText(), QStringLiteral("Cut"));
        QVERIFY(AppClipboard::mimeData()->hasFormat(fragmentMimeType()));
        // Nothing clashes any more, so the paste goes back where the cut object was.
        QTest::keyClick(&view.canvas, Qt::Key_V, Qt::ControlModifier);
        const QStringList ids = pageIds(note);
        QCOMPARE(ids.size(), 2);
        QCOMPARE(cornerOf(note, ids.back()), QPointF(100, 100));
        QVERIFY2(reopensAsHeld(note, &why), qPrintable(why));
    }

    void duplicateLandsTenPointsOnAndIsSelected()
    {
        OpenNote note;
        note.put({rectShape(idOf(1), {100, 100, 50, 40}), textBox(idOf(2), 50, 50, QStringLiteral("dup"))});
        Shown view(note);
        QVERIFY(view.ok);
        AppClipboard::setText(QStringLiteral("untouched"));
        view.desk.editor.select(pageIds(note), note.pageId(0));
        QTest::keyClick(&view.canvas, Qt::Key_D, Qt::ControlModifier);
        const QStringList ids = pageIds(note);
        QCOMPARE(ids.size(), 4);
        // Only the copies are selected, in page order; the originals are let go, so a move that
        // follows takes the duplicates alone.
        QCOMPARE(view.desk.editor.selection(), (QList<QString>{ids.at(2), ids.at(3)}));
        QCOMPARE(cornerOf(note, ids.at(2)), QPointF(110, 110));
        const auto boxes = objectsOfKind<paper::PaperTextBox>(note);
        QCOMPARE(QPointF(boxes.back().x, boxes.back().y), QPointF(60, 60));
        QCOMPARE(note.document().undoStack().undoText(), QStringLiteral("Duplicate"));
        // Duplicating is no copy.
        QCOMPARE(AppClipboard::mimeData()->text(), QStringLiteral("untouched"));
        QVERIFY2(reopensAsHeld(note, &why), qPrintable(why));
    }

    void readOnlyNoteCopiesButPastesNothing()
    {
        OpenNote note;
        note.put({rectShape(idOf(1), {100, 100, 50, 40})});
        Shown view(note, false);
        QVERIFY(view.ok);
        view.desk.editor.select({idOf(1)}, note.pageId(0));
        QTest::keyClick(&view.canvas, Qt::Key_C, Qt::ControlModifier);
        QVERIFY(AppClipboard::mimeData()->hasFormat(fragmentMimeType()));
        // The clipboard holds a fragment that could be pasted and the object is still selected, so
        // these keys do nothing only because the note may not be edited.
        QTest::keyClick(&view.canvas, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(&view.canvas, Qt::Key_D, Qt::ControlModifier);
        QTest::keyClick(&view.canvas, Qt::Key_X, Qt::ControlModifier);
        QVERIFY(!view.desk.editor.paste());
        QCOMPARE(pageIds(note), QStringList{idOf(1)});
        QCOMPARE(note.document().undoStack().count(), 0);
    }

    // ---- Reading fragments -----------------------------------------------------------------------

    void readFragment_data()
    {
        QTest::addColumn<QByteArray>("json");
        // How many objects are read, or -1 where the whole value is refused. An empty but valid
        // fragment gives 0, which is not a refusal.
        QTest::addColumn<int>("objects");
        // Made by the document's own writer, so the shape itself is always valid and the rows
        // differ only in what is around it.
        const QByteArray shape = velm::json::compact(paper::writeObject(rectShape(idOf(1), {1, 2, 3, 4})).toJson());
        const QByteArray tail = ",\"schemaVersion\":19,\"version\":1}";
        QTest::newRow("a fragment") << QByteArray("{\"content\":[" + shape + "],\"format\":\"notes-fragment\",\"paper\":true" + tail) << 1;
        QTest::newRow("an older schema") << QByteArray("{\"content\":[" + shape + "],\"format\":\"notes-fragment\",\"paper\":true,\"schemaVersion\":3}") << 1;
        QTest::newRow("any version") << QByteArray("{\"content\":[" + shape + "],\"format\":\"notes-fragment\",\"paper\":true,\"schemaVersion\":19,\"version\":7}") << 1;
        // Entries that are no paper objects, here a paragraph and the number 3, are passed over
        // and do not spoil the shape between them.
        QTest::newRow("a paragraph among them") << QByteArray("{\"content\":[{\"type\":\"paragraph\"}," + shape + ",3],\"format\":\"notes-fragment\",\"paper\":true" + tail) << 1;
        QTest::newRow("empty content") << QByteArray("{\"content\":[],\"format\":\"notes-fragment\",\"paper\":true" + tail) << 0;
        QTest::newRow("another format") << QByteArray("{\"content\":[" + shape + "],\"format\":\"fragment\",\"paper\":true" + tail) << -1;
        QTest::newRow("paper false") << QByteArray("{\"content\":[" + shape + "],\"format\":\"notes-fragment\",\"paper\":false" + tail) << -1;
        QTest::newRow("paper missing") << QByteArray("{\"content\":[" + shape + "],\"format\":\"notes-fragment\"" + tail) << -1;
        QTest::newRow("paper as text") << QByteArray("{\"content\":[" + shape + "],\"format\":\"notes-fragment\",\"paper\":\"true\"" + tail) << -1;
        // Schemas up to 19 are read, as the row with schema 3 shows; a newer one is refused whole.
        // The number also has to be there and be a number, as the next two rows require.
        QTest::newRow("schema 20") << QByteArray("{\"content\":[" + shape + "],\"format\":\"notes-fragment\",\"paper\":true,\"schemaVersion\":20}") << -1;
        QTest::newRow("schema as text") << QByteArray("{\"content\":[" + shape + "],\"format\":\"notes-fragment\",\"paper\":true,\"schemaVersion\":\"19\"}") << -1;
        QTest::newRow("no schema") << QByteArray("{\"content\":[" + shape + "],\"format\":\"notes-fragment\",\"paper\":true}") << -1;
        QTest::newRow("content an object") << QByteArray("{\"content\":{},\"format\":\"notes-fragment\",\"paper\":true" + tail) << -1;
        QTest::newRow("an array") << QByteArray("[" + shape + "]") << -1;
    }
    void readFragment()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, objects);
        const std::optional<QJsonValue> value = velm::json::parse(json, 192);
        // Each row is well-formed JSON, so a refusal below comes from readFragment and not from
        // the parser.
        QVERIFY(value);
        const auto read = velm::paperui::readFragment(*value);
        QCOMPARE(read ? int(read->size()) : -1, objects);
        if (objects == 1)
            QVERIFY(read->front() == paper::PaperObject(rectShape(idOf(1), {1, 2, 3, 4})));
    }

    void hostileFragmentsAddNothingUnsaveable_data()
    {
        QTest::addColumn<QByteArray>("fragment");
        // How many of the fragment's objects reach the page. textInstead is true where none does,
        // and the plain text beside the fragment is pasted in its place.
        QTest::addColumn<int>("added");
        QTest::addColumn<bool>("textInstead");

        const auto shape = [](int n) { return rectShape(idOf(n), {double(10 + n % 50), 10, 20, 20}); };
        const QJsonObject good = fragmentJson({shape(101), shape(102)}, {});
        // Swaps the content and keeps the valid wrapper, so a row tests its objects and not the
        // fragment's header.
        const auto withContent = [&](const QJsonArray &content) {
            QJsonObject fragment = good;
            fragment.insert(QStringLiteral("content"), content);
            return velm::json::compact(fragment);
        };
        const auto node = [](const paper::PaperObject &object) { return paper::writeObject(object).toJson(); };
        // QJsonObject hands out values, not references, so attrs has to be taken out, changed and
        // put back for the change to count.
        const auto withAttr = [&](const paper::PaperObject &object, const QString &key, const QJsonValue &value) {
            QJsonObject json = node(object);
            QJsonObject attrs = json.value(QStringLiteral("attrs")).toObject();
            attrs.insert(key, value);
            json.insert(QStringLiteral("attrs"), attrs);
            return json;
        };

        QTest::newRow("well-formed") << velm::json::compact(good) << 2 << false;
        QTest::newRow("coordinate past the limit")
            << withContent(QJsonArray{withAttr(shape(101), QStringLiteral("pts"),
                                     QJsonArray{QJsonArray{1e9, 0}, QJsonArray{1, 1}, QJsonArray{2, 2}, QJsonArray{3, 3}}),
                            node(shape(102))})
            << 1 << false;
        // The only object is refused, which leaves nothing to paste, so the text is used. Other
        // rows put the sound shape 102 beside the bad object to show that one bad object does not
        // take the rest with it.
        QTest::newRow("colour by name") << withContent(QJsonArray{withAttr(shape(101), QStringLiteral("color"), QStringLiteral("red"))})
                                        << 0 << true;
        QTest::newRow("id not a UUID") << withContent(QJsonArray{withAttr(shape(101), QStringLiteral("id"), QStringLiteral("X")),
                                                       node(shape(102))})
                                       << 1 << false;
        // Left out, as the store does with an attribute it does not know.
        QTest::newRow("unknown attribute") << withContent(QJsonArray{withAttr(shape(101), QStringLiteral("evil"), 1)}) << 1 << false;
        paper::PaperTextBox box = textBox(idOf(103), 10, 10, QStringLiteral("x"));
        QJsonObject badBox = node(box);
        badBox.insert(QStringLiteral("content"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("nonsense")}}});
        QTest::newRow("box of unknown nodes") << withContent(QJsonArray{badBox, node(shape(102))}) << 1 << false;
        paper::InkStroke badInk = stroke(idOf(104), {{1, 1}, {5, 5}});
        badInk.pts = QStringLiteral("!!not base64!!");
        QTest::newRow("points that do not decode") << withContent(QJsonArray{node(badInk), node(shape(102))}) << 1 << false;
        paper::InkStroke elsewhere = stroke(idOf(105), {{1, 1}, {5, 5}});
        elsewhere.pts.clear();
        elsewhere.inkResource = QStringLiteral("chunk-not-here");
        elsewhere.inkEntry = 0;
        QTest::newRow("ink in a chunk this library lacks") << withContent(QJsonArray{node(elsewhere), node(shape(102))}) << 1 << false;
        // A piece whose source is stroke 1, an id the target note really uses. The piece is pasted
        // all the same, and the note still has to save and reopen.
        paper::InkStroke cut = stroke(idOf(106), {{1, 1}, {5, 5}});
        cut.src = paper::StrokeSource{idOf(1), 0, 1};
        QTest::newRow("piece naming a stroke of the note") << withContent(QJsonArray{node(cut)}) << 1 << false;

        QJsonArray many;
        // More than the 5000 objects a page can hold, see pasteThatBreaksThePageLimitAddsNothing.
        // None of them is added, not even the first 5000.
        for (int n = 0; n < 6000; ++n)
            many.append(node(shape(1000 + n)));
        QTest::newRow("6000 objects") << withContent(many) << 0 << true;

        QJsonObject newer = good;
        newer.insert(QStringLiteral("schemaVersion"), 20);
        QTest::newRow("schema 20") << velm::json::compact(newer) << 0 << true;
        // Spaces after the value are valid JSON, so this is the well-formed row again except for
        // its length, and only the length can be the reason it is refused.
        QTest::newRow("100 MB") << QByteArray(velm::json::compact(good) + QByteArray(100 * 1024 * 1024, ' ')) << 0 << true;
        QByteArray deep = velm::json::compact(good);
        // Takes off the closing brace so that one more member can be added before it is closed
        // again. The result is valid JSON and fails only for its 300 nested arrays.
        deep.chop(1);
        deep += ",\"x\":" + QByteArray(300, '[') + QByteArray(300, ']') + "}";
        QTest::newRow("nested 300 deep") << deep << 0 << true;
        QTest::newRow("not JSON") << QByteArray("{\"content\":[") << 0 << true;
    }
    void hostileFragmentsAddNothingUnsaveable()
    {
        QFETCH(QByteArray, fragment);
        QFETCH(int, added);
        QFETCH(bool, textInstead);
        OpenNote note;
        note.put({stroke(idOf(1), {{300, 300}, {320, 330}})});
        Desk desk(note);
        const auto data = fragmentData(fragment, QStringLiteral("the text beside it"));
        // True in every row: either some of the objects or the text can be pasted.
        QVERIFY(desk.editor.paste(data.get()));
        const QStringList ids = pageIds(note);
        // One stroke was there before. 6000 objects give 1 + 0 + 1 = 2: the old stroke and the
        // text box.
        QCOMPARE(ids.size(), 1 + added + (textInstead ? 1 : 0));
        const auto boxes = objectsOfKind<paper::PaperTextBox>(note);
        QCOMPARE(boxes.size(), textInstead ? 1 : 0);
        if (textInstead)
            QCOMPARE(paragraphTexts(boxes.front()), QStringList{QStringLiteral("the text beside it")});
        QVERIFY2(reopensAsHeld(note, &why), qPrintable(why));
    }

    void pasteThatBreaksThePageLimitAddsNothing()
    {
        // Objects the fragment may carry, but the page is nearly full.
        OpenNote note;
        std::vector<paper::PaperObject> filler;
        // One point apart in rows of 500: object 1234 lies at (234, 2).
        for (int n = 0; n < 4999; ++n)
            filler.push_back(rectShape(idOf(10000 + n), {double(n % 500), double(n / 500), 1, 1}));
        note.put(filler);
        Desk desk(note);
        // 4999 + 2 would be 5001, one past the limit. Both are turned down together; the first is
        // not squeezed in, and no undo step is left behind.
        QVERIFY(!desk.editor.pasteObjects({rectShape(idOf(1), {1, 1, 5, 5}), rectShape(idOf(2), {9, 9, 5, 5})},
                                          note.pageId(0), QStringLiteral("Paste"), std::nullopt));
        QCOMPARE(pageIds(note).size(), 4999);
        QCOMPARE(note.document().undoStack().count(), 0);
        // A single object brings the page to exactly 5000, which is still allowed.
        QVERIFY(desk.editor.pasteObjects({rectShape(idOf(1), {1, 1, 5, 5})}, note.pageId(0), QStringLiteral("Paste"),
                                         std::nullopt));
        QCOMPARE(pageIds(note).size(), 5000);
    }

    void chunkInkThisLibraryHasIsPasted()
    {
        ChunkedNote chunked;
        OpenNote &note = chunked.note;
        const paper::InkStroke inline_ = stroke(idOf(1), {{10, 10}, {50, 60}});
        // The chunk holds the stroke's decoded points, as a library would that already has this
        // ink.
        chunked.chunks.add(QStringLiteral("chunk-held"), {QByteArray::fromBase64(inline_.pts.bytes())});
        paper::InkStroke referring = inline_;
        referring.pts.clear();
        referring.inkResource = QStringLiteral("chunk-held");
        Desk desk(note);
        const auto data = fragmentData(fragmentOf({referring}));
        QVERIFY(desk.editor.paste(data.get()));
        const auto strokes = objectsOfKind<paper::InkStroke>(note);
        QCOMPARE(strokes.size(), 1);
        // The reference is kept as it is and not turned into inline points. When the chunk is not
        // in the library, the stroke is left out instead, as a row of
        // hostileFragmentsAddNothingUnsaveable shows.
        QCOMPARE(strokes.front().inkResource, QStringLiteral("chunk-held"));
        QVERIFY2(reopensAsHeld(note, &why), qPrintable(why));
    }

    // ---- Pasting text ------------------------------------------------------------------------------

    void pastedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("paragraphs");
        QTest::newRow("CR LF") << QStringLiteral("a\r\nb") << QStringList{"a", "b"};
        // Each line feed ends a paragraph, so one at the very end leaves an empty last paragraph.
        QTest::newRow("empty lines kept") << QStringLiteral("a\n\nb\n") << QStringList{"a", "", "b", ""};
        // Only a line feed, alone or after a CR, starts a paragraph. A lone CR and the Unicode
        // line and paragraph separators each become a space.
        QTest::newRow("lone CR and separators") << QStringLiteral("a\rb\u2028c\u2029d") << QStringList{"a b c d"};
        // Half of a surrogate pair is no valid character and becomes U+FFFD, while the letters
        // around it stay.
        QTest::newRow("lone surrogate") << (QStringLiteral("x") + QChar(0xD800) + QStringLiteral("y"))
                                        << QStringList{QStringLiteral("x\uFFFDy")};
        QStringList lines;
        for (int i = 0; i < 2500; ++i)
            lines.append(QString::number(i));
        // Only the first 2000 lines are kept; the rest is dropped without the paste failing.
        QTest::newRow("2500 lines") << lines.join(QLatin1Char('\n')) << lines.mid(0, 2000);
        QTest::newRow("150,000 characters") << QString(150000, QLatin1Char('w')) << QStringList{QString(100000, QLatin1Char('w'))};
        // The emoji takes two UTF-16 units, so the text has 100,001 of them. A cut at 100,000
        // would fall inside the pair, so the whole emoji goes and 99,999 letters remain.
        QTest::newRow("pair at the cut") << (QString(99999, QLatin1Char('w')) + QStringLiteral("\U0001F600"))
                                         << QStringList{QString(99999, QLatin1Char('w'))};
    }
    void pastedText()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, paragraphs);
        OpenNote note;
        Desk desk(note);
        QMimeData data;
        data.setText(text);
        QVERIFY(desk.editor.paste(&data));
        const auto boxes = objectsOfKind<paper::PaperTextBox>(note);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(paragraphTexts(boxes.front()), paragraphs);
        QCOMPARE(desk.editor.selection(), QList<QString>{boxes.front().id});
        QCOMPARE(note.document().undoStack().undoText(), QStringLiteral("Paste"));
        QVERIFY2(reopensAsHeld(note, &why), qPrintable(why));
    }

    void pastedTextBoxPlacement_data()
    {
        QTest::addColumn<QSizeF>("page");
        QTest::addColumn<std::optional<QPointF>>("drop");
        QTest::addColumn<QRectF>("box");
        // (612 - 320) / 2 = 146 from the left, and 80 from the top.
        QTest::newRow("centred at 80") << QSizeF(612, 792) << std::optional<QPointF>() << QRectF(146, 80, 320, 0);
        QTest::newRow("at the drop") << QSizeF(612, 792) << std::optional(QPointF(30, 500)) << QRectF(30, 500, 320, 0);
        // The box is pushed back until it fits: x to at most 612 - 320 = 292, and y from -20 up to
        // 0.
        QTest::newRow("kept on the page") << QSizeF(612, 792) << std::optional(QPointF(600, -20)) << QRectF(292, 0, 320, 0);
        // A box of 320 does not fit on a page of 300, so it shrinks to 260, which leaves 20 on
        // each side.
        QTest::newRow("narrow page") << QSizeF(300, 400) << std::optional<QPointF>() << QRectF(20, 80, 260, 0);
    }
    void pastedTextBoxPlacement()
    {
        QFETCH(QSizeF, page);
        QFETCH(std::optional<QPointF>, drop);
        QFETCH(QRectF, box);
        OpenNote note(1, page);
        Desk desk(note);
        QVERIFY(desk.editor.pasteText(QStringLiteral("placed"), QString(), drop));
        const auto boxes = objectsOfKind<paper::PaperTextBox>(note);
        QCOMPARE(boxes.size(), 1);
        // The height is compared as 0 on both sides because a pasted box has none of its own, as
        // the next check shows.
        QCOMPARE(QRectF(boxes.front().x, boxes.front().y, boxes.front().w, 0), box);
        QVERIFY(!boxes.front().h);
        QVERIFY(!boxes.front().sticky);
        QVERIFY2(reopensAsHeld(note, &why), qPrintable(why));
    }

    void blankTextBeepsAndHtmlGivesItsText()
    {
        OpenNote note;
        Desk desk(note);
        QMimeData blank;
        // Text made only of white space counts as nothing: no empty box is added and no undo step
        // is made.
        blank.setText(QStringLiteral(" \n\t "));
        QVERIFY(!desk.editor.paste(&blank));
        QCOMPARE(note.document().undoStack().count(), 0);
        QMimeData nothing;
        QVERIFY(!desk.editor.paste(&nothing));
        QCOMPARE(note.document().undoStack().count(), 0);

        QMimeData html;
        // Data that has HTML but no plain text: the tags go, the entity becomes "&", and each p
        // element gives a paragraph.
        html.setHtml(QStringLiteral("<p>one <b>&amp;</b> two</p><p>three</p>"));
        QVERIFY(desk.editor.paste(&html));
        const auto boxes = objectsOfKind<paper::PaperTextBox>(note);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(paragraphTexts(boxes.front()), (QStringList{"one & two", "three"}));
    }

    // ---- Pictures -----------------------------------------------------------------------------------

    void insertedPicturesArePlacedAndSized_data()
    {
        QTest::addColumn<QSize>("natural");
        QTest::addColumn<int>("count");
        QTest::addColumn<std::optional<QPointF>>("drop");
        QTest::addColumn<QList<QRectF>>("boxes");
        // Scaled to the page's 612 points less 40 on each side, which is 532; the height follows
        // as 532 * 3 / 4 = 399.
        QTest::newRow("4000 by 3000") << QSize(4000, 3000) << 1 << std::optional<QPointF>()
                                      << QList<QRectF>{{40, 72, 532, 399}};
        // The first is centred at (612 - 100) / 2 = 256; each one after it lies 16 points further
        // right and down.
        QTest::newRow("three cascade") << QSize(100, 50) << 3 << std::optional<QPointF>()
                                       << QList<QRectF>{{256, 72, 100, 50}, {272, 88, 100, 50}, {288, 104, 100, 50}};
        // The drop point becomes the picture's centre, 300 - 100 = 200 and 300 - 50 = 250. There
        // would be room for more, but it keeps its own size.
        QTest::newRow("never enlarged, at the drop") << QSize(200, 100) << 1 << std::optional(QPointF(300, 300))
                                                     << QList<QRectF>{{200, 250, 200, 100}};
        // Centred on the drop, the first would start at (500, 730); it is held at 612 - 200 = 412
        // and 792 - 100 = 692. The second picture's step is held back in the same way, so the two
        // coincide.
        QTest::newRow("kept on the page") << QSize(200, 100) << 2 << std::optional(QPointF(600, 780))
                                          << QList<QRectF>{{412, 692, 200, 100}, {412, 692, 200, 100}};
        // With no size to go by, the picture gets a box of 320 by 240.
        QTest::newRow("unknown size") << QSize(0, 0) << 1 << std::optional<QPointF>()
                                      << QList<QRectF>{{146, 72, 320, 240}};
        // Scaled to 532 wide, the height would be about 0.13 points, so it is raised to 8 and the
        // proportions are given up.
        QTest::newRow("a sliver keeps 8 points") << QSize(4000, 1) << 1 << std::optional<QPointF>()
                                                 << QList<QRectF>{{40, 72, 532, 8}};
    }
    void insertedPicturesArePlacedAndSized()
    {
        QFETCH(QSize, natural);
        QFETCH(int, count);
        QFETCH(std::optional<QPointF>, drop);
        QFETCH(QList<QRectF>, boxes);
        OpenNote note;
        Desk desk(note);
        std::vector<QString> resourceIds;
        for (int i = 0; i < count; ++i) {
            const QString id = QStringLiteral("pic-%1").arg(i);
            desk.resources.addRecord(id, natural.width(), natural.height(), QStringLiteral("Holiday %1.final.jpg").arg(i));
            resourceIds.push_back(id);
        }
        const QList<QString> ids = desk.editor.insertPictures(resourceIds, QString(), drop);
        QCOMPARE(ids.size(), count);
        QCOMPARE(desk.editor.selection(), ids);
        // However many pictures come in, they are one undo step; only its name tells one from
        // several.
        QCOMPARE(note.document().undoStack().count(), 1);
        QCOMPARE(note.document().undoStack().undoText(),
                 count == 1 ? QStringLiteral("Add Picture") : QStringLiteral("Add Pictures"));
        const auto pictures = objectsOfKind<paper::PaperImage>(note);
        QCOMPARE(pictures.size(), count);
        for (int i = 0; i < count; ++i) {
            const paper::PaperImage &picture = pictures.at(i);
            QCOMPARE(QRectF(picture.x, picture.y, picture.w, picture.h), boxes.at(i));
            QCOMPARE(picture.resourceId, QStringLiteral("pic-%1").arg(i));
            // The file name without its last suffix: "Holiday 0.final.jpg" becomes "Holiday
            // 0.final", with the inner dot kept.
            QCOMPARE(picture.alt, std::optional(QStringLiteral("Holiday %1.final").arg(i)));
            QVERIFY(!picture.group);
        }
        QVERIFY2(reopensAsHeld(note, &why), qPrintable(why));
    }

    void pastedPictureFlavours_data()
    {
        QTest::addColumn<QString>("flavour");
        QTest::newRow("image/png") << QStringLiteral("png");
        QTest::newRow("image data") << QStringLiteral("image");
    }
    void pastedPictureFlavours()
    {
        QFETCH(QString, flavour);
        OpenNote note;
        Desk desk(note);
        QMimeData data;
        if (flavour == QLatin1String("png"))
            data.setData(QStringLiteral("image/png"), pngOf(30, 20));
        else
            data.setImageData(QImage::fromData(pngOf(30, 20), "PNG"));
        // Text beside the picture, which has to lose: no text box may appear.
        data.setText(QStringLiteral("not this"));
        QVERIFY(desk.editor.paste(&data));
        // A pasted picture has no file name, so the store gets this one to fall back on. A single
        // entry also shows that the picture was imported once.
        QCOMPARE(desk.resources.dataNames, QStringList{QStringLiteral("Pasted Image")});
        const auto pictures = objectsOfKind<paper::PaperImage>(note);
        QCOMPARE(pictures.size(), 1);
        QCOMPARE(QRectF(pictures.front().x, pictures.front().y, pictures.front().w, pictures.front().h),
                 QRectF(291, 72, 30, 20));
        QVERIFY(objectsOfKind<paper::PaperTextBox>(note).isEmpty());
        // Shown at once: the pasted picture is decoded.
        QCOMPARE(desk.editor.pictures().value(pictures.front().resourceId).size(), QSize(30, 20));
        QVERIFY2(reopensAsHeld(note, &why), qPrintable(why));
    }

    void pictureTheStoreRefusesChangesNothing_data()
    {
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<QByteArray>("bytes");
        // A sound picture that the store turns down.
        QTest::newRow("refused") << true << pngOf(4, 4);
        // The store does accept these bytes, but as a "file"; the editor must not make a picture
        // object from that.
        QTest::newRow("not a picture") << false << QByteArray("plain bytes, no picture");
    }
    void pictureTheStoreRefusesChangesNothing()
    {
        QFETCH(bool, refuse);
        QFETCH(QByteArray, bytes);
        OpenNote note;
        Desk desk(note);
        desk.resources.refuse = refuse;
        QMimeData data;
        data.setData(QStringLiteral("image/png"), bytes);
        QVERIFY(!desk.editor.paste(&data));
        // The direct call has to refuse just as the paste does, so the checks below cover both
        // ways in.
        QVERIFY(desk.editor.pasteImage(bytes, QString(), QString(), std::nullopt).isEmpty());
        QCOMPARE(note.document().undoStack().count(), 0);
        QVERIFY(pageIds(note).isEmpty());
    }

    void picturesNeedAnEditableNoteAndAStore()
    {
        OpenNote note;
        Desk viewOnly(note, false);
        // The record is there, so only the note being view-only can stop the insert.
        viewOnly.resources.addRecord(QStringLiteral("pic"), 10, 10, QStringLiteral("a.png"));
        QVERIFY(viewOnly.editor.insertPictures({QStringLiteral("pic")}, QString(), std::nullopt).isEmpty());
        PaperToolState tools(false);
        // An editor that may edit but has no store: its null pointer must lead to an empty answer,
        // not a crash.
        PaperEditor noStore(*note.session, tools, true, nullptr);
        QVERIFY(noStore.insertPictures({QStringLiteral("pic")}, QString(), std::nullopt).isEmpty());
        QVERIFY(noStore.pasteImage(pngOf(4, 4), QString(), QString(), std::nullopt).isEmpty());
        QCOMPARE(note.document().undoStack().count(), 0);
    }

    // ---- The canvas: drops and the picture dialog -------------------------------------------------

    void dropsLandWhereTheyFall_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("text") << QStringLiteral("text");
        QTest::newRow("picture files") << QStringLiteral("files");
        QTest::newRow("fragment") << QStringLiteral("fragment");
    }
    void dropsLandWhereTheyFall()
    {
        QFETCH(QString, kind);
        OpenNote note;
        Shown view(note);
        QVERIFY(view.ok);
        // Lives until the test ends, because the dropped URLs point into it and the files are read
        // only during the drop.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QMimeData data;
        if (kind == QLatin1String("text")) {
            data.setText(QStringLiteral("dropped"));
        } else if (kind == QLatin1String("files")) {
            QFile file(folder.filePath(QStringLiteral("sketch.png")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(pngOf(40, 30));
            file.close();
            QFile other(folder.filePath(QStringLiteral("notes.txt")));
            QVERIFY(other.open(QIODevice::WriteOnly));
            other.write("no picture");
            other.close();
            // The text file comes first and has to be skipped; the check for one object below
            // would fail if it were placed too.
            data.setUrls({QUrl::fromLocalFile(other.fileName()), QUrl::fromLocalFile(file.fileName())});
        } else {
            data.setData(fragmentMimeType(), fragmentOf({rectShape(idOf(1), {0, 0, 40, 30})}));
        }
        const QPointF target(150, 200);
        // The target is in page points, while drop events carry positions on the viewport, so it
        // is mapped first. The drop should undo this mapping to within a point.
        const QPointF at = view.canvas.mapFromPage(note.pageId(0), target);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        send(view.canvas.viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        send(view.canvas.viewport(), &drop);
        QVERIFY(drop.isAccepted());

        const QStringList ids = pageIds(note);
        QCOMPARE(ids.size(), 1);
        const paper::PaperObject &object = *note.document().object(ids.front());
        const QRectF bounds = paper::objectBounds(object, note.session->inkCache().geometryContext());
        if (kind == QLatin1String("text")) {
            // A text box starts at the point.
            QVERIFY(qAbs(bounds.left() - target.x()) < 1 && qAbs(bounds.top() - target.y()) < 1);
        } else {
            // Pictures and fragments are centred on the point, unlike text.
            QVERIFY(qAbs(bounds.center().x() - target.x()) < 1 && qAbs(bounds.center().y() - target.y()) < 1);
        }
        if (kind == QLatin1String("files"))
            QCOMPARE(std::get<paper::PaperImage>(object).alt, std::optional(QStringLiteral("sketch")));
        QVERIFY2(reopensAsHeld(note, &why), qPrintable(why));
    }

    void dropsNotTakenAreRefused()
    {
        OpenNote note;
        Shown view(note);
        QVERIFY(view.ok);
        const QPointF at = view.canvas.mapFromPage(note.pageId(0), {100, 100});
        QMimeData blank;
        blank.setText(QStringLiteral("   "));
        // A move: a source that sees its move accepted may delete what was dragged, so a drop that
        // adds nothing must not be accepted.
        QDropEvent drop(at, Qt::MoveAction, &blank, Qt::LeftButton, Qt::NoModifier);
        send(view.canvas.viewport(), &drop);
        QVERIFY(!drop.isAccepted());
        QMimeData foreign;
        foreign.setData(QStringLiteral("application/x-something"), "x");
        // A format the canvas cannot use is refused as soon as the drag enters, before any drop.
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &foreign, Qt::LeftButton, Qt::NoModifier);
        send(view.canvas.viewport(), &enter);
        QVERIFY(!enter.isAccepted());
        QVERIFY(pageIds(note).isEmpty());

        OpenNote readOnly;
        Shown still(readOnly, false);
        QVERIFY(still.ok);
        QMimeData text;
        // Text that an editable canvas takes, so the refusal is due to the note being view-only.
        text.setText(QStringLiteral("words"));
        QDragEnterEvent refused(still.canvas.mapFromPage(readOnly.pageId(0), {100, 100}).toPoint(), Qt::CopyAction,
                                &text, Qt::LeftButton, Qt::NoModifier);
        send(still.canvas.viewport(), &refused);
        QVERIFY(!refused.isAccepted());
    }

    void pictureKeyOpensTheDialogAndPlacesTheChoice()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile file(folder.filePath(QStringLiteral("chosen.png")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pngOf(60, 40));
        file.close();
        QString title;
        QString filter;
        int shown = 0;
        QStringList answer{file.fileName()};
        // pictureDialog() answers a reference to the function that canvases call to choose files,
        // so a test can put its own in place of a real dialog that would wait for a user. The
        // lambda holds this test's locals by reference.
        PaperCanvas::pictureDialog() = [&](QWidget *, const QString &t, const QString &, const QString &f) {
            ++shown;
            title = t;
            filter = f;
            return answer;
        };
        OpenNote note(2);
        Shown view(note);
        QVERIFY(view.ok);
        // The second page is made current, so the picture has to land there and not on the first.
        view.desk.editor.setCurrentPage(note.pageId(1));
        QTest::keyClick(&view.canvas, Qt::Key_I, Qt::NoModifier);
        QCOMPARE(shown, 1);
        QCOMPARE(title, QStringLiteral("Choose pictures for the page"));
        QVERIFY(filter.startsWith(QStringLiteral("Pictures (")));
        QVERIFY(filter.contains(QStringLiteral("*.png")));
        const auto pictures = objectsOfKind<paper::PaperImage>(note, 1);
        QCOMPARE(pictures.size(), 1);
        // Centred at (612 - 60) / 2 = 276, with the picture's own size kept.
        QCOMPARE(QRectF(pictures.front().x, pictures.front().y, pictures.front().w, pictures.front().h),
                 QRectF(276, 72, 60, 40));
        // Cancelled: nothing.
        answer.clear();
        QTest::keyClick(&view.canvas, Qt::Key_I, Qt::NoModifier);
        QCOMPARE(shown, 2);
        QCOMPARE(objectsOfKind<paper::PaperImage>(note, 1).size(), 1);
        QVERIFY2(reopensAsHeld(note, &why), qPrintable(why));

        // A note that may only be viewed shows no dialog.
        OpenNote other;
        Shown still(other, false);
        QVERIFY(still.ok);
        // Called directly, so the canvas itself has to check that the note may be edited, whatever
        // the key does. The count staying at 2 shows that the dialog was not opened.
        still.canvas.choosePictures(std::nullopt, other.pageId(0));
        QCOMPARE(shown, 2);
        // The function outlives this test, and the lambda above refers to locals that are about to
        // go. One that captures nothing takes its place and chooses no files.
        PaperCanvas::pictureDialog() = [](QWidget *, const QString &, const QString &, const QString &) {
            return QStringList();
        };
    }
};

VELM_TEST_MAIN(TestClipboard)

#include "tst_clipboard.moc"

} // namespace tst_clipboard
