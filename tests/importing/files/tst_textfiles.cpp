// Whole text, Markdown and HTML files to a title and blocks, and the references an HTML page
// makes to its pictures.
#include "importing/files/textfiles.h"
#include "pdftext/fixture.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_textfiles {

using velm::blocks::BlockKind;
using velm::importing::ImportedText;

namespace {

// Each block as "p:text" or "h2:text", to compare whole bodies at a glance.
QStringList outline(const ImportedText &imported)
{
    // Any block that is not a heading is written as "p", and levels, marks and alignment are left
    // out. A level 2 heading "Part" gives "h2:Part", but a code block would look like a paragraph,
    // so tests that care about more must look at the blocks themselves.
    QStringList lines;
    for (const velm::blocks::Block &block : imported.blocks) {
        const QString kind =
            block.kind == BlockKind::heading ? QStringLiteral("h%1").arg(block.level) : QStringLiteral("p");
        lines.append(kind + QLatin1Char(':') + block.plainText());
    }
    return lines;
}

} // namespace

class TestTextFiles : public QObject {
    Q_OBJECT

private slots:
    void plainText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("blocks");
        // The blank line between a and b stays as an empty paragraph, while those at the end are
        // dropped. CR LF counts as one line end here, unlike in the PDF rules further down.
        QTest::newRow("line ends and trailing blank lines")
            << QStringLiteral("a\r\n\r\nb\n\n") << QStringList{"p:a", "p:", "p:b"};
        // Empty input still gives one empty paragraph, so a note made from it has a block to hold.
        QTest::newRow("empty") << QString() << QStringList{"p:"};
        // A carriage return on its own ends a line, and blanks at either edge of a line survive,
        // as in "p: x\ty ".
        QTest::newRow("lone carriage returns, tabs kept")
            << QStringLiteral(" x\ty \rz") << QStringList{"p: x\ty ", "p:z"};
    }

    void plainText()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, blocks);
        const ImportedText imported = velm::importing::fromPlainText(text, QStringLiteral("Fallback"));
        QCOMPARE(imported.title, QStringLiteral("Fallback"));
        QCOMPARE(outline(imported), blocks);
        // Plain text must bring no containers and no formatting. The run count may be 0 or 1,
        // since an empty paragraph need not hold a run.
        for (const auto &block : imported.blocks) {
            QVERIFY(block.levels.isEmpty());
            QVERIFY(block.runs.size() <= 1);
        }
    }

    void markdown_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("blocks");
        // The leading level 1 heading becomes the title and leaves the body. With no level 1
        // heading left, the others rise by one, so "## Part" ends as h1.
        QTest::newRow("leading heading names the note and the rest move up")
            << QStringLiteral("# Title\n\n## Part\n\nBody") << QStringLiteral("Title")
            << QStringList{"h1:Part", "p:Body"};
        // "# Other" already takes level 1 in the body, so nothing moves up and Part stays h2.
        QTest::newRow("a second top heading keeps the levels")
            << QStringLiteral("# Title\n\n## Part\n\n# Other") << QStringLiteral("Title")
            << QStringList{"h2:Part", "h1:Other"};
        // Level 6 comes out as 4, the deepest level expected. The text starts with a paragraph, so
        // no heading is taken as the title and the fallback is used.
        QTest::newRow("deep heading is capped")
            << QStringLiteral("Intro\n\n###### Deep") << QStringLiteral("Fallback")
            << QStringList{"p:Intro", "h4:Deep"};
        QTest::newRow("only white space")
            << QStringLiteral(" \n\t\n") << QStringLiteral("Fallback") << QStringList{"p:"};
        // Taking the heading out as the title would leave no blocks at all; one empty paragraph
        // stands in its place.
        QTest::newRow("a lone heading leaves one empty paragraph")
            << QStringLiteral("# Only") << QStringLiteral("Only") << QStringList{"p:"};
    }

    void markdown()
    {
        QFETCH(QString, text);
        QFETCH(QString, title);
        QFETCH(QStringList, blocks);
        const ImportedText imported = velm::importing::fromMarkdown(text, QStringLiteral("Fallback"));
        QCOMPARE(imported.title, title);
        QCOMPARE(outline(imported), blocks);
    }

    void html_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("blocks");
        // The title element goes before the heading as the name. Here the heading says something
        // else, so it stays in the body; in the next row it repeats the title and is removed.
        QTest::newRow("title element differs from the heading")
            << QStringLiteral("<title>Report</title><h1>Summary</h1><p>x</p>") << QStringLiteral("Report")
            << QStringList{"h1:Summary", "p:x"};
        QTest::newRow("heading equal to the title goes")
            << QStringLiteral("<title>Report</title><h1>Report</h1><p>x</p>") << QStringLiteral("Report")
            << QStringList{"p:x"};
        QTest::newRow("no title element: the heading names it")
            << QStringLiteral("<h1>Summary</h1><p>x</p>") << QStringLiteral("Summary") << QStringList{"p:x"};
        QTest::newRow("nothing at all")
            << QStringLiteral("<html></html>") << QStringLiteral("Fallback") << QStringList{"p:"};
        // Inside a title element, entities are decoded but tags are plain characters, so <b> stays
        // in the text. The line break and the runs of spaces shrink to single spaces, and the tag
        // name matches in capitals too.
        QTest::newRow("entities, breaks and literal tags in the title")
            << QStringLiteral("<TITLE>Q&amp;A\n   on  <b>it</b></TITLE><p>x</p>")
            << QStringLiteral("Q&A on <b>it</b>") << QStringList{"p:x"};
    }

    void html()
    {
        QFETCH(QString, html);
        QFETCH(QString, title);
        QFETCH(QStringList, blocks);
        const ImportedText imported = velm::importing::fromHtml(html, QStringLiteral("Fallback"), {}, {});
        QCOMPARE(imported.title, title);
        QCOMPARE(outline(imported), blocks);
    }

    void overlongTitleIsNone()
    {
        // The limit is 4000 characters inclusive. One more gives no title at all rather than a
        // shortened one.
        const QString html =
            QStringLiteral("<title>") + QString(4001, QLatin1Char('x')) + QStringLiteral("</title>");
        QVERIFY(!velm::importing::htmlTitle(html));
        const QString atLimit =
            QStringLiteral("<title>") + QString(4000, QLatin1Char('x')) + QStringLiteral("</title>");
        QCOMPARE(velm::importing::htmlTitle(atLimit)->size(), 4000);
    }

    void imageSources()
    {
        // Sources come back in page order and exactly as written: neither trimmed nor
        // percent-decoded, which is why " a.png " and "a.png" both appear. An empty src, a missing
        // src and markup inside a script add nothing.
        const QString html =
            QStringLiteral("<p><img src=\" a.png \"><IMG SRC=\"b%20c.jpg\"><img src=\"\"><img alt=x>"
                           "<script><img src=\"hidden.png\"></script><img src=\"a.png\"></p>");
        QCOMPARE(velm::importing::htmlImageSources(html), (QStringList{" a.png ", "b%20c.jpg", "a.png"}));
    }

    void localReferences_data()
    {
        // The rows run from a raw src value to a relative path with forward slashes. Whatever
        // names a drive, a scheme, a server or a root must give no path.
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("path"); // "-" for nothing
        // Outer blanks go, the query and the fragment are cut off and %20 becomes a space, leaving
        // "img/my pic.png".
        QTest::newRow("blanks, percent, query and fragment")
            << QStringLiteral("  img/my%20pic.png?v=2#top ") << QStringLiteral("img/my pic.png");
        QTest::newRow("backslashes") << QStringLiteral("img\\a.png") << QStringLiteral("img/a.png");
        // Parent segments are neither resolved nor refused at this step, so the result may point
        // above the folder it is applied to.
        QTest::newRow("parent segments stay") << QStringLiteral("../a.png") << QStringLiteral("../a.png");
        QTest::newRow("drive") << QStringLiteral("C:/a.png") << QStringLiteral("-");
        QTest::newRow("scheme") << QStringLiteral("file:///etc/passwd") << QStringLiteral("-");
        QTest::newRow("web") << QStringLiteral("https://example.com/a.png") << QStringLiteral("-");
        QTest::newRow("rooted") << QStringLiteral("/etc/passwd") << QStringLiteral("-");
        QTest::newRow("rooted backslash") << QStringLiteral("\\\\server\\a.png") << QStringLiteral("-");
        QTest::newRow("only a fragment") << QStringLiteral("#top") << QStringLiteral("-");
        // An escape that cannot be decoded leaves the text as it stands: "%2" lacks a digit, and
        // in the next row the byte FF is not valid UTF-8.
        QTest::newRow("half an escape") << QStringLiteral("a%2") << QStringLiteral("a%2");
        QTest::newRow("escape that is no utf-8") << QStringLiteral("a%FF.png") << QStringLiteral("a%FF.png");
        // The tests for a root and a colon must also hold for the decoded text. "%2Fetc/passwd"
        // looks relative until %2F turns into a slash; the two rows after it do the same with a
        // colon and a backslash.
        QTest::newRow("encoded slash at the start") << QStringLiteral("%2Fetc/passwd") << QStringLiteral("-");
        QTest::newRow("encoded colon") << QStringLiteral("c%3A/x.png") << QStringLiteral("-");
        QTest::newRow("encoded backslash") << QStringLiteral("%5Cetc") << QStringLiteral("-");
    }

    void localReferences()
    {
        QFETCH(QString, reference);
        QFETCH(QString, path);
        const std::optional<QString> result = velm::importing::localReference(reference);
        // The dash stands for an empty optional, because the column is a plain string. If a path
        // comes back all the same, it is printed as the failure message.
        if (path == QLatin1String("-"))
            QVERIFY2(!result, qPrintable(result.value_or(QString())));
        else
            QCOMPARE(result.value_or(QStringLiteral("-")), path);
    }

    // Lines as the PDF helper hands them over, one text a page.
    void pdfRules_data()
    {
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<QStringList>("paragraphs");
        // These 51 characters set the page's usual line width. The rules tell a short line from a
        // full one by comparison, so rows about short lines need this one beside them.
        const QString full = QStringLiteral("This line is about as long as every other line here");
        // Hyphen and line break both vanish before a lower-case letter: "pro-" and "posal" give
        // "proposal". Before a capital or a digit, the next two rows keep the hyphen and turn the
        // break into a space.
        QTest::newRow("hyphen before lower case joins the word")
            << QStringList{full + QStringLiteral(" pro-\nposal goes on")}
            << QStringList{full + QStringLiteral(" proposal goes on")};
        QTest::newRow("hyphen before a capital keeps hyphen and space")
            << QStringList{full + QStringLiteral(" Anglo-\nSaxon")}
            << QStringList{full + QStringLiteral(" Anglo- Saxon")};
        QTest::newRow("hyphen before a digit keeps hyphen and space")
            << QStringList{full + QStringLiteral(" 10-\n20")} << QStringList{full + QStringLiteral(" 10- 20")};
        // Lower case is judged by Unicode, not just a to z, so the accented letter joins as well.
        QTest::newRow("hyphen before an accented lower-case letter")
            << QStringList{full + QStringLiteral(" r\u00e9-\n\u00e9crit")}
            << QStringList{full + QStringLiteral(" r\u00e9\u00e9crit")};
        // "Done." has 5 characters against 51, so it is short and its full stop closes the
        // paragraph. It still belongs to the paragraph before it, as the break in front of it
        // follows a full line.
        QTest::newRow("short line with a full stop ends the paragraph")
            << QStringList{full + QStringLiteral("\nDone.\n") + full}
            << QStringList{full + QStringLiteral(" Done."), full};
        // A full stop at full width proves nothing about the paragraph, because the text may have
        // filled the line by chance; the next line is joined with a space.
        QTest::newRow("long line with a full stop does not")
            << QStringList{full + QStringLiteral(".\n") + full}
            << QStringList{full + QStringLiteral(". ") + full};
        {
            // Each short line sits between full ones, so the page's typical line stays a full one.
            QString page = full;
            QStringList expected;
            // Quotes and a closing bracket count as closing marks beside the usual punctuation.
            // With the last step below, the page has 9 full lines against 8 short ones.
            for (const QString &shortLine : {QStringLiteral("A!"), QStringLiteral("B?"), QStringLiteral("C:"),
                                             QStringLiteral("D;"), QStringLiteral("E\""), QStringLiteral("F\u201d"),
                                             QStringLiteral("G)")}) {
                page += QLatin1Char('\n') + shortLine + QLatin1Char('\n') + full;
                expected.append(full + QLatin1Char(' ') + shortLine);
            }
            // The counterexample: a comma is no closing mark, so the short "H," does not end the
            // paragraph and the full line after it is joined on.
            page += QStringLiteral("\nH,\n") + full;
            expected.append(full + QStringLiteral(" H, ") + full);
            QTest::newRow("each closing mark ends a short line") << QStringList{page} << expected;
        }
        // Neither line has a closing mark, so the empty line alone must cause the split.
        QTest::newRow("empty line ends the paragraph")
            << QStringList{QStringLiteral("one\n\ntwo")} << QStringList{"one", "two"};
        // Here CR and LF are two separate breaks, so the pair leaves an empty line between them,
        // and that ends the paragraph.
        QTest::newRow("CR LF gives an empty line between")
            << QStringList{QStringLiteral("one\r\ntwo")} << QStringList{"one", "two"};
        // Vertical tab, form feed, U+0085, U+2028, U+2029 and a lone CR each act as one line break
        // and become one space.
        QTest::newRow("other line breaks")
            << QStringList{QStringLiteral("a\vb\fc\u0085d\u2028e\u2029f\rg")}
            << QStringList{QStringLiteral("a b c d e f g")};
        // A page end closes the paragraph even where the hyphen and the lower-case letter would
        // otherwise join the word.
        QTest::newRow("pages never join")
            << QStringList{QStringLiteral("first page ends mid-"), QStringLiteral("word on the next")}
            << QStringList{QStringLiteral("first page ends mid-"), QStringLiteral("word on the next")};
        QTest::newRow("blank edges trimmed, blank pages give nothing")
            << QStringList{QStringLiteral("\t\u00a0 a \u3000\n"), QString(), QStringLiteral(" \n\t")}
            << QStringList{"a"};
        QTest::newRow("no pages") << QStringList() << QStringList();
    }

    void pdfRules()
    {
        QFETCH(QStringList, pages);
        QFETCH(QStringList, paragraphs);
        QCOMPARE(velm::importing::pdfParagraphs(pages), paragraphs);
        // The same rows check the block form. With no pages the expected list is empty, so
        // fromPdfText gives no blocks there, whereas the plain text, Markdown and HTML imports
        // give one empty paragraph.
        const ImportedText imported = velm::importing::fromPdfText(pages, QStringLiteral("Scan"));
        QCOMPARE(imported.title, QStringLiteral("Scan"));
        QStringList blocks;
        for (const QString &paragraph : paragraphs)
            blocks.append(QStringLiteral("p:") + paragraph);
        QCOMPARE(outline(imported), blocks);
    }

    // A PDF that LibreOffice laid out and pdftotext read back gives the paragraphs written.
    void pdfMadeByLibreOffice()
    {
        const QStringList pages = pdftext::pageTexts();
        // Checked first, so that a changed fixture fails here with a plain count and not as a long
        // difference between paragraphs.
        QCOMPARE(pages.size(), 3);
        QCOMPARE(velm::importing::pdfParagraphs(pages), pdftext::paragraphs());
    }

    void trimLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("trimmed");
        QTest::newRow("tabs and spaces") << QStringLiteral("\t a b \t") << QStringLiteral("a b");
        // No-break, em, narrow no-break and ideographic spaces are all Unicode space separators
        // and are trimmed like a plain blank. U+200B in the next row is a format character, so it
        // stays.
        QTest::newRow("space separators") << QStringLiteral("\u00a0\u2003x\u202f\u3000") << QStringLiteral("x");
        QTest::newRow("zero width space is not a separator")
            << QStringLiteral("\u200bx\u200b") << QStringLiteral("\u200bx\u200b");
        // Line breaks are not this function's concern: it works on a line already split off, and
        // would otherwise hide a wrong split.
        QTest::newRow("line breaks are not trimmed") << QStringLiteral("\nx\n") << QStringLiteral("\nx\n");
        QTest::newRow("only blanks") << QStringLiteral(" \t ") << QString();
    }

    void trimLine()
    {
        QFETCH(QString, line);
        QFETCH(QString, trimmed);
        QCOMPARE(velm::importing::trimLine(line), trimmed);
    }
};

// The class is defined in a .cpp file, so its moc output has to be included after it in this same
// file for the meta-object to be built.
VELM_TEST_GUILESS_MAIN(TestTextFiles)

#include "tst_textfiles.moc"

} // namespace tst_textfiles
