// The signature service over a real library on disk, driven the way the editor and the settings
// drive it, with its dialogs answered by its hooks: choosing and inserting with none, one or
// several saved signatures, the menu's names, pictures and dark variants, every edit with its
// failures (forced by triggers that make the library refuse), undo, the purge at start-up, and
// handing a note's PDF to signing.
#include "signatures/signatureservice.h"

#include "clockedlibrary.h"
#include "document/output.h"
#include "document/parse.h"
#include "editor/core/noteeditor.h"
#include "editor/core/signing/signatureediting.h"
#include "memoryjournal.h"
#include "notes/exportgate.h"
#include "notes/resourcelibrary.h"
#include "signatures/signaturetexts.h"
#include "store/content/resourcefiles.h"
#include "store/core/library.h"
#include "store/workingcopy/workingcopy.h"
#include "tests/testmain.h"
#include "tests/tooltips.h"
#include "workingcopyfixture.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QTextBlock>
#include <QTimer>

namespace tst_signatureservice {

using namespace velm;
using app::SignatureCaptureRequest;
using app::SignatureService;
using store::SavedSignature;

namespace {

// 24 * 60 * 60 * 1000. The type is 64 bits wide because 30 days are 2,592,000,000 ms, more than a
// 32-bit int holds.
constexpr qint64 kDayMs = 86'400'000;

// A picture of dark ink: a bar across the middle on a transparent ground.
QByteArray inkPng(int width = 300, int height = 100, QColor ink = QColor(24, 26, 31))
{
    QImage picture(width, height, QImage::Format_RGBA8888);
    // A new QImage holds whatever was in its memory, so the ground has to be cleared before
    // painting. With the default size the bar then starts at (30, 33) and is 240 by 33 pixels.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.fillRect(QRect(width / 10, height / 3, width * 8 / 10, height / 3), ink);
    // Painting is ended before the picture is saved, so the painter no longer holds the image.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return png;
}

// Gives the note as compact JSON, so tests can search it by substring. A failure comes back as
// text too, and so shows up in the comparison that uses it.
QString documentText(const editor::NoteEditor &editor)
{
    QString error;
    const auto document = editor.document(&error);
    return document ? QString::fromUtf8(doc::compactText(*document)) : QStringLiteral("error: ") + error;
}

int signatureImages(const editor::NoteEditor &editor)
{
    // Counting this text works because the JSON is compact: a space after the colon would make the
    // count 0.
    return int(documentText(editor).count(QStringLiteral("\"signature\":true")));
}

void loadJson(editor::NoteEditor &editor, const QJsonArray &blocks)
{
    const doc::ParseResult parsed =
        doc::parse(QJsonObject{{QStringLiteral("type"), QStringLiteral("doc")}, {QStringLiteral("content"), blocks}});
    // A failed check returns from this helper alone; the calling test is marked as failed but runs
    // on with the editor unchanged.
    QVERIFY2(parsed.document, qPrintable(parsed.error));
    editor.loadDocument(*parsed.document);
}

QJsonObject paragraph(const QString &text)
{
    QJsonObject node{{QStringLiteral("type"), QStringLiteral("paragraph")}};
    // An empty paragraph gets no content key at all, rather than a text node with an empty string.
    if (!text.isEmpty())
        node.insert(QStringLiteral("content"),
                    QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}}});
    return node;
}

QJsonObject attachment(const store::Resource &resource)
{
    // The node refers to the stored file by id and carries the file name beside it.
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("attachment")},
                       {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("resourceId"), resource.id},
                                                            {QStringLiteral("filename"), resource.filename}}}};
}

// The position of the block holding the note's only attachment.
int attachmentPosition(editor::NoteEditor &editor)
{
    // The qualified call is needed because the editor has a document() of its own that returns the
    // note. A block made of just the object replacement character is how Qt's text document
    // represents an embedded object.
    for (QTextBlock block = editor.QTextEdit::document()->begin(); block.isValid(); block = block.next())
        if (block.text() == QString(QChar::ObjectReplacementCharacter))
            return block.position();
    return -1;
}

// Lightness of the icon's ink, 0 to 1: the mean over its opaque pixels.
double inkLightness(const QIcon &icon)
{
    // The fixed pixel format makes alpha readable whatever format the icon's pixmap has.
    const QImage image = icon.pixmap(QSize(72, 24)).toImage().convertToFormat(QImage::Format_RGBA8888);
    double sum = 0;
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            // Pixels at the edge of the ink are partly transparent after scaling and are left out
            // of the mean.
            if (colour.alpha() > 200) {
                sum += colour.lightnessF();
                ++count;
            }
        }
    // With no opaque pixel the answer is -1, outside the real range, so an empty icon can't pass
    // for dark ink.
    return count ? sum / count : -1;
}

// Keeps the list's order, so comparing two results checks the order as well as the contents.
QStringList ids(const std::vector<SavedSignature> &list)
{
    QStringList out;
    for (const SavedSignature &signature : list)
        out.append(signature.id);
    return out;
}

} // namespace

class SignatureServiceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testing::ClockedLibrary> library;
    // The service is given plain pointers to the library and to this object. Members are destroyed
    // in reverse order, so it goes before both.
    std::unique_ptr<app::ResourceLibrary> resources;
    std::unique_ptr<SignatureService> service;
    // Texts the service would have shown in a message box, in order.
    QStringList informed;
    QList<SignatureCaptureRequest::Purpose> captures;
    // What the capture hook answers. Empty stands for a cancelled dialog.
    std::optional<SavedSignature> captureAnswer;

    // Writes straight to the library, past the service. The service's own list doesn't show the
    // new signature until it reads the library again, and several tests depend on that gap.
    SavedSignature add(const QString &name, const QByteArray &png = inkPng())
    {
        return store::addSignature(library->library(), png, name, QString());
    }

    void makeService()
    {
        // The hooks take the place of the dialogs, which would otherwise wait for a user and block
        // the test.
        service = std::make_unique<SignatureService>(&library->library(), resources.get(), nullptr);
        service->informHook = [this](const QString &text, QWidget *) { informed.append(text); };
        service->captureHook = [this](const SignatureCaptureRequest &request, QWidget *) {
            captures.append(request.purpose);
            return captureAnswer;
        };
        // A menu that a test didn't ask for ends the run at once. The return after qFatal is never
        // reached.
        service->chooseHook = [](const std::vector<SavedSignature> &) -> std::optional<QString> {
            qFatal("no menu expected");
            return std::nullopt;
        };
    }

    // Makes the library refuse every statement of that kind on the signatures table.
    void refuse(const QString &name, const QString &when)
    {
        // RAISE(ABORT) undoes the statement and reports an error to the caller. Each trigger needs
        // its own name, and the second argument may also narrow it to one column, as in "BEFORE
        // UPDATE OF position".
        library->run(QStringLiteral("CREATE TRIGGER %1 %2 ON signatures BEGIN SELECT RAISE(ABORT, 'refused'); END")
                         .arg(name, when));
    }

    QString pathOf(const SavedSignature &signature)
    {
        // The way to the file leads from the signature to its resource and from there to the
        // content hash. The resource must exist, as the result is used without a check.
        const auto resource = library->library().resource(signature.resourceId);
        return library->library().resourceFiles()->pathOf(resource->sha256);
    }

    store::Resource addPdf(const QByteArray &bytes, const QString &name)
    {
        // The library reads new resources from a device, so the bytes are wrapped in an open
        // buffer.
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        return library->library().addResource(buffer, name, QString(), QString(), QString());
    }

private slots:
    void init()
    {
        library = std::make_unique<testing::ClockedLibrary>();
        resources = std::make_unique<app::ResourceLibrary>(library->library());
        // One test object runs all the tests and their data rows, so what the hooks recorded has
        // to be emptied each time.
        informed.clear();
        captures.clear();
        captureAnswer.reset();
        makeService();
    }

    void cleanup()
    {
        // The service goes first because it points at the other two, and the library last because
        // the resources are built on it.
        service.reset();
        resources.reset();
        library.reset();
        // The gate is shared by the whole process. A test may leave in it a function that refers
        // to its own local variables, so it is emptied after each test.
        app::exportGate() = {};
    }

    // "/signature" and Enter with none, one or three saved, and what the user answers.
    void slashSignature_data()
    {
        QTest::addColumn<int>("saved");
        QTest::addColumn<QString>("menuAnswer"); // "-" no choice, "" New Signature…, else the name
        QTest::addColumn<bool>("captureSaves");
        QTest::addColumn<int>("captured");
        QTest::addColumn<bool>("inserted");
        // With nothing saved there is nothing to choose from: the capture dialog opens directly
        // and the menu answer in these two rows is not used.
        QTest::newRow("none, capture cancelled") << 0 << "-" << false << 1 << false;
        QTest::newRow("none, captured") << 0 << "-" << true << 1 << true;
        QTest::newRow("one, at once") << 1 << "-" << false << 0 << true;
        QTest::newRow("three, the second") << 3 << "Second" << false << 0 << true;
        QTest::newRow("three, nothing chosen") << 3 << "-" << false << 0 << false;
        QTest::newRow("three, New Signature") << 3 << "" << true << 1 << true;
        QTest::newRow("three, new one cancelled") << 3 << "" << false << 1 << false;
    }

    void slashSignature()
    {
        QFETCH(int, saved);
        QFETCH(QString, menuAnswer);
        QFETCH(bool, captureSaves);
        QFETCH(int, captured);
        QFETCH(bool, inserted);
        const QStringList names{QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third")};
        // These are saved with no reload afterwards, so the service has to read the library itself
        // when the command runs.
        for (int i = 0; i < saved; ++i)
            add(names.at(i));
        // The capture dialog saves through the service, as the real one does.
        service->captureHook = [&](const SignatureCaptureRequest &request, QWidget *) -> std::optional<SavedSignature> {
            captures.append(request.purpose);
            if (!captureSaves)
                return std::nullopt;
            return service->addSignature(inkPng(), QStringLiteral("Fresh"));
        };
        // One entry for each menu shown, so the comparison below checks how often it appeared as
        // well as what it listed.
        QList<QStringList> offered;
        service->chooseHook = [&](const std::vector<SavedSignature> &list) -> std::optional<QString> {
            QStringList shown;
            for (const SavedSignature &signature : list)
                shown.append(signature.name);
            offered.append(shown);
            if (menuAnswer == QLatin1String("-"))
                return std::nullopt;
            for (const SavedSignature &signature : list)
                if (signature.name == menuAnswer)
                    return signature.id;
            // An empty id is the answer for "New Signature…". It is reached when the wanted name
            // is empty, since no saved signature has an empty name.
            return QString();
        };

        editor::NoteEditor editor;
        editor.setResourceProvider(resources.get());
        editor.setSignatureProvider(service.get());
        editor.resize(600, 400);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        // The second paragraph is empty, so the command is typed at the start of a line of its
        // own.
        loadJson(editor, {paragraph(QStringLiteral("Dear Sam,")), paragraph(QString())});
        editor.moveCursor(QTextCursor::End);
        QTest::keyClicks(&editor, QStringLiteral("/signature"));
        // Enter runs the command. The hooks answer without waiting, so choosing, capturing and
        // inserting are over when this returns.
        QTest::keyClick(&editor, Qt::Key_Return);

        QCOMPARE(captures.size(), captured);
        // Inserting asks for a signature to use, never for one that replaces another; the dialog's
        // button text depends on this.
        for (SignatureCaptureRequest::Purpose purpose : std::as_const(captures))
            QCOMPARE(purpose, SignatureCaptureRequest::Purpose::use);
        // The menu is shown only for two or more, with the whole list in the library's order.
        QCOMPARE(offered, saved >= 2 ? QList<QStringList>{names.mid(0, saved)} : QList<QStringList>{});
        QCOMPARE(signatureImages(editor), inserted ? 1 : 0);
        // An inserted picture takes the place of the typed command. If the user gives up, the text
        // stays in the note.
        QCOMPARE(documentText(editor).contains(QStringLiteral("/signature")), !inserted);
        QVERIFY(informed.isEmpty());

        // After a cancel the typed command no longer waits for a picture: one placed later, with
        // the cursor still after it, goes beside it and leaves "/signature" as it was typed.
        if (!inserted && saved >= 1) {
            QVERIFY(service->insertSignatureInto(service->signatures().front(), &editor));
            QCOMPARE(signatureImages(editor), 1);
            QVERIFY(documentText(editor).contains(QStringLiteral("/signature")));
        }
    }

    void insertingAnUnreadableSignatureSaysSo()
    {
        const SavedSignature only = add(QStringLiteral("Mine"));
        // The signature's row stays in the library while its picture file is gone.
        QVERIFY(QFile::remove(pathOf(only)));
        editor::NoteEditor editor;
        loadJson(editor, {paragraph(QStringLiteral("x"))});
        // With one saved signature no menu comes up, so the failure has to be reported from the
        // direct path.
        service->insertSignature(&editor);
        QCOMPARE(informed, QStringList{QStringLiteral("The signature couldn't be inserted.")});
        QCOMPARE(signatureImages(editor), 0);
    }

    void menuNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("toolTip");
        // 28 + 8 + 24 = 60 characters, the longest name shown whole.
        const QString sixty = QStringLiteral("A").repeated(28) + QStringLiteral(" middle ") + QStringLiteral("Z").repeated(24);
        QTest::newRow("60 characters") << sixty << sixty << false;
        // 28 + 10 + 23 = 61 characters. The label keeps the first 29 and the last 30, which drops
        // "<i", and the space left before the ellipsis is trimmed. The tag also shows that the
        // tool tip gives the name as text, not as formatting.
        const QString sixtyOne = QStringLiteral("B").repeated(28) + QStringLiteral(" <i>iddle ") + QStringLiteral("Y").repeated(23);
        QTest::newRow("61 characters")
            << sixtyOne << QStringLiteral("B").repeated(28) + QChar(0x2026) + QStringLiteral(">iddle ") + QStringLiteral("Y").repeated(23)
            << true;
        // A menu takes a single & as the mark of a shortcut letter, so it is doubled in the label
        // to be seen as one.
        QTest::newRow("an ampersand stays text") << QStringLiteral("R&D") << QStringLiteral("R&&D") << false;
    }

    void menuNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, label);
        QFETCH(bool, toolTip);
        // Keeps the table honest: a tool tip is expected exactly when the name is over 60
        // characters.
        QCOMPARE(name.size() <= 60, !toolTip);
        add(QStringLiteral("Other"));
        add(name);
        service->reload();
        QWidget owner;
        const std::unique_ptr<QMenu> menu = service->signatureMenu(&owner);
        const QList<QAction *> actions = menu->actions();
        // Two signatures, the separator and "New Signature…".
        QCOMPARE(actions.size(), 4);
        QCOMPARE(actions.at(0)->text(), QStringLiteral("Other"));
        QCOMPARE(actions.at(1)->text(), label);
        // Without a tool tip of its own an action answers with its text.
        QCOMPARE(testing::shownToolTip(actions.at(1)->toolTip()), toolTip ? name : QString(label).replace(QStringLiteral("&&"), QStringLiteral("&")));
        QVERIFY(actions.at(2)->isSeparator());
        QCOMPARE(actions.at(3)->text(), QStringLiteral("New Signature…"));
        // The empty data is what tells this entry from a signature, whose data is its id. The
        // choose hook's empty answer follows the same rule.
        QCOMPARE(actions.at(3)->data().toString(), QString());
        QCOMPARE(actions.at(1)->data().toString(), service->signatures().at(1).id);
        // Qt menus don't show the tool tips of their actions unless this is switched on.
        QVERIFY(menu->toolTipsVisible());
    }

    void shortNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        // 28 letters and a space are the 29 characters kept in front, and a space with 29 letters
        // the 30 kept at the end. The two dashes between them make 61 and are dropped, and both
        // spaces at the cut disappear.
        const QString head = QStringLiteral("x").repeated(28) + QStringLiteral(" ");
        const QString tail = QStringLiteral(" ") + QStringLiteral("y").repeated(29);
        QTest::newRow("61, cut at spaces trimmed") << head + QStringLiteral("--") + tail
                                                   << QStringLiteral("x").repeated(28) + QChar(0x2026) +
                                                          QStringLiteral("y").repeated(29);
        // This character takes two UTF-16 units, so 61 of them are 122 QChars. Counting QChars
        // would shorten the row of 60 as well, and could cut a character in half.
        const QString emoji = QString::fromUtf8("\U0001F58A");
        QTest::newRow("code points, not halves") << emoji.repeated(61) << emoji.repeated(29) + QChar(0x2026) + emoji.repeated(30);
        QTest::newRow("60 code points whole") << emoji.repeated(60) << emoji.repeated(60);
    }

    void shortNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(app::shortSignatureName(name), shown);
    }

    void unreadablePictureHasNoIconAndIsReadAgainLater()
    {
        add(QStringLiteral("Fine"));
        // A picture of its own: signatures with the same bytes share one stored file.
        const SavedSignature broken = add(QStringLiteral("Broken"), inkPng(301, 100));
        service->reload();
        const QString path = pathOf(broken);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The whole content is kept so that the file can be repaired further down.
        const QByteArray good = file.readAll();
        file.close();
        // Makes sure the stored file can be written, since opening it for writing would fail if it
        // were read-only.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A PNG's signature and header chunk take 33 bytes, so 40 end inside the next chunk: the
        // size can still be read, but no picture.
        file.write(good.left(40)); // a PNG cut short
        file.close();

        QWidget owner;
        {
            const std::unique_ptr<QMenu> menu = service->signatureMenu(&owner);
            // One broken picture must not cost the others their icons, and its own entry stays in
            // the menu with its name.
            QVERIFY(!menu->actions().at(0)->icon().isNull());
            QVERIFY(menu->actions().at(1)->icon().isNull());
            QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("Broken"));
        }
        // Both variants are null, as the dark one is made from the same file.
        QVERIFY(service->image(broken.id).isNull());
        QVERIFY(service->darkImage(broken.id).isNull());

        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(good);
        file.close();
        // A failed read is not remembered: once the file is whole again, the same service gives
        // the picture without a reload.
        QCOMPARE(service->image(broken.id).size(), QSize(301, 100));
        const std::unique_ptr<QMenu> menu = service->signatureMenu(&owner);
        QVERIFY(!menu->actions().at(1)->icon().isNull());
    }

    // A picture from another device is never decoded larger than 2048 pixels on its longer side,
    // and is decoded once.
    void largePicturesAreDecodedSmallerAndOnce()
    {
        const SavedSignature large = add(QStringLiteral("Large"), inkPng(3000, 1000));
        // The longer side shrinks from 3000 to 2048, and 1000 * 2048 / 3000 = 682.67 is cut to
        // 682.
        QCOMPARE(service->image(large.id).size(), QSize(2048, 682));
        // With the file gone, the next answers can only come from memory. The dark variant is
        // asked for the first time after this, so it must be made from the picture already
        // decoded.
        QVERIFY(QFile::remove(pathOf(large)));
        QCOMPARE(service->image(large.id).size(), QSize(2048, 682));
        QCOMPARE(service->darkImage(large.id).size(), QSize(2048, 682));
    }

    void darkPaletteShowsDarkVariants_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void darkPaletteShowsDarkVariants()
    {
        QFETCH(bool, dark);
        add(QStringLiteral("One"));
        add(QStringLiteral("Two"));
        service->reload();
        // The palette belongs to the whole application, so it is saved here and put back as soon
        // as the menu is built, before a failed check could leave the test early.
        const QPalette before = QApplication::palette();
        QPalette palette = before;
        // Base alone is changed, so the lightness of that colour decides which variant is used.
        palette.setColor(QPalette::Base, dark ? QColor(30, 30, 30) : QColor(250, 250, 250));
        QApplication::setPalette(palette);
        QWidget owner;
        const std::unique_ptr<QMenu> menu = service->signatureMenu(&owner);
        // The icons are examined after the old palette is back, so the variant must have been
        // settled while the menu was built.
        QApplication::setPalette(before);
        const double lightness = inkLightness(menu->actions().at(0)->icon());
        // The default ink (24, 26, 31) has a lightness of about 0.11, so it passes as it is in the
        // light row and has to be lightened for the dark one. The lower bound of 0 catches the -1
        // of an icon without opaque pixels.
        QVERIFY2(dark ? lightness > 0.6 : (lightness >= 0 && lightness < 0.3), qPrintable(QString::number(lightness)));
        QCOMPARE(menu->actions().at(0)->icon().pixmap(QSize(72, 24)).size(), QSize(72, 24));
    }

    // The real menu, run as a user runs it: the keyboard picks the third entry.
    void menuRunsAndPicksWithTheKeyboard()
    {
        add(QStringLiteral("One"));
        add(QStringLiteral("Two"));
        const SavedSignature third = add(QStringLiteral("Three"));
        // Without the hook the service opens its real menu.
        service->chooseHook = {};
        QWidget owner;
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        // Choosing doesn't return while the menu is open, so the key press is queued beforehand
        // and delivered by the event loop that runs the menu.
        QTimer::singleShot(0, this, [] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(menu);
            // Index 2 is the third signature, as the separator and "New Signature…" come after the
            // signatures.
            menu->setActiveAction(menu->actions().at(2));
            QTest::keyClick(menu, Qt::Key_Return);
        });
        const auto chosen = service->chooseSignature(&owner, owner.mapToGlobal(QPoint(10, 10)));
        QVERIFY(chosen);
        QCOMPARE(chosen->id, third.id);
        // The second round closes the menu with Escape, which must give no choice rather than the
        // previous one.
        QTimer::singleShot(0, this, [] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(menu);
            QTest::keyClick(menu, Qt::Key_Escape);
        });
        QVERIFY(!service->chooseSignature(&owner, owner.mapToGlobal(QPoint(10, 10))));
    }

    void edits_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("error");
        // "emitted" counts the changed signals, and "reloaded" tells whether the service's list
        // matches the library's afterwards.
        QTest::addColumn<int>("emitted");
        QTest::addColumn<bool>("reloaded");
        QTest::newRow("add") << "add" << false << true << "" << 1 << true;
        QTest::newRow("add, not a picture") << "add bad" << false << false << "The signature couldn't be saved." << 0 << false;
        QTest::newRow("add, refused") << "add" << true << false << "The signature couldn't be saved." << 0 << false;
        QTest::newRow("rename") << "rename" << false << true << "" << 1 << true;
        // A rename that fails still reads the list again and signals, so a view that already shows
        // the typed name goes back to the stored one. A failed add or delete leaves the list
        // alone.
        QTest::newRow("rename, empty name") << "rename empty" << false << false << "The signature couldn't be renamed." << 1 << true;
        QTest::newRow("rename, refused") << "rename" << true << false << "The signature couldn't be renamed." << 1 << true;
        QTest::newRow("delete") << "delete" << false << true << "" << 1 << true;
        QTest::newRow("delete, refused") << "delete" << true << false << "The signature couldn't be deleted." << 0 << false;
        QTest::newRow("delete, unknown") << "delete unknown" << false << false << "The signature couldn't be deleted." << 0 << false;
        QTest::newRow("replace") << "replace" << false << true << "" << 1 << true;
        // The new signature was saved before the replace began, so the list is read again even on
        // failure and then shows both.
        QTest::newRow("replace, refused") << "replace" << true << false << "The old signature couldn't be removed." << 1 << true;
    }

    void edits()
    {
        QFETCH(QString, edit);
        QFETCH(bool, refused);
        QFETCH(bool, succeeds);
        QFETCH(QString, error);
        QFETCH(int, emitted);
        QFETCH(bool, reloaded);
        const SavedSignature first = add(QStringLiteral("First"));
        const SavedSignature second = add(QStringLiteral("Second"));
        service->reload();
        // An earlier delete left a step to undo; a failed edit keeps it.
        const SavedSignature earlier = add(QStringLiteral("Earlier"));
        // This delete also reads the list again, so the signature added right after it is the one
        // difference between the service and the library when the edit starts.
        QVERIFY(service->deleteSignature(earlier.id));
        const SavedSignature fresh = add(QStringLiteral("Fresh")); // not yet in the service's list
        if (refused) {
            // Two triggers cover all the edits: deleting marks the row with an UPDATE and keeps
            // it, so refusing updates stops delete and replace too.
            refuse(QStringLiteral("no_insert"), QStringLiteral("BEFORE INSERT"));
            refuse(QStringLiteral("no_update"), QStringLiteral("BEFORE UPDATE"));
        }
        // The spy is made after the preparation, so the earlier delete's signal isn't counted.
        QSignalSpy changed(service.get(), &SignatureService::changed);
        bool result = false;
        // The spaces around "Renamed" must be trimmed before saving, and a name of spaces alone
        // counts as empty and is refused.
        if (edit.startsWith(QLatin1String("add")))
            result = service->addSignature(edit == QLatin1String("add bad") ? QByteArray("GIF89a") : inkPng(), QStringLiteral("New"))
                         .has_value();
        else if (edit == QLatin1String("rename"))
            result = service->renameSignature(second.id, QStringLiteral("  Renamed  "));
        else if (edit == QLatin1String("rename empty"))
            result = service->renameSignature(second.id, QStringLiteral("   "));
        else if (edit == QLatin1String("delete"))
            result = service->deleteSignature(first.id);
        else if (edit == QLatin1String("delete unknown"))
            result = service->deleteSignature(QStringLiteral("0190a1b2-0000-7000-8000-000000000000"));
        else if (edit == QLatin1String("replace"))
            result = service->replaceSignature(first.id, fresh.id);
        QCOMPARE(result, succeeds);
        QCOMPARE(service->lastError(), error);
        QCOMPARE(changed.size(), emitted);
        // The library's own list and the service's agree after a reload; before it, the fresh
        // signature added behind the service's back is missing.
        QCOMPARE(ids(service->signatures()) == ids(store::signatures(library->library(), false)), reloaded);
        // A delete or replace that succeeds takes over the single undo step. For a replace it also
        // records the id of the signature that came in, which undo needs in order to remove it
        // again.
        if (succeeds && (edit == QLatin1String("delete") || edit == QLatin1String("replace"))) {
            QCOMPARE(service->undoKind(), edit);
            QCOMPARE(service->undoId(), first.id);
            QCOMPARE(service->undoName(), QStringLiteral("First"));
            QCOMPARE(service->undoNewId(), edit == QLatin1String("replace") ? fresh.id : QString());
        } else {
            // Adding and renaming have no undo of their own, so after them, as after a failed
            // edit, the step from the earlier delete is still there.
            QCOMPARE(service->undoKind(), QStringLiteral("delete"));
            QCOMPARE(service->undoId(), earlier.id);
        }
        if (edit == QLatin1String("rename"))
            QCOMPARE(service->find(second.id)->name, succeeds ? QStringLiteral("Renamed") : QStringLiteral("Second"));
        // The new signature takes the old one's place at the front instead of staying at the end.
        // After a refusal it is still last.
        if (edit == QLatin1String("replace"))
            QCOMPARE(ids(service->signatures()),
                     succeeds ? QStringList({fresh.id, second.id}) : QStringList({first.id, second.id, fresh.id}));
        // The next edit starts with no error.
        library->run(QStringLiteral("DROP TRIGGER IF EXISTS no_update"));
        // The trigger against updates had to go for this rename to pass; the one against inserts
        // doesn't affect it. The success must clear the text left by a failed edit.
        QVERIFY(service->renameSignature(second.id, QStringLiteral("Again")));
        QCOMPARE(service->lastError(), QString());
    }

    // A replace whose reordering fails leaves the old signature where it was, not deleted.
    void replaceIsWholeOrNothing()
    {
        const SavedSignature first = add(QStringLiteral("First"));
        const SavedSignature second = add(QStringLiteral("Second"));
        const SavedSignature fresh = add(QStringLiteral("Fresh"));
        service->reload();
        // This trigger fires just for updates that set the position column. Marking the old
        // signature as deleted can get through and the reordering then fails, so the two steps
        // have to be undone together.
        refuse(QStringLiteral("no_reorder"), QStringLiteral("BEFORE UPDATE OF position"));
        QVERIFY(!service->replaceSignature(first.id, fresh.id));
        QCOMPARE(service->lastError(), QStringLiteral("The old signature couldn't be removed."));
        QCOMPARE(ids(service->signatures()), QStringList({first.id, second.id, fresh.id}));
        // A replace that didn't happen records nothing to undo.
        QCOMPARE(service->undoKind(), QString());
    }

    void undo_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("refused");
        QTest::newRow("delete") << "delete" << false;
        QTest::newRow("replace") << "replace" << false;
        QTest::newRow("delete, refused") << "delete" << true;
        QTest::newRow("replace, refused") << "replace" << true;
    }

    void undo()
    {
        QFETCH(QString, step);
        QFETCH(bool, refused);
        const SavedSignature first = add(QStringLiteral("First"));
        const SavedSignature second = add(QStringLiteral("Second"));
        const SavedSignature third = add(QStringLiteral("Third"));
        service->reload();
        // Undo has to bring back the order as well as the signature, so the whole list of ids is
        // compared.
        const QStringList before = ids(service->signatures());
        if (step == QLatin1String("delete")) {
            QVERIFY(service->deleteSignature(second.id));
            QCOMPARE(ids(service->signatures()), QStringList({first.id, third.id}));
        } else {
            // The new signature is added at the end, and the replace then moves it to the second
            // place.
            const auto fresh = service->addSignature(inkPng(), QStringLiteral("Fresh"));
            QVERIFY(fresh);
            QVERIFY(service->replaceSignature(second.id, fresh->id));
            QCOMPARE(ids(service->signatures()), QStringList({first.id, fresh->id, third.id}));
            QCOMPARE(service->undoKind(), QStringLiteral("replace"));
        }
        const QStringList after = ids(service->signatures());
        // The trigger is set after the step itself, so the undo alone is refused.
        if (refused)
            refuse(QStringLiteral("no_update"), QStringLiteral("BEFORE UPDATE"));
        QSignalSpy changed(service.get(), &SignatureService::changed);
        QCOMPARE(service->undo(), !refused);
        // The signal comes on failure too, so views can drop their undo offer and show the error.
        QCOMPARE(changed.size(), 1);
        // The step is used up whether undo works or not; a refused undo can't be tried again.
        QCOMPARE(service->undoKind(), QString());
        QCOMPARE(service->lastError(), refused ? QStringLiteral("The signature couldn't be changed.") : QString());
        // Undoing a replace also takes the new signature out of the list: the old ids are back,
        // with none added.
        QCOMPARE(ids(service->signatures()), refused ? after : before);
        // Nothing left to undo: nothing happens.
        QVERIFY(!service->undo());
        QCOMPARE(changed.size(), 1);
    }

    void undoWithNothingRecorded()
    {
        add(QStringLiteral("One"));
        QSignalSpy changed(service.get(), &SignatureService::changed);
        QVERIFY(!service->undo());
        QCOMPARE(changed.size(), 0);
        service->reload();
        QVERIFY(service->deleteSignature(service->signatures().front().id));
        // Forgetting the step doesn't bring the signature back; the deletion stands.
        service->clearUndo();
        QVERIFY(!service->undo());
        QCOMPARE(service->signatures().size(), std::size_t(0));
    }

    void purge_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("removed");
        // The limit is strict: a signature goes when more than 30 days have passed, so exactly 30
        // days still keeps it.
        QTest::newRow("30 days and 1 ms") << qint64(30 * kDayMs + 1) << true;
        QTest::newRow("exactly 30 days") << qint64(30 * kDayMs) << false;
        QTest::newRow("29 days") << qint64(29 * kDayMs) << false;
    }

    void purge()
    {
        QFETCH(qint64, age);
        QFETCH(bool, removed);
        const SavedSignature kept = add(QStringLiteral("Kept"));
        const SavedSignature old = add(QStringLiteral("Old"));
        // The library's clock stands still unless a test moves it, so this is the exact time
        // stored with the deletion.
        const qint64 deletedAt = library->now;
        store::deleteSignature(library->library(), old.id);
        // The second signature is deleted five days later. Even in the oldest row it has been
        // deleted for 25 days and 1 ms, so the purge must leave it.
        library->now += 5 * kDayMs;
        const SavedSignature recent = add(QStringLiteral("Recent"));
        store::deleteSignature(library->library(), recent.id);
        // The service's clock is set apart from the library's, so the age can be chosen to the
        // millisecond.
        service->clock = [&] { return deletedAt + age; };
        QSignalSpy changed(service.get(), &SignatureService::changed);
        service->purgeDeleted();
        QCOMPARE(changed.size(), removed ? 1 : 0);
        // Deleted signatures are included in this list, which is what tells a purged one from one
        // that is merely marked.
        const auto all = ids(store::signatures(library->library(), true));
        QCOMPARE(all.contains(old.id), !removed);
        QVERIFY(all.contains(recent.id));
        QVERIFY(all.contains(kept.id));
        // A purge that fails is silent.
        library->run(QStringLiteral("DROP TABLE signatures"));
        // With the table gone the statement fails. The service must neither throw nor signal, as
        // nobody has asked for a purge at start-up.
        service->purgeDeleted();
        QCOMPARE(changed.size(), removed ? 1 : 0);
        service->reload();
        // Reading the list fails as well and leaves it empty, not filled with the old entries.
        QVERIFY(service->signatures().empty());
    }

    void signingAPdfWhoseFileIsMissing()
    {
        const store::Resource pdf = addPdf("%PDF-1.4\n% lease\n", QStringLiteral("Lease.pdf"));
        // The library still lists the PDF, but its bytes can't be read.
        QVERIFY(QFile::remove(library->library().resourceFiles()->pathOf(pdf.sha256)));
        int opened = 0;
        service->signPdfHook = [&](const app::SignPdfRequest &) -> std::optional<QString> {
            ++opened;
            return std::nullopt;
        };
        editor::NoteEditor editor;
        service->signPdf(pdf.id, 0, &editor);
        // An id the library doesn't know is the second case and ends with the same message.
        service->signPdf(QStringLiteral("0190a1b2-0000-7000-8000-000000000000"), 0, &editor);
        // The PDF is read before the dialog is opened, so the user never sees a dialog that has
        // nothing to sign.
        QCOMPARE(opened, 0);
        QCOMPARE(informed, QStringList(2, QStringLiteral("This PDF can't be signed: Velmora couldn't read it.")));
    }

    // The sign-PDF dialog, answered by its hook, adds the signed copy after the source; the saved
    // copy's name is told, a cancel tells nothing.
    void signedCopyIsAddedAndTold_data()
    {
        QTest::addColumn<bool>("saves");
        QTest::addColumn<bool>("sourceLeft");
        QTest::newRow("saved") << true << false;
        QTest::newRow("cancelled") << false << false;
        QTest::newRow("source left the note") << true << true;
    }

    void signedCopyIsAddedAndTold()
    {
        QFETCH(bool, saves);
        QFETCH(bool, sourceLeft);
        const QByteArray bytes("%PDF-1.4\n% lease\n");
        // The upper-case ending is deliberate: it has to be recognised and not kept as part of the
        // name, giving "Lease (signed).pdf".
        const store::Resource pdf = addPdf(bytes, QStringLiteral("Lease.PDF"));
        editor::NoteEditor editor;
        editor.setResourceProvider(resources.get());
        editor.setSignatureProvider(service.get());
        loadJson(editor, {paragraph(QStringLiteral("Terms")), attachment(pdf), paragraph(QStringLiteral("End"))});
        const int position = attachmentPosition(editor);
        // "Terms" comes first, so the attachment can't be at 0, and -1 would mean that it wasn't
        // found.
        QVERIFY(position > 0);
        QString copyMessage;
        service->signPdfHook = [&](const app::SignPdfRequest &request) -> std::optional<QString> {
            // The hook has to return a value, so the checking macros can't be used in it. A wrong
            // request is answered with a name that no row expects, and the comparisons after the
            // call then fail. In a plain library the pages come straight from the stored file.
            if (request.resourceId != pdf.id || request.bytes != bytes || request.fileName != QLatin1String("Lease.PDF") ||
                request.position != position || request.editor != &editor || !request.pages.showPages ||
                request.pages.path != library->library().resourceFiles()->pathOf(pdf.sha256))
                return QStringLiteral("wrong request");
            if (!saves)
                return std::nullopt;
            if (sourceLeft) {
                // Removes the attachment while the dialog is still open, so the position given in
                // the request no longer leads to it.
                QTextCursor cursor(editor.QTextEdit::document()->findBlock(position));
                cursor.select(QTextCursor::BlockUnderCursor);
                cursor.removeSelectedText();
            }
            const SignatureService::SignedCopy copy =
                service->addSignedCopy(bytes + "% signed\n", request.resourceId, request.position, request.editor);
            copyMessage = copy.message;
            return copy.fileName;
        };
        service->signPdf(pdf.id, position, &editor);
        const QString text = documentText(editor);
        if (!saves) {
            QVERIFY(informed.isEmpty());
            QVERIFY(!text.contains(QStringLiteral("(signed)")));
        } else if (sourceLeft) {
            QVERIFY(informed.isEmpty());
            // The reason goes back to the dialog in the copy's message, so the service shows no
            // message of its own.
            QCOMPARE(copyMessage, QStringLiteral("The PDF is no longer in this note, so the signed copy wasn't added."));
            QVERIFY(!text.contains(QStringLiteral("(signed)")));
            // The stored copy stays in the library.
            QCOMPARE(library->count(QStringLiteral("resources"), QStringLiteral("filename = ?"), {QStringLiteral("Lease (signed).pdf")}), 1);
        } else {
            QCOMPARE(informed, QStringList{QStringLiteral("Saved “Lease (signed).pdf” next to the original.")});
            QCOMPARE(copyMessage, QString());
            // The source's id, the copy's name and the last paragraph must follow in this order,
            // which places the copy directly after its source.
            QVERIFY2(text.indexOf(pdf.id) < text.indexOf(QStringLiteral("Lease (signed).pdf")), qPrintable(text));
            QVERIFY(text.indexOf(QStringLiteral("Lease (signed).pdf")) < text.indexOf(QStringLiteral("End")));
        }
    }

    void signedCopyOfAnUnknownSource()
    {
        // Without a known source there is neither a name to derive the copy's from nor a place for
        // it: the file name is empty and the general message is given.
        const SignatureService::SignedCopy copy =
            service->addSignedCopy("%PDF-1.4\n", QStringLiteral("0190a1b2-0000-7000-8000-000000000000"), 0, nullptr);
        QCOMPARE(copy.fileName, QString());
        QCOMPARE(copy.message, QStringLiteral("Couldn't sign the PDF."));
        const store::Resource pdf = addPdf("%PDF-1.4\n", QStringLiteral("A.pdf"));
        // Here the source is known but there is no editor, which is treated like a note that has
        // lost the PDF.
        const SignatureService::SignedCopy noEditor = service->addSignedCopy("%PDF-1.4\n%s\n", pdf.id, 0, nullptr);
        QCOMPARE(noEditor.message, QStringLiteral("The PDF is no longer in this note, so the signed copy wasn't added."));
    }

    // In an encrypted library no plain file exists: pages are shown only when the export gate
    // lets a temporary plain copy be made.
    void encryptedLibraryAsksTheGate_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::newRow("gate refuses") << false;
        QTest::newRow("gate allows") << true;
    }

    void encryptedLibraryAsksTheGate()
    {
        QFETCH(bool, allowed);
        QTemporaryDir dir;
        // The working copy starts from an empty database, with a journal kept in memory and a test
        // cipher. It is declared before the library that is opened by its name, so the library is
        // closed first.
        auto copy = store::WorkingCopy::open(
            store::JournalContents{store::testing::imageFromSql({}), {}, false},
            std::make_shared<store::testing::MemoryJournal>(), std::make_shared<store::testing::TestCipher>(),
            dir.filePath(QStringLiteral("sealed")));
        auto sealed = store::Library::open(copy->name(), {});
        // This service works on the sealed library instead of the fixture's, so it needs its own
        // inform hook; messages still go to the same list.
        SignatureService sealedService(sealed.get(), nullptr, nullptr);
        sealedService.informHook = [this](const QString &text, QWidget *) { informed.append(text); };
        QBuffer buffer;
        buffer.setData("%PDF-1.4\n% private\n");
        buffer.open(QIODevice::ReadOnly);
        const store::Resource pdf = sealed->addResource(buffer, QStringLiteral("Private.pdf"), QString(), QString(), QString());
        int asked = 0;
        // The gate refers to this test's variables, so it must not outlive the test; cleanup
        // empties it.
        app::exportGate() = [&](QWidget *) {
            ++asked;
            return allowed;
        };
        // Optional, so that a dialog that never opened can be told from one opened without pages.
        std::optional<app::SignPdfPages> pages;
        QByteArray read;
        sealedService.signPdfHook = [&](const app::SignPdfRequest &request) -> std::optional<QString> {
            pages = request.pages;
            read = request.bytes;
            return std::nullopt;
        };
        editor::NoteEditor editor;
        sealedService.signPdf(pdf.id, 0, &editor);
        // The dialog opens in both rows. A refusal takes away the view of the pages, not the
        // signing.
        QVERIFY(pages);
        // The user is asked once for each signing, not again for each use of the plain copy.
        QCOMPARE(asked, 1);
        QCOMPARE(pages->showPages, allowed);
        // No path is given even when the gate allows it, as there is no plain file yet.
        QCOMPARE(pages->path, QString());
        // The bytes are decrypted in memory and handed over whichever way the gate answered.
        QCOMPARE(read, QByteArray("%PDF-1.4\n% private\n"));
        QVERIFY(informed.isEmpty());
    }

    void sharedTexts()
    {
        QCOMPARE(app::inkFailureText(1),
                 QStringLiteral("The photo is too dark to tell the ink from the paper. Take it again on white paper in good light."));
        // A code without a text of its own gives an empty string here, while the signing texts
        // below fall back to a general sentence.
        QCOMPARE(app::inkFailureText(3), QString());
        QCOMPARE(app::signFailureText(1),
                 QStringLiteral("This PDF is password-protected. Remove its password in another app, then attach it again to sign it."));
        QCOMPARE(app::signFailureText(7), QStringLiteral("Couldn't sign the PDF."));
        // The label follows the purpose: a signature captured for inserting is used at once, one
        // captured as a replacement is just saved.
        QCOMPARE(app::captureButtonText({SignatureCaptureRequest::Purpose::use, {}}), QStringLiteral("Use Signature"));
        QCOMPARE(app::captureButtonText({SignatureCaptureRequest::Purpose::replace, {}}), QStringLiteral("Save Signature"));
    }
};

VELM_TEST_MAIN(SignatureServiceTest)

#include "tst_signatureservice.moc"

} // namespace tst_signatureservice
