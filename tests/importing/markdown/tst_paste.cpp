/*
 * Checks how pasted text is judged and turned into blocks. Tables of samples pin down which signs
 * make text count as Markdown and which lines count as code, with rows paired so that they differ
 * in one detail on either side of a rule. A last test checks the blocks made from a paste.
 */
#include "importing/markdown/paste.h"

#include "countingids.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_paste {

using velm::blocks::BlockKind;
using velm::blocks::BlockList;
using velm::blocks::LevelKind;

class PasteTest : public QObject {
    Q_OBJECT

private slots:
    void looksLikeMarkdown_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        // The first line decides alone: the heading, item and bold text after it would otherwise
        // be more than enough.
        QTest::newRow("shebang") << "#!/bin/sh\n# a\n- b\n**c**" << false;
        // A heading is a weak sign that needs a second one, as in the next row, while bold text or
        // a web link is enough alone.
        QTest::newRow("one heading") << "# Title" << false;
        QTest::newRow("heading and item") << "# Title\n- item" << true;
        QTest::newRow("bold word") << "this is **bold** text" << true;
        QTest::newRow("spaced pairs are not bold") << "a ** b ** c" << false;
        QTest::newRow("web link") << "see [docs](https://example.com)" << true;
        QTest::newRow("relative link") << "see [docs](docs/index.md)" << false;
        QTest::newRow("code span alone") << "run `make` now" << false;
        QTest::newRow("code span and item") << "run `make` now\n- item" << true;
        // Four items would do, but six of the ten lines end in a semicolon and the code outweighs
        // them.
        QTest::newRow("mostly code") << "int a;\nint b;\nint c;\nint d;\nint e;\nint f;\n- a\n- b\n- c\n- d"
                                     << false;
        // A fence settles it although two of the three lines are code.
        QTest::newRow("tilde fence wins") << "~~~\nint a;\nint b;" << true;
        // The bare bullet does not count, which leaves the heading as the only sign. In the next
        // row the bare number does count and makes two.
        QTest::newRow("bullet and space only") << "- \n# a" << false;
        QTest::newRow("ordered marker without text counts") << "1. \n# a" << true;
        QTest::newRow("quote needs a space") << ">a\n# b" << false;
        QTest::newRow("quote with space") << "> a\n# b" << true;
        QTest::newRow("crlf lines") << "# a\r\n- b\r\n" << true;
    }
    void looksLikeMarkdown()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(velm::markdown::looksLikeMarkdown(text), expected);
    }

    void isCodeLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("expected");
        // The semicolon is found behind trailing spaces, so the line is judged by its trimmed
        // form.
        QTest::newRow("semicolon") << "  x = 1;  " << true;
        QTest::newRow("brace") << "if (a) {" << true;
        QTest::newRow("python def") << "def main():" << true;
        // A colon at the end needs a call before it to count; "Note:" below has none.
        QTest::newRow("call with colon") << "for x in range(3):" << true;
        QTest::newRow("colon without call") << "Note:" << false;
        QTest::newRow("include") << "#include <x>" << true;
        QTest::newRow("capitalised keyword") << "Return to sender" << false;
    }
    void isCodeLine()
    {
        QFETCH(QString, line);
        QFETCH(bool, expected);
        QCOMPARE(velm::markdown::isCodeLine(line), expected);
    }

    void pasteBlocksAreNormalized()
    {
        const BlockList blocks =
            velm::markdown::pasteBlocks(QStringLiteral("# a\n- b\n\n> c"), countingIds());
        QCOMPARE(blocks.size(), std::size_t(3));
        QCOMPARE(blocks.at(0).kind, BlockKind::heading);
        // The item has one level, its list; the quote after the blank line stands outside that
        // list.
        QCOMPARE(blocks.at(1).levels.size(), 1);
        QCOMPARE(blocks.at(2).levels.first().kind, LevelKind::quote);
        QVERIFY(velm::markdown::pasteBlocks(QString(), countingIds()).empty());
    }
};

VELM_TEST_GUILESS_MAIN(PasteTest)

#include "tst_paste.moc"

} // namespace tst_paste
