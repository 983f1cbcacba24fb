// The About window, the notices window and the licences folder they look for.
#include "apps/windows/aboutdialog.h"
#include "apps/windows/appearance.h"
#include "platform/desktopfiles.h"

#include "dialogdriver.h"
#include "tests/testmain.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace velm::app {

namespace {

// Looks through all descendants for the object name the dialog gave the label, so a label renamed
// in the dialog must be renamed in these tests too.
QLabel *label(QWidget *dialog, const char *name)
{
    return dialog->findChild<QLabel *>(QString::fromLatin1(name));
}

// The opaque pixels of an image, as colours without alpha.
QSet<QRgb> opaqueColours(const QImage &image)
{
    QSet<QRgb> colours;
    // One known layout with plain, not premultiplied, colour values, whatever format the pixmap
    // came in.
    const QImage plain = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            const QRgb pixel = plain.pixel(x, y);
            // The half-transparent pixels that smooth scaling leaves along the letter edges are
            // passed over, so lettering in one colour gives a set of one. The mask drops the alpha
            // byte: 0xFFE6E6E6 is kept as 0xE6E6E6.
            if (qAlpha(pixel) == 255)
                colours.insert(pixel & 0xFFFFFF);
        }
    }
    return colours;
}

// A palette that is plainly light or dark whichever of these roles a widget reads: the three
// surface roles share one colour and the three text roles another. Other roles keep the
// application's defaults.
QPalette scheme(bool dark)
{
    QPalette palette;
    const QColor window = dark ? QColor(32, 33, 36) : QColor(250, 250, 250);
    const QColor text = dark ? QColor(230, 230, 230) : QColor(20, 20, 20);
    for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        palette.setColor(role, window);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, text);
    return palette;
}

} // namespace

// Each test builds its own dialog. What outlives a test is the application version, the licence
// folders on disk and the desktop hook; cleanup() resets the last two.
class TestAboutDialog : public QObject {
    Q_OBJECT

    // The licence folders the tests make beside the test program, removed after each test.
    QStringList madeFolders;

    // Writes a notices file into a folder given relative to the test program. With the program in
    // /b/tests, "../licenses" becomes /b/licenses; cleaning the path removes the "..", so it has
    // the same form as the path the test expects.
    void makeLicences(const QString &relative, const QByteArray &text)
    {
        const QString folder =
            QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath(relative));
        QVERIFY(QDir().mkpath(folder));
        // Noted before the file is written, so that cleanup() removes the folder even when opening
        // the file fails.
        madeFolders.append(folder);
        QFile file(QDir(folder).filePath("ThirdPartyNotices.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is flushed and closed when it goes out of scope here, so the text is on disk
        // before the caller reads it back.
        file.write(text);
    }

private slots:
    // Set before any dialog is built, because the About window's version line is expected to read
    // "Version 9.8.7 (654)".
    void initTestCase() { QCoreApplication::setApplicationVersion("9.8.7 (654)"); }

    // Runs after every data row as well as every test, failed ones included. A folder left by
    // "above the program" would otherwise still be found in the later rows.
    void cleanup()
    {
        for (const QString &folder : std::as_const(madeFolders))
            QDir(folder).removeRecursively();
        madeFolders.clear();
        // The hook set in noticesAndLicences() refers to a local variable of that test, so it must
        // not outlive it.
        platform::desktopOpenHook() = nullptr;
    }

    void aboutShowsWhatTheProgramIs()
    {
        AboutDialog dialog;
        QCOMPARE(dialog.objectName(), QString("about"));
        QCOMPARE(dialog.windowTitle(), QString("About Velmora"));
        QCOMPARE(label(&dialog, "aboutName")->text(), QString("Velmora"));
        QCOMPARE(label(&dialog, "aboutName")->font().pixelSize(), 28);
        QCOMPARE(label(&dialog, "aboutVersion")->text(), QString("Version 9.8.7 (654)"));
        QVERIFY(label(&dialog, "aboutVersion")->textInteractionFlags() & Qt::TextSelectableByMouse);
        QCOMPARE(label(&dialog, "aboutTagline")->text(), QString("Notes that stay yours."));
        // qVersion() gives the version of the Qt library loaded at run time, which can differ from
        // the one the program was compiled with.
        QCOMPARE(label(&dialog, "aboutQt")->text(),
                 QString("Built with Qt %1, used under the GNU Lesser General Public License version 3. "
                         "Qt's libraries are separate files you may replace.")
                     .arg(qVersion()));
        QVERIFY(label(&dialog, "aboutQt")->wordWrap());
        QVERIFY(!label(&dialog, "aboutCopyright")->text().isEmpty());
        QCOMPARE(label(&dialog, "aboutCopyright")->textFormat(), Qt::PlainText);
        QLabel *website = label(&dialog, "aboutWebsite");
        // With this on, the label opens the link itself and needs no slot for the click.
        QVERIFY(website->openExternalLinks());
        QVERIFY(website->text().contains("<a href=\"https://"));
        QVERIFY(website->accessibleName().contains("https://"));
        QVERIFY(!label(&dialog, "aboutIcon")->pixmap().isNull());
        QCOMPARE(label(&dialog, "aboutIcon")->accessibleName(), QString("Velmora icon"));
        // The wordmark image is in the resources, so the stand-in text is not shown.
        QVERIFY(!label(&dialog, "aboutWordmark")->pixmap().isNull());
        QVERIFY(label(&dialog, "aboutWordmark")->text().isEmpty());
        QCOMPARE(label(&dialog, "aboutWordmark")->accessibleName(), QString("Orrindale"));
        auto *close = dialog.findChild<QPushButton *>("aboutClose");
        QVERIFY(close->isDefault());
        QCOMPARE(dialog.findChild<QPushButton *>("aboutNotices")->text(),
                 QString("Third-Party Notices\u2026"));
    }

    void aboutCannotBeResized()
    {
        AboutDialog dialog;
        dialog.show();
        QCOMPARE(dialog.width(), 520);
        QCOMPARE(dialog.minimumWidth(), 520);
        QCOMPARE(dialog.maximumWidth(), 520);
        // The height depends on fonts and text, so it is not written as a number here; equal
        // limits are what make it fixed.
        QCOMPARE(dialog.minimumHeight(), dialog.maximumHeight());
        // Qt holds a resize within the minimum and maximum size, so asking for 700 by 900 must
        // leave the window 520 wide at its one height.
        dialog.resize(700, 900);
        QCOMPARE(dialog.size(), QSize(520, dialog.minimumHeight()));
    }

    // Light surfaces and the green-screen look take the dark-lettered image, dark surfaces the
    // light-lettered one; green screen paints it in the text colour.
    void wordmarkFollowsThePalette_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("green");
        QTest::addColumn<QString>("resource");
        QTest::newRow("light") << false << false << ":/account/orrindale-wordmark.png";
        QTest::newRow("dark") << true << false << ":/account/orrindale-wordmark-dark.png";
        QTest::newRow("green screen") << true << true << ":/account/orrindale-wordmark.png";
    }

    void wordmarkFollowsThePalette()
    {
        QFETCH(bool, dark);
        QFETCH(bool, green);
        QFETCH(QString, resource);
        QWidget host;
        // The dialog is not a child of host, which is here only to be passed to the call.
        look::applyStyleSheet(&host, green);
        AboutDialog dialog;
        // The window opens light, then the palette changes under it.
        dialog.setPalette(dark ? scheme(true) : scheme(false));
        // Copied before the look is switched back, so the picture is the one shown under the look
        // being tested.
        const QImage shown = label(&dialog, "aboutWordmark")->pixmap().toImage();
        // Switched back before the first check, because a failing check returns at once and would
        // leave the green look on for later tests.
        look::applyStyleSheet(&host, false);
        const QImage source(resource);
        QVERIFY(!source.isNull());
        // The pixmap is 260 logical pixels wide, held in device pixels: 260 at a ratio of 1, 390
        // at 1.5.
        QCOMPARE(shown.width(), int(260 * dialog.devicePixelRatioF()));
        const QImage plain = source.scaledToWidth(shown.width(), Qt::SmoothTransformation);
        if (green) {
            // Masked in the same way as in opaqueColours(), or the alpha byte would make the two
            // sets differ.
            const QRgb text = dialog.palette().color(QPalette::WindowText).rgb() & 0xFFFFFF;
            QCOMPARE(opaqueColours(shown), QSet<QRgb>{text});
        } else {
            // Images in different formats never compare equal, so both sides are brought to one
            // format first.
            QCOMPARE(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                     plain.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        }
    }

    // The icon carries each size a window, task bar or dialog asks for, so none is drawn by
    // scaling another; both wordmarks are the full-size pictures the dialogs scale down.
    void resourcesHoldEverySize()
    {
        QImageReader icon(QStringLiteral(":/account/Velmora.ico"));
        QList<int> sides;
        // An .ico file holds several pictures; each has to be selected before it is read.
        for (int i = 0; i < icon.imageCount(); ++i) {
            QVERIFY(icon.jumpToImage(i));
            const QImage image = icon.read();
            QVERIFY2(!image.isNull(), qPrintable(icon.errorString()));
            QCOMPARE(image.width(), image.height());
            QVERIFY(image.hasAlphaChannel());
            sides.append(image.width());
        }
        // The order of the pictures in the file does not matter, but the list must match exactly,
        // so a missing, extra or repeated size fails.
        std::sort(sides.begin(), sides.end());
        QCOMPARE(sides, (QList<int>{16, 20, 24, 32, 40, 48, 64, 96, 128, 256}));
        QCOMPARE(QIcon(QStringLiteral(":/account/Velmora.ico")).pixmap(16, 16).size(), QSize(16, 16));
        for (const char *name : {":/account/orrindale-wordmark.png", ":/account/orrindale-wordmark-dark.png"})
            QCOMPARE(QImage(QString::fromLatin1(name)).size(), QSize(1200, 182));
    }

    // The installed layout keeps the licences one level above the program; a copy beside it
    // also counts; without either the built-in notices show and there is no folder to open.
    void noticesAndLicences_data()
    {
        QTest::addColumn<QString>("place");
        QTest::newRow("above the program") << "../licenses";
        QTest::newRow("beside the program") << "licenses";
        QTest::newRow("no licences folder") << "";
    }

    void noticesAndLicences()
    {
        QFETCH(QString, place);
        // The two escaped bytes are é in UTF-8. Read as Latin-1 they would become two characters,
        // so the comparisons below also check the decoding.
        const QByteArray installed = "Installed notices: caf\xc3\xa9\n";
        if (!place.isEmpty())
            makeLicences(place, installed);
        const QString expectedFolder =
            place.isEmpty() ? QString()
                            : QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath(place));
        QCOMPARE(licencesFolder(), expectedFolder);

        QFile builtIn(":/about/ThirdPartyNotices.txt");
        // Text mode turns \r\n into \n, so line endings in the resource do not upset the
        // comparison.
        QVERIFY(builtIn.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString expectedText =
            place.isEmpty() ? QString::fromUtf8(builtIn.readAll()) : QString::fromUtf8(installed);
        // Keeps the comparisons below from passing on two empty texts.
        QVERIFY(!expectedText.isEmpty());
        QCOMPARE(thirdPartyNoticesText(), expectedText);

        ThirdPartyNoticesDialog dialog;
        QCOMPARE(dialog.windowTitle(), QString("Third-Party Notices"));
        QCOMPARE(dialog.size(), QSize(760, 580));
        auto *text = dialog.findChild<QPlainTextEdit *>("thirdPartyNoticesText");
        QVERIFY(text->isReadOnly());
        QCOMPARE(text->toPlainText(), expectedText);
        QCOMPARE(text->accessibleName(), QString("Third-party notices"));
        auto *show = dialog.findChild<QPushButton *>("showLicenses");
        // The button exists exactly when there is a folder to open, so a null pointer is the
        // expected result in the last row.
        QCOMPARE(show != nullptr, !place.isEmpty());
        if (show) {
            QUrl opened;
            // Takes the address in place of the desktop and reports success.
            platform::desktopOpenHook() = [&](const QUrl &url) {
                opened = url;
                return true;
            };
            show->click();
            QCOMPARE(opened, QUrl::fromLocalFile(expectedFolder));
        }
    }

    // "Third-Party Notices…" opens the notices over the About window; OK closes the About window.
    void aboutButtons()
    {
        AboutDialog dialog;
        QString noticesParent;
        // One step for each time a window comes to the front: About, the notices over it, then
        // About again once the notices close.
        DialogDriver driver(
            {[](QWidget *about) {
                 // Clicked from the event loop, so the notices window is driven too.
                 QTimer::singleShot(0, about, [about] { clickButton(about, "Third-Party Notices\u2026"); });
             },
             [&](QWidget *notices) {
                 // Read while the notices window is still open, and compared after both windows
                 // have closed.
                 noticesParent = notices->parentWidget() ? notices->parentWidget()->objectName() : QString();
                 clickButton(notices, "Close");
             },
             [](QWidget *about) { clickButton(about, "OK"); }});
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(driver.titles, (QStringList{"About Velmora", "Third-Party Notices", "About Velmora"}));
        QCOMPARE(noticesParent, QString("about"));
    }

    void showAboutDialogRunsItModally()
    {
        QWidget parent;
        // Set up before the call, since OK has to be clicked while the window is open.
        DialogDriver driver({[](QWidget *about) {
            QVERIFY(qobject_cast<AboutDialog *>(about));
            clickButton(about, "OK");
        }});
        showAboutDialog(&parent);
        QCOMPARE(driver.titles, QStringList{"About Velmora"});
        QCOMPARE(driver.unexpected, 0);
    }
};

} // namespace velm::app

// The class has Q_OBJECT and is declared in a .cpp file, so the .moc file included below is needed
// for it to build.
VELM_TEST_MAIN(velm::app::TestAboutDialog)
#include "tst_aboutdialog.moc"
