// The engine's table of Vim's own answers replayed through a real note editor in Vim mode with
// key presses: the same text and cursor as Vim, every change undone as Vim groups it, and the
// note reading back as the editor showed it.
#include "../oracle/cases.h"
#include "vimeditorfixture.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_vimeditororacle {

using vimfixture::VimSession;

class TestVimEditorOracle : public QObject {
    Q_OBJECT

private slots:
    void matchesVim_data()
    {
        QTest::addColumn<int>("index");
        int index = 0;
        for (const VimOracleCase &row : vimOracleCases) {
            const QString keys = QString::fromUtf8(row.keys);
            // Indenting acts on list items in notes, not on tabs in plain lines.
            QString plain = keys;
            plain.remove(QStringLiteral("<Esc>")).remove(QStringLiteral("<CR>")).remove(QStringLiteral("<C-R>"));
            const bool indents = plain.contains(u'>') || plain.contains(u'<');
            if (!indents && QByteArray(row.declared).isEmpty())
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
        session.type(QString::fromUtf8(row.keys));
        for (int guard = 0; session.engine().mode != velm::vim::VimMode::normal && guard < 3; ++guard)
            session.type(QStringLiteral("<Esc>"));
        QCOMPARE(session.buffer().text(), QString::fromUtf8(row.expectedText));
        QCOMPARE(session.cursor(), row.expectedCursor);
        QCOMPARE(session.buffer().editDepth(), 0);
        QVERIFY(!session.buffer().editBlockOpen());
        // Saved and read back, the note has the lines the editor showed.
        QString expected = QString::fromUtf8(row.expectedText);
        expected.chop(1);
        QStringList lines;
        for (const QString &line : expected.split(u'\n'))
            lines.append(QStringLiteral(":p:") + line);
        QCOMPARE(session.reloaded(), lines.join(QStringLiteral(" | ")));
    }
};

VELM_TEST_MAIN(TestVimEditorOracle)

#include "tst_vimeditororacle.moc"

} // namespace tst_vimeditororacle
