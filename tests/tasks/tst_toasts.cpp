/*
 * Tests reminder notifications from their links and XML up to a desktop client that shows them and
 * passes clicks back. The link and text functions are checked against fixed rows, Python's urllib
 * and the xmllint program. The client runs against an in-process service whose public switches
 * decide whether it is available, takes markup or refuses, and which records what it was asked to
 * show and close. Those tests follow a toast from schedule() to the service, at once or after a
 * wait, then from an emitted click to a link in the callback. They use real time and need a
 * running event loop.
 */
#include "tasks/toasts.h"

#include "platform/desktopnotifications.h"
#include "pythonoracle.h"
#include "tests/testmain.h"

#include <QDateTime>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

namespace tst_toasts {

using namespace velm::app::toasts;

namespace {

// A notification service in the process: it answers with ids, or refuses, and records calls.
class FakeService : public velm::platform::DesktopNotifications {
public:
    bool available = true;
    // The client has to escape the body when this is true and leave it alone when it is false.
    bool markup = false;
    bool refuses = false;
    // Raised before use, so the first notification gets id 41.
    uint nextId = 40;
    struct Shown {
        QString summary;
        QString body;
        QStringList actions;
    };
    // Sorted by id, and ids only grow, so first() is the oldest notification and last() the
    // newest.
    QMap<uint, Shown> shown;
    // close() writes the id here and leaves the entry in shown, so shown keeps the whole history
    // of a test.
    QList<uint> closedIds;

    bool isAvailable() const override { return available; }
    bool bodyMarkup() const override { return markup; }
    // A refusal returns no id and records nothing, so the size of shown counts accepted
    // notifications only.
    std::optional<uint> notify(const QString &summary, const QString &body, const QStringList &actions) override
    {
        if (refuses)
            return std::nullopt;
        shown.insert(++nextId, {summary, body, actions});
        return nextId;
    }
    void close(uint id) override { closedIds.append(id); }
};

} // namespace

class TestToasts : public QObject {
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("key");
        // A null string marks a link that must be refused: parse() expects a result exactly when
        // the action is not null.
        const QString none;
        // The escape ends after two hexadecimal digits, so "%2342" reads as "#" followed by 42.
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
        // 65 characters stand before the number sign here, in a key that is otherwise well formed.
        QTest::newRow("key too long")
            << "velmora://reminder?action=open&key=" + QString(65, 'a') + "%231" << none << none;
        QTest::newRow("number too long")
            << "velmora://reminder?action=open&key=a%231234567890" << none << none;
        QTest::newRow("third item") << "velmora://reminder?action=open&key=x%231&x=1" << none << none;
        // Two items, as in a good link, but both are named action, so a count of items alone would
        // let it through.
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
        // Compared before the fields are read, so a link wrongly accepted fails here, as does one
        // wrongly refused.
        QCOMPARE(parsed.has_value(), !action.isNull());
        if (parsed) {
            QCOMPARE(parsed->action, action);
            QCOMPARE(parsed->key, key);
        }
    }

    // The key is percent-encoded as Python's quote with only the unreserved characters safe, and
    // the query reads back to the same pair.
    void reminderUrlAgreesWithPython()
    {
        // The fixed keys cover the unreserved characters, the separators of a query, and UTF-8
        // sequences of two, three and four bytes. "%23#5" holds a literal percent sign, which must
        // itself be encoded, giving "%2523%235"; otherwise it would read back as "##5".
        QList<QByteArray> keys{"abc#1", "A-b_c.d~e#12", "spa ce&x=y#3", "é€😀#4", "%23#5", "+/?#6"};
        QRandomGenerator random(60);
        // The characters start at 0x21, above the space and the line breaks, because each key is
        // one line of the script's input.
        for (int i = 0; i < 40; ++i) {
            QString key;
            for (int c = random.bounded(1, 12); c > 0; --c)
                key.append(QChar(char16_t(random.bounded(0x21, 0x2FF))));
            keys.append(key.toUtf8());
        }
        // The script also reads its own link back and prints MISMATCH if the pair has changed. No
        // link equals that word, so the comparison below fails in that case too.
        const QByteArray program =
            "import sys, urllib.parse\n"
            "for line in sys.stdin:\n"
            "    key = line.rstrip('\\n')\n"
            "    url = 'velmora://reminder?action=complete&key=' + urllib.parse.quote(key, safe='-._~')\n"
            "    back = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query))\n"
            "    print(url if back == {'action': 'complete', 'key': key} else 'MISMATCH')\n";
        const QList<QByteArray> answers = velm::testing::askPython(program, keys);
        QCOMPARE(answers.size(), keys.size());
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const QString key = QString::fromUtf8(keys.at(i));
            QCOMPARE(reminderUrl(QStringLiteral("complete"), key), QString::fromUtf8(answers.at(i)));
        }
        QCOMPARE(reminderUrl(QStringLiteral("complete"), QStringLiteral("abc#1")),
                 QStringLiteral("velmora://reminder?action=complete&key=abc%231"));
        // The round trip through the program's own two functions; has to be checked for a value
        // before the key is read.
        const auto parsed = parseReminderUrl(reminderUrl(QStringLiteral("complete"), QStringLiteral("abc#1")));
        QVERIFY(parsed);
        QCOMPARE(parsed->key, QStringLiteral("abc#1"));
    }

    void xmlTextKeepsWholeCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // One character but two UTF-16 units, which matters for the rows about the length limit.
        const QString smile = QString::fromUtf8("😀");
        QTest::newRow("tag") << "a <b>&\"" << "a &lt;b&gt;&amp;&quot;";
        // The carriage return and U+0001 go, the tab and line feed stay. The literal is split
        // before "e" because a hexadecimal escape takes every hexadecimal digit after it and would
        // read \x01e as one character.
        QTest::newRow("controls") << QString("a\rb\tc\nd\x01" "e") << QString("ab\tc\nde");
        QTest::newRow("long") << QString(1500, 'x') << QString(1000, 'x');
        // The limit of 1000 counts UTF-16 units. After 999 letters only half of the pair would
        // fit, so the whole character is left out and the result has 999 units; in the next row
        // 998 and 2 make exactly 1000.
        QTest::newRow("pair at the cut") << QString(999, 'x') + smile << QString(999, 'x');
        QTest::newRow("pair inside") << QString(998, 'x') + smile << QString(998, 'x') + smile;
        QTest::newRow("lone surrogates") << QString("a") + QChar(0xD800) + "b" + QChar(0xDC00) << "ab";
        QTest::newRow("non-characters") << QString("a") + QChar(0xFFFE) + QChar(0xFFFF) + "b" << "ab";
    }

    void xmlTextKeepsWholeCharacters()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(xmlText(text), expected);
    }

    void toastXmlIsOneWellFormedLine()
    {
        // The empty body gives no second text element in the expected XML. The links contain "&",
        // which has to appear as "&amp;" inside the attributes.
        const Toast toast{QStringLiteral("abc#1"), 0, QStringLiteral("Pay <rent>"), QString()};
        const QString xml = toastXml(toast);
        QCOMPARE(xml,
                 QStringLiteral("<toast launch=\"velmora://reminder?action=open&amp;key=abc%231\" "
                                "activationType=\"protocol\"><visual><binding template=\"ToastGeneric\">"
                                "<text>Pay &lt;rent&gt;</text></binding></visual><actions>"
                                "<action content=\"Mark Complete\" arguments=\"velmora://reminder?action=complete&amp;"
                                "key=abc%231\" activationType=\"protocol\"/>"
                                "<action content=\"Snooze 15 Minutes\" arguments=\"velmora://reminder?action=snooze15&amp;"
                                "key=abc%231\" activationType=\"protocol\"/>"
                                "<action content=\"Tomorrow at 9:00\" arguments=\"velmora://reminder?action="
                                "snoozeTomorrow&amp;key=abc%231\" activationType=\"protocol\"/>"
                                "<action content=\"Choose Time…\" arguments=\"velmora://reminder?action=chooseTime&amp;"
                                "key=abc%231\" activationType=\"protocol\"/></actions></toast>"));

        // Generated titles, awkward characters included, always give a document xmllint accepts.
        QRandomGenerator random(61);
        for (int i = 0; i < 30; ++i) {
            QString title;
            // Any UTF-16 unit may come up, including controls, lone surrogates and non-characters,
            // and lengths up to 1199 reach past the 1000-unit cut.
            for (int c = random.bounded(0, 1200); c > 0; --c)
                title.append(QChar(char16_t(random.bounded(0, 0x10000))));
            // Every third round has no body. In the others the last 20 units may begin with the
            // second half of a pair.
            const QString body = i % 3 == 0 ? QString() : title.right(20);
            QProcess lint;
            lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("-")});
            // Without xmllint installed the test fails rather than being skipped.
            QVERIFY2(lint.waitForStarted(), "xmllint is missing");
            lint.write(toastXml(Toast{QStringLiteral("k#1"), 0, title, body}).toUtf8());
            // Signals the end of input. Without it xmllint would go on waiting for more of the
            // document and waitForFinished() would time out.
            lint.closeWriteChannel();
            QVERIFY(lint.waitForFinished());
            QVERIFY2(lint.exitCode() == 0, lint.readAllStandardError().constData());
        }
    }

    void statusTexts()
    {
        QCOMPARE(statusText(0), QStringLiteral("Notifications are on."));
        QCOMPARE(statusText(5), QStringLiteral("Reminders show in Velmora while it's open."));
        // A code without a text of its own gets the same answer as 5.
        QCOMPARE(statusText(9), statusText(5));
    }

    void desktopClientShowsAtTheTime()
    {
        auto service = std::make_shared<FakeService>();
        QStringList urls;
        qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Each link the client reports is appended to urls, in order, for the comparison after the
        // clicks.
        auto desktop = desktopClient(service, [&urls](const QString &url) { urls.append(url); });
        QVERIFY(desktop->isAvailable());

        // Due now: shown at once, with its buttons.
        QVERIFY(desktop->schedule(Toast{QStringLiteral("a#1"), now - 5000, QStringLiteral("A"), QStringLiteral("<i>")}));
        QCOMPARE(service->shown.size(), 1);
        QCOMPARE(service->shown.first().body, QStringLiteral("<i>"));
        // The list is flat, an action's id followed by its label, so four entries are the first
        // two buttons.
        QCOMPARE(service->shown.first().actions.mid(0, 4),
                 (QStringList{"default", "Open", "complete", "Mark Complete"}));
        QCOMPARE(desktop->deliveredKeys(), QSet<QString>{QStringLiteral("a#1")});

        // Later: it waits in the process, then shows.
        service->markup = true;
        QVERIFY(desktop->schedule(Toast{QStringLiteral("b#1"), now + 1500, QStringLiteral("B"), QStringLiteral("<i>")}));
        QCOMPARE(desktop->scheduledKeys(), QSet<QString>{QStringLiteral("b#1")});
        // Keeps the event loop running until the second notification arrives, which the waiting
        // toast needs to be shown at all; the 5 seconds leave room for a slow machine.
        QTRY_COMPARE_WITH_TIMEOUT(service->shown.size(), 2, 5000);
        // With markup on, the same body that was sent unchanged above has to arrive escaped, or
        // the service would read it as a tag.
        QCOMPARE(service->shown.last().body, QStringLiteral("&lt;i&gt;"));
        QVERIFY(desktop->scheduledKeys().isEmpty());
        QCOMPARE(desktop->deliveredKeys().size(), 2);

        // Clicks come back as reminder links, for this client's notifications only.
        const uint first = service->shown.firstKey();
        emit service->actionInvoked(first, QStringLiteral("default"));
        emit service->actionInvoked(first, QStringLiteral("snooze15"));
        // An action that is not on offer and, in the next line, an id this client never received
        // must both add nothing to urls.
        emit service->actionInvoked(first, QStringLiteral("format-disk"));
        emit service->actionInvoked(9999, QStringLiteral("complete"));
        QCOMPARE(urls, (QStringList{"velmora://reminder?action=open&key=a%231",
                                    "velmora://reminder?action=snooze15&key=a%231"}));

        // Closes the notification by the id the service gave for that key and forgets the key as
        // delivered; b#1 is untouched.
        desktop->withdraw({QStringLiteral("a#1")});
        QCOMPARE(service->closedIds, QList<uint>{first});
        QCOMPARE(desktop->deliveredKeys(), QSet<QString>{QStringLiteral("b#1")});
    }

    // Nothing counts as shown unless the service answered with an id.
    void desktopClientRefusedIsNeverShown()
    {
        auto service = std::make_shared<FakeService>();
        auto desktop = desktopClient(service, {});
        service->refuses = true;
        QVERIFY(!desktop->schedule(Toast{QStringLiteral("a#1"), 0, QStringLiteral("A"), QString()}));
        QVERIFY(desktop->deliveredKeys().isEmpty());

        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Succeeds although the service is refusing, because a later toast is only set waiting and
        // the service is not asked yet.
        QVERIFY(desktop->schedule(Toast{QStringLiteral("b#1"), now + 1200, QStringLiteral("B"), QString()}));
        // Runs the event loop past the due time, so the refusal has happened by the checks below.
        // The toast then still counts as scheduled, not as delivered.
        QTest::qWait(1600);
        QVERIFY(desktop->deliveredKeys().isEmpty());
        QCOMPARE(desktop->scheduledKeys(), QSet<QString>{QStringLiteral("b#1")});

        service->available = false;
        QVERIFY(!desktop->isAvailable());
        // While the service is unavailable this leaves the waiting toast in place; the same call
        // clears it once the service is back.
        desktop->withdrawAll();
        QCOMPARE(desktop->scheduledKeys(), QSet<QString>{QStringLiteral("b#1")});
        service->available = true;
        desktop->withdrawAll();
        QVERIFY(desktop->scheduledKeys().isEmpty());
    }

    void quickTest()
    {
        // Surrounding space and letter case do not matter, and the query is not examined: "x" is
        // neither an action nor a key.
        QVERIFY(isReminderUrl(QStringLiteral(" Velmora://Reminder?x")));
        QVERIFY(!isReminderUrl(QStringLiteral("velmora://note/1")));
    }
};

// The guiless main creates a QCoreApplication, which gives the client tests the event loop they
// wait on without needing a display.
VELM_TEST_GUILESS_MAIN(TestToasts)

#include "tst_toasts.moc"

} // namespace tst_toasts
