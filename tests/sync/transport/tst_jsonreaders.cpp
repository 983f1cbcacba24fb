// The readers of JSON from outside: members of values that may be no object, texts that may be
// no text.

#include "sync/transport/jsonreaders.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

namespace tst_jsonreaders {

using namespace velm::storage;

// The readers share one rule: a value of the wrong type gives undefined, no value or something
// empty. Calls can therefore be chained on an answer of unknown shape, with the check left to the
// end.
class JsonReadersTest : public QObject {
    Q_OBJECT

private slots:
    void readsMembersOfObjectsOnly()
    {
        const QJsonObject object{{"a", QJsonObject{{"b", 5}}}, {"n", QJsonValue::Null}, {"s", "x"}};
        QCOMPARE(jsonMember(jsonMember(object, "a"), "b"), QJsonValue(5));
        // A member that is null stays null, distinct from a missing one, which is undefined.
        QCOMPARE(jsonMember(object, "n"), QJsonValue(QJsonValue::Null));
        QVERIFY(jsonMember(object, "missing").isUndefined());
        // The first call gives undefined and the second passes it on, so no check is needed
        // between them.
        QVERIFY(jsonMember(jsonMember(object, "missing"), "b").isUndefined());
        // A member of something that is no object is absent, whatever it holds.
        QVERIFY(jsonMember(jsonMember(object, "s"), "length").isUndefined());
        // "0" is neither taken as an index into the array nor looked up in the object it holds.
        QVERIFY(jsonMember(QJsonArray{QJsonObject{{"0", 1}}}, "0").isUndefined());
        QVERIFY(jsonMember(QJsonValue(QJsonValue::Null), "a").isUndefined());
        QVERIFY(jsonMember(QJsonValue(3), "a").isUndefined());
    }

    void takesTextsOnly_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("isText");
        QTest::newRow("text") << QJsonValue("Notes") << true;
        // An empty text is still a text: the optional holds a value, so callers must test
        // has_value() and not emptiness.
        QTest::newRow("empty text") << QJsonValue("") << true;
        QTest::newRow("number") << QJsonValue(5) << false;
        QTest::newRow("true") << QJsonValue(true) << false;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false;
        QTest::newRow("undefined") << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("array of a text") << QJsonValue(QJsonArray{"Notes"}) << false;
        QTest::newRow("object") << QJsonValue(QJsonObject{{"name", "Notes"}}) << false;
    }

    void takesTextsOnly()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, isText);
        const std::optional<QString> text = optionalStringFromJson(value);
        QCOMPARE(text.has_value(), isText);
        // Rows that are no text stop here, since dereferencing an empty optional is undefined
        // behaviour.
        if (isText)
            QCOMPARE(*text, value.toString());
    }

    void presentIsNeitherNullNorUndefined()
    {
        QVERIFY(!jsonPresent(QJsonValue(QJsonValue::Null)));
        QVERIFY(!jsonPresent(QJsonValue(QJsonValue::Undefined)));
        // These values are false, zero or empty, yet they were sent, so a test for truth in place
        // of presence would lose them.
        for (const QJsonValue &value : {QJsonValue(false), QJsonValue(0), QJsonValue(""),
                                        QJsonValue(QJsonArray()), QJsonValue(QJsonObject())})
            QVERIFY(jsonPresent(value));
    }

    void providerAnswerReaders()
    {
        using namespace velm::sync;
        QCOMPARE(jsonArray(QJsonArray{1, "a"}), (QJsonArray{1, "a"}));
        QVERIFY(jsonArray(QJsonObject{{"0", 1}}).isEmpty());
        // A text that looks like JSON is not parsed; only a real array gives elements.
        QVERIFY(jsonArray(QJsonValue("[1]")).isEmpty());
        QCOMPARE(jsonString(QJsonValue("x")), QString("x"));
        // Here a wrong type and an empty text look the same; optionalStringFromJson() keeps them
        // apart.
        QVERIFY(jsonString(QJsonValue(5)).isEmpty());
        QVERIFY(jsonString(QJsonValue(QJsonValue::Null)).isEmpty());
        const std::optional<QJsonValue> answer = QJsonValue(QJsonObject{{"id", "7"}});
        QCOMPARE(optionalMember(answer, "id"), QJsonValue("7"));
        QVERIFY(optionalMember(answer, "name").isUndefined());
        // No answer, an answer that is no object and an object without the member all end as
        // undefined.
        QVERIFY(optionalMember(std::nullopt, "id").isUndefined());
        QVERIFY(optionalMember(QJsonValue(QJsonArray{}), "id").isUndefined());
    }
};

VELM_TEST_APPLESS_MAIN(JsonReadersTest)

#include "tst_jsonreaders.moc"

} // namespace tst_jsonreaders
