/*
 * Checks how office packages are opened and read: part paths, the title from the core properties,
 * the RTF signature, ZIP entries, picture collection and the limits on each. Ordinary packages are
 * written by the tests themselves with zipBytes and writeFile, and the malformed or very large
 * ones come from a Python script. All of them land in one temporary folder. The last tests go
 * through docxToHtml, so a limit hit at any stage is seen as a conversion that reports failure.
 */
#include "importing/office/docx.h"
#include "importing/office/package.h"

#include "officefixtures.h"
#include "tests/testmain.h"

#include <QTemporaryDir>
#include <QTest>

namespace tst_officepackage {

using namespace velm::office;
using namespace officetest;


// QTest runs the tests on a single object, so the folder and the flag carry over from one test to
// the next. File names in the folder must therefore differ between tests, and from the names the
// script writes.
class TestOfficePackage : public QObject {
    Q_OBJECT

    QTemporaryDir folder;
    // Takes runPython's result, so a run that failed is tried again at the next request.
    bool hostileMade = false;

    // Makes the packages on first use, so that tests which do not need them do not wait for the
    // script. After one successful run, later calls merely join the name to the folder.
    QString hostile(const QString &name)
    {
        if (!hostileMade)
            hostileMade = runPython(QString::fromUtf8(hostilePackagesScript), {folder.path()});
        return QDir(folder.path()).filePath(name);
    }

private slots:
    // A target is resolved against the folder of the part that names it, so media/image1.png in
    // word/document.xml becomes word/media/image1.png.
    void partPaths_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("resolved");
        QTest::newRow("sibling") << "word/document.xml" << "media/image1.png" << "word/media/image1.png";
        QTest::newRow("up one") << "word/document.xml" << "../media/a.png" << "media/a.png";
        // The first step up removes word; the second finds nothing left to remove and is dropped,
        // which leaves a.png at the root.
        QTest::newRow("up past the root") << "word/document.xml" << "../../a.png" << "a.png";
        // A leading slash counts from the package root, so the base's folder is not put in front.
        QTest::newRow("absolute") << "word/document.xml" << "/word/media/b.png" << "word/media/b.png";
        QTest::newRow("dots and empty pieces") << "word/document.xml" << "./media//./c.png" << "word/media/c.png";
        QTest::newRow("never leaves the package")
            << "word/document.xml" << "../../../../etc/passwd" << "etc/passwd";
        QTest::newRow("base without folder") << "content.xml" << "Pictures/p.png" << "Pictures/p.png";
    }

    void partPaths()
    {
        QFETCH(QString, base);
        QFETCH(QString, target);
        QFETCH(QString, resolved);
        QCOMPARE(resolvePartPath(base, target), resolved);
    }

    void titles_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("title");
        // The root element is left open so that a row can close it or break the XML before its
        // end. The prefix other is bound to a namespace of its own, which shows that the title is
        // matched by namespace and not by local name alone.
        const QByteArray head =
            "<cp:coreProperties xmlns:cp=\"urn:cp\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
            "xmlns:other=\"urn:other\">";
        // Spaces at both ends go, and the line end with its indentation becomes one space.
        QTest::newRow("white space collapsed")
            << head + "<dc:title>  Quarterly\n  report </dc:title></cp:coreProperties>" << "Quarterly report";
        QTest::newRow("cut at 500")
            << head + "<dc:title>" + QByteArray(600, 'x') + "</dc:title></cp:coreProperties>" << QString(500, 'x');
        QTest::newRow("other namespace")
            << head + "<other:title>No</other:title></cp:coreProperties>" << "";
        QTest::newRow("no namespace") << QByteArray("<root><title>No</title></root>") << "";
        QTest::newRow("after another title")
            << head + "<other:title>No</other:title><dc:title>Yes</dc:title></cp:coreProperties>" << "Yes";
        // Reading goes on after the child element: "Plan " and "B" are joined, and the word inside
        // b is skipped.
        QTest::newRow("child text left out")
            << head + "<dc:title>Plan <b>bold</b>B</dc:title></cp:coreProperties>" << "Plan B";
        // The mismatched end tag is an XML error, so the title after it is not taken.
        QTest::newRow("error before the title") << head + "<x></y><dc:title>No</dc:title>" << "";
        // A title made of a declared entity comes out empty, not as the entity's text.
        QTest::newRow("entity declarations")
            << QByteArray("<!DOCTYPE t [<!ENTITY a \"aaaa\">]><cp:coreProperties xmlns:cp=\"urn:cp\" "
                          "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>&a;</dc:title></cp:coreProperties>")
            << "";
    }

    void titles()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, title);
        QCOMPARE(coreTitle(xml), title);
    }

    // The signature is five bytes, an opening brace and \rtf in small letters, and must stand at
    // the very start. Nothing has to follow it, so the bare row passes, while the four bytes of
    // the short row do not.
    void rtfSignature_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("rtf");
        QTest::newRow("rtf1") << QByteArray("{\\rtf1\\ansi x}") << true;
        QTest::newRow("bare") << QByteArray("{\\rtf") << true;
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\\rtf1") << false;
        QTest::newRow("leading space") << QByteArray(" {\\rtf1") << false;
        QTest::newRow("capital") << QByteArray("{\\RTF1") << false;
        QTest::newRow("short") << QByteArray("{\\rt") << false;
    }

    void rtfSignature()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, rtf);
        QCOMPARE(isRtf(bytes), rtf);
    }

    // Names are matched exactly, including case. The folder entry word/ is not listed, and of two
    // entries with one name the later one is read.
    void entriesByName()
    {
        const QString path = writeFile(folder.path(), QStringLiteral("names.zip"),
                                       zipBytes({{QStringLiteral("word/"), QByteArray()},
                                                 {QStringLiteral("word/document.xml"), "first"},
                                                 {QStringLiteral("word/document.xml"), "second"}}));
        const Package package = openPackage(path);
        QCOMPARE(package.entries.keys(), QStringList{QStringLiteral("word/document.xml")});
        QCOMPARE(package.read(QStringLiteral("word/document.xml"), 100).value_or("none"), QByteArray("second"));
        QVERIFY(package.has(QStringLiteral("word/document.xml")));
        QVERIFY(!package.has(QStringLiteral("Word/Document.xml")));
        QVERIFY(!package.read(QStringLiteral("Word/Document.xml"), 100));
    }

    // The limit is inclusive: 1000 bytes pass a limit of 1000. With 999 the read gives no value at
    // all, not the first 999 bytes.
    void partLimit()
    {
        const QString path = writeFile(folder.path(), QStringLiteral("limit.zip"),
                                       zipBytes({{QStringLiteral("a.xml"), QByteArray(1000, 'a')}}));
        const Package package = openPackage(path);
        QCOMPARE(package.read(QStringLiteral("a.xml"), 1000).value_or(QByteArray()).size(), 1000);
        QVERIFY(!package.read(QStringLiteral("a.xml"), 999));
    }

    // add() returns the name to use in the page, or an empty string when there is nothing to show,
    // as for an empty or missing part. Asking for the same part again returns the name without
    // storing a second copy, so total stays at the 9 bytes of "png bytes".
    void picturesOnce()
    {
        const QString path = writeFile(folder.path(), QStringLiteral("pictures.zip"),
                                       zipBytes({{QStringLiteral("word/media/a.png"), "png bytes"},
                                                 {QStringLiteral("word/media/empty.png"), QByteArray()}}));
        const Package package = openPackage(path);
        Pictures pictures(package);
        QCOMPARE(pictures.add(QStringLiteral("word/media/a.png")), QStringLiteral("word/media/a.png"));
        QCOMPARE(pictures.add(QStringLiteral("word/media/a.png")), QStringLiteral("word/media/a.png"));
        QCOMPARE(pictures.add(QStringLiteral("word/media/empty.png")), QString());
        QCOMPARE(pictures.add(QStringLiteral("word/media/missing.png")), QString());
        QCOMPARE(pictures.pictures.size(), 1);
        QCOMPARE(pictures.pictures.first().data, QByteArray("png bytes"));
        QCOMPARE(pictures.total, 9);
    }

    // A picture that is refused adds nothing to the total and does not end the collection: c is
    // still taken after b was turned down. The order of the calls matters, since each answer
    // depends on what has been accepted before.
    void pictureBudget()
    {
        const Package package = openPackage(hostile(QStringLiteral("pictures.docx")));
        Pictures pictures(package);
        QCOMPARE(pictures.add(QStringLiteral("word/media/a.bin")), QStringLiteral("word/media/a.bin"));
        QCOMPARE(pictures.add(QStringLiteral("word/media/b.bin")), QString());
        QCOMPARE(pictures.add(QStringLiteral("word/media/c.bin")), QStringLiteral("word/media/c.bin"));
        QCOMPARE(pictures.add(QStringLiteral("word/media/d.bin")), QString());
        QCOMPARE(pictures.total, qint64(255) * 1024 * 1024);
        QCOMPARE(pictures.pictures.size(), 2);
    }

    // Two columns, because the limits act at different stages. Too many entries, an oversized
    // entry or overlapping entries already stop openPackage. A part that is too large, or inflates
    // past its stated size, shows up when it is read, so the package opens but does not convert.
    void hostilePackages_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("converts");
        QTest::newRow("inflates past its size") << "understated.docx" << true << false;
        QTest::newRow("5001 entries") << "entries5001.docx" << false << false;
        QTest::newRow("5000 entries") << "entries5000.docx" << true << true;
        QTest::newRow("entry over 1 GiB") << "huge.docx" << false << false;
        QTest::newRow("overlapping entries") << "overlap.docx" << false << false;
        QTest::newRow("document one byte over 64 MiB") << "part-over.docx" << true << false;
        QTest::newRow("document of 64 MiB") << "part-at.docx" << true << true;
    }

    void hostilePackages()
    {
        QFETCH(QString, file);
        QFETCH(bool, opens);
        QFETCH(bool, converts);
        const QString path = hostile(file);
        bool opened = true;
        try {
            // The result is dropped; what counts is whether opening throws. Another type of
            // exception is not caught here and would fail the test.
            openPackage(path);
        } catch (const velm::zip::ZipError &) {
            opened = false;
        }
        QCOMPARE(opened, opens);
        // Conversion opens the file again by itself and reports trouble through ok, without
        // throwing.
        const Converted converted = docxToHtml(path);
        QCOMPARE(converted.ok, converts);
        // A failed conversion must hand back neither partial HTML nor pictures already collected.
        if (converted.ok)
            QVERIFY(converted.html.contains(QLatin1String("<p>")));
        else
            QVERIFY(converted.html.isEmpty() && converted.pictures.isEmpty());
    }

    // A file that is no ZIP and a file that does not exist both end as a plain failure.
    void notAZip()
    {
        QVERIFY(!docxToHtml(writeFile(folder.path(), QStringLiteral("text.docx"), "just text")).ok);
        QVERIFY(!docxToHtml(QDir(folder.path()).filePath(QStringLiteral("missing.docx"))).ok);
    }
};

VELM_TEST_GUILESS_MAIN(TestOfficePackage)

#include "tst_officepackage.moc"

} // namespace tst_officepackage
