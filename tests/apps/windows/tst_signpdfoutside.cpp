// Sign PDF on a real display (Xvfb) with the real page helper, as a user runs it from a note:
// - a PDF made by cairo whose three pages are turned by 90, 180 and 270 degrees and which has been
//   updated three times: a signature put on page 1 and, after scrolling, one on page 3, each with
//   Ctrl+Shift+N; the copy saved follows its source in the note, passes qpdf's check, poppler draws
//   each picture where it was placed, and the source is unchanged;
// - the same in an encrypted library: the page helper's copy of the PDF exists only under
//   $XDG_RUNTIME_DIR while the dialog is open, nothing in the data, cache or temporary folders
//   holds the PDF's bytes during or after, and the runtime folder is empty once it closes.

#include "document/output.h"
#include "document/parse.h"
#include "editor/core/noteeditor.h"
#include "notes/resourcelibrary.h"
#include "signatures/pdfpagesview.h"
#include "signatures/pdfpageworker.h"
#include "signatures/signatureservice.h"
#include "signatures/signpdfdialog.h"
#include "store/content/resourcefiles.h"
#include "store/content/signatures.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "tests/signatures/signpdffixture.h"
#include "tests/testmain.h"
#include "tests/vault/vaultfixture.h"
#include "tests/xserver.h"
#include "vault/opening.h"

#include <QApplication>
#include <QBuffer>
#include <QDirIterator>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <cmath>

namespace tst_signpdfoutside {

using namespace velm;
using app::SignPdfDialog;
namespace vt = velm::vault::testing;
using testing::signpdf::attachmentPosition;
using testing::signpdf::documentText;
using testing::signpdf::inkPng;

namespace {

// The folders every file of the run may land in, the test's own.
QTemporaryDir &root()
{
    static QTemporaryDir dir;
    return dir;
}

QString folder(const QString &name)
{
    return root().filePath(name);
}

QByteArray corpusPdf()
{
    QFile file(QStringLiteral(VELMORA_FUZZ_CORPUS "/pdffile/cairo-updated3.pdf"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject paragraph(const QString &text)
{
    return QJsonObject{{"type", "paragraph"}, {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}};
}

QJsonObject attachment(const store::Resource &resource)
{
    return QJsonObject{{"type", "attachment"}, {"attrs", QJsonObject{{"resourceId", resource.id}, {"filename", resource.filename}}}};
}

// Every file under the folder whose bytes hold the needle, as grep -a -r finds them.
QStringList filesHolding(const QString &where, const QByteArray &needle)
{
    QProcess grep;
    grep.start(QStringLiteral("grep"), {QStringLiteral("-a"), QStringLiteral("-r"), QStringLiteral("-l"),
                                        QStringLiteral("-F"), QString::fromLatin1(needle), where});
    grep.waitForFinished(60000);
    const QString out = QString::fromUtf8(grep.readAllStandardOutput()).trimmed();
    return out.isEmpty() ? QStringList() : out.split(QLatin1Char('\n'));
}

// What the program left in the folder; the session bus's own folder there is not the program's.
QString filesBelow(const QString &where)
{
    QStringList out;
    QDirIterator it(where, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.contains(QStringLiteral("/dbus-1")))
            out.append(QDir(where).relativeFilePath(path));
    }
    return out.join(QLatin1Char(' '));
}

bool emptyFolder(const QString &where)
{
    return filesBelow(where).isEmpty();
}

// What one run through the dialog saw.
struct Run {
    std::vector<SignPdfDialog::Placement> placed;
    std::vector<SignPdfDialog::PageSize> pages;
    int pictures = 0;
    QString problem;
    // Files holding the token while the pages were shown: under the runtime folder and elsewhere.
    QStringList runtimeCopies;
    QStringList leaks;
};

// Opens Sign PDF on the note's attachment as the editor does, and inside the dialog: waits for
// the drawn pages, puts a signature on page 1, scrolls to the end and puts one on page 3, each
// with Ctrl+Shift+N, then clicks Save Signed Copy.
Run signThroughTheDialog(app::SignatureService &service, editor::NoteEditor &editor, const QString &resourceId,
                         const QByteArray &token)
{
    Run run;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<SignPdfDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll.stop();
        run.pages = dialog->pageList();
        if (!dialog->waitForPages(3, 120000)) {
            run.problem = QStringLiteral("pages not drawn: ") + dialog->pagesError();
            dialog->reject();
            return;
        }
        for (const QImage &picture : dialog->pagesView()->pageImages())
            run.pictures += picture.isNull() ? 0 : 1;
        if (!token.isEmpty()) {
            run.runtimeCopies = filesHolding(folder(QStringLiteral("run")), token);
            for (const QString &where : {QStringLiteral("data"), QStringLiteral("cache"), QStringLiteral("tmp")})
                run.leaks += filesHolding(folder(where), token);
        }
        dialog->activateWindow();
        if (!QTest::qWaitForWindowActive(dialog))
            run.problem = QStringLiteral("the dialog never became active");
        QTest::keyClick(dialog, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        if (!QTest::qWaitFor([&] { return dialog->placements().size() == 1; }, 5000))
            run.problem = QStringLiteral("Ctrl+Shift+N placed nothing");
        // Page 3 scrolled to the middle of the view, in a window short enough for that.
        dialog->resize(dialog->width(), 380);
        QTest::qWait(200);
        QScrollBar *bar = dialog->pagesArea()->verticalScrollBar();
        const QRectF third = dialog->pagesView()->pageRects().at(2);
        bar->setValue(int(third.center().y()) - dialog->pagesArea()->viewport()->height() / 2);
        QTest::qWait(100);
        QTest::keyClick(dialog, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        if (!QTest::qWaitFor([&] { return dialog->placements().size() == 2; }, 5000))
            run.problem = QStringLiteral("the second Ctrl+Shift+N placed nothing");
        run.placed = dialog->placements();
        if (run.placed.size() == 2 && run.placed[1].page != 2)
            run.problem = QStringLiteral("the second signature went to page %1: page 3 at %2, view %3 high, scrolled to %4 of %5")
                              .arg(run.placed[1].page + 1)
                              .arg(third.y())
                              .arg(dialog->pagesArea()->viewport()->height())
                              .arg(bar->value())
                              .arg(bar->maximum());
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("saveSignedCopy")), Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return !dialog->saving(); }, 120000))
            run.problem = QStringLiteral("the save never ended");
        if (dialog->isVisible()) {
            run.problem = QStringLiteral("the dialog stayed open");
            dialog->reject();
        }
    });
    poll.start();
    const int position = attachmentPosition(editor);
    service.signPdf(resourceId, position, &editor);
    return run;
}

QImage draw(const QString &file, int page, const QString &out)
{
    QProcess poppler;
    poppler.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-f"),
                                                QString::number(page + 1), QStringLiteral("-l"), QString::number(page + 1),
                                                QStringLiteral("-singlefile"), QStringLiteral("-png"), file, out});
    poppler.waitForFinished(60000);
    return QImage(out + QStringLiteral(".png"));
}

} // namespace

class TestSignPdfOutside : public QObject {
    Q_OBJECT

    // Both libraries get the same run; the encrypted one is also searched for the PDF's bytes.
    void signInLibrary(store::Library &library, const QByteArray &bytes, const QByteArray &token)
    {
        app::ResourceLibrary resources(library);
        app::SignatureService service(&library, &resources, nullptr);
        QStringList informed;
        service.informHook = [&](const QString &text, QWidget *) { informed.append(text); };
        store::addSignature(library, inkPng(600, 200), QStringLiteral("Sam"), QString());
        service.reload();
        QBuffer in;
        in.setData(bytes);
        in.open(QIODevice::ReadOnly);
        const store::Resource pdf = library.addResource(in, QStringLiteral("Lease.pdf"), QString(), QString(), QString());
        editor::NoteEditor editor;
        editor.setResourceProvider(&resources);
        const doc::ParseResult parsed = doc::parse(QJsonObject{
            {"type", "doc"}, {"content", QJsonArray{paragraph(QStringLiteral("Terms")), attachment(pdf), paragraph(QStringLiteral("End"))}}});
        QVERIFY(parsed.document);
        editor.loadDocument(*parsed.document);
        editor.resize(700, 500);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));

        const Run run = signThroughTheDialog(service, editor, pdf.id, token);
        QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
        QCOMPARE(run.pictures, 3);
        if (!token.isEmpty()) {
            QCOMPARE(run.runtimeCopies.size(), 1);
            QVERIFY2(run.leaks.isEmpty(), qPrintable(run.leaks.join(QLatin1Char(' '))));
        }
        QCOMPARE(int(run.placed.size()), 2);
        QCOMPARE(run.placed[0].page, 0);
        QCOMPARE(run.placed[1].page, 2);
        QCOMPARE(informed, QStringList{QStringLiteral("Saved “Lease (signed).pdf” next to the original.")});
        const QString text = documentText(editor);
        QVERIFY2(text.indexOf(pdf.id) < text.indexOf(QStringLiteral("Lease (signed).pdf")) &&
                     text.indexOf(QStringLiteral("Lease (signed).pdf")) < text.indexOf(QStringLiteral("End")),
                 qPrintable(text));
        const std::optional<store::Resource> copy = library.resource(
            store::queryValue(library.database(), QStringLiteral("SELECT id FROM resources WHERE filename = ?"),
                              {QStringLiteral("Lease (signed).pdf")})
                .toString());
        QVERIFY(copy);
        const QByteArray signedBytes = *library.fileBytes(copy->sha256);
        QCOMPARE(*library.fileBytes(pdf.sha256), bytes);
        QVERIFY(signedBytes.startsWith(bytes));

        QTemporaryDir out;
        const QString signedFile = out.filePath(QStringLiteral("signed.pdf"));
        const QString sourceFile = out.filePath(QStringLiteral("source.pdf"));
        for (const auto &[path, data] : {std::pair{signedFile, signedBytes}, std::pair{sourceFile, bytes}}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(data) == data.size());
        }
        QProcess qpdf;
        qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), signedFile});
        QVERIFY(qpdf.waitForFinished(60000));
        QVERIFY2(qpdf.exitCode() == 0, qpdf.readAllStandardOutput().constData());
        for (const SignPdfDialog::Placement &placement : run.placed) {
            const QImage source = draw(sourceFile, placement.page, out.filePath(QStringLiteral("source-%1").arg(placement.page)));
            const QImage stamped = draw(signedFile, placement.page, out.filePath(QStringLiteral("signed-%1").arg(placement.page)));
            QVERIFY(!stamped.isNull());
            const SignPdfDialog::PageSize size = run.pages[placement.page];
            QCOMPARE(stamped.size(), QSize(int(std::lround(size.width)), int(std::lround(size.height))));
            // The picture's ink bar spans its middle third: dark at the rectangle's centre, the
            // page as it was just outside the rectangle.
            const QRectF rect = placement.rect;
            const QPoint centre(int(rect.center().x()), int(size.height - rect.center().y()));
            const QPoint left(int(rect.left() - 6), int(size.height - rect.center().y()));
            const QPoint right(int(rect.right() + 6), int(size.height - rect.center().y()));
            QVERIFY2(stamped.pixelColor(centre).lightness() < 100, qPrintable(QString::number(placement.page)));
            QVERIFY(source.pixelColor(centre).lightness() > 150);
            QCOMPARE(stamped.pixelColor(left), source.pixelColor(left));
            QCOMPARE(stamped.pixelColor(right), source.pixelColor(right));
        }
        editor.close();
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty())
            QFAIL("qpdf and pdftoppm are needed (scripts/install-deps)");
        QVERIFY(!corpusPdf().isEmpty());
        app::setPdfHelperProgram(
            QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QLatin1String(VELMORA_PDF_FROM_TESTS)));
    }

    void rotatedPagesSigned()
    {
        QTemporaryDir dir;
        const auto library = store::Library::open(dir.filePath(QStringLiteral("library.sqlite3")));
        signInLibrary(*library, corpusPdf(), {});
    }

    void encryptedLibraryKeepsThePdfInMemory()
    {
        const QString data = folder(QStringLiteral("data"));
        vt::makePlainLibrary(data, QStringLiteral("quoll"), 1, 0);
        const crypto::keymanager::Created &vault = vt::vaultWithSlots();
        vt::encryptDataFolder(data, vault.manifest, vault.keys);
        velm::vault::VaultPins pins(nullptr);
        velm::vault::OpenedVault opened = vt::openDataVault(data, vault.keys, pins);
        const QByteArray token = "velmora-outside-" + QByteArray::number(QDateTime::currentMSecsSinceEpoch(), 36);
        {
            const auto library = store::Library::open(opened.workingCopy->name());
            QVERIFY(library->resourceFiles() && library->resourceFiles()->cipher());
            signInLibrary(*library, corpusPdf() + "% " + token + "\n", token);
            opened.workingCopy->flush();
        }
        // The helper's copy goes once the dialog has closed; nothing else ever held the bytes.
        QTRY_VERIFY2_WITH_TIMEOUT(emptyFolder(folder(QStringLiteral("run"))),
                                  qPrintable(filesBelow(folder(QStringLiteral("run")))),
                                  40000);
        for (const QString &where : {QStringLiteral("data"), QStringLiteral("cache"), QStringLiteral("tmp"), QStringLiteral("run")})
            QVERIFY2(filesHolding(folder(where), token).isEmpty(), qPrintable(where));
    }
};

static int outsideMain(int argc, char **argv)
{
    // Every place a file may go is the test's own, set before anything reads them.
    for (const char *name : {"data", "cache", "tmp", "run", "config"})
        QDir().mkpath(folder(QString::fromLatin1(name)));
    QFile::setPermissions(folder(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_CACHE_HOME", QFile::encodeName(folder(QStringLiteral("cache"))));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder(QStringLiteral("run"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder(QStringLiteral("config"))));
    qputenv("TMPDIR", QFile::encodeName(folder(QStringLiteral("tmp"))));
    testing::XServer server;
    if (!server.running()) {
        std::fprintf(stderr, "no X server: %s\n", qPrintable(server.error()));
        return 1;
    }
    QApplication app(argc, argv);
    TestSignPdfOutside test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(outsideMain)

} // namespace tst_signpdfoutside

#include "tst_signpdfoutside.moc"
