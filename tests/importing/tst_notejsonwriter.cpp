// The single-note JSON file as written: members present only when set, and read back the same.
#include "document/payloadlocation.h"
#include "document/timecodec.h"
#include "importing/notejson.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace velm::importing::tst_notejsonwriter {

namespace {

doc::Node oneParagraph(const QString &text)
{
    doc::Node run{QStringLiteral("text"), std::nullopt, {}, {}, text};
    doc::Node paragraph{QStringLiteral("paragraph"), std::nullopt, {run}, {}, std::nullopt};
    return doc::Node{QStringLiteral("doc"), std::nullopt, {paragraph}, {}, std::nullopt};
}

} // namespace

// Checks the bytes of writeNoteJson from two sides: parsed by Qt, for which members exist and what
// they hold, and raw, for their order, which a QJsonObject does not keep. readNoteJson has no part
// in it.
class TestNoteJsonWriter : public QObject {
    Q_OBJECT

private slots:
    void members_data()
    {
        QTest::addColumn<bool>("withTimes");
        QTest::addColumn<bool>("withLocation");
        QTest::addColumn<QStringList>("tags");
        QTest::newRow("bare note") << false << false << QStringList();
        QTest::newRow("times only") << true << false << QStringList{"b", "a", "a", ""};
        QTest::newRow("everything") << true << true << QStringList{"Trips"};
    }

    void members()
    {
        QFETCH(bool, withTimes);
        QFETCH(bool, withLocation);
        QFETCH(QStringList, tags);
        NoteFile note;
        note.title = QStringLiteral("Caf\u00e9 \"plans\"");
        note.document = oneParagraph(QStringLiteral("Body"));
        // Follows withTimes, so the bare row writes false and the other two write true. The member
        // has to be in the file either way.
        note.isPinned = withTimes;
        note.tags = tags;
        if (withTimes) {
            note.createdAt = 1765000000123;
            note.updatedAt = 1765000999000;
        }
        if (withLocation)
            note.location =
                payload::makeLocation(-33.8688, 151.2093, 250, 1765000000000, std::nullopt, "gps");

        const QByteArray bytes = writeNoteJson(note);
        QVERIFY(!bytes.endsWith('\n'));
        QJsonParseError error{};
        // A parse failure would give an empty object, so the error check on the next line comes
        // before anything is read from it.
        const QJsonObject file = QJsonDocument::fromJson(bytes, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);

        QStringList keys{"document", "documentSchemaVersion", "format", "formatVersion", "isPinned", "tags",
                         "title"};
        if (withTimes)
            keys << "createdAt"
                 << "updatedAt";
        if (withLocation)
            keys << "location";
        // QJsonObject::keys() returns sorted names, so the expected list is sorted as well. This
        // compares which members exist and says nothing about their order in the file.
        keys.sort();
        QCOMPARE(file.keys(), keys);
        QCOMPARE(file.value("format").toString(), QString("velmora-note"));
        QCOMPARE(file.value("formatVersion").toInt(), 1);
        QCOMPARE(file.value("documentSchemaVersion").toInt(), 19);
        QCOMPARE(file.value("title").toString(), note.title);
        QCOMPARE(file.value("isPinned"), QJsonValue(note.isPinned));
        QCOMPARE(file.value("tags").toArray(), QJsonArray::fromStringList(tags));
        QCOMPARE(file.value("document").toObject(), note.document.toJson());
        if (withTimes) {
            QCOMPARE(time::parseIsoUtc(file.value("createdAt").toString()), note.createdAt);
            QCOMPARE(time::parseIsoUtc(file.value("updatedAt").toString()), note.updatedAt);
            // 1765000000123 ends in 123 milliseconds, which must survive as the fraction of a UTC
            // time.
            QVERIFY(file.value("createdAt").toString().endsWith(".123Z"));
        }
        if (withLocation)
            QCOMPARE(payload::locationFromValue(file.value("location")), note.location);

        // Members are written in the canonical order, so equal notes give identical bytes.
        qsizetype last = -1;
        for (const char *key : {"createdAt", "document", "documentSchemaVersion", "format",
                                   "formatVersion", "isPinned", "location", "tags", "title", "updatedAt"}) {
            // The line feed, the indent of two blanks and the closing quote tie the search to
            // whole names at the top level: members inside the document are indented deeper, and
            // "format" does not match "formatVersion".
            const qsizetype at = bytes.indexOf(QByteArray("\n  \"") + key + "\" : ");
            if (at < 0)
                continue;
            QVERIFY2(at > last, key);
            last = at;
        }
        // If the layout changed, no pattern would match and the loop would skip all ten names
        // without comparing anything. last would then still be -1 and fail here.
        QVERIFY(last > 0);
    }
};

} // namespace velm::importing::tst_notejsonwriter

VELM_TEST_MAIN(velm::importing::tst_notejsonwriter::TestNoteJsonWriter)
#include "tst_notejsonwriter.moc"
