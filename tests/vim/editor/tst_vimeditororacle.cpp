// The engine's table of Vim's own answers replayed through a real note editor in Vim mode with
// key presses: the same text and cursor as Vim, every change undone as Vim groups it, and the
// note reading back as the editor showed it.
#include "../oracle/cases.h"
#include "vimeditorfixture.h"
#include "tests/testmain.h"

#include <QRegularExpression>
#include <QTest>
#include <tuple>

namespace tst_vimeditororacle {

using vimfixture::VimSession;

namespace {

// Whether the keys shift lines with ">" or "<": outside a search or ex line typed after "/",
// "?" or ":", which may hold "\<" and "\>" for word edges.
bool shiftsLines(const QString &keys)
{
    static const QRegularExpression commandLines(QStringLiteral(R"([/?:].*?<CR>)"));
    QString plain = keys;
    plain.remove(commandLines);
    plain.remove(QStringLiteral("<Esc>")).remove(QStringLiteral("<C-R>"));
    return plain.contains(u'>') || plain.contains(u'<');
}

// A line's leading spaces and tabs.
QString leadingBlanks(const QString &line)
{
    qsizetype n = 0;
    while (n < line.size() && (line.at(n) == u' ' || line.at(n) == u'\t'))
        ++n;
    return line.left(n);
}

// Vim's answer as a note shows it when the keys shift lines. The note editor nests list items
// and leaves plain paragraphs where they are, so each line keeps its own leading blanks, and
// the caret keeps its place relative to the line's first non-blank.
std::pair<QString, int> unshifted(const QString &original, const QString &vimText, int vimCursor)
{
    const QStringList before = original.split(u'\n');
    const QStringList after = vimText.split(u'\n');
    if (before.size() != after.size())
        return {vimText, vimCursor};
    QStringList lines;
    int cursor = vimCursor;
    int lineStart = 0;
    for (qsizetype i = 0; i < after.size(); ++i) {
        const QString lead = leadingBlanks(before.at(i));
        const QString vimLead = leadingBlanks(after.at(i));
        const QString line = lead + after.at(i).mid(vimLead.size());
        const int vimLineEnd = lineStart + int(after.at(i).size());
        if (vimCursor >= lineStart && vimCursor <= vimLineEnd) {
            const int column = vimCursor - lineStart;
            const int newStart = int(lines.join(u'\n').size()) + (lines.isEmpty() ? 0 : 1);
            cursor = newStart + qMax(0, column - int(vimLead.size()) + int(lead.size()));
        }
        lineStart = vimLineEnd + 1;
        lines << line;
    }
    return {lines.join(u'\n'), cursor};
}

} // namespace

class TestVimEditorOracle : public QObject {
    Q_OBJECT

private slots:
    void matchesVim_data()
    {
        QTest::addColumn<int>("index");
        int index = 0;
        for (const VimOracleCase &row : vimOracleCases) {
            if (QByteArray(row.declared).isEmpty())
                QTest::addRow("%d %s | %s", index, QByteArray(row.text).replace('\n', "\\n").constData(), row.keys)
                    << index;
            ++index;
        }
    }

    void matchesVim()
    {
        QFETCH(int, index);
        const VimOracleCase &row = vimOracleCases[index];
        VimSession session;
        session.loadText(QString::fromUtf8(row.text));
        const QString keys = QString::fromUtf8(row.keys);
        session.type(keys);
        for (int guard = 0; session.engine().mode != velm::vim::VimMode::normal && guard < 3; ++guard)
            session.type(QStringLiteral("<Esc>"));
        QString expected = QString::fromUtf8(row.expectedText);
        int expectedCursor = row.expectedCursor;
        if (shiftsLines(keys))
            std::tie(expected, expectedCursor) = unshifted(QString::fromUtf8(row.text), expected, expectedCursor);
        QCOMPARE(session.buffer().text(), expected);
        QCOMPARE(session.cursor(), expectedCursor);
        QCOMPARE(session.buffer().editDepth(), 0);
        QVERIFY(!session.buffer().editBlockOpen());
        // Saved and read back, the note has the lines the editor showed.
        expected.chop(1);
        QStringList lines;
        for (const QString &line : expected.split(u'\n'))
            lines.append(QStringLiteral(":p:") + line);
        QCOMPARE(session.reloaded(), lines.join(QStringLiteral(" | ")));
    }

    // The reading of Vim's answers for line shifts above, on a row of each kind.
    void unshiftedKeepsLines()
    {
        QCOMPARE(shiftsLines(QStringLiteral("V>")), true);
        QCOMPARE(shiftsLines(QStringLiteral("$<lt>h")), true);
        QCOMPARE(shiftsLines(QStringLiteral("/\\<lt>foo\\><CR>nnN")), false);
        QCOMPARE(shiftsLines(QStringLiteral(":%s/^/> /<CR>")), false);
        QCOMPARE(unshifted(QStringLiteral("  ab\nx\n"), QStringLiteral("\t  ab\nx\n"), 3),
                 std::make_pair(QStringLiteral("  ab\nx\n"), 2));
        QCOMPARE(unshifted(QStringLiteral("a\n\tb\n"), QStringLiteral("a\nb\n"), 2),
                 std::make_pair(QStringLiteral("a\n\tb\n"), 3));
    }
};

VELM_TEST_MAIN(TestVimEditorOracle)

#include "tst_vimeditororacle.moc"

} // namespace tst_vimeditororacle
