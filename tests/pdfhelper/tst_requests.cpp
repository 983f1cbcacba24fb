/*
 * Sends JSON requests to velm::pdf::answerRequest and checks the JSON that comes back. The caller
 * owns the document pointer and passes it with each request: an open request fills it, a failed
 * open empties it, and render and text requests work on whatever it holds. The tests therefore
 * depend on the order of their calls, and they follow one pointer from closed to open and back.
 * Pictures are compared with what the document itself draws.
 */
#include "pdffixtures.h"
#include "pdfhelper/pdfdocument.h"
#include "pdfhelper/worker.h"
#include "tests/testmain.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

namespace tst_requests {

// The answers of the request loop in process, where AddressSanitizer watches them (the program
// itself runs without it under its memory cap).
class TestRequests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void answers_data();
    void answers();
    void renderAnswerIsThePage();

private:
    QTemporaryDir m_folder;
    // The paths of the two fixtures, set once in initTestCase() and only read afterwards.
    QString m_text;
    QString m_encrypted;
};

void TestRequests::initTestCase()
{
    QVERIFY(m_folder.isValid());
    m_text = m_folder.filePath(QStringLiteral("text.pdf"));
    m_encrypted = m_folder.filePath(QStringLiteral("encrypted.pdf"));
    QVERIFY(velm::testing::makePdf(QStringLiteral("text"), m_text));
    QVERIFY(velm::testing::makePdf(QStringLiteral("encrypt 6"), m_encrypted));
}

void TestRequests::answers_data()
{
    // Each row: a request sent before any open, one after opening the text file; their answers
    // in compact JSON, with "*" standing for a field whose value is checked elsewhere.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("closed");
    QTest::addColumn<QByteArray>("opened");
    QTest::newRow("empty payload") << QByteArray() << QByteArray(R"({"ok":false})") << QByteArray(R"({"ok":false})");
    QTest::newRow("array") << QByteArray("[]") << QByteArray(R"({"ok":false})") << QByteArray(R"({"ok":false})");
    // Operation names are case-sensitive: "Text" isn't "text".
    QTest::newRow("other case") << QByteArray(R"({"op":"Text","page":0})") << QByteArray(R"({"ok":false})")
                                << QByteArray(R"({"ok":false})");
    // The closed answer is a plain failure, because there is no document to draw from.
    QTest::newRow("render") << QByteArray(R"({"op":"render","page":2,"width":4,"height":3})")
                            << QByteArray(R"({"ok":false})") << QByteArray(R"({"ok":true,"png":"*"})");
    QTest::newRow("render too wide") << QByteArray(R"({"op":"render","page":2,"width":8193,"height":3})")
                                     << QByteArray(R"({"ok":false})") << QByteArray(R"({"ok":false})");
    // Numbers sent as strings are refused, not converted.
    QTest::newRow("render, numbers as text") << QByteArray(R"({"op":"render","page":"2","width":"4","height":"3"})")
                                             << QByteArray(R"({"ok":false})") << QByteArray(R"({"ok":false})");
    QTest::newRow("text") << QByteArray(R"({"op":"text","page":4})") << QByteArray(R"({"ok":false})")
                          << QByteArray(R"({"lines":[["After the blank",50,191,77,11]],"ok":true,"text":"After the blank"})");
    // Unlike a render request, a text request for a page that doesn't exist succeeds with empty
    // text and no lines.
    QTest::newRow("text past the end") << QByteArray(R"({"op":"text","page":5})") << QByteArray(R"({"ok":false})")
                                       << QByteArray(R"({"lines":[],"ok":true,"text":""})");
}

// Sends the same request three times: without a document, with the text file open, and after a
// failed open, when the answer must be the first one again.
void TestRequests::answers()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, closed);
    QFETCH(QByteArray, opened);
    // Brings an answer into the form of the table. Parsing and writing it again removes
    // differences in white space and sorts the keys, so expected answers must list theirs
    // alphabetically: "lines", "ok", "text".
    const auto compact = [](const QByteArray &payload) {
        const QJsonDocument parsed = QJsonDocument::fromJson(payload);
        // The payload is kept in the result, so the failed comparison shows what came back.
        if (!parsed.isObject())
            return QByteArray("not an object: ") + payload;
        QJsonObject answer = parsed.object();
        // The Base64 picture is reduced to "*"; renderAnswerIsThePage() checks its pixels.
        if (answer.contains(QLatin1String("png")))
            answer.insert(QStringLiteral("png"), QStringLiteral("*"));
        return QJsonDocument(answer).toJson(QJsonDocument::Compact);
    };
    std::unique_ptr<velm::pdf::Document> document;
    QCOMPARE(compact(velm::pdf::answerRequest(document, request)), closed);
    const QByteArray open = QJsonDocument(QJsonObject{{QStringLiteral("op"), QStringLiteral("open")},
                                                      {QStringLiteral("path"), m_text}})
                                .toJson();
    QVERIFY(QJsonDocument::fromJson(velm::pdf::answerRequest(document, open))[QLatin1String("ok")].toBool());
    QCOMPARE(compact(velm::pdf::answerRequest(document, request)), opened);
    // A failed open leaves no document behind.
    const QByteArray locked = QJsonDocument(QJsonObject{{QStringLiteral("op"), QStringLiteral("open")},
                                                        {QStringLiteral("path"), m_encrypted}})
                                  .toJson();
    // The file needs a password and the request carries none. The text document was still open
    // here, so the check below shows that it was dropped too.
    QCOMPARE(compact(velm::pdf::answerRequest(document, locked)), QByteArray(R"({"error":"password","ok":false})"));
    QVERIFY(!document);
    QCOMPARE(compact(velm::pdf::answerRequest(document, request)), closed);
}

// Opens the encrypted file with a password, asks for page 0 at half its size and compares the
// picture from the answer with a direct render.
void TestRequests::renderAnswerIsThePage()
{
    std::unique_ptr<velm::pdf::Document> document;
    const QJsonDocument opened = QJsonDocument::fromJson(velm::pdf::answerRequest(
        document, QJsonDocument(QJsonObject{{QStringLiteral("op"), QStringLiteral("open")},
                                            {QStringLiteral("path"), m_encrypted},
                                            {QStringLiteral("password"), QStringLiteral("dXNlciBwYXNz")}})
                      .toJson()));
    // The pages field is an array with one entry for each page, not a number.
    QCOMPARE(opened[QLatin1String("pages")].toArray().size(), 5);
    const QJsonDocument answer = QJsonDocument::fromJson(velm::pdf::answerRequest(
        document, R"({"op":"render","page":0,"width":306,"height":396})"));
    // A render answer holds nothing besides "ok" and "png".
    QCOMPARE(answer.object().size(), 2);
    QCOMPARE(answer[QLatin1String("ok")], QJsonValue(true));
    // With this option a stray character makes the decoding fail instead of being skipped, and the
    // picture then doesn't load.
    const QByteArray png = QByteArray::fromBase64(answer[QLatin1String("png")].toString().toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    QImage image;
    QVERIFY(image.loadFromData(png, "PNG"));
    // Images of different formats never compare equal, and the PNG reader picks its own, so the
    // picture is converted to the format render() returns. PNG loses nothing, so the pixels must
    // match exactly.
    QCOMPARE(image.convertToFormat(QImage::Format_RGB32), document->render(0, QSize(306, 396)));
}

VELM_TEST_GUILESS_MAIN(TestRequests)

#include "tst_requests.moc"

} // namespace tst_requests
