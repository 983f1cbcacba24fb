// Pasting pictures into a note on a real display: a picture named by web address appears once the
// background download has stored it; one carried in a "data:" address appears at once. The
// download comes from a server of the test's own on 127.0.0.1.
#include "notes/noteview.h"
#include "notes/resourcelibrary.h"

#include "document/json.h"
#include "editor/core/noteeditor.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "tests/testmain.h"
#include "tests/xserver.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace tst_remoteimagepaste {

using namespace velm;

namespace {

// Serves the file named on its command line at /cat.png, a second and a half after each request, and
// prints the port, then one line per request.
const char *const serverScript = R"PY(
import sys, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
picture = open(sys.argv[1], "rb").read()
class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_GET(self):
        print("GET " + self.path, flush=True)
        time.sleep(1.5)
        body = picture if self.path == "/cat.png" else b"nope"
        self.send_response(200 if self.path == "/cat.png" else 404)
        self.send_header("Content-Type", "image/png")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

QByteArray pngOf(QColor color, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// How many pixels of the editor's window are painted in about this colour.
int pixelsOf(QWidget *widget, QColor color)
{
    const QImage shot = widget->grab().toImage();
    int count = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (std::abs(c.red() - color.red()) < 12 && std::abs(c.green() - color.green()) < 12 &&
                std::abs(c.blue() - color.blue()) < 12)
                ++count;
        }
    return count;
}

QByteArray shownJson(editor::NoteEditor &editor)
{
    QString error;
    const std::optional<doc::Node> document = editor.document(&error);
    return document ? json::compact(document->toJson()) : error.toUtf8();
}

// The resource ids of the image nodes in a document, in order.
QStringList imageIds(const QJsonValue &node)
{
    QStringList ids;
    const QJsonObject object = node.toObject();
    if (object.value("type").toString() == QLatin1String("image"))
        ids.append(object.value("attrs").toObject().value("resourceId").toString());
    for (const QJsonValue &child : object.value("content").toArray())
        ids += imageIds(child);
    return ids;
}

} // namespace

class TestRemoteImagePaste : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QProcess server;
    int port = 0;
    QStringList requests;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QFile picture(dir.filePath(QStringLiteral("cat.png")));
        QVERIFY(picture.open(QIODevice::WriteOnly));
        picture.write(pngOf(QColor(220, 20, 20), 60, 40));
        picture.close();
        server.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QString::fromLatin1(serverScript), picture.fileName()});
        QVERIFY(server.waitForStarted(10000));
        QVERIFY(server.waitForReadyRead(20000));
        port = server.readLine().trimmed().toInt();
        QVERIFY(port > 0);
        connect(&server, &QProcess::readyReadStandardOutput, this, [this] {
            while (server.canReadLine()) {
                const QString line = QString::fromUtf8(server.readLine().trimmed());
                if (!line.isEmpty())
                    requests.append(line);
            }
        });
        // Only this test's server may be reached, over plain http on loopback.
        app::ResourceLibrary::remoteImageOptions().allowLoopbackHttp = true;
    }

    void cleanupTestCase()
    {
        app::ResourceLibrary::remoteImageOptions() = {};
        server.kill();
        server.waitForFinished(5000);
    }

    void pictureShowsOnceDownloaded()
    {
        auto library = store::Library::open(dir.filePath(QStringLiteral("library.sqlite3")));
        const QString noteId = library->createNote(QString(), QStringLiteral("Cats"),
                                                   store::prepareNoteJson(QJsonObject{
                                                       {"type", "doc"},
                                                       {"content", QJsonArray{QJsonObject{{"type", "paragraph"}}}}}))
                                   .id;
        auto resources = std::make_unique<app::ResourceLibrary>(*library);
        resources->startRemoteImages();
        auto view = std::make_unique<app::NoteView>(*library, resources.get());
        view->resize(700, 500);
        view->show();
        view->showNote(noteId);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        editor::NoteEditor *editor = view->editor();
        QApplication::setActiveWindow(view.get());
        editor->setFocus();
        QTRY_VERIFY(editor->hasFocus());

        auto *mime = new QMimeData;
        const QString data = QStringLiteral("data:image/png;base64,") +
                             QString::fromLatin1(pngOf(QColor(20, 40, 220), 50, 30).toBase64());
        mime->setHtml(QStringLiteral("<p>Two cats</p><p><img src=\"http://127.0.0.1:%1/cat.png\" alt=\"Red cat\"></p>"
                                     "<p><img src=\"%2\" alt=\"Blue cat\"></p>")
                          .arg(port)
                          .arg(data));
        QGuiApplication::clipboard()->setMimeData(mime);
        QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);

        // The data: picture is stored and shown at once; the web one waits for its download.
        const QStringList ids = imageIds(QJsonDocument::fromJson(shownJson(*editor)).object());
        QCOMPARE(ids.size(), 2);
        QVERIFY(!library->resource(ids[0]));
        QVERIFY(library->resource(ids[1]));
        QCOMPARE(library->resource(ids[1])->kind, QStringLiteral("image"));
        QTRY_VERIFY(pixelsOf(editor->viewport(), QColor(20, 40, 220)) > 1000);
        QCOMPARE(pixelsOf(editor->viewport(), QColor(220, 20, 20)), 0);

        // Downloaded in the background and shown without any further step.
        QTRY_VERIFY_WITH_TIMEOUT(library->resource(ids[0]), 10000);
        QCOMPARE(requests, QStringList{QStringLiteral("GET /cat.png")});
        QCOMPARE(library->resource(ids[0])->filename, QStringLiteral("cat.png"));
        QTRY_VERIFY(pixelsOf(editor->viewport(), QColor(220, 20, 20)) > 1500);
        QVERIFY(store::remoteImageRequests(*library).empty());

        // What was shown is what was stored, and what comes back.
        const QByteArray shown = shownJson(*editor);
        QTRY_COMPARE(json::compact(library->note(noteId).document.toJson()), shown);
        view.reset();
        view = std::make_unique<app::NoteView>(*library, resources.get());
        view->resize(700, 500);
        view->show();
        view->showNote(noteId);
        QCOMPARE(shownJson(*view->editor()), shown);
        view.reset();
        resources.reset();
        library.reset();
    }
};

int remoteImagePasteMain(int argc, char **argv)
{
    return velm::testing::runOnOwnXServer<TestRemoteImagePaste>(argc, argv);
}
VELM_TEST_OWN_MAIN(remoteImagePasteMain)

#include "tst_remoteimagepaste.moc"

} // namespace tst_remoteimagepaste
