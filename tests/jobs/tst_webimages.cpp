#include "jobs/webimages.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_webimages {

namespace {

QMap<QString, QString> attributesOf(const QString &text)
{
    QMap<QString, QString> attributes;
    const QStringList pairs = text.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    for (const QString &pair : pairs) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        attributes.insert(pair.first(equals), pair.sliced(equals + 1));
    }
    return attributes;
}

QString optionalNumber(std::optional<double> value)
{
    return value ? QString::number(*value) : QStringLiteral("-");
}

} // namespace

class TestWebImages : public QObject {
    Q_OBJECT

private slots:
    void imageFromElement_data();
    void imageFromElement();
    void longSource();
    void pixelLength_data();
    void pixelLength();
    void remoteImageUrl_data();
    void remoteImageUrl();
};

void TestWebImages::imageFromElement_data()
{
    // Attributes as name=value pairs split at "|"; the result as source, alt, width, height, or
    // "none".
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("src trimmed") << "src= https://e.example/a.png "
                                 << "https://e.example/a.png;-;-;-";
    QTest::newRow("last srcset candidate") << "src=|srcset=a.png 1x, b.png 2x"
                                           << "b.png;-;-;-";
    QTest::newRow("src before srcset") << "src=a.png|srcset=b.png 2x"
                                       << "a.png;-;-;-";
    QTest::newRow("no source") << "alt=x"
                               << "none";
    QTest::newRow("empty srcset") << "srcset= , "
                                  << "none";
    QTest::newRow("tracking pixel by attributes") << "src=p.gif|width=1|height=1"
                                                  << "none";
    QTest::newRow("tracking pixel by style") << "src=p.gif|style=width:2px;height:1px"
                                             << "none";
    QTest::newRow("one pixel wide only") << "src=p.gif|width=1"
                                         << "p.gif;-;1;-";
    QTest::newRow("percent declaration ignored") << "src=a.png|style=width: 50%|width=300"
                                                 << "a.png;-;300;-";
    QTest::newRow("unreadable declaration wins") << "src=a.png|style=width: autopx|width=300"
                                                 << "a.png;-;-;-";
    QTest::newRow("style over attribute") << "src=a.png|style=HEIGHT: 40px|height=300"
                                          << "a.png;-;-;40";
    QTest::newRow("empty alt gives title") << "src=a.png|alt=|title= A\nview "
                                           << "a.png;A view;-;-";
    QTest::newRow("alt cleaned") << "src=a.png|alt=a\tb\x01"
                                    "c"
                                 << "a.png;a\tbc;-;-";
    QTest::newRow("alt cut") << "src=a.png|alt=" + QString(600, QLatin1Char('x'))
                             << "a.png;" + QString(500, QLatin1Char('x')) + ";-;-";
}

void TestWebImages::imageFromElement()
{
    QFETCH(QString, attributes);
    QFETCH(QString, expected);
    const std::optional<velm::html::PastedImage> image =
        velm::webimages::imageFromElement(attributesOf(attributes));
    const QString got = image ? QStringList{image->source, image->alt.value_or(QStringLiteral("-")),
                                            optionalNumber(image->width), optionalNumber(image->height)}
                                    .join(QLatin1Char(';'))
                              : QStringLiteral("none");
    QCOMPARE(got, expected);
}

void TestWebImages::longSource()
{
    const QString prefix = QStringLiteral("data:image/png;base64,");
    QString source = prefix + QString(36 * 1024 * 1024 - prefix.size(), QLatin1Char('A'));
    QVERIFY(velm::webimages::imageFromElement({{QStringLiteral("src"), source}}));
    source.append(QLatin1Char('A'));
    QVERIFY(!velm::webimages::imageFromElement({{QStringLiteral("src"), source}}));
}

void TestWebImages::pixelLength_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("px") << "100px"
                        << "100";
    QTest::newRow("fraction") << "12.5"
                              << "12.5";
    QTest::newRow("sign dropped") << "-5"
                                  << "5";
    QTest::newRow("exponent letters dropped") << "1e3"
                                              << "13";
    QTest::newRow("percent") << "50%"
                             << "50";
    QTest::newRow("capped") << "20000"
                            << "10000";
    QTest::newRow("zero") << "0"
                          << "-";
    QTest::newRow("empty") << ""
                           << "-";
    QTest::newRow("auto") << "auto"
                          << "-";
    QTest::newRow("two dots") << "1.2.3"
                              << "-";
}

void TestWebImages::pixelLength()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(optionalNumber(velm::webimages::pixelLength(text)), expected);
}

void TestWebImages::remoteImageUrl_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("alt"); // null: the image has none
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("text");

    QTest::newRow("web address with alt") << "https://e.org/a.png"
                                          << "chart" << 1 << "https://e.org/a.png"
                                          << "chart";
    QTest::newRow("web address reads itself")
        << "HTTP://e.org/a.png" << QString() << 1 << "HTTP://e.org/a.png"
        << "HTTP://e.org/a.png";
    QTest::newRow("refused address keeps the alt") << "javascript:alert(1)"
                                                   << "x" << 1 << ""
                                                   << "x";
    QTest::newRow("data address without alt is dropped") << "data:image/png;base64,AA" << QString() << 2 << ""
                                                         << "";
    QTest::newRow("file address without alt is dropped") << "file:///etc/passwd" << QString() << 2 << ""
                                                         << "";
}

void TestWebImages::remoteImageUrl()
{
    QFETCH(QString, source);
    QFETCH(QString, alt);
    QFETCH(int, kind);
    QFETCH(QString, link);
    QFETCH(QString, text);
    const std::optional<QString> altText = alt.isNull() ? std::nullopt : std::optional<QString>(alt);
    const velm::html::ImageOutcome outcome = velm::webimages::remoteImageUrl({source, altText, {}, {}});
    QCOMPARE(outcome.kind, kind);
    QCOMPARE(outcome.link, link);
    QCOMPARE(outcome.text, text);
    QVERIFY(outcome.node.isEmpty());
}

VELM_TEST_GUILESS_MAIN(TestWebImages)

#include "tst_webimages.moc"

} // namespace tst_webimages
