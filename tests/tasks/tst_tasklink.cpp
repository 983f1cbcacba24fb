// Task links as other programs and notes hand them over: only the exact form names a task.
#include "tasks/tasklink.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_tasklink {

// Feeds each row's text to parseTaskLink and compares the answer with the id the row expects. The
// rows start from one valid link and change a single thing about it, so a row that fails points at
// the rule that moved.
class TestTaskLink : public QObject {
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("taskId"); // empty: not a task link
        const QString id = QStringLiteral("01890a5d-ac96-7774-b06c-7b5d7e8f2c3a");
        QTest::newRow("a task link") << "velmora://task/" + id << id;
        QTest::newRow("scheme in capitals") << "VELMORA://task/" + id << QString();
        QTest::newRow("id in capitals") << "velmora://task/" + id.toUpper() << QString();
        QTest::newRow("blank before") << " velmora://task/" + id << QString();
        QTest::newRow("blank after") << "velmora://task/" + id + " " << QString();
        QTest::newRow("a query after") << "velmora://task/" + id + "?done=1" << QString();
        QTest::newRow("a fragment after") << "velmora://task/" + id + "#x" << QString();
        QTest::newRow("a path instead") << "velmora://task/../../etc/passwd" << QString();
        // The fourth group begins with c here instead of b. In a standard UUID that digit is 8, 9,
        // a or b, so the right length and hex digits alone don't make an id.
        QTest::newRow("variant digit out of range") << "velmora://task/01890a5d-ac96-7774-c06c-7b5d7e8f2c3a"
                                                    << QString();
        QTest::newRow("a note link") << "velmora://note/" + id << QString();
        QTest::newRow("nothing") << QString() << QString();
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, taskId);
        const std::optional<QString> parsed = velm::app::parseTaskLink(text);
        QCOMPARE(parsed.value_or(QString()), taskId);
        // The line before would also pass for a link read as an empty id; this one demands no
        // value at all.
        QCOMPARE(parsed.has_value(), !taskId.isEmpty());
    }
};

VELM_TEST_MAIN(TestTaskLink)

#include "tst_tasklink.moc"

} // namespace tst_tasklink
