// Whole text, Markdown and HTML files to a title and blocks, and the references an HTML page
// makes to its pictures.
#include "importing/files/textfiles.h"

#include <QtTest>

using velm::blocks::BlockKind;
using velm::importing::ImportedText;

namespace {

// Each block as "p:text" or "h2:text", to compare whole bodies at a glance.
QStringList outline(const ImportedText &imported)
{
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
        QTest::newRow("line ends and trailing blank lines")
            << QStringLiteral("a\r\n\r\nb\n\n") << QStringList{"p:a", "p:", "p:b"};
        QTest::newRow("empty") << QString() << QStringList{"p:"};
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
        QTest::newRow("leading heading names the note and the rest move up")
            << QStringLiteral("# Title\n\n## Part\n\nBody") << QStringLiteral("Title")
            << QStringList{"h1:Part", "p:Body"};
        QTest::newRow("a second top heading keeps the levels")
            << QStringLiteral("# Title\n\n## Part\n\n# Other") << QStringLiteral("Title")
            << QStringList{"h2:Part", "h1:Other"};
        QTest::newRow("deep heading is capped")
            << QStringLiteral("Intro\n\n###### Deep") << QStringLiteral("Fallback")
            << QStringList{"p:Intro", "h4:Deep"};
        QTest::newRow("only white space")
            << QStringLiteral(" \n\t\n") << QStringLiteral("Fallback") << QStringList{"p:"};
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
        const QString html =
            QStringLiteral("<title>") + QString(4001, QLatin1Char('x')) + QStringLiteral("</title>");
        QVERIFY(!velm::importing::htmlTitle(html));
        const QString atLimit =
            QStringLiteral("<title>") + QString(4000, QLatin1Char('x')) + QStringLiteral("</title>");
        QCOMPARE(velm::importing::htmlTitle(atLimit)->size(), 4000);
    }

    void imageSources()
    {
        const QString html =
            QStringLiteral("<p><img src=\" a.png \"><IMG SRC=\"b%20c.jpg\"><img src=\"\"><img alt=x>"
                           "<script><img src=\"hidden.png\"></script><img src=\"a.png\"></p>");
        QCOMPARE(velm::importing::htmlImageSources(html), (QStringList{" a.png ", "b%20c.jpg", "a.png"}));
    }

    void localReferences_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("path"); // "-" for nothing
        QTest::newRow("blanks, percent, query and fragment")
            << QStringLiteral("  img/my%20pic.png?v=2#top ") << QStringLiteral("img/my pic.png");
        QTest::newRow("backslashes") << QStringLiteral("img\\a.png") << QStringLiteral("img/a.png");
        QTest::newRow("parent segments stay") << QStringLiteral("../a.png") << QStringLiteral("../a.png");
        QTest::newRow("drive") << QStringLiteral("C:/a.png") << QStringLiteral("-");
        QTest::newRow("scheme") << QStringLiteral("file:///etc/passwd") << QStringLiteral("-");
        QTest::newRow("web") << QStringLiteral("https://example.com/a.png") << QStringLiteral("-");
        QTest::newRow("rooted") << QStringLiteral("/etc/passwd") << QStringLiteral("-");
        QTest::newRow("rooted backslash") << QStringLiteral("\\\\server\\a.png") << QStringLiteral("-");
        QTest::newRow("only a fragment") << QStringLiteral("#top") << QStringLiteral("-");
        QTest::newRow("half an escape") << QStringLiteral("a%2") << QStringLiteral("a%2");
        QTest::newRow("escape that is no utf-8") << QStringLiteral("a%FF.png") << QStringLiteral("a%FF.png");
        QTest::newRow("encoded slash at the start") << QStringLiteral("%2Fetc/passwd") << QStringLiteral("-");
        QTest::newRow("encoded colon") << QStringLiteral("c%3A/x.png") << QStringLiteral("-");
        QTest::newRow("encoded backslash") << QStringLiteral("%5Cetc") << QStringLiteral("-");
    }

    void localReferences()
    {
        QFETCH(QString, reference);
        QFETCH(QString, path);
        const std::optional<QString> result = velm::importing::localReference(reference);
        if (path == QLatin1String("-"))
            QVERIFY2(!result, qPrintable(result.value_or(QString())));
        else
            QCOMPARE(result.value_or(QStringLiteral("-")), path);
    }
};

QTEST_GUILESS_MAIN(TestTextFiles)
#include "tst_textfiles.moc"
