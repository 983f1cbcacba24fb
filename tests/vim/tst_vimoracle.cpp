// The engine against Vim itself: each case's final text, cursor and register as Vim left them
// (oracle/makecases.py ran the cases through Vim and kept what it gave in oracle/cases.h).
#include "oracle/cases.h"
#include "vimharness.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_vimoracle {

using namespace velm::vim;

class TestVimOracle : public QObject {
    Q_OBJECT

private slots:
    void matchesVim_data()
    {
        QTest::addColumn<int>("index");
        int index = 0;
        for (const VimOracleCase &row : vimOracleCases) {
            QTest::addRow("%d %s | %s", index, QByteArray(row.text).replace('\n', "\\n").constData(),
                          row.keys)
                << index;
            ++index;
        }
    }

    void matchesVim()
    {
        QFETCH(int, index);
        const VimOracleCase &row = vimOracleCases[index];
        testing::Session session(QString::fromUtf8(row.text));
        session.type(QString::fromUtf8(row.keys));
        session.finish();
        QCOMPARE(session.engine.mode, VimMode::normal);
        QCOMPARE(session.buffer.text(), QString::fromUtf8(row.expectedText));
        QCOMPARE(session.cursor(), row.expectedCursor);
        const QString registerText = session.engine.registerContent
            ? session.engine.registerContent->text : QString();
        QCOMPARE(registerText, QString::fromUtf8(row.registerText));
        if (!registerText.isEmpty())
            QCOMPARE(session.engine.registerContent->linewise, row.registerLinewise);
        // Every change the keys made was bracketed: no edit group is left open.
        QCOMPARE(session.buffer.editDepth(), 0);
    }
};

VELM_TEST_APPLESS_MAIN(TestVimOracle)

#include "tst_vimoracle.moc"

} // namespace tst_vimoracle
