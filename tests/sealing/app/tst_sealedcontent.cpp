// Notes as sealed content and back: task and event blocks frozen, only the files the document shows
// carried, ink as chunks stored again under new ids, the received note new in the default notebook,
// and the limits and refusals on both sides.

#include "document/inkcodec.h"
#include "document/json.h"
#include "document/parse.h"
#include "document/timecodec.h"
#include "sealing/app/sealedcontent.h"
#include "store/content/resourcefiles.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/core/storeerror.h"
#include "store/notes/notes.h"
#include "store/notes/organizer.h"
#include "store/notes/preparation.h"
#include "tests/document/paperfixture.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

namespace tst_sealedcontent {

using namespace velm;
namespace pf = testing::paper;

namespace {

// Pads the number with zeros to twelve decimal digits, so uuid(77) ends in 000000000077. The fixed
// 4 and 8 keep the version and variant digits of a random UUID, and the same number gives the same
// id throughout the tests.
QString uuid(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// The block carries nothing but the task's id. Title and done state have to come from elsewhere: a
// lookup function in tasksFrozen, a row of the tasks table in textNoteThroughLibrary.
QJsonObject taskNode(int n)
{
    return {{"type", "task"}, {"attrs", QJsonObject{{"taskId", uuid(n)}}}};
}

QJsonObject paragraph(const QString &text)
{
    return {{"type", "paragraph"}, {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}};
}

QJsonObject imageNode(const QString &resourceId)
{
    return {{"type", "image"}, {"attrs", QJsonObject{{"resourceId", resourceId}}}};
}

// Ends the whole program when the fixture does not parse. The Qt Test macros leave by a plain
// return, which a function that returns a value can't use, and no later check would mean anything
// without the document.
doc::Node parsed(const QJsonValue &value)
{
    doc::ParseResult result = doc::parse(value);
    if (!result.document)
        qFatal("fixture refused: %s", qPrintable(result.error));
    return *result.document;
}


// A 4 by 4 picture in one colour with the seed as its red part, so seeds 0 to 255 give different
// files and 256 gives that of 0 again. Tests call it a second time with the same seed to get the
// expected bytes.
QByteArray png(int seed)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(QColor(seed % 256, 10, 20));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString sha(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Two equal entries, so that a stroke can name index 0 or 1 of the chunk. The decoded values are
// taken without a check, so the literals have to stay decodable.
std::vector<QByteArray> inkEntries()
{
    return {*ink::decodeBase64(QStringLiteral("FCgABAkK")), *ink::decodeBase64(QStringLiteral("FCgABAkK"))};
}

// One library in a folder of its own.
struct Lib {
    Lib() : library(store::Library::open(dir.filePath(QStringLiteral("library.db")))) {}

    // No MIME type is passed in, yet textNoteThroughLibrary expects image/png back, so the library
    // has to find it itself. The buffer gets its data before it is opened because QBuffer ignores
    // setData while open.
    store::Resource add(const QByteArray &bytes, const QString &name)
    {
        QBuffer device;
        device.setData(bytes);
        device.open(QIODevice::ReadOnly);
        return library->addResource(device, name, QString(), QString(), QString());
    }

    // Imports the document as a finished note and returns its id. The update time is one second
    // after creation, so a test can tell the two apart: 1,700,000,000,000 is stored with
    // 1,700,000,001,000.
    QString note(const QString &title, const QJsonObject &document, qint64 created = 1'700'000'000'000)
    {
        const std::optional<store::PreparedNote> prepared = store::prepareNoteJson(document);
        if (!prepared)
            qFatal("note refused");
        return library->importNote(QString(), title, *prepared, created, created + 1000, false,
                                   QJsonValue(QJsonValue::Null), QString())
            .id;
    }

    // Counts the rows themselves, so a file that was stored but that no note shows is counted too.
    int resourceCount() const
    {
        return store::queryValue(library->database(), QStringLiteral("SELECT count(*) FROM resources")).toInt();
    }

    // Has to stay declared before the library: members are built in this order, and the library's
    // path comes from this folder. Destruction runs the other way, so the library goes before its
    // folder is deleted.
    QTemporaryDir dir;
    std::unique_ptr<store::Library> library;
};

// Builds the arrival directly from a note and its files, without sealing or opening anything. When
// sealedDocument refuses the note, the arrival keeps its default document.
app::SealedArrival arrivalOf(const seal::sealednote::Note &note, const std::vector<seal::sealednote::Resource> &resources)
{
    auto opened = std::make_shared<seal::SealedFile::Opened>();
    opened->note = note;
    opened->resources = QList<seal::sealednote::Resource>(resources.begin(), resources.end());
    app::SealedArrival arrival;
    arrival.opened = opened;
    if (const std::optional<doc::Node> document = app::sealedDocument(note))
        arrival.document = *document;
    return arrival;
}

QJsonObject documentJson(const seal::sealednote::Note &note)
{
    return QJsonDocument::fromJson(note.document).object();
}

// Gives the error's code and message, or -1 with an empty string when nothing was thrown.
// Exceptions of another type pass through and fail the test.
std::pair<int, QString> storeFailure(const std::function<void()> &call)
{
    try {
        call();
    } catch (const store::StoreError &error) {
        return {error.code(), error.message()};
    }
    return {-1, {}};
}

// The same idea for sending: the kind of the error as a number, or -1 for success. The filesLimit
// rows use that -1 as the expected value of a send that works.
int sendFailure(const std::function<void()> &call)
{
    try {
        call();
    } catch (const app::SealedSendError &error) {
        return error.kind;
    }
    return -1;
}

} // namespace

// Qt Test runs the private slots one by one, and a slot ending in _data supplies the rows for the
// slot it is named after. Tests that need a library make their own Lib, so no stored state passes
// from one to another.
class TestSealedContent : public QObject {
    Q_OBJECT

private slots:
    // Neighbouring task blocks are gathered into one list and another block ends the run. Tasks 1,
    // 2 and 3 become a list of three, the paragraph stays, and task 4 starts a list of its own:
    // five blocks become three.
    void tasksFrozen()
    {
        const doc::Node document = parsed(QJsonObject{
            {"type", "doc"},
            {"content", QJsonArray{taskNode(1), taskNode(2), taskNode(3), paragraph("between"), taskNode(4)}}});
        const app::TaskInfoFunction info = [](const QString &id) -> std::optional<store::TaskLinkInfo> {
            if (id == uuid(1))
                return store::TaskLinkInfo{QStringLiteral("Buy milk"), true};
            if (id == uuid(3) || id == uuid(4))
                return store::TaskLinkInfo{QStringLiteral("Call Bo"), false};
            return std::nullopt; // 2 was deleted
        };
        const doc::Node frozen = app::freezeDocument(document, info, {});
        // The sizes are compared before anything is indexed. A failed QCOMPARE leaves the test, so
        // the lines below can't reach past the end.
        QCOMPARE(frozen.content.size(), size_t(3));
        QCOMPARE(frozen.content[0].type, QStringLiteral("taskList"));
        QCOMPARE(frozen.content[0].content.size(), size_t(3));
        QCOMPARE(frozen.content[1].type, QStringLiteral("paragraph"));
        QCOMPARE(frozen.content[2].type, QStringLiteral("taskList"));
        QCOMPARE(frozen.content[2].content.size(), size_t(1));
        const doc::Node &done = frozen.content[0].content[0];
        QCOMPARE(done.attrs->value("checked"), QJsonValue(true));
        QCOMPARE(done.content[0].content[0].text, std::optional<QString>(QStringLiteral("Buy milk")));
        // A task the lookup doesn't know keeps its place in the list as an unchecked item with one
        // empty child, so the reader still sees that something stood there.
        const doc::Node &deleted = frozen.content[0].content[1];
        QCOMPARE(deleted.attrs->value("checked"), QJsonValue(false));
        QCOMPARE(deleted.content.size(), size_t(1));
        QVERIFY(deleted.content[0].content.empty());
        QCOMPARE(frozen.content[2].content[0].attrs->value("checked"), QJsonValue(false));
    }

    void eventTitleWithLineFeed()
    {
        const QJsonObject event{{"type", "calendarEvent"}, {"attrs", QJsonObject{{"linkId", uuid(9)}, {"collapsed", false}}}};
        const doc::Node document = parsed(QJsonObject{{"type", "doc"}, {"content", QJsonArray{event}}});
        // Answers for the one link id in the document. The title's line feed can't stay inside a
        // text node, so the frozen paragraph is expected to hold text, a hard break and text.
        const doc::Node frozen = app::freezeDocument(document, {}, [](const QString &id) -> std::optional<QString> {
            return id == uuid(9) ? std::optional(QStringLiteral("Stand-up\nRoom 4")) : std::nullopt;
        });
        QCOMPARE(frozen.content.size(), size_t(1));
        const doc::Node &line = frozen.content[0];
        QCOMPARE(line.type, QStringLiteral("paragraph"));
        QCOMPARE(line.content.size(), size_t(3));
        QCOMPARE(line.content[0].text, std::optional<QString>(QStringLiteral("Stand-up")));
        QCOMPARE(line.content[1].type, QStringLiteral("hardBreak"));
        QCOMPARE(line.content[2].text, std::optional<QString>(QStringLiteral("Room 4")));
        // Without a calendar the block is an empty paragraph.
        QVERIFY(app::freezeDocument(document, {}, {}).content[0].content.empty());
    }

    // Two line feeds in a row give two hard breaks with no empty text node between them, and an
    // empty string gives no nodes at all.
    void inlineTextPieces()
    {
        const std::vector<doc::Node> nodes = app::inlineText(QStringLiteral("a\n\nb"));
        QStringList types;
        for (const doc::Node &node : nodes)
            types << node.type;
        QCOMPARE(types, (QStringList{"text", "hardBreak", "hardBreak", "text"}));
        QVERIFY(app::inlineText(QString()).empty());
    }

    void textNoteThroughLibrary()
    {
        Lib sender;
        const store::Resource picture = sender.add(png(1), QStringLiteral("beach.png"));
        // Stored in the same library but not shown by the note, so it would turn up among the
        // resources if the whole library were collected.
        sender.add(png(2), QStringLiteral("unrelated.png"));
        const QString noteId = sender.note(QStringLiteral("Trip"),
                                           QJsonObject{{"type", "doc"},
                                                       {"content", QJsonArray{taskNode(1), imageNode(picture.id),
                                                                              imageNode(picture.id)}}});
        // Clears any row that already has this id, for instance one made while the note was
        // imported, so that the insert with the fixed id can't clash.
        store::execute(sender.library->database(), QStringLiteral("DELETE FROM tasks WHERE id = ?"), {uuid(1)});
        // The title and status exist just in this row and not in the document. Finding Pack and a
        // checked item in the sealed note therefore proves that they were looked up while sealing.
        store::execute(sender.library->database(),
                       QStringLiteral("INSERT INTO tasks (id, note_id, block_id, title, status, created_at, updated_at) "
                                      "VALUES (?, ?, ?, 'Pack', 'completed', '2024-01-01T00:00:00.000Z', "
                                      "'2024-01-01T00:00:00.000Z')"),
                       {uuid(1), noteId, uuid(77)});
        const auto [note, resources] = app::sealedContent(*sender.library, noteId, {});
        QCOMPARE(note.title, QStringLiteral("Trip"));
        QCOMPARE(note.kind, 0);
        QCOMPARE(note.created, qint64(1'700'000'000'000));
        QCOMPARE(note.updated, qint64(1'700'000'001'000));
        const QJsonArray content = documentJson(note).value("content").toArray();
        QCOMPARE(content.at(0).toObject().value("type").toString(), QStringLiteral("taskList"));
        const QJsonObject item = content.at(0).toObject().value("content").toArray().at(0).toObject();
        QCOMPARE(item.value("attrs").toObject().value("checked"), QJsonValue(true));
        QVERIFY(QJsonDocument(item).toJson().contains("Pack"));
        // The picture shown twice travels once; the one not shown stays home.
        QCOMPARE(resources.size(), size_t(1));
        QCOMPARE(resources[0].id, picture.id);
        QCOMPARE(resources[0].name, QStringLiteral("beach.png"));
        QCOMPARE(resources[0].mime, QStringLiteral("image/png"));
        QCOMPARE(resources[0].data, png(1));

        Lib receiver;
        const QString added = app::addSealedNote(*receiver.library, arrivalOf(note, resources));
        QCOMPARE(receiver.resourceCount(), 1);
        const store::Note stored = receiver.library->note(added);
        QCOMPARE(stored.summary.title, QStringLiteral("Trip"));
        // Both image nodes have to point to the same new id. If one had kept the sender's id, this
        // list would hold two.
        const QStringList ids = app::referencedResources(stored.document);
        QCOMPARE(ids.size(), 1);
        // The receiver gives the picture an id of its own, so the check for the right file goes by
        // its hash instead.
        QVERIFY(ids[0] != picture.id);
        QCOMPARE(receiver.library->resource(ids[0])->sha256, sha(png(1)));
        QVERIFY(!stored.summary.pinned);
    }

    void paperNoteRoundTrip()
    {
        Lib sender;
        const store::SealedInkChunk chunk = sender.library->sealInkChunk(inkEntries());
        const store::Resource picture = sender.add(png(3), QStringLiteral("photo.png"));
        // The stroke names entry 1 of the chunk and the shape's source entry 0 of the same chunk.
        // Different numbers show that the index survives while the id before it is rewritten.
        const QByteArray stroke = pf::stroke(QStringLiteral(R"({"pts":"<absent>","ink":["%1",1]})").arg(chunk.id).toUtf8());
        const QByteArray shape = pf::shapeWithSource(QStringLiteral(R"({"id":"%1","pts":"<absent>","ink":["%2",0]})")
                                                         .arg(uuid(20), chunk.id)
                                                         .toUtf8(),
                                                     R"({"id":")" + pf::uuid(21) + R"("})");
        const QByteArray image = pf::image(R"({"resourceId":")" + picture.id.toUtf8() + R"("})");
        // The order of stroke, shape and image matters: the checks on the stored page find them as
        // content 0, 1 and 2.
        const QJsonObject document = QJsonDocument::fromJson(pf::onePage({stroke, shape, image})).object();
        const QString noteId = sender.note(QStringLiteral("Sketch"), document);
        const auto [note, resources] = app::sealedContent(*sender.library, noteId, {});
        QCOMPARE(note.kind, 1);
        // Paper is sent as it is stored.
        QCOMPARE(note.document, json::compact(sender.library->note(noteId).document.toJson()));
        QCOMPARE(resources.size(), size_t(2));
        // Looks the chunk up by its MIME type, so the test doesn't depend on the order in which
        // the resources are listed.
        const auto inkResource = std::find_if(resources.begin(), resources.end(),
                                              [](const auto &r) { return r.mime == QLatin1String(app::inkChunkMime); });
        QVERIFY(inkResource != resources.end());
        QCOMPARE(inkResource->id, chunk.id);

        // Ink chunks are named by their strokes, so the same strokes get the same id here and there:
        // the sender's id is made another so that the rewriting shows.
        const QString sentChunk = uuid(77);
        seal::sealednote::Note renamed = note;
        // Replaces the id in the raw JSON, which reaches both the stroke and the shape's source.
        // The carried resource has to get the same new id below, or the document would name a
        // chunk that doesn't come with it.
        renamed.document.replace(chunk.id.toUtf8(), sentChunk.toUtf8());
        std::vector<seal::sealednote::Resource> carried = resources;
        for (seal::sealednote::Resource &resource : carried) {
            if (resource.id == chunk.id)
                resource.id = sentChunk;
        }
        // A file carried but not shown is ignored.
        carried.push_back({QStringLiteral("stray"), QStringLiteral("text/plain"), QStringLiteral("../../x.txt"), "stray"});
        const app::SealedArrival arrival = arrivalOf(renamed, carried);
        // Three files are carried but one is counted, the picture. The ink chunk belongs to the
        // drawing, and the stray file is not shown by the document.
        QCOMPARE(arrival.attachmentCount(), 1);

        Lib receiver;
        const QString added = app::addSealedNote(*receiver.library, arrival);
        // Three files came along and two rows were made, so the stray one was not stored.
        QCOMPARE(receiver.resourceCount(), 2);
        const store::Note stored = receiver.library->note(added);
        QCOMPARE(stored.summary.bodyKind, QStringLiteral("paper"));
        const doc::Node &page = stored.document.content[0].content[0];
        const QJsonArray strokeInk = page.content[0].attrs->value("ink").toArray();
        const QJsonArray shapeInk = page.content[1].attrs->value("sourceInk").toObject().value("ink").toArray();
        const QString newChunk = strokeInk.at(0).toString();
        // The id follows from the strokes, so storing them again brings back the sender's original
        // id and not the uuid(77) they travelled under.
        QCOMPARE(newChunk, chunk.id);
        QCOMPARE(strokeInk.at(1).toInt(), 1);
        QCOMPARE(shapeInk.at(0).toString(), newChunk);
        QCOMPARE(shapeInk.at(1).toInt(), 0);
        QCOMPARE(receiver.library->inkChunk(newChunk), std::optional(inkEntries()));
        const QString newPicture = page.content[2].attrs->value("resourceId").toString();
        QVERIFY(newPicture != picture.id);
        QCOMPARE(receiver.library->resource(newPicture)->sha256, sha(png(3)));
    }

    // The document is well formed and its chunk is present, but the chunk's bytes can't be read.
    // The whole note is refused.
    void unreadableChunk()
    {
        seal::sealednote::Note note;
        note.title = QStringLiteral("Ink");
        note.kind = 1;
        note.document = pf::onePage({pf::stroke(R"({"pts":"<absent>","ink":["chunk1",0]})")});
        const std::vector<seal::sealednote::Resource> resources{
            {QStringLiteral("chunk1"), QString::fromLatin1(app::inkChunkMime), QStringLiteral("ink.vlk"), "VLK1 broken"}};
        Lib receiver;
        const app::SealedArrival arrival = arrivalOf(note, resources);
        QCOMPARE(arrival.attachmentCount(), 0);
        QCOMPARE(storeFailure([&] { app::addSealedNote(*receiver.library, arrival); }),
                 std::make_pair(2, QStringLiteral("An ink chunk isn't one.")));
        // The refusal has to leave nothing half done: no note may remain whose strokes point to
        // ink that was never stored.
        QCOMPARE(store::queryValue(receiver.library->database(), QStringLiteral("SELECT count(*) FROM notes")).toInt(), 0);
    }

    void receivedDocuments_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("read");
        QTest::newRow("text doc") << QByteArray(R"({"type":"doc","content":[{"type":"paragraph"}]})") << true;
        QTest::newRow("bare paper") << QByteArray(pf::node("paper", pf::paperAttrs(), {pf::page({})})) << true;
        QTest::newRow("not JSON") << QByteArray("{\"type\":") << false;
        QTest::newRow("array") << QByteArray("[]") << false;
        QTest::newRow("not a doc") << QByteArray(R"({"type":"paragraph"})") << false;
        // Builds 200 nested block quotes and closes them all again, with one more pair for the
        // doc. The brackets balance, so the refusal isn't due to broken JSON.
        QByteArray deep = R"({"type":"doc","content":[)";
        for (int i = 0; i < 200; ++i)
            deep += R"({"type":"blockquote","content":[)";
        for (int i = 0; i < 200; ++i)
            deep += "]}";
        deep += "]}";
        QTest::newRow("too deep") << deep << false;
    }

    // The note's kind stays at its default for every row, so bare paper has to be recognised by
    // its content. Whatever is read must come back with a doc at the root, also where the input
    // had none.
    void receivedDocuments()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, read);
        seal::sealednote::Note note;
        note.document = document;
        const std::optional<doc::Node> got = app::sealedDocument(note);
        QCOMPARE(bool(got), read);
        if (got)
            QCOMPARE(got->type, QStringLiteral("doc"));
    }

    void barePaperStoredUnderRoot()
    {
        seal::sealednote::Note note;
        // Spaces at both ends and a zero-width space inside. The stored title is expected without
        // them, while the ordinary space between the words stays.
        note.title = QStringLiteral("  Page\u200B one ");
        note.kind = 1;
        note.document = pf::node("paper", pf::paperAttrs(), {pf::page({})});
        // One year in milliseconds is 31,536,000,000, more than a 32-bit int can hold, so the
        // product is made in long long.
        note.created = QDateTime::currentMSecsSinceEpoch() + 365LL * 86'400'000;
        Lib receiver;
        // Taken before the note is added, so that this and the clock read at the check enclose the
        // moment of storing. The lower bound allows one second of slack.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const QString added = app::addSealedNote(*receiver.library, arrivalOf(note, {}));
        const store::Note stored = receiver.library->note(added);
        QCOMPARE(stored.document.type, QStringLiteral("doc"));
        QCOMPARE(stored.document.content[0].type, QStringLiteral("paper"));
        QCOMPARE(stored.summary.title, QStringLiteral("Page one"));
        // A creation time a year ahead is stored as now.
        const qint64 created = *time::parseIsoUtc(stored.summary.createdAt);
        QVERIFY(created >= before - 1000 && created <= QDateTime::currentMSecsSinceEpoch());
    }

    void filesLimit_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("failure");
        // The limit itself is already refused: 52,428,800 is 50 times 1024 times 1024, and one
        // byte less is the largest total that passes.
        QTest::newRow("52,428,800 bytes") << qint64(52'428'800) << int(app::SealedSendError::tooLarge);
        QTest::newRow("one less") << qint64(52'428'799) << -1;
    }

    void filesLimit()
    {
        QFETCH(qint64, total);
        QFETCH(int, failure);
        Lib sender;
        // Two halves, each far below the limit, so it is their sum that counts. Subtracting keeps
        // odd totals exact: 52,428,799 becomes 26,214,399 and 26,214,400. The different letters
        // keep the contents apart when both halves have the same length.
        QByteArray first(total / 2, 'a');
        QByteArray second(total - total / 2, 'b');
        const store::Resource a = sender.add(first, QStringLiteral("a.bin"));
        const store::Resource b = sender.add(second, QStringLiteral("b.bin"));
        const QJsonObject attachment{{"type", "attachment"}, {"attrs", QJsonObject{{"resourceId", a.id}}}};
        const QJsonObject other{{"type", "attachment"}, {"attrs", QJsonObject{{"resourceId", b.id}}}};
        const QString noteId =
            sender.note(QStringLiteral("Big"), QJsonObject{{"type", "doc"}, {"content", QJsonArray{attachment, other}}});
        // The note's title and document add bytes of their own, yet the row one below the limit
        // passes, so the limit is on the files alone.
        QCOMPARE(sendFailure([&] { app::sealedContent(*sender.library, noteId, {}); }), failure);
    }

    // A file can be missing in two ways: the document names an id the library has no row for, or
    // the row exists but its bytes are gone. Both end in the same error.
    void missingFiles()
    {
        Lib sender;
        const store::Resource picture = sender.add(png(5), QStringLiteral("p.png"));
        const QString shown = sender.note(QStringLiteral("Shown"), QJsonObject{{"type", "doc"}, {"content", QJsonArray{imageNode(picture.id)}}});
        const QString unknown = sender.note(QStringLiteral("Unknown"),
                                            QJsonObject{{"type", "doc"}, {"content", QJsonArray{imageNode(uuid(40))}}});
        QCOMPARE(sendFailure([&] { app::sealedContent(*sender.library, unknown, {}); }),
                 int(app::SealedSendError::missingFiles));
        // Has to run while the file is still there. It shows that the note can be sent, so the
        // failure after the removal comes from the lost bytes alone.
        QCOMPARE(sendFailure([&] { app::sealedContent(*sender.library, shown, {}); }), -1);
        // The row is there, its bytes are not on this PC.
        QVERIFY(QFile::remove(sender.library->resourceFiles()->pathOf(picture.sha256)));
        QCOMPARE(sendFailure([&] { app::sealedContent(*sender.library, shown, {}); }),
                 int(app::SealedSendError::missingFiles));
    }
};

VELM_TEST_GUILESS_MAIN(TestSealedContent)

#include "tst_sealedcontent.moc"

} // namespace tst_sealedcontent
