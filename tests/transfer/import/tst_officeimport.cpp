// A Word document brought in as a file becomes a note: its words and pictures in place, each
// picture stored once however often the document shows it, and the document itself attached.
#include "store/core/library.h"
#include "tests/pythonoracle.h"
#include "transfer/import/fileimport.h"
#include "tests/testmain.h"

#include <QDir>
#include <QJsonDocument>
#include <QTest>

namespace tst_officeimport {

namespace {

// Defined at the end of the file, out of the way of moc, which does not read raw strings.
QString documentScript();
QString describedPictureScript();

// The alt texts of the image nodes of a note, in order.
void collectAlts(const velm::doc::Node &node, QStringList &alts)
{
    // An image with no attributes, or with no alt attribute, adds an empty string instead of being
    // passed over. The list therefore has one entry for each image node, and an undescribed
    // picture shows up as a mismatch rather than as a shorter list.
    if (node.type == QLatin1String("image"))
        alts.append(node.attrs ? node.attrs->value(QStringLiteral("alt")).toString() : QString());
    for (const velm::doc::Node &child : node.content)
        collectAlts(child, alts);
}

// Walks the tree depth first, a node before its children, so both lists follow document order. The
// lists don't run in parallel: a node adds its type in any case but adds to resources only when it
// has a resourceId, so an index into one says nothing about the other.
void collect(const velm::doc::Node &node, QStringList &types, QStringList &resources)
{
    types.append(node.type);
    if (node.attrs && node.attrs->contains(QStringLiteral("resourceId")))
        resources.append(node.attrs->value(QStringLiteral("resourceId")).toString());
    for (const velm::doc::Node &child : node.content)
        collect(child, types, resources);
}

} // namespace

// The tests share one temporary folder, so each document and library in it needs its own file
// name. A library opened twice under one name would carry notes over from the earlier test.
class TestOfficeImport : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void wordDocumentBecomesANote()
    {
        const QString path = dir.filePath(QStringLiteral("trip.docx"));
        // The path reaches the script as sys.argv[1]. The script has to finish before the import,
        // which reads the document from disk.
        const velm::testing::PythonRun made = velm::testing::runPython(documentScript(), {path});
        QVERIFY2(made.ok, qPrintable(made.error));
        std::unique_ptr<velm::store::Library> library =
            velm::store::Library::open(dir.filePath(QStringLiteral("library.sqlite3")));
        QVERIFY(library);

        const velm::app::transfer::Report report = velm::app::transfer::importFiles(*library, {path}, QString());
        QCOMPARE(report.notes, 1);
        QCOMPARE(report.files, 2); // the picture once, and the document
        const velm::store::Note note = library->note(report.lastNoteId);
        // The title is the dc:title in docProps/core.xml. The file is named trip.docx, so a title
        // taken from the file name would fail here.
        QCOMPARE(note.summary.title, QStringLiteral("Trip plan"));

        QStringList types;
        QStringList resources;
        for (const velm::doc::Node &node : note.document.content)
            collect(node, types, resources);
        // Serialises just the first top-level node, so the opening words must be in the first
        // block and not merely somewhere in the note.
        const QString json = QString::fromUtf8(QJsonDocument(note.document.content.front().toJson()).toJson());
        QVERIFY2(json.contains(QLatin1String("Look at this")), qPrintable(json));
        QCOMPARE(types.count(QStringLiteral("image")), 2);
        // Two image nodes and the attachment carry a resourceId. Since collect keeps document
        // order, indexes 0 and 1 are the pictures and index 2 is the attached document. Equal ids
        // for the first two show that both pictures refer to one stored resource.
        QCOMPARE(resources.size(), 3);
        QCOMPARE(resources.at(0), resources.at(1));
        QVERIFY(resources.at(2) != resources.at(0));
        QCOMPARE(note.document.content.back().type, QStringLiteral("attachment"));
        QCOMPARE(note.document.content.back().attrs->value(QStringLiteral("filename")).toString(),
                 QStringLiteral("trip.docx"));
        // The pictures stand between the words, in the document's order.
        QVERIFY(types.indexOf(QStringLiteral("image")) > types.indexOf(QStringLiteral("text")));
        // The last text is the link's word "site", in the paragraph after the pictures. With the
        // check above, this fails if the images are gathered at the start or the end of the note.
        QVERIFY(types.lastIndexOf(QStringLiteral("image")) < types.lastIndexOf(QStringLiteral("text")));
    }

    // A picture's description in the document is the stored image's alt text.
    void picturesKeepTheirDescription_data()
    {
        QTest::addColumn<QString>("file");
        // The extension is what selects the format: the script writes a Word package for a path
        // ending in .docx and an OpenDocument one for anything else.
        QTest::newRow("docx") << QStringLiteral("described.docx");
        QTest::newRow("odt") << QStringLiteral("described.odt");
    }

    void picturesKeepTheirDescription()
    {
        QFETCH(QString, file);
        const QString path = dir.filePath(file);
        // The ampersand has to be escaped in the XML and unescaped again by the import, and the
        // accented letters have to survive both the command line and the document's encoding.
        const QString alt = QStringLiteral("A small red square & \u00e9t\u00e9");
        const velm::testing::PythonRun made = velm::testing::runPython(describedPictureScript(), {path, alt});
        QVERIFY2(made.ok, qPrintable(made.error));
        // Adding to the full file name gives described.docx.sqlite3 and described.odt.sqlite3, so
        // the two rows don't share a library.
        std::unique_ptr<velm::store::Library> library =
            velm::store::Library::open(dir.filePath(file + QStringLiteral(".sqlite3")));
        QVERIFY(library);

        const velm::app::transfer::Report report =
            velm::app::transfer::importFiles(*library, {path}, QString());
        QCOMPARE(report.notes, 1);
        const velm::store::Note note = library->note(report.lastNoteId);
        QStringList alts;
        for (const velm::doc::Node &node : note.document.content)
            collectAlts(node, alts);
        // Comparing whole lists checks the number of images as well: a second image node, or none,
        // fails even if the text is right.
        QCOMPARE(alts, QStringList{alt});
    }

    void damagedDocumentIsKeptAsAnAttachment()
    {
        const QString path = dir.filePath(QStringLiteral("broken.docx"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The text starts with the four signature bytes of a zip entry, so a look at the first
        // bytes alone would take it for a package. The space after \x04 also ends the hex escape.
        file.write("PK\x03\x04 not really a package");
        file.close();
        std::unique_ptr<velm::store::Library> library =
            velm::store::Library::open(dir.filePath(QStringLiteral("library2.sqlite3")));
        QVERIFY(library);
        const velm::app::transfer::Report report = velm::app::transfer::importFiles(*library, {path}, QString());
        QCOMPARE(report.notes, 1);
        const velm::store::Note note = library->note(report.lastNoteId);
        // The attachment must be the sole node, with no empty paragraph or partly read text beside
        // it.
        QCOMPARE(note.document.content.size(), std::size_t(1));
        QCOMPARE(note.document.content.front().type, QStringLiteral("attachment"));
    }
};

VELM_TEST_MAIN(TestOfficeImport)

#include "tst_officeimport.moc"

namespace {

// The package python's zipfile makes: a core title, two paragraphs around one picture shown
// twice, an external link.
QString documentScript()
{
    // Both drawings use the relationship rPic, which leads to the single part media/dot.png; that
    // is why the test expects two image nodes and one stored picture. The link's relationship is
    // marked External, so its target is an address and not a part of the package. The package has
    // just the four parts written here.
    return QStringLiteral(R"PY(
import sys, zipfile
W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"'
pic = '<w:r><w:drawing><a:blip r:embed="rPic"/></w:drawing></w:r>'
body = ('<w:p><w:r><w:t>Look at this</w:t></w:r></w:p><w:p>' + pic + pic + '</w:p>'
        '<w:p><w:hyperlink r:id="rWeb"><w:r><w:t>site</w:t></w:r></w:hyperlink></w:p>')
png = bytes.fromhex('89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da63f8cfc0f01f0005000201a0a4d6350000000049454e44ae426082')
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('word/document.xml', '<w:document ' + W + '><w:body>' + body + '</w:body></w:document>')
    z.writestr('word/_rels/document.xml.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rPic" Target="media/dot.png"/><Relationship Id="rWeb" Target="https://example.com/" TargetMode="External"/></Relationships>')
    z.writestr('word/media/dot.png', png)
    z.writestr('docProps/core.xml', '<cp:coreProperties xmlns:cp="urn:cp" xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Trip plan</dc:title></cp:coreProperties>')
)PY");
}

// A DOCX or an ODT (by the file's extension) holding one picture described by the second
// argument, made with python's zipfile.
QString describedPictureScript()
{
    // The description goes into an attribute in DOCX and into element text in ODT, so the escaping
    // differs. quoteattr supplies the surrounding quotes itself, which is why descr= has none,
    // while escape only replaces the special characters: "red & blue" becomes "red &amp; blue".
    // The ODT's mimetype entry is written first and uncompressed, as the format expects.
    return QStringLiteral(R"PY(
import sys, zipfile
from xml.sax.saxutils import escape, quoteattr
path, alt = sys.argv[1], sys.argv[2]
png = bytes.fromhex('89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da63f8cfc0f01f0005000201a0a4d6350000000049454e44ae426082')
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
    if path.endswith('.docx'):
        W = ('xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
             'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
             'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
             'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"')
        body = ('<w:p><w:r><w:t>Before</w:t></w:r></w:p><w:p><w:r><w:drawing><wp:inline>'
                '<wp:docPr id="1" name="Picture 1" descr=' + quoteattr(alt) + '/>'
                '<a:blip r:embed="rPic"/></wp:inline></w:drawing></w:r></w:p>')
        z.writestr('word/document.xml', '<w:document ' + W + '><w:body>' + body + '</w:body></w:document>')
        z.writestr('word/_rels/document.xml.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rPic" Target="media/dot.png"/></Relationships>')
        z.writestr('word/media/dot.png', png)
    else:
        N = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
             'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
             'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
             'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
             'xmlns:xlink="http://www.w3.org/1999/xlink"')
        text = ('<text:p>Before</text:p><text:p><draw:frame draw:name="f">'
                '<draw:image xlink:href="Pictures/dot.png"/><svg:title>' + escape(alt) + '</svg:title>'
                '</draw:frame></text:p>')
        z.writestr('mimetype', 'application/vnd.oasis.opendocument.text', zipfile.ZIP_STORED)
        z.writestr('content.xml', '<office:document-content ' + N + '><office:body><office:text>' + text +
                   '</office:text></office:body></office:document-content>')
        z.writestr('Pictures/dot.png', png)
)PY");
}

} // namespace

} // namespace tst_officeimport
