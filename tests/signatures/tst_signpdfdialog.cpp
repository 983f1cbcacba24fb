// The sign-PDF dialog as the service opens it: the failure page for files our reader refuses, its
// buttons and hint, Ctrl+Shift+N with none and one saved signature, fitting into a page, and saving
// (a real signed copy after its source in the note, a failing signer, a second click, a dialog
// closed while it saves, a source that left the note). The copies the helper opens for an
// encrypted library stay in memory: never in the cache, gone once the dialog closes.
#include "signatures/signpdfdialog.h"

#include "document/output.h"
#include "document/parse.h"
#include "editor/core/noteeditor.h"
#include "signatures/ink/pdfsign.h"
#include "signatures/pdfpageworker.h"
#include "signatures/pdfpagesview.h"
#include "signatures/signaturetexts.h"
#include "signpdffixture.h"
#include "store/content/resourcefiles.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include <algorithm>
#include <cmath>
#include <semaphore>
#include <sys/stat.h>

namespace tst_signpdfdialog {

using namespace velm;
using app::SignPdfDialog;
using testing::signpdf::attachmentPosition;
using testing::signpdf::documentText;
using testing::signpdf::Fixture;

namespace {

// Builds one paragraph node with a single text child, the shape loadJson puts under a doc node for
// doc::parse.
QJsonObject paragraph(const QString &text)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("paragraph")},
                       {QStringLiteral("content"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                                          {QStringLiteral("text"), text}}}}};
}

// The node carries the resource's id next to its file name. The id is what the tests hand to the
// dialog as its source and later look for in the document's text.
QJsonObject attachment(const store::Resource &resource)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("attachment")},
                       {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("resourceId"), resource.id},
                                                            {QStringLiteral("filename"), resource.filename}}}};
}

// Wraps the blocks in a doc node and goes through doc::parse, so the editor gets a checked
// document. On a parse error QVERIFY2 records the failure and returns from this helper before the
// empty result would be dereferenced.
void loadJson(editor::NoteEditor &editor, const QJsonArray &blocks)
{
    const doc::ParseResult parsed =
        doc::parse(QJsonObject{{QStringLiteral("type"), QStringLiteral("doc")}, {QStringLiteral("content"), blocks}});
    QVERIFY2(parsed.document, qPrintable(parsed.error));
    editor.loadDocument(*parsed.document);
}

// Finds the label by its object name. Several tests ask it isHidden() rather than isVisible(),
// because a child of a dialog that was not shown is not visible even when nothing has hidden it.
QLabel *errorLabel(SignPdfDialog &dialog)
{
    return dialog.findChild<QLabel *>(QStringLiteral("signError"));
}

// Keeps the event loop turning while it polls, which lets work done on another thread report back
// to the dialog. It gives false once the time is up, so callers wrap it in QVERIFY.
bool waitUntil(const std::function<bool()> &done, int milliseconds = 20000)
{
    return QTest::qWaitFor(done, milliseconds);
}

// Every file under the folder whose bytes hold the needle.
QStringList filesHolding(const QString &folder, const QByteArray &needle)
{
    // Reads each file whole and compares raw bytes, so it finds a copy that is stored as it is,
    // not one compressed or encrypted. Hidden files and subfolders are searched as well; a file
    // that can't be opened is left out. The names returned are full paths, ready for stat.
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found.append(file.fileName());
    }
    return found;
}

// A signer that waits to be let go, so the dialog can be closed while its copy is being made.
struct HeldSigner {
    // Replaces the dialog's signer, so it has to be built before saveSignedCopy is called. The
    // real signing still happens once the semaphore is released, which means there is a genuine
    // copy for the dialog to drop.
    explicit HeldSigner(SignPdfDialog &dialog)
    {
        // The lambda takes its own shares of both pointers. In closedWhileSaving the dialog is
        // destroyed while the signer is still blocked, and the signer must find the semaphore and
        // the flag alive when it goes on. The members are declared below but initialised before
        // this constructor body runs.
        dialog.signer = [release = release, finished = finished](const QByteArray &pdfBytes,
                                                                 const std::vector<ink::Placement> &placements,
                                                                 const QHash<QString, QByteArray> &images) {
            // Blocks the thread that runs the signer, not the test, until release() is called
            // once.
            release->acquire();
            QByteArray out = ink::signPdf(pdfBytes, placements, images);
            // Set just before the bytes are returned, so a test that sees the flag still has to
            // wait a little for the answer to travel back to the window's thread.
            finished->store(true);
            return out;
        };
    }

    // Starts at 0, so the first acquire blocks; one release lets one signing through.
    std::shared_ptr<std::binary_semaphore> release = std::make_shared<std::binary_semaphore>(0);
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
};

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first, whose rows QFETCH then reads one at a time. State shared by the whole process, such as
// the helper program, the environment and the read threshold, is put back by scope guards, because
// a failing check returns from the slot early.
class SignPdfDialogTest : public QObject {
    Q_OBJECT

private slots:
    // handMadePdf numbers its objects from 1 in list order, so references such as "2 0 R" depend
    // on the order of the strings. In the password-protected row the fourth string is object 4,
    // which the added trailer entries name as /Encrypt.
    void failurePage_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        const QString unreadable = QStringLiteral("This PDF can't be signed: Velmora couldn't read it.");
        QTest::newRow("not a PDF") << QByteArray("hello, this is no PDF") << unreadable;
        QTest::newRow("password-protected")
            << testing::signpdf::handMadePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
                                              "<< /Filter /Standard /V 1 /R 2 /O (x) /U (y) /P -4 >>"},
                                             " /Encrypt 4 0 R /ID [<00> <00>]")
            << QStringLiteral("This PDF is password-protected. Remove its password in another app, then attach it again to sign it.");
        // This file is well formed but its page tree is empty. It gets the same message as bytes
        // that are no PDF, since there is nothing to sign on.
        QTest::newRow("no page") << testing::signpdf::handMadePdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                                  "<< /Type /Pages /Kids [] /Count 0 >>"})
                                 << unreadable;
    }

    // Opens the dialog on bytes it must refuse, then checks the message, the way out of the dialog
    // and that a placement is turned down.
    void failurePage()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        Fixture fixture;
        auto dialog = fixture.dialog(bytes);
        QVERIFY(dialog->openFailed());
        auto *failure = dialog->findChild<QLabel *>(QStringLiteral("openFailure"));
        QVERIFY(failure);
        QCOMPARE(failure->text(), text);
        // With plain text the label shows the message as written and interprets no markup in it.
        QCOMPARE(failure->textFormat(), Qt::PlainText);
        auto *stack = dialog->findChild<QStackedWidget *>();
        // Finding the label proves just that it exists. This checks that the page now on top of
        // the stack is the one holding it.
        QVERIFY(stack->currentWidget()->isAncestorOf(failure));
        // The dialog has to be on screen before the key press below, which relies on its default
        // button.
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        // OK, the default button there, closes it as a cancel; the service says nothing.
        QTest::keyClick(dialog.get(), Qt::Key_Return);
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QVERIFY(!dialog->isVisible());
        QVERIFY(fixture.informed.isEmpty());
        // A good signature is offered here, so the refusal comes from the failed file;
        // placeSignature answers with an empty optional.
        QVERIFY(!dialog->placeSignature(fixture.add(QStringLiteral("Sam"))));
    }

    // A large file is read off the window's thread behind "Reading the PDF…", with the same
    // outcomes as a small one.
    void largeFileReadInBackground_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("pages");
        QTest::newRow("readable") << testing::signpdf::letterPages(3) << 3;
        QTest::newRow("unreadable") << QByteArray("%PDF-1.7 and nothing else") << 0;
    }

    // Runs small files through the path meant for large ones by lowering the size threshold, then
    // checks the waiting page, the final state and a dialog that goes away during the read.
    void largeFileReadInBackground()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, pages);
        const qsizetype before = SignPdfDialog::backgroundReadBytes;
        // At 0 even these few bytes count as large. The threshold is static and would carry over
        // into the other tests, hence the guard on the next line.
        SignPdfDialog::backgroundReadBytes = 0;
        const auto restore = qScopeGuard([before] { SignPdfDialog::backgroundReadBytes = before; });
        Fixture fixture;
        auto dialog = fixture.dialog(bytes);
        // Asked before waitUntil turns the event loop, while the dialog is still on its waiting
        // page.
        QVERIFY(dialog->readingPages());
        auto *stack = dialog->findChild<QStackedWidget *>();
        QCOMPARE(stack->currentWidget()->findChild<QLabel *>(QStringLiteral("readingPdf"))->text(),
                 QStringLiteral("Reading the PDF…"));
        // Saving stays off while the pages are unknown, as no signature can have been placed yet.
        QVERIFY(!dialog->findChild<QPushButton *>(QStringLiteral("saveSignedCopy"))->isEnabled());
        QVERIFY(waitUntil([&] { return !dialog->readingPages(); }));
        // The unreadable row expects 0 pages, and that same 0 tells the test to expect the failure
        // page.
        QCOMPARE(int(dialog->pageList().size()), pages);
        QCOMPARE(dialog->openFailed(), pages == 0);
        if (pages == 0)
            QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("openFailure"))->text(),
                     QStringLiteral("This PDF can't be signed: Velmora couldn't read it."));
        else
            QVERIFY(dialog->placeSignature(fixture.add(QStringLiteral("Sam"))));
        // Closed while reading: the answer finds nothing to report to.
        auto closed = fixture.dialog(bytes);
        // Destroys the dialog right after it was opened, with the read possibly still running. The
        // wait that follows lets a late answer arrive, and one that touched the destroyed dialog
        // would show up here.
        closed.reset();
        QTest::qWait(200);
    }

    // Follows the buttons and the hint through placing, deselecting and removing. Remove depends
    // on a selection, while Save and the hint depend on whether anything is placed.
    void controlsAndHint()
    {
        Fixture fixture;
        const store::SavedSignature signature = fixture.add(QStringLiteral("Sam"));
        auto dialog = fixture.dialog(testing::signpdf::letterPages(2));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Sign “Lease.pdf”"));
        auto *remove = dialog->findChild<QPushButton *>(QStringLiteral("removeSignature"));
        auto *save = dialog->findChild<QPushButton *>(QStringLiteral("saveSignedCopy"));
        auto *hint = dialog->findChild<QLabel *>(QStringLiteral("signHint"));
        QVERIFY(!remove->isEnabled());
        QVERIFY(!save->isEnabled());
        QCOMPARE(hint->text(), QStringLiteral("Add a signature, then drag it where it goes."));
        QCOMPARE(dialog->pagesView()->accessibleName(), QStringLiteral("Pages and the signatures placed on them"));
        // Placing also selects the new signature, which is why Remove is enabled at once without a
        // call to select.
        const int id = *dialog->placeSignature(signature);
        QVERIFY(remove->isEnabled());
        QVERIFY(save->isEnabled());
        QCOMPARE(hint->text(), QStringLiteral("Drag to move. Drag the corner to resize; Shift changes its proportions."));
        // Dropping the selection leaves the placement where it is, so just Remove goes off.
        dialog->select(std::nullopt);
        QVERIFY(!remove->isEnabled());
        QVERIFY(save->isEnabled());
        // Remove works on the selected placement, so the signature has to be selected again before
        // the click.
        dialog->select(id);
        remove->click();
        QVERIFY(dialog->placements().empty());
        QVERIFY(!save->isEnabled());
        QCOMPARE(hint->text(), QStringLiteral("Add a signature, then drag it where it goes."));
    }

    // Ctrl+Shift+N: with one saved signature it is placed at once; with none the capture dialog
    // comes first, and what it saves is placed.
    void addSignatureShortcut_data()
    {
        // The first two columns set up the case; the last two are the expected numbers of capture
        // dialogs opened and signatures placed.
        QTest::addColumn<int>("saved");
        QTest::addColumn<bool>("captureSaves");
        QTest::addColumn<int>("captures");
        QTest::addColumn<int>("placed");
        QTest::newRow("one saved") << 1 << false << 0 << 1;
        QTest::newRow("none, captured") << 0 << true << 1 << 1;
        QTest::newRow("none, capture cancelled") << 0 << false << 1 << 0;
    }

    // Sends the real key press and not a click, so the shortcut itself, the window's activation
    // and the capture step are all part of what is tested.
    void addSignatureShortcut()
    {
        QFETCH(int, saved);
        QFETCH(bool, captureSaves);
        QFETCH(int, captures);
        QFETCH(int, placed);
        Fixture fixture;
        if (saved)
            fixture.add(QStringLiteral("Sam"));
        // Stands in for the capture dialog, which would otherwise wait for a person. It captures
        // locals by reference, so it must not be called after this test returns.
        fixture.service->captureHook = [&](const app::SignatureCaptureRequest &request,
                                           QWidget *) -> std::optional<store::SavedSignature> {
            ++fixture.captures;
            // An empty result is what a cancelled capture gives. A request for another purpose
            // gets the same answer, so the row expecting a placement would then fail.
            if (request.purpose != app::SignatureCaptureRequest::Purpose::use || !captureSaves)
                return std::nullopt;
            // Stores the signature through the service, as a real capture would, and hands it back
            // so that the dialog can place it.
            return fixture.service->addSignature(testing::signpdf::inkPng(300, 100), QStringLiteral("Fresh"));
        };
        auto dialog = fixture.dialog(testing::signpdf::letterPages(1));
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        // Qt matches a button's shortcut in the active window, so the dialog must be active and
        // not merely visible before the key is sent.
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        auto *add = dialog->findChild<QPushButton *>(QStringLiteral("addSignature"));
        QVERIFY2(add->isVisible(), "add hidden");
        QVERIFY2(QApplication::activeWindow() == dialog.get(), "not active");
        QCOMPARE(add->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+N")));
        QTest::keyClick(dialog.get(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        // A button's shortcut clicks it after a short animation.
        QTRY_COMPARE(fixture.captures + int(dialog->placements().size()), captures + placed);
        // The sum above is reached as soon as the expected number of events has happened. For
        // "none, captured" that is 1 + 1 = 2. This wait gives a surplus capture or placement time
        // to appear, and the two counts are then compared apart, since a sum alone could hide a
        // wrong split.
        QTest::qWait(200);
        QCOMPARE(fixture.captures, captures);
        QCOMPARE(int(dialog->placements().size()), placed);
        if (placed)
            QCOMPARE(dialog->selected(), std::optional<int>(dialog->placements().front().id));
    }

    // The rectangles show the order of the rules: shrink in proportion until both sides fit the
    // page, then move the result inside.
    void clampToPage_data()
    {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QRectF>("clamped");
        // 400 is wider than 300, so the factor is 300 / 400 = 0.75 and the size becomes 300 × 150.
        // At full width x can only be 0, and y drops from 250 to 300 - 150 = 150.
        QTest::newRow("400 × 200 into 300 × 300") << QRectF(50, 250, 400, 200) << QRectF(0, 150, 300, 150);
        // The size fits, so both negative edges are just moved to 0.
        QTest::newRow("left and below") << QRectF(-20, -5, 100, 50) << QRectF(0, 0, 100, 50);
        QTest::newRow("inside stays") << QRectF(10, 20, 30, 40) << QRectF(10, 20, 30, 40);
        // Here the height decides: 300 / 600 = 0.5 gives 50 × 300. The left edge stays at 100,
        // because 100 + 50 is still inside the page.
        QTest::newRow("tall") << QRectF(100, 0, 100, 600) << QRectF(100, 0, 50, 300);
    }

    // The one page is 300 × 300 points, the size the expected rectangles are worked out from; the
    // second argument is its index, counted from 0.
    void clampToPage()
    {
        QFETCH(QRectF, rect);
        QFETCH(QRectF, clamped);
        Fixture fixture;
        auto dialog = fixture.dialog(testing::signpdf::pdfWithPages({QSizeF(300, 300)}));
        QCOMPARE(dialog->clampToPage(rect, 0), clamped);
    }

    // A whole save: the copy passes qpdf's check, follows its source in the note and holds the
    // source unchanged before its update, and poppler, mupdf and the PDF helper each draw every
    // picture where it was placed, on upright and rotated pages alike, whatever state the page's
    // own content leaves behind it.
    void savedCopyFollowsItsSource_data()
    {
        // Each row's file has three pages, because the test signs the first and the third.
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("upright Letter pages") << testing::signpdf::letterPages(3);
        // The MediaBox stays 612 × 792, but the quarter turn makes the page as seen 792 × 612. The
        // size check on the drawn images depends on the dialog listing pages as they are seen.
        QByteArray rotated = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 >>";
        QTest::newRow("pages turned by 90 degrees")
            << testing::signpdf::handMadePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
                                              rotated, rotated, rotated});
        // Three pages of content that leaves the graphics state changed behind it: every viewer
        // still draws the picture.
        const auto changedState = [](const QByteArray &content) {
            // Objects 1 and 2 are the catalog and the page tree, 3 to 5 the pages, 6 to 8 their
            // contents and 9 the layer, which the catalog switches off. The numbers in the strings
            // hold only while the objects are appended in this order.
            QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [9 0 R] /D << /OFF [9 0 R] >> >> >>",
                                      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"};
            // Page k names object 6 + k as its contents, so the content streams must be appended
            // after the three pages.
            for (int k = 0; k < 3; ++k)
                objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Properties << /oc1 9 0 R >> >> "
                           "/Contents " + QByteArray::number(6 + k) + " 0 R >>";
            for (int k = 0; k < 3; ++k)
                objects << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
            objects << "<< /Type /OCG /Name (Hidden layer) >>";
            return testing::signpdf::handMadePdf(objects);
        };
        // The final Q restores a state that was never saved.
        QTest::newRow("a restore too many") << changedState("0.5 g 10 10 50 50 re f Q");
        // The clip leaves a 1 × 1 point corner. A picture drawn in the state this content leaves
        // behind would be cut away.
        QTest::newRow("a restore too many, then a clip") << changedState("Q 0 0 1 1 re W n");
        // With this scale still in force, a picture 100 points wide would shrink to 0.1 point.
        QTest::newRow("a restore too many, then a tiny scale") << changedState("Q 0.001 0 0 0.001 0 0 cm");
        // The first scale is set outside any save and the second inside one that stays open, so
        // the leftover factor is 0.5 × 0.001 = 0.0005. Closing the open save would still leave the
        // 0.5.
        QTest::newRow("a scale, then a save never closed") << changedState("0.5 0 0 0.5 0 0 cm q 0.001 0 0 0.001 0 0 cm");
        // The marked content is never closed with EMC, so anything simply appended would belong to
        // the layer that is switched off.
        QTest::newRow("a hidden layer left open") << changedState("/OC /oc1 BDC 0 0 1 1 re f");
        // The image is 7 pixels of 8 bits, so its data is 7 bytes: \x01, a space, E, I, a space,
        // an opening bracket and \x02. A reader that stops at the first EI takes the bracket for
        // the start of a string and misses the clip that follows the real end.
        QTest::newRow("image data holding \" EI (\"") << changedState("BI /W 7 /H 1 /CS /G /BPC 8 ID \x01 EI (\x02 EI 0 0 1 1 re W n");
    }

    // Runs in three parts: the save as the user sees it, the stored copy compared with its source,
    // and the drawn pages compared pixel by pixel. The first two need no outside tools.
    void savedCopyFollowsItsSource()
    {
        QFETCH(QByteArray, bytes);
        Fixture fixture;
        const store::SavedSignature signature = fixture.add(QStringLiteral("Sam"));
        const store::Resource pdf = fixture.addPdf(bytes, QStringLiteral("Lease.pdf"));
        editor::NoteEditor editor;
        editor.setResourceProvider(fixture.resources.get());
        // A paragraph on each side of the attachment makes it possible to tell "right after the
        // source" from "at the end of the note".
        loadJson(editor, {paragraph(QStringLiteral("Terms")), attachment(pdf), paragraph(QStringLiteral("End"))});
        const int position = attachmentPosition(editor);
        // The dialog gets both the source's resource id and its position in the note, which is
        // what it needs to put the copy behind the right attachment.
        auto dialog = fixture.dialog(bytes, &editor, pdf.id, position);
        const int first = *dialog->placeSignature(signature, 0);
        // Page index 2 is the third page; the second stays unsigned.
        const int third = *dialog->placeSignature(signature, 2, QPointF(150, 120));
        auto *save = dialog->findChild<QPushButton *>(QStringLiteral("saveSignedCopy"));
        // The click returns while the signing is still under way, so the checks that follow see
        // the dialog in the middle of a save.
        save->click();
        QVERIFY(dialog->saving());
        QVERIFY(!save->isEnabled());
        // The dialog isn't shown in this test, so isVisible would be false whatever the label's
        // state. isVisibleTo asks whether it would show if the dialog did.
        QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("saving"))->isVisibleTo(dialog.get()));
        // A second click while it runs starts nothing.
        dialog->saveSignedCopy();
        QCOMPARE(dialog->signingThreadsStarted(), 1);
        // A copy of the list, taken while the save runs, to compare the drawn pages with later.
        const std::vector<SignPdfDialog::Placement> placed = dialog->placements();
        QVERIFY(waitUntil([&] { return !dialog->saving(); }));
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QCOMPARE(dialog->savedName(), QStringLiteral("Lease (signed).pdf"));
        const QString text = documentText(editor);
        // indexOf gives -1 for a missing text, so this comparison also fails when the copy's name
        // didn't reach the note.
        QVERIFY2(text.indexOf(pdf.id) < text.indexOf(QStringLiteral("Lease (signed).pdf")), qPrintable(text));
        QVERIFY(text.indexOf(QStringLiteral("Lease (signed).pdf")) < text.indexOf(QStringLiteral("End")));
        // The copy's id is made during the save, so it is looked up by the file name.
        const QString copyId = fixture.library->value(QStringLiteral("SELECT id FROM resources WHERE filename = ?"),
                                                      {QStringLiteral("Lease (signed).pdf")})
                                   .toString();
        const auto copy = fixture.library->library().resource(copyId);
        QVERIFY(copy);
        const QByteArray signedBytes = *fixture.library->library().fileBytes(copy->sha256);
        // The signature is added as an update behind the original bytes, so the source must be an
        // exact prefix of the copy. The next check searches just the part after it, where a match
        // can't come from the source.
        QVERIFY(signedBytes.startsWith(bytes));
        QVERIFY(signedBytes.mid(bytes.size()).contains("/VelmSig"));
        // The source is unchanged.
        QCOMPARE(*fixture.library->library().fileBytes(pdf.sha256), bytes);

        // Placed after the checks of the library and the note, so those still run on a machine
        // without the tools. QSKIP ends the current row.
        for (const char *tool : {"qpdf", "pdftoppm", "mutool"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                QSKIP("qpdf, pdftoppm and mutool are needed");
        QTemporaryDir dir;
        // The file object goes out of scope at the end of the lambda, which closes it and flushes
        // the bytes before an outside program reads them.
        const auto write = [&](const QString &name, const QByteArray &data) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(data);
        };
        write(QStringLiteral("signed.pdf"), signedBytes);
        write(QStringLiteral("source.pdf"), bytes);
        // qpdf finds the end of inline image data by a rule of its own and warns where it guesses
        // wrong: the copy passes its check with no warning the source hasn't (the page and what
        // went wrong; its streams and offsets move with the update).
        const auto qpdfCheck = [&](const QString &file) {
            QProcess qpdf;
            qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), dir.filePath(file)});
            // qpdf exits with 0 when it finds nothing and with 3 when it has only warnings. Any
            // other code, or a timeout, becomes a single entry holding its output, which then
            // shows in the failed comparison.
            if (!qpdf.waitForFinished(60000) || (qpdf.exitCode() != 0 && qpdf.exitCode() != 3))
                return QByteArrayList{"failed: " + qpdf.readAllStandardOutput() + qpdf.readAllStandardError()};
            QByteArrayList warnings;
            // Keeps the page and the message and cuts out what lies between. From "(page object 3
            // 0 stream 6 0, offset 45): message" the first part gives "page object 3 0" and the
            // second ": message", joined as "page object 3 0: message".
            for (const QByteArray &line : qpdf.readAllStandardError().split('\n'))
                if (line.startsWith("WARNING"))
                    warnings << line.mid(line.indexOf("page object "), line.indexOf(" stream") - line.indexOf("page object ")) +
                                    line.mid(line.lastIndexOf("): ") + 1);
            // Sorted so that the comparison doesn't depend on the order in which qpdf reports the
            // two files' warnings.
            std::sort(warnings.begin(), warnings.end());
            return warnings;
        };
        QCOMPARE(qpdfCheck(QStringLiteral("signed.pdf")), qpdfCheck(QStringLiteral("source.pdf")));
        // Poppler, mupdf and the program's own PDF helper (Qt Pdf) each draw the page at 72 dots
        // per inch.
        app::setPdfHelperProgram(
            QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QLatin1String(VELMORA_PDF_FROM_TESTS)));
        // The helper's path is shared by the whole process, and the QCOMPAREs below can leave the
        // test at any point.
        const auto resetHelper = qScopeGuard([] { app::setPdfHelperProgram(QString()); });
        // At 72 dots per inch a point is a pixel, so placement rectangles can be used as pixel
        // positions once y is turned over. Pages count from 0 here and in the helper but from 1 in
        // the two outside tools. A tool that fails gives a null image.
        const auto draw = [&](const QString &viewer, const QString &file, int page, const QSize &size) {
            // Viewer, file and page are all part of the name, so no drawing overwrites another.
            // pdftoppm adds ".png" to this name by itself, while mutool is given the complete
            // name.
            const QString out = dir.filePath(QStringLiteral("%1-%2-%3").arg(viewer, file).arg(page));
            QProcess tool;
            if (viewer == QLatin1String("VelmoraPdf"))
                return app::renderPdfPage(dir.filePath(file), page, size);
            if (viewer == QLatin1String("mutool"))
                tool.start(viewer, {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("72"),
                                    QStringLiteral("-o"), out + QStringLiteral(".png"), dir.filePath(file),
                                    QString::number(page + 1)});
            else
                tool.start(viewer, {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-f"), QString::number(page + 1),
                                    QStringLiteral("-l"), QString::number(page + 1), QStringLiteral("-singlefile"),
                                    QStringLiteral("-png"), dir.filePath(file), out});
            tool.waitForFinished(60000);
            // An image that failed to load is null too, so both failures end in the isNull check
            // below.
            return tool.exitCode() == 0 ? QImage(out + QStringLiteral(".png")) : QImage();
        };
        for (const QString viewer : {"pdftoppm", "mutool", "VelmoraPdf"}) {
            for (const SignPdfDialog::Placement &placement : placed) {
                const SignPdfDialog::PageSize size = dialog->pageList()[placement.page];
                // An upright Letter page gives 612 × 792 pixels and a turned one 792 × 612.
                const QSize pixels(int(std::lround(size.width)), int(std::lround(size.height)));
                const QImage source = draw(viewer, QStringLiteral("source.pdf"), placement.page, pixels);
                const QImage stamped = draw(viewer, QStringLiteral("signed.pdf"), placement.page, pixels);
                QVERIFY2(!stamped.isNull(), qPrintable(viewer));
                QCOMPARE(stamped.size(), pixels);
                QCOMPARE(source.size(), pixels);
                // The picture's ink bar spans its middle third: dark at the rectangle's centre, and
                // nothing drawn just outside the rectangle.
                const QRectF rect = placement.rect;
                // PDF coordinates grow upwards from the bottom edge and image rows downwards from
                // the top. On a page 792 high, a centre at y = 120 lies in row 792 - 120 = 672.
                const QPoint centre(int(rect.center().x()), int(size.height - rect.center().y()));
                // Six pixels to the right of the edge keeps clear of its antialiasing.
                const QPoint outside(int(rect.right() + 6), int(size.height - rect.center().y()));
                QVERIFY2(stamped.pixelColor(centre).lightness() < 100,
                         qPrintable(QStringLiteral("%1, page %2").arg(viewer).arg(placement.page + 1)));
                // The source must be light at the same spot, otherwise the dark pixel could come
                // from the page's own content and prove nothing about the stamp.
                QVERIFY(source.pixelColor(centre).lightness() > 200);
                // Compared with the source and not with white, so it holds for pages with content
                // of their own.
                QCOMPARE(stamped.pixelColor(outside).rgb(), source.pixelColor(outside).rgb());
            }
        }
        Q_UNUSED(first)
        Q_UNUSED(third)
    }

    // Positive numbers are cast to PdfSignError::Kind. Kind 1 has a message of its own and kind 5
    // gets the general one, while both exceptions that aren't a PdfSignError are reported as an
    // unreadable file.
    void signerFailureKeepsThePlacements_data()
    {
        QTest::addColumn<int>("thrown"); // -1: a non-signer exception, -2: an int
        QTest::addColumn<QString>("text");
        QTest::newRow("encrypted")
            << 1 << QStringLiteral("This PDF is password-protected. Remove its password in another app, then attach it again to sign it.");
        QTest::newRow("bad picture") << 5 << QStringLiteral("Couldn't sign the PDF.");
        QTest::newRow("std::exception") << -1 << QStringLiteral("This PDF can't be signed: Velmora couldn't read it.");
        QTest::newRow("anything") << -2 << QStringLiteral("This PDF can't be signed: Velmora couldn't read it.");
    }

    // Whatever the signer throws has to end as a message in a dialog that is still usable: the
    // placement kept, Save enabled again and the progress label hidden.
    void signerFailureKeepsThePlacements()
    {
        QFETCH(int, thrown);
        QFETCH(QString, text);
        Fixture fixture;
        const store::SavedSignature signature = fixture.add(QStringLiteral("Sam"));
        auto dialog = fixture.dialog(testing::signpdf::letterPages(1));
        // The lambda copies the number, as it is called after saveSignedCopy has handed the work
        // on.
        dialog->signer = [thrown](const QByteArray &, const std::vector<ink::Placement> &,
                                  const QHash<QString, QByteArray> &) -> QByteArray {
            if (thrown == -1)
                throw std::runtime_error("disk");
            if (thrown == -2)
                throw 42;
            // The kind is built from the row's number, so renumbering the enum changes which
            // message a row should expect.
            throw ink::PdfSignError{ink::PdfSignError::Kind(thrown)};
        };
        dialog->placeSignature(signature, 0);
        dialog->saveSignedCopy();
        QVERIFY(waitUntil([&] { return !dialog->saving(); }));
        QCOMPARE(errorLabel(*dialog)->text(), text);
        QVERIFY(!errorLabel(*dialog)->isHidden());
        QCOMPARE(int(dialog->placements().size()), 1);
        QVERIFY(dialog->findChild<QPushButton *>(QStringLiteral("saveSignedCopy"))->isEnabled());
        QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("saving"))->isHidden());
        // result() stays 0 until a dialog is finished, and 0 is also QDialog::Rejected, so this
        // rules out an accept.
        QCOMPARE(dialog->result(), 0);
        // Placing again hides the error.
        dialog->placeSignature(signature, 0);
        QVERIFY(errorLabel(*dialog)->isHidden());
    }

    // Seeded: pages of random saves and restores, scales, clips, text objects and marked content
    // (some of it in a layer that is off), signed by the dialog's signer: the PDF helper, which
    // draws the pages the dialog shows, draws every signature whole.
    void helperDrawsSignaturesOnSeededPages()
    {
        // Q stands here twice among 19 pieces, so restores outnumber saves on many pages. The dash
        // array, the comment and the inline image hold letters that look like operators but are
        // data. The clip at 160, 160 lies outside the signature's rectangle, which ends at 150.
        static const QByteArrayList pieces{"q", "Q", "Q", "0.001 0 0 0.001 0 0 cm", "2 0 0 2 -100 -100 cm",
                                           "1 0 0 1 300 300 cm", "0 0 1 1 re W n", "160 160 10 10 re W n",
                                           "/OC /oc1 BDC", "/Span << /MCID 3 >> BDC", "/Artifact BMC", "EMC", "BT",
                                           "ET", "1 1 1 rg 1 g 7 Tr", "0.8 g 0 0 20 20 re f", "[(q) (Q)] 0 d",
                                           "% Q q\n", "BI /W 7 /H 1 /CS /G /BPC 8 ID \x01 EI (\x02 EI"};
        // A solid black picture can be checked at any pixel. Its 8 × 4 shape is stretched to the
        // square placement, so the whole square must come out black.
        QImage black(8, 4, QImage::Format_RGB32);
        black.fill(Qt::black);
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QVERIFY(black.save(&buffer, "PNG"));
        app::setPdfHelperProgram(
            QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QLatin1String(VELMORA_PDF_FROM_TESTS)));
        const auto resetHelper = qScopeGuard([] { app::setPdfHelperProgram(QString()); });
        QTemporaryDir dir;
        // A fixed seed builds the same pages on each run, so the seed and page in a failure
        // message are enough to get the case back.
        for (const quint32 seed : {3u, 41u, 977u, 2026u, 5813u}) {
            QRandomGenerator random(seed);
            const int count = 12;
            QByteArray kids;
            for (int k = 0; k < count; ++k)
                kids += " " + QByteArray::number(3 + k) + " 0 R";
            // With 12 pages, objects 3 to 14 are the pages, 15 to 26 their contents, and the layer
            // is 3 + 2 × 12 = 27.
            QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [" +
                                          QByteArray::number(3 + 2 * count) + " 0 R] /D << /OFF [" +
                                          QByteArray::number(3 + 2 * count) + " 0 R] >> >> >>",
                                      "<< /Type /Pages /Kids [" + kids + " ] /Count " + QByteArray::number(count) + " >>"};
            QByteArrayList contents;
            std::vector<ink::Placement> placements;
            for (int k = 0; k < count; ++k) {
                QByteArray content;
                // Joins 1 to 23 pieces, as the upper bound is excluded. The space or newline after
                // each keeps neighbouring operators from running together, and the comment piece
                // brings its own newline so that it can't swallow the next one.
                for (int n = random.bounded(1, 24); n > 0; --n)
                    content += pieces.at(random.bounded(int(pieces.size()))) + (random.bounded(2) ? " " : "\n");
                // Kept aside until the page loop is over, because the content streams are numbered
                // after the last page. Page k refers to object 15 + k.
                contents << content;
                objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Properties << /oc1 " +
                               QByteArray::number(3 + 2 * count) + " 0 R >> >> /Contents " +
                               QByteArray::number(3 + count + k) + " 0 R >>";
                // The 100-point square sits in the middle of a 200-point page, from 50 to 150 both
                // ways, so it covers the same pixels whether y counts up or down.
                placements.push_back(ink::Placement{QStringLiteral("black"), k, 50, 50, 100, 100});
            }
            for (const QByteArray &content : contents)
                objects << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
            objects << "<< /Type /OCG /Name (Hidden layer) >>";
            const QByteArray source = testing::signpdf::handMadePdf(objects);
            QByteArray copy;
            try {
                // Calls the signer directly, without a dialog. The key "black" ties the placements
                // to the picture's bytes.
                copy = ink::signPdf(source, placements, {{QStringLiteral("black"), png}});
            } catch (const ink::PdfSignError &error) {
                QFAIL(qPrintable(QStringLiteral("seed %1: kind %2").arg(seed).arg(int(error.kind))));
            }
            QVERIFY(copy.startsWith(source));
            const QString path = dir.filePath(QStringLiteral("seed-%1.pdf").arg(seed));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(copy);
            // Closed here so the bytes are on disk before the helper, a separate process, opens
            // the file.
            file.close();
            for (int k = 0; k < count; ++k) {
                // 200 pixels for 200 points, so one pixel stands for one point.
                const QImage page = app::renderPdfPage(path, k, QSize(200, 200));
                QCOMPARE(page.size(), QSize(200, 200));
                // Every pixel inside the picture, a pixel's margin left for antialiasing, is black.
                bool whole = true;
                // Covers rows and columns 52 to 147 of a picture that spans 50 to 149, which is 96
                // × 96 pixels, and stops at the first one that is too light.
                for (int y = 52; y < 148 && whole; ++y)
                    for (int x = 52; x < 148 && whole; ++x)
                        whole = qGray(page.pixel(x, y)) <= 60;
                // The content is percent-encoded because the inline image holds control bytes,
                // which would not be readable in the test's output.
                QVERIFY2(whole, qPrintable(QStringLiteral("seed %1, page %2: %3")
                                               .arg(seed)
                                               .arg(k + 1)
                                               .arg(QString::fromLatin1(contents[k].toPercentEncoding(" /<>[]()")))));
            }
        }
    }

    // A page whose own content can't be read whole might hide the stamp: the real signer says so,
    // and no copy reaches the library.
    void hiddenStampIsNotSaved_data()
    {
        // The entry for the page's dictionary, which decides what the page claims as its contents.
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QByteArray>("stream"); // object 4
        // The bracket before Hello is never closed, so content that follows it reads as part of
        // that string and would not be drawn.
        const QByteArray open = "BT /F1 12 Tf 72 700 Td (Hello Tj ET";
        const QByteArray length = "<< /Length " + QByteArray::number(open.size());
        QTest::newRow("open string") << QByteArray("/Contents 4 0 R") << length + " >>\nstream\n" + open + "\nendstream";
        // The same bytes as above, but declared as LZW data.
        QTest::newRow("under a filter the signer can't read")
            << QByteArray("/Contents 4 0 R") << length + " /Filter /LZWDecode >>\nstream\n" + open + "\nendstream";
        // The file has objects 1 to 4, so 9 leads nowhere.
        QTest::newRow("contents a missing object") << QByteArray("/Contents 9 0 R") << QByteArray("null");
        // Object 4 exists here but is a plain dictionary without stream data.
        QTest::newRow("contents no stream") << QByteArray("/Contents [4 0 R]") << QByteArray("<< /Length 0 >>");
    }
    // The damage lies in the page's content and not in the file's structure, so the dialog opens
    // and accepts a placement; the refusal comes when the real signer runs.
    void hiddenStampIsNotSaved()
    {
        QFETCH(QByteArray, page);
        QFETCH(QByteArray, stream);
        Fixture fixture;
        const store::SavedSignature signature = fixture.add(QStringLiteral("Sam"));
        const QByteArray pdf = testing::signpdf::handMadePdf(
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + page + " >>", stream});
        // Counted after the signature was added, because its picture is a resource as well.
        // Comparing this number again at the end shows that the failed save stored nothing.
        const QVariant files = fixture.library->value(QStringLiteral("SELECT COUNT(*) FROM resources"), {});
        auto dialog = fixture.dialog(pdf);
        // Makes sure the later message comes from saving and not from opening.
        QVERIFY(!dialog->openFailed());
        QVERIFY(dialog->placeSignature(signature, 0));
        dialog->saveSignedCopy();
        QVERIFY(waitUntil([&] { return !dialog->saving(); }));
        QCOMPARE(errorLabel(*dialog)->text(),
                 QStringLiteral("The signature wouldn't show: the page's own content is damaged, so no "
                                "signed copy was made."));
        QVERIFY(dialog->savedName().isEmpty());
        QCOMPARE(dialog->result(), 0);
        QCOMPARE(int(dialog->placements().size()), 1);
        QCOMPARE(fixture.library->value(QStringLiteral("SELECT COUNT(*) FROM resources"), {}), files);
    }

    // A signature whose picture is gone stops the save before any thread starts.
    void unreadableSignaturePicture()
    {
        Fixture fixture;
        const store::SavedSignature signature = fixture.add(QStringLiteral("Sam"));
        auto dialog = fixture.dialog(testing::signpdf::letterPages(1));
        dialog->placeSignature(signature, 0);
        const auto resource = fixture.library->library().resource(signature.resourceId);
        // Removes the picture's file but leaves its row in the library, so the resource is still
        // known and just its bytes are missing.
        QVERIFY(QFile::remove(fixture.library->library().resourceFiles()->pathOf(resource->sha256)));
        dialog->saveSignedCopy();
        // There is no waiting here, since the refusal happens inside saveSignedCopy itself and the
        // message is already set when it returns.
        QCOMPARE(dialog->signingThreadsStarted(), 0);
        QVERIFY(!dialog->saving());
        QCOMPARE(errorLabel(*dialog)->text(), QStringLiteral("Couldn't sign the PDF."));
    }

    // Closed while the signer runs: its bytes are dropped and the note gets nothing.
    void closedWhileSaving()
    {
        Fixture fixture;
        const store::SavedSignature signature = fixture.add(QStringLiteral("Sam"));
        const QByteArray bytes = testing::signpdf::letterPages(1);
        const store::Resource pdf = fixture.addPdf(bytes, QStringLiteral("Lease.pdf"));
        editor::NoteEditor editor;
        editor.setResourceProvider(fixture.resources.get());
        loadJson(editor, {attachment(pdf), paragraph(QStringLiteral("End"))});
        auto dialog = fixture.dialog(bytes, &editor, pdf.id, attachmentPosition(editor));
        // Must come before saveSignedCopy, otherwise the dialog's normal signer would run and the
        // save could finish before the dialog is closed.
        HeldSigner held(*dialog);
        dialog->placeSignature(signature, 0);
        dialog->saveSignedCopy();
        // Both ways of going are used in a row: the dialog is rejected, then destroyed, and the
        // signer is let go only after that.
        dialog->reject();
        dialog.reset();
        held.release->release();
        QVERIFY(waitUntil([&] { return held.finished->load(); }));
        // The flag is raised just before the signer returns, so this leaves time for a wrongly
        // delivered result to reach the library or the note.
        QTest::qWait(100);
        QCOMPARE(fixture.library->count(QStringLiteral("resources"), QStringLiteral("filename = ?"), {QStringLiteral("Lease (signed).pdf")}), 0);
        QVERIFY(!documentText(editor).contains(QStringLiteral("(signed)")));
    }

    // Escape from the pages, with a signature selected there: while idle it closes the dialog; while
    // the copy is being saved it closes it too, and the copy that comes after is dropped even
    // though the dialog itself still exists.
    void escapeCloses_data()
    {
        QTest::addColumn<bool>("whileSaving");
        QTest::newRow("idle") << false;
        QTest::newRow("saving") << true;
    }

    // Unlike closedWhileSaving, the dialog object stays alive here, so a late copy would still
    // find something to report to and has to be dropped for another reason than a missing
    // receiver.
    void escapeCloses()
    {
        QFETCH(bool, whileSaving);
        Fixture fixture;
        const store::SavedSignature signature = fixture.add(QStringLiteral("Sam"));
        const QByteArray bytes = testing::signpdf::letterPages(2);
        const store::Resource pdf = fixture.addPdf(bytes, QStringLiteral("Lease.pdf"));
        editor::NoteEditor editor;
        editor.setResourceProvider(fixture.resources.get());
        loadJson(editor, {attachment(pdf), paragraph(QStringLiteral("End"))});
        // The note's text before anything happens, compared as a whole at the end, so a change of
        // any kind is noticed.
        const QString before = documentText(editor);
        auto dialog = fixture.dialog(bytes, &editor, pdf.id, attachmentPosition(editor));
        // Put in place for both rows. In the idle row the signer is never called, so nothing waits
        // on the semaphore.
        HeldSigner held(*dialog);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        const int id = *dialog->placeSignature(signature, 0);
        QCOMPARE(dialog->selected(), std::optional<int>(id));
        auto *view = dialog->findChild<app::PdfPagesView *>();
        QVERIFY(view);
        // The key press goes to the pages view with a signature selected, the situation in which
        // Escape could be taken as "deselect" and not reach the dialog.
        view->setFocus();
        if (whileSaving) {
            dialog->saveSignedCopy();
            QVERIFY(dialog->saving());
        }
        QTest::keyClick(view, Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        if (whileSaving) {
            held.release->release();
            QVERIFY(waitUntil([&] { return held.finished->load(); }));
            QTest::qWait(200);
        }
        // Asked a second time because the copy has now been finished, and it must not turn the
        // rejected dialog into an accepted one.
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QVERIFY(dialog->savedName().isEmpty());
        QCOMPARE(fixture.library->count(QStringLiteral("resources"), QStringLiteral("filename = ?"),
                                        {QStringLiteral("Lease (signed).pdf")}),
                 0);
        QCOMPARE(documentText(editor), before);
    }

    // The source left the note meanwhile: the dialog stays open with the message.
    void sourceRemovedMeanwhile()
    {
        Fixture fixture;
        const store::SavedSignature signature = fixture.add(QStringLiteral("Sam"));
        const QByteArray bytes = testing::signpdf::letterPages(1);
        const store::Resource pdf = fixture.addPdf(bytes, QStringLiteral("Lease.pdf"));
        editor::NoteEditor editor;
        editor.setResourceProvider(fixture.resources.get());
        loadJson(editor, {paragraph(QStringLiteral("Terms")), attachment(pdf), paragraph(QStringLiteral("End"))});
        const int position = attachmentPosition(editor);
        auto dialog = fixture.dialog(bytes, &editor, pdf.id, position);
        dialog->show();
        dialog->placeSignature(signature, 0);
        // The position is a character position in the text document, so findBlock leads to the
        // attachment's own block.
        QTextCursor cursor(editor.QTextEdit::document()->findBlock(position));
        // Selects the block together with the separator before it, so the line disappears entirely
        // and leaves no empty paragraph behind.
        cursor.select(QTextCursor::BlockUnderCursor);
        cursor.removeSelectedText();
        // The source is already gone when the save starts. The signer still runs, and the message
        // speaks of a copy that wasn't added.
        dialog->saveSignedCopy();
        QVERIFY(waitUntil([&] { return !dialog->saving(); }));
        QCOMPARE(errorLabel(*dialog)->text(), QStringLiteral("The PDF is no longer in this note, so the signed copy wasn't added."));
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->result(), 0);
        QVERIFY(dialog->savedName().isEmpty());
        // The placement is still there after the failure, so the user's work isn't lost.
        QCOMPARE(int(dialog->placements().size()), 1);
    }

    // An encrypted library's PDF: the helper's copy lives in a private folder under
    // $XDG_RUNTIME_DIR, never in the cache, and is gone once the dialog closes; without such a
    // folder no copy is made and the pages stay placeholders.
    void encryptedCopyStaysInMemory_data()
    {
        QTest::addColumn<bool>("runtime");
        QTest::newRow("runtime folder") << true;
        QTest::newRow("no runtime folder") << false;
    }

    // Points the cache and runtime folders into a temporary directory, opens the dialog on bytes
    // with a marker, and looks for that marker on disk while the dialog lives and after it has
    // gone.
    void encryptedCopyStaysInMemory()
    {
        QFETCH(bool, runtime);
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("cache"));
        const QString run = dir.filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(cache));
        QVERIFY(QDir().mkpath(run));
        // The runtime folder has to belong to its user alone, with mode 0700, as the XDG rules
        // ask.
        QVERIFY(QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
        const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
        if (runtime)
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(run));
        else
            qunsetenv("XDG_RUNTIME_DIR");
        // qgetenv gives a null array for a variable that wasn't set, so the runtime folder is then
        // unset again and not left behind as an empty value.
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_CACHE_HOME", oldCache);
            if (oldRuntime.isNull())
                qunsetenv("XDG_RUNTIME_DIR");
            else
                qputenv("XDG_RUNTIME_DIR", oldRuntime);
        });
        // Only a helper that never answers: the copy must still go once the dialog closes.
        QFile helper(dir.filePath(QStringLiteral("helper.sh")));
        QVERIFY(helper.open(QIODevice::WriteOnly));
        // With exec the shell becomes the sleep, so stopping the helper's process stops the sleep
        // itself and leaves no child running.
        helper.write("#!/bin/sh\nexec sleep 30\n");
        helper.close();
        QVERIFY(helper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        app::setPdfHelperProgram(helper.fileName());
        const auto resetHelper = qScopeGuard([] { app::setPdfHelperProgram(QString()); });

        Fixture fixture;
        // The marker is a PDF comment placed after the end of the file. It doesn't disturb reading
        // but makes the bytes easy to find in a folder.
        const QByteArray bytes = testing::signpdf::letterPages(2) + "% private marker 7f3a\n";
        const QByteArray marker("% private marker 7f3a");
        auto dialog = std::make_unique<SignPdfDialog>(fixture.service.get(), QString(), bytes, QStringLiteral("Private.pdf"),
                                                      0, nullptr, nullptr, app::SignPdfPages{QString(), true});
        // The helper never answers, so the page list must come from the bytes themselves.
        QCOMPARE(int(dialog->pageList().size()), 2);
        QVERIFY(filesHolding(cache, marker).isEmpty());
        if (!runtime) {
            QCOMPARE(dialog->pagesError(), QStringLiteral("This PDF's pages can't be shown."));
            // Searches the whole temporary directory, including the runtime folder that exists but
            // isn't announced in the environment.
            QVERIFY(filesHolding(dir.path(), marker).isEmpty());
            return;
        }
        // Searched before the dialog is shown, so the copy has to exist as soon as the dialog is
        // built.
        const QStringList copies = filesHolding(run, marker);
        QCOMPARE(copies.size(), 1);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(copies.first()).constData(), &info), 0);
        // The mask drops the file type from st_mode and keeps the permission bits: 0600 lets just
        // the owner read and write.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        const QString folder = QFileInfo(copies.first()).absolutePath();
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        // 0700 on the folder keeps other users from listing or entering it.
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
        // sweepLeavesLiveFolders builds its leftover folder with this same prefix, so the two
        // tests must agree on it.
        QVERIFY(QFileInfo(folder).fileName().startsWith(QStringLiteral("velmora-pages-")));
        dialog->show();
        QTest::qWait(200);
        QVERIFY(filesHolding(cache, marker).isEmpty());
        // The wait below may take 40 seconds, longer than the helper's 30 seconds of sleep. It
        // looks for an empty runtime folder, so the copy's own folder has to go too.
        dialog.reset();
        // The worker's thread removes the copy and its folder once the helper is stopped.
        QVERIFY(waitUntil([&] { return QDir(run).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }, 40000));
        QVERIFY(filesHolding(cache, marker).isEmpty());
    }

    // A page the helper can't draw says so and takes no signature, by the button, by a drag or
    // by one placed before its picture failed; the page it draws still takes one.
    void unshownPageTakesNoSignature()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile script(dir.filePath(QStringLiteral("script.json")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The scripted helper reads its behaviour from this file: the first page has no special
        // entry, the second refuses to be drawn.
        script.write(R"({"pages": [{}, {"refuseRender": true}]})");
        script.close();
        // The helper is a child process and inherits the environment, so the variable has to be
        // set before it is started.
        qputenv("SCRIPTED_PDF", QFile::encodeName(script.fileName()));
        app::setPdfHelperProgram(QStringLiteral(VELMORA_SCRIPTED_PDF_HELPER));
        const auto reset = qScopeGuard([] {
            app::setPdfHelperProgram(QString());
            qunsetenv("SCRIPTED_PDF");
        });
        const QByteArray bytes = testing::signpdf::letterPages(2);
        const QString path = dir.filePath(QStringLiteral("Two.pdf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();

        Fixture fixture;
        const store::SavedSignature signature = fixture.add(QStringLiteral("Sam"));
        // Declared after the fixture, so it is destroyed first and the service it points to
        // outlives it.
        app::SignPdfDialog dialog(fixture.service.get(), QString(), bytes, QStringLiteral("Two.pdf"), 0,
                                  nullptr, nullptr, app::SignPdfPages{path, true});
        // Placed before the pictures come back: it goes when its page turns out unshowable.
        QVERIFY(dialog.placeSignature(signature, 1));
        // Two Letter pages drawn 640 wide are about 828 high each, 1656 together, so there is room
        // for both in the window.
        dialog.resize(640, 1800);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Waits for both outcomes, the refusal of the second page and the picture of the first,
        // because the two answers arrive separately.
        QVERIFY(waitUntil(
            [&] { return dialog.pageUnshown(1) && dialog.pagesView()->pageImages().contains(0); }, 30000));
        QVERIFY(!dialog.pageUnshown(0));
        QVERIFY(dialog.placements().empty());
        auto *error = dialog.findChild<QLabel *>(QStringLiteral("signError"));
        QVERIFY(error->isVisible());
        // The index is 1, but the message counts pages from 1 and says "Page 2".
        QCOMPARE(error->text(), QStringLiteral("Page 2 can't be shown, so it can't be signed."));
        QVERIFY(!dialog.findChild<QPushButton *>(QStringLiteral("saveSignedCopy"))->isEnabled());

        QVERIFY(!dialog.placeSignature(signature, 1));
        QVERIFY(dialog.placements().empty());
        // The placement on the page that is drawn succeeds and also clears the message left by the
        // other one.
        const std::optional<int> id = dialog.placeSignature(signature, 0);
        QVERIFY(id);
        QVERIFY(error->isHidden());
        const QRectF rect = dialog.findPlacement(*id)->rect;
        // Moves the placement to the refused page, as a drag would. The move is dropped as a
        // whole, so both page and rectangle must be unchanged.
        dialog.setPlacementRect(*id, rect, 1);
        QCOMPARE(dialog.findPlacement(*id)->page, 0);
        QCOMPARE(dialog.findPlacement(*id)->rect, rect);
    }

    // At start, the folders of programs no longer running are swept; a running one's stays.
    void sweepLeavesLiveFolders()
    {
        // Builds three folders in a runtime directory of its own, one of a program that has ended,
        // one of this process and one with a foreign name, then checks which of them the sweep
        // removes.
        QTemporaryDir dir;
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
        const auto restore = qScopeGuard([&] {
            if (oldRuntime.isNull())
                qunsetenv("XDG_RUNTIME_DIR");
            else
                qputenv("XDG_RUNTIME_DIR", oldRuntime);
        });
        QProcess gone;
        gone.start(QStringLiteral("sleep"), {QStringLiteral("0.2")});
        QVERIFY(gone.waitForStarted());
        // Read while the process runs, because QProcess gives 0 once it has ended. The number then
        // belongs to a program that is no longer there.
        const qint64 deadPid = gone.processId();
        QVERIFY(gone.waitForFinished());
        // Follows the naming of the real folders: the prefix, then the owner's process id, then an
        // arbitrary ending.
        const QString dead = dir.filePath(QStringLiteral("velmora-pages-%1-abcdef").arg(deadPid));
        QVERIFY(QDir().mkpath(dead));
        QFile leftover(dead + QStringLiteral("/pages.pdf"));
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.write("%PDF");
        leftover.close();
        // Written by this running test through the real function, so the folder carries a process
        // id that is alive.
        const QString mine = app::writeTemporaryPdf("%PDF-1.4 mine", app::TemporaryPdfPlace::memory);
        QVERIFY(!mine.isEmpty());
        // Has no matching prefix, so the sweep must leave it alone although it is empty.
        const QString other = dir.filePath(QStringLiteral("other-folder"));
        QVERIFY(QDir().mkpath(other));
        app::sweepTemporaryPdfs();
        QVERIFY(!QFileInfo::exists(dead));
        QVERIFY(QFileInfo::exists(mine));
        QVERIFY(QFileInfo::exists(other));
        app::removeTemporaryPdf(mine);
        // Removing the copy also takes away the folder that was made for it.
        QVERIFY(!QFileInfo::exists(QFileInfo(mine).absolutePath()));
    }
};

} // namespace tst_signpdfdialog

// The class with Q_OBJECT is declared in this .cpp and not in a header, so the moc output has to
// be included at the end, after the class is complete.
VELM_TEST_MAIN(tst_signpdfdialog::SignPdfDialogTest)
#include "tst_signpdfdialog.moc"
