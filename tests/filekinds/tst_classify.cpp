/*
 * Table-driven checks of how a file is sorted into a kind of text extraction. classify starts from
 * a kind string such as "image", "pdf" or "file" and yields an Extraction, while classifyByType
 * sees the type identifier, file name and MIME type and yields the finer TypeKind. Both return an
 * optional, and an empty one means that nothing is extracted. The rows pit the clues against each
 * other, so that together they pin the order in which the clues count. A change to that order
 * shows up as a failing row with its name.
 */
#include "filekinds/filekinds.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_classify {

using velm::files::Extraction;
using velm::files::TypeKind;

// Qt Test runs classify and classifyByType once for each row of the slot that has the same name
// plus _data, so a renamed test needs its data slot renamed with it.
class ClassifyTest : public QObject {
    Q_OBJECT

private slots:
    void classify_data()
    {
        // Each row must stream its values in the order of these columns and with exactly their
        // types, and the test reads them back by these names.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("typeIdentifier");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<std::optional<Extraction>>("expected");
        // An empty optional of the column's own type. A bare std::nullopt has another type and
        // does not fit the column, which is also why the other rows wrap their values in
        // std::optional.
        const std::optional<Extraction> none;
        // The identifier, name and MIME type here all point to HTML or plain text, so the row
        // holds only while the kind is looked at first.
        QTest::newRow("image whatever the rest") << "image"
                                                 << "public.html"
                                                 << "a.txt"
                                                 << "text/plain" << std::optional(Extraction::image);
        // The kind is compared with its case: "Image" is not recognised, and photo.txt then makes
        // it text.
        QTest::newRow("Image is not image") << "Image"
                                            << ""
                                            << "photo.txt"
                                            << "" << std::optional(Extraction::text);
        QTest::newRow("pdf") << "pdf"
                             << ""
                             << "x.bin"
                             << "" << std::optional(Extraction::pdf);
        // Two steps in one row: the extension matches whatever its case, and docx is then grouped
        // under document, as rtf is in the next row.
        QTest::newRow("docx is a document") << "file"
                                            << ""
                                            << "Report.DOCX"
                                            << "" << std::optional(Extraction::document);
        // "letter" has no extension, which leaves the decision to the MIME type.
        QTest::newRow("rtf by mime") << "file"
                                     << ""
                                     << "letter"
                                     << "application/rtf" << std::optional(Extraction::document);
        QTest::newRow("html") << "file"
                              << ""
                              << "page.htm"
                              << "" << std::optional(Extraction::html);
        QTest::newRow("source code") << "file"
                                     << ""
                                     << "main.rs"
                                     << "" << std::optional(Extraction::text);
        QTest::newRow("epub gets nothing") << "file"
                                           << ""
                                           << "book"
                                           << "application/epub+zip" << none;
        QTest::newRow("nothing known") << "file"
                                       << ""
                                       << ""
                                       << "" << none;
    }
    void classify()
    {
        QFETCH(QString, kind);
        QFETCH(QString, typeIdentifier);
        QFETCH(QString, fileName);
        QFETCH(QString, mimeType);
        QFETCH(std::optional<Extraction>, expected);
        // Two empty optionals compare equal, so a row that expects none fails as soon as a value
        // comes back.
        QCOMPARE(velm::files::classify(kind, typeIdentifier, fileName, mimeType), expected);
    }

    void classifyByType_data()
    {
        QTest::addColumn<QString>("typeIdentifier");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<std::optional<TypeKind>>("expected");
        const std::optional<TypeKind> none;
        // A known identifier without text ends the search with an empty result. It must not be
        // treated like an unknown one, or notes.txt would turn this into text.
        QTest::newRow("type identifier without text decides first") << "public.svg-image"
                                                                    << "notes.txt"
                                                                    << "text/plain" << none;
        QTest::newRow("type identifier") << "com.microsoft.word.doc"
                                         << "x.txt"
                                         << "" << std::optional(TypeKind::doc);
        QTest::newRow("type identifiers are exact") << "Public.html"
                                                    << "page.html"
                                                    << "" << std::optional(TypeKind::html);
        QTest::newRow("unknown type identifier falls through") << "com.example.thing"
                                                               << "a.odt"
                                                               << "" << std::optional(TypeKind::odt);
        QTest::newRow("extension lower-cased") << ""
                                               << "Report.DOCX"
                                               << "" << std::optional(TypeKind::docx);
        // Only what follows the last dot is the extension: md gives text, and tar is not
        // considered.
        QTest::newRow("last dot counts") << ""
                                         << "archive.tar.md"
                                         << "" << std::optional(TypeKind::text);
        // The same rule one step later: svg is a known extension without text, so text/plain is
        // not asked.
        QTest::newRow("svg extension decides before mime") << ""
                                                           << "drawing.svg"
                                                           << "text/plain" << none;
        // The MIME type is matched without the leading space, the capitals and the part from the
        // semicolon on, which leaves application/json.
        QTest::newRow("no extension, mime with parameters")
            << ""
            << "data"
            << " Application/JSON; charset=utf-8" << std::optional(TypeKind::text);
        QTest::newRow("unknown extension uses mime") << ""
                                                     << "a.xyz"
                                                     << "text/html" << std::optional(TypeKind::html);
        // No entry for this particular type is needed, as the text/ prefix is enough.
        QTest::newRow("any text type") << ""
                                       << ""
                                       << "text/x-whatever" << std::optional(TypeKind::text);
        QTest::newRow("svg mime") << ""
                                  << ""
                                  << "image/svg+xml" << none;
        QTest::newRow("xhtml mime") << ""
                                    << ""
                                    << "application/xhtml+xml" << std::optional(TypeKind::html);
        QTest::newRow("odt mime") << ""
                                  << ""
                                  << "application/vnd.oasis.opendocument.text"
                                  << std::optional(TypeKind::odt);
        QTest::newRow("octet stream") << ""
                                      << ""
                                      << "application/octet-stream" << none;
        // A dot with nothing after it gives an empty extension, which counts as no clue.
        QTest::newRow("dot at the end") << ""
                                        << "name."
                                        << "" << none;
    }
    void classifyByType()
    {
        QFETCH(QString, typeIdentifier);
        QFETCH(QString, fileName);
        QFETCH(QString, mimeType);
        QFETCH(std::optional<TypeKind>, expected);
        QCOMPARE(velm::files::classifyByType(typeIdentifier, fileName, mimeType), expected);
    }
};

VELM_TEST_GUILESS_MAIN(ClassifyTest)

#include "tst_classify.moc"

} // namespace tst_classify
