/*
 * Runs the clip inbox on real files and SQLite libraries: a clip written as JSON into the inbox
 * folder becomes a note, waits for a later try or is moved to the failure folder. A typical test
 * builds a clip with the helpers at the top, writes it, scans, and compares the signals, the two
 * folders and the stored note. Clips are read on a worker thread, so results count only once the
 * event loop has let the scan finish. Each test has its own data folder and library file. One test
 * leaves the inbox out and compares two ways of checking a clip's document.
 */
#include "webclip/clipinbox.h"

#include "store/core/library.h"
#include "store/core/storeerror.h"
#include "document/blockconversion.h"
#include "document/output.h"
#include "document/parse.h"
#include "store/notes/notepages.h"
#include "store/notes/readablenote.h"
#include "webclip/core/clip.h"
#include "tests/testmain.h"
#include "webclip/core/clipfolders.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QSignalSpy>
#include <QTest>

#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace tst_clipinbox {

using namespace velm::app;

namespace {

// Gives a fixed id in UUID form for a small number, so that a test can name the note it expects:
// uuid(7) ends in 000000000007. The number is padded to twelve decimal digits, which are valid hex
// digits too; a number with more digits would break the form.
QString uuid(int n)
{
    return QStringLiteral("0190a0b0-1c2d-7e3f-8a4b-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// The seed becomes the red part of the fill, so different seeds below 256 give different PNG bytes
// and with them different hashes; 257 would repeat 1. Despite the name, the bytes are in whatever
// format is asked for.
QByteArray pngBytes(int seed, const char *format = "PNG")
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(QColor(seed % 256, 20, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The hex SHA-256 ties three things together: the hash attribute of an en-media element, the hash
// of an entry in images, and the sha256 that the library reports for the stored resource.
QString hashOf(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The hash is taken from the raw bytes, before Base64. The type is passed on as given, so a test
// can declare one that does not fit the bytes or write it in odd case.
QJsonObject imageEntry(const QByteArray &bytes, const QString &type = QStringLiteral("image/png"))
{
    return QJsonObject{{"hash", hashOf(bytes)}, {"mimeType", type}, {"data", QString::fromLatin1(bytes.toBase64())}};
}

// A clip the inbox accepts as it stands. Tests overwrite single keys, either to add what they
// check or to make the clip unacceptable, so a refusal can be put down to the key that was
// changed.
QJsonObject clip(const QString &id, const QString &title = QStringLiteral("A page"))
{
    return QJsonObject{
        {"version", 1},          {"noteID", id},
        {"mode", "article"},     {"url", "https://example.com/a"},
        {"title", title},        {"html", "<p>Body text</p>"},
        {"images", QJsonArray()}, {"tags", QJsonArray()},
        {"capturedAt", "2026-12-16T19:00:00Z"},
    };
}

// Collects the types of a document's nodes, depth first, with image resource ids.
void collect(const QJsonObject &node, QStringList &types, QStringList &resources)
{
    // The node is added before its children, so the ids come out in document order and a picture
    // shown twice is listed twice. Both lists are appended to, never cleared: a caller that uses
    // them for a second note clears them first.
    types << node["type"].toString();
    if (node["type"] == QStringLiteral("image"))
        resources << node["attrs"].toObject()["resourceId"].toString();
    for (const QJsonValue &child : node["content"].toArray())
        collect(child.toObject(), types, resources);
}

// What a user sees of a clip's note, with each picture named by its content instead of its
// resource id, so notes stored through different connections compare equal.
QJsonObject seen(velm::store::Library &library, const QString &noteId)
{
    const velm::store::Note note = library.note(noteId);
    QByteArray document = QJsonDocument(note.document.toJson()).toJson(QJsonDocument::Compact);
    QStringList types, resources;
    collect(note.document.toJson(), types, resources);
    QJsonArray files;
    for (const QString &id : resources) {
        const auto stored = library.resource(id);
        // An empty object stands for a picture node whose resource is not in the library. Two such
        // results would compare equal, so the caller also checks that the result is not empty.
        if (!stored)
            return {};
        // Resource ids differ from one library to the next, while the hash depends on the bytes
        // alone. With ids swapped for hashes the document text can be compared directly.
        document.replace(id.toUtf8(), stored->sha256.toUtf8());
        files.append(QStringList{stored->sha256, stored->filename, stored->mimeType, stored->kind,
                                 QString::number(stored->pixelWidth)}
                         .join(u' '));
    }
    // Notebooks and tags are reduced to their names for the same reason as the pictures. A note in
    // no listed notebook gives an empty name.
    QString notebook;
    for (const velm::store::Notebook &entry : library.notebooks()) {
        if (entry.id == note.summary.notebookId)
            notebook = entry.name;
    }
    QStringList tags;
    for (const velm::store::Tag &tag : library.tags()) {
        if (note.summary.tagIds.contains(tag.id))
            tags << tag.name;
    }
    // Sorted so that the order in which each library lists its tags plays no part in the
    // comparison.
    tags.sort();
    QStringList found;
    // Searching shows that the note is in the index and not merely stored. Each hit is kept as
    // word and note id, so the right word leading to the wrong note would show as a difference.
    for (const QString &word : {QStringLiteral("Intro"), QStringLiteral("Someone"), QStringLiteral("Reading")}) {
        for (const velm::store::SearchHit &hit : library.search(word, velm::store::Scope{}, 10))
            found << word + u':' + hit.summary.id;
    }
    return QJsonObject{{"title", note.summary.title},         {"snippet", note.summary.snippet},
                       {"notebook", notebook},                {"tags", QJsonArray::fromStringList(tags)},
                       {"document", QString::fromUtf8(document)}, {"files", files},
                       {"found", QJsonArray::fromStringList(found)}};
}

// The clip's document as the inbox builds it, with a picture node made of whatever the resolver is
// handed, however odd.
velm::doc::Node clipDocument(const velm::webclip::Clip &clip, const QJsonValue &width)
{
    // Pictures get the ids r1, r2 and so on in the order the resolver is asked, so no library is
    // needed. The width goes into the node unchecked, which lets a test pass values such as
    // infinity or a negative number.
    int next = 0;
    return velm::blocks::toDocument(clip.blocks([&](const QString &, const QMap<QString, QString> &attributes) {
        QJsonObject attrs{{"resourceId", QStringLiteral("r%1").arg(++next)},
                          {"alt", attributes.value(QStringLiteral("alt"))},
                          {"displayWidth", width},
                          {"alignment", QJsonValue()},
                          {"wrap", QJsonValue()}};
        return std::optional<QJsonObject>(QJsonObject{{"type", "image"}, {"attrs", attrs}});
    }));
}

} // namespace

// Every test makes its inbox as a local variable on the shared library pointer. The inbox is
// therefore gone before cleanup closes the library it works on.
class TestClipInbox : public QObject {
    Q_OBJECT

    QTemporaryDir root;
    int count = 0;
    // The data folder of the running test. It is set in init, and the folder helpers below read
    // it, so they follow along from test to test.
    QString data;
    std::unique_ptr<velm::store::Library> library;

    // The file is named after the clip's noteID unless a name is given. A QVERIFY that fails in
    // here leaves only this helper: the failure is recorded, but the calling test runs on.
    void writeClip(const QJsonObject &object, const QString &name = {})
    {
        const QString file = clipInboxFolder(data) + u'/' + (name.isEmpty() ? object["noteID"].toString() : name) +
                             QStringLiteral(".json");
        QVERIFY(writeFileAtomically(file, QJsonDocument(object).toJson(QJsonDocument::Compact)));
    }

    // Scans and waits until the scan is through: clips are read on a worker thread.
    static void takeAll(ClipInbox &inbox)
    {
        // The wait keeps turning the event loop, which the worker's reports need to get through to
        // this thread. Checks on signals and folders belong after this call.
        inbox.scan();
        QTRY_VERIFY_WITH_TIMEOUT(!inbox.isScanning(), 60000);
    }

    // System and Hidden are asked for so that FIFOs, links to devices and dot files are listed
    // too. Without them a special file left behind would go unnoticed and the folder would look
    // empty.
    QStringList waiting() const
    {
        return QDir(clipInboxFolder(data)).entryList(QDir::Files | QDir::System | QDir::Hidden);
    }
    QStringList setAside() const
    {
        return QDir(clipFailedFolder(data)).entryList(QDir::Files | QDir::System | QDir::Hidden);
    }

private slots:
    void initTestCase() { QVERIFY(root.isValid()); }

    // Runs before each test and each data row. A fresh number for both folder and database keeps
    // leftovers of one test, such as a waiting file or an existing note id, from changing the
    // next.
    void init()
    {
        ++count;
        data = root.filePath(QStringLiteral("data%1").arg(count));
        QDir().mkpath(clipInboxFolder(data));
        library = velm::store::Library::open(root.filePath(QStringLiteral("library%1.sqlite3").arg(count)));
    }

    void cleanup() { library.reset(); }

    // An article with pictures, a notebook and tags becomes one note; the file goes.
    void clipBecomesANote()
    {
        const velm::store::Notebook notebook = library->createNotebook(QStringLiteral("Clippings"), {});
        // Three kinds of picture data: one the HTML shows, one listed in images but not shown, and
        // one that claims to be a picture but does not decode. Only the first may end up in the
        // note.
        const QByteArray shown = pngBytes(1);
        const QByteArray unused = pngBytes(2);
        const QByteArray notAPicture = "plain text pretending";
        QJsonObject object = clip(uuid(1));
        object["html"] = QStringLiteral("<p>Intro</p><en-media hash=\"%1\" alt=\" A  chart \" width=\"120px\"/>"
                                        "<en-media hash=\"%1\"/><en-media hash=\"%2\"/>")
                             .arg(hashOf(shown), hashOf(notAPicture));
        // The shown picture is listed twice, with its type in different case. Both en-media
        // elements still have to lead to one stored resource.
        object["images"] = QJsonArray{imageEntry(shown, "image/PNG"), imageEntry(shown), imageEntry(unused),
                                      imageEntry(notAPicture)};
        object["notebookID"] = notebook.id;
        // "Web" and "web" count as one tag and the first spelling wins; "a,b" with its comma is
        // left out. That leaves Reading and Web.
        object["tags"] = QJsonArray{"Web", "web", "a,b", "Reading"};
        object["byline"] = "By Someone";
        writeClip(object);

        ClipInbox inbox(library.get(), data);
        QSignalSpy clipped(&inbox, &ClipInbox::clipped);
        QSignalSpy failed(&inbox, &ClipInbox::failed);
        takeAll(inbox);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(clipped.size(), 1);
        // The parentheses around the list keep its commas from splitting the macro's arguments.
        QCOMPARE(clipped.first(), (QVariantList{uuid(1), QStringLiteral("A page"), true}));
        QVERIFY(waiting().isEmpty());

        const velm::store::Note note = library->note(uuid(1));
        QCOMPARE(note.summary.title, QStringLiteral("A page"));
        QCOMPARE(note.summary.notebookId, notebook.id);
        QStringList tagNames;
        for (const velm::store::Tag &tag : library->tags()) {
            if (note.summary.tagIds.contains(tag.id))
                tagNames << tag.name;
        }
        tagNames.sort();
        QCOMPARE(tagNames, (QStringList{"Reading", "Web"}));

        QStringList types, resources;
        collect(note.document.toJson(), types, resources);
        // The HTML has three en-media elements, but the one whose bytes are no picture leaves no
        // node, so two remain.
        QCOMPARE(types.count(QStringLiteral("image")), 2);
        QCOMPARE(types.count(QStringLiteral("horizontalRule")), 1);
        QCOMPARE(resources.size(), 2);
        QCOMPARE(resources.at(0), resources.at(1)); // one picture, stored once
        const auto stored = library->resource(resources.first());
        QVERIFY(stored);
        QCOMPARE(stored->filename, QStringLiteral("image.png"));
        QCOMPARE(stored->sha256, hashOf(shown));
        const QJsonDocument json(note.document.toJson());
        const QByteArray text = json.toJson(QJsonDocument::Compact);
        // The alt text went in as " A  chart ": the ends are trimmed and the inner run of spaces
        // is reduced to one. The width "120px" likewise arrives as the plain number 120.
        QVERIFY2(text.contains("\"alt\":\"A chart\""), text.constData());
        QVERIFY(text.contains("\"displayWidth\":120"));
        QVERIFY(text.contains("Clipped from "));
        QVERIFY(text.contains("By Someone"));
    }

    // A note that exists already is not made twice, however often the clip comes.
    void redeliveredClip()
    {
        writeClip(clip(uuid(2)));
        ClipInbox inbox(library.get(), data);
        QSignalSpy clipped(&inbox, &ClipInbox::clipped);
        takeAll(inbox);
        QCOMPARE(clipped.size(), 1);
        for (int i = 0; i < 2; ++i) {
            // The changed title makes a second delivery visible: had it replaced or rewritten the
            // note, the title read at the end would be "Changed". The file still has to leave the
            // inbox, or it would be read again at each scan.
            writeClip(clip(uuid(2), QStringLiteral("Changed")));
            takeAll(inbox);
            QVERIFY(waiting().isEmpty());
        }
        QCOMPARE(clipped.size(), 1);
        QCOMPARE(library->noteSummary(uuid(2)).title, QStringLiteral("A page"));
    }

    // Taken in the order the files were made, whatever their names.
    void oldestFirst()
    {
        const QList<int> order{5, 3, 7};
        for (int n : order) {
            // The names go against the order of writing: notes 5, 3 and 7 are stored as z5, z7 and
            // z3. Sorted by name they would come out as 7, 5, 3, and sorted by title as 3, 5, 7;
            // only the time of writing gives 5, 3, 7.
            writeClip(clip(uuid(n), QString::number(n)), QStringLiteral("z%1").arg(10 - n));
            // The pause gives the files time stamps that differ, without which their order would
            // be open.
            QTest::qWait(20);
        }
        ClipInbox inbox(library.get(), data);
        QSignalSpy clipped(&inbox, &ClipInbox::clipped);
        takeAll(inbox);
        QStringList titles;
        for (const QVariantList &signal : clipped)
            titles << signal.at(1).toString();
        QCOMPARE(titles, (QStringList{"5", "3", "7"}));
    }

    void refusedFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not json") << QByteArray("{ nope");
        QJsonObject ftp = clip(uuid(9));
        ftp["url"] = "ftp://x/";
        QTest::newRow("bad url") << QJsonDocument(ftp).toJson();
        // 67108865 is 64 * 1024 * 1024 + 1, the smallest size that has to be refused for its
        // length. largestClip covers the size just below it.
        QTest::newRow("one byte over 64 MiB") << QByteArray(67108865, ' ');
    }

    // Unusable files go to the failure folder under their own names, replacing an older one.
    void refusedFiles()
    {
        QFETCH(QByteArray, bytes);
        QDir().mkpath(clipFailedFolder(data));
        // The older file holds five bytes, a length that none of the rows has. The size check at
        // the end thus tells the new file from the old one.
        QVERIFY(writeFileAtomically(clipFailedFolder(data) + QStringLiteral("/bad.json"), "older"));
        QVERIFY(writeFileAtomically(clipInboxFolder(data) + QStringLiteral("/bad.json"), bytes));
        ClipInbox inbox(library.get(), data);
        QSignalSpy failed(&inbox, &ClipInbox::failed);
        takeAll(inbox);
        QCOMPARE(failed.size(), 1);
        QVERIFY(waiting().isEmpty());
        // Exactly one name means that the newcomer took the old file's place and was not stored
        // beside it under another name.
        QCOMPARE(setAside(), QStringList{"bad.json"});
        QCOMPARE(QFileInfo(clipFailedFolder(data) + QStringLiteral("/bad.json")).size(), bytes.size());
    }

    // Exactly 64 MiB is read: trailing white space after a valid clip.
    void largestClip()
    {
        QByteArray bytes = QJsonDocument(clip(uuid(11))).toJson(QJsonDocument::Compact);
        // White space after the closing brace is valid JSON, so padding brings the file to exactly
        // 67108864 bytes without changing the clip.
        bytes.append(QByteArray(67108864 - bytes.size(), ' '));
        QVERIFY(writeFileAtomically(clipInboxFolder(data) + u'/' + uuid(11) + QStringLiteral(".json"), bytes));
        ClipInbox inbox(library.get(), data);
        QSignalSpy clipped(&inbox, &ClipInbox::clipped);
        takeAll(inbox);
        QCOMPARE(clipped.size(), 1);
    }

    // A FIFO or a link to a device would block or never end; they are set aside unread.
    void specialFilesDontBlock()
    {
        const QString fifo = clipInboxFolder(data) + QStringLiteral("/fifo.json");
        // Opening a FIFO for reading blocks until someone opens it for writing, and nobody does so
        // here. Reading it like an ordinary file would hang the worker.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // /dev/zero delivers bytes without end, so a reader that waits for the end of the file
        // never returns; /dev/null ends at once and gives nothing to parse.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), clipInboxFolder(data) + QStringLiteral("/zero.json")));
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), clipInboxFolder(data) + QStringLiteral("/null.json")));
        writeClip(clip(uuid(12)));
        ClipInbox inbox(library.get(), data);
        QSignalSpy clipped(&inbox, &ClipInbox::clipped);
        QSignalSpy failed(&inbox, &ClipInbox::failed);
        QElapsedTimer timer;
        timer.start();
        takeAll(inbox);
        QCOMPARE(failed.size(), 3);
        QCOMPARE(clipped.size(), 1);
        QVERIFY(waiting().isEmpty());
        QCOMPARE(setAside(), (QStringList{"fifo.json", "null.json", "zero.json"}));
        // The link itself has to be moved. Following it would mean copying from the device or
        // touching the device file, which the next check looks for.
        QVERIFY(QFileInfo(clipFailedFolder(data) + QStringLiteral("/zero.json")).isSymLink());
        QVERIFY(QFileInfo(QStringLiteral("/dev/zero")).exists());
    }

    void screenshotAndBookmark()
    {
        const QByteArray first = pngBytes(3, "JPEG"), second = pngBytes(4);
        // Makes sure that Qt really wrote a JPEG. If the format were unavailable, save would leave
        // the bytes empty and the checks below would fail for a misleading reason.
        QVERIFY(first.startsWith("\xff\xd8"));
        QJsonObject shot = clip(uuid(13));
        shot["mode"] = "screenshot";
        shot["images"] = QJsonArray{imageEntry(first, "image/JPEG"), imageEntry(second)};
        writeClip(shot);
        QJsonObject mark = clip(uuid(14));
        mark["mode"] = "bookmark";
        mark["excerpt"] = "What it is about";
        // Both modes get two pictures, and neither refers to them in its HTML. The screenshot
        // shows both, the bookmark just one, and the bookmark adds its excerpt to the text.
        mark["images"] = QJsonArray{imageEntry(first), imageEntry(second)};
        writeClip(mark);
        ClipInbox inbox(library.get(), data);
        takeAll(inbox);
        QStringList types, resources;
        collect(library->note(uuid(13)).document.toJson(), types, resources);
        QCOMPARE(resources.size(), 2);
        // The declared type names the file, whatever the bytes are.
        QCOMPARE(library->resource(resources.first())->filename, QStringLiteral("image.jpeg"));
        // collect appends, so without clearing the two pictures of the screenshot would be counted
        // with the bookmark's.
        types.clear();
        resources.clear();
        collect(library->note(uuid(14)).document.toJson(), types, resources);
        QCOMPARE(resources.size(), 1);
        QVERIFY(QJsonDocument(library->note(uuid(14)).document.toJson()).toJson().contains("What it is about"));
    }

    // A scan asked for while one runs is served by the running scan, not nested in it.
    void scanDoesNotNest()
    {
        writeClip(clip(uuid(15)));
        ClipInbox inbox(library.get(), data);
        // depth counts the handlers that are active at this moment and deepest keeps the highest
        // value. If scan took the second clip from within the handler, clipped would be emitted
        // again before the first handler returned and deepest would be 2.
        int depth = 0, deepest = 0;
        bool wroteMore = false;
        connect(&inbox, &ClipInbox::clipped, this, [&] {
            ++depth;
            deepest = qMax(deepest, depth);
            // Only the first signal adds a clip; otherwise each new clip would bring another and
            // the scan would not end.
            if (!wroteMore) {
                wroteMore = true;
                writeClip(clip(uuid(16)));
                inbox.scan();
            }
            --depth;
        });
        QSignalSpy clipped(&inbox, &ClipInbox::clipped);
        takeAll(inbox);
        QCOMPARE(clipped.size(), 2);
        QCOMPARE(deepest, 1);
    }

    // Started, the inbox takes what waits and what comes later through the folder watch.
    void watchesTheFolder()
    {
        writeClip(clip(uuid(17)));
        ClipInbox inbox(library.get(), data);
        QSignalSpy clipped(&inbox, &ClipInbox::clipped);
        inbox.start();
        QTRY_COMPARE(clipped.size(), 1);
        // No scan is called for the second clip, so only the watch on the folder can bring it in.
        writeClip(clip(uuid(18)));
        QTRY_COMPARE(clipped.size(), 2);
        QVERIFY(QFileInfo::exists(clipNotebooksFile(data)));
    }

    // An encrypted library takes what waits once, then the clear-text clips folder goes.
    void encryptedLibrary()
    {
        writeClip(clip(uuid(19)));
        // The vault file marks the library as encrypted. The file under Hosts is there to show
        // that the clips folder goes as a whole, along with content that is not a clip.
        QVERIFY(writeFileAtomically(data + QStringLiteral("/vault/vault.json"), "{}"));
        QVERIFY(writeFileAtomically(data + QStringLiteral("/Clips/Hosts/com.velmora.clipper.chromium.json"), "{}"));
        ClipInbox inbox(library.get(), data);
        QSignalSpy clipped(&inbox, &ClipInbox::clipped);
        inbox.start();
        QTRY_COMPARE(clipped.size(), 1);
        QTRY_VERIFY(!QFileInfo::exists(clipsFolder(data)));
        // The folder is made again by hand, as the inbox has removed it. A clip dropped there now
        // has to be ignored.
        QDir().mkpath(clipInboxFolder(data));
        writeClip(clip(uuid(20)));
        // That nothing happens can only be shown by waiting a while. The wait turns the event
        // loop, so a folder watch that was still active could report.
        QTest::qWait(400);
        QCOMPARE(clipped.size(), 1);
    }

    // A large clip is read and checked off the window's thread: the event loop keeps turning while
    // it is taken, and scan itself returns before the clip is a note.
    void windowKeepsAnsweringDuringALargeClip()
    {
        QJsonObject object = clip(uuid(21));
        QJsonArray images;
        QString html = QStringLiteral("<p>Start</p>");
        for (int i = 0; i < 2; ++i) {
            QByteArray bytes(4 * 1024 * 1024, Qt::Uninitialized);
            // The value of i shifts the pattern, so the two blocks differ and have different
            // hashes; equal ones could be handled as a single picture and halve the work. Every
            // byte is set here, as the array starts out uninitialized.
            for (qsizetype j = 0; j < bytes.size(); ++j)
                bytes[j] = char((j * 131 + i * 7) >> 3);
            // Marked as a PNG but no picture: read, decoded and hashed, then left out.
            images.append(imageEntry(bytes));
            html += QStringLiteral("<en-media hash=\"%1\"/>").arg(hashOf(bytes));
        }
        // Adds paragraphs until the HTML has at least 65536 characters, so that parsing it takes
        // noticeable time as well.
        while (html.size() < 64 * 1024)
            html += QStringLiteral("<p>A paragraph of the article with <b>some</b> words in it.</p>");
        object["images"] = images;
        object["html"] = html;
        writeClip(object);

        ClipInbox inbox(library.get(), data);
        // -1 means that the clip has not been reported yet. The handler puts in the number of
        // ticks so far, which shows how often the event loop turned before the note was there.
        int ticks = 0, ticksWhenClipped = -1;
        QTimer frame;
        frame.setInterval(16);
        connect(&frame, &QTimer::timeout, this, [&] { ++ticks; });
        connect(&inbox, &ClipInbox::clipped, this, [&] { ticksWhenClipped = ticks; });
        frame.start();
        inbox.scan();
        // Checked straight after scan, before any event is handled: the scan is under way and no
        // clip has been reported, so the call did not do the work itself.
        QVERIFY(inbox.isScanning());
        QCOMPARE(ticksWhenClipped, -1);
        QTRY_VERIFY_WITH_TIMEOUT(!inbox.isScanning(), 120000);
        // At 16 ms a tick, two ticks are a low bar that a fast machine also passes, but a scan
        // that blocked this thread would leave the count at 0.
        QVERIFY(ticksWhenClipped >= 2);
        QVERIFY(waiting().isEmpty());
        QVERIFY(QJsonDocument(library->note(uuid(21)).document.toJson()).toJson().contains("A paragraph"));
    }

    // A library another connection is writing to can't take the clip now: it stays waiting, nothing
    // is set aside, and it becomes a note once the library is free.
    void busyLibraryKeepsTheClipWaiting()
    {
        const QByteArray shown = pngBytes(5);
        QJsonObject object = clip(uuid(22));
        object["html"] = QStringLiteral("<p>Held</p><en-media hash=\"%1\"/>").arg(hashOf(shown));
        object["images"] = QJsonArray{imageEntry(shown)};
        object["tags"] = QJsonArray{"held"};
        writeClip(object);

        const QString connection = QStringLiteral("writer%1").arg(count);
        {
            // The block makes sure that the query and the database handle are gone before
            // removeDatabase is called. Qt warns about a connection still in use, and queries on
            // it stop working.
            QSqlDatabase writer = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            writer.setDatabaseName(root.filePath(QStringLiteral("library%1.sqlite3").arg(count)));
            QVERIFY(writer.open());
            QSqlQuery lock(writer);
            // BEGIN IMMEDIATE takes SQLite's write lock at once and not at the first write. Other
            // connections can still read, but they can't store a note until the transaction ends.
            QVERIFY2(lock.exec(QStringLiteral("BEGIN IMMEDIATE")), qPrintable(lock.lastError().text()));

            ClipInbox inbox(library.get(), data);
            QSignalSpy clipped(&inbox, &ClipInbox::clipped);
            QSignalSpy failed(&inbox, &ClipInbox::failed);
            takeAll(inbox);
            QCOMPARE(failed.size(), 0);
            QCOMPARE(clipped.size(), 0);
            QCOMPARE(waiting(), QStringList{uuid(22) + QStringLiteral(".json")});
            QVERIFY(setAside().isEmpty());

            // Nothing was written, so COMMIT does no more than release the lock.
            QVERIFY(lock.exec(QStringLiteral("COMMIT")));
            // Tried again on its own, without a new clip or a change in the folder.
            QTRY_COMPARE_WITH_TIMEOUT(clipped.size(), 1, 20000);
            QCOMPARE(failed.size(), 0);
            QVERIFY(waiting().isEmpty());
            writer.close();
        }
        QSqlDatabase::removeDatabase(connection);
        const velm::store::Note note = library->note(uuid(22));
        // The clip was tried at least twice. One tag and one picture show that the attempt that
        // failed left nothing doubled in the note.
        QCOMPARE(note.summary.tagIds.size(), 1);
        QStringList types, resources;
        collect(note.document.toJson(), types, resources);
        QCOMPARE(resources.size(), 1);
        QCOMPARE(library->resource(resources.first())->sha256, hashOf(shown));
    }

    // The inbox stores clips through the worker's own connection; the same clip taken wholly on the
    // calling thread, through the window's connection, gives the same note.
    void workerStoresAsTheWindowWould()
    {
        // The clip holds something of everything that storing has to deal with: two picture
        // formats, an entry that is no picture, a tag that is refused, a byline and a notebook. A
        // difference between the two ways then has many places to show.
        const QByteArray shown = pngBytes(6), other = pngBytes(7, "JPEG");
        QJsonObject object = clip(uuid(23));
        object["html"] = QStringLiteral("<p>Intro</p><en-media hash=\"%1\" alt=\"A chart\" width=\"90px\"/>"
                                        "<p>More</p><en-media hash=\"%2\"/><en-media hash=\"%3\"/>")
                             .arg(hashOf(shown), hashOf(other), hashOf("not a picture"));
        object["images"] = QJsonArray{imageEntry(shown), imageEntry(other, "image/jpeg"), imageEntry("not a picture")};
        object["tags"] = QJsonArray{"Reading", "web", "a,b"};
        object["byline"] = "By Someone";

        // Each library gives the notebook an id of its own, so the clip's notebookID is set anew
        // for each one. The comparison later goes by the name, which is the same in both.
        const auto notebookNamed = [](velm::store::Library &into) {
            return into.createNotebook(QStringLiteral("Clippings"), {}).id;
        };
        object["notebookID"] = notebookNamed(*library);
        writeClip(object);
        ClipInbox inbox(library.get(), data);
        QSignalSpy clipped(&inbox, &ClipInbox::clipped);
        takeAll(inbox);
        QCOMPARE(clipped.size(), 1);
        QCOMPARE(clipped.first(), (QVariantList{uuid(23), QStringLiteral("A page"), true}));
        QVERIFY(waiting().isEmpty());

        // The plain way, into a library of its own with the same notebook name.
        const QString plainData = data + QStringLiteral("-plain");
        QDir().mkpath(clipInboxFolder(plainData));
        auto plain = velm::store::Library::open(root.filePath(QStringLiteral("plain%1.sqlite3").arg(count)));
        object["notebookID"] = notebookNamed(*plain);
        const QString file = clipInboxFolder(plainData) + u'/' + uuid(23) + QStringLiteral(".json");
        QVERIFY(writeFileAtomically(file, QJsonDocument(object).toJson(QJsonDocument::Compact)));
        ClipInbox plainInbox(plain.get(), plainData);
        QSignalSpy plainClipped(&plainInbox, &ClipInbox::clipped);
        // takeClip does its work before it returns. The signal and the removal of the file are
        // therefore checked at once, without turning the event loop.
        plainInbox.takeClip(file);
        QCOMPARE(plainClipped.size(), 1);
        QVERIFY(!QFileInfo::exists(file));

        const QJsonObject fromWorker = seen(*library, uuid(23));
        const QJsonObject fromWindow = seen(*plain, uuid(23));
        QVERIFY(!fromWorker.isEmpty());
        QCOMPARE(fromWorker["files"].toArray().size(), 2);
        // One hit for each of the three words in seen. "Reading" stands only in the clip's tags,
        // so its hit shows that tags are searched too. Checking the number first keeps two empty
        // results from passing as equal.
        QCOMPARE(fromWorker["found"].toArray().size(), 3);
        QCOMPARE(fromWorker, fromWindow);
    }

    // A clip with tags hands the window the sidebar's counts read on the worker, equal to what the
    // window would count, and the order of the list the window follows, equal to what it would
    // read; a change made before the window hears of the clip withholds both, and so does asking
    // for another list.
    void countsAfterClip_data()
    {
        QTest::addColumn<bool>("changedMeanwhile");
        QTest::newRow("nothing changed") << false;
        QTest::newRow("a note tagged meanwhile") << true;
    }
    void countsAfterClip()
    {
        QFETCH(bool, changedMeanwhile);
        // The clip's "web" has to lead to this same tag: byTag is read with this id further down
        // and must give 1.
        const QString tagId = library->tagNamed(QStringLiteral("web")).id;
        // A note that is there beforehand gives the list two entries once the clip is in, so its
        // order has something to say.
        library->createNote(QString(), QStringLiteral("Earlier"), std::nullopt);
        QJsonObject object = clip(uuid(40));
        object["tags"] = QJsonArray{"web", "reading"};
        writeClip(object);
        ClipInbox inbox(library.get(), data);
        const velm::store::NoteListing listing{{}, {}, velm::store::NoteSort::title, true};
        // The order is read on the worker, so the inbox has to know which list is wanted before
        // the scan begins.
        inbox.followList(listing);
        std::optional<velm::store::SidebarCounts> handed;
        std::optional<velm::store::SidebarCounts> counted;
        std::optional<QList<qint64>> handedOrder;
        std::optional<QList<qint64>> otherOrder;
        QList<qint64> readOrder;
        int heard = 0;
        connect(&inbox, &ClipInbox::clipped, this, [&] {
            // Everything is read inside the handler, because the counts and the order are on offer
            // only while clipped is being emitted. The window's own figures are taken at the same
            // moment, so both sides describe the same state of the library.
            ++heard;
            handed = inbox.countsAfterClip();
            counted = library->sidebarCounts();
            handedOrder = inbox.orderAfterClip(listing);
            // Differs from the followed list in its last field alone, which is enough for the
            // inbox to give no order.
            otherOrder = inbox.orderAfterClip({{}, {}, velm::store::NoteSort::title, false});
            readOrder = velm::store::noteOrder(*library, listing);
        });
        inbox.scan();
        if (changedMeanwhile) {
            // The worker stores and counts while this thread turns no events, then the window's
            // own change lands before the report is read.
            QElapsedTimer waited;
            waited.start();
            // Sleeping in place of a QTRY macro keeps events from being handled: the worker's
            // report stays queued while its file already leaves the inbox. The limit of 30 s keeps
            // a stuck worker from hanging the test.
            while (!waiting().isEmpty() && waited.elapsed() < 30000)
                QThread::msleep(5);
            // The file may be gone before the counts have been read, so the worker gets another
            // second to finish them.
            QThread::msleep(1000);
            const QString noteId = library->createNote(QString(), QStringLiteral("Meanwhile"), std::nullopt).id;
            // The extra note with the tag web makes the worker's figures out of date: it raises
            // the live notes, the tag's count and the length of the list.
            library->setNoteTags(noteId, {tagId});
        }
        QTRY_VERIFY_WITH_TIMEOUT(!inbox.isScanning(), 60000);
        QCOMPARE(heard, 1);
        QVERIFY(counted);
        // In the row with a change nothing may be handed over, as the figures would miss the note
        // made meanwhile. In the other row they have to be there, so that leaving them out each
        // time can't pass.
        QCOMPARE(handed.has_value(), !changedMeanwhile);
        if (handed) {
            QCOMPARE(handed->live, counted->live);
            QCOMPARE(handed->trash, counted->trash);
            QCOMPARE(handed->untagged, counted->untagged);
            QCOMPARE(handed->byNotebook, counted->byNotebook);
            QCOMPARE(handed->byStack, counted->byStack);
            QCOMPARE(handed->byTag, counted->byTag);
            QCOMPARE(handed->byTag.value(tagId), 1);
        }
        QCOMPARE(handedOrder.has_value(), !changedMeanwhile);
        if (handedOrder) {
            QCOMPARE(readOrder.size(), 2);
            QCOMPARE(*handedOrder, readOrder);
        }
        QVERIFY(!otherOrder);
        // Once the signal has been handled the figures are gone, even for the list that is being
        // followed. A later caller can't pick up counts that have aged.
        QVERIFY(!inbox.countsAfterClip());
        QVERIFY(!inbox.orderAfterClip(listing));
    }

    // While another connection holds the library, the clip waits out the busy time on the worker:
    // the window's event loop keeps turning all along.
    void busyLibraryDoesNotStopTheWindow()
    {
        writeClip(clip(uuid(24)));
        const QString connection = QStringLiteral("holder%1").arg(count);
        {
            QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            holder.setDatabaseName(root.filePath(QStringLiteral("library%1.sqlite3").arg(count)));
            QVERIFY(holder.open());
            QSqlQuery lock(holder);
            QVERIFY(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));

            ClipInbox inbox(library.get(), data);
            QSignalSpy clipped(&inbox, &ClipInbox::clipped);
            QElapsedTimer sinceTick, whole;
            qint64 longest = 0;
            QTimer frame;
            frame.setInterval(16);
            // restart returns the milliseconds since the last tick and starts over, so longest
            // ends up as the widest gap between two turns of the event loop.
            connect(&frame, &QTimer::timeout, this, [&] {
                longest = qMax(longest, sinceTick.restart());
            });
            whole.start();
            sinceTick.start();
            frame.start();
            inbox.scan();
            // Counts the time spent inside scan itself, which the timer can't see because no tick
            // comes before the call returns.
            longest = qMax(longest, sinceTick.restart());
            QTRY_VERIFY_WITH_TIMEOUT(!inbox.isScanning(), 60000);
            frame.stop();
            // The library's busy time is 5 s: the clip did wait for it, and the window never did.
            QVERIFY2(whole.elapsed() >= 4500, qPrintable(QString::number(whole.elapsed())));
            // Half the busy time is the limit. A single wait for the lock on this thread would
            // show as a gap of about 5 s, while ordinary delays on a loaded machine stay below it.
            QVERIFY2(longest < 2500, qPrintable(QString::number(longest)));
            QCOMPARE(clipped.size(), 0);
            QCOMPARE(waiting(), QStringList{uuid(24) + QStringLiteral(".json")});
            // Released only after the checks, so the clip can't have been stored before they are
            // made.
            QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
            holder.close();
        }
        QSqlDatabase::removeDatabase(connection);
    }

    // A library no other connection reaches (in memory) has its clips stored on the window's thread.
    void privateLibraryStillTakesClips()
    {
        // SQLite gives each connection to :memory: a database of its own. A worker opening the
        // same name would store the note in another, empty database that vanishes with the
        // connection.
        auto memory = velm::store::Library::open(QStringLiteral(":memory:"));
        writeClip(clip(uuid(25)));
        ClipInbox inbox(memory.get(), data);
        QSignalSpy clipped(&inbox, &ClipInbox::clipped);
        takeAll(inbox);
        QCOMPARE(clipped.size(), 1);
        QVERIFY(waiting().isEmpty());
        QCOMPARE(memory->noteSummary(uuid(25)).title, QStringLiteral("A page"));
    }

    // A clip's document is checked from the tree the import built, not from its text read back:
    // the result is what reading the text gives, the same document or the same refusal, and the
    // note made of it is the note the full check makes.
    void clipDocumentReadAsItsText_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("html");
        QTest::addColumn<QJsonValue>("width");
        // The second half of a surrogate pair without its first. It has no valid UTF-8 form, so
        // writing the document as text and reading it back could change it, which the tree has to
        // reflect.
        const QString lone = QString(QChar(0xDC01));
        QTest::newRow("article") << "article"
                                 << "<h1>Title</h1><h5>Small</h5><p>Some <b>bold</b>, <i>it</i>, <code>c</code>, "
                                    "x<sup>2</sup> and <a href=\"https://example.com/x\">a link</a>.</p>"
                                    "<ul><li>one<ul><li>two</li></ul></li></ul><ol start=\"3\"><li>three</li></ol>"
                                    "<blockquote><p>Quoted</p></blockquote><pre><code>a\r\n  b</code></pre><hr>"
                                    "<table><tr><td colspan=\"2\">c</td></tr><tr><td>d</td><td>e</td></tr></table>"
                                    "<figure><en-media hash=\"h\" alt=\"A chart\"/><figcaption>Cap</figcaption>"
                                    "</figure><p style=\"color:#ff0000;text-align:center\">red</p>"
                                 << QJsonValue(120);
        QTest::newRow("selection") << "selection" << "<p>Just this</p><p><a href=\"javascript:x()\">no</a></p>"
                                   << QJsonValue();
        // A null html leaves the clip without any HTML, as in the last row; the excerpt and the
        // clip's other fields are then all there is to build from.
        QTest::newRow("bookmark") << "bookmark" << QString() << QJsonValue();
        QTest::newRow("lone surrogates") << "article"
                                         << "<h2>a" + lone + "</h2><p>b&#xD800;c</p><p><a href=\"https://x.example/" +
                                                lone + "\">l</a></p><en-media hash=\"h\" alt=\"p" + lone + "\"/>"
                                         << QJsonValue(10);
        QTest::newRow("controls and noncharacters")
            << "article" << QStringLiteral("<p>a\x01b\x7f&#xFFFE;&#xFDD0;&#x0;\u2028c\u2029</p><pre>\t\x0b</pre>")
            << QJsonValue(1.5);
        // JSON can't express infinity. The node holds it while its text can't, so this is a place
        // where a tree taken as it is and a text read back may part.
        QTest::newRow("picture wider than any number") << "article" << "<en-media hash=\"h\"/>"
                                                       << QJsonValue(std::numeric_limits<double>::infinity());
        QTest::newRow("picture of no width") << "article" << "<en-media hash=\"h\"/>" << QJsonValue(-4);
        // 150 rounds of four elements open 600 levels, none of which is closed. If the document is
        // refused for its depth, both ways have to give the same error.
        QTest::newRow("nested far too deep")
            << "article" << QStringLiteral("<blockquote><ul><li><div>").repeated(150) + "deep" << QJsonValue();
        // 60 lists, each in an item of the one before, go deep enough to strain the limits on
        // lists without the other block types of the row above.
        QTest::newRow("lists nested deeply")
            << "article" << QStringLiteral("<ol><li>x").repeated(60) << QJsonValue();
        QTest::newRow("marks piled up")
            << "article"
            << "<p><code><a href=\"https://x.example\"><b><i><u><s><sub><sup>m</sup></sub></s></u></i></b></a>"
               "</code><span style=\"font-family:monospace;font-size:300px;background:#12\">f</span></p>"
            << QJsonValue();
        QTest::newRow("link too long")
            << "article" << "<p><a href=\"https://x.example/" + QString(3000, u'a') + "\">long</a></p>"
            << QJsonValue();
        QTest::newRow("no html") << "article" << QString() << QJsonValue();
    }
    void clipDocumentReadAsItsText()
    {
        QFETCH(QString, mode);
        QFETCH(QString, html);
        QFETCH(QJsonValue, width);
        QJsonObject object = clip(uuid(1));
        object["mode"] = mode;
        object["images"] = QJsonArray{imageEntry(pngBytes(1))};
        object["excerpt"] = QStringLiteral("An excerpt");
        velm::webclip::ParseResult parsed = velm::webclip::parse(QJsonDocument(object).toJson());
        QVERIFY(parsed.clip);
        // From here on the name clip means this copy and no longer the helper function, which has
        // already been used above.
        velm::webclip::Clip clip = *parsed.clip;
        // The rows write hash="h" because the real hash is not known there. The quotes are part of
        // what is searched for, so no other letter h is touched.
        clip.html = html.isNull() ? std::optional<QString>() : std::optional<QString>(html.replace("\"h\"", '"' + clip.images.front().hash + '"'));
        const velm::doc::Node document = clipDocument(clip, width);

        // Each call makes a counter of its own, starting at an id that ends in 000000000001. The
        // counter sits behind a shared pointer, so copies of the generator count on together. Both
        // parses thus draw the same ids in the same order, and their documents can be compared as
        // text.
        const auto counted = [] {
            auto counter = std::make_shared<int>(0);
            return velm::doc::ParseOptions{[counter] { return QStringLiteral("00000000-0000-7000-8000-%1").arg(++*counter, 12, 10, QLatin1Char('0')); }};
        };
        QByteArray text;
        const velm::doc::ParseResult fromTree = velm::doc::parseWritten(document, text, counted());
        const velm::doc::ParseResult fromText = velm::doc::parseBytes(velm::doc::compactText(document), counted());
        // parseWritten also hands back the document's text, which has to be the very text that the
        // other way parses; otherwise the comparison would be between two different inputs.
        QCOMPARE(text, velm::doc::compactText(document));
        QCOMPARE(fromTree.error, fromText.error);
        // Whether there is a document is compared before either one is read, so the access below
        // is made only when both are there.
        QCOMPARE(fromTree.document.has_value(), fromText.document.has_value());
        if (fromText.document)
            QCOMPARE(velm::doc::compactText(*fromTree.document), velm::doc::compactText(*fromText.document));

        // The note stored is the one its text read back makes.
        const std::optional<velm::store::ReadableNote> note = velm::store::readableNoteOf(document);
        // A refused document must not become a note either, and an accepted one must.
        QCOMPARE(note.has_value(), fromText.document.has_value());
        if (note) {
            const velm::store::PreparedNote plain = velm::store::prepareNote(*fromText.document);
            // Compared field by field, so a failure names the part that differs: the stored JSON,
            // the texts for searching, or the lists of resources and links.
            QCOMPARE(note->prepared().documentJson, plain.documentJson);
            QCOMPARE(note->prepared().bodyText, plain.bodyText);
            QCOMPARE(note->prepared().headingsText, plain.headingsText);
            QCOMPARE(note->prepared().filesText, plain.filesText);
            QCOMPARE(note->prepared().resourceIds, plain.resourceIds);
            QCOMPARE(note->prepared().noteLinks, plain.noteLinks);
            // The JSON kept in the note has to be readable in its turn, or the note could be
            // stored but not opened again.
            QVERIFY(velm::doc::parseBytes(note->prepared().documentJson).document);
        }
    }

    void emptyDataFolder()
    {
        // Without a data folder there is no inbox to watch and no place for the notebook list. All
        // three calls still have to return without a clip being reported.
        ClipInbox inbox(library.get(), QString());
        QSignalSpy clipped(&inbox, &ClipInbox::clipped);
        inbox.start();
        inbox.scan();
        inbox.writeNotebooks();
        QCOMPARE(clipped.size(), 0);
    }
};

VELM_TEST_GUILESS_MAIN(TestClipInbox)

#include "tst_clipinbox.moc"

} // namespace tst_clipinbox
