// The capture dialog driven the way a user drives it: its buttons, keys, drops and pastes, over a
// real library through the signature service, with pictures and PDFs made by Pillow and drawn by
// the real PDF helper, checked against Pillow's and poppler's own readings. Background work is
// held back by the dialog's hook where a test needs a step to last.
#include "signatures/signaturecapturedialog.h"

#include "clockedlibrary.h"
#include "editor/core/clipboard/appclipboard.h"
#include "notes/resourcelibrary.h"
#include "platform/colorscheme.h"
#include "signatures/droparea.h"
#include "signatures/ink/darkvariant.h"
#include "signatures/ink/png.h"
#include "signatures/pdfpageworker.h"
#include "signatures/signaturepad.h"
#include "signatures/signatureservice.h"
#include "signatures/signaturetexts.h"
#include "store/content/resourcefiles.h"
#include "store/core/library.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTimer>
#include <QStackedWidget>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <cmath>

namespace tst_signaturecapturedialog {

using namespace velm;
using app::SignatureCaptureDialog;
using Request = app::SignatureCaptureRequest;
using Step = SignatureCaptureDialog::Step;

namespace {

// While set, every background task of the dialog waits at its start.
std::atomic<bool> holdWorkers{false};
// Counts the tasks that have reached the hook since init() last set it to 0. It gives each task
// the number that lateWorker is compared with, and tests read a count of 0 as proof that an action
// started no background work.
std::atomic<int> workersStarted{0};
// The task started as this number (0-based) waits this long more once released.
std::atomic<int> lateWorker{-1};

// The hook sits behind a static accessor, so one installation from initTestCase() serves the
// dialogs of all tests. It keeps no state of its own: a test steers it through the three atomics
// above, which are atomic because workers read them while the test thread writes them.
void installHook()
{
    SignatureCaptureDialog::workerHook() = [] {
        // The number is taken before the wait, so a held task already has its number and is
        // already counted in workersStarted.
        const int number = workersStarted++;
        while (holdWorkers.load())
            QThread::msleep(5);
        // Numbers start at 0, so the default of -1 matches no task. The extra wait comes after the
        // release, which lets a test make one chosen task finish behind the others.
        if (number == lateWorker.load())
            QThread::msleep(400);
    };
}

// White paper with a stroke of ink across it.
QImage paper(QColor ink = QColor(24, 26, 31), int width = 800, int height = 500)
{
    // RGB32 carries no transparency, so this paper is opaque wherever it is loaded, pasted or
    // dropped.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    // An invalid colour, as in paper(QColor()), leaves the sheet blank. The tests use that to
    // bring about the failure for a picture without ink.
    if (ink.isValid()) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ink, 8, Qt::SolidLine, Qt::RoundCap));
        QPainterPath path(QPointF(150, 300));
        path.cubicTo(QPointF(250, 100), QPointF(400, 400), QPointF(650, 200));
        painter.drawPath(path);
    }
    return image;
}

// Gives the bytes a file of that format would hold, without touching the disk. JPEG is lossy, so
// tests that go through it compare only the size of the picture, not its pixels.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Mean absolute difference over the colour channels of two pictures of one size; 255 when the
// sizes differ.
double meanDifference(const QImage &a, const QImage &b)
{
    // 255 is the largest mean two pictures can have, so a difference in size fails any threshold
    // the tests use instead of reading past the end of a row.
    if (a.size() != b.size())
        return 255;
    // RGB888 drops the alpha channel and packs three bytes to a pixel. Rows may still be padded at
    // their end, which is why each one is fetched with constScanLine() and read for width * 3
    // bytes only; 360 pixels make 1080 bytes.
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar *p = x.constScanLine(row);
        const uchar *q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 3; ++i)
            sum += std::abs(int(p[i]) - int(q[i]));
    }
    // The divisor is the number of channel samples, 1700 * 2200 * 3 = 11,220,000 for the Letter
    // page. Two null pictures have equal sizes and give 0 / 0, which is not a number, so a check
    // such as difference < 2 fails for them too.
    return sum / (double(x.width()) * x.height() * 3);
}

// Sends both events straight to the drop area and returns whether the drop was accepted.
// sendEvent() handles them before it returns, so the caller can check the dialog's step at once.
bool drop(SignatureCaptureDialog &dialog, const QMimeData *data)
{
    // As a real drag does, the drag enters before it drops: Qt hands a drop only to the widget
    // that welcomed the drag.
    auto *area = dialog.findChild<app::DropArea *>();
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &enter);
    QDropEvent event(QPointF(20, 20), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    // The flag is cleared first so that the returned value comes from the handling of the drop and
    // not from the state the event started in.
    event.setAccepted(false);
    QApplication::sendEvent(area, &event);
    return event.isAccepted();
}

// Finds a button by object name or by its text, so callers can pass "cropContinue" as well as
// "Adjust Crop". Returns null when no such button is showing, which drawnResult() uses to prove
// that a button is absent.
QPushButton *button(SignatureCaptureDialog &dialog, const QString &text)
{
    for (QPushButton *candidate : dialog.findChildren<QPushButton *>()) {
        // The stack hides the pages that aren't current, and isVisibleTo() takes hidden parents
        // into account. A text used on several pages, such as "Retake", therefore resolves to the
        // button of the page now shown.
        if (candidate->isVisibleTo(&dialog) && (candidate->objectName() == text || candidate->text() == text) &&
            candidate->parentWidget()->isVisibleTo(&dialog))
            return candidate;
    }
    return nullptr;
}

// Presses the button through a real mouse event. The enabled check matters because a click on a
// disabled button does nothing and would leave a later check to fail with a less clear message. A
// failed check returns from this function only; the test is marked failed but its next lines still
// run.
void click(SignatureCaptureDialog &dialog, const QString &text)
{
    QPushButton *found = button(dialog, text);
    QVERIFY2(found, qPrintable(text));
    QVERIFY2(found->isEnabled(), qPrintable(text));
    QTest::mouseClick(found, Qt::LeftButton);
}

// The whole text has to match, character for character, and the label has to be showing. A label
// that exists but is hidden counts as not shown, which is what the "hidden" lists in steps_data()
// rely on.
bool labelShown(SignatureCaptureDialog &dialog, const QString &text)
{
    for (QLabel *label : dialog.findChildren<QLabel *>())
        if (label->text() == text && label->isVisibleTo(&dialog))
            return true;
    return false;
}

// The title label is recognised by its accessible name, since its text is what changes from step
// to step. An empty string means there is no such label.
QString title(SignatureCaptureDialog &dialog)
{
    for (QLabel *label : dialog.findChildren<QLabel *>())
        if (label->accessibleName() == QLatin1String("Step"))
            return label->text();
    return {};
}

// The index in the page stack, which is coarser than the step: source and loading share page 0,
// corners and extracting share page 2, while drawing is 1, result 3 and failure 4.
int page(SignatureCaptureDialog &dialog)
{
    return dialog.findChild<QStackedWidget *>()->currentIndex();
}

// Turns the presence of the message into a string, so that tests can compare for the text itself
// or for an empty string when no error is shown.
QString sourceError(SignatureCaptureDialog &dialog)
{
    return labelShown(dialog, app::unreadablePictureText()) ? app::unreadablePictureText() : QString();
}

} // namespace

// Drives one dialog per test, mostly through its own widgets, and checks what it shows and keeps.
// The folder of pictures is filled once in initTestCase() and shared, while init() and cleanup()
// give each test row a new library, resource store and service. Steps that run in the background
// are frozen with holdWorkers, inspected, released, and then awaited with waitWhileBusy() or a
// plain wait that lets late results arrive.
class SignatureCaptureDialogTest : public QObject {
    Q_OBJECT

    QTemporaryDir pictures;
    // These three are declared in the order they depend on one another: the service is handed
    // pointers to both of the others, and members are destroyed in reverse order.
    std::unique_ptr<testing::ClockedLibrary> library;
    std::unique_ptr<app::ResourceLibrary> resources;
    std::unique_ptr<app::SignatureService> service;

    // Only builds the path. Tests also use it for files they write themselves, such as padded.png
    // and cutout.png.
    QString picture(const QString &name) const { return pictures.filePath(name); }

    // The dialog works with the service of the current test, so it must be gone before cleanup()
    // resets that service; tests keep it in a local variable. It is shown without exec(), so the
    // test keeps control and sends its own events.
    std::unique_ptr<SignatureCaptureDialog> makeDialog(Request::Purpose purpose = Request::Purpose::add,
                                                       const QString &oldName = QString())
    {
        Request request;
        request.purpose = purpose;
        request.signature.name = oldName;
        auto dialog = std::make_unique<SignatureCaptureDialog>(service.get(), request);
        dialog->show();
        return dialog;
    }

    // The dialog on its corners page with the picture, then Continue, to the end of the work.
    void extractFrom(SignatureCaptureDialog &dialog, const QImage &image)
    {
        // setPicture() goes to the corners page at once, without a background task, so the step
        // can be checked on the next line. The false means that the corners don't start at the
        // picture's edges.
        dialog.setPicture(image, false);
        QCOMPARE(dialog.step(), Step::corners);
        click(dialog, QStringLiteral("cropContinue"));
        // The work may end on the result page or on the failure page. Which of the two is left for
        // the caller to check.
        QVERIFY(dialog.waitWhileBusy(60000));
    }

    // Waits for detached tasks that tests left behind, so that none outlives the test.
    void settle()
    {
        // The hold has to be lifted before the wait: a held task loops in the hook for as long as
        // the flag is set.
        holdWorkers = false;
        QTest::qWait(50);
    }

private slots:
    // Runs once, before the first test. The cache folder is set in the environment ahead of any
    // dialog, so the temporary PDF copies land under the pictures folder and are removed together
    // with it.
    void initTestCase()
    {
        QVERIFY(pictures.isValid());
        // Temporary page copies go to a cache folder of this test's own.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(pictures.filePath(QStringLiteral("cache"))));
        // The script receives the folder as its argument, and later tests read ready pictures from
        // there. Its exit code is checked here because without those files they would fail far
        // from the cause; its error output becomes the failure message.
        QProcess oracle;
        oracle.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(VELMORA_PICTURE_ORACLE), pictures.path()});
        QVERIFY(oracle.waitForFinished(300000));
        QVERIFY2(oracle.exitCode() == 0, oracle.readAllStandardError().constData());
        // The helper's path is given relative to the test program, so it is resolved against that
        // program's folder and not against the current directory.
        app::setPdfHelperProgram(
            QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QLatin1String(VELMORA_PDF_FROM_TESTS)));
        installHook();
    }

    // Runs before each test and each data row. The flags are set again here because a check that
    // fails returns from its test early and may leave the workers held or one of them marked late.
    void init()
    {
        holdWorkers = false;
        workersStarted = 0;
        lateWorker = -1;
        library = std::make_unique<testing::ClockedLibrary>();
        resources = std::make_unique<app::ResourceLibrary>(library->library());
        service = std::make_unique<app::SignatureService>(&library->library(), resources.get(), nullptr);
    }

    void cleanup()
    {
        // Takes things down in the opposite order to init(): the service goes before the resources
        // and the library it has pointers to.
        settle();
        service.reset();
        resources.reset();
        library.reset();
    }

    // What each step shows: its page, its title and which controls are there and usable.
    void steps_data()
    {
        // "drive" is a keyword that steps() turns into actions. "shown" and "hidden" hold exact
        // label texts, and "enabled" and "disabled" hold button names or texts as button() accepts
        // them.
        QTest::addColumn<QString>("drive");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("hidden");
        QTest::addColumn<QStringList>("enabled");
        QTest::addColumn<QStringList>("disabled");
        const QString reading = QStringLiteral("Reading the photo…");
        const QString finding = QStringLiteral("Finding the ink…");
        QTest::newRow("source") << "none" << int(Step::source) << 0 << "New Signature" << QStringList{}
                                << QStringList{reading} << QStringList{"draw", "chooseFile"} << QStringList{};
        // Loading stays on the source page with its title and adds only the reading label. Draw
        // and Choose File… stay usable, so a slow load can be abandoned for another source.
        QTest::newRow("loading") << "load" << int(Step::loading) << 0 << "New Signature" << QStringList{reading}
                                 << QStringList{} << QStringList{"draw", "chooseFile"} << QStringList{};
        QTest::newRow("drawing") << "draw" << int(Step::drawing) << 1 << "Draw Your Signature" << QStringList{}
                                 << QStringList{} << QStringList{"drawContinue", "Back"} << QStringList{};
        QTest::newRow("corners") << "picture" << int(Step::corners) << 2 << "Place the Corners" << QStringList{}
                                 << QStringList{finding} << QStringList{"cropContinue", "Retake", "Reset"}
                                 << QStringList{};
        // Extraction stays on the corners page. Continue is disabled so that the work can't be
        // started twice, while Retake stays usable as the way out.
        QTest::newRow("extracting") << "extract" << int(Step::extracting) << 2 << "Place the Corners"
                                    << QStringList{finding} << QStringList{} << QStringList{"Retake"}
                                    << QStringList{"cropContinue"};
        QTest::newRow("result") << "result" << int(Step::result) << 3 << "Your Signature" << QStringList{}
                                << QStringList{} << QStringList{"save", "Adjust Crop", "Retake"} << QStringList{};
        // With no ink at all the advice on taking photos is expected to be hidden; the two rows
        // below expect it beside their failure text.
        QTest::newRow("no ink") << "blank" << int(Step::failure) << 4 << "No Signature Found"
                                << QStringList{inkFailureText(0)} << QStringList{app::photoAdviceText()}
                                << QStringList{"Adjust Crop", "Retake"} << QStringList{};
        QTest::newRow("too dark") << "dark" << int(Step::failure) << 4 << "Photo Too Dark"
                                  << QStringList{inkFailureText(1), app::photoAdviceText()} << QStringList{}
                                  << QStringList{"Adjust Crop", "Retake"} << QStringList{};
        QTest::newRow("too faint") << "faint" << int(Step::failure) << 4 << "Ink Too Faint"
                                   << QStringList{inkFailureText(2), app::photoAdviceText()} << QStringList{}
                                   << QStringList{"Adjust Crop", "Retake"} << QStringList{};
    }

    // The codes used here are 0 for no ink, 1 for too dark and 2 for too faint. adjustCrop()
    // checks the first of them through failureCode().
    static QString inkFailureText(int code) { return app::inkFailureText(code); }

    // Brings the dialog to the wanted step, then compares all that the row lists. The keyword
    // "none" matches no branch and leaves the dialog as it opened.
    void steps()
    {
        QFETCH(QString, drive);
        QFETCH(int, step);
        QFETCH(int, page);
        QFETCH(QString, title);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, hidden);
        QFETCH(QStringList, enabled);
        QFETCH(QStringList, disabled);
        auto dialog = makeDialog();
        if (drive == QLatin1String("load")) {
            // Held before the load starts; otherwise the worker could finish and move the dialog
            // on before the step is compared.
            holdWorkers = true;
            dialog->loadBytes(encoded(paper(), "PNG"));
        } else if (drive == QLatin1String("draw")) {
            click(*dialog, QStringLiteral("draw"));
        } else if (drive == QLatin1String("picture")) {
            dialog->setPicture(paper(), false);
        } else if (drive == QLatin1String("extract")) {
            dialog->setPicture(paper(), false);
            // The hold is set before the click that starts the extraction, so the dialog is still
            // extracting when the checks run.
            holdWorkers = true;
            click(*dialog, QStringLiteral("cropContinue"));
        } else if (drive == QLatin1String("result")) {
            extractFrom(*dialog, paper());
        } else if (drive == QLatin1String("blank")) {
            extractFrom(*dialog, paper(QColor()));
        } else if (drive == QLatin1String("dark")) {
            // An even dark grey sheet without any stroke: the darkness of the photo has to be
            // reported, not the lack of ink.
            QImage dark(600, 400, QImage::Format_RGB32);
            dark.fill(QColor(20, 20, 20));
            extractFrom(*dialog, dark);
        } else if (drive == QLatin1String("faint")) {
            // Ink of 210 on paper of 255 is a stroke only 45 levels darker than its background.
            extractFrom(*dialog, paper(QColor(210, 210, 210)));
        }
        QCOMPARE(int(dialog->step()), step);
        // The names are qualified because QFETCH declares local variables called page and title,
        // which hide the functions of the same names.
        QCOMPARE(tst_signaturecapturedialog::page(*dialog), page);
        QCOMPARE(tst_signaturecapturedialog::title(*dialog), title);
        for (const QString &text : shown)
            QVERIFY2(labelShown(*dialog, text), qPrintable(text));
        for (const QString &text : hidden)
            QVERIFY2(!labelShown(*dialog, text), qPrintable(text));
        for (const QString &name : enabled) {
            QPushButton *found = button(*dialog, name);
            QVERIFY2(found && found->isEnabled(), qPrintable(name));
        }
        for (const QString &name : disabled) {
            QPushButton *found = button(*dialog, name);
            QVERIFY2(found && !found->isEnabled(), qPrintable(name));
        }
        // The step also decides where the keyboard goes: to the corner editor, the pad or the name
        // field. focusWidget() tells which child would have the focus once the window is active,
        // so the check doesn't depend on the window being activated.
        if (step == int(Step::corners))
            QCOMPARE(dialog->focusWidget(), static_cast<QWidget *>(dialog->cornerEditor()));
        if (step == int(Step::extracting))
            QVERIFY(!dialog->cornerEditor()->isEnabled());
        if (step == int(Step::drawing))
            QCOMPARE(dialog->focusWidget(), static_cast<QWidget *>(dialog->pad()));
        if (step == int(Step::result))
            QCOMPARE(dialog->focusWidget()->objectName(), QStringLiteral("signatureName"));
    }

    // Two ways of leaving a step while its worker runs, Retake and Draw. Loading is left by both
    // of them and extraction by Retake.
    void staleResults_data()
    {
        QTest::addColumn<QString>("then");
        QTest::addColumn<int>("step");
        QTest::newRow("retake during extraction") << "retake" << int(Step::source);
        QTest::newRow("draw during loading") << "draw" << int(Step::drawing);
        QTest::newRow("retake during loading") << "retake-load" << int(Step::source);
    }

    // A result that arrives after the user moved on changes nothing.
    void staleResults()
    {
        QFETCH(QString, then);
        QFETCH(int, step);
        auto dialog = makeDialog();
        // With the worker held, the user's move surely comes before the result. Once it is
        // released, the result arrives at a dialog that has gone on to another step.
        holdWorkers = true;
        if (then == QLatin1String("retake")) {
            dialog->setPicture(paper(), false);
            click(*dialog, QStringLiteral("cropContinue"));
            QCOMPARE(dialog->step(), Step::extracting);
            click(*dialog, QStringLiteral("Retake"));
        } else {
            dialog->loadBytes(encoded(paper(), "PNG"));
            QCOMPARE(dialog->step(), Step::loading);
            if (then == QLatin1String("draw"))
                click(*dialog, QStringLiteral("draw"));
            else
                dialog->retake();
        }
        // Checked before the release, to show that the move takes effect at once, and again after
        // the wait, to show that the late result didn't undo it.
        QCOMPARE(int(dialog->step()), step);
        holdWorkers = false;
        // qWait() runs the event loop, so a result handed back to this thread gets its chance to
        // be applied. A plain sleep would hide the very thing being tested.
        QTest::qWait(1500);
        QCOMPARE(int(dialog->step()), step);
        // Neither a signature nor a source picture may be left. In the extraction row a picture
        // had been set, so Retake must have dropped it as well.
        QVERIFY(!dialog->extracted());
        QVERIFY(!dialog->sourceImage());
    }

    // Of two loads the later one wins, even when the earlier one finishes first; Choose File…
    // starts the later one while the first is still read.
    void newerLoadWins()
    {
        auto dialog = makeDialog();
        // Stands in for the file picker, so the button can be pressed without a system dialog
        // opening.
        dialog->chooseFileHook = [this] { return picture(QStringLiteral("orient3.jpg")); };
        holdWorkers = true;
        // Task 1 is the file chosen second. It sleeps 400 ms more after the release, so the older
        // load finishes first and would win if the dialog simply took whichever result came.
        lateWorker = 1;
        dialog->loadBytes(encoded(paper(), "PNG"));
        QCOMPARE(dialog->step(), Step::loading);
        click(*dialog, QStringLiteral("chooseFile"));
        QCOMPARE(dialog->step(), Step::loading);
        holdWorkers = false;
        QVERIFY(dialog->waitWhileBusy(30000));
        // Longer than the 400 ms of the late task, so that both results have had time to arrive
        // before the outcome is compared.
        QTest::qWait(600);
        QCOMPARE(dialog->step(), Step::corners);
        QVERIFY(dialog->sourceImage());
        // 360 x 240 is the chosen file; the bytes loaded first hold a picture of 800 x 500.
        QCOMPARE(dialog->sourceImage()->width, 360);
        QCOMPARE(dialog->sourceImage()->height, 240);
    }

    // Closing the dialog while its work runs neither crashes nor applies the result.
    void closedWhileWorking_data()
    {
        QTest::addColumn<bool>("extracting");
        QTest::newRow("loading") << false;
        QTest::newRow("extracting") << true;
    }

    // Cancels and destroys the dialog while its task is still held, then lets the task finish with
    // nobody to report to. After the release there is nothing left to compare: the test passes if
    // the program survives the wait, in which a late delivery would run.
    void closedWhileWorking()
    {
        QFETCH(bool, extracting);
        auto dialog = makeDialog();
        holdWorkers = true;
        if (extracting) {
            dialog->setPicture(paper(), false);
            click(*dialog, QStringLiteral("cropContinue"));
        } else {
            dialog->loadBytes(encoded(paper(), "PNG"));
        }
        click(*dialog, QStringLiteral("Cancel"));
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        dialog.reset();
        holdWorkers = false;
        QTest::qWait(1500);
    }

    // A file and an image dropped at once: the file is read.
    void dropFileWins()
    {
        auto dialog = makeDialog();
        // The web address stands first in the list, so the dialog also has to pass over it to
        // reach the local file.
        QMimeData data;
        data.setUrls({QUrl(QStringLiteral("https://example.com/x.png")),
                      QUrl::fromLocalFile(picture(QStringLiteral("orient3.jpg")))});
        data.setImageData(paper());
        QVERIFY(drop(*dialog, &data));
        // Reading a file takes a background task, whereas a ready image goes to the corners at
        // once, as paste() shows. The loading step therefore already tells which of the two was
        // taken, and the width of 360 instead of 800 confirms it.
        QCOMPARE(dialog->step(), Step::loading);
        QVERIFY(dialog->waitWhileBusy(30000));
        QCOMPARE(dialog->sourceImage()->width, 360);
    }

    // Web addresses alone are nothing the dialog can read.
    void dropWebOnly()
    {
        auto dialog = makeDialog();
        QMimeData data;
        data.setUrls({QUrl(QStringLiteral("https://example.com/signature.png"))});
        QVERIFY(!drop(*dialog, &data));
        QCOMPARE(dialog->step(), Step::source);
        QCOMPARE(sourceError(*dialog), app::unreadablePictureText());
        // The refusal happens before any task is started; the message comes from the drop itself.
        QCOMPARE(workersStarted.load(), 0);
        // The next load clears the message.
        dialog->loadFile(picture(QStringLiteral("orient3.jpg")));
        // Compared before the load is awaited, so the message has to go when the load starts, not
        // when it succeeds.
        QCOMPARE(sourceError(*dialog), QString());
        QVERIFY(dialog->waitWhileBusy(30000));
    }

    // The two rows lie on either side of the limit. Of 100 * 50 = 5000 pixels, 24% are 1200 and
    // 25% are 1250.
    void transparency_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<bool>("edges");
        QTest::newRow("24%") << 24 << false;
        QTest::newRow("25%") << 25 << true;
    }

    // A picture a quarter or more transparent is a signature already cut out: laid onto white,
    // its corners at its edges; less transparent, its corners start 8% inside.
    void transparency()
    {
        QFETCH(int, percent);
        QFETCH(bool, edges);
        QImage image(100, 50, QImage::Format_ARGB32);
        image.fill(QColor(200, 100, 50, 255));
        // One percent of the pixels is 50, hence percent * 50. They are filled row by row: 1250 of
        // them cover twelve rows and half of the next. Even pixels get alpha 127 and odd ones 0,
        // so the quarter is reached only if the half transparent ones count too; the 625 clear
        // ones alone are 12.5%.
        for (int i = 0; i < percent * 50; ++i)
            image.setPixelColor(i % 100, i / 100, QColor(0, 0, 255, i % 2 ? 0 : 127));
        auto dialog = makeDialog();
        auto *data = new QMimeData;
        data->setData(QStringLiteral("image/png"), encoded(image, "PNG"));
        editor::AppClipboard::setMimeData(data);
        QTest::keyClick(dialog.get(), Qt::Key_V, Qt::ControlModifier);
        // Raw PNG data goes through a worker like a file, so the dialog is loading first. A ready
        // image on the clipboard would skip this step.
        QCOMPARE(dialog->step(), Step::loading);
        QVERIFY(dialog->waitWhileBusy(30000));
        QCOMPARE(dialog->step(), Step::corners);
        QCOMPARE(dialog->edges(), edges);
        // For the row that isn't cut out the inset is 8 pixels across and 4 down, which puts the
        // corners at (8, 4), (92, 4), (92, 46) and (8, 46): clockwise from the top left.
        const double inset = edges ? 0 : 0.08;
        const app::CornerEditor::Corners expected{QPointF(100 * inset, 50 * inset), QPointF(100 - 100 * inset, 50 * inset),
                                                  QPointF(100 - 100 * inset, 50 - 50 * inset),
                                                  QPointF(100 * inset, 50 - 50 * inset)};
        // The remembered start and the editor have to agree, because Reset returns the editor to
        // the remembered corners.
        QCOMPARE(dialog->initialCorners(), expected);
        QCOMPARE(dialog->cornerEditor()->corners(), expected);
        const QString edgesHint =
            QStringLiteral("The corners are the picture's edges. Drag them closer to the signature to leave out printed lines.");
        QCOMPARE(labelShown(*dialog, edgesHint), edges);
        // Four bytes to a pixel, in the order red, green, blue, alpha. Index 0 is the red of the
        // first pixel, which had alpha 127; index 4 is the red of the second, which was fully
        // clear and must have become opaque white.
        const auto &pixels = dialog->sourceImage()->pixels;
        if (edges) {
            // (127 * 255 + 255 * 128 + 127) / 255 for blue, (127 * 0 + 255 * 128 + 127) / 255 for the others.
            QCOMPARE(int(pixels[0]), 128);
            QCOMPARE(int(pixels[2]), 255);
            QCOMPARE(int(pixels[3]), 255);
            QCOMPARE(int(pixels[4]), 255);
            QCOMPARE(int(pixels[7]), 255);
        } else {
            // Below the limit the picture isn't laid onto white: the second pixel keeps its alpha
            // of 0.
            QCOMPARE(int(pixels[7]), 0);
        }
    }

    void loadedAsSetPicture_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("photo") << "orient6.jpg";
        QTest::newRow("cut out") << "cutout.png";
        QTest::newRow("pdf page") << "letter.pdf";
    }

    // A loaded picture is taken as the worker made it; that is exactly what setPicture makes of
    // its preview.
    void loadedAsSetPicture()
    {
        QFETCH(QString, file);
        if (file == QLatin1String("cutout.png")) {
            // Only the bar of 100 * 20 = 2000 pixels is painted, out of 120 * 80 = 9600. About 79%
            // stays clear, well over the quarter that makes a picture count as cut out.
            QImage cut(120, 80, QImage::Format_ARGB32);
            cut.fill(Qt::transparent);
            QPainter painter(&cut);
            painter.fillRect(QRect(10, 30, 100, 20), QColor(20, 30, 120, 200));
            // The painter has to be finished with the image before the image is saved.
            painter.end();
            QVERIFY(cut.save(picture(file)));
        }
        auto loaded = makeDialog();
        loaded->loadFile(picture(file));
        QVERIFY(loaded->waitWhileBusy(60000));
        QCOMPARE(loaded->step(), Step::corners);
        auto plain = makeDialog();
        // setPicture() is told whether the corners belong at the edges, so the flag is carried
        // over from the loaded dialog along with its preview.
        plain->setPicture(loaded->cornerEditor()->picture(), loaded->edges());
        QCOMPARE(plain->edges(), loaded->edges());
        QCOMPARE(plain->sourceImage()->width, loaded->sourceImage()->width);
        QCOMPARE(plain->sourceImage()->height, loaded->sourceImage()->height);
        QVERIFY(plain->sourceImage()->pixels == loaded->sourceImage()->pixels);
        QCOMPARE(plain->cornerEditor()->picture(), loaded->cornerEditor()->picture());
        QCOMPARE(plain->initialCorners(), loaded->initialCorners());
    }

    // Reset puts the corners back where the picture started them.
    void resetCorners()
    {
        auto dialog = makeDialog();
        dialog->setPicture(paper(), false);
        // For this paper of 800 x 500 the start is 8% inside, so the first corner is at (64, 40).
        // The small square set next differs from it in every corner.
        const auto start = dialog->cornerEditor()->corners();
        dialog->cornerEditor()->setQuad({QPointF(0, 0), QPointF(10, 0), QPointF(10, 10), QPointF(0, 10)});
        click(*dialog, QStringLiteral("Reset"));
        QCOMPARE(dialog->cornerEditor()->corners(), start);
    }

    void exifOrientation_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::newRow("3") << 3;
        QTest::newRow("6") << 6;
        QTest::newRow("8") << 8;
    }

    // A photo taken turned is read upright, as Pillow's exif_transpose turns it.
    void exifOrientation()
    {
        QFETCH(int, orientation);
        auto dialog = makeDialog();
        dialog->loadFile(picture(QStringLiteral("orient%1.jpg").arg(orientation)));
        QVERIFY(dialog->waitWhileBusy(30000));
        QCOMPARE(dialog->step(), Step::corners);
        const QImage read = ink::toQImage(*dialog->sourceImage());
        const QImage expected(picture(QStringLiteral("orient%1.png").arg(orientation)));
        // Orientations 6 and 8 are quarter turns, which swap width and height, so a missed turn
        // shows here already. Orientation 3 is a half turn and keeps the size; only the pixel
        // comparison below can catch it.
        QCOMPARE(read.size(), expected.size());
        const double difference = meanDifference(read, expected);
        // The bound leaves room for the small rounding differences between two JPEG decoders. A
        // picture turned the wrong way is expected to differ by far more.
        QVERIFY2(difference < 2, qPrintable(QString::number(difference)));
    }

    // A Letter page is drawn at 200 dots per inch as poppler draws it, corners at its edges.
    void pdfPage()
    {
        auto dialog = makeDialog();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(picture(QStringLiteral("letter.pdf")))});
        QVERIFY(drop(*dialog, &data));
        QVERIFY(dialog->waitWhileBusy(60000));
        QCOMPARE(dialog->step(), Step::corners);
        QVERIFY(dialog->edges());
        // A Letter page measures 8.5 x 11 inches, which at 200 dots per inch gives 1700 x 2200.
        QCOMPARE(dialog->sourceImage()->width, 1700);
        QCOMPARE(dialog->sourceImage()->height, 2200);
        QCOMPARE(dialog->initialCorners()[2], QPointF(1700, 2200));
        QCOMPARE(dialog->initialCorners()[0], QPointF(0, 0));
        const double difference =
            meanDifference(ink::toQImage(*dialog->sourceImage()), QImage(picture(QStringLiteral("letter.png"))));
        // Two PDF renderers smooth the edges of glyphs and lines differently, so the pages are
        // compared by their mean difference and not pixel by pixel.
        QVERIFY2(difference < 4, qPrintable(QString::number(difference)));
        // No temporary copy is left behind.
        const QDir cache(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
        // The name pattern is the one the worker's temporary copies have. The cache folder belongs
        // to this test program alone, so a match would be a copy that one of its own loads left.
        QVERIFY(cache.entryList({QStringLiteral("pages-*.pdf")}, QDir::Files).isEmpty());
    }

    void sizes_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("size");
        // 1500 points at 200 dots per inch would be 1500 / 72 * 200, about 4167 pixels, so the
        // page is drawn smaller to keep to 4000 across.
        QTest::newRow("1500-point page") << "wide.pdf" << QSize(4000, 2400);
        // Scaled by 4000 / 6000, the height is 2666.67, and the expected value shows that the
        // fraction is cut off.
        QTest::newRow("6000 x 4000 photo") << "photo.jpg" << QSize(4000, 2666);
    }

    void sizes()
    {
        QFETCH(QString, file);
        QFETCH(QSize, size);
        auto dialog = makeDialog();
        dialog->loadFile(picture(file));
        QVERIFY(dialog->waitWhileBusy(60000));
        QCOMPARE(dialog->step(), Step::corners);
        QCOMPARE(QSize(dialog->sourceImage()->width, dialog->sourceImage()->height), size);
    }

    // A file one byte over 200,000,000 is refused unread, though it begins with a good picture.
    void tooLarge()
    {
        const QByteArray png = encoded(paper(), "PNG");
        // The control case: a good PNG followed by 1000 zero bytes still loads. The refusal of the
        // large file can then only come from its size, not from the bytes after the picture.
        QFile small(picture(QStringLiteral("padded.png")));
        QVERIFY(small.open(QIODevice::WriteOnly));
        small.write(png);
        small.write(QByteArray(1000, '\0'));
        small.close();
        QFile large(picture(QStringLiteral("large.png")));
        QVERIFY(large.open(QIODevice::WriteOnly));
        large.write(png);
        // The file is lengthened to its size without the test having to build and write 200
        // million bytes itself.
        QVERIFY(large.resize(200000001));
        large.close();

        auto dialog = makeDialog();
        dialog->loadFile(small.fileName());
        QVERIFY(dialog->waitWhileBusy(30000));
        QCOMPARE(dialog->step(), Step::corners);
        // Back to the source page, so that the step compared after the second load isn't left over
        // from the first.
        dialog->retake();
        dialog->loadFile(large.fileName());
        QVERIFY(dialog->waitWhileBusy(30000));
        QCOMPARE(dialog->step(), Step::source);
        QCOMPARE(sourceError(*dialog), app::unreadablePictureText());
        // Removed at once instead of at the end of the run, since the folder lives until the last
        // test is done.
        QFile::remove(large.fileName());
    }

    void rawData_data()
    {
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<QSize>("size");
        QTest::newRow("png") << QStringList{"image/png"} << QSize(800, 500);
        QTest::newRow("jpeg") << QStringList{"image/jpeg"} << QSize(800, 500);
        QTest::newRow("pdf") << QStringList{"application/pdf"} << QSize(1700, 2200);
        // In the mixed rows the PDF is put in first, so the choice of the picture has to come from
        // the dialog's own order. The size tells which was read: 800 x 500 for the picture, 1700 x
        // 2200 for the page.
        QTest::newRow("png before pdf") << QStringList{"application/pdf", "image/png"} << QSize(800, 500);
        QTest::newRow("jpeg before pdf") << QStringList{"application/pdf", "image/jpeg"} << QSize(800, 500);
    }

    // Pasted raw data is tried as PNG, JPEG and PDF, in that order. (A drag of raw data alone is
    // not welcomed by the drop area.)
    void rawData()
    {
        QFETCH(QStringList, types);
        QFETCH(QSize, size);
        auto *data = new QMimeData;
        for (const QString &type : types) {
            if (type == QLatin1String("application/pdf")) {
                QFile pdf(picture(QStringLiteral("letter.pdf")));
                QVERIFY(pdf.open(QIODevice::ReadOnly));
                data->setData(type, pdf.readAll());
            } else {
                data->setData(type, encoded(paper(), type == QLatin1String("image/png") ? "PNG" : "JPEG"));
            }
        }
        editor::AppClipboard::setMimeData(data);
        // Created after the clipboard was filled, so the state of the Paste button compared below
        // is the one the dialog opens with.
        auto dialog = makeDialog();
        // The Paste button is only for pictures and files; the key takes raw data too.
        QVERIFY(!dialog->findChild<QPushButton *>(QStringLiteral("paste"))->isEnabled());
        QTest::keyClick(dialog.get(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(dialog->step(), Step::loading);
        QVERIFY(dialog->waitWhileBusy(60000));
        QCOMPARE(dialog->step(), Step::corners);
        QCOMPARE(QSize(dialog->sourceImage()->width, dialog->sourceImage()->height), size);
    }

    // The paste key and the Paste button take a copied picture at once; while a picture is read
    // the button is refused and the key does nothing.
    void paste()
    {
        auto *data = new QMimeData;
        // 300 x 200 sets the clipboard's picture apart from the 800 x 500 one loaded further down.
        data->setImageData(paper(QColor(24, 26, 31), 300, 200));
        editor::AppClipboard::setMimeData(data);
        auto dialog = makeDialog();
        QVERIFY(button(*dialog, QStringLiteral("paste"))->isEnabled());
        QTest::keyClick(dialog.get(), Qt::Key_V, Qt::ControlModifier);
        // A ready picture needs no decoding, so the corners page comes up directly, without the
        // loading step.
        QCOMPARE(dialog->step(), Step::corners);
        QCOMPARE(dialog->sourceImage()->width, 300);

        dialog->retake();
        holdWorkers = true;
        dialog->loadBytes(encoded(paper(), "PNG"));
        QCOMPARE(dialog->step(), Step::loading);
        // click() insists on an enabled button, so Paste is not greyed out during a load. What is
        // tested is that pressing it has no effect.
        click(*dialog, QStringLiteral("paste"));
        QTest::keyClick(dialog.get(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(dialog->step(), Step::loading);
        holdWorkers = false;
        QVERIFY(dialog->waitWhileBusy(30000));
        // The width of the picture being loaded, not the 300 of the clipboard: neither paste took
        // its place.
        QCOMPARE(dialog->sourceImage()->width, 800);

        // An empty clipboard leaves the button off.
        editor::AppClipboard::setMimeData(new QMimeData);
        // Tried repeatedly, because the news of a changed clipboard may reach the dialog only once
        // the event loop runs.
        QTRY_VERIFY(!dialog->findChild<QPushButton *>(QStringLiteral("paste"))->isEnabled());
    }

    // Continue with crossing corners says so and starts nothing.
    void cornersCross()
    {
        auto dialog = makeDialog();
        dialog->setPicture(paper(), false);
        // The second and third corners are swapped. The side from (100, 100) to (700, 400) and the
        // one from (700, 100) to (100, 400) meet at (400, 250), so the outline is a bow tie and
        // not a sheet.
        dialog->cornerEditor()->setQuad({QPointF(100, 100), QPointF(700, 400), QPointF(700, 100), QPointF(100, 400)});
        click(*dialog, QStringLiteral("cropContinue"));
        QCOMPARE(dialog->step(), Step::corners);
        QVERIFY(labelShown(*dialog, app::cornersCrossText()));
        QCOMPARE(workersStarted.load(), 0);
        // Moving a corner clears the message.
        dialog->cornerEditor()->setCorner(0, QPointF(90, 90));
        QVERIFY(!labelShown(*dialog, app::cornersCrossText()));
    }

    // Adjust Crop goes back to the corners where they were; from a failure too.
    void adjustCrop()
    {
        auto dialog = makeDialog();
        // Blank paper makes the extraction fail with code 0 wherever the corners lie, which leads
        // to the failure page and its Adjust Crop button.
        dialog->setPicture(paper(QColor()), false);
        const app::CornerEditor::Corners moved{QPointF(50, 50), QPointF(700, 60), QPointF(720, 450), QPointF(40, 440)};
        dialog->cornerEditor()->setQuad(moved);
        click(*dialog, QStringLiteral("cropContinue"));
        QVERIFY(dialog->waitWhileBusy(60000));
        QCOMPARE(dialog->step(), Step::failure);
        QCOMPARE(dialog->failureCode(), std::optional<int>(0));
        click(*dialog, QStringLiteral("Adjust Crop"));
        QCOMPARE(dialog->step(), Step::corners);
        QCOMPARE(dialog->cornerEditor()->corners(), moved);
    }

    // A drawn signature has no crop to adjust; a photographed one has.
    void drawnResult()
    {
        auto dialog = makeDialog();
        click(*dialog, QStringLiteral("draw"));
        // Continue on an empty pad stays on the drawing page and asks for a signature; the first
        // stroke clears that message.
        click(*dialog, QStringLiteral("drawContinue"));
        QCOMPARE(dialog->step(), Step::drawing);
        QVERIFY(labelShown(*dialog, app::signFirstText()));
        dialog->pad()->addStroke({{100, 100, 0.5}, {300, 200, 0.5}, {600, 120, 0.5}});
        QVERIFY(!labelShown(*dialog, app::signFirstText()));
        for (QRadioButton *radio : dialog->findChildren<QRadioButton *>())
            if (radio->text() == QLatin1String("Blue"))
                QTest::mouseClick(radio, Qt::LeftButton);
        click(*dialog, QStringLiteral("drawContinue"));
        QCOMPARE(dialog->step(), Step::result);
        // The search skips hidden buttons, so null here means that the user sees no such button.
        QVERIFY(!button(*dialog, QStringLiteral("Adjust Crop")));
        QVERIFY(labelShown(*dialog, QStringLiteral("Ink color: dark blue")));
        // The same dialog goes on to a photo, to show that nothing of the drawn signature stays
        // behind: Adjust Crop has to return and the ink be named anew.
        click(*dialog, QStringLiteral("Retake"));
        QCOMPARE(dialog->step(), Step::source);
        extractFrom(*dialog, paper());
        QCOMPARE(dialog->step(), Step::result);
        QVERIFY(button(*dialog, QStringLiteral("Adjust Crop")));
        QVERIFY(labelShown(*dialog, QStringLiteral("Ink color: black")));
    }

    // The source page says the signature can be drawn where photos are dropped: dragging the mouse
    // there draws, and the signature goes on in the drawing page with that stroke on the pad.
    void drawnWhereThePhotoIsDropped()
    {
        auto dialog = makeDialog();
        // The area needs its real size on screen, as the mouse positions are worked out from its
        // width and height.
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        auto *area = dialog->findChild<app::DropArea *>();
        QVERIFY(area && area->isVisible());
        QVERIFY(labelShown(*dialog, QStringLiteral("Or draw it here with the mouse, a pen or your finger, choose a file, or paste.")));
        // Across the middle, where the area's own words are.
        const int y = area->height() / 2;
        const QPoint from(area->width() / 5, y);
        QTest::mousePress(area, Qt::LeftButton, {}, from);
        // Ten moves of a twentieth of the width each cover half of it. The height swings by 12
        // pixels up and down, so the stroke is a zigzag and not a straight line.
        for (int step = 1; step <= 10; ++step)
            QTest::mouseMove(area, from + QPoint(step * area->width() / 20, (step % 2 ? -1 : 1) * 12));
        // The page must not change under the mouse: the stroke is carried over to the drawing page
        // only when the button is released.
        QCOMPARE(dialog->step(), Step::source);
        QTest::mouseRelease(area, Qt::LeftButton, {}, from + QPoint(area->width() / 2, 0));
        QCOMPARE(dialog->step(), Step::drawing);
        const QList<app::SignaturePad::Stroke> strokes = dialog->pad()->strokes();
        QCOMPARE(strokes.size(), 1);
        QVERIFY2(strokes.front().size() >= 10, qPrintable(QString::number(strokes.front().size())));
        // In pad units, as wide as it was drawn: from a fifth of the width to seven tenths.
        QVERIFY(std::abs(strokes.front().front().x - 200) < 2);
        // The expected values treat the pad as 1000 units wide, whatever the area's size in
        // pixels: a fifth is 200, and a fifth plus a half is 700. The tolerance of 2 takes up the
        // rounding of the positions to whole pixels.
        QVERIFY(std::abs(strokes.front().back().x - 700) < 2);
        click(*dialog, QStringLiteral("drawContinue"));
        QCOMPARE(dialog->step(), Step::result);
    }

    void names_data()
    {
        // The purpose travels through the table as an int, and names() turns it back into the
        // enum.
        QTest::addColumn<int>("purpose");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("saveText");
        QTest::newRow("add") << int(Request::Purpose::add) << "Signature" << "Save Signature";
        QTest::newRow("replace") << int(Request::Purpose::replace) << "Old one" << "Save Signature";
        QTest::newRow("use") << int(Request::Purpose::use) << "Signature" << "Use Signature";
    }

    void names()
    {
        QFETCH(int, purpose);
        QFETCH(QString, name);
        QFETCH(QString, saveText);
        // The old name is passed for every purpose. The rows for add and use expect "Signature"
        // all the same, so only a replacement takes the old name over.
        auto dialog = makeDialog(Request::Purpose(purpose), QStringLiteral("Old one"));
        QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("signatureName"))->text(), name);
        QCOMPARE(dialog->findChild<QPushButton *>(QStringLiteral("save"))->text(), saveText);
    }

    // A save the library refuses keeps the page and the name; the next one is stored as PNG that
    // pngcheck passes, holding exactly the picture shown.
    void save()
    {
        auto dialog = makeDialog();
        extractFrom(*dialog, paper());
        QCOMPARE(dialog->step(), Step::result);
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("signatureName"));
        // The suggested name starts out fully selected, so typing replaces it. Without the
        // selection the typed "Mine" would be joined to "Signature".
        QCOMPARE(name->selectedText(), QStringLiteral("Signature"));
        QTest::keyClicks(name, QStringLiteral("Mine"));
        // The trigger makes the database itself refuse the insert, so the dialog meets a genuine
        // failure from the library. Dropping the trigger later allows the same save to succeed.
        library->run(QStringLiteral(
            "CREATE TRIGGER refuse BEFORE INSERT ON signatures BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        // Return in the name field saves, as the Save button does.
        QTest::keyClick(name, Qt::Key_Return);
        QCOMPARE(dialog->step(), Step::result);
        QVERIFY(labelShown(*dialog, QStringLiteral("The signature couldn't be saved.")));
        QCOMPARE(name->text(), QStringLiteral("Mine"));
        QVERIFY(button(*dialog, QStringLiteral("save"))->isEnabled());
        QVERIFY(!dialog->savedSignature());

        library->run(QStringLiteral("DROP TRIGGER refuse"));
        click(*dialog, QStringLiteral("save"));
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QVERIFY(dialog->savedSignature());
        QCOMPARE(dialog->savedSignature()->name, QStringLiteral("Mine"));
        const auto resource = library->library().resource(dialog->savedSignature()->resourceId);
        QVERIFY(resource);
        // The stored file is found by the hash kept with the resource, and the checks below read
        // that file from disk and not the dialog's copy in memory.
        const QString path = library->library().resourceFiles()->pathOf(resource->sha256);
        QProcess check;
        check.start(QStringLiteral("pngcheck"), {path});
        QVERIFY(check.waitForFinished(60000));
        QVERIFY2(check.exitCode() == 0, check.readAllStandardOutput().constData());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const ink::RgbaImage stored = ink::png::decode(file.readAll());
        QCOMPARE(stored.width, dialog->extracted()->image.width);
        QCOMPARE(stored.height, dialog->extracted()->image.height);
        // PNG is lossless, so the pixels have to be equal, transparency included, and no tolerance
        // is allowed for.
        QVERIFY(stored.pixels == dialog->extracted()->image.pixels);
    }

    // At the dialog's smallest the two cards keep their least size.
    void previewsAtMinimum()
    {
        auto dialog = makeDialog();
        dialog->resize(dialog->minimumSize());
        QTest::qWait(20);
        // Pins the smallest size itself. If it changed, the check of the cards below would be
        // measuring a different layout.
        QCOMPARE(dialog->size(), QSize(600, 500));
        extractFrom(*dialog, paper());
        QCOMPARE(dialog->step(), Step::result);
        QTest::qWait(20);
        for (const QString &name : {QStringLiteral("Your signature on a light background"),
                                    QStringLiteral("Your signature on a dark background")}) {
            QLabel *preview = nullptr;
            for (QLabel *label : dialog->findChildren<QLabel *>())
                if (label->accessibleName() == name)
                    preview = label;
            QVERIFY(preview);
            QVERIFY2(preview->width() >= 240 && preview->height() >= 150,
                     qPrintable(QStringLiteral("%1 x %2").arg(preview->width()).arg(preview->height())));
            QVERIFY(!preview->pixmap().isNull());
            // Measured in device independent units, so that a screen with a higher pixel ratio
            // doesn't make a small picture pass as a wide one.
            QVERIFY(preview->pixmap().deviceIndependentSize().width() >= 240);
        }
    }

    void resultMatchesPlainPath_data()
    {
        QTest::addColumn<QColor>("ink");
        QTest::addColumn<bool>("movedCorners");
        QTest::newRow("black") << QColor(24, 26, 31) << false;
        QTest::newRow("blue") << QColor(22, 52, 160) << false;
        QTest::newRow("blue, crop adjusted") << QColor(22, 52, 160) << true;
    }

    // The result page's pictures come from the extraction's worker: they, and the signature kept
    // for saving, are what lifting the ink and making its dark variant give on their own, and an
    // adjusted crop replaces them all.
    void resultMatchesPlainPath()
    {
        QFETCH(QColor, ink);
        QFETCH(bool, movedCorners);
        auto dialog = makeDialog();
        QVERIFY(dialog->lightPicture().isNull() && dialog->darkPicture().isNull());
        extractFrom(*dialog, paper(ink));
        QCOMPARE(dialog->step(), Step::result);
        if (movedCorners) {
            click(*dialog, QStringLiteral("Adjust Crop"));
            // Still around the whole stroke, but slanted, so the second extraction works on other
            // pixels than the first and a result kept from before would show.
            dialog->cornerEditor()->setQuad({QPointF(120, 90), QPointF(700, 110), QPointF(690, 420), QPointF(130, 400)});
            click(*dialog, QStringLiteral("cropContinue"));
            QVERIFY(dialog->waitWhileBusy(60000));
            QCOMPARE(dialog->step(), Step::result);
        }
        // The corners are read back from the editor after the extraction, so the same lines serve
        // both the starting crop and the adjusted one.
        ink::Quad quad;
        const auto corners = dialog->cornerEditor()->corners();
        for (int i = 0; i < 4; ++i)
            quad.corners[i] = ink::Point{corners[std::size_t(i)].x(), corners[std::size_t(i)].y()};
        // Repeats the work on the test's own thread from the same source and corners: the sheet is
        // straightened first, then the ink is lifted from it. Equal pixels show that the worker
        // adds and loses nothing.
        const ink::ExtractedSignature plain = ink::extractSignature(ink::rectify(*dialog->sourceImage(), quad));
        QVERIFY(dialog->extracted());
        QCOMPARE(dialog->extracted()->image.width, plain.image.width);
        QCOMPARE(dialog->extracted()->image.height, plain.image.height);
        QVERIFY(dialog->extracted()->image.pixels == plain.image.pixels);
        QCOMPARE(dialog->extracted()->color.r, plain.color.r);
        QCOMPARE(dialog->extracted()->color.g, plain.color.g);
        QCOMPARE(dialog->extracted()->color.b, plain.color.b);
        QCOMPARE(dialog->lightPicture(), ink::toQImage(plain.image));
        QCOMPARE(dialog->darkPicture(), ink::toQImage(ink::darkVariant(plain.image)));
        // Guards the comparisons above against passing for the wrong reason, such as one picture
        // being used for both cards.
        QVERIFY(dialog->darkPicture() != dialog->lightPicture());
        dialog->retake();
        // Retake clears the pictures as well, so an old signature can't appear with the next one.
        QVERIFY(dialog->lightPicture().isNull() && dialog->darkPicture().isNull());
    }

    void inkColorNames_data()
    {
        // Most rows come in pairs on either side of a limit, so moving a limit by one breaks a
        // row.
        QTest::addColumn<int>("r");
        QTest::addColumn<int>("g");
        QTest::addColumn<int>("b");
        QTest::addColumn<QString>("name");
        // Blue needs b above r by more than 30 and above g by more than 10.
        QTest::newRow("blue") << 22 << 52 << 160 << "dark blue";
        QTest::newRow("blue, light") << 60 << 90 << 200 << "blue";
        // With the Rec. 709 weights this is 0.7152 * 101 + 0.0722 * 112, about 80.3. The next row
        // comes to about 79.5 and is expected to be dark blue. In both rows blue is 11 above
        // green, just enough to count as blue.
        QTest::newRow("blue at luma 80") << 0 << 101 << 112 << "blue";
        QTest::newRow("blue at luma 79") << 0 << 100 << 111 << "dark blue";
        // Exactly 30 above red isn't enough for blue. The colour is then named by its brightness,
        // and at a luma of about 66 that is black.
        QTest::newRow("b = r + 30") << 100 << 50 << 130 << "black";
        // Blue is 80 above red but exactly 10 above green, so it isn't blue either. Its luma of
        // about 106 makes it gray.
        QTest::newRow("b = g + 10") << 50 << 120 << 130 << "gray";
        // Red is 41 above the other two; the row below, with exactly 40, falls back to gray.
        QTest::newRow("red") << 141 << 100 << 100 << "red";
        QTest::newRow("red by 40 only") << 140 << 100 << 100 << "gray";
        // Green is 31 above the other two; the row below, with exactly 30, is gray.
        QTest::newRow("green") << 50 << 81 << 50 << "green";
        QTest::newRow("green by 30 only") << 100 << 130 << 100 << "gray";
        QTest::newRow("gray at luma 90") << 90 << 90 << 90 << "gray";
        QTest::newRow("black at luma 89") << 89 << 89 << 89 << "black";
        QTest::newRow("pad black") << 24 << 26 << 31 << "black";
    }

    void inkColorNames()
    {
        QFETCH(int, r);
        QFETCH(int, g);
        QFETCH(int, b);
        QFETCH(QString, name);
        QCOMPARE(app::inkColorNameOf(r, g, b), name);
    }

    void looks_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // Every step at the smallest size, in both schemes: the cards keep their own colours whatever
    // the scheme, and the signature is drawn on each. With VELMORA_SHOTS set, each step is also
    // saved there as a picture to look at.
    void looks()
    {
        QFETCH(bool, dark);
        // The palette belongs to the whole application, so it is put back at the end for the tests
        // that follow.
        const QPalette before = QApplication::palette();
        QApplication::setPalette(dark ? platform::ColorSchemeHints::standardDarkPalette()
                                      : platform::ColorSchemeHints::standardLightPalette());
        const QString shots = qEnvironmentVariable("VELMORA_SHOTS");
        auto dialog = makeDialog();
        dialog->resize(dialog->minimumSize());
        QTest::qWait(20);
        // The short wait lets layout and painting catch up before the picture is taken. The
        // picture has to exist in each run; it is written to disk only when a folder was given.
        auto shoot = [&](const QString &name) {
            QTest::qWait(20);
            const QImage shot = dialog->grab().toImage();
            QVERIFY(!shot.isNull());
            if (!shots.isEmpty())
                shot.save(QDir(shots).filePath(QStringLiteral("%1-%2.png").arg(dark ? "dark" : "light", name)));
        };
        shoot(QStringLiteral("1-source"));
        holdWorkers = true;
        dialog->loadBytes(encoded(paper(), "PNG"));
        shoot(QStringLiteral("2-loading"));
        holdWorkers = false;
        QVERIFY(dialog->waitWhileBusy(30000));
        shoot(QStringLiteral("3-corners"));
        // The crossing corners from cornersCross(), to have the message in the picture. Reset then
        // restores corners that the extraction accepts.
        dialog->cornerEditor()->setQuad({QPointF(100, 100), QPointF(700, 400), QPointF(700, 100), QPointF(100, 400)});
        click(*dialog, QStringLiteral("cropContinue"));
        shoot(QStringLiteral("4-corners-cross"));
        click(*dialog, QStringLiteral("Reset"));
        holdWorkers = true;
        click(*dialog, QStringLiteral("cropContinue"));
        shoot(QStringLiteral("5-extracting"));
        holdWorkers = false;
        QVERIFY(dialog->waitWhileBusy(60000));
        QCOMPARE(dialog->step(), Step::result);
        shoot(QStringLiteral("6-result"));
        for (QLabel *label : dialog->findChildren<QLabel *>()) {
            // The start of the name is common to the labels of both cards and leaves out all the
            // others.
            if (!label->accessibleName().startsWith(QLatin1String("Your signature on a")))
                continue;
            const bool darkCard = label->accessibleName().contains(QLatin1String("dark"));
            const QImage card = label->pixmap().toImage();
            // A tenth of the way in from the left and the top, where the card's own background is
            // expected and not the signature.
            const QColor corner = card.pixelColor(int(card.width() * 0.1), int(card.height() * 0.1));
            QCOMPARE(corner, darkCard ? QColor(31, 31, 31) : QColor(Qt::white));
            // Ink: light on the dark card, dark on the light one.
            int inked = 0;
            for (int x = 0; x < card.width(); ++x) {
                // Reads the middle row from side to side, which the stroke has to cross somewhere.
                // One pixel is enough, lighter than 150 on the dark card or darker than 100 on the
                // light one.
                const int lightness = card.pixelColor(x, card.height() / 2).lightness();
                inked += darkCard ? lightness > 150 : lightness < 100;
            }
            QVERIFY(inked > 0);
        }
        dialog->retake();
        click(*dialog, QStringLiteral("draw"));
        // Pressed with an empty pad on purpose, so that the picture shows the request to sign
        // first.
        click(*dialog, QStringLiteral("drawContinue"));
        shoot(QStringLiteral("7-draw-empty"));
        dialog->pad()->addStroke({{100, 300, 0.5}, {300, 100, 0.7}, {500, 320, 0.6}, {800, 150, 0.4}});
        shoot(QStringLiteral("8-drawing"));
        dialog->retake();
        // Faint ink, so this extraction ends on the failure page.
        dialog->setPicture(paper(QColor(210, 210, 210)), false);
        click(*dialog, QStringLiteral("cropContinue"));
        QVERIFY(dialog->waitWhileBusy(60000));
        shoot(QStringLiteral("9-failure"));
        QMimeData web;
        web.setUrls({QUrl(QStringLiteral("https://example.com/a.png"))});
        dialog->retake();
        drop(*dialog, &web);
        shoot(QStringLiteral("10-unreadable"));
        dialog.reset();
        QApplication::setPalette(before);
    }

    // The service runs the dialog for capture, and Escape leaves it without a signature.
    void serviceCapture()
    {
        // Queued before capture() is called, because capture() returns only once its dialog has
        // closed. The dialog's own event loop runs this, finds the dialog as the active modal
        // window and sends it the key.
        QTimer::singleShot(0, [] {
            QWidget *active = QApplication::activeModalWidget();
            QVERIFY(active);
            QCOMPARE(active->objectName(), QStringLiteral("signatureCapture"));
            QTest::keyClick(active, Qt::Key_Escape);
        });
        // Leaving by Escape gives the caller an empty result, and the list checked next shows that
        // nothing was stored either.
        QVERIFY(!service->capture(Request{Request::Purpose::add, {}}, nullptr));
        QVERIFY(service->signatures().empty());
    }
};

VELM_TEST_MAIN(SignatureCaptureDialogTest)

#include "tst_signaturecapturedialog.moc"

} // namespace tst_signaturecapturedialog
