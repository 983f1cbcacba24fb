#include "importing/markdown/tables.h"

#include <QJsonArray>
#include <QTest>

class TablesTest : public QObject {
    Q_OBJECT

private slots:
    void delimiterRow_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("expected");
        QTest::newRow("plain") << "|---|---|" << true;
        QTest::newRow("colons") << "| :--- | ---: | :---: |" << true;
        QTest::newRow("no outer pipes") << "--- | ---" << true;
        QTest::newRow("two hyphens") << "|--|---|" << false;
        QTest::newRow("colon counts against length") << "|:-:|" << false;
        QTest::newRow("no pipe") << "---" << false;
        QTest::newRow("other character") << "|-x-|" << false;
        QTest::newRow("empty cell") << "|---||" << false;
    }
    void delimiterRow()
    {
        QFETCH(QString, line);
        QFETCH(bool, expected);
        QCOMPARE(velm::markdown::isDelimiterRow(line), expected);
    }

    void splitRow_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("two cells") << "| a | b |" << QStringList{"a", "b"};
        QTest::newRow("escaped pipe") << "| a \\| b | c |" << QStringList{"a | b", "c"};
        QTest::newRow("escaped pipe at the end") << "| a \\|" << QStringList{"a |"};
        QTest::newRow("two pipes only") << "||" << QStringList{""};
        QTest::newRow("empty cells kept") << "| a || c |" << QStringList{"a", "", "c"};
        QTest::newRow("no closing pipe") << "| a | b" << QStringList{"a", "b"};
    }
    void splitRow()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, expected);
        QCOMPARE(velm::markdown::splitTableRow(line), expected);
    }

    void nodeKeepsRowLengthsAndMarks()
    {
        const auto node = velm::markdown::tableNode({{"a", "**b**"}, {"1"}, {"1", "2", "3"}});
        QVERIFY(node.has_value());
        const QJsonArray rows = node->value(QLatin1String("content")).toArray();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(1).toObject().value(QLatin1String("content")).toArray().size(), 1);
        QCOMPARE(rows.at(2).toObject().value(QLatin1String("content")).toArray().size(), 3);
        const QJsonObject header =
            rows.at(0).toObject().value(QLatin1String("content")).toArray().at(1).toObject();
        QCOMPARE(header.value(QLatin1String("type")).toString(), QStringLiteral("tableHeader"));
        const QJsonObject text = header.value(QLatin1String("content"))
                                     .toArray()
                                     .at(0)
                                     .toObject()
                                     .value(QLatin1String("content"))
                                     .toArray()
                                     .at(0)
                                     .toObject();
        QCOMPARE(text.value(QLatin1String("text")).toString(), QStringLiteral("b"));
        QCOMPARE(text.value(QLatin1String("marks"))
                     .toArray()
                     .at(0)
                     .toObject()
                     .value(QLatin1String("type"))
                     .toString(),
                 QStringLiteral("bold"));
    }

    void limits()
    {
        QList<QStringList> rows;
        QStringList wide;
        for (int c = 0; c < 101; ++c)
            wide.append(QString::number(c));
        for (int r = 0; r < 1001; ++r)
            rows.append(r == 0 ? wide : QStringList{QString::number(r)});
        const auto node = velm::markdown::tableNode(rows);
        QVERIFY(node.has_value());
        const QJsonArray kept = node->value(QLatin1String("content")).toArray();
        QCOMPARE(kept.size(), 1000);
        QCOMPARE(kept.at(0).toObject().value(QLatin1String("content")).toArray().size(), 100);
    }
};

QTEST_GUILESS_MAIN(TablesTest)
#include "tst_tables.moc"
