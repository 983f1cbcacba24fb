#include "tasks/toasts.h"

#include <QTest>

using namespace velm::app::toasts;

class TestToasts : public QObject {
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("key");
        const QString none;
        QTest::newRow("open") << "velmora://reminder?action=open&key=abc-1%2342"
                              << "open"
                              << "abc-1#42";
        QTest::newRow("order free") << "velmora://reminder/?key=A%239&action=snoozeTomorrow"
                                    << "snoozeTomorrow"
                                    << "A#9";
        QTest::newRow("trimmed, scheme case") << "  VELMORA://reminder?action=complete&key=x%231 "
                                              << "complete"
                                              << "x#1";
        QTest::newRow("unknown action") << "velmora://reminder?action=delete&key=x%231" << none << none;
        QTest::newRow("action case") << "velmora://reminder?action=Open&key=x%231" << none << none;
        QTest::newRow("key without number") << "velmora://reminder?action=open&key=x" << none << none;
        QTest::newRow("key too long")
            << "velmora://reminder?action=open&key=" + QString(65, 'a') + "%231" << none << none;
        QTest::newRow("number too long")
            << "velmora://reminder?action=open&key=a%231234567890" << none << none;
        QTest::newRow("third item") << "velmora://reminder?action=open&key=x%231&x=1" << none << none;
        QTest::newRow("repeated name") << "velmora://reminder?action=open&action=open" << none << none;
        QTest::newRow("path") << "velmora://reminder/x?action=open&key=x%231" << none << none;
        QTest::newRow("fragment") << "velmora://reminder?action=open&key=x%231#f" << none << none;
        QTest::newRow("port") << "velmora://reminder:80?action=open&key=x%231" << none << none;
        QTest::newRow("other host") << "velmora://reminders?action=open&key=x%231" << none << none;
        QTest::newRow("too long") << "velmora://reminder?action=open&key=x%231&pad=" + QString(240, 'p')
                                  << none << none;
    }

    void parse()
    {
        QFETCH(QString, url);
        QFETCH(QString, action);
        QFETCH(QString, key);
        const auto parsed = parseReminderUrl(url);
        QCOMPARE(parsed.has_value(), !action.isNull());
        if (parsed) {
            QCOMPARE(parsed->action, action);
            QCOMPARE(parsed->key, key);
        }
    }

    void quickTest()
    {
        QVERIFY(isReminderUrl(QStringLiteral(" Velmora://Reminder?x")));
        QVERIFY(!isReminderUrl(QStringLiteral("velmora://note/1")));
    }
};

QTEST_GUILESS_MAIN(TestToasts)
#include "tst_toasts.moc"
