// The Signatures tab over a real library: the empty list with its scribble and Add, delete with the
// undo bar and Ctrl+Z, replace and a cancelled replace, renames that change nothing, long names
// elided, the row pictures, and a dark palette rebuilding the rows.
#include "signatures/signaturessettingspage.h"

#include "signpdffixture.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace tst_signaturessettingspage {

using namespace velm;
using app::SignaturesSettingsPage;
using testing::signpdf::Fixture;

namespace {

// Looks through the whole tree under parent by object name. The result is null when no such button
// exists, and the callers use it unchecked, so renaming a button in the page crashes these tests
// instead of failing them.
QPushButton *button(QWidget *parent, const QString &name)
{
    return parent->findChild<QPushButton *>(name);
}

// Rows carry the signature's id in their object name, so a row is found by id even when its shown
// name is elided or has changed.
QWidget *rowOf(QWidget *page, const store::SavedSignature &signature)
{
    return page->findChild<QWidget *>(QStringLiteral("signature-") + signature.id);
}

// Reads the text shown in the rows rather than the stored names, so a long name would come back
// elided. The order is that of findChildren, which follows the object tree and not the positions
// on screen.
QStringList rowNames(QWidget *page)
{
    QStringList names;
    // The hyphen in the prefix keeps signatureUndo and signaturesEmpty out of the list. Hidden
    // rows are skipped as well, since only what the user can see should count.
    for (QWidget *row : page->findChildren<QWidget *>())
        if (row->objectName().startsWith(QLatin1String("signature-")) && row->isVisibleTo(page))
            names.append(row->findChild<QLabel *>(QStringLiteral("name"))->text());
    return names;
}

// Alpha and lightness of the darkest or lightest opaque-ish pixel along the frame's top edge.
QColor frameColour(const QPixmap &pixmap)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_RGBA8888);
    // A single sample, the middle of the top row, stands for the whole frame. In a picture 160
    // pixels wide it is the pixel at (80, 0).
    return image.pixelColor(image.width() / 2, 0);
}

// Counts pixels with an alpha above 20, so faint antialiasing is not taken for ink. The area is in
// device pixels and must lie inside the picture; callers scale it by the pixel ratio first.
int inkedPixels(const QPixmap &pixmap, const QRect &area)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_RGBA8888);
    int count = 0;
    // The bounds are inclusive because QRect's bottom and right are the last row and column inside
    // it: an area at (50, 10) of 60 × 36 covers x 50 to 109 and y 10 to 45.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y).alpha() > 20)
                ++count;
    return count;
}

// The page is built on a raw pointer to the fixture's service. Members are destroyed in reverse
// order, so the fixture must stay declared before the page to outlive it.
struct Shown {
    Fixture fixture;
    std::unique_ptr<SignaturesSettingsPage> page;

    // Tests add their signatures before calling this, so the page is built over a filled library.
    // The page is assigned before the first check that can fail.
    void open()
    {
        page = std::make_unique<SignaturesSettingsPage>(fixture.service.get());
        page->resize(640, 480);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        // Keyboard focus exists only in an active window; without this,
        // QApplication::focusWidget() could be null when the undo test sends its keys.
        page->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(page.get()));
    }
};

} // namespace

class SignaturesSettingsPageTest : public QObject {
    Q_OBJECT

private slots:
    void noneSavedThenAdded()
    {
        Shown shown;
        QList<app::SignatureCaptureRequest::Purpose> purposes;
        // Answers the capture request without any dialog: it notes the purpose and saves a 300 ×
        // 100 picture, whose size the row must show later.
        shown.fixture.service->captureHook = [&](const app::SignatureCaptureRequest &request,
                                                 QWidget *) -> std::optional<store::SavedSignature> {
            purposes.append(request.purpose);
            return shown.fixture.service->addSignature(testing::signpdf::inkPng(300, 100), QStringLiteral("Sam"));
        };
        shown.open();
        SignaturesSettingsPage *page = shown.page.get();
        QWidget *empty = page->findChild<QWidget *>(QStringLiteral("signaturesEmpty"));
        QVERIFY(empty && empty->isVisible());
        auto *picture = empty->findChild<QLabel *>(QStringLiteral("picture"));
        // This is the logical size. On a screen with ratio 2 the pixmap has twice the pixels each
        // way, so the area probed below becomes (100, 20) with 120 × 72.
        QCOMPARE(picture->size(), QSize(160, 56));
        // The scribble runs through the middle of the dashed frame.
        QVERIFY(inkedPixels(picture->pixmap(), QRect(QPoint(50, 10) * picture->pixmap().devicePixelRatio(),
                                                        QSize(60, 36) * picture->pixmap().devicePixelRatio())) > 20);
        QPushButton *add = button(page, QStringLiteral("addSignature"));
        QVERIFY(add->isVisible());
        // The undo bar exists from the start and is merely hidden.
        QVERIFY(!page->findChild<QWidget *>(QStringLiteral("signatureUndo"))->isVisible());
        add->click();
        QCOMPARE(purposes, QList<app::SignatureCaptureRequest::Purpose>{app::SignatureCaptureRequest::Purpose::add});
        // Events posted by the click are handled before the rows are read.
        QCoreApplication::processEvents();
        QCOMPARE(rowNames(page), QStringList{QStringLiteral("Sam")});
        QVERIFY(!add->isVisible());
        // The empty state is removed, not hidden, so the pointers taken from it above must not be
        // used from here on.
        QVERIFY(!page->findChild<QWidget *>(QStringLiteral("signaturesEmpty")));
        auto *size = rowOf(page, shown.fixture.service->signatures().front())->findChild<QLabel *>(QStringLiteral("size"));
        QCOMPARE(size->text(), QStringLiteral("300 × 100 pixels"));
        QCOMPARE(size->property("secondary").toBool(), true);
    }

    // Delete shows the undo bar; Ctrl+Z within the page brings the signature back to its place.
    void deleteThenUndoWithCtrlZ()
    {
        Shown shown;
        const store::SavedSignature first = shown.fixture.add(QStringLiteral("First"));
        // The name holds markup on purpose: the undo label has to show the tag literally.
        const store::SavedSignature second = shown.fixture.add(QStringLiteral("Second <b>"));
        shown.fixture.add(QStringLiteral("Third"));
        shown.open();
        SignaturesSettingsPage *page = shown.page.get();
        QCOMPARE(rowNames(page), (QStringList{QStringLiteral("First"), QStringLiteral("Second <b>"), QStringLiteral("Third")}));
        QVERIFY(!button(page, QStringLiteral("addSignature"))->isVisible());
        // Deleting the middle one of three makes the place matter: putting it back at the end
        // would give First, Third, Second and fail below.
        button(rowOf(page, second), QStringLiteral("delete"))->click();
        QCoreApplication::processEvents();
        QCOMPARE(rowNames(page), (QStringList{QStringLiteral("First"), QStringLiteral("Third")}));
        auto *bar = page->findChild<QWidget *>(QStringLiteral("signatureUndo"));
        QVERIFY(bar->isVisible());
        auto *label = bar->findChild<QLabel *>();
        QCOMPARE(label->text(), QStringLiteral("Signature deleted: Second <b>"));
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->accessibleName(), label->text());
        // Focus goes to a button in a row that survived the delete, so the shortcut is shown to
        // work from a child widget and not just from the page itself.
        button(rowOf(page, first), QStringLiteral("rename"))->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
        QCoreApplication::processEvents();
        QCOMPARE(rowNames(page), (QStringList{QStringLiteral("First"), QStringLiteral("Second <b>"), QStringLiteral("Third")}));
        QVERIFY(!bar->isVisible());
        // Nothing left to undo: Ctrl+Z does nothing.
        QSignalSpy changed(shown.fixture.service.get(), &app::SignatureService::changed);
        // The spy starts after the first undo, so it counts only what this second Ctrl+Z causes.
        page->setFocus();
        QTest::keyClick(page, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(changed.count(), 0);
    }

    void replaceAndCancelledReplace_data()
    {
        QTest::addColumn<bool>("saves");
        QTest::newRow("replaced") << true;
        QTest::newRow("cancelled") << false;
    }

    // The new signature has to take the old one's place in the middle, and undo has to swap them
    // back. A cancelled capture must leave the list and the undo bar untouched.
    void replaceAndCancelledReplace()
    {
        QFETCH(bool, saves);
        Shown shown;
        shown.fixture.add(QStringLiteral("First"));
        const store::SavedSignature old = shown.fixture.add(QStringLiteral("Old"));
        shown.fixture.add(QStringLiteral("Last"));
        shown.fixture.service->captureHook = [&](const app::SignatureCaptureRequest &request,
                                                 QWidget *) -> std::optional<store::SavedSignature> {
            // A wrong purpose or id looks like a cancel, so in the "replaced" case the old name
            // would stay and the comparison of names would fail.
            if (request.purpose != app::SignatureCaptureRequest::Purpose::replace || request.signature.id != old.id)
                return std::nullopt;
            if (!saves)
                return std::nullopt;
            return shown.fixture.service->addSignature(testing::signpdf::inkPng(200, 100), QStringLiteral("New"));
        };
        shown.open();
        SignaturesSettingsPage *page = shown.page.get();
        button(rowOf(page, old), QStringLiteral("replace"))->click();
        QCoreApplication::processEvents();
        auto *bar = page->findChild<QWidget *>(QStringLiteral("signatureUndo"));
        if (!saves) {
            QCOMPARE(rowNames(page), (QStringList{QStringLiteral("First"), QStringLiteral("Old"), QStringLiteral("Last")}));
            QVERIFY(!bar->isVisible());
            return;
        }
        QCOMPARE(rowNames(page), (QStringList{QStringLiteral("First"), QStringLiteral("New"), QStringLiteral("Last")}));
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->findChild<QLabel *>()->text(), QStringLiteral("Signature replaced: Old"));
        // Undo goes through the bar's button here; the delete test covers the keys.
        button(bar, QStringLiteral("undoSignature"))->click();
        QCoreApplication::processEvents();
        QCOMPARE(rowNames(page), (QStringList{QStringLiteral("First"), QStringLiteral("Old"), QStringLiteral("Last")}));
        QVERIFY(!bar->isVisible());
    }

    // Changes is the number of changed signals expected. "-" is a marker that the hook turns into
    // a cancel, not a name to store.
    void rename_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("changes");
        QTest::newRow("spaces only") << QStringLiteral("   ") << QStringLiteral("Sam") << 0;
        QTest::newRow("the same name") << QStringLiteral("Sam") << QStringLiteral("Sam") << 0;
        QTest::newRow("cancelled") << QStringLiteral("-") << QStringLiteral("Sam") << 0;
        QTest::newRow("spaced name") << QStringLiteral("  Sam Lee ") << QStringLiteral("Sam Lee") << 1;
    }

    void rename()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(int, changes);
        Shown shown;
        const store::SavedSignature signature = shown.fixture.add(QStringLiteral("Sam"));
        shown.open();
        SignaturesSettingsPage *page = shown.page.get();
        QStringList offered;
        // Takes the place of the name prompt and returns the text untrimmed, so the trimming has
        // to happen behind it: "  Sam Lee " is stored as "Sam Lee" with one signal, while spaces
        // alone keep "Sam" with none.
        page->renameHook = [&](const QString &current) -> std::optional<QString> {
            offered.append(current);
            if (typed == QLatin1String("-"))
                return std::nullopt;
            return typed;
        };
        // Created after the signature is added, so that adding it is not counted.
        QSignalSpy changed(shown.fixture.service.get(), &app::SignatureService::changed);
        button(rowOf(page, signature), QStringLiteral("rename"))->click();
        QCoreApplication::processEvents();
        QCOMPARE(offered, QStringList{QStringLiteral("Sam")});
        QCOMPARE(changed.count(), changes);
        QCOMPARE(shown.fixture.service->find(signature.id)->name, stored);
        QCOMPARE(rowNames(page), QStringList{stored});
    }

    void longNameIsElided()
    {
        Shown shown;
        const QString name = QStringLiteral("Samantha Alexandra Wilhelmina Montgomery-Featherstonehaugh of Velmora");
        const store::SavedSignature signature = shown.fixture.add(name);
        shown.open();
        auto *label = rowOf(shown.page.get(), signature)->findChild<QLabel *>(QStringLiteral("name"));
        // U+2026 is the ellipsis. With the start and the end both still present, the name must
        // have been cut in the middle.
        QVERIFY2(label->text().contains(QChar(0x2026)), qPrintable(label->text()));
        QVERIFY(label->text().startsWith(QStringLiteral("Sam")));
        QVERIFY(label->text().endsWith(QStringLiteral("Velmora")));
        // Measured with the label's own font, so the limit of 220 holds whatever font the platform
        // picks.
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= 220);
        QCOMPARE(label->toolTip(), name);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        auto *picture = rowOf(shown.page.get(), signature)->findChild<QLabel *>(QStringLiteral("picture"));
        QCOMPARE(picture->accessibleName(), QStringLiteral("Picture of the signature"));
    }

    // A dark palette rebuilds the rows: white frames and the dark variants of the pictures.
    void darkPaletteRebuilds()
    {
        Shown shown;
        const store::SavedSignature signature = shown.fixture.add(QStringLiteral("Sam"));
        shown.open();
        SignaturesSettingsPage *page = shown.page.get();
        QWidget *lightRow = rowOf(page, signature);
        // The colour is copied out before the palette changes, since the row and its label may not
        // survive the rebuild.
        const QColor light = frameColour(lightRow->findChild<QLabel *>(QStringLiteral("picture"))->pixmap());
        QVERIFY2(light.alpha() > 20 && light.lightness() < 60, qPrintable(light.name(QColor::HexArgb)));
        QPalette dark = page->palette();
        dark.setColor(QPalette::Base, QColor(30, 30, 30));
        dark.setColor(QPalette::Window, QColor(40, 40, 40));
        page->setPalette(dark);
        QCoreApplication::processEvents();
        // Looked up again by id, because the earlier pointer may belong to a row that has been
        // replaced.
        QWidget *darkRow = rowOf(page, signature);
        QVERIFY(darkRow != lightRow || darkRow->isVisible());
        const QPixmap picture = darkRow->findChild<QLabel *>(QStringLiteral("picture"))->pixmap();
        const QColor frame = frameColour(picture);
        QVERIFY2(frame.alpha() > 20 && frame.lightness() > 200, qPrintable(frame.name(QColor::HexArgb)));
        // The ink of the dark variant is light.
        const QImage image = picture.toImage().convertToFormat(QImage::Format_RGBA8888);
        // The centre pixel stands for the ink, so the fixture's picture must have ink in its
        // middle.
        const QColor ink = image.pixelColor(image.width() / 2, image.height() / 2);
        QVERIFY2(ink.alpha() > 200 && ink.lightness() > 128, qPrintable(ink.name(QColor::HexArgb)));
    }

    void pictureSizes_data()
    {
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QSize>("pixels");
        QTest::newRow("1") << qreal(1) << QSize(160, 56);
        QTest::newRow("1.5") << qreal(1.5) << QSize(240, 84);
        QTest::newRow("2") << qreal(2) << QSize(320, 112);
    }

    // Calls the drawing function directly with each ratio, so the result does not depend on the
    // screen the test runs on.
    void pictureSizes()
    {
        QFETCH(qreal, ratio);
        QFETCH(QSize, pixels);
        const QPixmap empty = app::signaturePicture(QImage(), false, false, ratio);
        // A pixmap's size is in device pixels: 160 × 56 at ratio 1.5 gives 240 × 84.
        QCOMPARE(empty.size(), pixels);
        // No picture and no dashes: the frame alone.
        QCOMPARE(inkedPixels(empty, QRect(QPoint(20, 10) * ratio, QSize(120, 36) * ratio)), 0);
        // Four times as wide as high, so the width limits the fit: 147 / 400 scales the height of
        // 100 to 36.75.
        QImage wide(400, 100, QImage::Format_RGBA8888);
        wide.fill(Qt::black);
        const QPixmap drawn = app::signaturePicture(wide, false, false, ratio);
        // Fitted into the frame less 6: 147 × 36.75 centred, so the corners stay clear.
        QVERIFY(inkedPixels(drawn, QRect(QPoint(80, 28) * ratio, QSize(2, 2) * ratio)) > 0);
        // The ink starts at (56 - 36.75) / 2, about 9.6 from the top, so rows 2 to 5 at ratio 1
        // lie between the frame line and the ink and must be clear.
        QCOMPARE(inkedPixels(drawn, QRect(QPoint(80, 2) * ratio, QSize(2, 4) * ratio)), 0);
    }
};

} // namespace tst_signaturessettingspage

// The test class has Q_OBJECT inside a .cpp file, so the moc output must be included here, after
// the class, for its slots to be found and linked.
VELM_TEST_MAIN(tst_signaturessettingspage::SignaturesSettingsPageTest)
#include "tst_signaturessettingspage.moc"
